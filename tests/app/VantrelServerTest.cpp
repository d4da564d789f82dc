// The window end to end on the real server: connect, versions, paths, users, disconnect.
#include "FormControl.h"
#include "app/ErrorBox.h"
#include "app/ServerWorker.h"
#include "app/TestHooks.h"
#include "app/VantrelForm.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "support/BusyAttachment.h"
#include "support/GapOnServer.h"
#include "support/HeldAttachment.h"
#include "support/SilentListener.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace vantrel;
using vantrel::testing::Control;

namespace {

using Settings = std::map<std::string, std::string>;

// What the server's own tool reports, by label ("Server version" and so on).
std::map<std::string, std::string> ServerToolReport(const Settings& server) {
    // The password travels in the environment, never on the command line.
    setenv("ISC_USER", server.at("FB_SYSDBA_USER").c_str(), 1);
    // The tool is started through popen and inherits the environment of this process, so both
    // variables must be set before the call and can go once the tool has ended.
    setenv("ISC_PASSWORD", server.at("FB_SYSDBA_PASSWORD").c_str(), 1);
    // One run of the tool asks for every item, so all values come from the same moment. Its error
    // output is merged into the pipe and read like the rest.
    const std::string command = vantrel::testing::ServerTool(server, "fbsvcmgr") + " " +
                                server.at("FB_HOST") +
                                ":service_mgr info_server_version info_implementation "
                                "info_get_env info_get_env_lock info_get_env_msg "
                                "info_user_dbpath info_version 2>&1";
    std::map<std::string, std::string> report;
    // If the tool cannot be started the map stays empty. The caller notices this by the missing
    // "Server version" entry.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[1024];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            // fgets keeps the line ending; left in place it would become part of the value and
            // spoil every comparison with the tree.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            // Splits at the first colon followed by a space, so a value may hold colons of its
            // own. "Server root: /opt/fb" becomes the key "Server root" with the value "/opt/fb";
            // lines without the separator are dropped.
            const auto colon = text.find(": ");
            if (colon != std::string::npos)
                report[text.substr(0, colon)] = text.substr(colon + 2);
        }
        pclose(pipe);
    }
    // Cleared so that the login does not linger in this process, where the Firebird client library
    // also looks at these variables.
    unsetenv("ISC_USER");
    unsetenv("ISC_PASSWORD");
    return report;
}

// Looks at direct children only and needs the exact text. The first match wins, and nullptr means
// that there is none.
QTreeWidgetItem* ChildWithText(QTreeWidgetItem* node, const QString& text) {
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text)
            return node->child(i);
    return nullptr;
}

// Waits for the window's server work, as a person waits for the busy cursor to go.
bool WaitForWork(const TVantrelFrm& form) {
    // qWaitFor keeps the event loop running while it waits, which lets the worker's results reach
    // the window. It returns false after 30 seconds, so callers have to check the result.
    return QTest::qWaitFor([&] { return !form.IsBusy(); }, 30000);
}

// The users of one database as the components report them when called one after another.
QStringList UsersReadDirectly(const Settings& server, const std::string& path) {
    // Serves as the yardstick for the threaded cycle: the same components, but on the calling
    // thread and with an attachment of their own.
    TIBDatabase database;
    database.SetLoginPrompt(false);
    database.SetDatabaseName(vantrel::testing::ServerDatabaseName(server, path));
    // The login goes in before the connection is opened, since the prompt has been switched off
    // and nobody could supply it later.
    database.Params().Add("user_name=" + server.at("FB_SYSDBA_USER"));
    database.Params().Add("password=" + server.at("FB_SYSDBA_PASSWORD"));
    database.SetConnected(true);
    TIBDatabaseInfo info;
    info.SetDatabase(&database);
    QStringList users;
    for (const std::string& name : info.AttachedUserNames().Lines())
        users << QString::fromStdString(name);
    database.SetConnected(false);
    // Sorted so that two lists can be compared whatever order the server returned them in.
    // Duplicates are kept and count in the comparison.
    users.sort();
    return users;
}

