// JSON string literals that no reader of the document can take for markup or controls.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

/// A JSON string literal (quotes included) for text that is valid UTF-8: C0 and C1 controls
/// and the characters of IsInvisibleFormatting as \uXXXX.
std::string JsonString(std::string_view utf8);

} // namespace vantrel
