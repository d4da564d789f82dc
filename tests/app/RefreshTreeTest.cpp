// The refresh cycle and the per-database listing through the fake client library.
#include "WindowTestSupport.h"

#include "app/Pictures.h"
#include "app/ServerWorker.h"
#include "fake/FakeClientControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <set>
#include <string>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using RefreshTree = WindowTest;

// The texts become QStrings through fromUtf8, so an expected list can be compared directly with
// the vector that ChildTexts returns, order and duplicates included. An empty list gives an empty
// vector.
std::vector<QString> Q(std::initializer_list<const char*> texts) {
    std::vector<QString> list;
    for (const char* text : texts)
        list.push_back(QString::fromUtf8(text));
    return list;
}

// Reads the picture's index from the node's data in column 0, not from the icon that is drawn. A
// node without that data yields 0, because an invalid QVariant converts to 0, so a forgotten index
// fails against the indexes expected here, such as 3, 4 and 5.
int ImageOf(const QTreeWidgetItem* node) {
    return node->data(0, ImageIndexRole).toInt();
}

// The names are chosen for the union test: "alice" occurs twice in the first database and as
// "ALICE" in the second, and "SYSDBA" is in both. Seven reported users must therefore shrink to
// four names. The last value of an entry is true for a database that refuses the login. Changing
// the lists changes what several tests expect, among them the attach counts and the number of tree
// nodes.
FakeServer TwoDatabases() {
    FakeServer server;
    server.attachments = 7;
    server.databases = {
        {"/srv/db/sales.fdb", {"SYSDBA", "alice", "Bob", "alice"}, false},
        {"/srv/db/stock.fdb", {"ALICE", "carol", "SYSDBA"}, false},
    };
    return server;
}

TEST_F(RefreshTree, TreeShowsVersionConfigurationSummaryDatabasesUsersAndTheUnion) {
    Open();
    ConnectTo(TwoDatabases());
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();

    QTreeWidgetItem* properties = Root(0);
    // An ASSERT rather than an EXPECT, because the lines below dereference both children: a
    // missing group has to end the test here instead of leading to a null pointer.
    ASSERT_EQ(ChildTexts(properties), Q({"Version", "Configuration"}));
    EXPECT_EQ(ChildTexts(properties->child(0)),
              Q({"Version = LI-V3.0.11.33637 Firebird 3.0",
                 "Implementation = Firebird/Linux/AMD/Intel/x64", "Service Version = 0002"}));
    EXPECT_EQ(ChildTexts(properties->child(1)),
              Q({"Base Location = /usr/lib/x86_64-linux-gnu/firebird/3.0/",
                 "Lock File Location = /tmp/firebird/",
                 "Message File Location = /usr/share/firebird/3.0/",
                 "Security Database Location = /var/lib/firebird/3.0/system/security3.fdb"}));

    QTreeWidgetItem* databases = Root(1);
    ASSERT_EQ(ChildTexts(databases),
              Q({"Attachments = 7, Databases = 2", "/srv/db/sales.fdb", "/srv/db/stock.fdb"}));
    // Each database lists its users as reported, duplicates included.
    EXPECT_EQ(ChildTexts(databases->child(1)), Q({"SYSDBA", "alice", "Bob", "alice"}));
    EXPECT_EQ(ChildTexts(databases->child(2)), Q({"ALICE", "carol", "SYSDBA"}));
    // The union: once each, sorted ignoring case, in the spelling first seen.
    EXPECT_EQ(ChildTexts(Root(2)), Q({"alice", "Bob", "carol", "SYSDBA"}));

    // Pictures: 5 for groups and details, 3 for databases, 4 for users.
    for (QTreeWidgetItem* group : {properties->child(0), properties->child(1)}) {
        EXPECT_EQ(ImageOf(group), 5);
        for (int i = 0; i < group->childCount(); ++i)
            EXPECT_EQ(ImageOf(group->child(i)), 5);
    }
    EXPECT_EQ(ImageOf(databases->child(0)), 5);
    // Child 0 is the summary line, so the databases sit at 1 and 2, in the order in which the
    // server lists them.
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(ImageOf(databases->child(i)), 3);
        EXPECT_TRUE(ShowsPicture(databases->child(i), 3));
        for (int j = 0; j < databases->child(i)->childCount(); ++j)
            EXPECT_EQ(ImageOf(databases->child(i)->child(j)), 4);
    }
    for (int i = 0; i < Root(2)->childCount(); ++i)
        EXPECT_EQ(ImageOf(Root(2)->child(i)), 4);

    // Server Properties stays collapsed; the other two roots open one level.
    EXPECT_FALSE(properties->isExpanded());
    EXPECT_TRUE(databases->isExpanded());
    EXPECT_TRUE(Root(2)->isExpanded());
    EXPECT_FALSE(databases->child(1)->isExpanded());

    // Each database is attached as the typed user and detached again.
    // The databases are read side by side, so only the set of attaches is fixed, not its order.
    const auto attaches = fakeclient::CallsTo("isc_attach_database");
    ASSERT_EQ(attaches.size(), 2u);
    // The set forgets the order of the attaches. Together with the size of 2 checked above, two
    // distinct names in it prove that neither database was attached twice.
    std::set<std::string> names;
    for (const auto& attach : attaches)
        names.insert(attach.name);
    EXPECT_EQ(names, (std::set<std::string>{"localhost:/srv/db/sales.fdb",
                                            "localhost:/srv/db/stock.fdb"}));
    const std::string password = C().PassWordEdit->text().toStdString();
    // After the leading 1, an entry is a tag, a one-byte length and the value: 28, then 6, then
    // the six letters of SYSDBA. The password's length is taken from the edit field, so the
    // expectation follows whatever the test support typed there. One byte holds the length, so
    // this comparison works for passwords of up to 255 bytes.
    std::vector<std::uint8_t> block = {
        1, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 29, static_cast<std::uint8_t>(password.size())};
    block.insert(block.end(), password.begin(), password.end());
    // Each attach is bounded, as the service attach is.
    block.insert(block.end(), {57, 4, static_cast<std::uint8_t>(DefaultConnectTimeout()), 0, 0, 0});
    for (const auto& attach : attaches)
        EXPECT_EQ(attach.block, block) << attach.name;
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 2);
    EXPECT_FALSE(DatabaseAttached());
    // The user names are asked for once per database, last in the request that reads its health.
    int userRequests = 0;
    // The check for an empty request has to come first, since back() on an empty vector is
    // undefined. The conditional applies to the whole && expression, so a call adds 1 when its
    // last item is 53 and 0 otherwise.
    for (const auto& call : fakeclient::CallsTo("isc_database_info"))
        userRequests += !call.items.empty() && call.items.back() == 53 ? 1 : 0;
    EXPECT_EQ(userRequests, 2);
}

