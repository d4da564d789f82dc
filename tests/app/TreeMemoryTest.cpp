// What the user opened, picked and scrolled to in the tree stays so across cycles.
#include "WindowTestSupport.h"

#include "app/TestHooks.h"
#include "fake/FakeClientControl.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include <string>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

FakeServer TwoDatabases(std::vector<std::string> salesUsers = {"SYSDBA", "alice", "Bob", "alice"}) {
    FakeServer server;
    server.attachments = 7;
    server.databases = {
        {"/srv/db/sales.fdb", std::move(salesUsers), false},
        {"/srv/db/stock.fdb", {"ALICE", "carol", "SYSDBA"}, false},
    };
    return server;
}

class TreeMemory : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        TTestHooks::SetQuestionPresenter([](const QString&, const QString&) { return false; });
    }
    void TearDown() override {
        WindowTest::TearDown();
        TTestHooks::SetQuestionPresenter({});
    }
    QTreeWidgetItem* Database(int index) { return Root(1)->child(1 + index); }
    QTreeWidgetItem* Current() { return C().TreeView->currentItem(); }
    void DetailsOn() { Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger(); }
    // One cycle with details of one database whose attachments are `rows`.
    void DetailsCycle(std::vector<std::vector<fakeclient::Cell>> rows) {
        std::vector<std::string> users;
        for (std::size_t i = 0; i < rows.size(); ++i)
            users.push_back("U");
        FakeServer server;
        server.databases = {{"/db/a.fdb", users}};
        ScriptCycle(server);
        fakeclient::ScriptResultSet(AttachmentRows(std::move(rows)));
        Tick();
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    }
    static std::vector<fakeclient::Cell> Row(std::int64_t id, const std::string& user) {
        return AttachmentRow(id, user, "127.0.0.1/4000" + std::to_string(id), "/usr/bin/isql-fb",
                             static_cast<std::int32_t>(300 + id), false, false);
    }
};

TEST_F(TreeMemory, AnOpenedDatabaseAndAPickedUserSurviveThreeCyclesAndGoneNodesLeaveNothing) {
    Open();
    ConnectTo(TwoDatabases());
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    Database(0)->setExpanded(true);
    // The second of two nodes of the same name, under the first database.
    C().TreeView->setCurrentItem(Database(0)->child(3));
    for (int cycle = 0; cycle < 3; ++cycle) {
        ScriptCycle(TwoDatabases());
        Tick();
        EXPECT_TRUE(Database(0)->isExpanded()) << cycle;
        EXPECT_FALSE(Database(1)->isExpanded()) << cycle;
        EXPECT_TRUE(Root(1)->isExpanded());
        EXPECT_TRUE(Root(2)->isExpanded());
        ASSERT_NE(Current(), nullptr) << cycle;
        EXPECT_EQ(Current(), Database(0)->child(3)) << cycle;
        EXPECT_TRUE(Current()->isSelected()) << cycle;
    }

    // The picked node went away: no other takes its place.
    ScriptCycle(TwoDatabases({"SYSDBA", "alice", "Bob"}));
    Tick();
    EXPECT_EQ(Current(), nullptr);
    EXPECT_TRUE(C().TreeView->selectedItems().isEmpty());
    EXPECT_TRUE(Database(0)->isExpanded());
    // A database that went away and came back starts collapsed again.
    FakeServer one = TwoDatabases();
    one.databases.erase(one.databases.begin());
    ScriptCycle(one);
    Tick();
    ASSERT_EQ(Root(1)->childCount(), 2);
    ScriptCycle(TwoDatabases());
    Tick();
    ASSERT_EQ(Root(1)->childCount(), 3);
    EXPECT_FALSE(Database(0)->isExpanded());
}

