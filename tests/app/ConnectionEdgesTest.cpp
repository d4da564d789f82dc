// The connection's edges through the fake client library: results in flight, outages, leaks,
// bounds.
#include "WindowTestSupport.h"

#include "app/ServerWorker.h"
#include "app/TestHooks.h"
#include "fake/FakeClientControl.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using ConnectionEdges = WindowTest;

FakeServer TwoDatabases() {
    FakeServer server;
    server.attachments = 7;
    server.databases = {
        {"/srv/db/sales.fdb", {"SYSDBA", "alice"}, false},
        {"/srv/db/stock.fdb", {"carol"}, false},
    };
    return server;
}

const fakeclient::Outcome& ReadFailed() {
    static const fakeclient::Outcome failure =
        fakeclient::Failure(335544726, {"Error reading data from the connection."});
    return failure;
}

// Counts the results the workers hand to the window's event queue, and waits for them without
// handling any event, so a test can click while a result is on its way.
class Postings {
public:
    Postings() {
        TTestHooks::SetResultPosted([this] {
            const std::lock_guard guard(lock_);
            ++count_;
            posted_.notify_all();
        });
    }
    ~Postings() { TTestHooks::SetResultPosted({}); }
    Postings(const Postings&) = delete;
    Postings& operator=(const Postings&) = delete;
    bool WaitFor(int count) {
        std::unique_lock wait(lock_);
        return posted_.wait_for(wait, std::chrono::seconds(5), [&] { return count_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    int count_ = 0;
};

// Service handles the fake library's record still holds open.
std::set<std::uint32_t> OpenServiceHandles() {
    std::set<std::uint32_t> open;
    for (const fakeclient::Call& call : fakeclient::Calls()) {
        if (call.entryPoint == "isc_service_attach" && call.handleOut != 0)
            open.insert(call.handleOut);
        else if (call.entryPoint == "isc_service_detach")
            open.erase(call.handleIn);
    }
    return open;
}

TEST_F(ConnectionEdges, DisconnectWhileTheAttachResultIsOnItsWayGoesIdleAndDropsIt) {
    Open();
    ScriptCycle(TwoDatabases());
    fakeclient::Hold("isc_service_attach");
    ClickOnly("ConnectBtn");
    ASSERT_TRUE(WaitUntilHeld("isc_service_attach"));
    Postings postings;
    fakeclient::Release("isc_service_attach");
    ASSERT_TRUE(postings.WaitFor(1));
    // The click itself, before the window has handled the attach's result; then the result.
    C().DisconnectBtn->click();
    QCoreApplication::sendPostedEvents();
    ExpectStateWithoutServer(WindowState::Idle);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Root(i)->childCount(), 0) << i;
    EXPECT_EQ(fakeclient::CountOf("isc_service_query"), 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(5)));
    EXPECT_FALSE(ServiceAttached());
}

TEST_F(ConnectionEdges, DisconnectWhileACycleResultIsOnItsWayLeavesTheIdleTreeEmptyAndNoBox) {
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case& c : {Case{"complete cycle", false}, Case{"failed cycle", true}}) {
        SCOPED_TRACE(c.name);
        Open();
        ConnectTo(TwoDatabases());
        ASSERT_TRUE(boxes_.empty());
        if (c.fails)
            fakeclient::Script("isc_service_query", fakeclient::Failure(335544344, {"I/O error"}));
        else
            ScriptCycle(TwoDatabases());
        fakeclient::Hold("isc_service_query");
        TickOnly();
        ASSERT_TRUE(WaitUntilHeld("isc_service_query"));
        Postings postings;
        fakeclient::Release("isc_service_query");
        ASSERT_TRUE(postings.WaitFor(1));
        C().DisconnectBtn->click();
        QCoreApplication::sendPostedEvents();
        ExpectStateWithoutServer(WindowState::Idle);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Root(i)->childCount(), 0) << i;
        EXPECT_TRUE(boxes_.empty());
        CloseForm();
        fakeclient::Reset();
    }
}