TEST_F(RefreshTree, ServiceVersionIsUpperCaseHexOfAtLeastFourDigits) {
    // The cases cover padding (2 gives 0002, and 26, which is 1A in hex, gives 001A), an exact fit
    // (BEEF), a fifth digit that must not be cut off (12345), and a negative number, which reads
    // as its unsigned 32-bit pattern, FFFFFFFF.
    const std::vector<std::pair<std::int32_t, const char*>> cases = {
        {2, "0002"}, {26, "001A"}, {0xBEEF, "BEEF"}, {0x12345, "12345"}, {-1, "FFFFFFFF"}};
    for (const auto& [version, shown] : cases) {
        SCOPED_TRACE(shown);
        Open();
        FakeServer server;
        server.serviceApiVersion = version;
        ConnectTo(server);
        EXPECT_EQ(Root(0)->child(0)->child(2)->text(0),
                  QStringLiteral("Service Version = ") + shown);
        // The window is closed inside the loop so that the next case starts with a new one and
        // connects from the idle state.
        CloseForm();
    }
}

TEST_F(RefreshTree, DatabaseNameFollowsTheProtocolAndServerName) {
    struct Case {
        const char* protocol;
        const char* server;
        const char* serviceManager;
        const char* database;
    };
    // The same prefix goes before the service manager and before the database path: "srv:" for
    // TCP, "srv@" for SPX and "\\srv\" for NamedPipe, which the C++ literals write with doubled
    // backslashes. With Local no server is typed and "localhost:" is expected. The path follows
    // the prefix unchanged, so the pipe name keeps the slash of "/db/a.gdb" after its backslash.
    const std::vector<Case> cases = {
        {"Local", "", "localhost:service_mgr", "localhost:/db/a.gdb"},
        {"TCP", "srv", "srv:service_mgr", "srv:/db/a.gdb"},
        {"SPX", "srv", "srv@service_mgr", "srv@/db/a.gdb"},
        {"NamedPipe", "srv", "\\\\srv\\service_mgr", "\\\\srv\\/db/a.gdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        // The counts below expect exactly one attach per case, so the calls recorded for the
        // previous protocol have to be cleared first.
        fakeclient::Reset();
        Open();
        PickProtocol(QString::fromLatin1(c.protocol));
        if (*c.server != '\0')
            Type("ServerNameEdit", QString::fromLatin1(c.server));
        FakeServer server;
        server.databases = {{"/db/a.gdb", {"SYSDBA"}, false}};
        ConnectTo(server);
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
        ASSERT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
        EXPECT_EQ(fakeclient::CallsTo("isc_service_attach")[0].name, c.serviceManager);
        ASSERT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
        EXPECT_EQ(fakeclient::CallsTo("isc_attach_database")[0].name, c.database);
        CloseForm();
    }
}

TEST_F(RefreshTree, DatabaseThatRefusesThePasswordShowsNoUsersWhileOthersAreListed) {
    Open();
    FakeServer server;
    server.databases = {
        {"/db/one.fdb", {"ANN"}, false},
        {"/db/locked.fdb", {"SECRET"}, true},
        {"/db/three.fdb", {"ZED", "ann"}, false},
    };
    ConnectTo(server);
    EXPECT_TRUE(boxes_.empty());
    QTreeWidgetItem* databases = Root(1);
    // The summary line and three databases make four children. The refused one keeps its place, so
    // the indexes of the databases after it do not shift.
    ASSERT_EQ(databases->childCount(), 4);
    EXPECT_EQ(ChildTexts(databases->child(1)), Q({"ANN"}));
    EXPECT_EQ(databases->child(2)->text(0), "/db/locked.fdb");
    EXPECT_EQ(databases->child(2)->childCount(), 0);
    EXPECT_EQ(ChildTexts(databases->child(3)), Q({"ZED", "ann"}));
    // "ANN" from the first database and "ann" from the third are one user, shown in the first
    // spelling. "SECRET" must be absent, because the refused database's users were not read.
    EXPECT_EQ(ChildTexts(Root(2)), Q({"ANN", "ZED"}));
    EXPECT_FALSE(DatabaseAttached());
    // No box, but the node says why it is empty.
    EXPECT_EQ(databases->child(2)->toolTip(0), LoginRefusedText);
    EXPECT_EQ(databases->child(1)->toolTip(0), "");
}

TEST_F(RefreshTree, FailureAfterTheAttachDetachesByForceSoLaterDatabasesAndCyclesWork) {
    Open();
    // The first database is attached, then its user list cannot be read, then its detach is
    // refused: the window lets it go anyway.
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(DatabaseReply(3, {"/db/bad.fdb", "/db/good.fdb"})));
    // Supplies default texts for the configuration and version replies. The three service replies
    // are scripted in the order in which the cycle asks for them: the database list, the
    // configuration, then the version.
    FakeServer server;
    fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply(
                                                server.base, server.lockFiles, server.messageFiles,
                                                server.securityDatabase)));
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(VersionReply(2, server.version, server.implementation)));
    // The databases are read side by side, so the calls of the two may interleave. Scripts bound
    // to the full attach name keep the failure with the bad database whichever reader comes first.
    const std::string bad = "localhost:/db/bad.fdb";
    const std::string good = "localhost:/db/good.fdb";
    fakeclient::ScriptFor("isc_attach_database", bad, fakeclient::Outcome{});
    // A database gets two information requests, the dialect first and the user names second. The
    // successful dialect answer is needed so that the failure lands on the user list and not on an
    // earlier step.
    fakeclient::ScriptFor("isc_database_info", bad, fakeclient::Reply(DialectAnswer(3)));
    fakeclient::ScriptFor("isc_database_info", bad, fakeclient::Failure(335544344, {"I/O error"}));
    fakeclient::ScriptFor("isc_detach_database", bad,
                          fakeclient::Failure(335544344, {"I/O error"}));
    fakeclient::ScriptFor("isc_attach_database", good, fakeclient::Outcome{});
    fakeclient::ScriptFor("isc_database_info", good, fakeclient::Reply(DialectAnswer(3)));
    fakeclient::ScriptFor("isc_database_info", good, fakeclient::Reply(UserNamesAnswer({"GOOD"})));
    Click("ConnectBtn");
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Root(1)->child(1)->childCount(), 0);
    EXPECT_EQ(ChildTexts(Root(1)->child(2)), Q({"GOOD"}));
    EXPECT_EQ(ChildTexts(Root(2)), Q({"GOOD"}));
    // The server's text "I/O error" gains a full stop on its way into the tooltip. No box appears
    // for it, so this tooltip is where the user learns why the node is empty.
    EXPECT_EQ(Root(1)->child(1)->toolTip(0), "I/O error.");
    EXPECT_FALSE(DatabaseAttached());
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 2);

    // The next tick's cycle reaches every database again.
    FakeServer next;
    // The path that failed before now reports the user "BACK". That name can reach the union only
    // if the database was really attached and read again.
    next.databases = {{"/db/bad.fdb", {"BACK"}, false}, {"/db/good.fdb", {"GOOD"}, false}};
    ScriptCycle(next);
    Tick();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(ChildTexts(Root(2)), Q({"BACK", "GOOD"}));
}

