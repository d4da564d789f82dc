// The activity view through the fake client library: its graphs, the attachments table, actions.
#include "WindowTestSupport.h"

#include "app/ActivityView.h"
#include "app/Notifications.h"
#include "app/TestHooks.h"
#include "fake/FakeClientControl.h"
#include "support/MonitoringRows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeWidget>

#include <map>
#include <string>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Drives the whole window against a scripted client library and checks what the activity view
// shows. Script queues the answers of one polling cycle, and ConnectWith and CycleWith then set
// that cycle off with the Connect button or a timer tick, so answers have to be queued before the
// action that uses them up. Table checks read the model the table shows, where a row number
// follows the current sort and filter; graph checks read the lines each chart has drawn. The
// transaction figures in figures_ go into every cycle that Script queues, so a test that needs
// another gap sets them before connecting.
const std::string databaseName = "localhost:/db/a.fdb";

// One scripted attachment in short form, which Script expands into a full monitoring row. The
// texts are plain pointers, so they must outlive the struct; the tests pass literals. Counters
// that a test does not name keep their defaults.
struct Attachment {
    std::int64_t id;
    const char* user;
    const char* process;
    bool active;
    RowCounters counters{};
    bool own = false;
};

// The window fixture for these tests. boxes_, questions_ and answer_ are inherited: the error
// boxes shown, the questions asked, and the reply given to a question.
class Activity : public QuestionWindowTest {
protected:
    // The clipboard belongs to the application, not to the window, so text copied by one test
    // would still be there in the next.
    void TearDown() override {
        QuestionWindowTest::TearDown();
        QApplication::clipboard()->clear();
    }

    // Triggers the item, which toggles it: a second call with the same name turns the view off
    // again.
    void TurnOn(const char* item) { Find<QAction>(item)->trigger(); }
    TActivityView* View() { return Find<TActivityView>("ActivityView"); }
    TAttachmentsTable* Table() { return Find<TAttachmentsTable>("AttachmentsTable"); }
    // The model as the table presents it, so sorting and filtering change which attachment a row
    // number means.
    QAbstractItemModel* Rows() { return Table()->model(); }
    TActivityChart* Chart(const char* name) { return Find<TActivityChart>(name); }
    // The text of the cell of view row `row` under the column named `column`.
    QString Cell(int row, const char* column) {
        return Rows()->index(row, Column(column)).data().toString();
    }
    QVariant Raw(int row, const char* column) {
        return Rows()->index(row, Column(column)).data(Qt::UserRole);
    }
    // Finds a column by its header text, so the tests do not depend on positions. An unknown name
    // fails the test without stopping it and gives -1.
    int Column(const char* name) {
        for (int column = 0; column < Rows()->columnCount(); ++column)
            if (Rows()->headerData(column, Qt::Horizontal).toString() == QLatin1String(name))
                return column;
        ADD_FAILURE() << name;
        return -1;
    }
    // The view rows' attachment ids, in the view's order.
    std::vector<std::int64_t> Ids() {
        std::vector<std::int64_t> ids;
        // Read from the raw value, so the ids compare as numbers and in exactly the order shown.
        for (int row = 0; row < Rows()->rowCount(); ++row)
            ids.push_back(Raw(row, "Id").toLongLong());
        return ids;
    }
    // One cycle's scripts: the database and its attachments, statements and transactions.
    void Script(const std::vector<Attachment>& attachments,
                const std::vector<MonitoredStatement>& statements = {},
                const std::vector<MonitoredTransaction>& transactions = {}) {
        // The user names go into the server's own database reply and the rows into the monitoring
        // answers; building both from one list keeps the two sources in agreement.
        std::vector<std::string> users;
        std::vector<MonitoredAttachment> rows;
        for (const Attachment& a : attachments) {
            users.push_back(a.user);
            const RowCounters& c = a.counters;
            MonitoredAttachment& row = rows.emplace_back();
            row.id = a.id;
            row.user = a.user;
            row.address = "127.0.0.1/4" + std::to_string(a.id);
            row.process = a.process;
            // Id 9 becomes process 309, the number shown in brackets in the Process column.
            row.pid = static_cast<std::int32_t>(a.id + 300);
            row.active = a.active;
            row.own = a.own;
            row.pages = {c.pageReads, c.pageWrites, c.pageFetches, c.pageMarks};
            // The figures go in by position, so lockWaits has to stay the ninth of the ten; the
            // zeros fill places that RowCounters supplies nothing for here.
            row.records = {c.seqReads,  c.idxReads,      c.inserts,       c.updates,
                           c.deletes,   std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
                           c.lockWaits, std::int64_t{0}};
            row.memoryUsed = c.memoryUsed;
            row.memoryAllocated = c.memoryUsed;
        }
        FakeServer server;
        server.databases = {{"/db/a.fdb", users, false, figures_}};
        // Two sets of answers make one cycle with details. A cycle that runs while the view is off
        // needs the first set alone, and the tests then call ScriptCycle directly.
        ScriptCycle(server);
        ScriptDetails(rows, statements, transactions);
    }
    void ConnectWith(const std::vector<Attachment>& attachments) {
        Script(attachments);
        Click("ConnectBtn");
        // A failed ASSERT leaves only this helper, and the test that called it goes on. The
        // message, and with it boxes_[0], is evaluated only on failure, so an empty list is no
        // problem.
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    }
    void CycleWith(const std::vector<Attachment>& attachments) {
        Script(attachments);
        Tick();
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    }
    // The points of the database's line in `chart`, over all its runs.
    static std::size_t Points(const TActivityChart* chart, const std::string& database) {
        // Summed over all runs, so a break in the line does not change the count. A database
        // without a line gives 0; the empty name asks for the server's sum.
        std::size_t points = 0;
        for (const TDrawnLine& line : chart->Lines())
            if (line.Database == database)
                for (const auto& run : line.Runs)
                    points += run.size();
        return points;
    }
    // The number of unbroken stretches in the line. Stopping or losing the server ends a stretch,
    // and the next point begins a new one.
    static std::size_t Runs(const TActivityChart* chart, const std::string& database) {
        for (const TDrawnLine& line : chart->Lines())
            if (line.Database == database)
                return line.Runs.size();
        return 0;
    }

