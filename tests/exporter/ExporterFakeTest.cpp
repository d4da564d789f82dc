// vantrel-exporter's /metrics through the fake client library: a scrape's page, scrapes that
// share one collection, and a server out of reach or silent.
#include "exporter/ExporterProgram.h"

#include "client/IBIntf.h"
#include "collector/Cycle.h"
#include "exporter/HttpGet.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// Puts the fake library in place for each test and unloads it afterwards. An exporter made in a
// test body is destroyed before TearDown runs, so it is gone when the unload comes.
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
        options.Settings.Password = TSecret("pw");
        options.Settings.ConnectTimeout = 5;
        options.Settings.CollectConnections = 1;
        // Port 0 lets the system choose a free port; the tests ask exporter.Port() for the one it
        // got.
        options.Listen = "127.0.0.1:0";
        // With no minimum interval a finished result is not served again, so a later scrape
        // collects anew unless a test sets an interval.
        options.MinInterval = 0s;
        return options;
    }

    // One database with three attachments, two of them by the same user, so a count of distinct
    // users would give 2 where the page must say 3.
    static FakeServer Server() {
        FakeServer server;
        server.attachments = 3;
        server.databases = {{"/db/a.fdb", {"SYSDBA", "ANN", "ANN"}}};
        server.databasePrefix = "srv:";
        return server;
    }
};

// Polls for up to about ten seconds (1000 times 10 ms) and then reads the state once more. False
// means a collection is still running, so callers have to check the result.
bool WaitIdle(const TExporter& exporter) {
    for (int i = 0; i < 1000 && exporter.CollectionRunning(); ++i)
        std::this_thread::sleep_for(10ms);
    return !exporter.CollectionRunning();
}

// Until no thread of a collection, given up on or not, is inside the library.
bool WaitNoCallOut() {
    // Both counters are needed. A collection that gave up on a call has ended, while the thread
    // that made the call may still be inside the library and shows only in BoundedCyclesRunning().
    for (int i = 0;
         i < 1000 && (TSharedCollection::ThreadsRunning() > 0 || BoundedCyclesRunning() > 0); ++i)
        std::this_thread::sleep_for(10ms);
    return TSharedCollection::ThreadsRunning() == 0 && BoundedCyclesRunning() == 0;
}

// The line feeds on both sides tie the match to one whole line: a comment line that mentions the
// metric does not match, and a value of 10 is not taken for 1.
bool Up(const THttpAnswer& answer, int value) {
    return answer.Body.find("\nvantrel_up{server=\"srv\"} " + std::to_string(value) + "\n") !=
           std::string::npos;
}

// The program's own collection, its calls bound to one second by the options read at start.
class ExporterWithCallBound : public Exporter {
protected:
    // This hides the base's static function and does not override it. Tests of this fixture get
    // the bounded options because the name is looked up here first.
    static TExporterOptions Options() {
        TExporterOptions options = Exporter::Options();
        options.CallTimeout = 1;
        return options;
    }
};