TEST_F(RefreshTree, FetchFailingOnATickLeavesBareExpandedRootsAndTheNextTickAttachesAfresh) {
    TVantrelFrm& form = Open();
    ConnectTo(TwoDatabases());
    ASSERT_GT(Root(1)->childCount(), 0);
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544344, {"I/O error during \"read\" operation"}));
    Tick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].first, "Vantrel");
    EXPECT_EQ(boxes_[0].second, "I/O error during \"read\" operation.");
    // The failed fetch removes the children of the previous cycle as well: stale databases must
    // not stay on show, while the three roots themselves remain.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Root(i)->childCount(), 0) << i;
    EXPECT_FALSE(Root(0)->isExpanded());
    EXPECT_TRUE(Root(1)->isExpanded());
    EXPECT_TRUE(Root(2)->isExpanded());
    // These checks cover what a refresh changes while it runs. A failing cycle must still restore
    // the cursor, clear the refreshing flag, keep the timer going and turn repainting on again, or
    // the window would stay busy or frozen after the box is closed.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form.IsRefreshing());
    EXPECT_TRUE(C().PollingTimer->isActive());
    EXPECT_TRUE(C().TreeView->updatesEnabled());

    // The failed query cost the service handle: the next tick attaches afresh and rebuilds.
    ScriptCycle(TwoDatabases());
    Tick();
    // One attach belongs to the first connect and one to this tick. The failing tick in between
    // made none, as it used the handle that was already there.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 2);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Root(1)->childCount(), 3);
    EXPECT_TRUE(ServiceAttached());
}

TEST_F(RefreshTree, LostServerIsReportedOnceRetriedQuietlyAndRecoveredWithoutTheUser) {
    Open();
    ConnectTo(TwoDatabases());
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544726, {"Error reading data from the connection."}));
    Tick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, "Error reading data from the connection.");
    EXPECT_TRUE(StatusText().startsWith("Server unreachable since ")) << StatusText().toStdString();

    // While the server stays away every tick tries one attach, and no box appears.
    const auto refused =
        fakeclient::Failure(335544721, {"Unable to complete network request to host \"localhost\".",
                                        "Failed to establish a connection."});
    // The recorded calls are not reset, so the attach count starts at 1 from the first connect and
    // reaches 4 after the third tick. The status text has a singular form, "1 attempt", which is
    // why the first round expects another wording than "2 attempts" and "3 attempts".
    for (int tick = 1; tick <= 3; ++tick) {
        fakeclient::Script("isc_service_attach", refused);
        Tick();
        EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1 + tick);
        EXPECT_TRUE(StatusText().endsWith(
            tick == 1 ? QStringLiteral("1 attempt to reconnect failed")
                      : QStringLiteral("%1 attempts to reconnect failed").arg(tick)))
            << StatusText().toStdString();
    }
    EXPECT_EQ(boxes_.size(), 1u);
    // Still the two attaches of the first cycle: while the service cannot be reached, no database
    // is tried.
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 2);
    ExpectStateWithoutServer(WindowState::Polling);
    // The lost connection's handle was detached, so the library holds nothing of it.
    EXPECT_FALSE(ServiceAttached());

    // The server is back: the next tick rebuilds the tree with no action from the user.
    ScriptCycle(TwoDatabases());
    Tick();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Root(1)->childCount(), 3);
    EXPECT_EQ(ChildTexts(Root(2)), Q({"alice", "Bob", "carol", "SYSDBA"}));
    EXPECT_TRUE(StatusText().startsWith("Last refresh at "));

    // A later outage is a new one, reported once again.
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544726, {"Error reading data from the connection."}));
    Tick();
    // The count goes from 1 to 2 because the recovery in between ended the first outage. Had the
    // window kept treating the server as lost, this failure would have stayed silent.
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(RefreshTree, LostConnectionInADatabaseEndsTheCycleWithoutTryingTheRest) {
    Open();
    ConnectTo(FakeServer{});
    ASSERT_TRUE(boxes_.empty());

    // The first database finds the server gone at once; the others, read side by side, are
    // slow. Only the ones already begun are finished; no further database is tried.
    const int readers = DefaultCollectConnections();
    FakeServer server;
    for (int i = 0; i < readers + 3; ++i)
        server.databases.push_back(
            {"/db/d" + std::to_string(i) + ".fdb", {"U" + std::to_string(i)}});
    const auto gone = fakeclient::Failure(
        335544721, {"Unable to complete network request to host \"localhost\"."});
    std::vector<std::string> paths;
    for (const FakeDatabase& database : server.databases)
        paths.push_back(database.path);
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseReply(9, paths)));
    fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply(
                                                server.base, server.lockFiles, server.messageFiles,
                                                server.securityDatabase)));
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(VersionReply(2, server.version, server.implementation)));
    fakeclient::ScriptFor("isc_attach_database", "localhost:/db/d0.fdb", gone);
    // Starts at 1 because database 0 has the failing attach scripted above. The others are given
    // complete successful answers, since it is not known beforehand which of them the readers will
    // begin.
    for (std::size_t i = 1; i < server.databases.size(); ++i) {
        const std::string name = "localhost:" + server.databases[i].path;
        fakeclient::Outcome slow;
        // Half a second keeps the other readers inside their first attach while database 0 fails
        // at once. Without the delay a fast reader could finish and take up a further database
        // before the loss is noticed, and the upper limit below would not hold.
        slow.delayMs = 500;
        fakeclient::ScriptFor("isc_attach_database", name, slow);
        fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(DialectAnswer(3)));
        fakeclient::ScriptFor("isc_database_info", name,
                              fakeclient::Reply(UserNamesAnswer(server.databases[i].users)));
    }
    Tick();
    // Only the databases begun before the loss was seen were tried: never more than the
    // readers, never all of them.
    const int attaches = fakeclient::CountOf("isc_attach_database");
    EXPECT_GE(attaches, 1);
    EXPECT_LE(attaches, readers);
    ASSERT_EQ(boxes_.size(), 1u);
    // The composed message loses the line's full stop, and the box adds none after a quote.
    EXPECT_EQ(boxes_[0].second, "Unable to complete network request to host \"localhost\"");
    // What was begun stays on show, in the server's order.
    ASSERT_EQ(Root(1)->childCount(), 1 + attaches);
    EXPECT_EQ(Root(1)->child(1)->text(0), "/db/d0.fdb");
    EXPECT_EQ(Root(1)->child(1)->childCount(), 0);
    // Database number i has the single user "U" followed by i and sits at child 1 + i, after the
    // summary. The check therefore shows that the slow databases already begun were read to the
    // end, and that their results did not swap places.
    for (int i = 1; i < attaches; ++i)
        EXPECT_EQ(ChildTexts(Root(1)->child(1 + i)),
                  std::vector<QString>{QStringLiteral("U%1").arg(i)});
    EXPECT_FALSE(DatabaseAttached());
}

