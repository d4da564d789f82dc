// Writing one snapshot's families in the Prometheus text exposition format.
#include "headless/PrometheusReport.h"

#include "base/PrometheusEscape.h"
#include "headless/Completeness.h"
#include "model/SnapshotTree.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// The two families a run always has, reached or not.
void UpFamilies(TPrometheusWriter& out, bool up, const TCollectionTimes& times) {
    // The caller says whether the server is up; the times cannot tell, as a failed collection has
    // its seconds too.
    out.Family("vantrel_up", "Whether the server answered and the snapshot was collected.")
        .Sample({}, up ? 1 : 0);
    out.Family("vantrel_collect_seconds", "Seconds the collection took, attach to detach.")
        .Seconds({}, times.Seconds);
}

// A database as its series show it. Names that differ only in bytes a label cannot carry share a
// label value, so their series are added up rather than repeated.
struct TDatabaseSeries {
    // The path after PrometheusLabelText, and the key by which databases are merged.
    std::string Label;
    // Starts true and can only be lowered: one unreadable database among those sharing the label
    // makes the whole entry unreadable.
    bool Readable = true;
    // Starts false and is raised by the first database whose details were read, the opposite way
    // to Readable.
    bool Detailed = false;
    /// Whether the server said of any attachment whether its wire is encrypted.
    bool ReportsEncryption = false;
    // Counts the attachments the server called unencrypted; one it said nothing about is not among
    // them.
    std::int64_t Unencrypted = 0;
    // Active and Idle count the attachments read in detail, while Attachments counts user names.
    // The two come from different lists and need not add up to the same number.
    std::int64_t Active = 0;
    std::int64_t Idle = 0;
    std::int64_t Attachments = 0;
    /// The longest-running statement's seconds and the oldest open transaction's age; 0 when
    /// none runs or is open.
    std::int64_t LongestStatement = 0;
    std::int64_t OldestTransaction = 0;
    // Label text and count for each user, in the order the users were first met.
    std::vector<std::pair<std::string, std::int64_t>> Users;
};

// Finds the label's entry or appends an empty one, so the series keep the order of the snapshot.
// The reference holds only until the next call, because appending may move the entries.
TDatabaseSeries& DatabaseEntry(std::vector<TDatabaseSeries>& list, const std::string& label) {
    for (TDatabaseSeries& entry : list)
        if (entry.Label == label)
            return entry;
    list.emplace_back();
    list.back().Label = label;
    return list.back();
}

// Finds or appends in the same way. A new user starts at 0, so the caller's increment makes it 1;
// the reference has to be used before the next call.
std::int64_t& UserEntry(std::vector<std::pair<std::string, std::int64_t>>& users,
                        const std::string& label) {
    for (auto& [name, count] : users)
        if (name == label)
            return count;
    users.emplace_back(label, 0);
    return users.back().second;
}

// Folds the databases into one entry for each label: counts are added, ages take the larger value
// and the flags are combined. Two readable databases that share a label, with 3 and 2 user names,
// give one entry with 5 attachments. Were one of them unreadable, Readable would be false and
// DatabaseFamilies would leave the count out.
std::vector<TDatabaseSeries> SeriesOf(const TServerSnapshot& snapshot) {
    std::vector<TDatabaseSeries> series;
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        // Stays valid for the whole round, as nothing below adds to the series until the next
        // database.
        TDatabaseSeries& entry = DatabaseEntry(series, PrometheusLabelText(database.Path));
        entry.Readable = entry.Readable && database.FailureText.empty();
        // Names that repeat are counted each time: the list A, A, B gives 3 attachments, of which
        // the user entries hold 2 for A and 1 for B.
        entry.Attachments += static_cast<std::int64_t>(database.UserNames.size());
        for (const std::string& name : database.UserNames)
            ++UserEntry(entry.Users, PrometheusLabelText(name));
        if (database.DetailsRead) {
            entry.Detailed = true;
            // No value counts as 0, which can never win over a real duration from another database
            // with this label.
            entry.LongestStatement = std::max(
                entry.LongestStatement, LongestStatementSeconds(database.Attachments).value_or(0));
            entry.OldestTransaction =
                std::max(entry.OldestTransaction,
                         OldestTransactionSeconds(database.Attachments).value_or(0));
            for (const TAttachmentDetail& attachment : database.Attachments) {
                // The conditional picks one of the two counters by reference, and the increment
                // changes that counter itself.
                ++(attachment.Active ? entry.Active : entry.Idle);
                // First whether the server answered at all, then what it said. Taking no answer
                // for "not encrypted" would count every attachment of a server that does not
                // report it.
                if (attachment.WireEncrypted) {
                    entry.ReportsEncryption = true;
                    if (!*attachment.WireEncrypted)
                        ++entry.Unencrypted;
                }
            }
        }
    }
    return series;
}