TEST_F(Exporter, AScrapeServesTheSnapshotsPrometheusTextAndItsOwnDuration) {
    ScriptCycle(Server());
    // The second argument bounds how long a scrape waits for its collection. Ten seconds is far
    // more than the fake needs, so the bound plays no part here.
    TExporter exporter(Options(), 10s);
    const THttpAnswer answer = HttpGet(exporter.Port(), "/metrics");
    ASSERT_EQ(answer.Status, 200) << answer.Headers;
    EXPECT_EQ(HeaderValue(answer, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(HeaderValue(answer, "Content-Length"), std::to_string(answer.Body.size()));
    EXPECT_NE(answer.Body.find("\nvantrel_up{server=\"srv\"} 1\n"), std::string::npos)
        << answer.Body;
    EXPECT_NE(answer.Body.find("\nvantrel_database_attachments{server=\"srv\",database=\"/db/"
                               "a.fdb\"} 3\n"),
              std::string::npos);
    // A series per user only with --collector.users.
    EXPECT_EQ(answer.Body.find("vantrel_database_user_attachments"), std::string::npos);
    EXPECT_NE(answer.Body.find("\nvantrel_collections_failed_total{server=\"srv\"} 0\n"),
              std::string::npos);
    EXPECT_NE(answer.Body.find("# TYPE vantrel_scrape_duration_seconds gauge\n"
                               "vantrel_scrape_duration_seconds{server=\"srv\"} "),
              std::string::npos);
    // One collection attaches to the service once and detaches again, and it leaves no database
    // attached.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 1);

    const THttpAnswer front = HttpGet(exporter.Port(), "/");
    EXPECT_EQ(front.Status, 200);
    EXPECT_EQ(HeaderValue(front, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(front.Body.find("<a href=\"metrics\">/metrics</a>"), std::string::npos) << front.Body;
    // The path is compared as sent and not resolved, so a target that merely begins with /metrics
    // is not found.
    EXPECT_EQ(HttpGet(exporter.Port(), "/metrics/../other").Status, 404);
    EXPECT_EQ(HttpGet(exporter.Port(), "/other").Status, 404);
    // Neither page made a collection.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
}

TEST_F(Exporter, ConcurrentScrapesShareOneCollectionAndAllGetItsPage) {
    ScriptCycle(Server());
    // Holding the attach keeps the first collection running for as long as the test needs, so the
    // later scrapes are sure to find it under way.
    fakeclient::Hold("isc_service_attach");
    TExporter exporter(Options(), 10s);
    // Declared after the exporter on purpose of lifetime: a future from std::async waits in its
    // destructor, so the scrape threads end before the exporter they refer to is destroyed.
    std::vector<std::future<THttpAnswer>> scrapes;
    for (int i = 0; i < 5; ++i) {
        scrapes.push_back(
            std::async(std::launch::async, [&] { return HttpGet(exporter.Port(), "/metrics"); }));
        // Wait for the first scrape's collection to reach the library before sending the others;
        // from then on there is a collection to join.
        if (i == 0) {
            ASSERT_TRUE(fakeclient::WaitUntilHeld("isc_service_attach", 5000));
        }
    }
    // The others arrive while the first collection's attach is held.
    for (int i = 0; i < 1000 && exporter.ScrapesWaiting() < 5; ++i)
        std::this_thread::sleep_for(10ms);
    // All five must be waiting before the release. A scrape that came after the collection had
    // finished would start a second one, as the minimum interval is zero.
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
    // Five scrapes, one service attach and one database attach.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
}

TEST_F(Exporter, AServerOutOfReachIsUpZeroWithStatus200AndSaysWhyOnce) {
    // The library's words may hold anything a network stack or a server puts there.
    const auto unreachable = fakeclient::Failure(
        335544721, {"Unable to complete network request to host \"srv\x1b[2J\".",
                    "Failed to establish a connection."});
    // Scripted twice because both of the next two scrapes try the server; the log must still name
    // the failure once.
    fakeclient::Script("isc_service_attach", unreachable);
    fakeclient::Script("isc_service_attach", unreachable);
    // The log function may be called from the exporter's threads, so the mutex guards the vector.
    // Both are declared before the exporter and outlive it.
    std::mutex logMutex;
    std::vector<std::string> log;
    TExporter exporter(Options(), 10s, {}, [&](const std::string& line) {
        const std::lock_guard lock(logMutex);
        log.push_back(line);
    });
    const THttpAnswer answer = HttpGet(exporter.Port(), "/metrics");
    // The scrape itself succeeded, so the status is 200 and the outage shows in the value. An
    // error status would make Prometheus drop the page, with vantrel_up on it.
    ASSERT_EQ(answer.Status, 200);
    EXPECT_EQ(HeaderValue(answer, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(answer.Body.find("\nvantrel_up{server=\"srv\"} 0\n"), std::string::npos)
        << answer.Body;
    // Figures the collection could not read are left out and not given as zero, which would look
    // like a server without attachments.
    EXPECT_EQ(answer.Body.find("vantrel_attachments"), std::string::npos);
    EXPECT_NE(answer.Body.find("\nvantrel_scrape_duration_seconds{server=\"srv\"} "),
              std::string::npos);
    EXPECT_EQ(HttpGet(exporter.Port(), "/metrics").Status, 200);

    // The next scrape tries again and finds the server back.
    ScriptCycle(Server());
    const THttpAnswer back = HttpGet(exporter.Port(), "/metrics");
    EXPECT_NE(back.Body.find("\nvantrel_up{server=\"srv\"} 1\n"), std::string::npos) << back.Body;
    // Three scrapes, three attaches: a failed result is not kept when the minimum interval is
    // zero.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 3);
    const std::lock_guard lock(logMutex);
    // One line for each change of state, not for each scrape. The escape byte 0x1b is written out
    // as the four characters \x1B, so it cannot drive a terminal that shows the log. The line feed
    // between the two messages is kept, and the last period is dropped.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "vantrel-exporter: vantrel_up 0: Unable to complete network request to "
                       "host \"srv\\x1B[2J\".\nFailed to establish a connection\n",
                       "vantrel-exporter: vantrel_up 1: the server answers again\n"}));
}

TEST_F(Exporter, ASilentServerAnswersUpZeroWithinTheBoundAndTheCollectionIsNotRepeated) {
    ScriptCycle(Server());
    // The attach succeeds and the query after it hangs, so the server looks reachable and then
    // falls silent.
    fakeclient::Hold("isc_service_query");
    TExporter exporter(Options(), 1s);
    const THttpAnswer first = HttpGet(exporter.Port(), "/metrics");
    ASSERT_EQ(first.Status, 200);
    EXPECT_NE(first.Body.find("\nvantrel_up{server=\"srv\"} 0\n"), std::string::npos) << first.Body;
    // At least a second shows that the scrape waited out its bound; the upper limit is loose and
    // only rules out a hang.
    EXPECT_GE(first.Seconds, 1.0);
    EXPECT_LT(first.Seconds, 30.0);
    // Until the held call returns, a scrape answers without waiting out a bound of its own and
    // starts no second collection.
    const THttpAnswer second = HttpGet(exporter.Port(), "/metrics");
    EXPECT_NE(second.Body.find("\nvantrel_up{server=\"srv\"} 0\n"), std::string::npos);
    // Less than the one-second bound, so the second scrape was answered from the known state and
    // did not wait for the stuck collection.
    EXPECT_LT(second.Seconds, 1.0);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);

    fakeclient::Release("isc_service_query");
    // The released collection has to end before the next script is queued; otherwise it could take
    // replies meant for the third scrape.
    ASSERT_TRUE(WaitIdle(exporter));
    ScriptCycle(Server());
    const THttpAnswer third = HttpGet(exporter.Port(), "/metrics");
    EXPECT_NE(third.Body.find("\nvantrel_up{server=\"srv\"} 1\n"), std::string::npos) << third.Body;
}

TEST_F(Exporter, OnlyGetAndHeadOfTheTwoPagesAreServedAndOnlyMetricsCollects) {
    // Two cycles are scripted because both HEAD and GET of /metrics collect.
    ScriptCycle(Server());
    ScriptCycle(Server());
    TExporter exporter(Options(), 10s);
    struct Case {
        const char* method;
        const char* target;
        int status;
        bool body;
    };
    // HEAD gets the status of a GET without its body. A refused method gets 405 with a body and an
    // Allow header, and an unknown page gets 404.
    for (const Case& c : {Case{"HEAD", "/metrics", 200, false}, Case{"POST", "/metrics", 405, true},
                          Case{"DELETE", "/", 405, true}, Case{"GET", "/nothing", 404, true},
                          Case{"HEAD", "/", 200, false}, Case{"GET", "/metrics", 200, true}}) {
        const THttpAnswer answer = HttpRequest("127.0.0.1", exporter.Port(), c.method, c.target);
        EXPECT_EQ(answer.Status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(!answer.Body.empty(), c.body) << c.method << " " << c.target;
        if (c.status == 405) {
            EXPECT_EQ(HeaderValue(answer, "Allow"), "GET, HEAD");
        }
    }
    // Six requests and two collections: the front page, the refused methods and the unknown page
    // never reach the server.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 2);
}

TEST_F(Exporter, TwentyScrapesInTwoSecondsMakeOneCollectionWithAFiveSecondMinimumInterval) {
    ScriptCycle(Server());
    TExporterOptions options = Options();
    options.MinInterval = 5s;
    TExporter exporter(options, 10s);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        const THttpAnswer answer = HttpGet(exporter.Port(), "/metrics");
        ASSERT_EQ(answer.Status, 200);
        EXPECT_TRUE(Up(answer, 1)) << answer.Body;
        // Every scrape but the first says whose result it got.
        EXPECT_EQ(answer.Body.rfind("# The result of the collection that finished ", 0) == 0, i > 0)
            << answer.Body;
        // Sleeping until a fixed point, not for a fixed time, keeps the time spent on requests
        // from adding up: the twentieth wait ends 2 s after the start.
        std::this_thread::sleep_until(started + (i + 1) * 100ms);
    }
    // The twenty scrapes came within the interval of the first collection.
    ASSERT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
}

// Here the call timeout of one second ends the wait, not the scrape's bound of ten. The collection
// is over while its call is still stuck, and that call alone must keep a new collection from
// starting.
TEST_F(ExporterWithCallBound, AStuckCallAndRepeatedScrapesNeverStartASecondCollection) {
    ScriptCycle(Server());
    fakeclient::Hold("isc_service_query");
    TExporter exporter(Options(), 10s);
    const THttpAnswer first = HttpGet(exporter.Port(), "/metrics");
    EXPECT_TRUE(Up(first, 0)) << first.Body;
    // Well under the scrape's ten-second bound, so it was the call timeout that gave the answer.
    EXPECT_LT(first.Seconds, 5.0);
    // The collection gave up on its call and returned; the call is still out.
    ASSERT_TRUE(WaitIdle(exporter));
    // Idle and yet one cycle running: the state that WaitIdle alone does not reveal.
    ASSERT_EQ(BoundedCyclesRunning(), 1);
    for (int i = 0; i < 20; ++i) {
        const THttpAnswer again = HttpGet(exporter.Port(), "/metrics");
        EXPECT_TRUE(Up(again, 0)) << again.Body;
        EXPECT_LT(again.Seconds, 0.5);
    }
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);

    fakeclient::Release("isc_service_query");
    // The stuck thread must have left the library before the fake is reset and scripted anew, or
    // it could use up part of the new script.
    ASSERT_TRUE(WaitNoCallOut());
    // The given-up cycle left part of its script unread.
    fakeclient::Reset();
    ScriptCycle(Server());
    const THttpAnswer back = HttpGet(exporter.Port(), "/metrics");
    EXPECT_TRUE(Up(back, 1)) << back.Body;
    // One and not two, because the reset also cleared the calls recorded before it.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
}

TEST_F(ExporterWithCallBound, AStopAfterAGiveUpLeavesTheLibraryLoadedUntilTheStuckCallReturns) {
    ScriptCycle(Server());
    fakeclient::Hold("isc_service_query");
    {
        // The inner block ends the exporter while the query is still held, so its destructor must
        // return without waiting for the stuck call.
        TExporter exporter(Options(), 10s);
        EXPECT_TRUE(Up(HttpGet(exporter.Port(), "/metrics"), 0));
        ASSERT_TRUE(WaitIdle(exporter));
    }
    // The held call's thread is inside the library.
    EXPECT_FALSE(UnloadClientLibraryIfIdle());
    fakeclient::Release("isc_service_query");
    ASSERT_TRUE(WaitNoCallOut());
    EXPECT_TRUE(UnloadClientLibraryIfIdle());
}

TEST_F(Exporter, AScrapeAnswersUpZeroBeforeItsScrapeTimeoutWhileTheServerIsSilent) {
    ScriptCycle(Server());
    fakeclient::Hold("isc_service_attach");
    // The exporter's own bound is 60 s, so an answer within a second can only come from the
    // timeout the scraper states in its header.
    TExporter exporter(Options(), 60s);
    const THttpAnswer answer = HttpGetAt("127.0.0.1", exporter.Port(), "/metrics",
                                         "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n");
    ASSERT_EQ(answer.Status, 200);
    EXPECT_TRUE(Up(answer, 0)) << answer.Body;
    // Strictly less than the stated second: an answer at the full timeout would reach a scraper
    // that had already given up.
    EXPECT_LT(answer.Seconds, 1.0);
    fakeclient::Release("isc_service_attach");
    // Answering the scrape did not end the collection. It runs on until the release, and it has to
    // finish before TearDown unloads the library.
    ASSERT_TRUE(WaitIdle(exporter));
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
}

TEST_F(Exporter, EightIdleHalfOpenConnectionsDoNotDelayAScrape) {
    ScriptCycle(Server());
    TExporter exporter(Options(), 10s);
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        const int socket = ConnectTo("127.0.0.1", exporter.Port());
        ASSERT_GE(socket, 0);
        // The blank line that ends the headers is missing, so the server has to go on waiting for
        // the rest of each request.
        const std::string half = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return; without
        // it a SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(socket, half.data(), half.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(half.size()));
        idle.push_back(socket);
    }
    const THttpAnswer answer = HttpGet(exporter.Port(), "/metrics");
    // The idle connections stay open until the scrape has its answer, and are closed before the
    // checks, since a failing ASSERT leaves the function at once.
    for (const int socket : idle)
        ::close(socket);
    ASSERT_EQ(answer.Status, 200);
    EXPECT_TRUE(Up(answer, 1)) << answer.Body;
    EXPECT_LT(answer.Seconds, 2.0);
}

TEST_F(Exporter, ListensOnIpv6AndIpv4LoopbackAlike) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        // Drops the scripts and recorded calls of the previous address, so each round starts from
        // the same state.
        fakeclient::Reset();
        ScriptCycle(Server());
        TExporterOptions options = Options();
        options.Listen = std::string(host).find(':') != std::string::npos
                             ? "[" + std::string(host) + "]:0"
                             : std::string(host) + ":0";
        TExporter exporter(options, 10s);
        const THttpAnswer answer = HttpGetAt(host, exporter.Port(), "/metrics");
        ASSERT_EQ(answer.Status, 200) << host;
        EXPECT_TRUE(Up(answer, 1)) << host << answer.Body;
    }
}

} // namespace
