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

/// True when `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

/// `bytes` with U+FFFD for each byte that is not part of a well-formed UTF-8 sequence.
std::string ValidUtf8(std::string_view bytes);

} // namespace vantrel
