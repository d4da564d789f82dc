// The real client library reaching the real server through the latency proxy.
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "services/IBServices.h"
#include "support/LatencyProxy.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using vantrel::testing::LatencyProxy;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using Settings = std::map<std::string, std::string>;

// Runs each test with the real client library and cleans up after it. A test fills `server` with
// the settings, builds components with ServiceAt or AttachedDatabase, and points them at the
// server directly or at a proxy. They are kept in members so that TearDown can release them even
// when a test stops early.
class ProxyServer : public ::testing::Test {
protected:
    void SetUp() override { vantrel::testing::UseRealClient(); }
    void TearDown() override {
        // The components go before the library is unloaded, since ending an open attachment needs
        // its functions.
        databases.clear();
        properties.reset();
        UnloadClientLibrary();
    }

    // Returns a service component that is set up but not attached; the test attaches it itself so
    // that it can time the attach.
    std::unique_ptr<TIBServerProperties> ServiceAt(const std::string& serverName) const {
        auto service = std::make_unique<TIBServerProperties>();
        service->SetLoginPrompt(false);
        service->SetProtocol(TProtocol::TCP);
        service->SetServerName(serverName);
        service->Params().Add("user_name=" + server.at("FB_SYSDBA_USER"));
        service->Params().Add("password=" + server.at("FB_SYSDBA_PASSWORD"));
        service->SetOptions({TPropertyOption::Database, TPropertyOption::ConfigParameters,
                             TPropertyOption::Version});
        return service;
    }

    // Returns a database that is already attached, so a failure to connect surfaces in this call.
    std::unique_ptr<TIBDatabase> AttachedDatabase(const std::string& name) const {
        auto database = std::make_unique<TIBDatabase>();
        database->SetLoginPrompt(false);
        database->SetIdleTimer(0);
        database->SetDatabaseName(name);
        database->Params().Add("user_name=" + server.at("FB_SYSDBA_USER"));
        database->Params().Add("password=" + server.at("FB_SYSDBA_PASSWORD"));
        database->SetConnected(true);
        return database;
    }

    Settings server;
    std::unique_ptr<TIBServerProperties> properties;
    std::vector<std::unique_ptr<TIBDatabase>> databases;
};

// Host and port in the form the client library takes, for instance "localhost/40123"; a database
// name follows after a colon.
std::string Through(const LatencyProxy& proxy) {
    return "localhost/" + std::to_string(proxy.Port());
}

// Polls up to 200 times 10 ms, about 2 s, because the proxy notices a close only after the delay
// and in its own thread.
bool AllClosedSoon(const LatencyProxy& proxy) {
    for (int i = 0; i < 200 && proxy.OpenConnections() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    return proxy.OpenConnections() == 0;
}

} // namespace

TEST_F(ProxyServer, ServiceManagerAnswersThroughTheProxyAsDirectlyButLater) {
    VANTREL_REQUIRE_SERVER(server);
    // The direct answers come first and serve as the reference for those through the proxy.
    properties = ServiceAt(server.at("FB_HOST"));
    properties->AttachService();
    properties->FetchProperties();
    const TVersionInfo direct = properties->VersionRecord();
    const std::string securityDatabase = properties->ConfigRecord().SecurityDatabasePath;
    properties->DetachService();

    const LatencyProxy proxy(20ms, "127.0.0.1", vantrel::testing::ServerPort(server));
    properties = ServiceAt(Through(proxy));
    // Started before the attach, so that the connection's own round trips count too.
    const Clock::time_point start = Clock::now();
    properties->AttachService();
    properties->FetchProperties();
    const Clock::duration took = Clock::now() - start;
    ASSERT_TRUE(properties->Active());
    EXPECT_EQ(properties->VersionRecord().VersionText, direct.VersionText);
    EXPECT_EQ(properties->VersionRecord().ImplementationText, direct.ImplementationText);
    EXPECT_EQ(properties->ConfigRecord().SecurityDatabasePath, securityDatabase);
    // The attach and the three queries are at least four round trips of 40 ms.
    EXPECT_GE(took, 4 * 2 * proxy.Delay());
    // The attach and the queries share a single connection.
    EXPECT_EQ(proxy.Connections(), 1);
    EXPECT_EQ(proxy.OpenConnections(), 1);
    // The proxy is local to the test and is gone before TearDown, so the detach happens here while
    // it can still forward it.
    properties->DetachService();
    EXPECT_TRUE(AllClosedSoon(proxy)) << "the detach did not close the connection";
}

TEST_F(ProxyServer, ManyAttachmentsHeldAtOnceThroughOneProxy) {
    VANTREL_REQUIRE_SERVER(server);
    const LatencyProxy proxy(5ms, "127.0.0.1", vantrel::testing::ServerPort(server));
    const std::string path = server.at("FB_DB_A");
    constexpr int held = 40;
    for (int i = 0; i < held; ++i)
        databases.push_back(AttachedDatabase(Through(proxy) + ":" + path));
    EXPECT_EQ(proxy.OpenConnections(), held);

    properties = ServiceAt(Through(proxy));
    properties->AttachService();
    properties->FetchProperties();
    const auto& paths = properties->DatabaseRecord().DatabasePaths;
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end());
    // At least, not exactly: the server counts attachments made by others as well.
    EXPECT_GE(properties->DatabaseRecord().AttachmentCount, held);
    // The 40 databases plus the service connection make 41 accepted in total.
    EXPECT_EQ(proxy.Connections(), held + 1);
    EXPECT_TRUE(std::all_of(databases.begin(), databases.end(),
                            [](const auto& database) { return database->Connected(); }));

    for (auto& database : databases)
        database->SetConnected(false);
    properties->DetachService();
    EXPECT_TRUE(AllClosedSoon(proxy)) << proxy.OpenConnections() << " still open";
}