TEST_F(RefreshTree, ListsCutEvenByTheLargestAnswerSaySoInsteadOfPassingForWhole) {
    Open();
    // The server counts three databases but even its largest reply holds only the first; that
    // database's user list is cut twice as well.
    std::vector<std::uint8_t> cutList = DatabaseReply(9, {"/db/a.fdb"});
    // The reply's last two bytes go and a 2 takes the end position, which marks the answer as cut.
    // The count is raised to 3 while the list still holds one path, so the tree has to tell the
    // server's count from what actually arrived.
    cutList.resize(cutList.size() - 2);
    cutList[7] = 3; // the count of databases
    cutList.push_back(2);
    fakeclient::Script("isc_service_query", fakeclient::Reply(cutList));
    fakeclient::Script("isc_service_query", fakeclient::Reply(cutList));
    const FakeServer plain;
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(ConfigReply(plain.base, plain.lockFiles,
                                                     plain.messageFiles, plain.securityDatabase)));
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(VersionReply(2, plain.version, plain.implementation)));
    // Both names stay intact here and only the final byte changes to the same mark. The cut reply
    // is scripted twice, for the service as for the database, because a cut answer makes the
    // program ask once more before it accepts that the rest can't be had.
    std::vector<std::uint8_t> cutNames = UserNamesAnswer({"ANN", "BOB"});
    cutNames.back() = 2;
    const std::string name = "localhost:/db/a.fdb";
    fakeclient::ScriptFor("isc_attach_database", name, fakeclient::Outcome{});
    fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(DialectAnswer(3)));
    fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(cutNames));
    fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(cutNames));
    Click("ConnectBtn");

    EXPECT_TRUE(boxes_.empty());
    QTreeWidgetItem* databases = Root(1);
    // The summary repeats the server's count of 3 although one database is listed. The marker line
    // accounts for the difference and carries the picture of a detail, not that of a database.
    EXPECT_EQ(ChildTexts(databases), Q({"Attachments = 9, Databases = 3", "/db/a.fdb",
                                        "(the server's answer held no more databases)"}));
    EXPECT_EQ(ImageOf(databases->child(2)), 5);
    EXPECT_EQ(ChildTexts(databases->child(1)),
              Q({"ANN", "BOB", "(the server's answer held no more users)"}));
    EXPECT_EQ(ImageOf(databases->child(1)->child(2)), 5);
    // The marker is no user: the union holds only names.
    EXPECT_EQ(ChildTexts(Root(2)), Q({"ANN", "BOB"}));
}

TEST_F(RefreshTree, DetailsListOneNodePerAttachmentWithWhereItComesFromFromTheNextCycle) {
    Open();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN", "SYSDBA", "ANN"}}};
    ConnectTo(server);
    ASSERT_TRUE(boxes_.empty());

    // Switching on counts from the next cycle; the tree of this one stays as designed.
    auto* details = Form().findChild<QAction*>(QStringLiteral("DetailsItem"));
    // The action is looked up by its object name, which may yield null, so this must stop the test
    // before trigger() is called on it.
    ASSERT_NE(details, nullptr);
    details->trigger();
    EXPECT_TRUE(details->isChecked());
    EXPECT_EQ(ChildTexts(Root(1)->child(1)), Q({"ANN", "SYSDBA", "ANN"}));

    ScriptCycle(server);
    // The rows are scripted in addition to the ordinary cycle, which still asks for the users. The
    // third row has no address, no process name and the number 0, which the tooltip has to turn
    // into "local, unknown process".
    fakeclient::ScriptResultSet(AttachmentRows({
        AttachmentRow(3, "ANN", "127.0.0.1/40001", "/usr/bin/isql-fb", 321, false, false),
        AttachmentRow(5, "SYSDBA", "127.0.0.1/40002", "/usr/bin/vantrel", 654, true, true),
        AttachmentRow(8, "ANN", "", "", 0, false, false),
    }));
    Tick();
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    QTreeWidgetItem* database = Root(1)->child(1);
    EXPECT_EQ(ChildTexts(database), Q({"ANN", "SYSDBA", "ANN"}));
    ASSERT_EQ(database->childCount(), 3);
    EXPECT_EQ(database->child(0)->toolTip(0),
              "127.0.0.1/40001, /usr/bin/isql-fb (321), since 12:34:56, idle, NONE");
    EXPECT_EQ(database->child(1)->toolTip(0),
              "127.0.0.1/40002, /usr/bin/vantrel (654), since 12:34:56, active, NONE, this "
              "monitor's own");
    EXPECT_EQ(database->child(2)->toolTip(0), "local, unknown process, since 12:34:56, idle, NONE");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ImageOf(database->child(i)), 4);
    // The union stays as designed.
    EXPECT_EQ(ChildTexts(Root(2)), Q({"ANN", "SYSDBA"}));
    // The attachments, their statements and their transactions.
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare").size(), 3u);

    // Off again: the next cycle asks for no details and shows the designed tree.
    details->trigger();
    ScriptCycle(server);
    Tick();
    // The recorded calls add up over the whole test, so a count that stays at 3 means that this
    // cycle prepared no statement.
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare").size(), 3u);
    EXPECT_EQ(Root(1)->child(1)->child(0)->toolTip(0), "");
}