// Returns the texts in tree order, so callers can check the order as well as the content.
QStringList Children(const QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    return texts;
}

// The parameter is the protocol to pick in the window. Messages are collected in a list instead of
// opening real boxes, which would stop an unattended run.
class WindowOnServer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        TTestHooks::SetErrorBoxPresenter(
            [this](const QString&, const QString& text) { boxes.push_back(text); });
    }
    // The order matters. The presenter captures this fixture and is removed first; then the worker
    // threads are given time to end, because the client library they call must not be unloaded
    // beneath them.
    void TearDown() override {
        TTestHooks::SetErrorBoxPresenter({});
        TServerWorker::WaitForAll(std::chrono::seconds(30));
        UnloadClientLibrary();
    }
    QStringList boxes;
};

// Compares the window with two independent sources: the server's own tool for the properties, and
// a direct read through the components for the users. Two holders with different logins keep the
// two databases attached throughout.
TEST_P(WindowOnServer, ListsVersionPathsDatabasesWithTheirUsersAndTheUnion) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const QString protocol = QString::fromLatin1(GetParam());
    const std::string password = server.at("FB_SYSDBA_PASSWORD");
    vantrel::testing::UseRealClient();
    const auto report = ServerToolReport(server);
    // Stops here if the tool said nothing, since a later report.at() for this label would throw
    // instead of giving a readable failure.
    ASSERT_TRUE(report.count("Server version")) << "fbsvcmgr gave no report";

    const std::string pathA = server.at("FB_DB_A");
    const std::string pathB = server.at("FB_DB_B");
    // Upper case, because that is how the names are expected in the tree; the settings may spell
    // them differently.
    const QString user1 = QString::fromStdString(server.at("FB_USER1")).toUpper();
    const QString user2 = QString::fromStdString(server.at("FB_USER2")).toUpper();
    // A different user holds each database, so a name listed under the wrong database can be told
    // apart. The holders have to stay connected until the tree has been compared.
    auto holdA = vantrel::testing::HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                                  server.at("FB_USER1_PASSWORD"), pathA);
    auto holdB = vantrel::testing::HoldAttachment(server.at("FB_HOST"), server.at("FB_USER2"),
                                                  server.at("FB_USER2_PASSWORD"), pathB);

    TVantrelFrm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* combo = Control<QComboBox>(form, "ProtocolCombo");
    auto* userName = Control<QLineEdit>(form, "UserNameEdit");
    auto* passWord = Control<QLineEdit>(form, "PassWordEdit");
    // Steps down the list as a user would. The index check ends the loop at the last entry, so an
    // unknown protocol fails the assertion below instead of looping for ever.
    while (combo->currentText() != protocol && combo->currentIndex() < combo->count() - 1)
        QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(combo->currentText(), protocol);
    // With Local the server name box is disabled and takes no typing, so it is left alone.
    if (protocol != "Local")
        QTest::keyClicks(Control<QLineEdit>(form, "ServerNameEdit"),
                         QString::fromStdString(server.at("FB_HOST")));
    // The box starts out with a default name; without clearing it, the typed text would be added
    // to that.
    userName->clear();
    QTest::keyClicks(userName, QString::fromStdString(server.at("FB_SYSDBA_USER")));
    passWord->clear();
    QTest::keyClicks(passWord, QString::fromStdString(password));
    QTest::mouseClick(Control<QPushButton>(form, "ConnectBtn"), Qt::LeftButton);
    ASSERT_TRUE(WaitForWork(form));
    // Local attaches to the default port. When the test server listens elsewhere, none of the
    // comparisons below can apply, so this branch only shows that some other server, or none, was
    // reached.
    if (protocol == "Local" && vantrel::testing::ServerPort(server) != 3050) {
        // Local is the server on the default port, never one on a port of its own: that server
        // refuses this login, or shows another version than this server's own tool reports.
        QTreeWidgetItem* properties = Control<QTreeWidget>(form, "TreeView")->topLevelItem(0);
        // Either a box appeared or the version differs from the tool's. The child counts are
        // checked first because after a failed connection the branch is empty and child(0) would
        // be null.
        const bool other =
            !boxes.isEmpty() ||
            (properties->childCount() > 0 && properties->child(0)->childCount() > 0 &&
             properties->child(0)->child(0)->text(0) !=
                 QString::fromStdString("Version = " + report.at("Server version")));
        EXPECT_TRUE(other) << "Local reached the server on port "
                           << vantrel::testing::ServerPort(server);
        return;
    }
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    ASSERT_TRUE(Control<QLabel>(form, "StatusText")->text().startsWith("Last refresh at"));

    QTreeWidget* tree = Control<QTreeWidget>(form, "TreeView");
    QTreeWidgetItem* properties = tree->topLevelItem(0);
    ASSERT_EQ(Children(properties), QStringList({"Version", "Configuration"}));
    // A label the tool did not report turns into "(missing)", so the comparison fails with
    // readable text instead of an exception from at().
    const auto fromTool = [&](const char* label) {
        return QString::fromStdString(report.count(label) ? report.at(label) : "(missing)");
    };
    // The service version is padded on the left with zeros to four characters, so a tool value of
    // "2" is expected as "0002". Longer values stay as they are.
    EXPECT_EQ(Children(properties->child(0)),
              QStringList({"Version = " + fromTool("Server version"),
                           "Implementation = " + fromTool("Server implementation"),
                           "Service Version = " +
                               fromTool("Service Manager Version").rightJustified(4, '0')}));
    EXPECT_EQ(Children(properties->child(1)),
              QStringList({"Base Location = " + fromTool("Server root"),
                           "Lock File Location = " + fromTool("Path to lock files"),
                           "Message File Location = " + fromTool("Path to firebird.msg"),
                           "Security Database Location = " + fromTool("Security database")}));

    QTreeWidgetItem* databases = tree->topLevelItem(1);
    // The smallest valid branch has three children: the line with the attachment count and the two
    // databases held by this test. Other databases may be attached on a shared server, so more are
    // allowed.
    ASSERT_GE(databases->childCount(), 3);
    EXPECT_TRUE(databases->child(0)->text(0).startsWith("Attachments = "));
    QTreeWidgetItem* nodeA = ChildWithText(databases, QString::fromStdString(pathA));
    QTreeWidgetItem* nodeB = ChildWithText(databases, QString::fromStdString(pathB));
    ASSERT_NE(nodeA, nullptr) << Children(databases).join('\n').toStdString();
    ASSERT_NE(nodeB, nullptr) << Children(databases).join('\n').toStdString();
    // Each database lists the test's holder and the window's own attachment.
    EXPECT_TRUE(Children(nodeA).contains(user1)) << Children(nodeA).join(',').toStdString();
    EXPECT_TRUE(Children(nodeA).contains("SYSDBA")) << Children(nodeA).join(',').toStdString();
    // The other holder's name must be absent, which shows that results gathered for several
    // databases are not mixed up.
    EXPECT_FALSE(Children(nodeA).contains(user2)) << Children(nodeA).join(',').toStdString();
    EXPECT_TRUE(Children(nodeB).contains(user2)) << Children(nodeB).join(',').toStdString();
    EXPECT_TRUE(Children(nodeB).contains("SYSDBA")) << Children(nodeB).join(',').toStdString();

    const QStringList everyone = Children(tree->topLevelItem(2));
    // SYSDBA appears under both databases, yet may appear once only in the union.
    for (const QString& user : {user1, user2, QStringLiteral("SYSDBA")})
        EXPECT_EQ(everyone.count(user), 1) << user.toStdString();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Strictly less, not less or equal: this proves both the order and that no two names are equal
    // when case is ignored.
    for (int i = 1; i < everyone.size(); ++i)
        EXPECT_LT(collator.compare(everyone[i - 1], everyone[i]), 0)
            << everyone.join(',').toStdString();

    // The threaded cycle shows what calling the components one after another reports (each
    // list holds its reader's own attachment once).
    for (const std::string& path : {pathA, pathB}) {
        // The tree keeps its own order, so this copy is sorted the same way as the direct read
        // before the two are compared.
        QStringList shown = Children(ChildWithText(databases, QString::fromStdString(path)));
        shown.sort();
        EXPECT_EQ(shown, UsersReadDirectly(server, path)) << path;
    }

    QTest::mouseClick(Control<QPushButton>(form, "DisconnectBtn"), Qt::LeftButton);
    EXPECT_TRUE(WaitForWork(form));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    // Disconnect empties the three roots but keeps them, so they can still be read by index.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tree->topLevelItem(i)->childCount(), 0);
    EXPECT_TRUE(Control<QPushButton>(form, "ConnectBtn")->isEnabled());

    // Released only now, because both the tree and the direct reads above expected these users to
    // be present.
    holdA->SetConnected(false);
    holdB->SetConnected(false);
}

