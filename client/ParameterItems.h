// Reading parameter lines and encoding their items, for both parameter-block builders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// A parameter line split at its first "=": the name before it (empty without "="), the value
/// after it, untouched.
struct TParameterLine {
    std::string_view name;
    std::string_view value;
    /// True when the line has no "=" or its name holds only characters of code 32 and below;
    /// the builders skip such a line.
    bool blank = true;
};
TParameterLine SplitParameterLine(std::string_view line);

/// The table key of a parameter name: A to Z lowered (nothing else changed, blanks kept),
/// then `prefix` ("isc_spb_", "isc_dpb_") removed once from the front.
std::string ParameterKey(std::string_view name, std::string_view prefix);

/// Appends code, 4, and the value read as a 32-bit signed integer, least significant byte
/// first. Raises EConvertError "'<value>' is not a valid integer value" for other text.
void AppendIntegerItem(std::vector<std::uint8_t>& block, std::uint8_t code,
                       const std::string& value);

/// Appends code, the value's length in one byte, and the value's bytes. Raises client error
/// 119 for a value over 255 bytes, which one length byte cannot describe.
void AppendTextItem(std::vector<std::uint8_t>& block, std::uint8_t code, std::string_view value);

} // namespace vantrel
