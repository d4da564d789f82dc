// The window on the fake client library: start-up, layout, inputs, protocol, state table.
#include "WindowTestSupport.h"

#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/ServerWorker.h"
#include "app/VantrelAboutForm.h"
#include "fake/FakeClientControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using VantrelForm = WindowTest;

// Both colour helpers read the palette once, at the first call and not during static
// initialisation, so a QApplication already exists by then. A later change of the application
// palette would not reach them.
const QColor& WindowColour() {
    static const QColor colour = QApplication::palette().color(QPalette::Active, QPalette::Base);
    return colour;
}
const QColor& FaceColour() {
    static const QColor colour = QApplication::palette().color(QPalette::Active, QPalette::Button);
    return colour;
}

// The start-up values checked here are the ones later tests build on without setting them again:
// period 30, user SYSDBA, the default password and the first protocol. Changing a default in the
// form breaks those tests too.
TEST_F(VantrelForm, StartsIdleWithLocalSelectedAndThreeBareRoots) {
    TVantrelFrm& form = Open();
    EXPECT_EQ(form.windowTitle(), "Vantrel");
    EXPECT_EQ(C().ProtocolCombo->currentText(), "Local");
    EXPECT_EQ(C().ProtocolCombo->currentIndex(), 0);
    EXPECT_FALSE(C().ServerNameEdit->isEnabled());
    EXPECT_EQ(C().ServerNameEdit->text(), "");
    // The greyed look is a matter of palette as well as of the enabled flag: the disabled box
    // takes the button face as its base colour, and the protocol test checks that it turns to the
    // window colour when enabled.
    EXPECT_EQ(C().ServerNameEdit->palette().color(QPalette::Base), FaceColour());
    EXPECT_EQ(C().PollingTimeEdit->text(), "30");
    EXPECT_EQ(C().UserNameEdit->text(), "SYSDBA");
    EXPECT_EQ(C().PassWordEdit->text(), DefaultPassword());

    const std::vector<QString> roots = {"Server Properties", "Attached Databases",
                                        "Attached Users"};
    // Asserted rather than expected, because the loop below dereferences roots 0 to 2.
    ASSERT_EQ(C().TreeView->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* root = Root(i);
        EXPECT_EQ(root->text(0), roots[static_cast<std::size_t>(i)]);
        // The picture expected for a root has the same index as the root, so the order of the
        // roots and the order of the pictures have to change together.
        EXPECT_TRUE(ShowsPicture(root, i)) << i;
        EXPECT_EQ(root->childCount(), 0);
    }
    ExpectState(WindowState::Idle);
    // The interval before any connection is 1000 ms although the period box already reads 30. The
    // period is applied at Connect, where 30 becomes 30000.
    EXPECT_EQ(C().PollingTimer->interval(), 1000);
    // The About box is made only when asked for; the window talks to no server yet.
    EXPECT_TRUE(form.findChildren<TVantrelAboutFrm*>().isEmpty());
    // An About box made without a parent would not turn up among the form's children, so the
    // application's top-level widgets are searched as well.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TVantrelAboutFrm*>(widget), nullptr);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 0);
    EXPECT_TRUE(boxes_.empty());
}

