// Failed cycles on the real server leave no connection of the monitor open at the server.
#include "collector/Cycle.h"

#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "support/LatencyProxy.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

class AttachmentCountOnServer : public ::testing::Test {
protected:
    void SetUp() override { UseRealClient(); }
    void TearDown() override { UnloadClientLibrary(); }
};

// The monitor's connections the server still holds: every link through the proxy is one
// attachment, and only the monitor under test uses the proxy, so other clients of the server
// cannot move the count. A closed link takes the proxy a moment to notice.
int OpenAtTheServer(const LatencyProxy& proxy, int expected) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (proxy.OpenConnections() != expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return proxy.OpenConnections();
}

TEST_F(AttachmentCountOnServer, TwentyCyclesWhoseServiceQueryIsRefusedLeaveNothingOpen) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string host = server.at("FB_HOST");
    const auto slash = host.find('/');
    const std::string name = host.substr(0, slash);
    const auto port = static_cast<std::uint16_t>(
        slash == std::string::npos ? 3050 : std::stoi(host.substr(slash + 1)));
    LatencyProxy proxy(std::chrono::nanoseconds::zero(), name == "localhost" ? "127.0.0.1" : name,
                       port);

    // A user without administrator rights may attach to the service manager, but the server
    // refuses it the list of databases with a code that is not a network one.
    TConnectionSettings settings;
    settings.Protocol = TProtocol::TCP;
    settings.ServerName = "localhost/" + std::to_string(proxy.Port());
    settings.UserName = server.at("FB_USER1");
    settings.Password = TSecret(server.at("FB_USER1_PASSWORD"));
    settings.ConnectTimeout = DefaultConnectTimeout();
    settings.CollectConnections = 1;

    TServerCollector collector(settings);
    // The count sees the monitor's service attachment, so a leaked one would show.
    collector.Attach();
    ASSERT_EQ(OpenAtTheServer(proxy, 1), 1);
    collector.Detach();
    ASSERT_EQ(OpenAtTheServer(proxy, 0), 0);

    for (int cycle = 1; cycle <= 20; ++cycle) {
        const TCycleOutcome outcome = RunCycle(collector, TCycleEnd::KeepAttached);
        ASSERT_TRUE(outcome.Failure) << "cycle " << cycle << " was not refused";
        EXPECT_FALSE(outcome.ConnectionLost) << FailureMessage(outcome.Failure);
        // What the failure cost was let go before the next cycle attaches afresh.
        const int held = collector.Attached() ? 1 : 0;
        EXPECT_EQ(OpenAtTheServer(proxy, held), held) << "after cycle " << cycle;
    }
    EXPECT_EQ(proxy.Connections(), 21);
    if (collector.Attached())
        collector.Detach();
    EXPECT_EQ(OpenAtTheServer(proxy, 0), 0);
}

} // namespace
