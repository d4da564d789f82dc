// The database information items the program asks for.
#pragma once

#include <cstdint>

namespace vantrel::DatabaseItem {

inline constexpr std::uint8_t OdsVersion = 32;
inline constexpr std::uint8_t UserNames = 53;
inline constexpr std::uint8_t SqlDialect = 62;

} // namespace vantrel::DatabaseItem
