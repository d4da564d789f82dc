// Each database's health through the fake client library: read in the request that reads its
// users, and the rates between two cycles of one collector.
#include "collector/ServerCollector.h"

#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

class Health : public ::testing::Test {
protected:
    void SetUp() override { UseFakeClient(); }
    void TearDown() override { UnloadClientLibrary(); }

    static TConnectionSettings Settings(int readers = 1) {
        TConnectionSettings settings;
        settings.Protocol = TProtocol::TCP;
        settings.ServerName = "srv";
        settings.UserName = "SYSDBA";
        settings.Password = TSecret("pw");
        settings.CollectConnections = readers;
        return settings;
    }
};

Bytes Clause(std::uint8_t item, std::uint32_t value) {
    return {item,
            4,
            0,
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24)};
}

Bytes Counters(std::uint32_t reads, std::uint32_t writes, std::uint32_t fetches,
               std::uint32_t marks) {
    Bytes all;
    for (const Bytes& clause : {Clause(105, 40), Clause(107, 60), Clause(5, reads),
                                Clause(6, writes), Clause(7, fetches), Clause(8, marks)})
        all.insert(all.end(), clause.begin(), clause.end());
    return all;
}

TEST_F(Health, TheFiguresComeInTheRequestThatReadsTheUsersAndOnlyTheDialectBesideIt) {
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"SYSDBA", "ANN"}, false, Counters(100, 20, 5000, 30)},
                        {"/db/b.fdb", {"BOB"}}};
    server.databasePrefix = "srv:";
    ScriptCycle(server);
    TServerCollector collector(Settings());
    collector.Attach();
    const TServerSnapshot snapshot = collector.Collect();
    ASSERT_FALSE(snapshot.Failure);
    ASSERT_EQ(snapshot.Databases.size(), 2u);

    const TDatabaseSnapshot& a = snapshot.Databases[0];
    EXPECT_EQ(a.UserNames, (std::vector<std::string>{"SYSDBA", "ANN"}));
    EXPECT_EQ(a.Health.OldestActive, 40);
    EXPECT_EQ(a.Health.NextTransaction, 60);
    EXPECT_EQ(a.Health.TransactionGap(), 20);
    EXPECT_EQ(a.Health.PageReads, 100);
    EXPECT_EQ(a.Health.PageMarks, 30);
    // Items this server did not answer stay absent.
    EXPECT_EQ(a.Health.PageSize, std::nullopt);
    EXPECT_EQ(a.Health.OldestInteresting, std::nullopt);
    // The first cycle has nothing to measure a rate against.
    EXPECT_EQ(a.Rates.Reads, std::nullopt);
    const TDatabaseSnapshot& b = snapshot.Databases[1];
    EXPECT_EQ(b.UserNames, (std::vector<std::string>{"BOB"}));
    EXPECT_EQ(b.Health.NextTransaction, std::nullopt);

    // Per database: the attach's dialect request and one request for everything else, the
    // users asked last so a cut answer costs users only.
    const auto infos = fakeclient::CallsTo("isc_database_info");
    ASSERT_EQ(infos.size(), 4u);
    for (const std::size_t first : {0u, 2u}) {
        EXPECT_EQ(infos[first].items, Bytes{62});
        const Bytes& items = infos[first + 1].items;
        EXPECT_EQ(items.back(), 53);
        for (const std::uint8_t item :
             {104, 105, 106, 107, 110, 5, 6, 7, 8, 14, 64, 17, 18, 31, 52, 63, 32})
            EXPECT_NE(std::find(items.begin(), items.end(), item), items.end()) << int{item};
    }
}

TEST_F(Health, RatesComeFromTwoCyclesAndNeverAcrossACounterThatWentDown) {
    TServerCollector collector(Settings());
    const auto cycle = [&](Bytes figures) {
        FakeServer server;
        server.databases = {{"/db/a.fdb", {"SYSDBA"}, false, std::move(figures)}};
        server.databasePrefix = "srv:";
        ScriptCycle(server);
        if (!collector.Attached())
            collector.Attach();
        TServerSnapshot snapshot = collector.Collect();
        EXPECT_FALSE(snapshot.Failure);
        return snapshot.Databases.at(0);
    };
    const TDatabaseSnapshot first = cycle(Counters(100, 20, 5000, 30));
    // The steady clock must move between the two reads for a rate to exist.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const TDatabaseSnapshot second = cycle(Counters(300, 20, 9000, 10));
    const double seconds =
        std::chrono::duration<double>(second.Health.ReadAt - first.Health.ReadAt).count();
    ASSERT_GT(seconds, 0);
    ASSERT_TRUE(second.Rates.Reads);
    EXPECT_DOUBLE_EQ(*second.Rates.Reads, 200 / seconds);
    EXPECT_EQ(second.Rates.Writes, 0.0);
    EXPECT_DOUBLE_EQ(*second.Rates.Fetches, 4000 / seconds);
    // Marks went down: the database was closed and opened again in between.
    EXPECT_EQ(second.Rates.Marks, std::nullopt);

    // A cycle that could not read the database forgets it: the next one starts afresh.
    FakeServer refusing;
    refusing.databases = {{"/db/a.fdb", {}, true}};
    refusing.databasePrefix = "srv:";
    ScriptCycle(refusing);
    EXPECT_FALSE(collector.Collect().Databases.at(0).FailureText.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cycle(Counters(400, 20, 9500, 10)).Rates.Reads, std::nullopt);
}

} // namespace
