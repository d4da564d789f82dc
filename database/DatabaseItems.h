// The database information items the program asks for.
#pragma once

#include <cstdint>

namespace vantrel::DatabaseItem {

// Gives names to the one-byte request codes that InterBase and Firebird define for database
// information calls. Each value is the protocol's own number, gaps included: packing or
// renumbering them would still compile, but the server would then answer a different question,
// such as writes (6) instead of reads (5).
inline constexpr std::uint8_t PageReads = 5;
inline constexpr std::uint8_t PageWrites = 6;
inline constexpr std::uint8_t PageFetches = 7;
inline constexpr std::uint8_t PageMarks = 8;
inline constexpr std::uint8_t PageSize = 14;
inline constexpr std::uint8_t CurrentMemory = 17;
inline constexpr std::uint8_t PeakMemory = 18;
inline constexpr std::uint8_t SweepInterval = 31;
inline constexpr std::uint8_t OdsVersion = 32;
inline constexpr std::uint8_t ForcedWrites = 52;
inline constexpr std::uint8_t UserNames = 53;
inline constexpr std::uint8_t SqlDialect = 62;
inline constexpr std::uint8_t ReadOnly = 63;
inline constexpr std::uint8_t SizeInPages = 64;
inline constexpr std::uint8_t OldestInteresting = 104;
inline constexpr std::uint8_t OldestActive = 105;
inline constexpr std::uint8_t OldestSnapshot = 106;
inline constexpr std::uint8_t NextTransaction = 107;
inline constexpr std::uint8_t ActiveTransactionCount = 110;

} // namespace vantrel::DatabaseItem