// Pins the geometry at the opening size. Every box is relative to the control's own parent, so a
// control moved into another panel fails on the parent name even if it stays at the same place on
// screen.
TEST_F(VantrelForm, ControlsSitWhereTheFormPlacesThem) {
    TVantrelFrm& form = Open();
    struct Placement {
        const char* name;
        const char* parent;
        QRect box;
    };
    // Stop Polling and Resume Polling share one rectangle, since only one of them is shown at a
    // time. The up-down sits flush against its edit box: the box starts at 104 and is 49 wide, so
    // the arrows start at 153.
    const std::vector<Placement> placements = {
        {"ResumeBtn", "ClientArea", {452, 60, 109, 25}},
        {"StopBtn", "ClientArea", {452, 60, 109, 25}},
        {"ServerPanel", "ClientArea", {4, 4, 237, 85}},
        {"ServerNameEdit", "ServerPanel", {104, 8, 121, 21}},
        {"ProtocolCombo", "ServerPanel", {104, 32, 121, 21}},
        {"PollingTimeEdit", "ServerPanel", {104, 56, 49, 21}},
        {"PollingTimeUpDown", "ServerPanel", {153, 56, 12, 21}},
        {"ConnectPanel", "ClientArea", {248, 4, 197, 85}},
        {"UserNameEdit", "ConnectPanel", {76, 18, 105, 21}},
        {"PassWordEdit", "ConnectPanel", {76, 46, 105, 21}},
        {"ConnectBtn", "ClientArea", {452, 4, 109, 25}},
        {"DisconnectBtn", "ClientArea", {452, 32, 109, 25}},
        {"TreePanel", "ClientArea", {4, 92, 560, 252}},
        {"TreeView", "TreePanel", {8, 8, 544, 238}},
    };
    for (const Placement& placement : placements) {
        const auto* control = Find<QWidget>(placement.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), placement.parent) << placement.name;
        EXPECT_EQ(control->geometry(), placement.box) << placement.name;
    }
    struct Caption {
        const char* name;
        const char* text;
        QRect box;
    };
    const std::vector<Caption> captions = {{"Label1", "Server Name:", {12, 12, 65, 13}},
                                           {"Label2", "Protocol:", {12, 36, 42, 13}},
                                           {"Label3", "Polling Time (sec):", {12, 60, 86, 13}},
                                           {"Label4", "User Name:", {12, 22, 56, 13}},
                                           {"Label5", "Password:", {12, 50, 49, 13}}};
    for (const Caption& caption : captions) {
        // Labels are checked more loosely than the controls above: position and height are exact,
        // but the width may grow because the text's width depends on the font in use.
        const auto* label = Find<QLabel>(caption.name);
        EXPECT_EQ(label->text(), caption.text) << caption.name;
        EXPECT_EQ(label->pos(), caption.box.topLeft()) << caption.name;
        EXPECT_EQ(label->height(), caption.box.height()) << caption.name;
        // At least the form's width, wide enough for the whole text, and clear of the boxes.
        EXPECT_GE(label->width(), caption.box.width()) << caption.name;
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << caption.name;
        // 104 and 76 are the left edges of the input boxes in the server panel and the connect
        // panel. QRect::right() is the last pixel inside, so Label3 at its smallest, from 12 with
        // width 86, ends at 97 and stays clear of 104.
        EXPECT_LT(label->geometry().right(), label->parentWidget() == C().ServerPanel ? 104 : 76)
            << caption.name;
    }
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"ConnectBtn", "Connect"},
        {"DisconnectBtn", "Disconnect"},
        {"StopBtn", "Stop Polling"},
        {"ResumeBtn", "Resume Polling"}};
    // The picture is asked for in both the normal and the disabled mode, as each button is
    // disabled in some state of the window.
    for (const auto& [name, text] : buttons) {
        const auto* button = Find<QPushButton>(name);
        EXPECT_EQ(button->text(), text) << name;
        EXPECT_FALSE(button->icon().pixmap(16, 16, QIcon::Normal).isNull()) << name;
        EXPECT_FALSE(button->icon().pixmap(16, 16, QIcon::Disabled).isNull()) << name;
    }
    // The form's own width; its area lies between the menu bar and the status
    // line, so the tree's panel ends just above the status line.
    EXPECT_EQ(form.size(), QSize(575, C().MainMenu->sizeHint().height() + 348 +
                                          C().StatusBar->sizeHint().height()));
    EXPECT_EQ(form.statusBar(), C().StatusBar);
    EXPECT_EQ(StatusText(), "Not connected");
    // The form opens at 575 but may shrink to 570, so there are five pixels of narrowing to
    // handle; the widening test checks what happens to the buttons then.
    EXPECT_EQ(form.minimumWidth(), 570);
    // No minimum height of its own: only the menu bar's and the status line's.
    EXPECT_LE(form.minimumHeight(),
              C().MainMenu->sizeHint().height() + C().StatusBar->sizeHint().height());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // One pixel of slack covers integer rounding when the difference between an odd and an even
    // size is halved. The frame is compared, not the client area, so the title bar counts towards
    // the centring.
    EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 1);

    QStringList items;
    for (int i = 0; i < C().ProtocolCombo->count(); ++i)
        items << C().ProtocolCombo->itemText(i);
    // The order matters as well as the names: index 0 has to be Local for the start-up state, and
    // the tests on a real server walk down this list with the arrow key.
    EXPECT_EQ(items, QStringList({"Local", "NamedPipe", "SPX", "TCP"}));
    EXPECT_FALSE(C().ProtocolCombo->isEditable());
    EXPECT_TRUE(C().PollingTimeEdit->isReadOnly());

    EXPECT_EQ(form.menuBar(), C().MainMenu);
    const QList<QAction*> menu = C().MainMenu->actions();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[0], C().ExitItem);
    EXPECT_EQ(menu[0]->text(), "&Exit");
    EXPECT_EQ(menu[0]->objectName(), "ExitItem");
    // No submenu hangs on this entry or on the About entry, so a click on the menu bar acts at
    // once.
    EXPECT_EQ(menu[0]->menu(), nullptr);
    EXPECT_EQ(menu[1], C().AboutItem);
    EXPECT_EQ(menu[1]->text(), "&About");
    EXPECT_EQ(menu[1]->objectName(), "AboutItem");
    EXPECT_EQ(menu[1]->menu(), nullptr);
    // In a menu of its own after "&About", whose check mark shows its state; off at start.
    EXPECT_EQ(menu[2]->text(), "&View");
    ASSERT_NE(menu[2]->menu(), nullptr);
    EXPECT_EQ(menu[2]->menu()->objectName(), "ViewMenu");
    const QList<QAction*> view = menu[2]->menu()->actions();
    // Details, then the activity view and the notifications, all off at start.
    ASSERT_EQ(view.size(), 3);
    EXPECT_EQ(view[0]->text(), "&Details");
    EXPECT_EQ(view[0]->objectName(), "DetailsItem");
    EXPECT_TRUE(view[0]->isCheckable());
    EXPECT_FALSE(view[0]->isChecked());
    EXPECT_EQ(view[1]->text(), "&Activity");
    EXPECT_EQ(view[1]->objectName(), "ActivityItem");
    EXPECT_EQ(view[2]->text(), "&Notifications");
    EXPECT_EQ(view[2]->objectName(), "NotificationsItem");
    for (const QAction* item : {view[1], view[2]}) {
        EXPECT_TRUE(item->isCheckable());
        EXPECT_FALSE(item->isChecked());
    }
    // isHidden() tells whether the widget itself was hidden, which is a stricter question than
    // whether it happens to be visible at this moment.
    EXPECT_TRUE(Find<QWidget>("ActivityView")->isHidden());

    EXPECT_EQ(C().TreeView->indentation(), 21);
    EXPECT_TRUE(C().TreeView->rootIsDecorated());
    EXPECT_TRUE(C().TreeView->header()->isHidden());
    EXPECT_EQ(C().TreeView->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(C().TreeView->iconSize(), QSize(18, 18));
    // The lookup by object name and the control structure have to lead to the same timer; a second
    // timer under that name would mislead tests that use either way.
    EXPECT_EQ(Find<QTimer>("PollingTimer"), C().PollingTimer);
}