// The families with one series per database label.
void DatabaseFamilies(TPrometheusWriter& out, const TServerSnapshot& snapshot, bool perUserSeries) {
    const std::vector<TDatabaseSeries> series = SeriesOf(snapshot);
    // Writes a sample for each database that `included` lets through. The family is already begun
    // when this runs, as it is an argument, so callers whose family may not apply to the server
    // ask `any` first. Both parameters are plain function pointers, which is why the lambdas
    // passed in capture nothing.
    const auto each = [&](TPrometheusFamily family, bool (*included)(const TDatabaseSeries&),
                          std::int64_t (*value)(const TDatabaseSeries&)) {
        for (const TDatabaseSeries& database : series)
            if (included(database))
                family.Sample({{"database", database.Label}}, value(database));
    };
    const auto any = [&](bool (*included)(const TDatabaseSeries&)) {
        return std::any_of(series.begin(), series.end(), included);
    };
    const auto all = [](const TDatabaseSeries&) { return true; };
    const auto readable = [](const TDatabaseSeries& database) { return database.Readable; };
    const auto detailed = [](const TDatabaseSeries& database) { return database.Detailed; };
    const auto reportsEncryption = [](const TDatabaseSeries& database) {
        return database.ReportsEncryption;
    };

    each(out.Family("vantrel_database_readable", "Whether the database's users could be read."),
         all,
         [](const TDatabaseSeries& database) -> std::int64_t { return database.Readable ? 1 : 0; });
    // A database that could not be read has no counts: a partial count would look like a drop.
    each(out.Family("vantrel_database_attachments",
                    "Attachments to the database, the monitor's own included."),
         readable, [](const TDatabaseSeries& database) { return database.Attachments; });
    // Left to the caller because the series multiply: 20 databases with 50 users each make 1000.
    if (perUserSeries) {
        TPrometheusFamily users =
            out.Family("vantrel_database_user_attachments", "Attachments to the database by user.");
        // Written out because `each` gives a sample the database label alone, and these need the
        // user as well.
        for (const TDatabaseSeries& database : series)
            if (database.Readable)
                for (const auto& [user, count] : database.Users)
                    users.Sample({{"database", database.Label}, {"user", user}}, count);
    }
    // Only the state: addresses and processes as labels would explode the number of series.
    if (any(detailed)) {
        TPrometheusFamily byState =
            out.Family("vantrel_database_attachments_by_state",
                       "Attachments to the database by state, from its monitoring table.");
        for (const TDatabaseSeries& database : series)
            if (database.Detailed) {
                // Both states are written even at 0, so the series does not vanish when the last
                // active attachment turns idle.
                byState.Sample({{"database", database.Label}, {"state", "active"}},
                               database.Active);
                byState.Sample({{"database", database.Label}, {"state", "idle"}}, database.Idle);
            }
        // Per database only: a series per attachment or statement text would grow without end.
        each(out.Family("vantrel_database_longest_statement_seconds",
                        "Seconds the database's longest-running statement has run, the "
                        "monitor's own left out; 0 when none runs."),
             detailed, [](const TDatabaseSeries& database) { return database.LongestStatement; });
        each(out.Family("vantrel_database_oldest_transaction_seconds",
                        "Seconds the database's oldest open transaction has been open, the "
                        "monitor's own left out; 0 when none is open."),
             detailed, [](const TDatabaseSeries& database) { return database.OldestTransaction; });
    }
    // Written once any attachment's encryption is known. On a server that never tells, a 0 here
    // would read as if every wire were encrypted.
    if (any(reportsEncryption))
        each(out.Family("vantrel_database_attachments_unencrypted",
                        "Attachments to the database whose wire is not encrypted, from its "
                        "monitoring table."),
             reportsEncryption,
             [](const TDatabaseSeries& database) { return database.Unencrypted; });
}

