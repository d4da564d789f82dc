// Scripted server replies, the window fixture and the state-table check.
#include "WindowTestSupport.h"

#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "app/Pictures.h"
#include "app/ServerWorker.h"
#include "app/TestHooks.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

namespace vantrel::testing {

std::vector<QString> ChildTexts(const QTreeWidgetItem* node) {
    std::vector<QString> texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts.push_back(node->child(i)->text(0));
    return texts;
}

namespace {

// A missing control fails the test by name, yet the null pointer is still returned, so the caller
// carries on and any further missing names get reported too.
template <class T> T* Named(const QWidget& form, const char* name) {
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Handles of one kind of attachment still open by the fake library's record.
bool AnyLeftAttached(const char* attach, const char* detach) {
    // The record is walked in call order, so a handle number given out again after its detach
    // counts as open again. Attaches 5 and 6 followed by a detach of 5 leave {6}, which gives
    // true. An attach that gave handle 0 never enters the set.
    std::set<std::uint32_t> open;
    for (const fakeclient::Call& call : fakeclient::Calls()) {
        if (call.entryPoint == attach && call.handleOut != 0)
            open.insert(call.handleOut);
        else if (call.entryPoint == detach)
            open.erase(call.handleIn);
    }
    return !open.empty();
}

} // namespace

// Holds plain pointers to objects the form owns, so a copy must not be used after the form is
// closed.
FormControls::FormControls(const QWidget& form)
    : ServerPanel(Named<QWidget>(form, "ServerPanel")),
      ConnectPanel(Named<QWidget>(form, "ConnectPanel")),
      TreePanel(Named<QWidget>(form, "TreePanel")),
      ServerNameEdit(Named<QLineEdit>(form, "ServerNameEdit")),
      ProtocolCombo(Named<QComboBox>(form, "ProtocolCombo")),
      PollingTimeEdit(Named<QLineEdit>(form, "PollingTimeEdit")),
      PollingTimeUpDown(Named<TUpDown>(form, "PollingTimeUpDown")),
      UserNameEdit(Named<QLineEdit>(form, "UserNameEdit")),
      PassWordEdit(Named<QLineEdit>(form, "PassWordEdit")),
      ConnectBtn(Named<QPushButton>(form, "ConnectBtn")),
      DisconnectBtn(Named<QPushButton>(form, "DisconnectBtn")),
      StopBtn(Named<QPushButton>(form, "StopBtn")),
      ResumeBtn(Named<QPushButton>(form, "ResumeBtn")),
      TreeView(Named<QTreeWidget>(form, "TreeView")), MainMenu(Named<QMenuBar>(form, "MainMenu")),
      ExitItem(form.findChild<QAction*>(QStringLiteral("ExitItem"))),
      AboutItem(form.findChild<QAction*>(QStringLiteral("AboutItem"))),
      PollingTimer(form.findChild<QTimer*>(QStringLiteral("PollingTimer"))),
      StatusBar(Named<QStatusBar>(form, "StatusBar")) {}

bool ServiceAttached() {
    return AnyLeftAttached("isc_service_attach", "isc_service_detach");
}

bool DatabaseAttached() {
    return AnyLeftAttached("isc_attach_database", "isc_detach_database");
}

bool ShowsPicture(const QTreeWidgetItem* node, int index) {
    // Built once, on the first call, and kept for the later ones; icons need a running
    // QApplication, so it can't be a global.
    static const auto pictures = MakeImageList();
    const QImage shown = node->icon(0).pixmap(TreePictureSize, TreePictureSize).toImage();
    const QImage expected = pictures.at(static_cast<std::size_t>(index))
                                .pixmap(TreePictureSize, TreePictureSize)
                                .toImage();
    // Icons have no equality of their own, so both are rendered at the tree's size and compared as
    // images. The stored index is checked as well, because it and the icon are set separately on a
    // node.
    return node->data(0, ImageIndexRole).toInt() == index && shown == expected;
}

void WindowTest::SetUp() {
    UseFakeClient();
    boxes_.clear();
    mostOpenBoxes_ = 0;
    openBoxes_ = 0;
    // The hook is copied for each box, so the count lives in the fixture.
    TTestHooks::SetErrorBoxPresenter([this](const QString& caption, const QString& text) {
        boxes_.emplace_back(caption, text);
        // A box opened from inside another raises the count to 2 before either returns, and that
        // peak stays in mostOpenBoxes_ after openBoxes_ is back at 0.
        mostOpenBoxes_ = std::max(mostOpenBoxes_, ++openBoxes_);
        if (whileBoxOpen_) {
            // The callback is taken out before it runs, so a second box opened from within it
            // doesn't start it again. The explicit nullptr is needed because a moved-from
            // std::function may still hold something.
            const auto inside = std::move(whileBoxOpen_);
            whileBoxOpen_ = nullptr;
            inside();
        }
        --openBoxes_;
    });
}

// The order matters: the form closes while boxes are still recorded, then the hook that captures
// this fixture is dropped, pending events are handled, and the library goes last, after the
// workers have been waited for.
void WindowTest::TearDown() {
    CloseForm();
    TTestHooks::SetErrorBoxPresenter({});
    QApplication::processEvents();
    UnloadClientLibrary();
}

void WindowTest::CloseForm() {
    // Resetting an empty pointer does nothing, so a test may close the form itself and TearDown
    // can still call this.
    form_.reset();
    // Nothing held stays held, and no worker may still be in the library when it goes.
    fakeclient::Reset();
    EXPECT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(5)));
}

