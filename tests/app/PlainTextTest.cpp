// Server text in the window: tooltips and error boxes show markup as the characters it is.
#include "app/PlainText.h"
#include "app/ErrorBox.h"
#include "app/TestHooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>

#include <stdexcept>
#include <vector>

using namespace vantrel;

namespace {

// What a tooltip shows: Qt renders it as rich text exactly when Qt::mightBeRichText says so.
QString AsToolTipShows(const QString& tip) {
    QTextDocument document;
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    // A preformatted line break comes back as U+2028 from a rich document.
    return document.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
}

const QStringList markup = {
    QStringLiteral("<b>x</b>"),
    QStringLiteral("<img src=\"/tmp/x.png\" width=1>"),
    QStringLiteral("<font color=\"red\">this monitor's own</font>"),
    QStringLiteral("/usr/bin/isql-fb <i>(4242)</i> &amp; more"),
    QStringLiteral("<qt>two  spaces\nand a line</qt>"),
    QStringLiteral("<!-- hidden -->shown"),
    QStringLiteral("plain, no markup & no tags"),
    QStringLiteral("a < b > c"),
};

TEST(PlainToolTip, ShowsEveryTextAsItsCharacters) {
    for (const QString& text : markup)
        EXPECT_EQ(AsToolTipShows(PlainToolTip(text)).toStdString(), text.toStdString());
}

TEST(PlainToolTip, LeavesTextWithoutMarkupAsItIs) {
    for (const QString& text : {QStringLiteral("I/O error."), QStringLiteral("a & b"),
                                QStringLiteral("127.0.0.1/40001, /usr/bin/isql-fb (321)")})
        EXPECT_EQ(PlainToolTip(text), text);
}

TEST(PlainToolTip, MarksTheCharactersThatChangeHowTextReads) {
    struct Case {
        QString text;
        QString shown;
    };
    const std::vector<Case> cases = {
        {QString::fromUtf8("report\u202Eexe.fdb"), QStringLiteral("report\\u{202E}exe.fdb")},
        // Built from characters: reading UTF-8 would drop a leading byte order mark.
        {QChar(0xFEFF) + QStringLiteral("SYSDBA") + QChar(0x200B),
         QStringLiteral("\\u{FEFF}SYSDBA\\u{200B}")},
        {QString::fromUtf8("a\u2066<b>x</b>\u2069"), QStringLiteral("a\\u{2066}<b>x</b>\\u{2069}")},
        {QString::fromUtf8("caf\u00E9 \U0001F600"), QString::fromUtf8("caf\u00E9 \U0001F600")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsToolTipShows(PlainToolTip(c.text)).toStdString(), c.shown.toStdString());
}

TEST(PlainErrorBox, ShowsTheMessageWithItsMarkupAsText) {
    TTestHooks::SetErrorBoxPresenter({});
    for (const QString& text : markup) {
        QString shownText;
        Qt::TextFormat format = Qt::AutoText;
        QString labelText;
        // The box is modal: look at it from inside its own event loop, then close it.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            format = box->textFormat();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                labelText = label->textFormat() == Qt::PlainText ? label->text() : QString();
            box->accept();
        });
        HandleException(std::make_exception_ptr(std::runtime_error(text.toStdString())));
        EXPECT_EQ(format, Qt::PlainText) << text.toStdString();
        EXPECT_EQ(shownText.toStdString(), ErrorBoxText(text).toStdString());
        EXPECT_EQ(labelText.toStdString(), ErrorBoxText(text).toStdString());
    }
}

} // namespace