// The health families: one series per database label, the first database that has it (page
// counters of two databases added up would mean nothing).
void HealthFamilies(TPrometheusWriter& out, const TServerSnapshot& snapshot) {
    // Points into the snapshot instead of copying the figures; the snapshot has to stay unchanged
    // until the samples are written.
    std::vector<std::pair<std::string, const TDatabaseHealth*>> read;
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        // Skipped before its label is noted, so a later readable database with the same label can
        // still supply the figures.
        if (!database.FailureText.empty())
            continue;
        std::string label = PrometheusLabelText(database.Path);
        const bool seen = std::any_of(read.begin(), read.end(),
                                      [&](const auto& entry) { return entry.first == label; });
        if (!seen)
            read.emplace_back(std::move(label), &database.Health);
    }
    using Figure = std::optional<std::int64_t> (*)(const TDatabaseHealth&);
    // One row of the table below. A new figure needs a row and nothing else, since the loop after
    // the table treats all rows alike.
    struct TFamily {
        const char* Name;
        const char* Help;
        // Whether the family is announced as a counter or a gauge. The rows with true are the page
        // totals since the database was opened, and their names end in _total, as Prometheus names
        // counters.
        bool Counter;
        // Reads the figure from one database's health; no value means the server did not answer it
        // there.
        Figure Value;
    };
    // Built once, on the first call, as nothing in it depends on the snapshot.
    static const TFamily families[] = {
        {"vantrel_database_oldest_interesting_transaction",
         "The database's oldest interesting transaction.", false,
         [](const TDatabaseHealth& h) { return h.OldestInteresting; }},
        {"vantrel_database_oldest_active_transaction",
         "The database's oldest transaction still active.", false,
         [](const TDatabaseHealth& h) { return h.OldestActive; }},
        {"vantrel_database_oldest_snapshot_transaction",
         "The oldest transaction whose record versions a snapshot may still need.", false,
         [](const TDatabaseHealth& h) { return h.OldestSnapshot; }},
        {"vantrel_database_next_transaction", "The number the database's next transaction gets.",
         false, [](const TDatabaseHealth& h) { return h.NextTransaction; }},
        {"vantrel_database_transaction_gap",
         "Next transaction minus the oldest active one: transactions begun since then.", false,
         [](const TDatabaseHealth& h) { return h.TransactionGap(); }},
        {"vantrel_database_active_transactions", "Transactions active in the database.", false,
         [](const TDatabaseHealth& h) { return h.ActiveTransactions; }},
        {"vantrel_database_page_reads_total", "Pages read from disk since the database was opened.",
         true, [](const TDatabaseHealth& h) { return h.PageReads; }},
        {"vantrel_database_page_writes_total",
         "Pages written to disk since the database was opened.", true,
         [](const TDatabaseHealth& h) { return h.PageWrites; }},
        {"vantrel_database_page_fetches_total",
         "Pages fetched from the cache since the database was opened.", true,
         [](const TDatabaseHealth& h) { return h.PageFetches; }},
        {"vantrel_database_page_marks_total",
         "Pages marked for writing since the database was opened.", true,
         [](const TDatabaseHealth& h) { return h.PageMarks; }},
        {"vantrel_database_page_size_bytes", "The database's page size.", false,
         [](const TDatabaseHealth& h) { return h.PageSize; }},
        {"vantrel_database_size_bytes", "Pages allocated times the page size.", false,
         [](const TDatabaseHealth& h) { return h.SizeBytes(); }},
        {"vantrel_database_memory_bytes", "Server memory in use for the database.", false,
         [](const TDatabaseHealth& h) { return h.CurrentMemory; }},
        {"vantrel_database_memory_peak_bytes",
         "The most server memory the database used since it was opened.", false,
         [](const TDatabaseHealth& h) { return h.PeakMemory; }},
        {"vantrel_database_sweep_interval",
         "Transactions between automatic sweeps; 0 when there is none.", false,
         [](const TDatabaseHealth& h) { return h.SweepInterval; }},
        {"vantrel_database_forced_writes", "Whether the database writes through to disk.", false,
         [](const TDatabaseHealth& h) -> std::optional<std::int64_t> {
             // An unknown setting must not become 0, which would claim that forced writes are off.
             // No value leaves the sample out.
             if (!h.ForcedWrites)
                 return std::nullopt;
             return *h.ForcedWrites ? 1 : 0;
         }},
        {"vantrel_database_read_only", "Whether the database is read-only.", false,
         [](const TDatabaseHealth& h) -> std::optional<std::int64_t> {
             // The same three cases as for forced writes: no sample, 1 or 0.
             if (!h.ReadOnly)
                 return std::nullopt;
             return *h.ReadOnly ? 1 : 0;
         }},
    };
    // Families outside and databases inside, because the text format wants all samples of a family
    // together under its header.
    for (const TFamily& family : families) {
        // A family no database answered is left out rather than written empty.
        const bool any = std::any_of(read.begin(), read.end(), [&](const auto& entry) {
            // The function that later gives the sample's value also decides whether there is one,
            // so a family is begun only if at least one sample follows.
            return family.Value(*entry.second).has_value();
        });
        if (!any)
            continue;
        TPrometheusFamily samples =
            out.Family(family.Name, family.Help, family.Counter ? "counter" : "gauge");
        // A database without this figure gets no sample while the others keep theirs: with values
        // 7, none and 0, two samples are written.
        for (const auto& [label, health] : read)
            if (const std::optional<std::int64_t> value = family.Value(*health))
                samples.Sample({{"database", label}}, *value);
    }
}

