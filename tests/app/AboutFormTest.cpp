// The About box: opened from the menu, its controls, the web address, a new box each use.
#include "WindowTestSupport.h"

#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/TestHooks.h"
#include "app/VantrelAboutForm.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using AboutBox = WindowTest;

// Runs `inside` on the About box once it is shown modally.
void WhenAboutBoxShows(std::function<void(TVantrelAboutFrm&)> inside) {
    // Must be queued before the box is opened: opening it blocks the caller in the box's own event
    // loop, and that loop is what fires this timer.
    QTimer::singleShot(0, [inside = std::move(inside)] {
        auto* box = qobject_cast<TVantrelAboutFrm*>(QApplication::activeModalWidget());
        // On failure this leaves only the lambda, and `inside` does not run.
        ASSERT_NE(box, nullptr) << "no About box is shown";
        inside(*box);
    });
}

void ChooseAbout(TVantrelFrm& form) {
    const FormControls controls(form);
    // A real click at the centre of the item's rectangle in the menu bar, so the way from the menu
    // to the box is tested as well.
    QTest::mouseClick(controls.MainMenu, Qt::LeftButton, {},
                      controls.MainMenu->actionGeometry(controls.AboutItem).center());
}

TEST_F(AboutBox, TwoUsesShowTwoFreshBoxesClosedByOkAndByEnter) {
    TVantrelFrm& form = Open();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Becomes null by itself when the box is destroyed, which is how the test sees that the first
    // box is gone.
    QPointer<TVantrelAboutFrm> first;
    WhenAboutBoxShows([&](TVantrelAboutFrm& box) {
        first = &box;
        EXPECT_TRUE(box.isModal());
        // The centre of a rectangle is rounded to whole pixels, so a difference of one pixel in x
        // or y is accepted.
        EXPECT_LE((box.frameGeometry().center() - screen.center()).manhattanLength(), 1);
        // Moved away, so the next box can show it starts afresh.
        box.move(0, 0);
        // Closing the box ends its event loop; only then does ChooseAbout return.
        QTest::mouseClick(box.findChild<QPushButton*>("CloseBtn"), Qt::LeftButton);
    });
    ChooseAbout(form);
    EXPECT_TRUE(first.isNull()) << "the first box outlived its use";

    // The checks inside the callback prove nothing if it is not run, so the flag is tested
    // afterwards.
    bool secondShown = false;
    WhenAboutBoxShows([&](TVantrelAboutFrm& box) {
        secondShown = true;
        EXPECT_LE((box.frameGeometry().center() - screen.center()).manhattanLength(), 1);
        EXPECT_EQ(box.focusWidget(), box.CloseBtn);
        // The key goes to the box and not to the button, so the box has to turn Enter into a
        // close.
        QTest::keyClick(&box, Qt::Key_Return);
    });
    ChooseAbout(form);
    EXPECT_TRUE(secondShown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AboutBox, ShowsCaptionPictureCreditAndWebAddress) {
    // Shown with show(), which does not block, so the checks follow directly without the timer.
    TVantrelAboutFrm box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.windowTitle(), "About Vantrel Version 1.0");
    EXPECT_EQ(box.size(), QSize(369, 227));
    // Equal minimum and maximum sizes mean the user cannot resize the box.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowSystemMenuHint);

    EXPECT_EQ(box.Image1->geometry(), QRect(10, 30, 350, 120));
    EXPECT_EQ(box.Image1->pixmap().size(), QSize(350, 120));
    // The frame lies 2 pixels outside the picture on each side: 10 - 2 = 8, 30 - 2 = 28, 350 + 4 =
    // 354 and 120 + 4 = 124.
    EXPECT_EQ(box.Bevel1->geometry(), QRect(8, 28, 354, 124));
    EXPECT_EQ(box.Bevel1->Shape(), TBevel::TShape::LoweredBox);
    EXPECT_EQ(box.Bevel2->geometry(), QRect(8, 184, 353, 9));
    EXPECT_EQ(box.Bevel2->Shape(), TBevel::TShape::TopLine);
    EXPECT_EQ(box.Label1->text(), "This simple but useful utility is courtesy of:");
    EXPECT_EQ(box.Label1->pos(), QPoint(8, 8));
    EXPECT_TRUE(box.Label1->font().bold());
    EXPECT_EQ(box.WebAddress->text(), WebAddressSetting());
    EXPECT_EQ(box.WebAddress->pos(), QPoint(188, 160));
    EXPECT_TRUE(box.WebAddress->font().underline());
    EXPECT_EQ(box.WebAddress->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(box.WebAddress->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(box.CloseBtn->text(), "Ok");
    EXPECT_EQ(box.CloseBtn->geometry(), QRect(284, 196, 75, 25));
    EXPECT_TRUE(box.CloseBtn->isDefault());
    // Without this, the comparison of the label with the setting would also pass if both were
    // empty.
    EXPECT_FALSE(WebAddressSetting().isEmpty());
}

TEST_F(AboutBox, ClickingTheWebAddressOpensItAndLeavesTheBoxOpen) {
    std::vector<QUrl> opened;
    TTestHooks::SetUrlOpener([&](const QUrl& address) { opened.push_back(address); });
    TVantrelAboutFrm box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.WebAddress, Qt::LeftButton);
    // The opener refers to the local `opened`, so it is removed before any assertion can leave the
    // test.
    TTestHooks::SetUrlOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(WebAddressSetting()));
    EXPECT_TRUE(box.isVisible());
    EXPECT_TRUE(boxes_.empty());
}

} // namespace