    // A gap of 110 - 100 = 10 transactions, far below the warning threshold of 10000, so tests
    // that keep these figures see no gap warning.
    std::vector<std::uint8_t> figures_ = HealthFigures(100, 110);
};

// Chosen so that the sort orders differ: memory rises with the id while sequential reads fall,
// from 500 through 40 to 7. BOB is the only idle one and the only one not running isql-fb, so each
// filter has something to leave out.
const std::vector<Attachment> three = {
    {9, "ANN", "/usr/bin/isql-fb", true, {.pageReads = 10, .seqReads = 500, .memoryUsed = 900}},
    {10, "BOB", "/opt/app/report", false, {.pageReads = 20, .seqReads = 40, .memoryUsed = 2048}},
    {100,
     "CAROL",
     "/usr/bin/isql-fb",
     true,
     {.pageReads = 30, .seqReads = 7, .memoryUsed = 1572864}},
};

TEST_F(Activity, OffAtStartOnItStandsBesideTheTreeAndTheTreeStaysAsDesigned) {
    Open();
    EXPECT_TRUE(View()->isHidden());
    const QSize before = Form().size();
    TurnOn("ActivityItem");
    EXPECT_TRUE(View()->isVisible());
    // Beside the tree, which keeps its place, in a window grown as far as the screen lets it.
    const QRect panel = C().TreePanel->geometry();
    EXPECT_EQ(panel.topLeft(), QPoint(4, 92));
    EXPECT_GT(View()->geometry().left(), panel.right());
    EXPECT_EQ(View()->geometry().top(), 92);
    EXPECT_EQ(View()->geometry().height(), panel.height());
    EXPECT_GE(Form().width(), before.width());

    // With the view alone the cycles read the attachments, and the tree stays the designed one.
    ConnectWith(three);
    // One cycle with the view on prepares three statements. The end of the test compares against
    // this kind of count to show that a cycle with the view off prepares none.
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare").size(), 3u);
    QTreeWidgetItem* database = Root(1)->child(1);
    EXPECT_EQ(ChildTexts(database), (std::vector<QString>{"ANN", "BOB", "CAROL"}));
    for (int i = 0; i < database->childCount(); ++i) {
        // The table has the attachments from this same cycle, yet the tree nodes must carry
        // neither their data nor a tooltip.
        EXPECT_FALSE(database->child(i)->data(0, AttachmentRole).isValid());
        EXPECT_EQ(database->child(i)->toolTip(0), "");
    }
    EXPECT_EQ(Rows()->rowCount(), 3);

    // Off: the tree takes the window's width again, and the cycles read no details.
    TurnOn("ActivityItem");
    EXPECT_TRUE(View()->isHidden());
    EXPECT_EQ(C().TreePanel->width(), C().ServerPanel->parentWidget()->width() - 15);
    // Taken after the view is off and before the tick, so an equal count afterwards can only mean
    // that the cycle prepared nothing.
    const auto prepared = fakeclient::CallsTo("isc_dsql_prepare").size();
    ScriptCycle(FakeServer{.databases = {{"/db/a.fdb", {"ANN"}}}});
    Tick();
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare").size(), prepared);
}

