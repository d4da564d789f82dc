// The history fed by real cycles: a point per cycle for every database the server lists, with
// the figures of that cycle.
#include "model/ActivityHistory.h"

#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "collector/ServerCollector.h"
#include "support/HeldAttachment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Loads the real client library before each test and unloads it afterwards. The locals of a test
// body are destroyed before TearDown runs, so the collector and the held attachments are gone by
// the time the library is unloaded.
class HistoryOnServer : public ::testing::Test {
protected:
    void SetUp() override { UseRealClient(); }
    void TearDown() override { UnloadClientLibrary(); }
};

TEST_F(HistoryOnServer, EachDatabaseHasAPointPerCycleWithThatCyclesFigures) {
    std::map<std::string, std::string> server;
    VANTREL_REQUIRE_SERVER(server);
    // The server lists only the databases someone has attached.
    const auto holdA = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                      server.at("FB_USER1_PASSWORD"), server.at("FB_DB_A"));
    // Both holds are named locals and last until the test ends. As temporaries they would end at
    // their semicolon, and a database could leave the server's list between two cycles.
    const auto holdB = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                      server.at("FB_USER1_PASSWORD"), server.at("FB_DB_B"));
    TConnectionSettings settings;
    settings.Protocol = TProtocol::TCP;
    settings.ServerName = server.at("FB_HOST");
    settings.UserName = server.at("FB_SYSDBA_USER");
    settings.Password = TSecret(server.at("FB_SYSDBA_PASSWORD"));
    settings.Details = true;
    TServerCollector collector(settings);
    collector.Attach();

    TActivityHistory history;
    constexpr int cycles = 4;
    // Each snapshot is kept because the expected figures are worked out from it after all the
    // cycles have run.
    std::vector<TServerSnapshot> snapshots;
    for (int i = 0; i < cycles; ++i) {
        snapshots.push_back(collector.Collect());
        // Stops at the first cycle that failed; the comparisons below rely on cycles that ran to
        // their end.
        ASSERT_FALSE(snapshots.back().Failure) << FailureMessage(snapshots.back().Failure);
        history.Add(snapshots.back(), QDateTime::currentMSecsSinceEpoch());
    }
    ASSERT_EQ(history.CycleCount(), static_cast<std::size_t>(cycles));
    // The held databases are read every cycle; every database read has its line.
    const std::vector<std::string> databases = history.Databases();
    // The server may list other databases too, so the two held ones are looked up instead of
    // comparing the whole list.
    for (const char* name : {"FB_DB_A", "FB_DB_B"})
        EXPECT_NE(std::find(databases.begin(), databases.end(), server.at(name)), databases.end())
            << name;
    for (const std::string& path : databases) {
        const auto line = history.Line(path, THistoryFigure::Attachments);
        ASSERT_EQ(line.size(), static_cast<std::size_t>(cycles)) << path;
        for (int i = 0; i < cycles; ++i) {
            const auto found = std::find_if(
                snapshots[static_cast<std::size_t>(i)].Databases.begin(),
                snapshots[static_cast<std::size_t>(i)].Databases.end(),
                [&](const TDatabaseSnapshot& database) { return database.Path == path; });
            // A database missing from a cycle, or listed with a failure, must leave a break at
            // that index. A zero would read as a measured count.
            if (found == snapshots[static_cast<std::size_t>(i)].Databases.end() ||
                !found->FailureText.empty()) {
                EXPECT_EQ(line[static_cast<std::size_t>(i)].Value, std::nullopt) << path;
                continue;
            }
            EXPECT_EQ(line[static_cast<std::size_t>(i)].Value,
                      static_cast<double>(found->Attachments.size()))
                << path << " cycle " << i;
        }
    }
    // From the second cycle on, transactions per second and page rates are measured; the
    // first has nothing to measure against.
    const std::string path = server.at("FB_DB_A");
    const auto fetches = history.Line(path, THistoryFigure::PageFetchesPerSecond);
    const auto transactions = history.Line(path, THistoryFigure::TransactionsPerSecond);
    EXPECT_EQ(fetches.front().Value, std::nullopt);
    EXPECT_EQ(transactions.front().Value, std::nullopt);
    for (std::size_t i = 1; i < fetches.size(); ++i) {
        // The assertion comes first because dereferencing an empty optional is undefined.
        ASSERT_TRUE(fetches[i].Value) << i;
        EXPECT_GT(*fetches[i].Value, 0) << i;
        // Each cycle's own read-only transaction moves the next transaction on.
        ASSERT_TRUE(transactions[i].Value) << i;
        EXPECT_GT(*transactions[i].Value, 0) << i;
    }
    const auto gap = history.Line(path, THistoryFigure::TransactionGap);
    // The gap comes from two numbers of the same cycle, so even the first point has a value. The
    // test is for presence, and a gap of 0 would pass.
    EXPECT_TRUE(
        std::all_of(gap.begin(), gap.end(), [](const THistoryPoint& p) { return p.Value; }));
    const auto server_ = history.Line("", THistoryFigure::Attachments);
    ASSERT_EQ(server_.size(), static_cast<std::size_t>(cycles));
    // The empty path selects the server's own line. With at least one attachment per database, the
    // sum cannot be below the number of databases; a break counts as 0 and fails.
    EXPECT_GE(server_.back().Value.value_or(0), static_cast<double>(databases.size()));
}

} // namespace