TEST_F(TreeMemory, WithDetailsThePickedAttachmentIsFollowedByItsIdWhereverItMoves) {
    Open();
    DetailsOn();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN", "BOB"}}};
    ScriptCycle(server);
    fakeclient::ScriptResultSet(AttachmentRows({Row(3, "ANN"), Row(8, "BOB")}));
    Click("ConnectBtn");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    Database(0)->setExpanded(true);
    C().TreeView->setCurrentItem(Database(0)->child(1));
    ASSERT_EQ(Current()->text(0), "BOB");

    // An attachment before it, and its user's name changed: still the same attachment.
    for (int cycle = 0; cycle < 3; ++cycle) {
        DetailsCycle({Row(2, "CAROL"), Row(3, "ANN"), Row(8, cycle == 2 ? "ROBERT" : "BOB")});
        EXPECT_TRUE(Database(0)->isExpanded()) << cycle;
        ASSERT_NE(Current(), nullptr) << cycle;
        EXPECT_EQ(Current(), Database(0)->child(2)) << cycle;
        EXPECT_TRUE(Current()->toolTip(0).startsWith("127.0.0.1/40008")) << cycle;
    }
    // Another attachment of the same user is not it.
    DetailsCycle({Row(3, "ANN"), Row(9, "ROBERT")});
    EXPECT_EQ(Current(), nullptr);
    EXPECT_TRUE(C().TreeView->selectedItems().isEmpty());
}

TEST_F(TreeMemory, TheGroupsOfServerPropertiesOpenAgainWithTheirRoot) {
    Open();
    ConnectTo(TwoDatabases());
    Root(0)->setExpanded(true);
    Root(0)->child(1)->setExpanded(true);
    ScriptCycle(TwoDatabases());
    Tick();
    // The cycle closes the root as designed; its groups wait inside.
    EXPECT_FALSE(Root(0)->isExpanded());
    EXPECT_FALSE(Root(0)->child(1)->isExpanded());
    Root(0)->setExpanded(true);
    EXPECT_TRUE(Root(0)->child(1)->isExpanded());
    EXPECT_FALSE(Root(0)->child(0)->isExpanded());
    // Closed by the user, it stays closed.
    Root(0)->child(1)->setExpanded(false);
    ScriptCycle(TwoDatabases());
    Tick();
    Root(0)->setExpanded(true);
    EXPECT_FALSE(Root(0)->child(1)->isExpanded());
}

TEST_F(TreeMemory, TheScrollPositionStaysAndTheSameNodeStaysOnTop) {
    Open();
    FakeServer server;
    std::vector<std::string> users;
    for (int i = 0; i < 80; ++i)
        users.push_back("USER" + std::to_string(100 + i));
    server.databases = {{"/db/big.fdb", users}};
    ConnectTo(server);
    Database(0)->setExpanded(true);
    QTreeWidget* tree = C().TreeView;
    tree->scrollToItem(Database(0)->child(40), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    const int scrolled = tree->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    ASSERT_EQ(tree->itemAt(0, 0), Database(0)->child(40));
    for (int cycle = 0; cycle < 3; ++cycle) {
        ScriptCycle(server);
        Tick();
        QApplication::processEvents();
        EXPECT_EQ(tree->verticalScrollBar()->value(), scrolled) << cycle;
        EXPECT_EQ(tree->itemAt(0, 0), Database(0)->child(40)) << cycle;
    }
    // Users that left above it: the same node stays at the top.
    server.databases[0].users.erase(server.databases[0].users.begin(),
                                    server.databases[0].users.begin() + 5);
    ScriptCycle(server);
    Tick();
    QApplication::processEvents();
    ASSERT_NE(tree->itemAt(0, 0), nullptr);
    EXPECT_EQ(tree->itemAt(0, 0)->text(0), "USER140");
}

TEST_F(TreeMemory, AResultArrivingWhileTheAttachmentMenuIsOpenIsShownOnceItCloses) {
    Open();
    DetailsOn();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN", "BOB"}}};
    ScriptCycle(server);
    fakeclient::ScriptResultSet(AttachmentRows({Row(3, "ANN"), Row(8, "BOB")}));
    Click("ConnectBtn");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    QTreeWidgetItem* bob = Database(0)->child(1);
    QMenu* menu = ContextMenuAt(bob);
    ASSERT_NE(menu, nullptr);

    int refreshes = 0;
    QObject::connect(&Form(), &TVantrelFrm::RefreshFinished, menu, [&] { ++refreshes; });
    DetailsCycle({Row(2, "CAROL"), Row(3, "ANN")});
    EXPECT_EQ(refreshes, 1);
    // The menu is still on the node it was opened on, and the tree under it unchanged.
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(ChildTexts(Database(0)), (std::vector<QString>{"ANN", "BOB"}));
    EXPECT_EQ(Database(0)->child(1), bob);

    menu->close();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return ChildTexts(Database(0)) == std::vector<QString>{"CAROL", "ANN"};
        },
        5000));
    EXPECT_TRUE(boxes_.empty());
}

} // namespace