// The database's own record counters, read with details: per database only, never per
// attachment, whose series would come and go with every attachment.
void RecordFamilies(TPrometheusWriter& out, const TServerSnapshot& snapshot) {
    std::vector<std::pair<std::string, const TRecordCounters*>> read;
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        // Without details there are no record counters to show, so a snapshot taken without them
        // leaves `read` empty and both families out.
        if (!database.DetailsRead || !database.FailureText.empty())
            continue;
        std::string label = PrometheusLabelText(database.Path);
        // The first database with a label supplies its counters and later ones are passed over, as
        // in HealthFamilies.
        const bool seen = std::any_of(read.begin(), read.end(),
                                      [&](const auto& entry) { return entry.first == label; });
        if (!seen)
            read.emplace_back(std::move(label), &database.RecordCounters);
    }
    using Counter = std::optional<std::int64_t> TRecordCounters::*;
    // One value of the "kind" label and the counter it stands for.
    struct TKind {
        const char* Name;
        // A pointer to a member, so one entry reads the same field from the counters of whichever
        // database it is applied to.
        Counter Value;
    };
    // Writes one counter family whose samples differ by database and kind: two databases and three
    // kinds give up to six. The list of kinds lives only as long as the call, which is enough
    // because it is not kept.
    const auto family = [&](const char* name, const char* help,
                            std::initializer_list<TKind> kinds) {
        // Looks through every database and every kind first; if none has a value, the family is
        // not begun at all.
        const bool any = std::any_of(read.begin(), read.end(), [&](const auto& entry) {
            return std::any_of(kinds.begin(), kinds.end(), [&](const TKind& kind) {
                return (entry.second->*kind.Value).has_value();
            });
        });
        if (!any)
            return;
        TPrometheusFamily samples = out.Family(name, help, "counter");
        // Each kind is tested by itself, so a database that gives inserts but no deletes still
        // shows its inserts.
        for (const auto& [label, records] : read)
            for (const TKind& kind : kinds)
                if (const std::optional<std::int64_t>& value = records->*kind.Value)
                    samples.Sample({{"database", label}, {"kind", kind.Name}}, *value);
    };
    family("vantrel_database_record_reads_total",
           "Records read since the database was opened, by a natural scan or through an index.",
           {{"sequential", &TRecordCounters::SequentialReads},
            {"indexed", &TRecordCounters::IndexedReads}});
    family("vantrel_database_record_changes_total",
           "Records inserted, updated and deleted since the database was opened.",
           {{"insert", &TRecordCounters::Inserts},
            {"update", &TRecordCounters::Updates},
            {"delete", &TRecordCounters::Deletes}});
}

} // namespace

