// Turning a service component's parameter list into the service parameter block.
#include "client/IB.h"
#include "client/ParameterItems.h"
#include "services/IBServices.h"
#include "services/ServiceItems.h"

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
constexpr std::size_t longestBlock = 65535;

enum class TItemKind { Text, Integer, Unsupported };

struct TParameterName {
    std::string_view name;
    std::uint8_t code;
    TItemKind kind;
};

// Searched in this order. The user name and the password go in as text; the connect time-out
// goes in as a 4-byte integer, so an attach to a server that never answers ends in bounded
// time.
constexpr std::array<TParameterName, 12> parameterNames{{
    {"user_name", 28, TItemKind::Text},
    {"sys_user_name", 19, TItemKind::Unsupported},
    {"sys_user_name_enc", 31, TItemKind::Unsupported},
    {"password", 29, TItemKind::Text},
    {"password_enc", 30, TItemKind::Unsupported},
    {"command_line", 105, TItemKind::Unsupported},
    {"db_name", ServiceItem::DatabaseName, TItemKind::Unsupported},
    {"verbose", 107, TItemKind::Unsupported},
    {"options", 108, TItemKind::Unsupported},
    {"connect_timeout", 57, TItemKind::Integer},
    {"dummy_packet_interval", 58, TItemKind::Unsupported},
    {"sql_role_name", 60, TItemKind::Unsupported},
}};

} // namespace

std::vector<std::uint8_t> BuildServiceParameterBlock(const TStrings& params) {
    std::vector<std::uint8_t> block{spbVersion, spbCurrentVersion};
    for (const std::string& text : params.Lines()) {
        const TParameterLine line = SplitParameterLine(text);
        if (line.blank)
            continue;
        const std::string key = ParameterKey(line.name, prefix);

        const TParameterName* entry = nullptr;
        for (const auto& candidate : parameterNames)
            if (candidate.name == key) {
                entry = &candidate;
                break;
            }
        if (entry == nullptr)
            RaiseClientError(ClientError::SpbConstantUnknown);
        // Built aside, so a refused item leaves nothing behind and the block's size is known.
        std::vector<std::uint8_t> item;
        switch (entry->kind) {
        case TItemKind::Text:
            AppendTextItem(item, entry->code, line.value);
            break;
        case TItemKind::Integer:
            AppendIntegerItem(item, entry->code, std::string(line.value));
            break;
        case TItemKind::Unsupported:
            RaiseClientError(ClientError::SpbConstantNotSupported);
        }
        // A 16-bit length describes the block: refuse what it cannot describe rather than cut.
        const std::size_t grown = block.size() + item.size();
        if (grown > longestBlock)
            RaiseClientError(ClientError::StringTooLong,
                             {static_cast<long long>(grown), static_cast<int>(longestBlock)});
        block.insert(block.end(), item.begin(), item.end());
    }
    return block;
}

} // namespace vantrel
