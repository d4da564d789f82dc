// Test-only helper: connects the window with its activity view to the local server and saves a
// picture of it.
#include "app/AttachmentsModel.h"
#include "app/ErrorBox.h"
#include "app/TestHooks.h"
#include "app/VantrelForm.h"
#include "client/IBIntf.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

using namespace vantrel;

namespace {

// Depth-first, so each descendant is expanded along with the node itself.
void ExpandAll(QTreeWidgetItem* node) {
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i)
        ExpandAll(node->child(i));
}

} // namespace

// Usage: vantrel_screenshot OUTPUT.png, with the SYSDBA password in ISC_PASSWORD.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png (SYSDBA password in ISC_PASSWORD)\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString password = qEnvironmentVariable("ISC_PASSWORD");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    int failures = 0;
    TTestHooks::SetErrorBoxPresenter([&](const QString&, const QString& text) {
        ++failures;
        std::fprintf(stderr, "vantrel_screenshot: %s\n", qPrintable(text));
    });
    int exitCode = 0;
    {
        TVantrelFrm form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return 1;
        auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("TreeView"));
        form.findChild<QLineEdit*>(QStringLiteral("PassWordEdit"))->setText(password);
        form.findChild<QAction*>(QStringLiteral("ActivityItem"))->trigger();
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("ConnectBtn")),
                          Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !form.IsBusy(); }, 30000) || failures > 0) {
            exitCode = 1;
        } else {
            // A few cycles with the activity view on, a moment apart, so its graphs have lines
            // and its table rates; the cycles come from the polling timer's own signal.
            auto* timer = form.findChild<QTimer*>(QStringLiteral("PollingTimer"));
            for (int cycle = 0; cycle < 12 && exitCode == 0; ++cycle) {
                QTest::qWait(2500);
                QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
                if (!QTest::qWaitFor([&] { return !form.IsBusy(); }, 30000) || failures > 0)
                    exitCode = 1;
            }
            // The databases open in the tree, the table ranked by what each attachment reads.
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                if (i > 0)
                    ExpandAll(tree->topLevelItem(i));
            auto* table = form.findChild<QTableView*>(QStringLiteral("AttachmentsTable"));
            if (table != nullptr) {
                table->sortByColumn(static_cast<int>(TAttachmentColumn::SeqReadsPerSecond),
                                    Qt::DescendingOrder);
                // Room for the rates in the picture: where and since when are in each tooltip.
                for (const TAttachmentColumn column :
                     {TAttachmentColumn::Address, TAttachmentColumn::Since,
                      TAttachmentColumn::StatementAge, TAttachmentColumn::TransactionAge})
                    table->setColumnHidden(static_cast<int>(column), true);
            }
            form.resize(1600, 960);
            QApplication::processEvents();
            if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
                std::fprintf(stderr, "vantrel_screenshot: cannot write %s\n", argv[1]);
                exitCode = 1;
            }
            QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("DisconnectBtn")),
                              Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return !form.IsBusy(); }, 30000))
                exitCode = 1;
        }
    }
    TTestHooks::SetErrorBoxPresenter({});
    UnloadClientLibrary();
    return exitCode;
}
