// The item codes every information reply of the client library shares.
#pragma once

#include <cstdint>

namespace vantrel::InfoItem {

/// The end of a reply.
inline constexpr std::uint8_t End = 1;
/// The reply area was too small for the whole answer.
inline constexpr std::uint8_t Truncated = 2;

} // namespace vantrel::InfoItem
