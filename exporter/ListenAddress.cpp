// Reading the exporter's listen address from its text, with the system's own address parser.
#include "exporter/ListenAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

namespace vantrel {

// Turns the text of a listen address into address bytes and a port, or refuses it without looking
// up any name. Parse does all the checking and returns nothing on failure; both constructors go
// through it and turn that into an exception carrying this help text. The text is split at its
// last colon, the port is checked first, and brackets then decide between IPv6 and IPv4.
const char* const ListenAddressHelp =
    "--listen takes ADDRESS:PORT: an IPv4 address, or an IPv6 address in brackets, and a port "
    "from 0 to 65535";

namespace {

// Needs the empty test, because all_of is true for an empty range.
bool Digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<TListenAddress> TListenAddress::Parse(std::string_view text) {
    // The last colon, since an IPv6 address has its own: "[::1]:9100" splits into "[::1]" and
    // "9100".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    // Five digits at most, so the number cannot overflow before it is checked.
    if (!Digits(port) || port.size() > 5)
        return std::nullopt;
    unsigned long number = 0;
    for (const char c : port)
        number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535)
        return std::nullopt;

    TListenAddress address;
    // Kept as written, and part of operator==: ports "80" and "080" give the same number but
    // unequal addresses.
    address.FText = std::string(text);
    address.FPort = static_cast<std::uint16_t>(number);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string literal(host.substr(1, host.size() - 2));
        // inet_pton alone would take a zone or other text its platform allows.
        const bool form =
            !literal.empty() && std::all_of(literal.begin(), literal.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                       c == ':' || c == '.';
            });
        if (!form || inet_pton(AF_INET6, literal.c_str(), address.FBytes.data()) != 1)
            return std::nullopt;
        address.FIpv6 = true;
        return address;
    }
    // Without brackets only IPv4 is tried, so "::1:80" is refused. inet_pton fills the first 4
    // bytes; the rest stay zero.
    const std::string literal(host);
    const bool form = !literal.empty() && std::all_of(literal.begin(), literal.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
    if (!form || inet_pton(AF_INET, literal.c_str(), address.FBytes.data()) != 1)
        return std::nullopt;
    return address;
}

TListenAddress::TListenAddress(const char* text) : TListenAddress(std::string(text)) {}

TListenAddress::TListenAddress(const std::string& text) {
    std::optional<TListenAddress> parsed = Parse(text);
    if (!parsed)
        throw std::invalid_argument(ListenAddressHelp);
    *this = std::move(*parsed);
}

} // namespace vantrel
