// Escaping text from outside for a terminal or a log.
#include "base/TextEscape.h"

#include "base/Utf8.h"

namespace vantrel {

namespace {

void AppendHexByte(std::string& text, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    text += "\\x";
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
}

} // namespace

std::string TextEscaped(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = Utf8SequenceLength(bytes, at);
        if (length == 0) {
            AppendHexByte(text, lead);
            ++at;
            continue;
        }
        if (length == 1) {
            if (lead < 0x20 || lead == 0x7F)
                AppendHexByte(text, lead);
            else if (lead == '\\')
                text += "\\\\";
            else
                text += static_cast<char>(lead);
        } else if (lead == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
            // U+0080..U+009F: C1 controls, which terminals obey in their UTF-8 form as well.
            AppendHexByte(text, lead);
            AppendHexByte(text, static_cast<unsigned char>(bytes[at + 1]));
        } else if (const char32_t codePoint = Utf8CodePoint(bytes, at, length);
                   IsInvisibleFormatting(codePoint)) {
            // Reversing, hiding or breaking the text around it: written as a mark instead.
            text += CodePointEscape(codePoint);
        } else {
            text.append(bytes.substr(at, length));
        }
        at += length;
    }
    return text;
}

std::string MessageEscaped(std::string_view message) {
    std::string text;
    for (std::size_t at = 0;;) {
        const std::size_t end = message.find("\r\n", at);
        text += TextEscaped(message.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            return text;
        text += '\n';
        at = end + 2;
    }
}

} // namespace vantrel
