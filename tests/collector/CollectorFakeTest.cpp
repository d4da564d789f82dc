// The collector through the fake client library: one snapshot, bounded attaches, failures as
// values.
#include "collector/ServerCollector.h"

#include "collector/Cycle.h"

#include "base/ThreadKeeper.h"
#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

class Collector : public ::testing::Test {
protected:
    void SetUp() override { UseFakeClient(); }
    // The test body's locals are gone by the time this runs, so a collector's own detach still
    // finds the library loaded.
    void TearDown() override { UnloadClientLibrary(); }

    static TConnectionSettings Settings(std::int32_t connectTimeout = 7, int readers = 1) {
        TConnectionSettings settings;
        settings.Protocol = TProtocol::TCP;
        settings.ServerName = "srv";
        settings.UserName = "SYSDBA";
        settings.Password = TSecret("pw");
        settings.ConnectTimeout = connectTimeout;
        settings.CollectConnections = readers;
        return settings;
    }
};

bool EndsWith(const std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& tail) {
    // The size check must come first: with a block shorter than the tail, the subtraction would
    // step back past the block's beginning.
    return block.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(),
                      block.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

TEST_F(Collector, CollectsTheServerThenEachDatabaseInTheServersOrder) {
    FakeServer server;
    server.attachments = 4;
    // The paths are deliberately out of alphabetical order and "ann" appears twice, so sorting the
    // databases or merging equal user names would fail the test.
    server.databases = {{"/db/b.fdb", {"SYSDBA", "ann", "ann"}}, {"/db/a.fdb", {"BOB"}}};
    server.databasePrefix = "srv:";
    ScriptCycle(server);
    TServerCollector collector(Settings());
    collector.Attach();
    ASSERT_TRUE(collector.Attached());
    const TServerSnapshot snapshot = collector.Collect();

    EXPECT_FALSE(snapshot.Failure);
    ASSERT_TRUE(snapshot.PropertiesFetched);
    EXPECT_EQ(snapshot.Version.VersionText, server.version);
    EXPECT_EQ(snapshot.Version.ServiceApiVersion, 2);
    EXPECT_EQ(snapshot.Configuration.SecurityDatabasePath, server.securityDatabase);
    EXPECT_EQ(snapshot.AttachmentCount, 4);
    EXPECT_EQ(snapshot.DatabaseCount, 2);
    ASSERT_EQ(snapshot.Databases.size(), 2u);
    EXPECT_EQ(snapshot.Databases[0].Path, "/db/b.fdb");
    EXPECT_EQ(snapshot.Databases[0].UserNames, (std::vector<std::string>{"SYSDBA", "ann", "ann"}));
    EXPECT_EQ(snapshot.Databases[0].SQLDialect, 3);
    EXPECT_EQ(snapshot.Databases[0].FailureText, "");
    EXPECT_EQ(snapshot.Databases[1].Path, "/db/a.fdb");
    EXPECT_EQ(snapshot.Databases[1].UserNames, (std::vector<std::string>{"BOB"}));

    const auto attaches = fakeclient::CallsTo("isc_attach_database");
    ASSERT_EQ(attaches.size(), 2u);
    // The attach uses the prefixed name, while the snapshot keeps the bare path.
    EXPECT_EQ(attaches[0].name, "srv:/db/b.fdb");
    EXPECT_EQ(attaches[1].name, "srv:/db/a.fdb");
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 2);
}

