// The service manager's query items and the tags inside their replies.
#pragma once

#include <cstdint>

namespace vantrel::ServiceItem {

inline constexpr std::uint8_t SvrDbInfo = 50;
inline constexpr std::uint8_t GetConfig = 53;
inline constexpr std::uint8_t Version = 54;
inline constexpr std::uint8_t ServerVersion = 55;
inline constexpr std::uint8_t Implementation = 56;
inline constexpr std::uint8_t UserDbPath = 58;
inline constexpr std::uint8_t GetEnv = 59;
inline constexpr std::uint8_t GetEnvLock = 60;
inline constexpr std::uint8_t GetEnvMsg = 61;
/// Ends a list of key/value pairs (the configuration).
inline constexpr std::uint8_t FlagEnd = 127;
/// Inside the database information: the counts and one database path.
inline constexpr std::uint8_t NumAttachments = 5;
inline constexpr std::uint8_t NumDatabases = 6;
/// Also the service parameter block's database name item.
inline constexpr std::uint8_t DatabaseName = 106;

} // namespace vantrel::ServiceItem
