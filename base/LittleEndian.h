// Little-endian integers as the client library's replies and buffers carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

/// The unsigned integer of up to 8 little-endian bytes; more are not asked for.
constexpr std::uint64_t LittleEndianUnsigned(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

/// The signed integer of 1 to 4 little-endian bytes, sign-extended from its top byte.
constexpr std::int32_t LittleEndianSigned(std::span<const std::uint8_t> bytes) {
    auto value = static_cast<std::uint32_t>(LittleEndianUnsigned(bytes));
    const std::size_t bits = bytes.size() * 8;
    if (bits > 0 && bits < 32 && (value & (std::uint32_t{1} << (bits - 1))) != 0)
        value |= ~std::uint32_t{0} << bits;
    return static_cast<std::int32_t>(value);
}

} // namespace vantrel