// Walks the whole focus ring with real key presses, once with controls disabled and once with the
// server name box enabled, so it covers both the tab order and the skipping of controls that
// cannot take the focus.
TEST_F(VantrelForm, TabMovesThroughThePanelsThenTheButtonsThenTheTree) {
    TVantrelFrm& form = Open();
    form.activateWindow();
    // Without an active window the application has no focus widget, and the key clicks below would
    // have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    C().ProtocolCombo->setFocus();
    // The server name box is disabled and Disconnect, Stop Polling and Resume Polling cannot
    // take the focus while idle.
    const QStringList expected = {"PollingTimeEdit", "PollingTimeUpDown", "UserNameEdit",
                                  "PassWordEdit",    "ConnectBtn",        "TreeView",
                                  "ProtocolCombo"};
    QStringList visited;
    // Seven presses for seven names: the walk starts on ProtocolCombo and the last press must
    // bring it back there, which proves that the ring closes and holds no extra stop.
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                : QString());
    }
    EXPECT_EQ(visited, expected);

    // With every control enabled the server name box comes first.
    PickProtocol("TCP");
    // Starting from the tree, the last stop, shows that the ring wraps round to the server name
    // box before it reaches the protocol list.
    C().TreeView->setFocus();
    QTest::keyClick(C().TreeView, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), C().ServerNameEdit);
    QTest::keyClick(C().ServerNameEdit, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), C().ProtocolCombo);
}

