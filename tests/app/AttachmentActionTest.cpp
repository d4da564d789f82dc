// Ending an attachment and cancelling its statement from the tree, through the fake client library.
#include "WindowTestSupport.h"

#include "app/Pictures.h"
#include "app/TestHooks.h"
#include "fake/FakeClientControl.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Drives the attachment menu of the tree as a user would, with scripted replies in place of a
// server. A test first connects with Details on, which puts three attachments under one database,
// then queues the replies for the action and for the refresh after it, and only then picks a menu
// item. The replies have to be queued before the step that uses them. The question to the user is
// answered from `answer_` and recorded in `questions_`, while message boxes end up in `boxes_`.
// What was sent is read back from the fake library's record of calls.
const std::string databaseName = "localhost:/db/a.fdb";
using Bytes = std::vector<std::uint8_t>;

// The server's answer to the records request: `deleted` rows deleted.
fakeclient::Outcome Deleted(std::uint8_t deleted) {
    // The tests pass 1 for an attachment that was still there and 0 for one that had already
    // ended.
    return fakeclient::Reply({23, 29, 0, 13, 4, 0, 0, 0, 0,  0, 14, 4,       0, 0, 0, 0,
                              0,  15, 4, 0,  0, 0, 0, 0, 16, 4, 0,  deleted, 0, 0, 0, 1});
}

class AttachmentActions : public QuestionWindowTest {
protected:
    // Connected with Details on: ANN (3) from isql-fb, the monitor's own (5), BOB (8).
    void ConnectWithDetails() {
        Open();
        Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
        server_.databases = {{"/db/a.fdb", {"ANN", "SYSDBA", "BOB"}}};
        ScriptCycle(server_);
        ScriptAttachments();
        Click("ConnectBtn");
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
        ASSERT_EQ(Database()->childCount(), 3);
    }
    void ScriptAttachments() {
        fakeclient::ScriptResultSet(AttachmentRows({
            AttachmentRow(3, "ANN", "127.0.0.1/40001", "/usr/bin/isql-fb", 321, true, false),
            AttachmentRow(5, "SYSDBA", "127.0.0.1/40002", "/usr/bin/vantrel", 654, true, true),
            AttachmentRow(8, "BOB", "127.0.0.1/40003", "/usr/bin/isql-fb", 322, false, false),
        }));
    }
    // The action's own attachment, statement and answer, then the cycle that follows it.
    void ScriptActionAndCycle(const fakeclient::Outcome& records) {
        ScriptAction(records);
        ScriptCycle(server_);
        ScriptAttachments();
    }
    void ScriptAction(const fakeclient::Outcome& records) {
        fakeclient::ScriptFor("isc_attach_database", databaseName, fakeclient::Outcome{});
        fakeclient::ScriptFor("isc_database_info", databaseName,
                              fakeclient::Reply(DialectAnswer(3)));
        fakeclient::ResultSet marker;
        marker.parameters = {{581, 0, 0, 8}};
        fakeclient::ScriptResultSet(marker);
        fakeclient::Script("isc_dsql_sql_info", records);
    }
    // A whole cycle with details: the attachments, and no statements or transactions, so a
    // statement scripted after them reaches whoever comes next.
    void ScriptWholeDetailsCycle() {
        ScriptCycle(server_);
        ScriptAttachments();
        fakeclient::ScriptResultSet({});
        fakeclient::ScriptResultSet({});
    }
    QTreeWidgetItem* Database() { return Root(1)->child(1); }
    // Opens the node's context menu with the mouse; the menu, or nullptr when none came.
    QMenu* MenuAt(QTreeWidgetItem* item) {
        QTreeWidget* tree = C().TreeView;
        for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent())
            parent->setExpanded(true);
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &event);
        return OpenMenu();
    }
    QMenu* OpenMenu() {
        QMenu* menu = Form().findChild<QMenu*>(QStringLiteral("AttachmentMenu"));
        return menu != nullptr && menu->isVisible() ? menu : nullptr;
    }
    void CloseMenus() {
        for (QMenu* menu : Form().findChildren<QMenu*>(QStringLiteral("AttachmentMenu")))
            menu->close();
        QApplication::processEvents();
    }
    // Picks the menu item named `item`, then waits for the work it started.
    void Pick(QMenu* menu, const char* item) {
        PickOnly(menu, item);
        ASSERT_TRUE(WaitForWork());
    }
    // Picks it without waiting, as while a cycle is out.
    void PickOnly(QMenu* menu, const char* item) {
        ASSERT_NE(menu, nullptr) << item;
        QAction* action = menu->findChild<QAction*>(QString::fromLatin1(item));
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
        menu->close();
    }
    // The next tick's cycle, held at its first service query, which answers `first`.
    void TickHeldAtTheFirstQuery(const fakeclient::Outcome& first) {
        fakeclient::Script("isc_service_query", first);
        HoldTheNextTick();
    }
    void HoldTheNextTick() {
        fakeclient::Hold("isc_service_query");
        TickOnly();
        ASSERT_TRUE(WaitUntilHeld("isc_service_query"));
    }
    // Lets posted work (an action's turn) start, then waits for it.
    void SettleEvents() {
        QApplication::processEvents();
        ASSERT_TRUE(WaitForWork());
    }
    // How many times the server was asked to do `statement`.
    static int Prepared(const char* statement) {
        const auto prepared = fakeclient::CallsTo("isc_dsql_prepare");
        return static_cast<int>(
            std::count_if(prepared.begin(), prepared.end(),
                          [&](const fakeclient::Call& call) { return call.text == statement; }));
    }

    FakeServer server_;
};

