// Each database's health on the real server: a gap made on purpose, compared with the figures of
// the server's own header-page tool at the same moment.
#include "collector/ServerCollector.h"

#include "SysdbaSettings.h"
#include "client/IBIntf.h"
#include "support/GapOnServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;

class HealthOnServer : public ::testing::Test {
protected:
    void SetUp() override { UseRealClient(); }
    void TearDown() override { UnloadClientLibrary(); }
};

// The database's entry of one collection, when the server lists it and it could be read.
std::optional<TDatabaseSnapshot> TryRead(TServerCollector& collector, const std::string& path) {
    const TServerSnapshot snapshot = collector.Collect();
    for (const TDatabaseSnapshot& database : snapshot.Databases)
        if (database.Path == path && database.FailureText.empty())
            return database;
    return std::nullopt;
}

// The same, failing the test when the database is missing or unread.
TDatabaseSnapshot Read(TServerCollector& collector, const std::string& path) {
    std::optional<TDatabaseSnapshot> read = TryRead(collector, path);
    if (!read) {
        ADD_FAILURE() << path << " is not among the databases read";
        return {};
    }
    return *read;
}

TEST_F(HealthOnServer, AGapMadeOnPurposeIsWhatTheHeaderPageSaysAndEveryFigureIsAnswered) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_B");
    TServerCollector collector(SysdbaSettings(server));
    collector.Attach();

    const HeldTransaction held(server, path);
    ASSERT_TRUE(held.Started());
    const std::optional<long long> number = held.Number(std::chrono::seconds(30));
    ASSERT_TRUE(number) << "isql-fb did not start its transaction";
    const TDatabaseSnapshot before = Read(collector, path);
    // Nothing older is active on this database: the held transaction is the oldest active.
    ASSERT_EQ(before.Health.OldestActive, *number);
    ASSERT_TRUE(before.Health.NextTransaction);

    constexpr int committed = 40;
    ASSERT_TRUE(CommitTransactions(server, path, committed));

    // Ours, the header page, ours again: nothing starts a transaction on this database but the
    // two isql sessions, so the header page's figures lie between our two reads.
    const TDatabaseSnapshot first = Read(collector, path);
    const std::map<std::string, long long> header = HeaderPage(server, path);
    const TDatabaseSnapshot second = Read(collector, path);
    const auto between = [&](const char* name, const std::optional<std::int64_t>& a,
                             const std::optional<std::int64_t>& b) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(header.count(name), 1u);
        EXPECT_LE(*a, header.at(name));
        EXPECT_LE(header.at(name), *b);
    };
    between("Oldest transaction", first.Health.OldestInteresting, second.Health.OldestInteresting);
    between("Oldest active", first.Health.OldestActive, second.Health.OldestActive);
    between("Oldest snapshot", first.Health.OldestSnapshot, second.Health.OldestSnapshot);
    between("Next transaction", first.Health.NextTransaction, second.Health.NextTransaction);
    ASSERT_EQ(header.count("Page size"), 1u);
    EXPECT_EQ(first.Health.PageSize, header.at("Page size"));

    // The held transaction keeps the oldest active where it was; every commit widened the gap.
    EXPECT_EQ(first.Health.OldestActive, before.Health.OldestActive);
    EXPECT_GE(*first.Health.NextTransaction, *before.Health.NextTransaction + committed);
    ASSERT_TRUE(first.Health.TransactionGap());
    EXPECT_GE(*first.Health.TransactionGap(), committed);

    // Every other figure is answered by both servers, with values a database can have.
    const TDatabaseHealth& h = second.Health;
    EXPECT_GT(h.Pages.value_or(0), 0);
    EXPECT_EQ(h.SizeBytes(), *h.Pages * *h.PageSize);
    EXPECT_GE(h.PageFetches.value_or(-1), h.PageReads.value_or(0));
    EXPECT_GE(h.PageWrites.value_or(-1), 0);
    EXPECT_GE(h.PageMarks.value_or(-1), 0);
    EXPECT_GT(h.CurrentMemory.value_or(0), 0);
    EXPECT_GE(h.PeakMemory.value_or(0), h.CurrentMemory.value_or(1));
    EXPECT_TRUE(h.SweepInterval);
    EXPECT_TRUE(h.ForcedWrites);
    EXPECT_EQ(h.ReadOnly, false);
    EXPECT_GE(h.OdsMajor.value_or(0), 12);
    // Two reads of one connection give rates; the fetches of our own reads never go down.
    EXPECT_TRUE(second.Rates.Fetches);
}

} // namespace