// Types more than each box holds and expects the surplus to be dropped: 40 characters leave 31 in
// the user name, 300 leave 255 in the password.
TEST_F(VantrelForm, UserNameTakes31CharactersAndPassword255ShownAsStars) {
    Open();
    Type("UserNameEdit", QString(40, QLatin1Char('u')));
    EXPECT_EQ(C().UserNameEdit->text(), QString(31, QLatin1Char('u')));
    // Longer than the old eight: such logins must not be cut.
    Type("PassWordEdit", QString(300, QLatin1Char('p')));
    EXPECT_EQ(C().PassWordEdit->text(), QString(255, QLatin1Char('p')));
    EXPECT_EQ(C().PassWordEdit->echoMode(), QLineEdit::Password);
    // displayText() is what the user sees while text() is the real content. Checking the star
    // fixes the mask character, which would otherwise depend on the widget style.
    EXPECT_EQ(C().PassWordEdit->displayText(), QString(255, QLatin1Char('*')));
}

// Covers the path beyond the edit box: the password must go into the attach block uncut, not
// merely be kept by the control.
TEST_F(VantrelForm, ALongPasswordReachesTheServerWhole) {
    Open();
    const std::string password(40, 'k');
    Type("PassWordEdit", QString::fromStdString(password));
    ConnectTo(FakeServer{});
    ASSERT_TRUE(boxes_.empty());
    const auto attaches = fakeclient::CallsTo("isc_service_attach");
    ASSERT_EQ(attaches.size(), 1u);
    const std::string block(attaches[0].block.begin(), attaches[0].block.end());
    // The braces build a string of two characters, 29 and 40, not 29 copies of one. The second is
    // the length byte for the 40 characters that follow, so a password cut to eight would fail on
    // both length and content.
    EXPECT_NE(block.find(std::string{29, 40} + password), std::string::npos);
}

// Switching protocol changes only the enabled flag and the colour of the server name box. The
// typed text survives, so a user who goes to Local and back need not type it again.
TEST_F(VantrelForm, PickingANetworkProtocolEnablesTheServerNameAndLocalDisablesItKeepingTheText) {
    Open();
    for (const char* protocol : {"NamedPipe", "SPX", "TCP"}) {
        PickProtocol(QString::fromLatin1(protocol));
        EXPECT_TRUE(C().ServerNameEdit->isEnabled()) << protocol;
        EXPECT_EQ(C().ServerNameEdit->palette().color(QPalette::Base), WindowColour()) << protocol;
    }
    Type("ServerNameEdit", "srv");
    PickProtocol("Local");
    EXPECT_FALSE(C().ServerNameEdit->isEnabled());
    EXPECT_EQ(C().ServerNameEdit->palette().color(QPalette::Base), FaceColour());
    EXPECT_EQ(C().ServerNameEdit->text(), "srv");
    ExpectState(WindowState::Idle);

    // Local reaches the local server whatever the kept text says.
    ConnectTo(FakeServer{});
    EXPECT_TRUE(boxes_.empty());
    ASSERT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    // The kept "srv" must not leak into the service name, so the recorded attach is compared with
    // the full localhost name.
    EXPECT_EQ(fakeclient::CallsTo("isc_service_attach")[0].name, "localhost:service_mgr");
}

// The missing name is caught before the client library is called: one box, no attach, and the
// window still idle. A fresh form for each protocol keeps one round from affecting the next.
TEST_F(VantrelForm, ConnectWithANetworkProtocolAndNoServerNameFailsWith92AndStaysIdle) {
    for (const char* protocol : {"NamedPipe", "SPX", "TCP"}) {
        SCOPED_TRACE(protocol);
        Open();
        // Emptied each round so that the count of one below stands for this protocol's click
        // alone.
        boxes_.clear();
        PickProtocol(QString::fromLatin1(protocol));
        Click("ConnectBtn");
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].first, "Vantrel");
        EXPECT_EQ(boxes_[0].second, "Server Name Missing.");
        ExpectState(WindowState::Idle);
        EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 0);
        CloseForm();
    }
}