TEST_F(Activity, TheTableSaysWhatEachAttachmentCostsWithRatesFromItsSecondCycle) {
    Open();
    TurnOn("ActivityItem");
    ConnectWith(three);
    ASSERT_EQ(Rows()->rowCount(), 3);
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{9, 10, 100}));
    EXPECT_EQ(Cell(0, "Database"), "/db/a.fdb");
    EXPECT_EQ(Cell(0, "User"), "ANN");
    EXPECT_EQ(Cell(0, "Address"), "127.0.0.1/49");
    EXPECT_EQ(Cell(0, "Process"), "/usr/bin/isql-fb (309)");
    EXPECT_EQ(Cell(0, "Since"), "12:34:56");
    EXPECT_EQ(Cell(0, "State"), "active");
    EXPECT_EQ(Cell(1, "State"), "idle");
    EXPECT_EQ(Cell(0, "Memory"), "900 bytes");
    EXPECT_EQ(Raw(2, "Memory").toLongLong(), 1572864);
    EXPECT_EQ(Cell(0, "Seq Reads"), "500");
    // Nothing to measure a rate against yet.
    EXPECT_EQ(Cell(0, "Seq Reads/s"), "");
    // An invalid value means no rate is known, which differs from a measured rate of zero; the
    // second cycle below has both.
    EXPECT_FALSE(Raw(0, "Seq Reads/s").isValid());

    // A copy, so the shared list keeps its figures for the other tests.
    std::vector<Attachment> later = three;
    later[0].counters.seqReads = 1500;
    later[0].counters.pageReads = 60;
    // A counter that went down gives no rate.
    later[1].counters.seqReads = 10;
    CycleWith(later);
    EXPECT_EQ(Cell(0, "Seq Reads"), "1500");
    // Only the sign is checked, because the rate also depends on the time that passed between the
    // two cycles.
    EXPECT_GT(Raw(0, "Seq Reads/s").toDouble(), 0.0);
    EXPECT_GT(Raw(0, "Reads/s").toDouble(), 0.0);
    // CAROL's counters did not move between the cycles, so her rate is a real 0.0 and is shown as
    // such.
    EXPECT_DOUBLE_EQ(Raw(2, "Seq Reads/s").toDouble(), 0.0);
    EXPECT_EQ(Cell(2, "Seq Reads/s"), "0.0");
    // BOB went from 40 to 10 sequential reads.
    EXPECT_FALSE(Raw(1, "Seq Reads/s").isValid());
    // One that left and one that came: the newcomer has no rate, the others keep theirs.
    std::vector<Attachment> changed = {
        later[0], later[2], {11, "DAN", "/usr/bin/isql-fb", true, {.seqReads = 3}}};
    changed[0].counters.seqReads = 2500;
    CycleWith(changed);
    // The script names them as 9, 100, 11, but the rows come out by id although the test has set
    // no sort. Row 1 is therefore DAN, the newcomer.
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{9, 11, 100}));
    EXPECT_GT(Raw(0, "Seq Reads/s").toDouble(), 0.0);
    EXPECT_FALSE(Raw(1, "Seq Reads/s").isValid());
}