// The whole test runs once per value. Only these two protocols are tried on the real server; the
// window on the fake library covers the remaining names.
INSTANTIATE_TEST_SUITE_P(Protocols, WindowOnServer, ::testing::Values("TCP", "Local"));

// Runs without the fixture, so it installs and removes the hooks itself. The inner block destroys
// the form before the worker threads are awaited and the library is unloaded.
TEST(WindowOnServerLogin, WrongPasswordShowsTheServersMessageAndStaysIdle) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    vantrel::testing::UseRealClient();
    QStringList boxes;
    TTestHooks::SetErrorBoxPresenter(
        [&](const QString&, const QString& text) { boxes.push_back(text); });
    {
        TVantrelFrm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Replaces the default password in one step. The default user name stays, so the password
        // alone is what the server refuses.
        Control<QLineEdit>(form, "PassWordEdit")->setText("wrong");
        QTest::mouseClick(Control<QPushButton>(form, "ConnectBtn"), Qt::LeftButton);
        ASSERT_TRUE(WaitForWork(form));
        // Asserted, because the next line reads the first entry; one box also means that the
        // refusal was not reported twice.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0], "Your user name and password are not defined. Ask your database "
                            "administrator to set up a Firebird login.");
        EXPECT_TRUE(Control<QPushButton>(form, "ConnectBtn")->isEnabled());
        EXPECT_EQ(Control<QLabel>(form, "StatusText")->text(), "Not connected");
    }
    TTestHooks::SetErrorBoxPresenter({});
    TServerWorker::WaitForAll(std::chrono::seconds(30));
    UnloadClientLibrary();
}

} // namespace

