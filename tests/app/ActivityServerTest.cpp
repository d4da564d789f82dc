// The activity view on the real server: a reader's row against the server's own count, the
// graphs' point per cycle, and the holder of the oldest active transaction named.
#include "FormControl.h"
#include "app/ActivityView.h"
#include "app/ServerWorker.h"
#include "app/TestHooks.h"
#include "app/VantrelForm.h"
#include "client/IBIntf.h"
#include "database/ReadOnlyQuery.h"
#include "support/GapOnServer.h"
#include "support/HeldAttachment.h"
#include "support/ReadsOnServer.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;

class ActivityViewOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        TTestHooks::SetErrorBoxPresenter(
            [this](const QString&, const QString& text) { boxes.push_back(text); });
        UseRealClient();
    }
    void TearDown() override {
        form.reset();
        TTestHooks::SetErrorBoxPresenter({});
        TServerWorker::WaitForAll(std::chrono::seconds(30));
        UnloadClientLibrary();
    }
    // The window connected as SYSDBA over TCP, with the given View items on.
    void Connect(const Settings& server, std::initializer_list<const char*> items) {
        form = std::make_unique<TVantrelFrm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        for (const char* item : items)
            Control<QAction>(*form, item)->trigger();
        auto* combo = Control<QComboBox>(*form, "ProtocolCombo");
        while (combo->currentText() != "TCP" && combo->currentIndex() < combo->count() - 1)
            QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClicks(Control<QLineEdit>(*form, "ServerNameEdit"),
                         QString::fromStdString(server.at("FB_HOST")));
        auto* userName = Control<QLineEdit>(*form, "UserNameEdit");
        userName->clear();
        QTest::keyClicks(userName, QString::fromStdString(server.at("FB_SYSDBA_USER")));
        auto* passWord = Control<QLineEdit>(*form, "PassWordEdit");
        passWord->clear();
        QTest::keyClicks(passWord, QString::fromStdString(server.at("FB_SYSDBA_PASSWORD")));
        QTest::mouseClick(Control<QPushButton>(*form, "ConnectBtn"), Qt::LeftButton);
        ASSERT_TRUE(WaitForWork());
        ASSERT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    }
    bool WaitForWork() {
        return QTest::qWaitFor([&] { return !form->IsBusy(); }, 30000);
    }
    // One cycle as the polling timer's tick starts it.
    void Tick() {
        auto* timer = Control<QTimer>(*form, "PollingTimer");
        ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
        ASSERT_TRUE(WaitForWork());
        ASSERT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    }
    TAttachmentsModel& Model() { return Control<TActivityView>(*form, "ActivityView")->Model(); }
    // The raw value of the attachment's cell in `column`.
    QVariant Cell(const std::string& path, std::int64_t id, TAttachmentColumn column) {
        const int row = Model().RowOf(path, id);
        EXPECT_GE(row, 0) << path << " " << id;
        return Model().index(row, static_cast<int>(column)).data(Qt::UserRole);
    }

    std::unique_ptr<TVantrelFrm> form;
    QStringList boxes;
};