TEST_F(VantrelForm, ConnectSendsTheTypedUserAndPasswordToTheNamedServer) {
    Open();
    PickProtocol("TCP");
    Type("ServerNameEdit", "db.example");
    Type("UserNameEdit", "admin");
    Type("PassWordEdit", "pw");
    ConnectTo(FakeServer{});
    // The streamed text is evaluated only when the assertion fails, that is when there is at least
    // one box, so index 0 exists whenever it is read.
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
    const auto attaches = fakeclient::CallsTo("isc_service_attach");
    ASSERT_EQ(attaches.size(), 1u);
    EXPECT_EQ(attaches[0].name, "db.example:service_mgr");
    // The login, then the bound on how long the attach may wait for the server.
    const std::vector<std::uint8_t> block = {
        2,   2,  28, 5,   'a', 'd', 'm', 'i',
        'n', 29, 2,  'p', 'w', 57,  4,   static_cast<std::uint8_t>(DefaultConnectTimeout()),
        0,   0,  0};
    EXPECT_EQ(attaches[0].block, block);
    ExpectState(WindowState::Polling);
}

// Walks the window through Idle, Polling, Paused, Polling and Idle, then leaves Paused straight
// for Idle. ExpectState is repeated after each click, so a control left in the wrong state is
// reported at the step that caused it.
TEST_F(VantrelForm, ButtonsAndMenuFollowTheStateTable) {
    Open();
    ConnectTo(FakeServer{});
    ASSERT_TRUE(boxes_.empty());
    ExpectState(WindowState::Polling);
    EXPECT_EQ(C().PollingTimer->interval(), 30000);

    Click("StopBtn");
    ExpectState(WindowState::Paused);

    // Resuming runs a cycle at once, so the fake server's answers have to be scripted before the
    // click.
    ScriptCycle(FakeServer{});
    Click("ResumeBtn");
    ExpectState(WindowState::Polling);

    Click("DisconnectBtn");
    ExpectState(WindowState::Idle);
    // Pausing and resuming keep the service attachment; only Disconnect gives it up, hence exactly
    // one detach so far.
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);

    // Stop Polling then Disconnect: idle, Resume Polling hidden, Stop Polling shown disabled.
    ConnectTo(FakeServer{});
    Click("StopBtn");
    Click("DisconnectBtn");
    ExpectState(WindowState::Idle);
    EXPECT_TRUE(boxes_.empty());
}

// Clicks where the disabled item is drawn, because triggering the action directly would not go
// through the menu bar's own handling of disabled entries.
TEST_F(VantrelForm, DisabledAboutItemCannotBeChosenWhilePolling) {
    Open();
    ConnectTo(FakeServer{});
    int opened = 0;
    // Queued before the click because a modal box would run its own event loop inside the click.
    // The callback would then fire in that loop, count the box and close it, so a failure shows as
    // a count of 1 and not as a hang.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++opened;
            modal->close();
        }
    });
    QTest::mouseClick(C().MainMenu, Qt::LeftButton, {},
                      C().MainMenu->actionGeometry(C().AboutItem).center());
    QApplication::processEvents();
    EXPECT_EQ(opened, 0);
}