QString WindowTest::StatusText() const {
    auto* bar = form_->findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    // A missing status bar gives an empty text without failing here, while a bar without its label
    // fails the test.
    if (bar == nullptr)
        return {};
    auto* label = bar->findChild<QLabel*>(QStringLiteral("StatusText"));
    EXPECT_NE(label, nullptr);
    return label != nullptr ? label->text() : QString();
}

bool WindowTest::WaitForWork() {
    // qWaitFor keeps handling events between its checks, so results delivered through the event
    // loop can arrive; a blocking sleep would hold them up.
    return QTest::qWaitFor([this] { return !form_->IsBusy(); }, 5000);
}

bool WindowTest::WaitUntilHeld(const char* entryPoint) {
    // The 0 makes each check return at once and leaves the waiting to qWaitFor, which handles the
    // window's events in between.
    return QTest::qWaitFor([entryPoint] { return fakeclient::WaitUntilHeld(entryPoint, 0); }, 5000);
}

TVantrelFrm& WindowTest::Open() {
    // Until this has run form_ is null, and the other helpers dereference it. On a second call the
    // new window is built before the old one is destroyed.
    form_ = std::make_unique<TVantrelFrm>();
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
}

void WindowTest::Click(const char* name) {
    ClickOnly(name);
    EXPECT_TRUE(WaitForWork()) << name;
}

void WindowTest::ClickOnly(const char* name) {
    auto* button = Find<QPushButton>(name);
    // ASSERT leaves only this function, so Click still goes on to its wait after a missing button.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowTest::PickProtocol(const QString& text) {
    auto* combo = Find<QComboBox>("ProtocolCombo");
    const int target = combo->findText(text);
    // Without this check an unknown text would give -1, an index the Up loop below could never
    // reach. The combo must also be enabled, since both loops end only when the keys move the
    // index.
    ASSERT_GE(target, 0) << text.toStdString();
    // The keyboard picks items one step at a time, as a person would.
    while (combo->currentIndex() < target)
        QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > target)
        QTest::keyClick(combo, Qt::Key_Up);
}

void WindowTest::Type(const char* name, const QString& text) {
    auto* edit = Find<QLineEdit>(name);
    // Key events make the edit emit textEdited and pass its validator as real typing does; setText
    // would do neither.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void WindowTest::Tick() {
    TickOnly();
    EXPECT_TRUE(WaitForWork());
}

void WindowTest::TickOnly() {
    auto* timer = form_->findChild<QTimer*>(QStringLiteral("PollingTimer"));
    ASSERT_NE(timer, nullptr);
    // Emits the signal by name, so no interval has to pass and the timer needn't be running.
    // Directly connected slots have finished when this returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
}

