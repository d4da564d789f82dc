// What each attachment costs and who holds the oldest active transaction, through the fake
// client library: the monitoring rows of a few cycles and the rates that come out.
#include "collector/ServerCollector.h"

#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/MonitoringRows.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

class Activity : public ::testing::Test {
protected:
    void SetUp() override { UseFakeClient(); }
    void TearDown() override { UnloadClientLibrary(); }

    static TConnectionSettings Settings(bool details) {
        TConnectionSettings settings;
        settings.Protocol = TProtocol::TCP;
        settings.ServerName = "srv";
        settings.UserName = "SYSDBA";
        settings.Password = TSecret("pw");
        settings.CollectConnections = 1;
        settings.Details = details;
        return settings;
    }

    // One cycle of one database whose health gives `oldestActive` and `next`, with `attachments`
    // in the monitoring snapshot when details are on.
    static TServerSnapshot Cycle(TServerCollector& collector, std::uint32_t oldestActive,
                                 std::uint32_t next,
                                 const std::vector<MonitoredAttachment>& attachments,
                                 const std::vector<MonitoredTransaction>& transactions = {},
                                 const std::optional<DatabaseRecords>& database = {}) {
        FakeServer server;
        server.databases = {
            {"/db/a.fdb", {"SYSDBA"}, false, TransactionFigures(oldestActive, next)}};
        server.databasePrefix = "srv:";
        ScriptCycle(server);
        if (!attachments.empty())
            ScriptDetails(attachments, {}, transactions, database);
        if (!collector.Attached())
            collector.Attach();
        TServerSnapshot snapshot = collector.Collect();
        EXPECT_FALSE(snapshot.Failure);
        EXPECT_EQ(snapshot.Databases.size(), 1u);
        return snapshot;
    }
};

MonitoredAttachment Own() {
    MonitoredAttachment own;
    own.id = 3;
    own.own = true;
    own.process = "/usr/bin/vantrel";
    own.pages = {1, 0, 10, 0};
    own.records = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return own;
}

// The database's own records: sequential and indexed reads, inserts, updates, deletes.
DatabaseRecords Database(std::int64_t sequentialReads, std::int64_t inserts) {
    return {sequentialReads, 900, inserts, 7, 2, 0, 0, 0, 0, 0};
}

MonitoredAttachment Reader(std::int64_t id, std::int64_t pageReads, std::int64_t sequentialReads,
                           std::int64_t indexedReads, std::int32_t since = 45296) {
    MonitoredAttachment reader;
    reader.id = id;
    reader.active = true;
    reader.sinceSeconds = since;
    reader.pages = {pageReads, 4, pageReads * 10, 2};
    reader.records = {sequentialReads, indexedReads, 1, 2, 3, 0, 0, 0, 5, 1};
    reader.memoryUsed = 65536;
    reader.memoryAllocated = 131072;
    return reader;
}

const TAttachmentDetail& AttachmentOf(const TServerSnapshot& snapshot, std::int64_t id) {
    const auto& attachments = snapshot.Databases.at(0).Attachments;
    const auto found = std::find_if(attachments.begin(), attachments.end(),
                                    [id](const TAttachmentDetail& a) { return a.Id == id; });
    if (found == attachments.end())
        throw std::runtime_error("no attachment " + std::to_string(id));
    return *found;
}

double SecondsBetween(const TServerSnapshot& before, const TServerSnapshot& after) {
    return std::chrono::duration<double>(after.Databases.at(0).DetailsReadAt -
                                         before.Databases.at(0).DetailsReadAt)
        .count();
}

