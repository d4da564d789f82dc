// Writing numbers through std::to_chars, which no locale reaches.
#include "base/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace vantrel {

std::string NumberText(std::int64_t value) {
    char text[24];
    const auto [end, error] = std::to_chars(std::begin(text), std::end(text), value);
    return error == std::errc{} ? std::string(text, end) : std::string("0");
}

std::string SecondsText(double seconds) {
    const double shown = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    // The largest double has 309 digits before the point.
    char text[400];
    const auto [end, error] =
        std::to_chars(std::begin(text), std::end(text), shown, std::chars_format::fixed, 3);
    return error == std::errc{} ? std::string(text, end) : std::string("0.000");
}

} // namespace vantrel