TEST_F(Collector, EveryAttachCarriesTheConnectTimeoutUnlessItIsZero) {
    // Item code 57, length 4, then the timeout of 7 with its lowest byte first.
    const std::vector<std::uint8_t> timeout = {57, 4, 7, 0, 0, 0};
    {
        ScriptCycle(FakeServer{.databases = {{"/db/a.fdb", {"SYSDBA"}}}, .databasePrefix = "srv:"});
        TServerCollector collector(Settings(7));
        collector.Attach();
        collector.Collect();
        EXPECT_TRUE(EndsWith(fakeclient::CallsTo("isc_service_attach").at(0).block, timeout));
        EXPECT_TRUE(EndsWith(fakeclient::CallsTo("isc_attach_database").at(0).block, timeout));
    }
    // The first collector has already been destroyed with its block, so its calls are wiped here
    // too. Without this, at(0) below would still find the first collector's attach, timeout
    // included.
    fakeclient::Reset();
    ScriptCycle(FakeServer{.databases = {{"/db/a.fdb", {"SYSDBA"}}}, .databasePrefix = "srv:"});
    TServerCollector collector(Settings(0));
    collector.Attach();
    collector.Collect();
    // The whole block is compared, because looking at its end could not show that the timeout item
    // is absent. It stops after the password item: code 29, length 2, "pw".
    const std::vector<std::uint8_t> serviceBlock = {2,   2,   28,  6,  'S', 'Y', 'S',
                                                    'D', 'B', 'A', 29, 2,   'p', 'w'};
    EXPECT_EQ(fakeclient::CallsTo("isc_service_attach").at(0).block, serviceBlock);
    const std::vector<std::uint8_t> databaseBlock = {1,   28,  6,  'S', 'Y', 'S', 'D',
                                                     'B', 'A', 29, 2,   'p', 'w'};
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").at(0).block, databaseBlock);
}

TEST_F(Collector, ADatabaseThatCannotBeReadCarriesItsFailureAndTheOthersAreRead) {
    // One reader and four readers must give the same snapshot, so the same script is replayed for
    // both after a reset.
    for (const int readers : {1, 4}) {
        SCOPED_TRACE(readers);
        fakeclient::Reset();
        FakeServer server;
        server.databases = {{"/db/locked.fdb", {"X"}, true}, {"/db/open.fdb", {"ANN"}}};
        server.databasePrefix = "srv:";
        ScriptCycle(server);
        TServerCollector collector(Settings(7, readers));
        collector.Attach();
        const TServerSnapshot snapshot = collector.Collect();
        // A refused database is not a failure of the snapshot; that field is kept for the server's
        // own queries.
        EXPECT_FALSE(snapshot.Failure);
        ASSERT_EQ(snapshot.Databases.size(), 2u);
        // The message as the library composes it; the window adds the full stop where it shows it.
        EXPECT_EQ(snapshot.Databases[0].FailureText + ".", LoginRefusedText);
        EXPECT_TRUE(snapshot.Databases[0].UserNames.empty());
        // Zero means the dialect was never read, since the attach failed before any information
        // call.
        EXPECT_EQ(snapshot.Databases[0].SQLDialect, 0);
        EXPECT_EQ(snapshot.Databases[1].UserNames, (std::vector<std::string>{"ANN"}));
    }
}

