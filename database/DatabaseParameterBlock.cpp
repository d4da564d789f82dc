// Turning a database component's parameter list into the parameter block of the attach call.
#include "database/IBDatabase.h"

#include "base/Convert.h"
#include "client/ParameterItems.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

namespace vantrel {

// Item code = position + 1.
const std::array<std::string_view, 67> DatabaseParameterNames = {
    "cdd_pathname",          // 1
    "allocation",            // 2
    "journal",               // 3
    "page_size",             // 4
    "num_buffers",           // 5
    "buffer_length",         // 6
    "debug",                 // 7
    "garbage_collect",       // 8
    "verify",                // 9
    "sweep",                 // 10
    "enable_journal",        // 11
    "disable_journal",       // 12
    "dbkey_scope",           // 13
    "number_of_users",       // 14
    "trace",                 // 15
    "no_garbage_collect",    // 16
    "damaged",               // 17
    "license",               // 18
    "sys_user_name",         // 19
    "encrypt_key",           // 20
    "activate_shadow",       // 21
    "sweep_interval",        // 22
    "delete_shadow",         // 23
    "force_write",           // 24
    "begin_log",             // 25
    "quit_log",              // 26
    "no_reserve",            // 27
    "user_name",             // 28
    "password",              // 29
    "password_enc",          // 30
    "sys_user_name_enc",     // 31
    "interp",                // 32
    "online_dump",           // 33
    "old_file_size",         // 34
    "old_num_files",         // 35
    "old_file",              // 36
    "old_start_page",        // 37
    "old_start_seqno",       // 38
    "old_start_file",        // 39
    "drop_walfile",          // 40
    "old_dump_id",           // 41
    "wal_backup_dir",        // 42
    "wal_chkptlen",          // 43
    "wal_numbufs",           // 44
    "wal_bufsize",           // 45
    "wal_grp_cmt_wait",      // 46
    "lc_messages",           // 47
    "lc_ctype",              // 48
    "cache_manager",         // 49
    "shutdown",              // 50
    "online",                // 51
    "shutdown_delay",        // 52
    "reserved",              // 53
    "overwrite",             // 54
    "sec_attach",            // 55
    "disable_wal",           // 56
    "connect_timeout",       // 57
    "dummy_packet_interval", // 58
    "gbak_attach",           // 59
    "sql_role_name",         // 60
    "set_page_buffers",      // 61
    "working_directory",     // 62
    "sql_dialect",           // 63
    "set_db_readonly",       // 64
    "set_db_sql_dialect",    // 65
    "gfix_attach",           // 66
    "gstat_attach",          // 67
};

namespace {

// Turns "name=value" lines into the tagged byte string an InterBase attach expects: one version
// byte, then items in the order of the lines. A line's key is looked up in the name table to get
// its item code, and that code leads back to the table's name, which selects the encoding. A key
// absent from the name table is unknown; one that is there but has no encoding is known and still
// refused. Nothing is kept between calls, and a bad line raises before any block is returned.
constexpr std::uint8_t dpbVersion1 = 1;
// The attach call counts the block in a signed 16-bit number.
constexpr std::size_t maxBlockLength = std::numeric_limits<std::int16_t>::max();

// The first three kinds share one layout, item code, length 1 and a single value byte, and differ
// in where that byte comes from: the line's number, a constant 2 or a constant 0.
enum class ItemKind {
    OneByteNumber,
    FixedTwo,
    Flag,
    FourByteNumber,
    Text,
    DialectText,
    Unsupported
};

// How each item the block can carry is written; an item that is not here is refused.
ItemKind KindOf(std::string_view name) {
    using enum ItemKind;
    // The size must equal the number of rows. A row too many fails to compile, but a missing one
    // leaves a blank name paired with OneByteNumber, the enumerator with value 0, without any
    // error.
    static constexpr std::array<std::pair<std::string_view, ItemKind>, 23> kinds{{
        {"num_buffers", OneByteNumber},
        {"verify", OneByteNumber},
        {"dbkey_scope", OneByteNumber},
        {"damaged", OneByteNumber},
        {"force_write", OneByteNumber},
        {"no_reserve", OneByteNumber},
        {"sweep", FixedTwo},
        {"activate_shadow", Flag},
        {"delete_shadow", Flag},
        {"begin_log", Flag},
        {"quit_log", Flag},
        {"sweep_interval", FourByteNumber},
        // So an attach to a server that never answers ends in time.
        {"connect_timeout", FourByteNumber},
        {"license", Text},
        {"sys_user_name", Text},
        {"encrypt_key", Text},
        {"user_name", Text},
        {"password", Text},
        {"password_enc", Text},
        {"lc_messages", Text},
        {"lc_ctype", Text},
        {"sql_role_name", Text},
        {"sql_dialect", DialectText},
    }};
    for (const auto& [known, kind] : kinds)
        if (known == name)
            return kind;
    // Reached by names that have a code but no row here, for example page_size, which is item 4
    // and is refused with client error 11.
    return Unsupported;
}

// The item code of a key: its position in the table from 1, or 0 when it is not there.
int ItemCode(const std::string& key) {
    // The match is exact, and table order is what gives the codes: user_name is found at offset 27
    // and so becomes item 28.
    const auto it = std::find(DatabaseParameterNames.begin(), DatabaseParameterNames.end(), key);
    return it == DatabaseParameterNames.end()
               ? 0
               : static_cast<int>(it - DatabaseParameterNames.begin()) + 1;
}

} // namespace

// An empty or all-blank list gives just the version byte. Lines with the same key are not merged;
// each adds its own item.
std::vector<std::uint8_t> BuildDatabaseParameterBlock(const TStrings& params) {
    std::vector<std::uint8_t> block{dpbVersion1};
    for (const std::string& text : params.Lines()) {
        const TParameterLine line = SplitParameterLine(text);
        if (line.blank)
            continue;
        const std::string value(line.value);
        const int code = ItemCode(ParameterKey(line.name, "isc_dpb_"));
        // Code 0 has to stop here, because the lookups below index the table with code - 1.
        if (code == 0)
            RaiseClientError(ClientError::DpbConstantUnknown, {line.name});
        const auto item = static_cast<std::uint8_t>(code);
        switch (KindOf(DatabaseParameterNames[static_cast<std::size_t>(code - 1)])) {
        case ItemKind::OneByteNumber: {
            // The low eight bits alone are written: num_buffers=300 becomes 5, 1, 44, and a value
            // of -1 becomes 255.
            const auto number = static_cast<std::uint32_t>(StrToInt(value));
            block.insert(block.end(), {item, 1, static_cast<std::uint8_t>(number & 0xFF)});
            break;
        }
        case ItemKind::FixedTwo:
            block.insert(block.end(), {item, 1, 2});
            break;
        case ItemKind::Flag:
            block.insert(block.end(), {item, 1, 0});
            break;
        case ItemKind::FourByteNumber:
            AppendIntegerItem(block, item, value);
            break;
        case ItemKind::Text:
            AppendTextItem(block, item, value);
            break;
        case ItemKind::DialectText: {
            // The first character becomes its digit value; there is none to take from "".
            if (value.empty())
                StrToInt(value);
            // For "3" the character code 51 less 48 leaves one byte holding 3; characters after
            // the first are passed on unchanged. Empty text has already left through StrToInt's
            // exception, without which the next line would write over the string's terminator.
            std::string dialect = value;
            dialect[0] = static_cast<char>(static_cast<std::uint8_t>(dialect[0]) - 48);
            AppendTextItem(block, item, dialect);
            break;
        }
        case ItemKind::Unsupported:
            RaiseClientError(ClientError::DpbConstantUnsupported,
                             {DatabaseParameterNames[static_cast<std::size_t>(code - 1)]});
        }
        // Tested after each item, so a long list stops at the line that crosses the limit: 32767
        // bytes pass, 32768 raise. BuildParameterBlockIfNeeded narrows the size to 16 bits and
        // relies on this.
        if (block.size() > maxBlockLength)
            RaiseClientError(ClientError::StringTooLong, {static_cast<long long>(block.size()),
                                                          static_cast<int>(maxBlockLength)});
    }
    return block;
}

} // namespace vantrel
