// The collector's settings: the build's bounds and the call bound read from the environment.
#include "collector/ConnectionSettings.h"

#include "base/Format.h"
#include "base/ScopeExit.h"
#include "client/IB.h"

#include <algorithm>
#include <cstdlib>

namespace vantrel {

std::int32_t DefaultConnectTimeout() {
    return VANTREL_CONNECT_TIMEOUT;
}

// The value is returned without a range check; TServerCollector's constructor clamps the setting
// to 1 up to LargestCollectConnections before it creates its readers.
int DefaultCollectConnections() {
    return VANTREL_COLLECT_CONNECTIONS;
}

namespace {

// Digits only: no sign, no spaces, no unit; at most eight, so nothing overflows. -1 otherwise.
std::int32_t WholeSeconds(const std::string& text) {
    // The empty test is needed because std::all_of is true for an empty range, and std::stoi would
    // then throw its own exception instead of giving -1.
    const bool digits =
        !text.empty() && text.size() <= 8 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Leading zeros pass, so "007" gives 7. The -1 lies below the ranges of both callers, so their
    // one range check also catches malformed text.
    return digits ? std::stoi(text) : -1;
}

} // namespace

std::int32_t ParseCallTimeout(const std::string& text) {
    const std::int32_t seconds = WholeSeconds(text);
    // Eight digits reach 99999999, so the upper bound still has to be checked: "86400" is
    // returned, while "86401", "-5" and "60s" all raise.
    if (seconds < 0 || seconds > LargestCallTimeout)
        throw EConvertError(Format("VANTREL_CALL_TIMEOUT must be a whole number of seconds from 0 "
                                   "(no bound) to %d",
                                   {LargestCallTimeout}));
    return seconds;
}

std::int32_t CallTimeoutFromEnvironment() {
    const char* value = std::getenv("VANTREL_CALL_TIMEOUT");
    // A variable that is set but empty is not null, so it goes to the parser and raises instead of
    // giving the default.
    return value == nullptr ? DefaultCallTimeout : ParseCallTimeout(value);
}

std::int64_t ParseThreshold(const char* name, const std::string& text) {
    const std::int32_t seconds = WholeSeconds(text);
    if (seconds < 0 || seconds > LargestThreshold)
        throw EConvertError(
            Format("%s must be a whole number of seconds from 0 to %d", {name, LargestThreshold}));
    return seconds;
}

TWarningThresholds ThresholdsFromEnvironment() {
    TWarningThresholds thresholds;
    // Each variable replaces only its own default, so setting one leaves the other threshold at
    // the struct's initial value.
    if (const char* value = std::getenv("VANTREL_SLOW_STATEMENT"))
        thresholds.SlowStatementSeconds = ParseThreshold("VANTREL_SLOW_STATEMENT", value);
    if (const char* value = std::getenv("VANTREL_OLD_TRANSACTION"))
        thresholds.OldTransactionSeconds = ParseThreshold("VANTREL_OLD_TRANSACTION", value);
    return thresholds;
}

int ParseCollectConnections(const std::string& text) {
    const bool digits =
        !text.empty() && text.size() <= 2 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Malformed text becomes 0, just below the smallest allowed count. The two-character limit
    // also refuses "016", although its value would be in range.
    const int connections = digits ? std::stoi(text) : 0;
    if (connections < 1 || connections > LargestCollectConnections)
        throw EConvertError(Format("VANTREL_COLLECT_CONNECTIONS must be a whole number of "
                                   "databases read side by side from 1 to %d",
                                   {LargestCollectConnections}));
    return connections;
}

int CollectConnectionsFromEnvironment() {
    const char* value = std::getenv("VANTREL_COLLECT_CONNECTIONS");
    return value == nullptr ? DefaultCollectConnections() : ParseCollectConnections(value);
}

void AddLoginLines(TStrings& params, const TConnectionSettings& settings) {
    params.Add("user_name=" + settings.UserName);
    // The list keeps a copy of its own; this one is wiped at once, also when the list refuses it.
    std::string password = "password=" + settings.Password.Reveal();
    // Declared after the password, so it is destroyed first and wipes the string while that still
    // exists.
    const TScopeExit wipe([&password] { WipeString(password); });
    params.Add(password);
    if (settings.ConnectTimeout > 0)
        params.Add(Format("connect_timeout=%d", {settings.ConnectTimeout}));
}

} // namespace vantrel
