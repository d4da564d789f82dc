// A small printf-like formatter that never treats an argument's text as a format.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel {

/// An integer argument: its bits, the width of the type it came from and its signedness,
/// so %d and %x read it the way the type means it on every platform.
struct TFormatInteger {
    std::uint64_t bits = 0; ///< the value, sign-extended to 64 bits when signed
    int width = 64;         ///< 8, 16, 32 or 64
    bool isSigned = true;
};

/// One argument of Format: a text or an integer of any integral type (size_t included, on
/// LP64 and LLP64 targets alike).
class FormatArg {
public:
    FormatArg(std::string_view text) : value_(std::string(text)) {}
    /// A null pointer is written as "(null)".
    FormatArg(const char* text) : value_(std::string(text != nullptr ? text : "(null)")) {}
    FormatArg(const std::string& text) : value_(text) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) FormatArg(T value)
        : value_(TFormatInteger{static_cast<std::uint64_t>(value), static_cast<int>(sizeof(T) * 8),
                                std::is_signed_v<T>}) {}
    FormatArg(bool) = delete;

    const std::variant<std::string, TFormatInteger>& Value() const { return value_; }

private:
    std::variant<std::string, TFormatInteger> value_;
};

/// Fills %s, %d, %x, %X (optionally with a precision such as %.8x) and %% in `format`.
/// %d writes the value in decimal; %x and %X write the two's complement in the width of the
/// argument's type (-1 as an int is ffffffff, as a 64-bit integer ffffffffffffffff).
/// Arguments beyond the placeholders are ignored; a placeholder without an argument, or
/// whose argument has the wrong kind, is written as it stands. The arguments' own text
/// is copied, never interpreted.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

} // namespace vantrel
