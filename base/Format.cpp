// The formatter behind client error messages and the window's summary line.
#include "base/Format.h"

#include <charconv>
#include <vector>

namespace vantrel {

namespace {

// Expands a printf-like template in a single left-to-right scan. Literal text is copied, and each
// known conversion looks at the next unused argument, whose kind must match. Integers are rendered
// from the bits, width and signedness stored in the argument. A placeholder that cannot be filled
// is copied out as written rather than reported as an error.
std::string HexDigits(const TFormatInteger& number, bool upper) {
    // Bits above the type's width are sign extension and are masked off: an 8-bit -1 gives ff.
    // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t bits =
        number.width >= 64 ? number.bits : number.bits & ((std::uint64_t{1} << number.width) - 1);
    // Sixteen hex digits hold any 64-bit value, so to_chars has room for each result.
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bits, 16);
    std::string text(digits, end);
    if (upper) {
        for (char& c : text)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string DecimalDigits(const TFormatInteger& number, int precision) {
    const bool negative = number.isSigned && static_cast<std::int64_t>(number.bits) < 0;
    // Negating as unsigned also works for the smallest 64-bit value, whose magnitude does not fit
    // a signed integer.
    const std::uint64_t magnitude = negative ? 0 - number.bits : number.bits;
    std::string text = std::to_string(magnitude);
    // Precision counts digits only, so the zeros go in before the sign: -5 with %.3d becomes -005.
    if (precision > 0 && static_cast<int>(text.size()) < precision)
        text.insert(0, static_cast<std::size_t>(precision) - text.size(), '0');
    if (negative)
        text.insert(0, 1, '-');
    return text;
}

} // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    const std::vector<FormatArg> arguments(args);
    std::size_t next = 0;
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[.precision]conversion
        std::size_t j = i + 1;
        int precision = -1;
        if (j < format.size() && format[j] == '.') {
            ++j;
            int digits = 0;
            precision = 0;
            // At most three digits are read, which bounds the precision at 999. In "%.1234d" the 4
            // is then taken as an unknown conversion, so the whole text comes out unchanged and
            // uses no argument.
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && digits < 3) {
                precision = precision * 10 + (format[j] - '0');
                ++j;
                ++digits;
            }
        }
        // The format ended inside a placeholder; the unfinished tail is written as it stands.
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        const char conversion = format[j];
        const std::string_view placeholder = format.substr(i, j + 1 - i);
        const FormatArg* arg = next < arguments.size() ? &arguments[next] : nullptr;
        std::string piece;
        bool filled = false;
        if (arg != nullptr) {
            if (conversion == 's') {
                if (auto text = std::get_if<std::string>(&arg->Value())) {
                    piece = *text;
                    filled = true;
                }
            } else if (conversion == 'd' || conversion == 'x' || conversion == 'X') {
                if (auto number = std::get_if<TFormatInteger>(&arg->Value())) {
                    if (conversion == 'd') {
                        piece = DecimalDigits(*number, precision);
                    } else {
                        piece = HexDigits(*number, conversion == 'X');
                        if (precision > 0 && static_cast<int>(piece.size()) < precision)
                            piece.insert(0, static_cast<std::size_t>(precision) - piece.size(),
                                         '0');
                    }
                    filled = true;
                }
            }
        }
        if (conversion == 's' || conversion == 'd' || conversion == 'x' || conversion == 'X') {
            if (filled) {
                out += piece;
                ++next;
            } else {
                // An argument of the wrong kind is still used up, so later placeholders keep their
                // own: "%d %s" with "a" and "b" gives "%d b".
                out.append(placeholder);
                if (arg != nullptr)
                    ++next;
            }
        } else {
            out.append(placeholder);
        }
        i = j + 1;
    }
    return out;
}

} // namespace vantrel