TEST_F(RefreshTree, DetailsOfANewerServerSayHowEachAttachmentLoggedInAndTravels) {
    Open();
    // Switched on before the connect, so the very first cycle reads the details.
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN", "SYSDBA"}}};
    // Has to come before the answer on the on-disk structure below: answers for one database are
    // used up in the order in which they are scripted, and ScriptCycle supplies the earlier ones.
    ScriptCycle(server);
    // The database's on-disk structure is Firebird 4's, asked after the users.
    fakeclient::ScriptFor("isc_database_info", "localhost:/db/a.fdb",
                          fakeclient::Reply({0x20, 0x04, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01}));
    // A text cell is a two-byte length, low byte first, followed by the characters. The high byte
    // is fixed at 0, so the helper fits texts of up to 255 bytes.
    const auto text = [](const std::string& value) {
        fakeclient::Cell cell;
        cell.bytes = {static_cast<std::uint8_t>(value.size()), 0};
        cell.bytes.insert(cell.bytes.end(), value.begin(), value.end());
        return cell;
    };
    const auto flag = [](bool value) {
        fakeclient::Cell cell;
        cell.bytes = {static_cast<std::uint8_t>(value ? 1 : 0)};
        return cell;
    };
    // An attachment without wire encryption has no plugin to name, so the column is null rather
    // than an empty text.
    fakeclient::Cell noPlugin;
    noPlugin.isNull = true;
    auto encrypted =
        AttachmentRow(3, "ANN", "127.0.0.1/40001", "/usr/bin/isql-fb", 321, false, false);
    // Seven cells follow those of AttachmentRow. Of these the tooltip shows the third, "Srp256",
    // and the first flag together with the last text, as "encrypted (ChaCha64)". The order must
    // match the columns appended to the result set below.
    for (fakeclient::Cell cell :
         {text("db1"), text("ann"), text("Srp256"), text("LI-V4.0.5.3140 Firebird 4.0"), flag(true),
          flag(false), text("ChaCha64")})
        encrypted.push_back(cell);
    auto plain = AttachmentRow(5, "SYSDBA", "127.0.0.1/40002", "/usr/bin/vantrel", 654, true, true);
    for (fakeclient::Cell cell :
         {text("db1"), text("root"), text("Srp"), text("LI-V3.0.11.33637 Firebird 3.0"),
          flag(false), flag(false), noPlugin})
        plain.push_back(cell);
    // AttachmentRows describes the basic columns, so the seven extra ones are added by hand: four
    // texts, two flags and one text, in the order of the cells. A description missing or out of
    // place would make the cells after it be read as the wrong type.
    fakeclient::ResultSet set = AttachmentRows({encrypted, plain});
    for (int i = 0; i < 4; ++i)
        set.columns.push_back({449, 0, 0, 255});
    set.columns.push_back({32765, 0, 0, 1});
    set.columns.push_back({32765, 0, 0, 1});
    set.columns.push_back({449, 0, 0, 255});
    fakeclient::ScriptResultSet(set);
    Click("ConnectBtn");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    QTreeWidgetItem* database = Root(1)->child(1);
    ASSERT_EQ(database->childCount(), 2);
    EXPECT_EQ(database->child(0)->toolTip(0),
              "127.0.0.1/40001, /usr/bin/isql-fb (321), since 12:34:56, idle, NONE, Srp256, "
              "encrypted (ChaCha64)");
    EXPECT_EQ(database->child(1)->toolTip(0),
              "127.0.0.1/40002, /usr/bin/vantrel (654), since 12:34:56, active, NONE, this "
              "monitor's own, Srp, not encrypted");
    // The size is asserted because the next lines index the calls. They show that the structure
    // version reported above selects the wider variant of the three queries, in the order
    // attachments, statements, transactions.
    ASSERT_EQ(fakeclient::CallsTo("isc_dsql_prepare").size(), 3u);
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare")[0].text, AttachmentDetailsQueryWithWire);
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare")[1].text, RunningStatementsQueryWithZone);
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare")[2].text, OldestTransactionsQueryWithZone);
}

namespace {

// Writes the low byte first: 58369, which is E401 in hex, becomes 01 E4 00 00 at width 4. The
// value is made unsigned before the shift, so a negative number gives its two's complement bytes.
// The width may be at most 8, as a shift by 64 bits or more is undefined.
fakeclient::Cell IntegerCell(std::int64_t value, int width) {
    fakeclient::Cell cell;
    for (int i = 0; i < width; ++i)
        cell.bytes.push_back(
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    return cell;
}

// A server-local time on some day, as the library writes a TIMESTAMP.
fakeclient::Cell TimeCell(int hours, int minutes, int seconds) {
    // The day comes first in four bytes and the time of day follows in four more, counted in
    // ten-thousandths of a second. 12:40:00 is 45600 seconds and is stored as 456000000. Even a
    // full day, 864000000, fits into four bytes. The tooltips show just the time, so the day can
    // be fixed.
    fakeclient::Cell cell = IntegerCell(58369, 4);
    const fakeclient::Cell time =
        IntegerCell(std::int64_t{(hours * 3600 + minutes * 60 + seconds)} * 10000, 4);
    cell.bytes.insert(cell.bytes.end(), time.bytes.begin(), time.bytes.end());
    return cell;
}

// The running statements' rows: attachment, state, text, start and seconds.
fakeclient::ResultSet StatementRows(std::int64_t id, const std::string& text,
                                    std::int64_t seconds) {
    // Like the other text cells, this one stores its length in a single low byte, so the
    // statement's text may have at most 255 bytes although the column allows more.
    fakeclient::Cell textCell;
    textCell.bytes = {static_cast<std::uint8_t>(text.size()), 0};
    textCell.bytes.insert(textCell.bytes.end(), text.begin(), text.end());
    fakeclient::ResultSet set;
    // The last number of a column is its size in bytes and has to agree with the cell in the same
    // position: 4 for the attachment, 2 for the state, 8 for the start and 8 for the seconds. For
    // the text it is an upper limit.
    set.columns = {
        {497, 0, 0, 4}, {501, 0, 0, 2}, {449, 1, 0, 961}, {511, 0, 0, 8}, {581, 0, 0, 8}};
    set.rows.push_back({IntegerCell(id, 4), IntegerCell(1, 2), textCell, TimeCell(12, 40, 0),
                        IntegerCell(seconds, 8)});
    return set;
}

// The oldest transactions' rows: attachment, number, start, seconds, isolation, read-only.
fakeclient::ResultSet TransactionRows(std::int64_t id, std::int64_t seconds) {
    fakeclient::ResultSet set;
    set.columns = {{497, 0, 0, 4}, {581, 0, 0, 8}, {511, 0, 0, 8},
                   {581, 0, 0, 8}, {501, 0, 0, 2}, {501, 0, 0, 2}};
    // The closing values 1 and 0 are what the tooltip reads as "snapshot, read-write", and the
    // fixed start appears there as 12:35:00. The id must equal that of an attachment row, since it
    // decides which user the transaction is shown under.
    set.rows.push_back({IntegerCell(id, 4), IntegerCell(77, 8), TimeCell(12, 35, 0),
                        IntegerCell(seconds, 8), IntegerCell(1, 2), IntegerCell(0, 2)});
    return set;
}

// Sets an environment variable for as long as it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedVariable() { unsetenv(name_); }
    // Copying is ruled out because the copy's destructor would unset the variable while the first
    // object is still meant to keep it set.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Just the pointer is kept, and the destructor uses it again, so the name must outlive the
    // object. String literals, as passed here, do.
    const char* name_;
};

} // namespace

