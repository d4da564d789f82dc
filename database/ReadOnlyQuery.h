// A small SQL path: one fixed SELECT in a read-only transaction on an attached database.
#pragma once

#include "database/IBDatabase.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel {

/// A TIMESTAMP as the server stores it: days since 17 November 1858 and ten-thousandths of a
/// second since midnight.
struct TSqlTimestamp {
    std::int32_t Days = 0;
    std::uint32_t Fraction = 0;
    bool operator==(const TSqlTimestamp&) const = default;
};

/// A TIMESTAMP WITH TIME ZONE as the server sends it: the instant in UTC and the zone's id (a
/// named zone, or an offset from UTC; see ZoneOffsetMinutes).
struct TSqlTimestampTz {
    TSqlTimestamp Utc;
    std::uint16_t Zone = 0;
    bool operator==(const TSqlTimestampTz&) const = default;
};

/// The offset from UTC in minutes of a zone id that stands for a fixed offset; nullopt for a
/// named zone, whose offset depends on the server's zone rules.
std::optional<int> ZoneOffsetMinutes(std::uint16_t zone);

/// One value of a row: NULL, an integer of any width, text (bytes as the server sent them), a
/// timestamp with or without a zone, or a BOOLEAN.
using TSqlValue =
    std::variant<std::monostate, std::int64_t, std::string, TSqlTimestamp, TSqlTimestampTz, bool>;
using TSqlRow = std::vector<TSqlValue>;

/// Decodes one column's value from the bytes the library wrote for it. Only SMALLINT, INTEGER,
/// BIGINT (without a scale), CHAR (trailing padding dropped), VARCHAR, TIMESTAMP, TIMESTAMP WITH
/// TIME ZONE and BOOLEAN (any byte but 0 is true) are known;
/// any other type raises client error 35 naming it. A value running past `data` raises client
/// error 95. Pure: no library call.
TSqlValue DecodeSqlValue(std::int16_t sqltype, std::int16_t subtype, std::int16_t scale,
                         std::span<const std::uint8_t> data, bool isNull);

/// The most columns a fixed statement may have.
inline constexpr std::int16_t LargestQueryColumns = 48;

/// One fixed statement run to its end on an attached database.
class TReadOnlyQuery {
public:
    /// Runs `sql`, a fixed statement of the program's own (never text from outside), on the
    /// attachment of `database`: starts a read-only, read-committed transaction, allocates,
    /// prepares and describes the statement, executes it, fetches every row, frees the
    /// statement and commits. Failures are EIBError from the status vector; whatever fails,
    /// nothing stays open (the statement is freed and the transaction rolled back). Client
    /// error 15 when not attached; statements of more than LargestQueryColumns columns are
    /// refused with 26.
    static std::vector<TSqlRow> Run(TIBDatabase& database, std::string_view sql);
    /// Runs each of `statements` as Run does, one after another in one transaction, so they all
    /// see what that transaction sees; the rows of each, in the same order.
    static std::vector<std::vector<TSqlRow>> RunAll(TIBDatabase& database,
                                                    std::span<const std::string_view> statements);
};

} // namespace vantrel
