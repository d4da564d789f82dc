// Fuzz target: arbitrary bytes as each of the three replies, and arbitrary parameter lists for the
// block builder.
#include "base/StringList.h"
#include "client/IB.h"
#include "services/IBServices.h"
#include "services/ServerReplies.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using namespace vantrel;

namespace {

// The first byte chooses the subject; the rest is its input.
enum Subject : std::uint8_t { DatabaseReply, ConfigurationReply, VersionReply, ParameterList };

TStringList LinesOf(std::span<const std::uint8_t> bytes) {
    TStringList lines;
    std::string line;
    for (const std::uint8_t byte : bytes) {
        if (byte == '\n') {
            lines.Add(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(byte));
        }
    }
    lines.Add(line);
    return lines;
}

void CheckDatabaseRecord(const TDatabaseInfo& record, bool whole) {
    // A whole list has exactly the counted paths; a cut one fewer, never more.
    if (record.DatabaseCount < 0)
        __builtin_trap();
    const auto count = static_cast<std::size_t>(record.DatabaseCount);
    if (whole ? record.DatabasePaths.size() != count : record.DatabasePaths.size() >= count)
        __builtin_trap();
}

void CheckConfigRecord(const TConfigParams& record) {
    if (record.FileEntries.EntryKeys.size() != record.FileEntries.EntryValues.size())
        __builtin_trap();
    for (const std::int32_t key : record.FileEntries.EntryKeys)
        if (key < 0 || key > 255)
            __builtin_trap();
}

void CheckBlock(const std::vector<std::uint8_t>& block) {
    if (block.size() < 2 || block.size() > 65535 || block[0] != 2 || block[1] != 2)
        __builtin_trap();
    // Every entry's length byte must account for the bytes that follow it.
    std::size_t at = 2;
    while (at < block.size()) {
        if (at + 2 > block.size() || (block[at] != 28 && block[at] != 29 && block[at] != 57))
            __builtin_trap();
        // The connect time-out is always a 4-byte integer.
        if (block[at] == 57 && block[at + 1] != 4)
            __builtin_trap();
        at += 2 + block[at + 1];
    }
    if (at != block.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    // Records start filled, as after an earlier fetch, so a failure's leftovers are checked too.
    TDatabaseInfo databases{3, 2, {"/a.fdb", "/b.fdb"}};
    bool databasesWhole = true;
    TConfigParams config{{{1}, {2}}, "/r/", "/l/", "/m/", "/s.fdb"};
    TVersionInfo version{"v", "i", 2};
    try {
        switch (data[0] % 4) {
        case DatabaseReply:
            databasesWhole = ParseDatabaseReply(input, databases);
            break;
        case ConfigurationReply:
            ParseConfigurationReply(input, config);
            break;
        case VersionReply:
            ParseVersionReply(input, version);
            break;
        case ParameterList:
            CheckBlock(BuildServiceParameterBlock(LinesOf(input)));
            break;
        }
    } catch (const EIBError&) {
        // Every refusal is one of the family or a time-out that is no integer; anything else
        // escapes and is reported.
    } catch (const EConvertError&) {
    }
    CheckDatabaseRecord(databases, databasesWhole);
    CheckConfigRecord(config);
    return 0;
}
