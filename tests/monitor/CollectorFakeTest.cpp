// The collector through the fake client library: one snapshot, bounded attaches, failures as
// values.
#include "monitor/ServerSnapshot.h"

#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// A collector is a local of the test body, so it is destroyed before TearDown unloads the library.
// That order matters, because its destructor still calls the client to detach the service.
class Collector : public ::testing::Test {
protected:
    void SetUp() override { UseFakeClient(); }
    void TearDown() override { UnloadClientLibrary(); }

    static TConnectionSettings Settings(std::int32_t connectTimeout = 7) {
        TConnectionSettings settings;
        settings.Protocol = TProtocol::TCP;
        settings.ServerName = "srv";
        settings.UserName = "SYSDBA";
        settings.Password = "pw";
        settings.ConnectTimeout = connectTimeout;
        return settings;
    }
};

// The size is compared first because stepping back further than the block is long would be
// undefined. A block shorter than the tail simply does not match.
bool EndsWith(const std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& tail) {
    return block.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(),
                      block.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

TEST_F(Collector, CollectsTheServerThenEachDatabaseInTheServersOrder) {
    FakeServer server;
    server.attachments = 4;
    // The paths are deliberately out of alphabetical order and ann is listed twice, so sorting the
    // databases or merging the users within one of them would fail the checks below.
    server.databases = {{"/db/b.fdb", {"SYSDBA", "ann", "ann"}}, {"/db/a.fdb", {"BOB"}}};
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
    // The snapshot keeps the bare path, while the attach call gets the server name and a colon in
    // front of it, the form used over TCP.
    EXPECT_EQ(attaches[0].name, "srv:/db/b.fdb");
    EXPECT_EQ(attaches[1].name, "srv:/db/a.fdb");
    // Every database attached during the cycle is let go again, while the collector itself is
    // still alive.
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 2);
}

TEST_F(Collector, EveryAttachCarriesTheConnectTimeoutUnlessItIsZero) {
    // A tag, the length 4, then the value 7 as four bytes with the lowest first. Comparing just
    // the end of the block keeps this check free of the login items before it.
    const std::vector<std::uint8_t> timeout = {57, 4, 7, 0, 0, 0};
    {
        ScriptCycle(FakeServer{.databases = {{"/db/a.fdb", {"SYSDBA"}}}});
        TServerCollector collector(Settings(7));
        collector.Attach();
        collector.Collect();
        EXPECT_TRUE(EndsWith(fakeclient::CallsTo("isc_service_attach").at(0).block, timeout));
        EXPECT_TRUE(EndsWith(fakeclient::CallsTo("isc_attach_database").at(0).block, timeout));
    }
    // Recorded calls are cleared so that at(0) below finds the second collector's attach. The
    // inner block has already destroyed the first collector, so its detach cannot fall into the
    // new record.
    fakeclient::Reset();
    ScriptCycle(FakeServer{.databases = {{"/db/a.fdb", {"SYSDBA"}}}});
    TServerCollector collector(Settings(0));
    collector.Attach();
    collector.Collect();
    // With a timeout of zero the whole block is compared, which proves that no timeout item is
    // sent at all, not even one holding zero. Name and password each stand as tag, length and
    // text: 28, 6, SYSDBA and 29, 2, pw. The database block differs in its opening, a single 1
    // instead of 2, 2.
    const std::vector<std::uint8_t> serviceBlock = {2,   2,   28,  6,  'S', 'Y', 'S',
                                                    'D', 'B', 'A', 29, 2,   'p', 'w'};
    EXPECT_EQ(fakeclient::CallsTo("isc_service_attach").at(0).block, serviceBlock);
    const std::vector<std::uint8_t> databaseBlock = {1,   28,  6,  'S', 'Y', 'S', 'D',
                                                     'B', 'A', 29, 2,   'p', 'w'};
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").at(0).block, databaseBlock);
}

TEST_F(Collector, ADatabaseThatCannotBeReadCarriesItsFailureAndTheOthersAreRead) {
    FakeServer server;
    // The refused database comes first, so reading the second proves that the loop goes on after a
    // failure. Its user X must not turn up in the snapshot, and its dialect stays 0.
    server.databases = {{"/db/locked.fdb", {"X"}, true}, {"/db/open.fdb", {"ANN"}}};
    ScriptCycle(server);
    TServerCollector collector(Settings());
    collector.Attach();
    const TServerSnapshot snapshot = collector.Collect();
    EXPECT_FALSE(snapshot.Failure);
    ASSERT_EQ(snapshot.Databases.size(), 2u);
    // The message as the library composes it; the window adds the full stop where it shows it.
    EXPECT_EQ(snapshot.Databases[0].FailureText + ".", LoginRefusedText);
    EXPECT_TRUE(snapshot.Databases[0].UserNames.empty());
    EXPECT_EQ(snapshot.Databases[0].SQLDialect, 0);
    EXPECT_EQ(snapshot.Databases[1].UserNames, (std::vector<std::string>{"ANN"}));
}

TEST_F(Collector, AFailedQueryIsCarriedInTheSnapshotAndNoDatabaseIsTried) {
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544726, {"Error reading data from the connection."}));
    TServerCollector collector(Settings());
    collector.Attach();
    // Declared outside the assertion because the macro runs its statement in a scope of its own,
    // and the checks below need the result.
    TServerSnapshot snapshot;
    ASSERT_NO_THROW(snapshot = collector.Collect());
    ASSERT_TRUE(snapshot.Failure);
    // A caller has no exception to catch here, so the kept failure must still tell a lost
    // connection from other errors. Its message drops the full stop that the scripted text ends
    // with.
    EXPECT_TRUE(IsConnectionLost(snapshot.Failure));
    EXPECT_EQ(FailureMessage(snapshot.Failure), "Error reading data from the connection");
    EXPECT_FALSE(snapshot.PropertiesFetched);
    EXPECT_TRUE(snapshot.Databases.empty());
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 0);
}

TEST_F(Collector, DropLetsGoOfADeadConnectionWithoutAWord) {
    TServerCollector collector(Settings());
    collector.Attach();
    // The detach itself fails, as it would on a broken line. Drop must swallow that and still
    // forget the handle, otherwise the collector would count as attached and could not start
    // again.
    fakeclient::Script("isc_service_detach", fakeclient::Failure(335544726, {"gone"}));
    EXPECT_NO_THROW(collector.Drop());
    EXPECT_FALSE(collector.Attached());
    // Attaching afresh works after it.
    collector.Attach();
    EXPECT_TRUE(collector.Attached());
    // Two attach calls show that the second Attach really went to the client and did not reuse the
    // dropped connection.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 2);
}

TEST_F(Collector, DestroyingItDetachesTheService) {
    {
        TServerCollector collector(Settings());
        collector.Attach();
    }
    // The inner block ends the collector's life before the count is taken; exactly one detach
    // means the handle is neither leaked nor released twice.
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
}

} // namespace