TEST_F(Collector, OneReaderMakesTheCallsOneDatabaseAfterAnother) {
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"A"}}, {"/db/b.fdb", {"B"}}, {"/db/c.fdb", {"C"}}};
    server.databasePrefix = "srv:";
    ScriptCycle(server);
    TServerCollector collector(Settings(7, 1));
    collector.Attach();
    ASSERT_FALSE(collector.Collect().Failure);
    std::vector<std::string> calls;
    // The collector is still alive here, so its service detach is not yet in the record and is
    // absent from the expected list.
    for (const fakeclient::Call& call : fakeclient::Calls())
        calls.push_back(call.entryPoint + " " + call.name);
    // Three service queries come first. Each database then gets one attach, two information calls
    // and its detach before the next attach, so one reader never holds two databases open.
    const std::vector<std::string> expected = {
        "isc_service_attach srv:service_mgr", "isc_service_query srv:service_mgr",
        "isc_service_query srv:service_mgr",  "isc_service_query srv:service_mgr",
        "isc_attach_database srv:/db/a.fdb",  "isc_database_info srv:/db/a.fdb",
        "isc_database_info srv:/db/a.fdb",    "isc_detach_database srv:/db/a.fdb",
        "isc_attach_database srv:/db/b.fdb",  "isc_database_info srv:/db/b.fdb",
        "isc_database_info srv:/db/b.fdb",    "isc_detach_database srv:/db/b.fdb",
        "isc_attach_database srv:/db/c.fdb",  "isc_database_info srv:/db/c.fdb",
        "isc_database_info srv:/db/c.fdb",    "isc_detach_database srv:/db/c.fdb",
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(Collector, ReadersSideBySideKeepTheServersOrderWhateverOrderTheAnswersComeIn) {
    FakeServer server;
    for (int i = 0; i < 6; ++i)
        server.databases.push_back(
            {"/db/d" + std::to_string(i) + ".fdb", {"U" + std::to_string(i)}});
    server.databasePrefix = "srv:";
    std::vector<std::string> paths;
    for (const FakeDatabase& database : server.databases)
        paths.push_back(database.path);
    // The order matters: the collector takes these replies as database list, configuration and
    // version.
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseReply(6, paths)));
    fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply("b", "l", "m", "s")));
    fakeclient::Script("isc_service_query", fakeclient::Reply(VersionReply(2, "v", "i")));
    for (int i = 0; i < 6; ++i) {
        // The first databases answer last.
        const std::string name = "srv:" + paths[static_cast<std::size_t>(i)];
        fakeclient::Outcome slow;
        // The delay falls from 360 ms for the first database to 60 ms for the sixth, so answers
        // tend to arrive in reverse of the list.
        slow.delayMs = (6 - i) * 60;
        fakeclient::ScriptFor("isc_attach_database", name, slow);
        // The dialect reply is queued before the user names because the collector asks for them in
        // that order.
        fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(DialectAnswer(3)));
        fakeclient::ScriptFor("isc_database_info", name,
                              fakeclient::Reply(UserNamesAnswer({"U" + std::to_string(i)})));
    }
    TServerCollector collector(Settings(7, 4));
    collector.Attach();
    // Whichever database is attached first stays in its attach until the other five have been
    // read by the other readers: side by side, whatever order the threads run in.
    fakeclient::Hold("isc_attach_database");
    // Collect runs on another thread because it cannot finish until this one releases the held
    // attach.
    auto collecting = std::async(std::launch::async, [&] { return collector.Collect(); });
    ASSERT_TRUE(fakeclient::WaitUntilHeld("isc_attach_database", 10000));
    // Polls for up to ten seconds (1000 waits of 10 ms) and stops as soon as five databases are
    // detached.
    for (int i = 0; i < 1000 && fakeclient::CountOf("isc_detach_database") < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This must not end the test early: returning before the release would leave the future's
    // destructor waiting for a Collect whose attach is still held.
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 5);
    fakeclient::Release("isc_attach_database");
    const TServerSnapshot snapshot = collecting.get();
    ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
    ASSERT_EQ(snapshot.Databases.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(snapshot.Databases[i].Path, paths[i]);
        EXPECT_EQ(snapshot.Databases[i].UserNames,
                  (std::vector<std::string>{"U" + std::to_string(i)}));
    }
    // Several attachments were open at the same time, and never more than the readers.
    std::set<std::uint32_t> open;
    std::size_t most = 0;
    // Replays the record to find the peak: an attach adds the handle it gave out, a detach removes
    // the handle it was passed.
    for (const fakeclient::Call& call : fakeclient::Calls()) {
        if (call.entryPoint == "isc_attach_database")
            open.insert(call.handleOut);
        else if (call.entryPoint == "isc_detach_database")
            open.erase(call.handleIn);
        most = std::max(most, open.size());
    }
    EXPECT_GT(most, 1u);
    // Four is the reader count given in the settings above.
    EXPECT_LE(most, 4u);
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 6);
}

TEST_F(Collector, AFailedQueryIsCarriedInTheSnapshotAndNoDatabaseIsTried) {
    // Only the first service query is scripted to fail, so the snapshot has neither properties nor
    // a database list to work through.
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544726, {"Error reading data from the connection."}));
    TServerCollector collector(Settings());
    collector.Attach();
    TServerSnapshot snapshot;
    // Collect must hand the failure back inside the snapshot; an exception escaping here would
    // break that contract.
    ASSERT_NO_THROW(snapshot = collector.Collect());
    ASSERT_TRUE(snapshot.Failure);
    EXPECT_TRUE(IsConnectionLost(snapshot.Failure));
    // The scripted text ends in a full stop, which the composed message leaves off.
    EXPECT_EQ(FailureMessage(snapshot.Failure), "Error reading data from the connection");
    EXPECT_FALSE(snapshot.PropertiesFetched);
    EXPECT_TRUE(snapshot.Databases.empty());
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 0);
}