TEST_F(Activity, SortingIsByTheRawValuesAndTheFilterAndActiveOnlyNarrowTheRows) {
    Open();
    TurnOn("ActivityItem");
    ConnectWith(three);
    struct Case {
        const char* column;
        Qt::SortOrder order;
        std::vector<std::int64_t> ids;
    };
    // As text, 100 would come before 9 and "1.5 MiB" before "900 bytes".
    const std::vector<Case> cases = {
        {"Id", Qt::AscendingOrder, {9, 10, 100}},
        {"Id", Qt::DescendingOrder, {100, 10, 9}},
        {"Memory", Qt::AscendingOrder, {9, 10, 100}},
        {"Memory", Qt::DescendingOrder, {100, 10, 9}},
        {"Seq Reads", Qt::AscendingOrder, {100, 10, 9}},
        {"User", Qt::DescendingOrder, {100, 10, 9}},
        {"Process", Qt::AscendingOrder, {10, 9, 100}},
    };
    // In the Process case /opt/app/report comes before /usr/bin/isql-fb, which puts 10 first, and
    // the two isql-fb rows follow as 9 and 100.
    for (const Case& test : cases) {
        Table()->sortByColumn(Column(test.column), test.order);
        EXPECT_EQ(Ids(), test.ids) << test.column;
    }

    Table()->sortByColumn(Column("Id"), Qt::AscendingOrder);
    auto* filter = Find<QLineEdit>("ActivityFilter");
    const std::vector<std::pair<QString, std::vector<std::int64_t>>> filters = {
        {"ISQL", {9, 100}},      {"bob", {10}},           {"127.0.0.1/410", {10, 100}},
        {"/db/a", {9, 10, 100}}, {"nothing like it", {}}, {"", {9, 10, 100}}};
    for (const auto& [text, ids] : filters) {
        // keyClicks adds to what is already there, so the field is emptied first. The last case
        // types nothing and shows that clearing alone brings back all rows.
        filter->clear();
        QTest::keyClicks(filter, text);
        EXPECT_EQ(Ids(), ids) << text.toStdString();
    }
    auto* activeOnly = Find<QCheckBox>("ActiveOnlyCheck");
    QTest::mouseClick(activeOnly, Qt::LeftButton);
    // The filter is empty by now, so the check box alone removes BOB, the idle one.
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{9, 100}));
    QTest::mouseClick(activeOnly, Qt::LeftButton);
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{9, 10, 100}));

    // The statement is matched in full, not only its first line.
    Script(three, {{10, "SELECT *\nFROM SECRET_PLANS", 4}});
    // The filter is still empty during this cycle; typing afterwards has to search the statement
    // that the refresh brought in.
    Tick();
    QTest::keyClicks(filter, "secret_plans");
    // The words stand on the statement's second line, which the cell does not show, so this match
    // proves that the whole text is searched.
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(Cell(0, "Statement"), "SELECT *");
    EXPECT_EQ(Cell(0, "Statement Age"), "4 s");
    EXPECT_EQ(Rows()->index(0, Column("Statement")).data(Qt::ToolTipRole).toString(),
              "SELECT *\nFROM SECRET_PLANS");
}

