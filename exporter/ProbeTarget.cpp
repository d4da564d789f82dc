// Reading a probe's target and matching it against an auth module's allowed targets.
#include "exporter/ProbeTarget.h"

#include <arpa/inet.h>
#include <fnmatch.h>

#include <array>
#include <cctype>

namespace vantrel {

namespace {

std::variant<std::uint16_t, std::string> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::string("the port must be a number from 1 to 65535");
    unsigned port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::string("the port must be a number from 1 to 65535");
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535)
        return std::string("the port must be a number from 1 to 65535");
    return static_cast<std::uint16_t>(port);
}

bool ValidHostName(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool allowed =
            std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
        // ASCII only: isalnum is asked of the "C" locale's bytes.
        if (!allowed || static_cast<unsigned char>(c) >= 0x80)
            return false;
        if (label == 0 && c == '-')
            return false;
        if (++label > 63)
            return false;
    }
    return label > 0;
}

} // namespace

std::string TProbeTarget::Key() const {
    return (Ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

std::string TProbeTarget::ServerName() const {
    return (Ipv6 ? "[" + Host + "]" : Host) + "/" + std::to_string(Port);
}

std::variant<TProbeTarget, std::string> ParseProbeTarget(std::string_view text) {
    if (text.empty())
        return std::string("the target is empty: give target=HOST:PORT");
    TProbeTarget target;
    std::string_view rest;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::string("an IPv6 address in brackets lacks its ']'");
        const std::string address(text.substr(1, close - 1));
        std::array<unsigned char, 16> bytes{};
        if (inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1)
            return std::string("the address in brackets is not an IPv6 address");
        // The form the system writes it in, so one address has one key.
        std::array<char, INET6_ADDRSTRLEN> canonical{};
        inet_ntop(AF_INET6, bytes.data(), canonical.data(), canonical.size());
        target.Host = canonical.data();
        target.Ipv6 = true;
        rest = text.substr(close + 1);
    } else {
        const auto separator = text.find_first_of(":/");
        const std::string_view host = text.substr(0, separator);
        if (!ValidHostName(host))
            return std::string("the host must be a name of letters, digits, '-', '_' and '.', "
                               "an IPv4 address or an IPv6 address in brackets");
        for (const char c : host)
            target.Host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest = separator == std::string_view::npos ? std::string_view() : text.substr(separator);
    }
    if (rest.empty())
        return target;
    if (rest.front() != ':' && rest.front() != '/')
        return std::string("the host must be followed by :PORT, /PORT or nothing");
    auto port = ParsePort(rest.substr(1));
    if (auto* problem = std::get_if<std::string>(&port))
        return *problem;
    target.Port = std::get<std::uint16_t>(port);
    return target;
}

bool UsableTargetPattern(std::string_view pattern) {
    if (pattern.empty() || pattern.size() > 300)
        return false;
    for (const char c : pattern)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

bool TargetAllowed(const std::vector<std::string>& patterns, const TProbeTarget& target) {
    const std::string key = target.Key();
    for (const std::string& pattern : patterns)
        if (::fnmatch(pattern.c_str(), key.c_str(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

} // namespace vantrel