TEST_F(RefreshTree, AStatementPastItsThresholdMarksTheUserAndTheTooltipSaysWhy) {
    // Both thresholds are in place before the window is opened and stay until the test ends. The
    // statement below runs 6 s against a limit of 5 and has to warn; the transaction is 2999 s old
    // against a limit of 3000 and must not.
    const ScopedVariable slow("VANTREL_SLOW_STATEMENT", "5");
    const ScopedVariable old("VANTREL_OLD_TRANSACTION", "3000");
    Open();
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN", "BOB"}}};
    ScriptCycle(server);
    fakeclient::ScriptResultSet(AttachmentRows({
        AttachmentRow(3, "ANN", "127.0.0.1/40001", "/usr/bin/isql-fb", 321, true, false),
        AttachmentRow(4, "BOB", "127.0.0.1/40003", "/usr/bin/isql-fb", 322, false, false),
    }));
    // Result sets are handed out in the order of the queries: attachments, statements,
    // transactions. The ids tie the rows together: 3 gives the statement to ANN and 4 gives the
    // transaction to BOB, so one user has a warning and the other does not.
    fakeclient::ScriptResultSet(StatementRows(3, "UPDATE <b>T</b>\nSET A = 1", 6));
    fakeclient::ScriptResultSet(TransactionRows(4, 2999));
    Click("ConnectBtn");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    QTreeWidgetItem* database = Root(1)->child(1);
    ASSERT_EQ(database->childCount(), 2);
    EXPECT_EQ(ImageOf(database->child(0)), TreePicture::UserWarning);
    EXPECT_EQ(ImageOf(database->child(1)), TreePicture::User);
    // Plain text: the markup of a statement shows as it is, as Qt renders a tooltip.
    const QString tip = database->child(0)->toolTip(0);
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    // The line break inside the statement has become a space, which keeps the statement on one
    // line of the tooltip, while its tags remain visible as characters.
    EXPECT_EQ(shown.toPlainText().toStdString(),
              "127.0.0.1/40001, /usr/bin/isql-fb (321), since 12:34:56, active, NONE\n"
              "Statement running for 6 s, since 12:40:00: UPDATE <b>T</b> SET A = 1\n"
              "Warning: the statement has run longer than 5 s");
    // 2999 seconds are 49 minutes (2940 s) and 59 seconds. The transaction is listed without a
    // warning line because it is still under the limit.
    EXPECT_EQ(database->child(1)->toolTip(0).toStdString(),
              "127.0.0.1/40003, /usr/bin/isql-fb (322), since 12:34:56, idle, NONE\n"
              "Oldest transaction open for 49 min 59 s, since 12:35:00, snapshot, read-write");
    // Checks the drawn icon and not just the stored index. The pixmap is converted to ARGB32
    // first, because images in different pixel formats do not compare as equal.
    EXPECT_EQ(
        database->child(0)->icon(0).pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32),
        DrawTreePicture(TreePicture::UserWarning));
}

TEST_F(RefreshTree, MarkupInServerTextShowsLiterallyInTheTooltips) {
    Open();
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN"}}};
    ScriptCycle(server);
    fakeclient::ScriptResultSet(AttachmentRows({
        AttachmentRow(3, "ANN", "<img src=\"/tmp/x.png\">", "<b>x</b>", 321, false, false),
    }));
    Click("ConnectBtn");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    // Qt renders a tooltip as rich text exactly when Qt::mightBeRichText says so.
    const auto shown = [](const QString& tip) {
        QTextDocument document;
        if (Qt::mightBeRichText(tip))
            document.setHtml(tip);
        else
            document.setPlainText(tip);
        return document.toPlainText().toStdString();
    };
    EXPECT_EQ(shown(Root(1)->child(1)->child(0)->toolTip(0)),
              "<img src=\"/tmp/x.png\">, <b>x</b> (321), since 12:34:56, idle, NONE");

    // The second cycle takes markup along another path: the server's error text, which ends up in
    // the tooltip of the database and not in that of a user.
    ScriptCycle(server);
    fakeclient::Script(
        "isc_dsql_prepare",
        fakeclient::Failure(335544352, {"<font color=\"red\">this monitor's own</font>"}));
    Tick();
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    EXPECT_EQ(shown(Root(1)->child(1)->toolTip(0)),
              "No details: <font color=\"red\">this monitor's own</font>.");
}

TEST_F(RefreshTree, DetailsThatCannotBeReadKeepTheDesignedUsersAndSayWhy) {
    Open();
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"ANN", "BOB"}}};
    ScriptCycle(server);
    fakeclient::Script("isc_dsql_prepare",
                       fakeclient::Failure(335544352, {"no permission for read/select access"}));
    Click("ConnectBtn");
    EXPECT_TRUE(boxes_.empty());
    QTreeWidgetItem* database = Root(1)->child(1);
    // The names come from the ordinary user request, which succeeded before the details were
    // refused. A user without the right to read the details thus loses nothing of the plain tree.
    EXPECT_EQ(ChildTexts(database), Q({"ANN", "BOB"}));
    EXPECT_EQ(database->toolTip(0), "No details: no permission for read/select access.");
    EXPECT_FALSE(DatabaseAttached());
}

TEST_F(RefreshTree, ServerWithoutDatabasesShowsOnlyTheSummary) {
    Open();
    FakeServer server;
    // Nothing is attached and nothing is listed, yet the summary line must appear with zeros, and
    // both roots must open even though one of them has no children.
    server.attachments = 0;
    ConnectTo(server);
    EXPECT_EQ(ChildTexts(Root(1)), Q({"Attachments = 0, Databases = 0"}));
    EXPECT_EQ(Root(2)->childCount(), 0);
    EXPECT_TRUE(Root(1)->isExpanded());
    EXPECT_TRUE(Root(2)->isExpanded());
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 0);
}