TEST_F(AttachmentActions, OfferedForOtherAttachmentsOnlyWithDetailsAndByTheMenuKeyToo) {
    ConnectWithDetails();
    QMenu* menu = MenuAt(Database()->child(0));
    ASSERT_NE(menu, nullptr);
    std::vector<QString> texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->text());
    // Compares the whole list, so an additional item or another order fails too.
    EXPECT_EQ(texts, (std::vector<QString>{"End Attachment...", "Cancel Statement..."}));
    CloseMenus();
    // The monitor's own attachment, a database node and a root have no such menu.
    for (QTreeWidgetItem* item : {Database()->child(1), Database(), Root(0)}) {
        EXPECT_EQ(MenuAt(item), nullptr) << item->text(0).toStdString();
        CloseMenus();
    }
    // The keyboard's menu key acts on the current node: pressed on the window, it reaches the
    // tree that has the focus.
    Form().activateWindow();
    C().TreeView->setFocus();
    // The window system grants focus with a delay, and a key sent earlier would not reach the
    // tree.
    ASSERT_TRUE(QTest::qWaitFor([&] { return C().TreeView->hasFocus(); }, 2000));
    C().TreeView->setCurrentItem(Database()->child(2));
    QTest::keyClick(Form().windowHandle(), Qt::Key_Menu);
    EXPECT_NE(OpenMenu(), nullptr);
    CloseMenus();
    C().TreeView->setCurrentItem(Database()->child(1));
    QTest::keyClick(Form().windowHandle(), Qt::Key_Menu);
    EXPECT_EQ(OpenMenu(), nullptr);
    CloseMenus();

    // Without details the user nodes stand for no attachment.
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    ScriptCycle(server_);
    Tick();
    EXPECT_EQ(MenuAt(Database()->child(0)), nullptr);
    EXPECT_TRUE(questions_.empty());
}

