// Test-only helper: connects the window to the local server and saves a picture of it.
#include "app/ErrorBox.h"
#include "app/TestHooks.h"
#include "app/VantrelForm.h"
#include "client/IBIntf.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

using namespace vantrel;

namespace {

void ExpandAll(QTreeWidgetItem* node) {
    node->setExpanded(true);
    for (int i = 0; i < node->childCount(); ++i)
        ExpandAll(node->child(i));
}

// The tree's height once every row is shown.
int TreeContentHeight(QTreeWidget* tree) {
    int height = 0;
    std::function<void(QTreeWidgetItem*)> add = [&](QTreeWidgetItem* node) {
        height += tree->visualItemRect(node).height();
        if (node->isExpanded())
            for (int i = 0; i < node->childCount(); ++i)
                add(node->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        add(tree->topLevelItem(i));
    return height;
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
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("ConnectBtn")),
                          Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !form.IsBusy(); }, 30000) || failures > 0) {
            exitCode = 1;
        } else {
            // Open every node and make the window tall enough to show the whole tree.
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                ExpandAll(tree->topLevelItem(i));
            QApplication::processEvents();
            const int hidden = TreeContentHeight(tree) + 8 - tree->viewport()->height();
            if (hidden > 0)
                form.resize(form.width(), form.height() + hidden);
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
