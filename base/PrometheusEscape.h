// Label values of the Prometheus text exposition format, from any bytes.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

/// What a label value shows: invalid UTF-8 as in ValidUtf8, and every control character
/// but the line feed (which the format escapes), and every character of IsInvisibleFormatting,
/// as U+FFFD.
std::string PrometheusLabelText(std::string_view bytes);

/// A label value of the exposition format (quotes included): PrometheusLabelText, then
/// backslash, double quote and line feed escaped.
std::string PrometheusLabelValue(std::string_view bytes);

} // namespace vantrel
