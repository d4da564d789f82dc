// The target of a probe as a caller names it, and whether an auth module may be sent there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

/// The port a target without one is reached on.
inline constexpr std::uint16_t DefaultServerPort = 3050;

/// A server to probe: a host name or literal address and a port.
struct TProbeTarget {
    /// A host name in lower case, an IPv4 literal, or an IPv6 literal without its brackets.
    std::string Host;
    std::uint16_t Port = DefaultServerPort;
    bool Ipv6 = false;

    /// "HOST:PORT" ("[ADDRESS]:PORT" for IPv6): what allowed_targets' patterns are matched
    /// against, and the target's label.
    std::string Key() const;
    /// The server name the client library reaches it by: "HOST/PORT" ("[ADDRESS]/PORT").
    std::string ServerName() const;
};

/// Reads HOST, HOST:PORT, HOST/PORT, [IPv6], [IPv6]:PORT or [IPv6]/PORT. A host is a name of
/// letters, digits, '-', '_' and '.' (at most 253 bytes, labels of 1 to 63) or an IPv4 literal;
/// a port is 1 to 65535 in decimal. Returns the target, or what is wrong with the text (which
/// it never repeats).
std::variant<TProbeTarget, std::string> ParseProbeTarget(std::string_view text);

/// Whether `target`'s Key matches one of `patterns` (shell patterns, as fnmatch reads them;
/// '*' also crosses '.' and ':'). No pattern, no target.
bool TargetAllowed(const std::vector<std::string>& patterns, const TProbeTarget& target);

/// Whether `pattern` can be used: non-empty, at most 300 bytes, printable ASCII.
bool UsableTargetPattern(std::string_view pattern);

} // namespace vantrel