TEST_F(RefreshTree, HeldCycleKeepsTheWindowResponsiveShowsTheBusyCursorAndDropsTicks) {
    TVantrelFrm& form = Open();
    FakeServer server;
    server.databases = {{"/db/a.fdb", {"SYSDBA"}, false}};
    ScriptCycle(server);
    // The hold is set before the click, since the worker could otherwise pass the attach before it
    // takes effect. ClickOnly returns while the cycle is still running, which the checks below
    // depend on.
    fakeclient::Hold("isc_attach_database");
    ClickOnly("ConnectBtn");
    ASSERT_TRUE(WaitUntilHeld("isc_attach_database"));

    // The GUI thread goes on handling events while the server does not answer.
    int ticks = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(10);
    // qWaitFor runs the event loop, so the counter can only advance if the GUI thread is free.
    // Five beats need about 50 ms; the 5000 ms are a limit for slow machines and not an expected
    // duration.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 5000));
    EXPECT_EQ(fakeclient::HeldCount(), 1);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    EXPECT_TRUE(form.IsRefreshing());
    EXPECT_TRUE(C().DisconnectBtn->isEnabled());

    // A tick while the cycle runs starts nothing: once the held cycle ends, no second one
    // is out and the service was asked only the held cycle's three queries.
    TickOnly();
    // The tick has to come before the release. After it, the held cycle could already have ended,
    // and the tick would properly start a new one.
    fakeclient::Release("isc_attach_database");
    ASSERT_TRUE(WaitForWork());
    EXPECT_EQ(fakeclient::CountOf("isc_service_query"), 3);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form.IsRefreshing());
    EXPECT_EQ(ChildTexts(Root(1)->child(1)), Q({"SYSDBA"}));
    EXPECT_TRUE(boxes_.empty());
    ExpectState(WindowState::Polling);
}

TEST_F(RefreshTree, SlowCycleCountsItsSecondsOnTheStatusLine) {
    Open();
    ScriptCycle(FakeServer{});
    fakeclient::Hold("isc_service_query");
    ClickOnly("ConnectBtn");
    ASSERT_TRUE(WaitUntilHeld("isc_service_query"));
    // The clock ticks once a second; on a busy machine a tick may come late, so any count from
    // two seconds on is the one to wait for, not exactly two.
    const auto countedSeconds = [&] {
        const QString text = StatusText();
        const QString prefix = QStringLiteral("Refreshing... ");
        if (!text.startsWith(prefix) || !text.endsWith(QStringLiteral(" s")))
            return -1;
        bool number = false;
        const int seconds = text.mid(prefix.size(), text.size() - prefix.size() - 2).toInt(&number);
        return number ? seconds : -1;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return countedSeconds() >= 2; }, 10000))
        << StatusText().toStdString();
    fakeclient::Release("isc_service_query");
    ASSERT_TRUE(WaitForWork());
    EXPECT_TRUE(StatusText().startsWith("Last refresh at "));
}

TEST_F(RefreshTree, DisconnectDuringAHeldCycleGoesIdleAtOnceAndDropsItsResult) {
    Open();
    // A complete first cycle fills the tree, so the checks after the disconnect show both that the
    // old nodes were removed and that the result of the held cycle did not replace them.
    ConnectTo(TwoDatabases());
    ScriptCycle(TwoDatabases());
    fakeclient::Hold("isc_database_info");
    TickOnly();
    ASSERT_TRUE(WaitUntilHeld("isc_database_info"));
    ClickOnly("DisconnectBtn");
    // Idle at once, while the call is still out.
    EXPECT_EQ(fakeclient::HeldCount(), 1);
    ExpectStateWithoutServer(WindowState::Idle);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    fakeclient::Release("isc_database_info");
    // The order matters: first the released worker has to end, then the events it posted are
    // delivered, and only then is the tree checked. Checked earlier, the tree could be empty
    // merely because the late result had not arrived yet.
    EXPECT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(5)));
    // Whatever the ended worker posted is handled now.
    QCoreApplication::sendPostedEvents();
    // The dropped result did not come back into the tree; the worker let go of everything.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Root(i)->childCount(), 0) << i;
    EXPECT_FALSE(DatabaseAttached());
    EXPECT_FALSE(ServiceAttached());
    EXPECT_TRUE(boxes_.empty());

    // Connect works again with fresh components.
    ConnectTo(TwoDatabases());
    ExpectState(WindowState::Polling);
    EXPECT_EQ(Root(1)->childCount(), 3);
}

TEST_F(RefreshTree, ConnectToAServerThatDoesNotAnswerCanBeAbandonedAndExitDoesNotWait) {
    Open();
    fakeclient::Hold("isc_service_attach");
    ClickOnly("ConnectBtn");
    ASSERT_TRUE(WaitUntilHeld("isc_service_attach"));
    EXPECT_TRUE(StatusText().startsWith("Connecting"));
    EXPECT_FALSE(C().ConnectBtn->isEnabled());
    ClickOnly("DisconnectBtn");
    ExpectStateWithoutServer(WindowState::Idle);

    // A second Connect does not wait for the first one's stuck call.
    ScriptCycle(FakeServer{});
    Click("ConnectBtn");
    ExpectStateWithoutServer(WindowState::Polling);
    // The first attach is still the one being held. The second connect reached its polling state
    // beside it, so it does not share a worker with the stuck call.
    EXPECT_EQ(fakeclient::HeldCount(), 1);

    QElapsedTimer closing;
    closing.start();
    CloseFormLeavingHeldCalls();
    // Closed while the call is still out: nothing waited for it beyond the window's short
    // grace (the bound leaves room for a busy machine; the grace itself is 400 ms).
    EXPECT_EQ(fakeclient::HeldCount(), 1);
    EXPECT_LT(closing.elapsed(), 5000);
    // The stuck worker outlives the window. It has to be released and waited for before the test
    // ends, or it would still be calling the fake library while the next test runs.
    EXPECT_EQ(TServerWorker::Running(), 1);
    fakeclient::Release("isc_service_attach");
    EXPECT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(5)));
    // The held attach succeeds after the release, when nobody wants its handle any more. The
    // worker itself must detach it, as the window is gone.
    EXPECT_FALSE(ServiceAttached());
}

TEST_F(RefreshTree, CycleEndsWithTheDefaultCursorEvenIfAnotherWasInForce) {
    TVantrelFrm& form = Open();
    // Qt keeps override cursors on a stack, and this one lies below the cycle's busy cursor. A
    // null pointer afterwards means that the whole stack was emptied; taking back just the cycle's
    // own cursor would leave the cross in force.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    ConnectTo(FakeServer{});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form.IsRefreshing());
}