TEST_F(ConnectionEdges, ResumeDuringAReportedOutageKeepsPollingAndTheTreeComesBack) {
    Open();
    ConnectTo(TwoDatabases());
    fakeclient::Script("isc_service_query", ReadFailed());
    Tick();
    ASSERT_EQ(boxes_.size(), 1u);
    Click("StopBtn");
    ExpectStateWithoutServer(WindowState::Paused);

    // Resume while the server is still away: its attach fails quietly and the timer runs on.
    fakeclient::Script("isc_service_attach",
                       fakeclient::Failure(335544721, {"Unable to complete network request."}));
    Click("ResumeBtn");
    EXPECT_EQ(boxes_.size(), 1u);
    ExpectStateWithoutServer(WindowState::Polling);
    EXPECT_TRUE(StatusText().startsWith("Server unreachable since ")) << StatusText().toStdString();

    // The server is back: the next tick brings the tree back by itself.
    ScriptCycle(TwoDatabases());
    Tick();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Root(1)->childCount(), 3);
    ExpectState(WindowState::Polling);
}

TEST_F(ConnectionEdges, AHungDetachOfTheOldConnectionNeverHoldsTheNewOne) {
    Open();
    ConnectTo(TwoDatabases());
    fakeclient::Hold("isc_service_detach");
    ClickOnly("DisconnectBtn");
    ASSERT_TRUE(WaitUntilHeld("isc_service_detach"));
    ExpectStateWithoutServer(WindowState::Idle);

    ScriptCycle(TwoDatabases());
    ClickOnly("ConnectBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Root(1)->childCount() == 3; }, 5000));
    // Every tick of the new connection runs its cycle while the old detach is still out.
    for (int tick = 1; tick <= 3; ++tick) {
        FakeServer next = TwoDatabases();
        next.attachments = 10 + tick;
        ScriptCycle(next);
        TickOnly();
        const QString summary = QStringLiteral("Attachments = %1, Databases = 2").arg(10 + tick);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Root(1)->child(0)->text(0) == summary; }, 5000))
            << tick << ": " << Root(1)->child(0)->text(0).toStdString();
    }
    EXPECT_EQ(fakeclient::HeldCount(), 1);
    ExpectStateWithoutServer(WindowState::Polling);
    fakeclient::Release("isc_service_detach");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConnectionEdges, FailedServiceQueriesLeaveNoServiceAttachmentOpen) {
    Open();
    ConnectTo(TwoDatabases());
    for (int tick = 1; tick <= 5; ++tick) {
        fakeclient::Script("isc_service_query", fakeclient::Failure(335544344, {"I/O error"}));
        Tick();
        // The handle the failed query cost is detached before any fresh attach.
        EXPECT_LE(OpenServiceHandles().size(), 1u) << "tick " << tick;
    }
    EXPECT_EQ(boxes_.size(), 5u);
    EXPECT_TRUE(OpenServiceHandles().empty());
    const int attaches = fakeclient::CountOf("isc_service_attach");
    EXPECT_EQ(attaches, 5);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), attaches);

    // The server answers again: one attachment, the current one.
    ScriptCycle(TwoDatabases());
    Tick();
    EXPECT_EQ(OpenServiceHandles().size(), 1u);
    EXPECT_EQ(Root(1)->childCount(), 3);
}

TEST_F(ConnectionEdges, DuringAnOutageEveryRefusedAttachIsQuietWhateverItsCode) {
    Open();
    ConnectTo(TwoDatabases());
    fakeclient::Script("isc_service_query", ReadFailed());
    Tick();
    ASSERT_EQ(boxes_.size(), 1u);
    // The reason changes while the server restarts: login refused, an I/O error, refused.
    const std::vector<fakeclient::Outcome> refusals = {
        fakeclient::Failure(LoginRefused, {LoginRefusedText}),
        fakeclient::Failure(335544344, {"I/O error"}),
        fakeclient::Failure(335544721, {"Unable to complete network request."}),
    };
    int tick = 0;
    for (const fakeclient::Outcome& refusal : refusals) {
        ++tick;
        fakeclient::Script("isc_service_attach", refusal);
        Tick();
        EXPECT_EQ(boxes_.size(), 1u) << "tick " << tick;
        EXPECT_TRUE(StatusText().startsWith("Server unreachable since "))
            << StatusText().toStdString();
    }
    EXPECT_TRUE(StatusText().endsWith(", 3 attempts to reconnect failed"))
        << StatusText().toStdString();
    ScriptCycle(TwoDatabases());
    Tick();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Root(1)->childCount(), 3);
    EXPECT_TRUE(StatusText().startsWith("Last refresh at ")) << StatusText().toStdString();
}

