// Reading the monitoring table's rows into attachment details, and writing their times.
#include "collector/AttachmentDetails.h"

#include "client/IB.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

namespace vantrel {

// What each attachment has cost comes from the statistics rows of the same monitoring snapshot,
// joined by their statistics id, so the figures cost no statement of their own. The server writes
// the three rows for every attachment it lists, so inner joins lose none, and only inner joins
// are hashed: outer ones would scan the statistics once per attachment. The database's own
// record counters come as one more row, first, whose id is NULL.
#define VANTREL_RECORD_COUNTERS(T)                                                                 \
    T ".MON$RECORD_SEQ_READS, " T ".MON$RECORD_IDX_READS, " T ".MON$RECORD_INSERTS, " T            \
      ".MON$RECORD_UPDATES, " T ".MON$RECORD_DELETES, " T ".MON$RECORD_BACKOUTS, " T               \
      ".MON$RECORD_PURGES, " T ".MON$RECORD_EXPUNGES, " T ".MON$RECORD_WAITS, " T                  \
      ".MON$RECORD_CONFLICTS"

// The sixteen counter columns of an attachment: four page counters, ten record counters, two
// memory figures. The text opens with a comma to continue a select list and ends inside the second
// half of the union, so whatever follows the macro must be that half's select list, with as many
// columns as the first.
#define VANTREL_ATTACHMENT_COUNTERS                                                                \
    ", AIO.MON$PAGE_READS, AIO.MON$PAGE_WRITES, AIO.MON$PAGE_FETCHES, "                            \
    "AIO.MON$PAGE_MARKS, " VANTREL_RECORD_COUNTERS(                                                \
        "ARS") ", AMU.MON$MEMORY_USED, AMU.MON$MEMORY_ALLOCATED "                                  \
               "FROM MON$ATTACHMENTS ATT "                                                         \
               "JOIN MON$IO_STATS AIO ON AIO.MON$STAT_ID = ATT.MON$STAT_ID "                       \
               "JOIN MON$RECORD_STATS ARS ON ARS.MON$STAT_ID = ATT.MON$STAT_ID "                   \
               "JOIN MON$MEMORY_USAGE AMU ON AMU.MON$STAT_ID = ATT.MON$STAT_ID "                   \
               "WHERE MON$SYSTEM_FLAG = 0 UNION ALL SELECT "

// The same sixteen columns for the database's own row, with NULL where only attachments have a
// figure, because both halves of a union need equal column counts. The closing ORDER BY sorts the
// whole union by attachment id.
#define VANTREL_DATABASE_COUNTERS                                                                  \
    "NULL, NULL, NULL, NULL, " VANTREL_RECORD_COUNTERS(                                            \
        "DRS") ", NULL, NULL "                                                                     \
               "FROM MON$DATABASE DB JOIN MON$RECORD_STATS DRS ON DRS.MON$STAT_ID = "              \
               "DB.MON$STAT_ID "                                                                   \
               "ORDER BY 1"

// Ten columns about the attachment and sixteen counters make rows of 26 columns; the ten NULLs of
// the second half stand in for the first ten. AttachmentDetailsOf reads the columns by position,
// so a change of order or number here has to be made there too.
const char AttachmentDetailsQuery[] =
    "SELECT MON$ATTACHMENT_ID, MON$USER, MON$ROLE, MON$REMOTE_PROTOCOL, "
    "MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$REMOTE_PID, MON$TIMESTAMP, MON$STATE, "
    "IIF(MON$ATTACHMENT_ID = CURRENT_CONNECTION, 1, 0)" VANTREL_ATTACHMENT_COUNTERS
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, " VANTREL_DATABASE_COUNTERS;

// MON$TIMESTAMP carries a zone here. The cast gives the start in the session's zone, which is
// the server's own for a client that names none, as this one does not.
const char AttachmentDetailsQueryWithWire[] =
    "SELECT MON$ATTACHMENT_ID, MON$USER, MON$ROLE, MON$REMOTE_PROTOCOL, "
    "MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$REMOTE_PID, CAST(MON$TIMESTAMP AS TIMESTAMP), "
    "MON$STATE, IIF(MON$ATTACHMENT_ID = CURRENT_CONNECTION, 1, 0), "
    "TRIM(MON$REMOTE_HOST), TRIM(MON$REMOTE_OS_USER), TRIM(MON$AUTH_METHOD), "
    "TRIM(MON$CLIENT_VERSION), MON$WIRE_ENCRYPTED, MON$WIRE_COMPRESSED, "
    "TRIM(MON$WIRE_CRYPT_PLUGIN)" VANTREL_ATTACHMENT_COUNTERS
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, " VANTREL_DATABASE_COUNTERS;

#undef VANTREL_ATTACHMENT_COUNTERS
#undef VANTREL_RECORD_COUNTERS
#undef VANTREL_DATABASE_COUNTERS

// The text is read as bytes, so a statement sent in any character set cannot fail the read;
// 961 bytes hold StatementTextLimit characters of up to four bytes and tell whether more follow.
// The seconds are the server's own difference, so neither clock nor zone of this machine counts.
#define VANTREL_RUNNING_STATEMENTS(STARTED)                                                        \
    "SELECT MON$ATTACHMENT_ID, MON$STATE, TEXT_HEAD, STARTED, SECONDS FROM ("                      \
    "SELECT MON$ATTACHMENT_ID, MON$STATE, "                                                        \
    "CAST(SUBSTRING(CAST(MON$SQL_TEXT AS BLOB SUB_TYPE BINARY) FROM 1 FOR 961) "                   \
    "AS VARCHAR(961) CHARACTER SET OCTETS) AS TEXT_HEAD, " STARTED " AS STARTED, "                 \
    "DATEDIFF(SECOND FROM MON$TIMESTAMP TO CURRENT_TIMESTAMP) AS SECONDS, "                        \
    "ROW_NUMBER() OVER (PARTITION BY MON$ATTACHMENT_ID "                                           \
    "ORDER BY MON$TIMESTAMP, MON$STATEMENT_ID) AS N "                                              \
    "FROM MON$STATEMENTS WHERE MON$STATE IN (1, 2) AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION) "  \
    "WHERE N = 1 ORDER BY MON$ATTACHMENT_ID"

// Numbers each attachment's transactions by ascending id and keeps the first, so an attachment
// yields at most one row, its transaction with the lowest id. The attachment running the query is
// left out. STARTED outside the quotes is the macro's argument; inside them it is the column alias
// and is not replaced. AddTransactionsOf expects these six columns in this order.
#define VANTREL_OLDEST_TRANSACTIONS(STARTED)                                                       \
    "SELECT MON$ATTACHMENT_ID, MON$TRANSACTION_ID, STARTED, SECONDS, MON$ISOLATION_MODE, "         \
    "MON$READ_ONLY FROM ("                                                                         \
    "SELECT MON$ATTACHMENT_ID, MON$TRANSACTION_ID, " STARTED " AS STARTED, "                       \
    "DATEDIFF(SECOND FROM MON$TIMESTAMP TO CURRENT_TIMESTAMP) AS SECONDS, "                        \
    "MON$ISOLATION_MODE, MON$READ_ONLY, "                                                          \
    "ROW_NUMBER() OVER (PARTITION BY MON$ATTACHMENT_ID ORDER BY MON$TRANSACTION_ID) AS N "         \
    "FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION) "                        \
    "WHERE N = 1 ORDER BY MON$ATTACHMENT_ID"

const char RunningStatementsQuery[] = VANTREL_RUNNING_STATEMENTS("MON$TIMESTAMP");
// As for the attachments: the start in the session's zone, the server's own.
const char RunningStatementsQueryWithZone[] =
    VANTREL_RUNNING_STATEMENTS("CAST(MON$TIMESTAMP AS TIMESTAMP)");
const char OldestTransactionsQuery[] = VANTREL_OLDEST_TRANSACTIONS("MON$TIMESTAMP");
const char OldestTransactionsQueryWithZone[] =
    VANTREL_OLDEST_TRANSACTIONS("CAST(MON$TIMESTAMP AS TIMESTAMP)");

#undef VANTREL_RUNNING_STATEMENTS
#undef VANTREL_OLDEST_TRANSACTIONS

// The layout with the wire columns is asked for only from FirstOdsWithWireColumns on; an older
// database gets the query that does not name them.
const char* AttachmentDetailsQueryFor(std::int32_t odsMajor) {
    return odsMajor >= FirstOdsWithWireColumns ? AttachmentDetailsQueryWithWire
                                               : AttachmentDetailsQuery;
}

// The order is attachments, running statements, oldest transactions. The rows of the last two are
// added to details made from the first, so those must exist before AddStatementsOf and
// AddTransactionsOf run. The views refer to constant arrays and stay valid after the vector is
// gone.
std::vector<std::string_view> DetailsQueriesFor(std::int32_t odsMajor) {
    const bool zoned = odsMajor >= FirstOdsWithWireColumns;
    return {AttachmentDetailsQueryFor(odsMajor),
            zoned ? RunningStatementsQueryWithZone : RunningStatementsQuery,
            zoned ? OldestTransactionsQueryWithZone : OldestTransactionsQuery};
}

namespace {

// NULL reads as 0, so a caller that must tell the two apart uses OptionalIntegerOf. A value of
// another type means the row is not laid out as expected, and raises.
std::int64_t IntegerOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return 0;
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return *number;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

// NULL reads as an empty string; any other non-text value raises.
std::string TextOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return {};
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

// Keeps NULL apart from an empty text, which TextOf alone would merge.
std::optional<std::string> OptionalTextOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    return TextOf(value);
}

// Accepts only a true boolean column; an integer 0 or 1 raises.
std::optional<bool> OptionalBoolOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

// NULL gives a default-constructed stamp rather than an error.
TSqlTimestamp TimestampOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return {};
    if (const auto* stamp = std::get_if<TSqlTimestamp>(&value))
        return *stamp;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

// The civil date of a day count since 17 November 1858 (proleptic Gregorian calendar).
void CivilDate(std::int32_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Days since 1 March of year 0, the start of a 400-year era's leap cycle.
    const std::int64_t z = std::int64_t{days} + 678881;
    // Division truncates toward zero, so a negative z is first moved down by 146096 to round
    // toward the earlier era: z = -1 gives era -1, not 0. That keeps the day of the era between 0
    // and 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that a plain division by 365 gives the year: one every 1460 days,
    // less the skipped one of each century, plus the last day of the era. For day count 0, z is
    // 678881, the era 4 and its day 94493, so (94493 - 64 + 2 - 0) / 365 gives year 258.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // Counted from 1 March, so a leap day falls at the end of the year and shifts no other month.
    // In the example, 94493 - (94170 + 64 - 2) = 261.
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March on take 153 days, which gives the month without a table: (5 * 261 +
    // 2) / 153 = 8, with March as 0. The day is then 261 - 245 + 1 = 17.
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    // Months 0 to 9 are March to December, 10 and 11 are January and February. The example's 8
    // becomes November.
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February belong to the next calendar year, since the count starts in March. The
    // example needs no such step: 258 + 4 * 400 = 1858.
    year = std::int64_t{yearOfEra} + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

namespace {

// The columns of the attachments' rows: who and where, the newer servers' wire, then the
// counters (the attachment's, then the database's), each block optional in this order.
constexpr std::size_t whoColumns = 10;
// Host, system user, authentication method, client version, encryption, compression and encryption
// plugin, as AttachmentDetailsQueryWithWire lists them.
constexpr std::size_t wireColumns = 7;
// Must equal the number of columns in VANTREL_RECORD_COUNTERS.
constexpr std::size_t recordColumns = 10;
// Four page counters, the record counters and two memory figures: 16. The possible row widths are
// therefore 10, 17, 26 and 33, all different, which is why the width alone can tell the layout. A
// change to a block size must keep them distinct.
constexpr std::size_t counterColumns = 4 + recordColumns + 2;

// True for widths 17 and 33.
bool WithWire(std::size_t columns) {
    return columns == whoColumns + wireColumns ||
           columns == whoColumns + wireColumns + counterColumns;
}

// True for widths 26 and 33.
bool WithCounters(std::size_t columns) {
    return columns == whoColumns + counterColumns ||
           columns == whoColumns + wireColumns + counterColumns;
}

// Keeps an unknown counter empty instead of 0, so that no rate is computed from a figure the
// server did not give.
std::optional<std::int64_t> OptionalIntegerOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    return IntegerOf(value);
}

// Reads ten consecutive columns starting at `first`. The pointer list follows the column order of
// VANTREL_RECORD_COUNTERS; the assertion checks the count but not the order, so two swapped
// entries would compile and silently mix up the figures.
TRecordCounters RecordsAt(const TSqlRow& row, std::size_t first) {
    TRecordCounters records;
    std::optional<std::int64_t>* const fields[] = {
        &records.SequentialReads, &records.IndexedReads, &records.Inserts, &records.Updates,
        &records.Deletes,         &records.Backouts,     &records.Purges,  &records.Expunges,
        &records.LockWaits,       &records.Conflicts};
    static_assert(std::size(fields) == recordColumns);
    for (std::size_t i = 0; i < recordColumns; ++i)
        *fields[i] = OptionalIntegerOf(row.at(first + i));
    return records;
}

// The first column of the counters in a row of `columns`.
std::size_t CountersAt(std::size_t columns) {
    // Column 17 with the wire block, column 10 without it.
    return WithWire(columns) ? whoColumns + wireColumns : whoColumns;
}

} // namespace

// Builds one detail per attachment row, in the order of the rows. The width decides which optional
// blocks are read, and an unknown width raises before any column is touched. Statements and
// transactions are not filled here; AddStatementsOf and AddTransactionsOf do that afterwards.
std::vector<TAttachmentDetail> AttachmentDetailsOf(const std::vector<TSqlRow>& rows) {
    std::vector<TAttachmentDetail> details;
    details.reserve(rows.size());
    for (const TSqlRow& row : rows) {
        if (row.size() != whoColumns && !WithWire(row.size()) && !WithCounters(row.size()))
            RaiseClientError(ClientError::UnexpectedOutputBuffer);
        // The database's own row: its counters, no attachment.
        if (WithCounters(row.size()) && std::holds_alternative<std::monostate>(row[0]))
            continue;
        TAttachmentDetail& detail = details.emplace_back();
        // A NULL id in a row without counters is not skipped above and becomes 0 here.
        detail.Id = IntegerOf(row[0]);
        detail.User = TextOf(row[1]);
        detail.Role = TextOf(row[2]);
        detail.Protocol = TextOf(row[3]);
        detail.Address = TextOf(row[4]);
        detail.Process = TextOf(row[5]);
        detail.Pid = IntegerOf(row[6]);
        detail.Since = TimestampOf(row[7]);
        // State 1 counts as active, any other value or NULL as not.
        detail.Active = IntegerOf(row[8]) == 1;
        detail.Own = IntegerOf(row[9]) == 1;
        // For a narrower row these fields keep their defaults, just as they would for a NULL
        // column.
        if (WithWire(row.size())) {
            detail.RemoteHost = OptionalTextOf(row[10]);
            detail.RemoteOsUser = OptionalTextOf(row[11]);
            detail.AuthMethod = OptionalTextOf(row[12]);
            detail.ClientVersion = OptionalTextOf(row[13]);
            detail.WireEncrypted = OptionalBoolOf(row[14]);
            detail.WireCompressed = OptionalBoolOf(row[15]);
            detail.WireCryptPlugin = OptionalTextOf(row[16]);
        }
        if (WithCounters(row.size())) {
            // Offsets are relative to the counter block because the wire block may or may not
            // precede it. With 33 columns `at` is 17, the record counters begin at 21, and the
            // memory figures are columns 31 and 32.
            const std::size_t at = CountersAt(row.size());
            TAttachmentCounters& counters = detail.Counters;
            counters.PageReads = OptionalIntegerOf(row[at]);
            counters.PageWrites = OptionalIntegerOf(row[at + 1]);
            counters.PageFetches = OptionalIntegerOf(row[at + 2]);
            counters.PageMarks = OptionalIntegerOf(row[at + 3]);
            counters.Records = RecordsAt(row, at + 4);
            counters.MemoryUsed = OptionalIntegerOf(row[at + 4 + recordColumns]);
            counters.MemoryAllocated = OptionalIntegerOf(row[at + 5 + recordColumns]);
        }
    }
    return details;
}

// Finds the row AttachmentDetailsOf skips, the one with counters and a NULL id, and steps over its
// four empty page columns. Without such a row every counter stays empty.
TRecordCounters DatabaseRecordsOf(const std::vector<TSqlRow>& rows) {
    for (const TSqlRow& row : rows)
        if (WithCounters(row.size()) && std::holds_alternative<std::monostate>(row[0]))
            return RecordsAt(row, CountersAt(row.size()) + 4);
    return {};
}

// Compares the given transaction id with each attachment's oldest transaction, so
// AddTransactionsOf has to run first. All marks are cleared before anything else, which removes an
// old mark even when there is no id to look for. At most one attachment is marked, the first
// match, and its id is returned. The result is empty when no listed attachment holds that
// transaction.
std::optional<std::int64_t> MarkOldestActiveHolder(std::vector<TAttachmentDetail>& attachments,
                                                   std::optional<std::int64_t> oldestActive) {
    for (TAttachmentDetail& attachment : attachments)
        attachment.HoldsOldestActive = false;
    if (!oldestActive)
        return std::nullopt;
    for (TAttachmentDetail& attachment : attachments)
        if (attachment.OldestTransaction && attachment.OldestTransaction->Id == *oldestActive) {
            attachment.HoldsOldestActive = true;
            return attachment.Id;
        }
    return std::nullopt;
}

namespace {

// Gives no rate when either figure is missing, when the counter went backwards, as after a
// restart, or when no time passed. From 100 to 250 in 5 seconds it gives 30.
std::optional<double> CounterRate(const std::optional<std::int64_t>& before,
                                  const std::optional<std::int64_t>& after, double seconds) {
    // Written as a negation so that a seconds value that is not a number is refused as well.
    if (!before || !after || *after < *before || !(seconds > 0))
        return std::nullopt;
    return static_cast<double>(*after - *before) / seconds;
}

} // namespace

// One missing part makes the sum unknown; adding up the others would understate it.
std::optional<std::int64_t> RecordChanges(const TRecordCounters& counters) {
    if (!counters.Inserts || !counters.Updates || !counters.Deletes)
        return std::nullopt;
    return *counters.Inserts + *counters.Updates + *counters.Deletes;
}

// The same rule as RecordChanges, applied to rates: a part whose counter went backwards leaves the
// total empty.
std::optional<double> RecordChangeRate(const TRecordRates& rates) {
    if (!rates.Inserts || !rates.Updates || !rates.Deletes)
        return std::nullopt;
    return *rates.Inserts + *rates.Updates + *rates.Deletes;
}

// The values fill TRecordRates by position, so their order must stay that of its fields.
TRecordRates RecordRatesBetween(const TRecordCounters& before, const TRecordCounters& after,
                                double seconds) {
    return {CounterRate(before.SequentialReads, after.SequentialReads, seconds),
            CounterRate(before.IndexedReads, after.IndexedReads, seconds),
            CounterRate(before.Inserts, after.Inserts, seconds),
            CounterRate(before.Updates, after.Updates, seconds),
            CounterRate(before.Deletes, after.Deletes, seconds),
            CounterRate(before.Backouts, after.Backouts, seconds),
            CounterRate(before.Purges, after.Purges, seconds),
            CounterRate(before.Expunges, after.Expunges, seconds),
            CounterRate(before.LockWaits, after.LockWaits, seconds),
            CounterRate(before.Conflicts, after.Conflicts, seconds)};
}

// Also filled by position, with the nested record rates last. The memory figures are left out
// because they are levels, not running totals.
TAttachmentRates AttachmentRatesBetween(const TAttachmentCounters& before,
                                        const TAttachmentCounters& after, double seconds) {
    return {CounterRate(before.PageReads, after.PageReads, seconds),
            CounterRate(before.PageWrites, after.PageWrites, seconds),
            CounterRate(before.PageFetches, after.PageFetches, seconds),
            CounterRate(before.PageMarks, after.PageMarks, seconds),
            RecordRatesBetween(before.Records, after.Records, seconds)};
}

namespace {

// Returns a pointer into the vector, good only until elements are added or removed. It is null for
// an id not in the list, which can happen because the attachments' query leaves out system
// attachments while the other two do not.
TAttachmentDetail* AttachmentOf(std::vector<TAttachmentDetail>& attachments, std::int64_t id) {
    const auto found =
        std::find_if(attachments.begin(), attachments.end(),
                     [id](const TAttachmentDetail& detail) { return detail.Id == id; });
    return found != attachments.end() && found->Id == id ? &*found : nullptr;
}

} // namespace

// Expects rows of five columns: attachment id, state, text, start, seconds. A row whose attachment
// is not listed is dropped without error, and a second row for the same attachment would replace
// the first, which the query's one row per attachment prevents.
void AddStatementsOf(std::vector<TAttachmentDetail>& attachments,
                     const std::vector<TSqlRow>& rows) {
    for (const TSqlRow& row : rows) {
        if (row.size() != 5)
            RaiseClientError(ClientError::UnexpectedOutputBuffer);
        TStatementDetail statement;
        // The query lets through states 1 and 2 only; 2 is the stalled one.
        statement.Stalled = IntegerOf(row[1]) == 2;
        // Cuts the bytes to whole characters and sets TextCut when something was left over.
        statement.Text = FirstCharacters(TextOf(row[2]), StatementTextLimit, statement.TextCut);
        statement.Since = TimestampOf(row[3]);
        // A negative difference, or NULL, becomes 0.
        statement.Seconds = std::max<std::int64_t>(IntegerOf(row[4]), 0);
        if (TAttachmentDetail* attachment = AttachmentOf(attachments, IntegerOf(row[0])))
            attachment->Statement = std::move(statement);
    }
}

// Works like AddStatementsOf with six columns: attachment id, transaction id, start, seconds,
// isolation mode, read-only flag. MarkOldestActiveHolder later relies on the id stored here.
void AddTransactionsOf(std::vector<TAttachmentDetail>& attachments,
                       const std::vector<TSqlRow>& rows) {
    for (const TSqlRow& row : rows) {
        if (row.size() != 6)
            RaiseClientError(ClientError::UnexpectedOutputBuffer);
        TTransactionDetail transaction;
        transaction.Id = IntegerOf(row[1]);
        transaction.Since = TimestampOf(row[2]);
        transaction.Seconds = std::max<std::int64_t>(IntegerOf(row[3]), 0);
        transaction.Isolation = static_cast<std::int32_t>(IntegerOf(row[4]));
        transaction.ReadOnly = IntegerOf(row[5]) == 1;
        if (TAttachmentDetail* attachment = AttachmentOf(attachments, IntegerOf(row[0])))
            attachment->OldestTransaction = transaction;
    }
}

// Cuts UTF-8 text after `limit` characters without splitting one, and reports in `cut` whether
// bytes remain. For the bytes 61 C3 A9 62 and a limit of 2 it takes 61, then C3 A9 as one
// character, returns three bytes and sets `cut`. Malformed bytes never fail; each counts as a
// character of its own.
std::string FirstCharacters(const std::string& text, std::size_t limit, bool& cut) {
    std::size_t at = 0;
    std::size_t characters = 0;
    while (at < text.size() && characters < limit) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte tells the length of the sequence. A stray continuation byte, 0x80 to 0xBF,
        // gets width 1.
        const std::size_t width = lead < 0x80    ? 1
                                  : lead >= 0xF0 ? 4
                                  : lead >= 0xE0 ? 3
                                  : lead >= 0xC0 ? 2
                                                 : 1;
        std::size_t taken = 1;
        // A sequence counts as one character only when its continuation bytes are all there.
        while (taken < width && at + taken < text.size() &&
               (static_cast<unsigned char>(text[at + taken]) & 0xC0) == 0x80)
            ++taken;
        // An incomplete sequence advances by one byte only, so the bytes after it are looked at
        // again. With E2 82 at the end of the text, two of three bytes are found, and E2 and 82
        // count as two characters.
        at += taken == width ? width : 1;
        ++characters;
    }
    // False when the text ends exactly at the limit.
    cut = at < text.size();
    return text.substr(0, at);
}

// Names the values of MON$ISOLATION_MODE. A mode not listed is shown by its number, such as
// "isolation 7", rather than refused.
std::string IsolationText(std::int32_t mode) {
    switch (mode) {
    case 0:
        return "snapshot table stability";
    case 1:
        return "snapshot";
    case 2:
        return "read committed record version";
    case 3:
        return "read committed no record version";
    case 4:
        return "read committed read consistency";
    default:
        return "isolation " + std::to_string(mode);
    }
}

// Shows the two largest units and drops the rest without rounding: 3725 seconds give "1 h 2 min",
// and 90061 give "1 d 1 h". Below a minute there is one unit, and a negative value reads as "0 s".
std::string DurationText(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    const auto part = [](std::int64_t value, const char* unit) {
        return std::to_string(value) + " " + unit;
    };
    if (s < 60)
        return part(s, "s");
    // A zero second part is still written: 60 gives "1 min 0 s".
    if (s < 3600)
        return part(s / 60, "min") + " " + part(s % 60, "s");
    if (s < 86400)
        return part(s / 3600, "h") + " " + part(s / 60 % 60, "min");
    return part(s / 86400, "d") + " " + part(s / 3600 % 24, "h");
}

// Empty when no attachment runs a statement, which differs from 0, a statement that has just
// started.
std::optional<std::int64_t>
LongestStatementSeconds(const std::vector<TAttachmentDetail>& attachments) {
    std::optional<std::int64_t> longest;
    for (const TAttachmentDetail& attachment : attachments)
        if (attachment.Statement && (!longest || attachment.Statement->Seconds > *longest))
            longest = attachment.Statement->Seconds;
    return longest;
}

// Compares by running time, not by transaction id; empty when no attachment has a transaction.
std::optional<std::int64_t>
OldestTransactionSeconds(const std::vector<TAttachmentDetail>& attachments) {
    std::optional<std::int64_t> oldest;
    for (const TAttachmentDetail& attachment : attachments)
        if (attachment.OldestTransaction &&
            (!oldest || attachment.OldestTransaction->Seconds > *oldest))
            oldest = attachment.OldestTransaction->Seconds;
    return oldest;
}

// Writes date and time without a zone. Day count 40587 with a zero fraction gives
// "1970-01-01T00:00:00". Parts of a second are dropped by TimeOfDay.
std::string Iso8601(const TSqlTimestamp& stamp) {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilDate(stamp.Days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%s", static_cast<long long>(year), month,
                  day, TimeOfDay(stamp).c_str());
    return text;
}

// A fraction of 452967890 is 45296 whole seconds, written "12:34:56". The upper bound makes
// "23:59:59" the latest result, so the hours keep two digits and the text fits its buffer.
std::string TimeOfDay(const TSqlTimestamp& stamp) {
    // Ten-thousandths of a second; a value past midnight is not one the server writes.
    const std::uint32_t seconds = std::min<std::uint32_t>(stamp.Fraction / 10000, 86399);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

} // namespace vantrel
