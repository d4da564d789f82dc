// vantrel-exporter's /metrics through the fake client library: a scrape's page, scrapes that
// share one collection, and a server out of reach or silent.
#include "exporter/ExporterProgram.h"

#include "client/IBIntf.h"
#include "exporter/HttpGet.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

class Exporter : public ::testing::Test {
protected:
    void SetUp() override { UseFakeClient(); }
    void TearDown() override { UnloadClientLibrary(); }

    static TExporterOptions Options() {
        TExporterOptions options;
        options.Outcome = TParseOutcome::Run;
        options.Settings.Protocol = TProtocol::TCP;
        options.Settings.ServerName = "srv";
        options.Settings.UserName = "SYSDBA";
        options.Settings.Password = "pw";
        options.Settings.ConnectTimeout = 5;
        options.Settings.CollectConnections = 1;
        options.Listen = "127.0.0.1:0";
        return options;
    }

    static FakeServer Server() {
        FakeServer server;
        server.attachments = 3;
        server.databases = {{"/db/a.fdb", {"SYSDBA", "ANN", "ANN"}}};
        server.databasePrefix = "srv:";
        return server;
    }
};

bool WaitIdle(const TExporter& exporter) {
    for (int i = 0; i < 1000 && exporter.CollectionRunning(); ++i)
        std::this_thread::sleep_for(10ms);
    return !exporter.CollectionRunning();
}

TEST_F(Exporter, AScrapeServesTheSnapshotsPrometheusTextAndItsOwnDuration) {
    ScriptCycle(Server());
    TExporter exporter(Options(), 10s);
    const THttpAnswer answer = HttpGet(exporter.Port(), "/metrics");
    ASSERT_EQ(answer.Status, 200) << answer.Headers;
    EXPECT_EQ(HeaderValue(answer, "Content-Type"), "text/plain; version=0.0.4");
    EXPECT_EQ(HeaderValue(answer, "Content-Length"), std::to_string(answer.Body.size()));
    EXPECT_NE(answer.Body.find("\nvantrel_up{server=\"srv\"} 1\n"), std::string::npos)
        << answer.Body;
    EXPECT_NE(answer.Body.find("\nvantrel_database_attachments{server=\"srv\",database=\"/db/"
                               "a.fdb\"} 3\n"),
              std::string::npos);
    EXPECT_NE(answer.Body.find("# TYPE vantrel_scrape_duration_seconds gauge\n"
                               "vantrel_scrape_duration_seconds{server=\"srv\"} "),
              std::string::npos);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 1);

    EXPECT_EQ(HttpGet(exporter.Port(), "/").Status, 404);
    EXPECT_EQ(HttpGet(exporter.Port(), "/metrics/../other").Status, 404);
}

TEST_F(Exporter, ConcurrentScrapesShareOneCollectionAndAllGetItsPage) {
    ScriptCycle(Server());
    fakeclient::Hold("isc_service_attach");
    TExporter exporter(Options(), 10s);
    std::vector<std::future<THttpAnswer>> scrapes;
    for (int i = 0; i < 5; ++i) {
        scrapes.push_back(
            std::async(std::launch::async, [&] { return HttpGet(exporter.Port(), "/metrics"); }));
        if (i == 0) {
            ASSERT_TRUE(fakeclient::WaitUntilHeld("isc_service_attach", 5000));
        }
    }
    // The others arrive while the first collection's attach is held.
    for (int i = 0; i < 1000 && exporter.ScrapesWaiting() < 5; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(exporter.ScrapesWaiting(), 5);
    fakeclient::Release("isc_service_attach");
    std::vector<std::string> bodies;
    for (auto& scrape : scrapes) {
        const THttpAnswer answer = scrape.get();
        ASSERT_EQ(answer.Status, 200);
        EXPECT_NE(answer.Body.find("\nvantrel_up{server=\"srv\"} 1\n"), std::string::npos)
            << answer.Body;
        // Everything but the scrape's own duration is the one collection's.
        bodies.push_back(answer.Body.substr(0, answer.Body.find("# HELP vantrel_scrape")));
    }
    for (const std::string& body : bodies)
        EXPECT_EQ(body, bodies.front());
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
}

TEST_F(Exporter, AServerOutOfReachIsUpZeroWithStatus200AndSaysWhyOnce) {
    // The library's words may hold anything a network stack or a server puts there.
    const auto unreachable = fakeclient::Failure(
        335544721, {"Unable to complete network request to host \"srv\x1b[2J\".",
                    "Failed to establish a connection."});
    fakeclient::Script("isc_service_attach", unreachable);
    fakeclient::Script("isc_service_attach", unreachable);
    std::mutex logMutex;
    std::vector<std::string> log;
    TExporter exporter(Options(), 10s, CollectOnce, [&](const std::string& line) {
        const std::lock_guard lock(logMutex);
        log.push_back(line);
    });
    const THttpAnswer answer = HttpGet(exporter.Port(), "/metrics");
    ASSERT_EQ(answer.Status, 200);
    EXPECT_EQ(HeaderValue(answer, "Content-Type"), "text/plain; version=0.0.4");
    EXPECT_NE(answer.Body.find("\nvantrel_up{server=\"srv\"} 0\n"), std::string::npos)
        << answer.Body;
    EXPECT_EQ(answer.Body.find("vantrel_attachments"), std::string::npos);
    EXPECT_NE(answer.Body.find("\nvantrel_scrape_duration_seconds{server=\"srv\"} "),
              std::string::npos);
    EXPECT_EQ(HttpGet(exporter.Port(), "/metrics").Status, 200);

    // The next scrape tries again and finds the server back.
    ScriptCycle(Server());
    const THttpAnswer back = HttpGet(exporter.Port(), "/metrics");
    EXPECT_NE(back.Body.find("\nvantrel_up{server=\"srv\"} 1\n"), std::string::npos) << back.Body;
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 3);
    const std::lock_guard lock(logMutex);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "vantrel-exporter: vantrel_up 0: Unable to complete network request to "
                       "host \"srv\\x1B[2J\".\nFailed to establish a connection\n",
                       "vantrel-exporter: vantrel_up 1: the server answers again\n"}));
}

TEST_F(Exporter, ASilentServerAnswersUpZeroWithinTheBoundAndTheCollectionIsNotRepeated) {
    ScriptCycle(Server());
    fakeclient::Hold("isc_service_query");
    TExporter exporter(Options(), 1s);
    const THttpAnswer first = HttpGet(exporter.Port(), "/metrics");
    ASSERT_EQ(first.Status, 200);
    EXPECT_NE(first.Body.find("\nvantrel_up{server=\"srv\"} 0\n"), std::string::npos) << first.Body;
    EXPECT_GE(first.Seconds, 1.0);
    EXPECT_LT(first.Seconds, 30.0);
    // Until the held call returns, a scrape answers without waiting out a bound of its own and
    // starts no second collection.
    const THttpAnswer second = HttpGet(exporter.Port(), "/metrics");
    EXPECT_NE(second.Body.find("\nvantrel_up{server=\"srv\"} 0\n"), std::string::npos);
    EXPECT_LT(second.Seconds, 1.0);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);

    fakeclient::Release("isc_service_query");
    ASSERT_TRUE(WaitIdle(exporter));
    ScriptCycle(Server());
    const THttpAnswer third = HttpGet(exporter.Port(), "/metrics");
    EXPECT_NE(third.Body.find("\nvantrel_up{server=\"srv\"} 1\n"), std::string::npos) << third.Body;
}

} // namespace