TEST_F(ConnectionEdges, ADatabaseWhoseAttachmentWasShutDownIsShownLikeOneThatCannotBeRead) {
    const std::vector<std::pair<std::int32_t, const char*>> codes = {
        {335544856, "connection shutdown"}, {335544528, "database /db/b.fdb shutdown"}};
    for (const auto& [code, text] : codes) {
        SCOPED_TRACE(code);
        Open();
        ConnectTo(FakeServer{});
        ASSERT_TRUE(boxes_.empty());
        // Three databases; the second one's own attachment is shut down while its users are read.
        const FakeServer plain;
        fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseReply(
                                                    4, {"/db/a.fdb", "/db/b.fdb", "/db/c.fdb"})));
        fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply(
                                                    plain.base, plain.lockFiles, plain.messageFiles,
                                                    plain.securityDatabase)));
        fakeclient::Script("isc_service_query",
                           fakeclient::Reply(VersionReply(2, plain.version, plain.implementation)));
        for (const char* name : {"a", "b", "c"}) {
            const std::string database = std::string("localhost:/db/") + name + ".fdb";
            fakeclient::ScriptFor("isc_attach_database", database, fakeclient::Outcome{});
            fakeclient::ScriptFor("isc_database_info", database,
                                  fakeclient::Reply(DialectAnswer(3)));
            if (*name == 'b')
                fakeclient::ScriptFor("isc_database_info", database,
                                      fakeclient::Failure(code, {text}));
            else
                fakeclient::ScriptFor(
                    "isc_database_info", database,
                    fakeclient::Reply(UserNamesAnswer({std::string(1, *name - 32)})));
        }
        Tick();
        EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].second.toStdString());
        ASSERT_EQ(Root(1)->childCount(), 4);
        EXPECT_EQ(ChildTexts(Root(1)->child(1)), std::vector<QString>{"A"});
        EXPECT_EQ(Root(1)->child(2)->childCount(), 0);
        EXPECT_EQ(Root(1)->child(2)->toolTip(0), QString::fromLatin1(text) + ".");
        EXPECT_EQ(ChildTexts(Root(1)->child(3)), std::vector<QString>{"C"});
        // The service connection is fine: the next tick uses it again.
        ScriptCycle(FakeServer{});
        Tick();
        EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
        EXPECT_TRUE(ServiceAttached());
        EXPECT_FALSE(DatabaseAttached());
        CloseForm();
        fakeclient::Reset();
        boxes_.clear();
    }
}

TEST_F(ConnectionEdges, ASilentLinkPastTheCallBoundCountsAsAnOutageAndANewWorkerRecovers) {
    setenv("VANTREL_CALL_TIMEOUT", "1", 1);
    Open();
    unsetenv("VANTREL_CALL_TIMEOUT");
    ConnectTo(TwoDatabases());
    ASSERT_TRUE(boxes_.empty());
    fakeclient::Hold("isc_service_query");
    TickOnly();
    ASSERT_TRUE(WaitUntilHeld("isc_service_query"));
    // Past the bound the cycle is given up: one box, the outage on the status line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty(); }, 20000))
        << StatusText().toStdString();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, "The server did not answer within 1 s.");
    EXPECT_TRUE(WaitForWork());
    EXPECT_TRUE(StatusText().startsWith("Server unreachable since ")) << StatusText().toStdString();
    ExpectStateWithoutServer(WindowState::Polling);

    // The stuck call stays where it is; the next tick attaches afresh through a new worker.
    ScriptCycle(TwoDatabases());
    Tick();
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 2);
    EXPECT_EQ(fakeclient::HeldCount(), 1);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Root(1)->childCount(), 3);
    EXPECT_TRUE(StatusText().startsWith("Last refresh at ")) << StatusText().toStdString();
    fakeclient::Release("isc_service_query");
}

TEST_F(ConnectionEdges, TheStatusLineOutlivesAMenuItemsEmptyStatusTip) {
    Open();
    ConnectTo(TwoDatabases());
    const QString shown = StatusText();
    ASSERT_TRUE(shown.startsWith("Last refresh at ")) << shown.toStdString();
    // What hovering a menu item without a status tip sends to the window.
    QStatusTipEvent empty{QString()};
    QApplication::sendEvent(&Form(), &empty);
    QApplication::processEvents();
    EXPECT_EQ(StatusText(), shown);
    EXPECT_TRUE(C().StatusBar->isVisible());
}

