// Telling well-formed UTF-8 from other bytes, as every output and the user union need it.
#include "base/Utf8.h"

#include <string>

namespace vantrel {

namespace {

// Checks and decodes UTF-8 one sequence at a time. Utf8SequenceLength makes the decision, and both
// IsValidUtf8 and ValidUtf8 advance by the length it returns; on 0 the first gives up and the
// second writes a replacement. Utf8CodePoint relies on a length measured that way and checks
// nothing itself.
bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

} // namespace

std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The allowed range of the second byte narrows for the leads that could be overlong,
    // surrogates or past U+10FFFF; every other continuation byte is 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    // C0 and C1 are left out because they could only start overlong forms; like stray continuation
    // bytes and F5 upwards, they end in the 0 branch.
    if (InRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        length = 3;
        // E0 A0 80 is U+0800, the first value that needs three bytes; ED A0 80 would be the
        // surrogate U+D800.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (InRange(lead, 0xF0, 0xF4)) {
        length = 4;
        // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (left < length || !InRange(byte(1), low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!InRange(byte(i), 0x80, 0xBF))
            return 0;
    return length;
}

char32_t Utf8CodePoint(std::string_view bytes, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    if (length <= 1)
        return byte(0);
    // The lead keeps 7 - length bits; every continuation byte adds six.
    char32_t value = byte(0) & (0x7Fu >> length);
    // For E2 82 AC the lead leaves 2, the next byte makes it 0x82 and the last 0x20AC.
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (byte(i) & 0x3Fu);
    return value;
}

bool IsInvisibleFormatting(char32_t codePoint) {
    return codePoint == 0x061C || (codePoint >= 0x200B && codePoint <= 0x200F) ||
           (codePoint >= 0x2028 && codePoint <= 0x202E) || codePoint == 0x2060 ||
           (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0xFEFF;
}

std::string CodePointEscape(char32_t codePoint) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    // Digits are added from the lowest up, and the size test pads with zeros: 0xAD gives 00AD,
    // while 0x1F600 keeps its five digits.
    for (char32_t rest = codePoint; rest != 0 || hex.size() < 4; rest >>= 4)
        hex.insert(hex.begin(), digits[rest & 0xF]);
    return "\\u{" + hex + "}";
}

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8SequenceLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string ValidUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8SequenceLength(bytes, at);
        if (length == 0) {
            text += Utf8Replacement;
            // Moving on by one byte lets a good character right after a broken sequence survive:
            // E2 82 41 gives two replacements and then "A".
            ++at;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

} // namespace vantrel