// The actions are shown where they cannot be used, disabled and saying why, so they can be found.
TEST_F(AttachmentActions, WhereTheyCannotBeUsedTheItemsAreShownDisabledWithTheReason) {
    ConnectWithDetails();
    struct Case {
        const char* what;
        std::function<QTreeWidgetItem*()> node;
        bool details;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the monitor's own", [&] { return Database()->child(1); }, true, "monitor's own"},
        {"a name of the union", [&] { return Root(2)->child(0); }, true, "several attachments"},
        {"without details", [&] { return Database()->child(0); }, false, "View > Details"},
        {"a name of the union without details", [&] { return Root(2)->child(0); }, false,
         "View > Details"},
    };
    for (const Case& test : cases) {
        auto* details = Form().findChild<QAction*>(QStringLiteral("DetailsItem"));
        if (details->isChecked() != test.details) {
            details->trigger();
            server_.databases = {{"/db/a.fdb", {"ANN", "SYSDBA", "BOB"}}};
            ScriptCycle(server_);
            if (test.details)
                ScriptAttachments();
            Tick();
        }
        QTreeWidgetItem* node = test.node();
        EXPECT_EQ(MenuAt(node), nullptr) << test.what;
        QMenu* hint = VisibleMenu("AttachmentHintMenu");
        ASSERT_NE(hint, nullptr) << test.what;
        EXPECT_TRUE(hint->toolTipsVisible());
        std::vector<QString> texts;
        for (QAction* action : hint->actions()) {
            texts.push_back(action->text());
            EXPECT_FALSE(action->isEnabled()) << test.what;
            EXPECT_TRUE(action->toolTip().contains(QString::fromUtf8(test.reason)))
                << test.what << ": " << action->toolTip().toStdString();
            EXPECT_EQ(action->statusTip(), action->toolTip()) << test.what;
            // A disabled item does nothing, whatever reaches it.
            action->trigger();
        }
        EXPECT_EQ(texts, (std::vector<QString>{"End Attachment...", "Cancel Statement..."}));
        hint->close();
        QApplication::processEvents();
    }
    EXPECT_TRUE(questions_.empty());
    // The monitor's own node keeps its text and shows a picture of its own.
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    ScriptCycle(server_);
    ScriptAttachments();
    Tick();
    QTreeWidgetItem* own = Database()->child(1);
    EXPECT_EQ(own->text(0), "SYSDBA");
    const QImage shown = own->icon(0).pixmap(TreePictureSize, TreePictureSize).toImage();
    const QImage ownPicture =
        OwnAttachmentIcon().pixmap(TreePictureSize, TreePictureSize).toImage();
    EXPECT_EQ(shown, ownPicture);
    for (QTreeWidgetItem* other : {Database()->child(0), Database()->child(2)})
        EXPECT_TRUE(ShowsPicture(other, TreePicture::User)) << other->text(0).toStdString();
    // Without details the same user's node is a user like any other.
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    ScriptCycle(server_);
    Tick();
    EXPECT_TRUE(ShowsPicture(Database()->child(1), TreePicture::User));
}

TEST_F(AttachmentActions, DeclinedNothingIsSentAndTheQuestionNamesTheAttachment) {
    ConnectWithDetails();
    answer_ = false;
    // Connecting attaches to the database as well, so the test compares with the count from before
    // the question instead of with zero.
    const int attaches = fakeclient::CountOf("isc_attach_database");
    Pick(MenuAt(Database()->child(0)), "EndAttachmentItem");
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].first, "Vantrel");
    EXPECT_EQ(questions_[0].second.toStdString(),
              "End attachment 3 of user ANN, from 127.0.0.1/40001, process /usr/bin/isql-fb "
              "(321)?\nWhat it has not committed is rolled back.");
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), attaches);
    EXPECT_EQ(fakeclient::CountOf("isc_dsql_describe_bind"), 0);
    EXPECT_EQ(fakeclient::CountOf("isc_dsql_sql_info"), 0);
    EXPECT_TRUE(boxes_.empty());
}

// A process name that turns the text after it around could make the question name another
// attachment than the one acted on: such characters are shown as marks.
TEST_F(AttachmentActions, ACharacterThatCouldTurnTheQuestionAroundIsShownMarked) {
    Open();
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    server_.databases = {{"/db/a.fdb", {"ANN"}}};
    ScriptCycle(server_);
    // The three escaped bytes are U+202E in UTF-8. The literal is split after them because the "f"
    // of "fdb" is a hex digit and would be read as part of the last escape.
    fakeclient::ScriptResultSet(AttachmentRows({AttachmentRow(3, "ANN", "127.0.0.1/40001",
                                                              "/usr/bin/\xE2\x80\xAE"
                                                              "fdb.exe",
                                                              321, true, false)}));
    Click("ConnectBtn");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    answer_ = false;
    Pick(MenuAt(Database()->child(0)), "CancelStatementItem");
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_TRUE(questions_[0].second.contains(QStringLiteral("/usr/bin/\\u{202E}fdb.exe")))
        << questions_[0].second.toStdString();
    // The mark has to replace the character, not stand beside it.
    EXPECT_FALSE(questions_[0].second.contains(QChar(0x202E)));
}