TEST(WindowOnServerLogin, ConnectToAServerThatNeverAnswersReportsOnceWithinTheBoundAndStaysUsable) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    vantrel::testing::UseRealClient();
    // Created before the form, so that its port stays open until after the window has been
    // destroyed.
    vantrel::testing::SilentListener silent;
    QStringList boxes;
    TTestHooks::SetErrorBoxPresenter(
        [&](const QString&, const QString& text) { boxes.push_back(text); });
    {
        TVantrelFrm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto* combo = Control<QComboBox>(form, "ProtocolCombo");
        while (combo->currentText() != "TCP")
            QTest::keyClick(combo, Qt::Key_Down);
        // Host and port are joined by a slash, the form the Firebird client accepts for a port
        // other than the default.
        QTest::keyClicks(Control<QLineEdit>(form, "ServerNameEdit"),
                         QStringLiteral("localhost/%1").arg(silent.Port()));

        // A timer on the GUI thread keeps ticking while the attach waits for the server.
        QElapsedTimer clock;
        qint64 longestGap = 0;
        qint64 lastBeat = 0;
        QTimer beat;
        // Each beat measures the time since the one before and keeps the largest. Beats at 10, 20
        // and 300 ms leave a longest gap of 280, which is how a blocked event loop shows up.
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastBeat);
            lastBeat = clock.elapsed();
        });
        // The clock starts before the timer and the click, so both the gaps and the total wait are
        // measured from the same origin.
        clock.start();
        beat.start(10);
        QTest::mouseClick(Control<QPushButton>(form, "ConnectBtn"), Qt::LeftButton);
        // The limit is wider than the 15 seconds demanded below, so an attach that is merely too
        // slow still ends and fails on its measured time.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.IsBusy(); }, 20000));
        const qint64 waited = clock.elapsed();
        beat.stop();

        ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
        EXPECT_EQ(boxes[0], "connection rejected by remote interface.");
        EXPECT_LT(waited, 15000);
        // Not a timed check of speed: a frozen window would show a gap as long as the wait.
        EXPECT_LT(longestGap, waited / 2);
        EXPECT_TRUE(Control<QPushButton>(form, "ConnectBtn")->isEnabled());
        EXPECT_FALSE(Control<QPushButton>(form, "DisconnectBtn")->isEnabled());
        // A busy cursor is pushed for the whole application, so a failed connect has to take it
        // off again or it would stay after the box is closed.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    TTestHooks::SetErrorBoxPresenter({});
    TServerWorker::WaitForAll(std::chrono::seconds(30));
    UnloadClientLibrary();
}