TEST_F(RefreshTree, TickWhileAnErrorBoxIsOpenDoesNothing) {
    Open();
    ConnectTo(FakeServer{});
    fakeclient::Script("isc_service_query", fakeclient::Failure(335544344, {"I/O error"}));
    int queriesInside = -1;
    int queriesBefore = -1;
    // Runs while the error box of the failed cycle is open. The tick inside it is a nested one,
    // and the count of service queries before and after shows whether it started a cycle.
    whileBoxOpen_ = [&] {
        queriesBefore = fakeclient::CountOf("isc_service_query");
        Tick();
        queriesInside = fakeclient::CountOf("isc_service_query");
    };
    Tick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(queriesInside, queriesBefore);
    // Once the box is closed, ticks run cycles again.
    ScriptCycle(FakeServer{});
    // Taken after the box has closed, so that the comparison measures the following tick alone.
    const int queries = fakeclient::CountOf("isc_service_query");
    Tick();
    EXPECT_GT(fakeclient::CountOf("isc_service_query"), queries);
}

TEST_F(RefreshTree, ExpandedServerPropertiesIsCollapsedAgainByTheNextCycle) {
    Open();
    ConnectTo(FakeServer{});
    Root(0)->setExpanded(true);
    // The group inside the root is opened too, since a rebuild has to reset both levels. The nodes
    // are looked up again after the tick, because the cycle may have replaced them and a pointer
    // kept from before would then dangle.
    Root(0)->child(0)->setExpanded(true);
    ScriptCycle(FakeServer{});
    Tick();
    EXPECT_FALSE(Root(0)->isExpanded());
    EXPECT_FALSE(Root(0)->child(0)->isExpanded());
    EXPECT_EQ(Root(0)->childCount(), 2);
}

TEST_F(RefreshTree, DisconnectEmptiesTheTree) {
    Open();
    ConnectTo(TwoDatabases());
    Click("DisconnectBtn");
    // The roots are permanent: a disconnect takes their children away but leaves the three of
    // them, and the later code and tests reach them by index.
    ASSERT_EQ(C().TreeView->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Root(i)->childCount(), 0);
    EXPECT_TRUE(C().TreeView->updatesEnabled());
}

} // namespace

namespace {

// A figure is an item byte, the length 4 in two bytes and the value in four, low byte first, so
// the five figures take 35 bytes. The gap is next minus oldestActive. The other values are fixed
// and reappear in the tooltip: 160 pages of 8192 bytes, and 77 page reads.
std::vector<std::uint8_t> GapFigures(std::uint32_t oldestActive, std::uint32_t next) {
    std::vector<std::uint8_t> figures;
    // The first pair names its type and fixes that of the list; the bare braces after it are
    // converted to the same type. Without the name the compiler could not deduce what the loop
    // runs over.
    for (const auto& [item, value] : {std::pair<std::uint8_t, std::uint32_t>{105, oldestActive},
                                      {107, next},
                                      {14, 8192},
                                      {64, 160},
                                      {5, 77}}) {
        figures.insert(figures.end(), {item, 4, 0, static_cast<std::uint8_t>(value),
                                       static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16),
                                       static_cast<std::uint8_t>(value >> 24)});
    }
    return figures;
}

} // namespace

TEST_F(RefreshTree, WithDetailsADatabaseSaysItsSizeAndGapAndAGapAboveTheThresholdIsAWarning) {
    // The threshold is read when the window opens.
    setenv("VANTREL_GAP_WARNING", "25", 1);
    Open();
    // The window has read the value by now, so the variable can go at once, and a failing
    // assertion further down can't leave it set for other tests.
    unsetenv("VANTREL_GAP_WARNING");
    FakeServer server;
    // The two databases lie on either side of the limit of 25: 126 - 100 = 26 is above it and
    // warns, 125 - 100 = 25 equals it and does not.
    server.databases = {{"/db/held.fdb", {"ANN"}, false, GapFigures(100, 126)},
                        {"/db/calm.fdb", {"BOB"}, false, GapFigures(100, 125)}};
    ConnectTo(server);
    ASSERT_TRUE(boxes_.empty());
    // Details off: the tree as designed, whatever the figures.
    EXPECT_EQ(ChildTexts(Root(1)->child(1)), Q({"ANN"}));
    EXPECT_EQ(ImageOf(Root(1)->child(1)), 3);
    EXPECT_EQ(Root(1)->child(1)->toolTip(0), "");

    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    ScriptCycle(server);
    Tick();
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    QTreeWidgetItem* held = Root(1)->child(1);
    QTreeWidgetItem* calm = Root(1)->child(2);
    ASSERT_EQ(held->text(0), "/db/held.fdb");
    // The attachments come from the monitoring table, which lists none here.
    EXPECT_EQ(ChildTexts(held), Q({"Size = 1.2 MiB, Transaction Gap = 26"}));
    EXPECT_EQ(ChildTexts(calm), Q({"Size = 1.2 MiB, Transaction Gap = 25"}));
    EXPECT_TRUE(ShowsPicture(held, TreePicture::DatabaseWarning));
    EXPECT_EQ(ImageOf(calm), TreePicture::Database);
    // The tooltip is split into lines so that the warning can be checked as the first line and the
    // figures can be matched as whole lines, wherever they stand.
    const QStringList heldTip = held->toolTip(0).split('\n');
    ASSERT_FALSE(heldTip.isEmpty());
    EXPECT_EQ(heldTip[0], "Warning: 26 transactions began since the oldest one still active "
                          "(100), more than 25; a transaction held open keeps old record "
                          "versions from being cleaned up.");
    EXPECT_TRUE(heldTip.contains("Next transaction: 126"));
    EXPECT_TRUE(heldTip.contains("Size: 1.2 MiB (160 pages of 8192 bytes)"));
    // The counter did not move since the previous cycle.
    EXPECT_TRUE(heldTip.contains("Page reads: 77 since the database was opened (0.0 a second)"));
    EXPECT_FALSE(calm->toolTip(0).contains("Warning"));
    // Without a warning the figures begin on the first line, so the tooltip has no empty line in
    // the place where a warning would stand.
    EXPECT_TRUE(calm->toolTip(0).startsWith("Oldest active transaction: 100\n"));

    // Off again: the designed tree and picture come back.
    Form().findChild<QAction*>(QStringLiteral("DetailsItem"))->trigger();
    ScriptCycle(server);
    Tick();
    // The gap is still 26 at this point, so the return of the plain picture shows that the warning
    // depends on the details being switched on and not on the figures alone.
    EXPECT_EQ(ChildTexts(Root(1)->child(1)), Q({"ANN"}));
    EXPECT_EQ(ImageOf(Root(1)->child(1)), 3);
}
