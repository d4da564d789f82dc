// Where the exporter listens: a literal IPv4 or IPv6 address and a port, read once from its text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

/// What --listen says when its value is not an address this type takes.
extern const char* const ListenAddressHelp;

/// "ADDRESS:PORT": an IPv4 address in dotted decimal, or an IPv6 address in brackets, and a port
/// from 0 to 65535 in decimal digits. Only literal addresses: a listener would otherwise read
/// more into the text (several ports, TLS, redirects).
class TListenAddress {
public:
    /// The address `text` names, or nothing when it names none.
    static std::optional<TListenAddress> Parse(std::string_view text);

    /// The address `text` names; throws std::invalid_argument with ListenAddressHelp when it
    /// names none.
    TListenAddress(const char* text);
    TListenAddress(const std::string& text);

    /// The text it was read from.
    const std::string& Text() const { return FText; }
    bool Ipv6() const { return FIpv6; }
    /// The address in network order: 4 bytes for IPv4, 16 for IPv6.
    const std::array<unsigned char, 16>& Bytes() const { return FBytes; }
    std::uint16_t Port() const { return FPort; }

    bool operator==(const TListenAddress& other) const = default;

private:
    TListenAddress() = default;

    std::string FText;
    bool FIpv6 = false;
    std::array<unsigned char, 16> FBytes{};
    std::uint16_t FPort = 0;
};

} // namespace vantrel