TEST_F(Activity, EachAttachmentsCountersArriveInTheAttachmentsStatementWithNothingMore) {
    TServerCollector collector(Settings(true));
    MonitoredAttachment silent;
    silent.id = 8;
    const TServerSnapshot snapshot =
        Cycle(collector, 40, 60, {Own(), Reader(5, 100, 500, 40), silent}, {}, Database(1000, 10));
    const TAttachmentDetail& reader = AttachmentOf(snapshot, 5);
    EXPECT_EQ(reader.Counters.PageReads, 100);
    EXPECT_EQ(reader.Counters.PageWrites, 4);
    EXPECT_EQ(reader.Counters.PageFetches, 1000);
    EXPECT_EQ(reader.Counters.PageMarks, 2);
    EXPECT_EQ(reader.Counters.Records.SequentialReads, 500);
    EXPECT_EQ(reader.Counters.Records.IndexedReads, 40);
    EXPECT_EQ(reader.Counters.Records.Inserts, 1);
    EXPECT_EQ(reader.Counters.Records.Updates, 2);
    EXPECT_EQ(reader.Counters.Records.Deletes, 3);
    EXPECT_EQ(reader.Counters.Records.LockWaits, 5);
    EXPECT_EQ(reader.Counters.Records.Conflicts, 1);
    EXPECT_EQ(reader.Counters.MemoryUsed, 65536);
    EXPECT_EQ(reader.Counters.MemoryAllocated, 131072);
    // NULL in the join (no statistics row) is absent, never zero.
    const TAttachmentDetail& none = AttachmentOf(snapshot, 8);
    EXPECT_EQ(none.Counters.PageReads, std::nullopt);
    EXPECT_EQ(none.Counters.Records.SequentialReads, std::nullopt);
    EXPECT_EQ(none.Counters.MemoryUsed, std::nullopt);
    // The database's own counters come in a row of their own, which is no attachment.
    const TDatabaseSnapshot& database = snapshot.Databases.at(0);
    EXPECT_EQ(database.Attachments.size(), 3u);
    EXPECT_EQ(database.RecordCounters.SequentialReads, 1000);
    EXPECT_EQ(database.RecordCounters.IndexedReads, 900);
    EXPECT_EQ(database.RecordCounters.Inserts, 10);
    // The first cycle has nothing to measure against.
    EXPECT_EQ(reader.Rates.PageReads, std::nullopt);
    EXPECT_EQ(database.RecordRates.SequentialReads, std::nullopt);
    EXPECT_EQ(database.TransactionsPerSecond, std::nullopt);

    // Still the three statements of the details, the counters in the first.
    const auto prepared = fakeclient::CallsTo("isc_dsql_prepare");
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[0].text, AttachmentDetailsQuery);
    EXPECT_EQ(fakeclient::CountOf("isc_dsql_execute"), 3);
}

TEST_F(Activity, RatesFollowEachAttachmentAcrossCyclesByIdAndStart) {
    TServerCollector collector(Settings(true));
    const TServerSnapshot first =
        Cycle(collector, 40, 60,
              {Own(), Reader(5, 100, 500, 40), Reader(7, 50, 300, 10), Reader(11, 1, 1, 1)}, {},
              Database(1000, 10));
    // 11 left, 9 came, 7's sequential reads went down (a counter the server started again).
    const TServerSnapshot second =
        Cycle(collector, 40, 90,
              {Own(), Reader(5, 160, 800, 40), Reader(7, 70, 200, 30), Reader(9, 5, 5, 5)}, {},
              Database(1600, 40));
    // 5 is another attachment with the same id: it began at another time.
    const TServerSnapshot third =
        Cycle(collector, 40, 95, {Own(), Reader(5, 170, 900, 40, 50000), Reader(9, 25, 45, 5)}, {},
              Database(1700, 40));

    const double s2 = SecondsBetween(first, second);
    const double s3 = SecondsBetween(second, third);
    ASSERT_GT(s2, 0);
    ASSERT_GT(s3, 0);
    using Field = std::function<std::optional<double>(const TAttachmentRates&)>;
    const Field pageReads = [](const TAttachmentRates& r) { return r.PageReads; };
    const Field pageFetches = [](const TAttachmentRates& r) { return r.PageFetches; };
    const Field sequential = [](const TAttachmentRates& r) { return r.Records.SequentialReads; };
    const Field indexed = [](const TAttachmentRates& r) { return r.Records.IndexedReads; };
    const Field changes = [](const TAttachmentRates& r) { return RecordChangeRate(r.Records); };
    struct Case {
        const TServerSnapshot* snapshot;
        std::int64_t id;
        const char* what;
        Field field;
        std::optional<double> per; // the change over the cycle; none: no rate
        double seconds;
    };
    const std::vector<Case> cases = {
        {&second, 5, "page reads", pageReads, 60, s2},
        {&second, 5, "page fetches", pageFetches, 600, s2},
        {&second, 5, "sequential reads", sequential, 300, s2},
        {&second, 5, "indexed reads unchanged", indexed, 0, s2},
        {&second, 5, "changes unchanged", changes, 0, s2},
        {&second, 7, "page reads", pageReads, 20, s2},
        {&second, 7, "sequential reads went down", sequential, std::nullopt, s2},
        {&second, 7, "indexed reads", indexed, 20, s2},
        {&second, 9, "a newcomer's first cycle", pageReads, std::nullopt, s2},
        {&second, 9, "a newcomer's first cycle", sequential, std::nullopt, s2},
        {&third, 5, "same id, another start", pageReads, std::nullopt, s3},
        {&third, 5, "same id, another start", sequential, std::nullopt, s3},
        {&third, 9, "its second cycle", pageReads, 20, s3},
        {&third, 9, "its second cycle", sequential, 40, s3},
    };
    for (const Case& c : cases) {
        const std::optional<double> rate = c.field(AttachmentOf(*c.snapshot, c.id).Rates);
        if (!c.per) {
            EXPECT_EQ(rate, std::nullopt) << c.id << ": " << c.what;
            continue;
        }
        ASSERT_TRUE(rate) << c.id << ": " << c.what;
        EXPECT_DOUBLE_EQ(*rate, *c.per / c.seconds) << c.id << ": " << c.what;
    }
    EXPECT_EQ(second.Databases.at(0).Attachments.size(), 4u);

    // The database's own records and its transactions per second.
    const TDatabaseSnapshot& database = second.Databases.at(0);
    ASSERT_TRUE(database.RecordRates.SequentialReads);
    EXPECT_DOUBLE_EQ(*database.RecordRates.SequentialReads, 600 / s2);
    EXPECT_DOUBLE_EQ(*database.RecordRates.Inserts, 30 / s2);
    EXPECT_EQ(database.RecordRates.IndexedReads, 0.0);
    const double healthSeconds =
        std::chrono::duration<double>(database.Health.ReadAt - first.Databases.at(0).Health.ReadAt)
            .count();
    ASSERT_TRUE(database.TransactionsPerSecond);
    EXPECT_DOUBLE_EQ(*database.TransactionsPerSecond, 30 / healthSeconds);
}

