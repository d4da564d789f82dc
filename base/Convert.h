// Text to number conversion with the framework's error for invalid text.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

/// Reads a 32-bit signed decimal integer (an optional sign, digits, optional surrounding
/// blanks; "$" followed by hex digits also counts). Anything else, an empty text included,
/// raises EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

} // namespace vantrel
