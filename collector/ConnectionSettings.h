// How the collector reaches a server and logs in, and the bounds every program reads at start-up.
#pragma once

#include "base/StringList.h"
#include "base/Wipe.h"
#include "services/IBServices.h"

#include <cstdint>
#include <string>

namespace vantrel {

/// How to reach the server and log in; what Connect reads from the window.
struct TConnectionSettings {
    TProtocol Protocol = TProtocol::Local;
    std::string ServerName;
    std::string UserName;
    TSecret Password;
    /// Seconds each attach waits for the server; 0 leaves the client library's own limit.
    std::int32_t ConnectTimeout = 0;
    /// How many databases are read side by side; 1 reads them one after another.
    int CollectConnections = 1;
    /// Whether each database's attachments are read in detail from its monitoring table.
    bool Details = false;
};

/// The build's bound on every attach, in seconds.
std::int32_t DefaultConnectTimeout();
/// The build's number of databases read side by side.
int DefaultCollectConnections();

/// The bound, in seconds, on how long any single call may hold a cycle when nothing is set.
inline constexpr std::int32_t DefaultCallTimeout = 60;
/// The largest bound that can be set: a day.
inline constexpr std::int32_t LargestCallTimeout = 86400;
/// The bound given as text: whole seconds from 0 (no bound) to LargestCallTimeout. Anything
/// else raises EConvertError saying what is expected.
std::int32_t ParseCallTimeout(const std::string& text);
/// The bound from VANTREL_CALL_TIMEOUT, or DefaultCallTimeout when it is not set; a bad value
/// raises as ParseCallTimeout does. Read once at start-up by every program.
std::int32_t CallTimeoutFromEnvironment();

/// When an attachment's user node carries the warning picture: a statement running, or a
/// transaction open, longer than this many seconds.
struct TWarningThresholds {
    std::int64_t SlowStatementSeconds = 60;
    std::int64_t OldTransactionSeconds = 600;
};
/// The largest threshold that can be set: a year.
inline constexpr std::int32_t LargestThreshold = 31536000;
/// A threshold given as text for the variable `name`: whole seconds from 0 to LargestThreshold.
/// Anything else raises EConvertError saying what is expected.
std::int64_t ParseThreshold(const char* name, const std::string& text);
/// The thresholds from VANTREL_SLOW_STATEMENT and VANTREL_OLD_TRANSACTION, the defaults for
/// those not set; a bad value raises as ParseThreshold does. Read once at start-up.
TWarningThresholds ThresholdsFromEnvironment();
/// The most databases a cycle reads side by side: more would only queue at the server.
inline constexpr int LargestCollectConnections = 16;
/// The number of databases read side by side given as text: a whole number from 1 to
/// LargestCollectConnections. Anything else raises EConvertError saying what is expected.
int ParseCollectConnections(const std::string& text);
/// The number from VANTREL_COLLECT_CONNECTIONS, or the build's when it is not set; a bad value
/// raises as ParseCollectConnections does. Read once at start-up by every program.
int CollectConnectionsFromEnvironment();

/// The login lines of a parameter list: user, password and, when set, the attach's bound.
void AddLoginLines(TStrings& params, const TConnectionSettings& settings);

} // namespace vantrel