TEST_F(AttachmentActions, ConfirmedTheNumberTravelsAsAParameterThenTheTreeIsRefreshed) {
    ConnectWithDetails();
    const int cycles = fakeclient::CountOf("isc_service_query");
    ScriptActionAndCycle(Deleted(1));
    Pick(MenuAt(Database()->child(2)), "CancelStatementItem");
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].second.toStdString(),
              "Cancel the statement of attachment 8 of user BOB, from 127.0.0.1/40003, process "
              "/usr/bin/isql-fb (322)?");
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    // The program's own statement, the number as a BIGINT parameter of its own.
    const auto prepared = fakeclient::CallsTo("isc_dsql_prepare");
    ASSERT_FALSE(prepared.empty());
    // Exactly one match: the cycles prepare statements too, and the action must not be sent twice.
    EXPECT_EQ(std::count_if(prepared.begin(), prepared.end(),
                            [](const fakeclient::Call& call) {
                                return call.text == CancelStatementStatement;
                            }),
              1);
    const auto executes = fakeclient::CallsTo("isc_dsql_execute");
    // The action's execute is recognised by having parameters.
    const auto withParameter =
        std::find_if(executes.begin(), executes.end(),
                     [](const fakeclient::Call& call) { return !call.parameters.empty(); });
    ASSERT_NE(withParameter, executes.end());
    ASSERT_EQ(withParameter->parameters.size(), 1u);
    EXPECT_EQ(withParameter->parameters[0].sqltype, 580);
    // Attachment 8 as an eight-byte integer, lowest byte first.
    EXPECT_EQ(withParameter->parameters[0].bytes, (Bytes{8, 0, 0, 0, 0, 0, 0, 0}));
    // The action's attachment let go, and a cycle followed it at once.
    EXPECT_FALSE(DatabaseAttached());
    EXPECT_GT(fakeclient::CountOf("isc_service_query"), cycles);
    EXPECT_EQ(Database()->childCount(), 3);
}

// A word back for every action: what was done on the status line, a refusal in a box.
TEST_F(AttachmentActions, TheStatusLineSaysWhatAnActionDidAndARefusalStaysABox) {
    ConnectWithDetails();
    struct Case {
        const char* item;
        int node;
        bool refused;
        std::uint8_t changed;
        const char* word; // after the status; nothing: no word
        const char* box;  // nothing: no box
    };
    const std::vector<Case> cases = {
        {"EndAttachmentItem", 0, false, 1, "Attachment 3 of ANN ended.", nullptr},
        {"CancelStatementItem", 2, false, 1, "The statement of attachment 8 was cancelled.",
         nullptr},
        {"EndAttachmentItem", 0, false, 0, nullptr, "Attachment 3 had ended already."},
        // Last: its records answer is never asked for.
        {"EndAttachmentItem", 2, true, 1, nullptr,
         "no permission for DELETE access to TABLE MON$ATTACHMENTS."},
    };
    for (const Case& test : cases) {
        boxes_.clear();
        ScriptActionAndCycle(Deleted(test.changed));
        if (test.refused)
            fakeclient::Script("isc_dsql_execute",
                               fakeclient::Failure(335544352,
                                                   {"no permission for DELETE access to TABLE "
                                                    "MON$ATTACHMENTS"},
                                                   -551));
        Pick(MenuAt(Database()->child(test.node)), test.item);
        const QString status = StatusText();
        EXPECT_TRUE(status.startsWith("Last refresh at ")) << status.toStdString();
        if (test.word != nullptr) {
            EXPECT_TRUE(status.endsWith(QStringLiteral(". ") + test.word)) << status.toStdString();
        } else {
            EXPECT_FALSE(status.contains("ended") || status.contains("cancelled"))
                << status.toStdString();
        }
        if (test.box != nullptr) {
            ASSERT_EQ(boxes_.size(), 1u) << test.box;
            EXPECT_EQ(boxes_[0].second, test.box);
        } else {
            EXPECT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
        }
    }
    // The next cycle has its own word.
    ScriptCycle(server_);
    ScriptAttachments();
    Tick();
    EXPECT_FALSE(StatusText().contains("Attachment")) << StatusText().toStdString();
}

