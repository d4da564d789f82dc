// Telling well-formed UTF-8 from other bytes, as every output and the user union need it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

/// U+FFFD in UTF-8, shown for a byte that is not part of a well-formed sequence.
inline constexpr char Utf8Replacement[] = "\xEF\xBF\xBD";

/// The length of the well-formed UTF-8 sequence starting at `at` (< bytes.size()), 0 when the
/// byte there starts none (no overlong forms, surrogates or values past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at);

/// The code point of the well-formed sequence of `length` bytes at `at` (as Utf8SequenceLength
/// measured it).
char32_t Utf8CodePoint(std::string_view bytes, std::size_t at, std::size_t length);

/// True for the characters that change how the text around them reads without showing
/// themselves: the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
/// U+2066..U+2069), the zero-width ones (U+200B..U+200D, U+2060, U+FEFF) and the line and
/// paragraph separators (U+2028, U+2029). A name holding one can read as another name.
bool IsInvisibleFormatting(char32_t codePoint);

/// "\u{XXXX}": the code point in upper-case hex digits, at least four.
std::string CodePointEscape(char32_t codePoint);

/// True when `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

/// `bytes` with U+FFFD for each byte that is not part of a well-formed UTF-8 sequence.
std::string ValidUtf8(std::string_view bytes);

} // namespace vantrel