void WindowTest::ConnectTo(const FakeServer& server) {
    // The replies must be scripted before the click, because the click starts the calls that use
    // them. The protocol stays as the combo has it.
    ScriptCycle(server);
    Click("ConnectBtn");
}

QTreeWidgetItem* WindowTest::Root(int index) const {
    return C().TreeView->topLevelItem(index);
}

QMenu* WindowTest::ContextMenuAt(QTreeWidgetItem* item, const char* menuName) {
    QTreeWidget* tree = C().TreeView;
    // An item under a collapsed parent has no visible rectangle, so its ancestors are opened first
    // and the item is then scrolled into view.
    for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent())
        parent->setExpanded(true);
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    // The position is relative to the viewport, so the event goes there and not to the tree.
    // sendEvent returns after the handler has run, so the menu can be looked up straight away.
    QApplication::sendEvent(tree->viewport(), &event);
    return VisibleMenu(menuName);
}

QMenu* WindowTest::VisibleMenu(const char* menuName) const {
    // Several menus may carry the same name, so hidden ones are passed over.
    for (QMenu* menu : form_->findChildren<QMenu*>(QString::fromLatin1(menuName)))
        if (menu->isVisible())
            return menu;
    return nullptr;
}

void WindowTest::ExpectState(WindowState state) const {
    ExpectStateWithoutServer(state);
    EXPECT_EQ(ServiceAttached(), state != WindowState::Idle);
}

void WindowTest::ExpectStateWithoutServer(WindowState state) const {
    const FormControls f = C();
    const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Base);
    const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
    // A disabled input must also look disabled, with the button colour as its background. The
    // control's palette is read in its current colour group, while the expected colours come from
    // the application's active group.
    const auto expectInput = [&](const QWidget* control, bool enabled, const char* name) {
        EXPECT_EQ(control->isEnabled(), enabled) << name;
        EXPECT_EQ(control->palette().color(QPalette::Base), enabled ? window : face) << name;
    };
    const bool idle = state == WindowState::Idle;
    const bool polling = state == WindowState::Polling;
    const bool paused = state == WindowState::Paused;

    // With item 0 of the protocol combo chosen, the server name stays disabled even when idle;
    // with item 1 it is enabled in Idle only.
    expectInput(f.ServerNameEdit, idle && f.ProtocolCombo->currentIndex() != 0, "ServerNameEdit");
    expectInput(f.ProtocolCombo, idle, "ProtocolCombo");
    expectInput(f.PollingTimeEdit, !polling, "PollingTimeEdit");
    EXPECT_TRUE(f.PollingTimeUpDown->isEnabled());
    expectInput(f.UserNameEdit, idle, "UserNameEdit");
    expectInput(f.PassWordEdit, idle, "PassWordEdit");
    EXPECT_EQ(f.ConnectBtn->isEnabled(), idle);
    EXPECT_EQ(f.DisconnectBtn->isEnabled(), !idle);
    // Stop and Resume take turns: Stop shows in Idle, though disabled, and in Polling; Resume
    // shows in Paused. The hidden Stop button is still expected to be enabled while paused.
    EXPECT_EQ(f.StopBtn->isVisible(), !paused);
    EXPECT_EQ(f.StopBtn->isEnabled(), !idle);
    EXPECT_EQ(f.ResumeBtn->isVisible(), paused);
    if (paused) {
        EXPECT_TRUE(f.ResumeBtn->isEnabled());
    }
    EXPECT_TRUE(f.ExitItem->isEnabled());
    EXPECT_EQ(f.AboutItem->isEnabled(), !polling);
    EXPECT_EQ(f.PollingTimer->isActive(), polling);
    if (idle) {
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // The tree must already have its three top-level items, since each is dereferenced here.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.TreeView->topLevelItem(i)->childCount(), 0) << "root " << i;
        }
    }
}