TEST_F(Activity, ASelectedRowStaysSelectedAcrossRefreshesWhichNeverResetTheModel) {
    Open();
    TurnOn("ActivityItem");
    ConnectWith(three);
    // Sorted by a figure that changes with each cycle, so the refreshes below have to move rows
    // and not only repaint them.
    Table()->sortByColumn(Column("Memory"), Qt::DescendingOrder);
    // By falling memory the order is 100, 10, 9, which puts BOB in row 1.
    Table()->selectRow(1); // BOB, 10
    ASSERT_EQ(Table()->selectionModel()->selectedRows().size(), 1);
    // Created after the connect, so it counts only resets caused by the refreshes. A reset would
    // drop the selection and the scroll position.
    QSignalSpy resets(Rows(), &QAbstractItemModel::modelReset);
    for (int cycle = 0; cycle < 3; ++cycle) {
        // The first round combines a removal (9), an insertion (5) and a move (10). Later rounds
        // change only figures, each by the cycle number, so no refresh finds identical data.
        std::vector<Attachment> next = {
            three[1], three[2], {5, "EVE", "/usr/bin/isql-fb", true, {.memoryUsed = 4096 + cycle}}};
        // BOB grows past everyone: the sort moves it, the selection goes with it.
        next[0].counters.memoryUsed = 4000000 + cycle;
        CycleWith(next);
        const QModelIndexList selected = Table()->selectionModel()->selectedRows();
        // Stops here if the selection was lost, because the checks below read selected[0].
        ASSERT_EQ(selected.size(), 1) << cycle;
        EXPECT_EQ(selected[0].siblingAtColumn(Column("Id")).data(Qt::UserRole).toLongLong(), 10)
            << cycle;
        EXPECT_EQ(selected[0].row(), 0) << cycle;
        // The memory figures are about 4000000, 1572864 and 4096, in falling order.
        EXPECT_EQ(Ids(), (std::vector<std::int64_t>{10, 100, 5})) << cycle;
    }
    EXPECT_EQ(resets.count(), 0);
    // The selected attachment left: nothing else is selected in its place.
    CycleWith({three[2]});
    // A row that leaves takes its selection along, so an action cannot land on an attachment the
    // user did not choose.
    EXPECT_TRUE(Table()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(Activity, CtrlCCopiesTheSelectedRowsAsTabSeparatedTextWithAHeaderLine) {
    Open();
    TurnOn("ActivityItem");
    // A tab inside a name would break the columns: it becomes a space.
    std::vector<Attachment> named = three;
    named[2].user = "CA\tROL";
    ConnectWith(named);
    Table()->sortByColumn(Column("Id"), Qt::AscendingOrder);
    // The last row is selected before the first, so the copied order shows that the rows follow
    // the view and not the order of selection.
    Table()->selectionModel()->select(Rows()->index(2, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Table()->selectionModel()->select(Rows()->index(0, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Table()->setFocus();
    QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split('\n');
    // The header, two rows, and an empty piece after the final line break.
    ASSERT_EQ(lines.size(), 4) << QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(lines[0], "Database\tId\tUser\tAddress\tProcess\tSince\tState\tStatement\tStatement "
                        "Age\tTransaction Age\tReads/s\tFetches/s\tWrites/s\tSeq Reads/s\tIdx "
                        "Reads/s\tChanges/s\tLock Waits\tMemory");
    // Between active and the 0 lock waits lie nine empty fields: the statement, the two ages and
    // the six rates, which have no value in the first cycle. Empty fields keep their tabs, so the
    // columns stay aligned.
    EXPECT_EQ(lines[1], "/db/a.fdb\t9\tANN\t127.0.0.1/49\t/usr/bin/isql-fb (309)\t12:34:56\tactive"
                        "\t\t\t\t\t\t\t\t\t\t0\t900 bytes");
    EXPECT_TRUE(lines[2].startsWith("/db/a.fdb\t100\tCA ROL\t")) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "");
    // A column shown from the header's menu is copied too, in its place.
    Table()->ShowColumnsMenuAt(QPoint(5, 5));
    QMenu* columns = Form().findChild<QMenu*>(QStringLiteral("AttachmentsColumnsMenu"));
    ASSERT_NE(columns, nullptr);
    // The 18 columns of the copied header plus 8 totals that start hidden.
    ASSERT_EQ(columns->actions().size(), 26);
    for (QAction* action : columns->actions()) {
        const bool total = columns->actions().indexOf(action) >= 18;
        // Checked before the trigger below, so the state compared is still the one the menu opened
        // with.
        EXPECT_EQ(action->isChecked(), !total) << action->text().toStdString();
        if (action->text() == "Seq Reads")
            action->trigger();
    }
    columns->close();
    EXPECT_FALSE(Table()->isColumnHidden(Column("Seq Reads")));
    QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
    const QStringList again = QApplication::clipboard()->text().split('\n');
    ASSERT_EQ(again.size(), 4);
    // Seq Reads directly follows Memory, because the other totals are still hidden and hidden
    // columns are not copied.
    EXPECT_TRUE(again[0].endsWith("\tMemory\tSeq Reads"));
    EXPECT_TRUE(again[1].endsWith("\t900 bytes\t500"));
}

TEST_F(Activity, TheTablesActionsAskTheTreesQuestionAndActOnlyOnYes) {
    Open();
    TurnOn("ActivityItem");
    std::vector<Attachment> withOwn = three;
    // The last value marks it as the monitor's own. Sorted by id, the rows are 9, 10, 12 and 100,
    // so this one is row 2 and BOB is row 1.
    withOwn.push_back({12, "SYSDBA", "/usr/bin/vantrel", true, {}, true});
    ConnectWith(withOwn);
    Table()->sortByColumn(Column("Id"), Qt::AscendingOrder);
    // Opens the context menu in the middle of the row's User cell. Menus from earlier calls may
    // still be found under the same name, so the visible one is picked; null means that none
    // opened.
    const auto menuOn = [&](int row) {
        Table()->ShowMenuAt(Table()->visualRect(Rows()->index(row, 2)).center());
        for (QMenu* menu : Table()->findChildren<QMenu*>(QStringLiteral("AttachmentsTableMenu")))
            if (menu->isVisible())
                return menu;
        // The cast gives both return statements the same type, without which the lambda's return
        // type cannot be deduced.
        return static_cast<QMenu*>(nullptr);
    };
    // The monitor's own: shown, disabled, with the reason.
    QMenu* own = menuOn(2);
    ASSERT_NE(own, nullptr);
    for (QAction* action : own->actions()) {
        EXPECT_FALSE(action->isEnabled());
        EXPECT_TRUE(action->toolTip().contains("monitor's own"));
    }
    own->close();

    answer_ = false;
    const int prepares = fakeclient::CountOf("isc_dsql_prepare");
    QMenu* menu = menuOn(1);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("EndAttachmentItem"))->trigger();
    menu->close();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].second.toStdString(),
              "End attachment 10 of user BOB, from 127.0.0.1/410, process /opt/app/report "
              "(310)?\nWhat it has not committed is rolled back.");
    // Gives an action wrongly started despite the No time to reach the library before the prepares
    // are counted.
    EXPECT_TRUE(WaitForWork());
    EXPECT_EQ(fakeclient::CountOf("isc_dsql_prepare"), prepares);

    answer_ = true;
    // These answers serve the action itself, which attaches to the database separately and runs
    // one statement with a parameter. The answers of a whole cycle are queued behind them, since
    // the window refreshes after the action.
    fakeclient::ScriptFor("isc_attach_database", databaseName, fakeclient::Outcome{});
    fakeclient::ScriptFor("isc_database_info", databaseName, fakeclient::Reply(DialectAnswer(3)));
    fakeclient::ResultSet marker;
    marker.parameters = {{581, 0, 0, 8}};
    fakeclient::ScriptResultSet(marker);
    fakeclient::Script("isc_dsql_sql_info",
                       fakeclient::Reply({23, 29, 0, 13, 4, 0, 0, 0, 0,  0, 14, 4, 0, 0, 0, 0,
                                          0,  15, 4, 0,  0, 0, 0, 0, 16, 4, 0,  1, 0, 0, 0, 1}));
    Script({three[0], three[2]});
    menu = menuOn(1);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("CancelStatementItem"))->trigger();
    menu->close();
    ASSERT_TRUE(WaitForWork());
    // Two questions in all: the refused one stays at index 0, and the one just answered with Yes
    // is at index 1.
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_TRUE(questions_[1].second.startsWith("Cancel the statement of attachment 10 of user "
                                                "BOB"));
    const auto executes = fakeclient::CallsTo("isc_dsql_execute");
    // The action's statement is recognised by having a parameter at all.
    const auto withParameter =
        std::find_if(executes.begin(), executes.end(),
                     [](const fakeclient::Call& call) { return !call.parameters.empty(); });
    ASSERT_NE(withParameter, executes.end());
    // Id 10 as an eight-byte little-endian integer: the attachment named in the question is the
    // one acted on.
    EXPECT_EQ(withParameter->parameters[0].bytes,
              (std::vector<std::uint8_t>{10, 0, 0, 0, 0, 0, 0, 0}));
    // The cycle after it shows the table without it.
    EXPECT_EQ(Ids(), (std::vector<std::int64_t>{9, 100}));
}

TEST_F(Activity, TheGraphsHoldAPointPerCycleAndNothingResetsThemButDisconnect) {
    Open();
    TurnOn("ActivityItem");
    ConnectWith(three);
    CycleWith(three);
    CycleWith(three);
    const TActivityChart* attachments = Chart("AttachmentsChart");
    // The connect runs a cycle of its own, so two more make three points, all in one run.
    EXPECT_EQ(Points(attachments, "/db/a.fdb"), 3u);
    EXPECT_EQ(Runs(attachments, "/db/a.fdb"), 1u);
    // Three attachments in every cycle, so every point lies at 3.
    for (const auto& run : attachments->Lines().front().Runs)
        for (const QPointF& point : run)
            EXPECT_EQ(point.y(), 3.0);
    // One chart per figure, each drawn.
    for (const char* name : {"AttachmentsChart", "TransactionsChart", "GapChart", "PageReadsChart",
                             "PageWritesChart", "PageFetchesChart", "MemoryChart"})
        EXPECT_EQ(Chart(name)->Lines().size(), 1u) << name;
    // The gap is a plain figure and has a point from the first cycle on; a rate would be one point
    // behind.
    EXPECT_EQ(Points(Chart("GapChart"), "/db/a.fdb"), 3u);

    // Hidden and shown again; hidden, the cycles read no details.
    TurnOn("ActivityItem");
    // The attachments graph takes its count from the server's own reply, so this cycle still adds
    // a fourth point although no details are scripted.
    ScriptCycle(FakeServer{.databases = {{"/db/a.fdb", {"ANN", "BOB", "CAROL"}, false, figures_}}});
    Tick();
    TurnOn("ActivityItem");
    EXPECT_EQ(Points(Chart("AttachmentsChart"), "/db/a.fdb"), 4u);
    // Stop and Resume: a new run of the line, nothing lost.
    Click("StopBtn");
    // Queued before the click because Resume starts a cycle at once.
    Script(three);
    Click("ResumeBtn");
    EXPECT_EQ(Points(Chart("AttachmentsChart"), "/db/a.fdb"), 5u);
    EXPECT_EQ(Runs(Chart("AttachmentsChart"), "/db/a.fdb"), 2u);
    // An outage is a break, not a zero.
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544721, {"Unable to complete network request"}));
    Tick();
    ASSERT_EQ(boxes_.size(), 1u);
    // The outage's box was expected. It has to go, because CycleWith fails on any box still
    // listed.
    boxes_.clear();
    CycleWith(three);
    // The failed cycle added no point: five became six only with the cycle after it, and that
    // point opened the third run.
    EXPECT_EQ(Points(Chart("AttachmentsChart"), "/db/a.fdb"), 6u);
    EXPECT_EQ(Runs(Chart("AttachmentsChart"), "/db/a.fdb"), 3u);
    // The server's sum, a choice.
    auto* lines = Find<QComboBox>("ActivityLines");
    lines->setCurrentIndex(1);
    ASSERT_EQ(Chart("AttachmentsChart")->Lines().size(), 1u);
    EXPECT_EQ(Chart("AttachmentsChart")->Lines()[0].Database, "");
    // The sum has as many points as the database's own line, so it covers the earlier cycles and
    // does not begin with the switch.
    EXPECT_EQ(Points(Chart("AttachmentsChart"), ""), 6u);
    lines->setCurrentIndex(0);

    Click("DisconnectBtn");
    EXPECT_EQ(Chart("AttachmentsChart")->PointCount(), 0);
    EXPECT_EQ(Rows()->rowCount(), 0);
}