// Builds a real gap: one transaction is held open while others commit after it. It then checks
// that the database node shows the warning as picture, tooltip and detail line.
TEST(WindowOnServerHealth, AGapHeldOpenAboveTheThresholdShowsTheWarningPictureWithDetails) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    vantrel::testing::UseRealClient();
    QStringList boxes;
    TTestHooks::SetErrorBoxPresenter(
        [&boxes](const QString&, const QString& text) { boxes.push_back(text); });
    const std::string path = server.at("FB_DB_B");
    {
        // Must outlive the whole block. Once this transaction ended, the oldest active number
        // would move on and the gap would close before the window had read it.
        const vantrel::testing::HeldTransaction held(server, path);
        ASSERT_TRUE(held.Started());
        // The number is needed later to match the tooltip exactly. The result is empty if the tool
        // has not started its transaction within the limit.
        const std::optional<long long> number = held.Number(std::chrono::seconds(30));
        ASSERT_TRUE(number) << "isql-fb did not start its transaction";
        // Thirty commits against a threshold of 20 leave a margin, so the warning does not depend
        // on an exact count. They have to come after the held transaction has started.
        ASSERT_TRUE(vantrel::testing::CommitTransactions(server, path, 30));

        // The threshold is read when the window opens.
        setenv("VANTREL_GAP_WARNING", "20", 1);
        TVantrelFrm form;
        // The value has been read by the constructor above, so it can be removed at once and does
        // not reach windows opened by later tests.
        unsetenv("VANTREL_GAP_WARNING");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Switched on before Connect, since the checks below read the tree as the cycle run by
        // Connect left it.
        Control<QAction>(form, "DetailsItem")->trigger();
        auto* combo = Control<QComboBox>(form, "ProtocolCombo");
        while (combo->currentText() != "TCP" && combo->currentIndex() < combo->count() - 1)
            QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClicks(Control<QLineEdit>(form, "ServerNameEdit"),
                         QString::fromStdString(server.at("FB_HOST")));
        auto* userName = Control<QLineEdit>(form, "UserNameEdit");
        userName->clear();
        QTest::keyClicks(userName, QString::fromStdString(server.at("FB_SYSDBA_USER")));
        auto* passWord = Control<QLineEdit>(form, "PassWordEdit");
        passWord->clear();
        QTest::keyClicks(passWord, QString::fromStdString(server.at("FB_SYSDBA_PASSWORD")));
        QTest::mouseClick(Control<QPushButton>(form, "ConnectBtn"), Qt::LeftButton);
        ASSERT_TRUE(WaitForWork(form));
        ASSERT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();

        QTreeWidgetItem* databases = Control<QTreeWidget>(form, "TreeView")->topLevelItem(1);
        QTreeWidgetItem* node = ChildWithText(databases, QString::fromStdString(path));
        ASSERT_NE(node, nullptr) << Children(databases).join('\n').toStdString();
        EXPECT_EQ(node->data(0, ImageIndexRole).toInt(), TreePicture::DatabaseWarning);
        EXPECT_TRUE(node->toolTip(0).startsWith("Warning: ")) << node->toolTip(0).toStdString();
        // The line break belongs to the search text: without it the number 12 would also be found
        // in a tooltip that says 123.
        EXPECT_TRUE(node->toolTip(0).contains(
            QStringLiteral("Oldest active transaction: %1\n").arg(*number)))
            << node->toolTip(0).toStdString();
        const QStringList lines = Children(node);
        // Both parts have to be on the same child line. The node also lists its users, so the line
        // is searched for and not expected at a fixed place.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith("Size = ") && line.contains(", Transaction Gap = ");
        })) << lines.join('\n').toStdString();

        QTest::mouseClick(Control<QPushButton>(form, "DisconnectBtn"), Qt::LeftButton);
        EXPECT_TRUE(WaitForWork(form));
    }
    TTestHooks::SetErrorBoxPresenter({});
    TServerWorker::WaitForAll(std::chrono::seconds(30));
    UnloadClientLibrary();
}

