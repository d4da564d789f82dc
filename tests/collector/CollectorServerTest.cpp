// The collector with the real client library: bounded attaches and one snapshot of the server.
#include "collector/ServerCollector.h"

#include "SysdbaSettings.h"
#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "support/HeldAttachment.h"
#include "support/SilentListener.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Checks against real sockets and a real server what scripted replies cannot show: that the
// connect timeout really ends an attach, and that a snapshot holds what the server reports. Each
// test takes its login from the server settings, builds a collector and attaches it. One points it
// at a listener that never answers and times the failure; the other keeps a known user attached
// while the snapshot is taken. The fixture loads the real client library before each test and
// unloads it afterwards.
class CollectorOnServer : public ::testing::Test {
protected:
    void SetUp() override { UseRealClient(); }
    void TearDown() override { UnloadClientLibrary(); }
};

TEST_F(CollectorOnServer, AttachToAServerThatNeverAnswersGivesUpAfterTheConnectTimeout) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    SilentListener silent;
    TConnectionSettings settings = SysdbaSettings(server);
    // Only the address is replaced; the login still comes from the server settings. The port after
    // the slash leads the client to the listener.
    settings.ServerName = "localhost/" + std::to_string(silent.Port());
    settings.ConnectTimeout = 2;
    TServerCollector collector(settings);

    const auto start = Clock::now();
    // The exception is kept as a pointer so that the clock can be read first and the failure rules
    // can examine it afterwards.
    std::exception_ptr failure;
    try {
        collector.Attach();
    } catch (...) {
        failure = std::current_exception();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(failure) << "attached to a listener that never answers";
    // Shows that the client did reach the listener, so the failure is not simply a refused
    // connection.
    EXPECT_GE(silent.Accepted(), 1);
    // The library's own limit would be minutes; the bound makes it seconds.
    EXPECT_GE(seconds, 1.5);
    // The limits leave room around the 2-second timeout: an attach that fails at once falls below
    // 1.5, and one that ignores the timeout runs past 6.
    EXPECT_LT(seconds, 6.0);
    EXPECT_TRUE(IsConnectionLost(failure)) << FailureMessage(failure);
    EXPECT_FALSE(collector.Attached());
}

TEST_F(CollectorOnServer, SnapshotListsTheTestDatabasesWithTheirUsers) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const TConnectionSettings settings = SysdbaSettings(server);

    // An attachment of the first test user to the dialect-1 database, which the window tests
    // leave alone, so it is attached and has a known user.
    auto holder = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                 server.at("FB_USER1_PASSWORD"), server.at("FB_DB_DIALECT1"));

    TServerCollector collector(settings);
    collector.Attach();
    // The holder must still be attached at this point, otherwise its user would be missing from
    // the list.
    const TServerSnapshot snapshot = collector.Collect();
    ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
    ASSERT_TRUE(snapshot.PropertiesFetched);
    EXPECT_NE(snapshot.Version.VersionText.find("Firebird"), std::string::npos);
    // The server's own count has to match the number of entries, whichever databases happen to be
    // open.
    EXPECT_EQ(snapshot.DatabaseCount, static_cast<std::int32_t>(snapshot.Databases.size()));
    // Searched by path, because the server may list other databases too and their order is not
    // known here.
    const auto entry = std::find_if(snapshot.Databases.begin(), snapshot.Databases.end(),
                                    [&](const TDatabaseSnapshot& database) {
                                        return database.Path == server.at("FB_DB_DIALECT1");
                                    });
    // Stops the test if the path is not listed, since the lines below dereference the iterator.
    ASSERT_NE(entry, snapshot.Databases.end());
    EXPECT_EQ(entry->FailureText, "");
    EXPECT_EQ(entry->SQLDialect, 1);
    std::string user1 = server.at("FB_USER1");
    // The snapshot is expected to hold the user name in capitals, so the configured name is raised
    // before the search.
    std::transform(user1.begin(), user1.end(), user1.begin(), ::toupper);
    EXPECT_NE(std::find(entry->UserNames.begin(), entry->UserNames.end(), user1),
              entry->UserNames.end());
    // The holder is let go while the client library is still loaded; TearDown unloads it only
    // after the test body.
    holder.reset();
    collector.Detach();
    EXPECT_FALSE(collector.Attached());
}

} // namespace
