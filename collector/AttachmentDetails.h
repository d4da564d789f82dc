// One attachment as a database's monitoring table describes it, and the statements that read it.
#pragma once

#include "database/ReadOnlyQuery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// The longest-running statement of an attachment, running or stalled on a cursor.
struct TStatementDetail {
    /// The statement's text as the server holds it, its first StatementTextLimit characters
    /// (bytes outside UTF-8 counting one each); `TextCut` when more followed.
    std::string Text;
    bool TextCut = false;
    /// Stalled: a cursor the client has not fetched to its end.
    bool Stalled = false;
    /// When it started, in the server's local time, and how many seconds it had run when the
    /// monitoring snapshot was taken, by the server's own clock.
    TSqlTimestamp Since;
    std::int64_t Seconds = 0;
};

/// The oldest transaction an attachment holds open.
struct TTransactionDetail {
    std::int64_t Id = 0;
    /// When it started, in the server's local time, and its age in seconds by the server's clock.
    TSqlTimestamp Since;
    std::int64_t Seconds = 0;
    /// The monitoring table's isolation mode (see IsolationText).
    std::int32_t Isolation = 0;
    bool ReadOnly = false;
};

/// Record-level counters of the monitoring tables since an attachment began (or, for a
/// database, since it was opened). A figure the server does not report is absent, never zero.
struct TRecordCounters {
    /// Records read by a natural scan and through an index.
    std::optional<std::int64_t> SequentialReads;
    std::optional<std::int64_t> IndexedReads;
    /// Records inserted, updated and deleted.
    std::optional<std::int64_t> Inserts;
    std::optional<std::int64_t> Updates;
    std::optional<std::int64_t> Deletes;
    /// Record versions backed out, purged and expunged by garbage collection.
    std::optional<std::int64_t> Backouts;
    std::optional<std::int64_t> Purges;
    std::optional<std::int64_t> Expunges;
    /// Waits for a record lock and update conflicts; absent where the server does not count them.
    std::optional<std::int64_t> LockWaits;
    std::optional<std::int64_t> Conflicts;
};

/// TRecordCounters per second between two cycles; absent on a first cycle, across a counter
/// that went down, and for a counter either cycle lacks.
struct TRecordRates {
    std::optional<double> SequentialReads;
    std::optional<double> IndexedReads;
    std::optional<double> Inserts;
    std::optional<double> Updates;
    std::optional<double> Deletes;
    std::optional<double> Backouts;
    std::optional<double> Purges;
    std::optional<double> Expunges;
    std::optional<double> LockWaits;
    std::optional<double> Conflicts;
};

/// What an attachment has cost since it began, as the monitoring snapshot counts it; all absent
/// when the server had no statistics for it (or the statement did not read them).
struct TAttachmentCounters {
    /// Pages read from disk, written to disk, fetched from the cache and marked dirty.
    std::optional<std::int64_t> PageReads;
    std::optional<std::int64_t> PageWrites;
    std::optional<std::int64_t> PageFetches;
    std::optional<std::int64_t> PageMarks;
    /// Record reads, changes and garbage collection.
    TRecordCounters Records;
    /// Bytes of the server's memory the attachment uses now, and has allocated from the system.
    std::optional<std::int64_t> MemoryUsed;
    std::optional<std::int64_t> MemoryAllocated;
};

/// TAttachmentCounters per second between two cycles of the same attachment (the memory is a
/// level, not a counter, and has no rate).
struct TAttachmentRates {
    std::optional<double> PageReads;
    std::optional<double> PageWrites;
    std::optional<double> PageFetches;
    std::optional<double> PageMarks;
    TRecordRates Records;
};

/// One attachment as the database's monitoring table describes it.
struct TAttachmentDetail {
    std::int64_t Id = 0;
    std::string User;
    std::string Role;
    std::string Protocol;
    std::string Address;
    std::string Process;
    /// 0 when the server does not know it.
    std::int64_t Pid = 0;
    /// When the attachment was made, in the server's local time.
    TSqlTimestamp Since;
    /// Running a request now, or idle.
    bool Active = false;
    /// The monitor's own attachment, the one that asked.
    bool Own = false;
    /// What servers from Firebird 4 on also report, trimmed; nullopt where the server does not
    /// report it (an older server, or NULL in its table).
    std::optional<std::string> RemoteHost;
    std::optional<std::string> RemoteOsUser;
    std::optional<std::string> AuthMethod;
    std::optional<std::string> ClientVersion;
    std::optional<bool> WireEncrypted;
    std::optional<bool> WireCompressed;
    std::optional<std::string> WireCryptPlugin;
    /// What it runs and holds open; never filled for the monitor's own attachment.
    std::optional<TStatementDetail> Statement;
    std::optional<TTransactionDetail> OldestTransaction;
    /// Its counters since it began, read in the same statement as the rest.
    TAttachmentCounters Counters;
    /// Its counters per second since this connection's previous cycle saw it (the same id and
    /// start); all absent on the first cycle that sees it.
    TAttachmentRates Rates;
    /// It holds the database's oldest active transaction (its OldestTransaction is that one).
    bool HoldsOldestActive = false;
};