namespace {

// Sets an environment variable for as long as it lives.
class ScopedVariable {
public:
    // Keeps the pointer and makes no copy of the name, so the name must outlive the object; string
    // literals do. The destructor removes the variable and does not bring back an earlier value.
    ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name_); }
    // A copy would remove the variable at the end of its own life, while the first object still
    // needs it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

// The user node under `database` whose tooltip holds `text`, or nullptr.
QTreeWidgetItem* UserWithToolTip(QTreeWidgetItem* database, const QString& text) {
    // A null database is allowed and gives nullptr, so the result of a failed lookup can be passed
    // in directly.
    for (int i = 0; database != nullptr && i < database->childCount(); ++i)
        if (database->child(i)->toolTip(0).contains(text))
            return database->child(i);
    return nullptr;
}

// Opens `item`'s context menu with the mouse; the menu, or nullptr when none came.
QMenu* MenuAt(QTreeWidget* tree, QTreeWidgetItem* item) {
    // Scrolled into view first, because the event is aimed at a point inside the viewport. The
    // parent has to be expanded, as an item that is not shown has no rectangle to aim at.
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    // sendEvent delivers before it returns, so the menu can be looked up straight away. The event
    // goes to the viewport, which is where a scroll area receives its mouse events.
    QApplication::sendEvent(tree->viewport(), &event);
    QMenu* menu = tree->findChild<QMenu*>(QStringLiteral("AttachmentMenu"));
    // The menu object may remain after it has been closed; only a visible one counts as an answer
    // to this event.
    return menu != nullptr && menu->isVisible() ? menu : nullptr;
}

// The seconds a tooltip says the statement has run, or -1.
int StatementSeconds(const QString& tip) {
    // Compiled once and reused. "Statement running for 12 s" gives 12, and 0 is a valid age, so
    // callers have to test for a negative value to detect the missing line.
    static const QRegularExpression seconds(QStringLiteral("Statement running for (\\d+) s"));
    const QRegularExpressionMatch match = seconds.match(tip);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Adds a second hook to the error one: questions are recorded and answered with yes, so the tests
// can drive actions that ask first and check the wording afterwards.
class ActionsOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        TTestHooks::SetErrorBoxPresenter(
            [this](const QString&, const QString& text) { boxes.push_back(text); });
        TTestHooks::SetQuestionPresenter([this](const QString&, const QString& text) {
            questions.push_back(text);
            // This is the user's consent. The cancel and end actions below go ahead without anyone
            // at the screen.
            return true;
        });
    }
    void TearDown() override {
        TTestHooks::SetErrorBoxPresenter({});
        TTestHooks::SetQuestionPresenter({});
        TServerWorker::WaitForAll(std::chrono::seconds(30));
        UnloadClientLibrary();
    }
    QStringList boxes;
    QStringList questions;
};