TEST_F(Activity, TheGapGraphDrawsTheThresholdAndTheMouseSaysTimeDatabaseAndValue) {
    // A gap of 142 - 100 = 42, set before the connect so that the first point already has it.
    figures_ = HealthFigures(100, 142);
    Open();
    TurnOn("ActivityItem");
    ConnectWith(three);
    TActivityChart* gap = Chart("GapChart");
    QLineSeries* threshold = nullptr;
    // The threshold is a series of its own next to the data lines and is recognised by the start
    // of its name.
    for (QAbstractSeries* series : gap->chart()->series())
        if (series->name().startsWith("Warning above"))
            threshold = qobject_cast<QLineSeries*>(series);
    ASSERT_NE(threshold, nullptr);
    EXPECT_EQ(threshold->name(), "Warning above 10000");
    // Two points make the horizontal line, drawn even though the only value, 42, lies far below
    // it.
    ASSERT_EQ(threshold->count(), 2);
    EXPECT_EQ(threshold->at(0).y(), 10000.0);

    ASSERT_EQ(Points(gap, "/db/a.fdb"), 1u);
    const QPointF point = gap->Lines()[0].Runs[0][0];
    EXPECT_EQ(point.y(), 42.0);
    QLineSeries* line = nullptr;
    for (QAbstractSeries* series : gap->chart()->series())
        if (series->name() == "/db/a.fdb")
            line = qobject_cast<QLineSeries*>(series);
    ASSERT_NE(line, nullptr);
    // From the point's values to the chart's coordinates, then to the scene, then to the view's
    // pixels, which is what a mouse event carries. The series has to be passed because its axes
    // decide the first step.
    const QPoint at =
        gap->mapFromScene(gap->chart()->mapToScene(gap->chart()->mapToPosition(point, line)));
    const auto moveTo = [&](QPoint where) {
        // Sent straight to the viewport, so the test does not depend on where the real pointer is.
        QMouseEvent move(QEvent::MouseMove, where, gap->viewport()->mapToGlobal(where),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(gap->viewport(), &move);
    };
    moveTo(at);
    // The x value is milliseconds since the epoch, so the expected time comes from the point
    // itself and not from the clock.
    const QString time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(point.x())).toString("HH:mm:ss");
    EXPECT_EQ(Find<QLabel>("ActivityHover")->text(), time + "  /db/a.fdb  42 transactions");
    // Far from every point, nothing.
    moveTo(QPoint(1, 1));
    EXPECT_EQ(Find<QLabel>("ActivityHover")->text(), "");
}