/// How many characters of a statement's text are kept.
inline constexpr std::size_t StatementTextLimit = 240;

/// The statements that read the details, the program's own fixed texts: one for servers whose
/// monitoring table has the Firebird 4 columns, one for those without. Both also read each
/// attachment's counters, and the database's own record counters as a row whose id is NULL.
extern const char AttachmentDetailsQuery[];
extern const char AttachmentDetailsQueryWithWire[];

/// The first on-disk structure version whose monitoring table has the Firebird 4 columns.
inline constexpr std::int32_t FirstOdsWithWireColumns = 13;

/// Per attachment, its longest-running statement and its oldest open transaction, the monitor's
/// own left out; the second of each pair for servers whose times carry a zone.
extern const char RunningStatementsQuery[];
extern const char RunningStatementsQueryWithZone[];
extern const char OldestTransactionsQuery[];
extern const char OldestTransactionsQueryWithZone[];

/// The statement for a database of on-disk structure major version `odsMajor`.
const char* AttachmentDetailsQueryFor(std::int32_t odsMajor);

/// The three statements that read the details, run in this order in one transaction, so all
/// three see the one monitoring snapshot the server takes for it.
std::vector<std::string_view> DetailsQueriesFor(std::int32_t odsMajor);

/// The details of either query's rows, the database's own row left out; a row of another shape
/// raises client error 95.
std::vector<TAttachmentDetail> AttachmentDetailsOf(const std::vector<TSqlRow>& rows);

/// Adds the running statements' and the oldest transactions' rows to the attachments of the same
/// id (rows of an attachment not among them are dropped: it came after the attachments were
/// read); a row of another shape raises client error 95.
void AddStatementsOf(std::vector<TAttachmentDetail>& attachments, const std::vector<TSqlRow>& rows);
void AddTransactionsOf(std::vector<TAttachmentDetail>& attachments,
                       const std::vector<TSqlRow>& rows);

/// The database's own record counters, which the attachments statement reads as a row of its
/// own (its id NULL, its records where an attachment's are); all absent without that row.
TRecordCounters DatabaseRecordsOf(const std::vector<TSqlRow>& rows);

/// Marks the attachment whose oldest transaction is `oldestActive` and returns its id; nullopt
/// (and nothing marked) when none of `attachments` holds it.
std::optional<std::int64_t> MarkOldestActiveHolder(std::vector<TAttachmentDetail>& attachments,
                                                   std::optional<std::int64_t> oldestActive);

/// Inserts, updates and deletes together; absent unless all three are there.
std::optional<std::int64_t> RecordChanges(const TRecordCounters& counters);
std::optional<double> RecordChangeRate(const TRecordRates& rates);

/// The counters per second over `seconds` from `before` to `after`: none for a counter either
/// lacks, none across one that went down, none without time between.
TRecordRates RecordRatesBetween(const TRecordCounters& before, const TRecordCounters& after,
                                double seconds);
TAttachmentRates AttachmentRatesBetween(const TAttachmentCounters& before,
                                        const TAttachmentCounters& after, double seconds);

/// The first `limit` characters of UTF-8 `text` (a byte outside UTF-8 counts as one), and
/// whether anything was cut.
std::string FirstCharacters(const std::string& text, std::size_t limit, bool& cut);

/// The isolation of a transaction as the monitoring table numbers it, in words.
std::string IsolationText(std::int32_t mode);

/// A span of seconds as "42 s", "5 min 3 s", "2 h 5 min" or "3 d 4 h".
std::string DurationText(std::int64_t seconds);

/// The longest-running statement's seconds and the oldest open transaction's age among
/// `attachments`; nullopt when none runs or holds one.
std::optional<std::int64_t>
LongestStatementSeconds(const std::vector<TAttachmentDetail>& attachments);
std::optional<std::int64_t>
OldestTransactionSeconds(const std::vector<TAttachmentDetail>& attachments);

/// A timestamp as "YYYY-MM-DDTHH:MM:SS" (ISO 8601 without a zone), and its time of day.
std::string Iso8601(const TSqlTimestamp& stamp);
std::string TimeOfDay(const TSqlTimestamp& stamp);

} // namespace vantrel
