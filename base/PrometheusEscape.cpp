// Making label values of the Prometheus text exposition format.
#include "base/PrometheusEscape.h"

#include "base/Utf8.h"

namespace vantrel {

// Turns arbitrary bytes into Prometheus label values in two steps: PrometheusLabelText replaces
// what would be invisible or act as a control, and PrometheusLabelValue quotes and escapes the
// result. Repairing the UTF-8 first lets the byte loop rely on well-formed sequences.
std::string PrometheusLabelText(std::string_view bytes) {
    const std::string valid = ValidUtf8(bytes);
    std::string text;
    text.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        if (const std::size_t length = Utf8SequenceLength(valid, at);
            length > 1 && IsInvisibleFormatting(Utf8CodePoint(valid, at, length))) {
            text += Utf8Replacement;
            // The loop's own ++at takes the last byte: U+200B (E2 80 8B) skips 2 here and 1 there,
            // leaving one replacement.
            at += length - 1;
            continue;
        }
        const bool c0 = (byte < 0x20 && byte != '\n') || byte == 0x7F;
        // C1 controls are C2 80 to C2 9F; C2 A0 and above are kept.
        const bool c1 = byte == 0xC2 && at + 1 < valid.size() &&
                        static_cast<unsigned char>(valid[at + 1]) < 0xA0;
        if (c0 || c1) {
            text += Utf8Replacement;
            at += c1 ? 1 : 0;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

std::string PrometheusLabelValue(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : PrometheusLabelText(bytes)) {
        // One pass over the text keeps the added backslashes from being escaped again.
        if (c == '\\')
            text += "\\\\";
        else if (c == '"')
            text += "\\\"";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    text += '"';
    return text;
}

} // namespace vantrel
