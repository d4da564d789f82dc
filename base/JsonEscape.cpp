// Writing JSON string literals.
#include "base/JsonEscape.h"

#include "base/Utf8.h"

namespace vantrel {

namespace {

// "\uXXXX" with lower-case hex digits, for a code point of the Basic Multilingual Plane.
std::string JsonUnicodeEscape(char32_t codePoint) {
    constexpr char digits[] = "0123456789abcdef";
    std::string escaped = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        escaped += digits[(codePoint >> shift) & 0xF];
    return escaped;
}

} // namespace

std::string JsonString(std::string_view utf8) {
    std::string text = "\"";
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const char c = utf8[at];
        // C1 controls and the characters that change how text reads go as \uXXXX, so no
        // dashboard obeys them.
        if (const std::size_t length = Utf8SequenceLength(utf8, at); length > 1) {
            const char32_t codePoint = Utf8CodePoint(utf8, at, length);
            if (codePoint < 0xA0 || IsInvisibleFormatting(codePoint))
                text += JsonUnicodeEscape(codePoint);
            else
                text.append(utf8.substr(at, length));
            at += length - 1;
            continue;
        }
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\b':
            text += "\\b";
            break;
        case '\f':
            text += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                text += JsonUnicodeEscape(static_cast<unsigned char>(c));
            else
                text += c;
        }
    }
    text += '"';
    return text;
}

} // namespace vantrel