TEST_F(ConnectionEdges, TwentyOutagesAndADisconnectLeaveNoServiceHandleBehind) {
    Open();
    ConnectTo(TwoDatabases());
    for (int outage = 1; outage <= 20; ++outage) {
        // The connection is lost in a query, then the server answers again.
        fakeclient::Script("isc_service_query", ReadFailed());
        Tick();
        ScriptCycle(TwoDatabases());
        Tick();
        ASSERT_EQ(Root(1)->childCount(), 3) << "outage " << outage;
        // Only the live attachment is held: the lost one's handle was detached, which is
        // what makes the client library close its socket.
        EXPECT_EQ(OpenServiceHandles().size(), 1u) << "outage " << outage;
    }
    EXPECT_EQ(boxes_.size(), 20u);
    Click("DisconnectBtn");
    EXPECT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(5)));
    EXPECT_TRUE(OpenServiceHandles().empty());
    EXPECT_FALSE(DatabaseAttached());
}

TEST_F(ConnectionEdges, AnOldDetachsFailureWaitsForTheOpenBoxInsteadOfOpeningASecond) {
    Open();
    ConnectTo(TwoDatabases());
    fakeclient::Script("isc_service_detach", ReadFailed());
    fakeclient::Hold("isc_service_detach");
    ClickOnly("DisconnectBtn");
    ASSERT_TRUE(WaitUntilHeld("isc_service_detach"));
    // Connect against a restarting server: its refusal's box is open when the old detach fails.
    fakeclient::Script("isc_service_attach",
                       fakeclient::Failure(335544721, {"Unable to complete network request."}));
    bool detachHandled = false;
    whileBoxOpen_ = [&] {
        fakeclient::Release("isc_service_detach");
        detachHandled = QTest::qWaitFor([&] { return !Form().IsBusy(); }, 5000);
    };
    Click("ConnectBtn");
    EXPECT_TRUE(detachHandled);
    EXPECT_EQ(mostOpenBoxes_, 1);
    // Neither is lost: the detach's failure follows once the first box is closed.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].second, "Unable to complete network request.");
    EXPECT_EQ(boxes_[1].second, "Error reading data from the connection.");
    ExpectState(WindowState::Idle);
}

TEST_F(ConnectionEdges, ConnectStartsNoWorkerPastTheStuckThreadCap) {
    Open();
    // Each Connect's attach never returns, and Disconnect leaves its thread behind.
    for (int left = 1; left <= StuckWorkerLimit; ++left) {
        fakeclient::Hold("isc_service_attach");
        ClickOnly("ConnectBtn");
        ASSERT_TRUE(QTest::qWaitFor([&] { return fakeclient::HeldCount() == left; }, 5000));
        ClickOnly("DisconnectBtn");
        ExpectStateWithoutServer(WindowState::Idle);
    }
    EXPECT_EQ(TServerWorker::Running(), StuckWorkerLimit);
    ClickOnly("ConnectBtn");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second,
              "3 calls of earlier connections are still stuck in the client library; Connect "
              "waits until one of them ends.");
    ExpectStateWithoutServer(WindowState::Idle);
    EXPECT_EQ(TServerWorker::Running(), StuckWorkerLimit);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), StuckWorkerLimit);

    // Once the stuck calls return, Connect works again.
    fakeclient::Release("isc_service_attach");
    ASSERT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(5)));
    ConnectTo(TwoDatabases());
    EXPECT_EQ(boxes_.size(), 1u);
    ExpectState(WindowState::Polling);
}

TEST_F(ConnectionEdges, AWorkerThreadThatCannotStartLeavesTheWindowIdleWithABox) {
    Open();
    TTestHooks::RefuseThreadStarts(1);
    ClickOnly("ConnectBtn");
    TTestHooks::RefuseThreadStarts(0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].second.startsWith("No thread could be started for the server work: "))
        << boxes_[0].second.toStdString();
    ExpectState(WindowState::Idle);
    EXPECT_EQ(StatusText(), "Not connected");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 0);

    ConnectTo(TwoDatabases());
    ExpectState(WindowState::Polling);
}

} // namespace