// Follows one busy attachment through its life as the window sees it: the statement appears, ages
// past the thresholds, is cancelled, and then the attachment itself is ended. Each step is checked
// in the tree and on the holder's side.
TEST_F(ActionsOnServer, ARunningStatementIsShownWarnedCancelledAndItsAttachmentEnded) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    vantrel::testing::UseRealClient();
    // Set before the form is made and kept for the whole test. One second is small enough for the
    // busy statement to pass both limits quickly.
    const ScopedVariable slow("VANTREL_SLOW_STATEMENT", "1");
    const ScopedVariable old("VANTREL_OLD_TRANSACTION", "1");
    const std::string path = server.at("FB_DB_A");
    TVantrelFrm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The window has loaded the client library the busy attachment calls directly.
    vantrel::testing::BusyAttachment busy(
        server.at("FB_HOST"), path, server.at("FB_USER1"), server.at("FB_USER1_PASSWORD"),
        server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    auto* combo = Control<QComboBox>(form, "ProtocolCombo");
    while (combo->currentText() != "TCP" && combo->currentIndex() < combo->count() - 1)
        QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClicks(Control<QLineEdit>(form, "ServerNameEdit"),
                     QString::fromStdString(server.at("FB_HOST")));
    auto* userName = Control<QLineEdit>(form, "UserNameEdit");
    userName->clear();
    QTest::keyClicks(userName, QString::fromStdString(server.at("FB_SYSDBA_USER")));
    auto* passWord = Control<QLineEdit>(form, "PassWordEdit");
    passWord->clear();
    QTest::keyClicks(passWord, QString::fromStdString(server.at("FB_SYSDBA_PASSWORD")));
    form.findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    QTest::mouseClick(Control<QPushButton>(form, "ConnectBtn"), Qt::LeftButton);
    ASSERT_TRUE(WaitForWork(form));
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();

    QTreeWidget* tree = Control<QTreeWidget>(form, "TreeView");
    // Looks the node up again on each call, so no item pointer has to survive a cycle that may
    // replace it. Expanding it gives the children a place on screen, which MenuAt needs.
    const auto database = [&] {
        QTreeWidgetItem* node = ChildWithText(tree->topLevelItem(1), QString::fromStdString(path));
        if (node != nullptr)
            node->setExpanded(true);
        return node;
    };
    // The first 40 characters are enough to recognise the statement, and the match does not depend
    // on how the tooltip treats the rest of a long text.
    const QString loop = QString::fromLatin1(vantrel::testing::BusyLoopStatement).left(40);
    ASSERT_TRUE(boxes.isEmpty());
    // The statement's text and an age that grows from cycle to cycle, past the small thresholds.
    // Stop and Resume run a cycle at once, rather than waiting for the timer's 30 s.
    const auto cycle = [&] {
        QTest::mouseClick(Control<QPushButton>(form, "StopBtn"), Qt::LeftButton);
        QTest::mouseClick(Control<QPushButton>(form, "ResumeBtn"), Qt::LeftButton);
        return WaitForWork(form);
    };
    int first = -1;
    QTreeWidgetItem* user = nullptr;
    // The statement may not have shown up by the first cycle, so up to 100 are tried. An age of 0
    // already ends the loop, because only -1 means that it was not found.
    for (int i = 0; i < 100 && first < 0; ++i) {
        ASSERT_TRUE(cycle());
        user = UserWithToolTip(database(), loop);
        first = user != nullptr ? StatementSeconds(user->toolTip(0)) : -1;
    }
    ASSERT_GE(first, 0) << "the statement never showed";
    int later = first;
    // The age must have grown and also be above the limit of 1 second. If it was first seen at 0,
    // the loop goes on until 2; if first seen at 3, until 4.
    for (int i = 0; i < 100 && later <= std::max(first, 1); ++i) {
        QTest::qWait(100);
        ASSERT_TRUE(cycle());
        user = UserWithToolTip(database(), loop);
        ASSERT_NE(user, nullptr);
        later = StatementSeconds(user->toolTip(0));
    }
    ASSERT_GT(later, std::max(first, 1)) << "the age did not grow";
    // Copied as text, because the item itself may be gone after the next cycle. It is used further
    // down to find the holder again.
    const QString holderName = user->text(0);
    EXPECT_EQ(holderName.toUpper().toStdString(),
              QString::fromStdString(server.at("FB_USER1")).toUpper().toStdString());
    EXPECT_EQ(user->data(0, ImageIndexRole).toInt(), TreePicture::UserWarning);
    EXPECT_TRUE(user->toolTip(0).contains("Oldest transaction open for"))
        << user->toolTip(0).toStdString();
    EXPECT_TRUE(user->toolTip(0).contains("snapshot, read-only"));
    EXPECT_TRUE(user->toolTip(0).contains("Warning: the statement has run longer than 1 s"));
    EXPECT_TRUE(
        user->toolTip(0).contains("Warning: the transaction has been open longer than 1 s"));

    // The monitor's own attachment is offered nothing.
    QTreeWidgetItem* own = UserWithToolTip(database(), QStringLiteral("this monitor's own"));
    // Asserted first: a missing node would also yield no menu, and the test would pass without
    // having tried anything.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(MenuAt(tree, own), nullptr);

    // Cancel: the holder sees the server's cancel, its attachment stays.
    QMenu* menu = MenuAt(tree, user);
    ASSERT_NE(menu, nullptr);
    // Triggering the action asks the question and starts the server work. The popup does not close
    // by itself when its action is triggered from code, hence the explicit close.
    menu->findChild<QAction*>(QStringLiteral("CancelStatementItem"))->trigger();
    menu->close();
    ASSERT_TRUE(WaitForWork(form));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith(
        QStringLiteral("Cancel the statement of attachment %1 of user ").arg(busy.Id())))
        << questions[0].toStdString();
    // The window's work being done does not mean that the holder's call has returned, so that is
    // awaited separately before its error is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return busy.Ended(); }, 30000));
    EXPECT_EQ(busy.ErrorCode(), 335544794) << "operation was cancelled";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    // Zero means that the holder's attachment still works. Cancelling must stop the statement
    // only; ending the attachment is the separate action tested next.
    EXPECT_EQ(busy.NextCallError(), 0);

    // End: the next call of the holder fails with the server's shutdown, and the tree of the
    // very cycle that followed no longer lists it.
    const auto holderNodes = [&] {
        // Counted by name, ignoring case, because one user may have several attachments to this
        // database. The expectation below is therefore one fewer, not none.
        int count = 0;
        QTreeWidgetItem* node = database();
        for (int i = 0; node != nullptr && i < node->childCount(); ++i)
            count += node->child(i)->text(0).toUpper() ==
                             QString::fromStdString(server.at("FB_USER1")).toUpper()
                         ? 1
                         : 0;
        return count;
    };
    const int before = holderNodes();
    ASSERT_GE(before, 1);
    QTreeWidgetItem* holder = nullptr;
    // The cancelled statement no longer marks the node, so it is found by name. If several share
    // that name the last one is taken, and the attachment number in the question below confirms
    // that it was the right one.
    for (int i = 0; i < database()->childCount(); ++i)
        if (database()->child(i)->text(0) == holderName)
            holder = database()->child(i);
    ASSERT_NE(holder, nullptr);
    menu = MenuAt(tree, holder);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("EndAttachmentItem"))->trigger();
    menu->close();
    ASSERT_TRUE(WaitForWork(form));
    ASSERT_EQ(questions.size(), 2);
    // The question names the attachment by its number, which ties the click in the tree to the
    // very attachment held by this test.
    EXPECT_TRUE(
        questions[1].startsWith(QStringLiteral("End attachment %1 of user ").arg(busy.Id())));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    // The tree has to be correct as soon as the work is over, without waiting for the next tick of
    // the timer.
    EXPECT_EQ(holderNodes(), before - 1);
    EXPECT_EQ(busy.NextCallError(), 335544856) << "connection shutdown";
    QTest::mouseClick(Control<QPushButton>(form, "DisconnectBtn"), Qt::LeftButton);
    ASSERT_TRUE(WaitForWork(form));
}

} // namespace