TEST_F(AttachmentActions, ARefusalShowsTheServersMessageInOneBox) {
    ConnectWithDetails();
    ScriptActionAndCycle(Deleted(1));
    // The action executes before the refresh does, so it is the action that meets this failure.
    fakeclient::Script("isc_dsql_execute",
                       fakeclient::Failure(335544352,
                                           {"no permission for DELETE access to TABLE "
                                            "MON$ATTACHMENTS"},
                                           -551));
    Pick(MenuAt(Database()->child(0)), "EndAttachmentItem");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].first, "Vantrel");
    // The scripted text has no full stop at its end; the box adds one.
    EXPECT_EQ(boxes_[0].second, "no permission for DELETE access to TABLE MON$ATTACHMENTS.");
    EXPECT_FALSE(DatabaseAttached());
    // The cycle after it still ran and shows the tree.
    EXPECT_EQ(Database()->childCount(), 3);
}

TEST_F(AttachmentActions, AnAttachmentThatEndedMeanwhileSaysSo) {
    ConnectWithDetails();
    // The server accepts the statement but deletes no row, which is reported as an attachment
    // already ended and not as an error.
    ScriptActionAndCycle(Deleted(0));
    Pick(MenuAt(Database()->child(0)), "EndAttachmentItem");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, "Attachment 3 had ended already.");
}

TEST_F(AttachmentActions, AResultArrivingAfterDisconnectIsDropped) {
    ConnectWithDetails();
    ScriptActionAndCycle(Deleted(1));
    // Keeps the worker inside the call until it is released. Pick cannot be used here, since it
    // waits for the work to finish.
    fakeclient::Hold("isc_dsql_execute");
    QMenu* menu = MenuAt(Database()->child(0));
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("EndAttachmentItem"))->trigger();
    menu->close();
    ASSERT_TRUE(WaitUntilHeld("isc_dsql_execute"));
    // Disconnecting while the call is held makes the result arrive at a window that no longer has
    // a connection.
    Click("DisconnectBtn");
    fakeclient::Release("isc_dsql_execute");
    ASSERT_TRUE(WaitForWork());
    EXPECT_TRUE(QTest::qWaitFor([] { return TServerWorker::Running() == 0; }, 5000));
    // A result still in the event queue is handled here, so the checks below would catch a late
    // box or a refilled tree.
    QApplication::processEvents();
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    EXPECT_EQ(Root(1)->childCount(), 0);
    ExpectState(WindowState::Idle);
}

// An action confirmed while a cycle is out waits for it; when that cycle fails, the action is
// never sent, not with that cycle's end nor with a later one, and the failure's box says so.
struct FailingCycle {
    const char* name;
    fakeclient::Outcome failure;
    const char* failureText;
    const char* statusStart;
};

class ActionWaitingForAFailingCycle : public AttachmentActions,
                                      public ::testing::WithParamInterface<FailingCycle> {};

TEST_P(ActionWaitingForAFailingCycle, IsNeverSentAndTheFailuresBoxSaysSo) {
    ConnectWithDetails();
    TickHeldAtTheFirstQuery(GetParam().failure);
    PickOnly(MenuAt(Database()->child(0)), "EndAttachmentItem");
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_TRUE(boxes_.empty());

    fakeclient::Release("isc_service_query");
    ASSERT_TRUE(WaitForWork());
    SettleEvents();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second.toStdString(),
              std::string(GetParam().failureText) +
                  "\nAttachment 3 was not ended: the refresh it waited for failed.");
    EXPECT_EQ(Prepared(EndAttachmentStatement), 0);
    EXPECT_TRUE(StatusText().startsWith(QString::fromLatin1(GetParam().statusStart)))
        << StatusText().toStdString();

    // The server answers again: the next cycle brings the tree back and sends nothing.
    ScriptCycle(server_);
    ScriptAttachments();
    Tick();
    SettleEvents();
    EXPECT_EQ(Database()->childCount(), 3);
    EXPECT_EQ(Prepared(EndAttachmentStatement), 0);
    EXPECT_EQ(fakeclient::CountOf("isc_dsql_sql_info"), 0);
    EXPECT_EQ(boxes_.size(), 1u);
    ExpectState(WindowState::Polling);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ActionWaitingForAFailingCycle,
    ::testing::Values(
        FailingCycle{"ItsOwnFailure",
                     fakeclient::Failure(335544344, {"I/O error during \"read\" operation"}),
                     "I/O error during \"read\" operation.", "Last refresh failed at "},
        FailingCycle{"TheServerLost",
                     fakeclient::Failure(335544726, {"Error reading data from the connection."}),
                     "Error reading data from the connection.", "Server unreachable since "}),
    [](const ::testing::TestParamInfo<FailingCycle>& info) {
        return std::string(info.param.name);
    });