TEST_F(Activity, TheRowsPastAThresholdAndTheHolderOfTheOldestActiveTransactionAreMarked) {
    // The oldest active transaction is 77, the number given to BOB below. CAROL's 80 is open too
    // but is not the oldest, so only BOB may be marked.
    figures_ = HealthFigures(77, 99);
    Open();
    TurnOn("ActivityItem");
    // ConnectWith scripts attachments alone, so this test queues its cycle itself. ANN's statement
    // has run for 4000 s, and BOB's transaction has been open for 30 s.
    Script(three, {{9, "SELECT 1 FROM RDB$DATABASE", 4000}}, {{10, 77, 30}, {100, 80, 5}});
    Click("ConnectBtn");
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    Table()->sortByColumn(Column("Id"), Qt::AscendingOrder);
    // ANN's statement runs past the slow threshold (60 s by default).
    const QModelIndex ann = Rows()->index(0, 0);
    EXPECT_TRUE(ann.data(Qt::BackgroundRole).isValid());
    EXPECT_TRUE(ann.data(Qt::ToolTipRole)
                    .toString()
                    .contains("Warning: the statement has run "
                              "longer than 60 s"));
    // Holding the oldest transaction is shown in bold, apart from the warning background, so BOB
    // has the one without the other.
    EXPECT_FALSE(Rows()->index(1, 0).data(Qt::BackgroundRole).isValid());
    // BOB holds the oldest active transaction.
    const QModelIndex bob = Rows()->index(1, 2);
    EXPECT_TRUE(bob.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(bob.data(Qt::ToolTipRole)
                    .toString()
                    .contains("Oldest active transaction 77 is held by attachment 10 (BOB, "
                              "127.0.0.1/410, /opt/app/report (310)), open for 30 s"))
        << bob.data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_FALSE(Rows()->index(2, 2).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(Cell(1, "Transaction Age"), "30 s");
}

TEST_F(Activity, WithoutATrayTheNotificationsItemIsDisabledAndSaysWhy) {
    // Set before the window opens and lifted right after, so the item's state checked below is the
    // one decided while opening.
    TTestHooks::SetTrayAvailability(false);
    Open();
    TTestHooks::SetTrayAvailability(std::nullopt);
    auto* item = Find<QAction>("NotificationsItem");
    EXPECT_FALSE(item->isEnabled());
    EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(item->toolTip().contains("no system tray")) << item->toolTip().toStdString();
    // QMenu hides tooltips by default, and without this the reason could not be read.
    EXPECT_TRUE(Find<QMenu>("ViewMenu")->toolTipsVisible());
}

TEST_F(Activity, WithATrayTheIconFollowsTheConnectionAndTellsTheLostServerAndItsReturn) {
    TTestHooks::SetTrayAvailability(true);
    std::vector<std::pair<QString, QString>> told;
    TTestHooks::SetNotificationPresenter(
        [&](const QString& title, const QString& text) { told.emplace_back(title, text); });
    Open();
    auto* item = Find<QAction>("NotificationsItem");
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    auto* tray = Find<TTray>("NotificationsTray");
    EXPECT_TRUE(tray->Shown());
    EXPECT_NE(Form().findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon")), nullptr);
    EXPECT_EQ(tray->State(), TTrayState::Idle);

    // With a gap of 10 the connection is healthy, so the icon goes from idle to plain polling.
    ConnectTo(FakeServer{.databases = {{"/db/a.fdb", {"ANN"}, false, HealthFigures(100, 110)}}});
    EXPECT_EQ(tray->State(), TTrayState::Polling);
    EXPECT_TRUE(Form()
                    .findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"))
                    ->toolTip()
                    .startsWith("Vantrel: Last refresh at "));
    // A gap past the threshold: a warning, told once.
    const FakeServer held{.databases = {{"/db/a.fdb", {"ANN"}, false, HealthFigures(100, 20000)}}};
    ScriptCycle(held);
    Tick();
    EXPECT_EQ(tray->State(), TTrayState::Warning);
    // The same gap of 19900 for a second cycle: the state stays a warning, but the list below
    // still holds one message.
    ScriptCycle(held);
    Tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "Transaction gap");
    EXPECT_TRUE(told[0].second.startsWith("/db/a.fdb: Warning: 19900 transactions"));
    Click("StopBtn");
    EXPECT_EQ(tray->State(), TTrayState::Paused);
    ScriptCycle(held);
    Click("ResumeBtn");
    // The server lost, then back.
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544721, {"Unable to complete network request"}));
    Tick();
    EXPECT_EQ(tray->State(), TTrayState::OutOfReach);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].first, "Server lost");
    ScriptCycle(held);
    Tick();
    // The gap is still past its threshold after the return, yet only the return is told.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].first, "Server back");
    item->trigger();
    EXPECT_FALSE(tray->Shown());
    TTestHooks::SetNotificationPresenter({});
    TTestHooks::SetTrayAvailability(std::nullopt);
}

} // namespace
