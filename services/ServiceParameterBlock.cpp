// Turning a service component's parameter list into the service parameter block.
#include "client/IB.h"
#include "services/IBServices.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

namespace {

constexpr std::uint8_t spbVersion = 2;
constexpr std::uint8_t spbCurrentVersion = 2;
constexpr std::string_view prefix = "isc_spb_";
constexpr std::size_t longestValue = 255;
constexpr std::size_t longestBlock = 65535;

struct TParameterName {
    std::string_view name;
    std::uint8_t code;
    bool accepted;
};

// Searched in this order; only the user name and the password go into a service block.
constexpr std::array<TParameterName, 12> parameterNames{{
    {"user_name", 28, true},
    {"sys_user_name", 19, false},
    {"sys_user_name_enc", 31, false},
    {"password", 29, true},
    {"password_enc", 30, false},
    {"command_line", 105, false},
    {"db_name", 106, false},
    {"verbose", 107, false},
    {"options", 108, false},
    {"connect_timeout", 57, false},
    {"dummy_packet_interval", 58, false},
    {"sql_role_name", 60, false},
}};

bool IsBlank(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

std::vector<std::uint8_t> BuildServiceParameterBlock(const TStrings& params) {
    std::vector<std::uint8_t> block{spbVersion, spbCurrentVersion};
    for (const std::string& line : params.Lines()) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || IsBlank(std::string_view(line).substr(0, equals)))
            continue;
        std::string key = LowerAscii(std::string_view(line).substr(0, equals));
        const std::string_view value = std::string_view(line).substr(equals + 1);
        if (key.starts_with(prefix))
            key.erase(0, prefix.size());

        const TParameterName* entry = nullptr;
        for (const auto& candidate : parameterNames)
            if (candidate.name == key) {
                entry = &candidate;
                break;
            }
        if (entry == nullptr)
            RaiseClientError(ClientError::SpbConstantUnknown);
        if (!entry->accepted)
            RaiseClientError(ClientError::SpbConstantNotSupported);

        // One length byte per value and a 16-bit length for the block: refuse what cannot
        // be described rather than send a cut value.
        if (value.size() > longestValue)
            RaiseClientError(ClientError::StringTooLong, {static_cast<long long>(value.size()),
                                                          static_cast<int>(longestValue)});
        const std::size_t grown = block.size() + 2 + value.size();
        if (grown > longestBlock)
            RaiseClientError(ClientError::StringTooLong,
                             {static_cast<long long>(grown), static_cast<int>(longestBlock)});

        block.push_back(entry->code);
        block.push_back(static_cast<std::uint8_t>(value.size()));
        block.insert(block.end(), value.begin(), value.end());
    }
    return block;
}

} // namespace vantrel
