// A small printf-like formatter that never treats an argument's text as a format.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel {

/// One argument of Format: a text or an integer.
class FormatArg {
public:
    FormatArg(std::string_view text) : value_(std::string(text)) {}
    FormatArg(const char* text) : value_(std::string(text)) {}
    FormatArg(const std::string& text) : value_(text) {}
    FormatArg(int value) : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(long value) : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(long long value) : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(unsigned value) : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(unsigned long value) : value_(static_cast<std::int64_t>(value)) {}

    const std::variant<std::string, std::int64_t>& Value() const { return value_; }

private:
    std::variant<std::string, std::int64_t> value_;
};

/// Fills %s, %d, %x, %X (optionally with a precision such as %.8x) and %% in `format`.
/// Arguments beyond the placeholders are ignored; a placeholder without an argument, or
/// whose argument has the wrong kind, is written as it stands. The arguments' own text
/// is copied, never interpreted.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

} // namespace vantrel