TEST_F(Activity, TransactionsPerSecondComeWithoutDetailsAndNeverAcrossARestart) {
    TServerCollector collector(Settings(false));
    const TServerSnapshot first = Cycle(collector, 40, 1000, {});
    const TServerSnapshot second = Cycle(collector, 40, 1250, {});
    // The server was started again: its next transaction went down.
    const TServerSnapshot third = Cycle(collector, 1, 20, {});
    EXPECT_EQ(fakeclient::CountOf("isc_dsql_prepare"), 0);
    const double seconds = std::chrono::duration<double>(second.Databases[0].Health.ReadAt -
                                                         first.Databases[0].Health.ReadAt)
                               .count();
    ASSERT_TRUE(second.Databases[0].TransactionsPerSecond);
    EXPECT_DOUBLE_EQ(*second.Databases[0].TransactionsPerSecond, 250 / seconds);
    EXPECT_EQ(third.Databases[0].TransactionsPerSecond, std::nullopt);
    // Without details nothing is read of the attachments, so nothing is rated.
    EXPECT_TRUE(second.Databases[0].Attachments.empty());
    EXPECT_EQ(second.Databases[0].RecordRates.SequentialReads, std::nullopt);
}

TEST_F(Activity, TheOldestActiveTransactionIsMatchedToTheAttachmentWhoseItIs) {
    struct Case {
        const char* what;
        std::uint32_t oldestActive;
        std::vector<MonitoredTransaction> transactions;
        std::optional<std::int64_t> holder;
    };
    const std::vector<Case> cases = {
        {"held by 5", 77, {{5, 77, 300}, {7, 80, 20}}, 5},
        {"held by 7", 80, {{5, 81, 300}, {7, 80, 20}}, 7},
        // It ended between the information request and the monitoring snapshot.
        {"held by none of the snapshot", 77, {{5, 78, 300}}, std::nullopt},
        {"no transaction at all", 77, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        UseFakeClient();
        TServerCollector collector(Settings(true));
        const TServerSnapshot snapshot =
            Cycle(collector, c.oldestActive, 100, {Own(), Reader(5, 1, 1, 1), Reader(7, 1, 1, 1)},
                  c.transactions, Database(1, 1));
        const TDatabaseSnapshot& database = snapshot.Databases.at(0);
        EXPECT_EQ(database.OldestActiveAttachment, c.holder) << c.what;
        for (const TAttachmentDetail& attachment : database.Attachments)
            EXPECT_EQ(attachment.HoldsOldestActive, c.holder == attachment.Id)
                << c.what << ", attachment " << attachment.Id;
    }
}

} // namespace