// Drives the period through the arrows and then checks the interval set at Connect, at the low
// end, the default, a middle value and the high end.
TEST_F(VantrelForm, TimerIntervalIsThePeriodTimesOneThousand) {
    struct Case {
        int clicks; // up when positive, down when negative
        int startAt;
        int period;
    };
    // The first and last cases click past the ends on purpose: 30 less 20 stops at 15, and 32760
    // plus 10 stops at 32767. The largest interval, 32767000 ms, still fits in an int.
    const std::vector<Case> cases = {{-20, 30, 15}, {0, 30, 30}, {15, 30, 45}, {10, 32760, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        Open();
        // Jumping near the top saves tens of thousands of clicks; the clicks that follow still
        // test the limit itself.
        if (c.startAt != 30)
            C().PollingTimeUpDown->SetPosition(c.startAt);
        const int half = C().PollingTimeUpDown->height() / 2;
        // The upper half of the control steps up and the lower half down. For a height of 21, half
        // is 10, so up clicks land at y = 5 and down clicks at y = 15, away from the border
        // between the arrows.
        const QPoint arrow(6, c.clicks > 0 ? half / 2 : half + half / 2);
        for (int i = 0; i < std::abs(c.clicks); ++i)
            QTest::mouseClick(C().PollingTimeUpDown, Qt::LeftButton, {}, arrow);
        EXPECT_EQ(C().PollingTimeEdit->text(), QString::number(c.period));
        ConnectTo(FakeServer{});
        EXPECT_EQ(C().PollingTimer->interval(), c.period * 1000);
        EXPECT_TRUE(C().PollingTimer->isActive());
        CloseForm();
    }
}

// The arrow keys are sent to the edit box, not to the up-down, so this also checks that the two
// are linked.
TEST_F(VantrelForm, UpDownStopsAtItsEndsAndArrowKeysInThePeriodBoxStepIt) {
    Open();
    QTest::keyClick(C().PollingTimeEdit, Qt::Key_Up);
    EXPECT_EQ(C().PollingTimeEdit->text(), "31");
    // From 31, sixteen presses reach 15 and the remaining four must change nothing.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(C().PollingTimeEdit, Qt::Key_Down);
    EXPECT_EQ(C().PollingTimeEdit->text(), "15");
    C().PollingTimeUpDown->SetPosition(32767);
    QTest::keyClick(C().PollingTimeEdit, Qt::Key_Up);
    EXPECT_EQ(C().PollingTimeEdit->text(), "32767");
    // Typing does not change the read-only box.
    QTest::keyClicks(C().PollingTimeEdit, "99");
    EXPECT_EQ(C().PollingTimeEdit->text(), "32767");
    EXPECT_EQ(C().PollingTimeUpDown->Min(), 15);
    EXPECT_EQ(C().PollingTimeUpDown->Max(), 32767);
    EXPECT_FALSE(C().PollingTimeUpDown->Wrap());
}

// A period changed while paused is picked up by Resume: 30 plus 15 steps gives 45, hence 45000 ms.
TEST_F(VantrelForm, StopSteppingThePeriodThenResumeUsesTheNewPeriod) {
    Open();
    ConnectTo(FakeServer{});
    Click("StopBtn");
    for (int i = 0; i < 15; ++i)
        QTest::keyClick(C().PollingTimeEdit, Qt::Key_Up);
    EXPECT_EQ(C().PollingTimeEdit->text(), "45");
    ScriptCycle(FakeServer{});
    Click("ResumeBtn");
    EXPECT_EQ(C().PollingTimer->interval(), 45000);
    EXPECT_TRUE(C().PollingTimer->isActive());
}

// The box may already show a new period while the running timer keeps the old one, so the two are
// expected to differ here until polling is resumed.
TEST_F(VantrelForm, PeriodCanBeSteppedWhilePollingAndCountsFromTheNextResume) {
    Open();
    ConnectTo(FakeServer{});
    QTest::mouseClick(C().PollingTimeUpDown, Qt::LeftButton, {}, QPoint(6, 3));
    EXPECT_EQ(C().PollingTimeEdit->text(), "31");
    EXPECT_EQ(C().PollingTimer->interval(), 30000);
}

// 800 is 225 more than the opening width of 575, and that surplus shifts the button column and
// widens the tree, while both input panels stay put.
TEST_F(VantrelForm, WideningMovesTheButtonsAndGrowsTheTreeButNotBelow570) {
    TVantrelFrm& form = Open();
    form.resize(800, 500);
    QApplication::processEvents();
    EXPECT_EQ(C().ConnectBtn->geometry(), QRect(452 + 225, 4, 109, 25));
    EXPECT_EQ(C().DisconnectBtn->geometry(), QRect(452 + 225, 32, 109, 25));
    EXPECT_EQ(C().StopBtn->geometry(), QRect(452 + 225, 60, 109, 25));
    EXPECT_EQ(C().ResumeBtn->geometry(), QRect(452 + 225, 60, 109, 25));
    // The status line's height stays below the tree.
    const int taller =
        500 - (C().MainMenu->sizeHint().height() + 348 + C().StatusBar->sizeHint().height());
    EXPECT_EQ(C().TreePanel->geometry(), QRect(4, 92, 560 + 225, 252 + taller));
    EXPECT_EQ(C().TreeView->geometry(), QRect(8, 8, 544 + 225, 238 + taller));
    EXPECT_EQ(C().ServerPanel->geometry(), QRect(4, 4, 237, 85));
    EXPECT_EQ(C().ConnectPanel->geometry(), QRect(248, 4, 197, 85));

    // A request for 400 is raised to the minimum of 570. That is five less than the opening width,
    // so the buttons move left by five.
    form.resize(400, 392);
    QApplication::processEvents();
    EXPECT_EQ(form.width(), 570);
    EXPECT_EQ(C().ConnectBtn->x(), 452 - 5);
}

// The sizes go both above and below the opening one, down to a height of 200, because the panel's
// lower margin has to survive shrinking as well as growing.
TEST_F(VantrelForm, TheStatusLineSitsRightUnderTheTreesPanelAtEverySize) {
    TVantrelFrm& form = Open();
    const std::vector<QSize> sizes = {
        form.size(), {575, 300}, {900, 700}, {1400, 1000}, {570, 200}};
    for (const QSize& size : sizes) {
        form.resize(size);
        QApplication::processEvents();
        const QWidget* area = Find<QWidget>("ClientArea");
        const QRect panel = C().TreePanel->geometry();
        // As far from the form's bottom edge as from its left edge, and the status line at once
        // below that edge.
        EXPECT_EQ(area->height() - (panel.y() + panel.height()), panel.x()) << size.height();
        EXPECT_EQ(area->mapTo(&form, QPoint(0, area->height())).y(), C().StatusBar->y())
            << size.height();
        // bottom() is the last row inside the rectangle. At the opening size the tree ends at 8 +
        // 238 - 1 = 245, and 252 - 7 gives the same.
        EXPECT_EQ(C().TreeView->geometry().bottom(), panel.height() - 7) << size.height();
    }
}

// Checks that leaving in the middle of a cycle neither blocks the window nor leaves anything
// attached. The order is essential: script, hold, tick, wait for the hold, exit, close, and only
// then release.
TEST_F(VantrelForm, ExitWhilePollingClosesAndDetachesDatabaseThenService) {
    TVantrelFrm& form = Open();
    ConnectTo(FakeServer{});
    // A tick's cycle is held inside a database, so a database is attached at the end.
    ScriptCycle(FakeServer{.databases = {{"/db/left.fdb", {"SYSDBA"}}}});
    fakeclient::Hold("isc_database_info");
    TickOnly();
    ASSERT_TRUE(WaitUntilHeld("isc_database_info"));
    // Scripted while the cycle is held, so the refusal meets the clean-up that follows the exit.
    // It must not stop the service detach, nor raise a box once the window has gone.
    fakeclient::Script("isc_detach_database", fakeclient::Failure(335544721, {"lost"}));
    C().ExitItem->trigger();
    EXPECT_FALSE(form.isVisible());
    // Marks the end of the log so far; only calls recorded after this point are collected into the
    // list below.
    const auto before = fakeclient::Calls().size();
    CloseFormLeavingHeldCalls();
    fakeclient::Release("isc_database_info");
    // The log may be judged only after the worker has finished, otherwise its last calls could
    // still be missing.
    ASSERT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(5)));
    std::vector<std::string> ends;
    const auto calls = fakeclient::Calls();
    for (std::size_t i = before; i < calls.size(); ++i)
        ends.push_back(calls[i].entryPoint);
    // The held read returns into an abandoned cycle: its database is let go by force (the
    // refused detach still counts), then the service is detached, on the worker's thread.
    ASSERT_GE(ends.size(), 2u);
    EXPECT_EQ(ends.back(), "isc_service_detach");
    // An abandoned cycle may finish the call it is in, but it must not go on to attach further
    // databases.
    EXPECT_EQ(std::count(ends.begin(), ends.end(), "isc_attach_database"), 0);
    EXPECT_NE(std::find(ends.begin(), ends.end(), "isc_detach_database"), ends.end());
    EXPECT_FALSE(DatabaseAttached());
    EXPECT_FALSE(ServiceAttached());
    EXPECT_TRUE(boxes_.empty());
}

