// Byte strings for the database tests' tables of blocks and answers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vantrel::testing {

using Bytes = std::vector<std::uint8_t>;

/// The parts one after another.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace vantrel::testing