TEST_F(ActivityViewOnServer,
       AReadersRowShowsTheSequentialReadsTheServerCountsAndARateWhileItReads) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_A");
    const auto reader = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                       server.at("FB_USER1_PASSWORD"), path);
    const std::int64_t id = AttachmentIdOf(*reader);
    // The first scan also loads what the statement needs; the later ones read the rows
    // alone.
    const std::int64_t rows = FirstInteger(TReadOnlyQuery::Run(*reader, NaturalScan));
    ASSERT_GT(rows, 100);

    // With the activity view alone.
    Connect(server, {"ActivityItem"});
    // Idle, the row's figure is the server's, as its own tool reads it afterwards.
    const QVariant idle = Cell(path, id, TAttachmentColumn::SeqReads);
    ASSERT_TRUE(idle.isValid());
    EXPECT_EQ(idle.toLongLong(), ToolSequentialReads(server, path, id));
    EXPECT_FALSE(Cell(path, id, TAttachmentColumn::SeqReadsPerSecond).isValid());

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(FirstInteger(TReadOnlyQuery::Run(*reader, NaturalScan)), rows);
    Tick();
    const QVariant scanned = Cell(path, id, TAttachmentColumn::SeqReads);
    EXPECT_EQ(scanned.toLongLong(), idle.toLongLong() + 3 * rows);
    EXPECT_EQ(scanned.toLongLong(), ToolSequentialReads(server, path, id));
    EXPECT_GT(Cell(path, id, TAttachmentColumn::SeqReadsPerSecond).toDouble(), 0.0);

    // While it reads on a thread of its own, each cycle's row has a rate above zero.
    std::mutex lock;
    std::condition_variable scannedOnce;
    int scans = 0;
    std::atomic<bool> stop = false;
    std::thread reading([&] {
        while (!stop) {
            TReadOnlyQuery::Run(*reader, NaturalScan);
            const std::lock_guard guard(lock);
            ++scans;
            scannedOnce.notify_all();
        }
    });
    for (int cycle = 0; cycle < 2; ++cycle) {
        {
            // At least one whole scan between two cycles.
            std::unique_lock wait(lock);
            const int before = scans;
            scannedOnce.wait(wait, [&] { return scans >= before + 1; });
        }
        Tick();
        EXPECT_GT(Cell(path, id, TAttachmentColumn::SeqReadsPerSecond).toDouble(), 0.0) << cycle;
    }
    stop = true;
    reading.join();

    // The graphs hold a point for each cycle of the database, and of the server's sum.
    const auto* charts = Control<TActivityView>(*form, "ActivityView");
    for (const TActivityChart* chart : charts->Charts()) {
        std::size_t points = 0;
        for (const TDrawnLine& line : chart->Lines())
            if (line.Database == path)
                for (const auto& run : line.Runs)
                    points += run.size();
        // The rates have none on the first cycle.
        const bool rate = chart->Figure() != THistoryFigure::Attachments &&
                          chart->Figure() != THistoryFigure::TransactionGap &&
                          chart->Figure() != THistoryFigure::MemoryUsed;
        EXPECT_EQ(points, rate ? 3u : 4u) << HistoryFigureName(chart->Figure());
    }
    Control<QComboBox>(*form, "ActivityLines")->setCurrentIndex(1);
    const TActivityChart* attachments = charts->Charts().front();
    ASSERT_EQ(attachments->Lines().size(), 1u);
    std::size_t points = 0;
    for (const auto& run : attachments->Lines()[0].Runs)
        points += run.size();
    EXPECT_EQ(points, 4u);
}

TEST_F(ActivityViewOnServer, TheHolderOfTheOldestActiveTransactionIsNamedByTheDatabaseAndMarked) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_B");
    // Its transaction begins before the others and stays open while they come and go.
    const HeldTransaction held(server, path);
    ASSERT_TRUE(held.Started());
    const std::optional<long long> number = held.Number(std::chrono::seconds(30));
    ASSERT_TRUE(number) << "isql-fb did not start its transaction";
    ASSERT_TRUE(CommitTransactions(server, path, 5));

    Connect(server, {"DetailsItem", "ActivityItem"});
    QTreeWidgetItem* databases = Control<QTreeWidget>(*form, "TreeView")->topLevelItem(1);
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < databases->childCount(); ++i)
        if (databases->child(i)->text(0) == QString::fromStdString(path))
            node = databases->child(i);
    ASSERT_NE(node, nullptr);
    const QString tip = node->toolTip(0);
    const QString prefix =
        QStringLiteral("Oldest active transaction %1 is held by attachment ").arg(*number);
    const qsizetype at = tip.indexOf(prefix);
    ASSERT_GE(at, 0) << tip.toStdString();
    const QString rest = tip.mid(at + prefix.size());
    const std::int64_t holder = rest.section(QLatin1Char(' '), 0, 0).toLongLong();
    EXPECT_TRUE(rest.contains(QStringLiteral(" (SYSDBA, ")) && rest.contains("isql-fb"))
        << rest.toStdString();
    // Its row in the table is marked, and no other of the database.
    for (int row = 0; row < Model().rowCount(); ++row) {
        const TAttachmentRow* attachment = Model().RowAt(row);
        if (attachment->DatabasePath != path)
            continue;
        EXPECT_EQ(Model().index(row, 0).data(Qt::FontRole).value<QFont>().bold(),
                  attachment->Attachment.Id == holder)
            << attachment->Attachment.Id;
    }
    EXPECT_GE(Model().RowOf(path, holder), 0);
}

} // namespace