// A failing detach does not keep the window connected. The state goes idle first and the message
// comes second, so the user never reads the box over a window that still claims a connection.
TEST_F(VantrelForm, DisconnectWhoseDetachFailsGoesIdleThenShowsTheFailure) {
    Open();
    ConnectTo(FakeServer{});
    fakeclient::Script(
        "isc_service_detach",
        fakeclient::Failure(335544721, {"Unable to complete network request to host \"srv\"",
                                        "Error writing data to the connection"}));
    bool idleWhenShown = false;
    // Runs while the box is up, the only moment at which the order of the two steps can be seen;
    // after the click both orders would look alike.
    whileBoxOpen_ = [&] { idleWhenShown = C().ConnectBtn->isEnabled(); };
    Click("DisconnectBtn");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].first, "Vantrel");
    // The server's message lines are joined with a carriage return and line feed, and a full stop
    // is added at the end, as the second scripted line has none.
    EXPECT_EQ(boxes_[0].second, "Unable to complete network request to host \"srv\"\r\n"
                                "Error writing data to the connection.");
    EXPECT_TRUE(idleWhenShown);
    ExpectState(WindowState::Idle);

    // The next Connect attaches afresh.
    ConnectTo(FakeServer{});
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 2);
    ExpectState(WindowState::Polling);
}