// The report of a single server as one string, with a writer made for it. Whether users get series
// of their own is left to the default of WritePrometheusReport.
std::string PrometheusReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                             const std::string& server) {
    TPrometheusWriter out(server);
    WritePrometheusReport(out, snapshot, times);
    return std::move(out).Result();
}

// Writes everything known of a server that answered, in a fixed order, and leaves the text in the
// caller's writer. An unreadable database does not make the server count as down: vantrel_up stays
// 1 and vantrel_complete becomes 0.
void WritePrometheusReport(TPrometheusWriter& out, const TServerSnapshot& snapshot,
                           const TCollectionTimes& times, bool perUserSeries) {
    UpFamilies(out, true, times);
    out.Family("vantrel_complete", "Whether every list was whole and every database could be read.")
        .Sample({}, IncompleteParts(snapshot).empty() ? 1 : 0);
    // A sample's value can only be a number, so the version texts travel as labels on a constant
    // 1.
    out.Family("vantrel_server_info", "The server's version texts; the value is always 1.")
        .Sample({{"version", snapshot.Version.VersionText},
                 {"implementation", snapshot.Version.ImplementationText},
                 {"service_version", ServiceVersionText(snapshot.Version.ServiceApiVersion)}},
                1);
    // This and the next family pass on the server's own totals, which are not computed from the
    // databases listed and may differ from their sums.
    out.Family("vantrel_attachments", "Attachments the server reports.")
        .Sample({}, snapshot.AttachmentCount);
    out.Family("vantrel_databases", "Databases the server reports.")
        .Sample({}, snapshot.DatabaseCount);
    out.Family("vantrel_users", "Distinct user names over all attached databases.")
        .Sample({}, static_cast<std::int64_t>(UsersOf(snapshot).Names().size()));
    // These three decide for themselves which families apply, by what was read of each database.
    DatabaseFamilies(out, snapshot, perUserSeries);
    HealthFamilies(out, snapshot);
    RecordFamilies(out, snapshot);
}

// The report for a server that could not be collected. All the other families are absent rather
// than 0, so a failed run does not look like a server without databases.
std::string PrometheusDownReport(const TCollectionTimes& times, const std::string& server) {
    TPrometheusWriter out(server);
    WritePrometheusDownReport(out, times);
    return std::move(out).Result();
}

// The failed run still reports its seconds, which shows whether it ended at once or after a long
// wait.
void WritePrometheusDownReport(TPrometheusWriter& out, const TCollectionTimes& times) {
    UpFamilies(out, false, times);
}

} // namespace vantrel