// Two actions confirmed while a cycle is out: once it ends well, each goes with a cycle of its
// own, in the order confirmed, and neither is sent twice.
TEST_F(AttachmentActions, ActionsConfirmedWhileACycleIsOutEachGoOnceInTurnAfterIt) {
    ConnectWithDetails();
    // The held cycle, then each action with the cycle that follows it.
    ScriptWholeDetailsCycle();
    ScriptAction(Deleted(1));
    ScriptWholeDetailsCycle();
    ScriptActionAndCycle(Deleted(1));
    HoldTheNextTick();
    PickOnly(MenuAt(Database()->child(0)), "EndAttachmentItem");
    CloseMenus();
    PickOnly(MenuAt(Database()->child(2)), "CancelStatementItem");
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(Prepared(EndAttachmentStatement) + Prepared(CancelStatementStatement), 0);

    fakeclient::Release("isc_service_query");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Prepared(CancelStatementStatement) > 0 && !Form().IsBusy(); }, 5000));
    SettleEvents();
    EXPECT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    std::vector<std::string> statements;
    for (const fakeclient::Call& call : fakeclient::CallsTo("isc_dsql_prepare"))
        if (call.text == EndAttachmentStatement || call.text == CancelStatementStatement)
            statements.push_back(call.text);
    EXPECT_EQ(statements,
              (std::vector<std::string>{EndAttachmentStatement, CancelStatementStatement}));

    // A later cycle sends neither again.
    ScriptCycle(server_);
    ScriptAttachments();
    Tick();
    SettleEvents();
    EXPECT_EQ(Prepared(EndAttachmentStatement), 1);
    EXPECT_EQ(Prepared(CancelStatementStatement), 1);
    EXPECT_EQ(Database()->childCount(), 3);
    EXPECT_FALSE(DatabaseAttached());
}

// The cycle out loses the server while the question is open: the yes that follows finds no
// connection that answers, so nothing is sent, and a box of its own, after the loss's, says so.
TEST_F(AttachmentActions, AnActionConfirmedAfterItsCycleLostTheServerIsNotSentAndSaysSo) {
    ConnectWithDetails();
    TickHeldAtTheFirstQuery(
        fakeclient::Failure(335544726, {"Error reading data from the connection."}));
    bool endedWhileAsked = false;
    TTestHooks::SetQuestionPresenter(
        [this, &endedWhileAsked](const QString& caption, const QString& text) {
            questions_.emplace_back(caption, text);
            fakeclient::Release("isc_service_query");
            endedWhileAsked = QTest::qWaitFor([this] { return !Form().IsBusy(); }, 5000);
            return true;
        });
    PickOnly(MenuAt(Database()->child(2)), "CancelStatementItem");
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_TRUE(endedWhileAsked);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].second, "Error reading data from the connection.");
    EXPECT_EQ(boxes_[1].second,
              "The statement of attachment 8 was not cancelled: the refresh it waited for "
              "failed.");
    EXPECT_EQ(mostOpenBoxes_, 1);

    ScriptCycle(server_);
    ScriptAttachments();
    Tick();
    SettleEvents();
    EXPECT_EQ(Database()->childCount(), 3);
    EXPECT_EQ(Prepared(CancelStatementStatement), 0);
    EXPECT_EQ(boxes_.size(), 2u);
}

} // namespace