TEST_F(VantrelForm, FirstCycleFailingLeavesThePausedLayoutSayingSoUntilResumed) {
    Open();
    // A reply that is not the database answer fails the cycle but keeps the attachment.
    fakeclient::Script("isc_service_query", fakeclient::Reply({1}));
    Click("ConnectBtn");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, "Unexpected Output buffer value.");
    // No button claims a timer that is off: paused, and the status line says why.
    ExpectState(WindowState::Paused);
    EXPECT_TRUE(StatusText().startsWith("Paused. Last refresh failed at "))
        << StatusText().toStdString();

    // The attachment survived the bad reply, so scripting an ordinary cycle is enough; no second
    // attach is needed before Resume.
    ScriptCycle(FakeServer{});
    Click("ResumeBtn");
    // Still the one box from the first failure: a cycle that succeeds adds none.
    EXPECT_EQ(boxes_.size(), 1u);
    ExpectState(WindowState::Polling);
    EXPECT_TRUE(StatusText().startsWith("Last refresh at ")) << StatusText().toStdString();
}

// Unlike the first-cycle case, polling has worked before here. The failed resume has to undo its
// own change of state and leave Resume Polling on offer.
TEST_F(VantrelForm, ResumeWhoseCycleFailsGoesBackToPausedInsteadOfPollingWithoutATimer) {
    Open();
    ConnectTo(FakeServer{});
    Click("StopBtn");
    fakeclient::Script("isc_service_query", fakeclient::Reply({1}));
    Click("ResumeBtn");
    ASSERT_EQ(boxes_.size(), 1u);
    ExpectState(WindowState::Paused);
}

TEST_F(VantrelForm, DisconnectAfterALostConnectionGoesIdleWithoutABox) {
    Open();
    ConnectTo(FakeServer{});
    fakeclient::Script("isc_service_query",
                       fakeclient::Failure(335544726, {"Error reading data from the connection."}));
    Tick();
    ASSERT_EQ(boxes_.size(), 1u);
    // The scripted text already ends in a full stop and is shown with just one, unlike the detach
    // failure above, where the stop is added.
    EXPECT_EQ(boxes_[0].second, "Error reading data from the connection.");
    // The server dropped the handle already: nothing is detached and nothing is reported.
    const int detachesBefore = fakeclient::CountOf("isc_service_detach");
    Click("DisconnectBtn");
    EXPECT_EQ(boxes_.size(), 1u);
    ExpectStateWithoutServer(WindowState::Idle);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), detachesBefore);
}

// A refusal comes back from the attach call itself, so the window never enters the polling state
// and has no service handle to give back.
TEST_F(VantrelForm, RefusedLoginShowsTheServersMessageAndStaysIdle) {
    Open();
    fakeclient::Script("isc_service_attach", fakeclient::Failure(LoginRefused, {LoginRefusedText}));
    Click("ConnectBtn");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].second, LoginRefusedText);
    ExpectState(WindowState::Idle);
    EXPECT_FALSE(ServiceAttached());
}

} // namespace