// One attachment row of the details query as the fake library hands it over.
std::vector<fakeclient::Cell> AttachmentRow(std::int64_t id, const std::string& user,
                                            const std::string& address, const std::string& process,
                                            std::int32_t pid, bool active, bool own) {
    // Writes the lowest byte first: 58369 in 4 bytes becomes 01 E4 00 00. The unsigned cast comes
    // before the shift so that negative values give their two's complement bytes.
    const auto integer = [](std::int64_t value, int width) {
        fakeclient::Cell cell;
        for (int i = 0; i < width; ++i)
            cell.bytes.push_back(
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
        return cell;
    };
    const auto text = [](const std::string& value) {
        fakeclient::Cell cell;
        // A two-byte length precedes the characters, so "NONE" starts with 04 00. The high byte is
        // fixed at 0, which limits a value to 255 bytes.
        cell.bytes = {static_cast<std::uint8_t>(value.size()), 0};
        cell.bytes.insert(cell.bytes.end(), value.begin(), value.end());
        return cell;
    };
    // 12:34:56 on some day.
    fakeclient::Cell since = integer(58369, 4);
    // 12 * 3600 + 34 * 60 + 56 = 45296 seconds, counted in ten-thousandths of a second. These four
    // bytes follow the four of the date, making the 8-byte cell.
    const fakeclient::Cell time = integer(std::int64_t{45296} * 10000, 4);
    since.bytes.insert(since.bytes.end(), time.bytes.begin(), time.bytes.end());
    // CHAR comes padded to its length with spaces, as the library writes it.
    fakeclient::Cell userCell;
    userCell.bytes.assign(user.begin(), user.end());
    // Shorter names are padded and longer ones cut, so the cell always fills the column's 63
    // bytes.
    userCell.bytes.resize(63, ' ');
    return {integer(id, 8),         userCell,      text("NONE"),
            text("TCPv4"),          text(address), text(process),
            integer(pid, 4),        since,         integer(active ? 1 : 0, 2),
            integer(own ? 1 : 0, 4)};
}

fakeclient::ResultSet AttachmentRows(std::vector<std::vector<fakeclient::Cell>> rows) {
    fakeclient::ResultSet set;
    // The columns match AttachmentRow's cells by position, and the last number is the data length:
    // 8 for the id, 2 for the active flag, 4 for the own flag. Change both places together.
    set.columns = {{581, 0, 0, 8},   {453, 3, 0, 63},  {449, 3, 0, 63}, {449, 0, 0, 10},
                   {449, 0, 0, 255}, {449, 3, 0, 255}, {497, 0, 0, 4},  {511, 0, 0, 8},
                   {501, 0, 0, 2},   {497, 0, 0, 4}};
    set.rows = std::move(rows);
    return set;
}

std::vector<std::uint8_t> HealthFigures(std::uint32_t oldestActive, std::uint32_t next,
                                        std::uint32_t pageReads) {
    std::vector<std::uint8_t> figures;
    for (const auto& [item, value] : {std::pair<std::uint8_t, std::uint32_t>{105, oldestActive},
                                      {107, next},
                                      {14, 8192},
                                      {64, 160},
                                      {5, pageReads}}) {
        // Each clause takes 7 bytes: the item, the length 4 in two bytes, then the value with its
        // lowest byte first. The page size 8192 gives 14, 4, 0, 0, 32, 0, 0, and the five clauses
        // make 35 bytes.
        figures.insert(figures.end(), {item, 4, 0, static_cast<std::uint8_t>(value),
                                       static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16),
                                       static_cast<std::uint8_t>(value >> 24)});
    }
    return figures;
}

void QuestionWindowTest::SetUp() {
    WindowTest::SetUp();
    TTestHooks::SetQuestionPresenter([this](const QString& caption, const QString& text) {
        questions_.emplace_back(caption, text);
        // Read when the question is asked, so a test can change the answer between two questions.
        return answer_;
    });
}

void QuestionWindowTest::TearDown() {
    // The base closes the form first, so a question asked during closing is still recorded; only
    // then is the hook that captures this fixture dropped.
    WindowTest::TearDown();
    TTestHooks::SetQuestionPresenter({});
}

} // namespace vantrel::testing