TEST_F(Collector, DropLetsGoOfADeadConnectionWithoutAWord) {
    TServerCollector collector(Settings());
    collector.Attach();
    fakeclient::Script("isc_service_detach", fakeclient::Failure(335544726, {"gone"}));
    static_assert(noexcept(collector.Drop()));
    collector.Drop();
    // The handle was given back to the library, whose refusal went unheard.
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
    EXPECT_FALSE(collector.Attached());
    // Attaching afresh works after it.
    collector.Attach();
    EXPECT_TRUE(collector.Attached());
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 2);
}

TEST_F(Collector, TheReadersThreadsAreTheKeepersUntilTheCollectorGoes) {
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN"}}, {"/db/b.fdb", {"BOB"}}};
    server.databasePrefix = "srv:";
    ScriptCycle(server);
    // Whatever an earlier test left behind has ended first.
    ASSERT_TRUE(
        TThreadKeeper::WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    {
        TServerCollector collector(Settings(7, 4));
        collector.Attach();
        const TServerSnapshot snapshot = collector.Collect();
        ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
        ASSERT_EQ(snapshot.Databases.size(), 2u);
        // The three readers past the first wait for the next cycle; while they are there the
        // library stays loaded.
        EXPECT_EQ(TThreadKeeper::Alive(), 3);
    }
    EXPECT_EQ(TThreadKeeper::Alive(), 0);
}

TEST_F(Collector, DestroyingItDetachesTheService) {
    {
        // The inner scope ends the collector's life before the detaches are counted.
        TServerCollector collector(Settings());
        collector.Attach();
    }
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
}

TEST_F(Collector, TheCallBoundHoldsForEachCallNotForADatabaseOrTheFinalDetach) {
    // Every call of the database and the final detaches take most of the bound, so together they
    // take far longer than it; no single call does.
    constexpr int bound = 2;
    // Four calls are slowed to 1.1 seconds: the attach, the user-names query, the database detach
    // and the service detach. Together they take 4.4 seconds against a bound of 2, so a bound on
    // the whole cycle would fail here.
    constexpr int callMs = 1100;
    // Takes the outcome by value and adds only the delay, so it can slow a prepared reply as well
    // as the default outcome made by {}.
    const auto slow = [](fakeclient::Outcome outcome) {
        outcome.delayMs = callMs;
        return outcome;
    };
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN"}}};
    server.databasePrefix = "srv:";
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(DatabaseReply(1, {server.databases[0].path})));
    fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply("b", "l", "m", "s")));
    fakeclient::Script("isc_service_query", fakeclient::Reply(VersionReply(2, "v", "i")));
    const std::string name = "srv:/db/a.fdb";
    fakeclient::ScriptFor("isc_attach_database", name, slow({}));
    fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(DialectAnswer(3)));
    fakeclient::ScriptFor("isc_database_info", name,
                          slow(fakeclient::Reply(UserNamesAnswer({"ANN"}))));
    fakeclient::ScriptFor("isc_detach_database", name, slow({}));
    fakeclient::Script("isc_service_detach", slow({}));
    // The bounded cycle is given settings, not a collector, and does its own attach and detach.
    // That is why the final detach can be checked through the outcome.
    const TCycleOutcome outcome = RunBoundedCycle(Settings(), bound);
    ASSERT_FALSE(outcome.Failure) << FailureMessage(outcome.Failure);
    ASSERT_TRUE(outcome.Snapshot);
    ASSERT_EQ(outcome.Snapshot->Databases.size(), 1u);
    EXPECT_EQ(outcome.Snapshot->Databases[0].UserNames, std::vector<std::string>{"ANN"});
    // The slow service detach is reported separately from the cycle's failure, so both have to be
    // empty.
    EXPECT_FALSE(outcome.DetachFailure);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
}

} // namespace
