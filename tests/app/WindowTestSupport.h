// Helpers of the window tests: scripted server replies, the window fixture, state checks.
#pragma once

#include "app/VantrelForm.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

/// Shows a QString as its text when an expectation fails.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vantrel {
class TUpDown;
}

namespace vantrel::testing {

/// Texts of a node's children, in order.
std::vector<QString> ChildTexts(const QTreeWidgetItem* node);

/// The window's controls, found by their names as a person finds them on the screen.
struct FormControls {
    explicit FormControls(const QWidget& form);
    QWidget* ServerPanel;
    QWidget* ConnectPanel;
    QWidget* TreePanel;
    QLineEdit* ServerNameEdit;
    QComboBox* ProtocolCombo;
    QLineEdit* PollingTimeEdit;
    TUpDown* PollingTimeUpDown;
    QLineEdit* UserNameEdit;
    QLineEdit* PassWordEdit;
    QPushButton* ConnectBtn;
    QPushButton* DisconnectBtn;
    QPushButton* StopBtn;
    QPushButton* ResumeBtn;
    QTreeWidget* TreeView;
    QMenuBar* MainMenu;
    QAction* ExitItem;
    QAction* AboutItem;
    QTimer* PollingTimer;
    QStatusBar* StatusBar;
};

/// Whether the fake library's record leaves a service (or database) attachment open: an
/// attach that gave a handle which no later detach let go of.
bool ServiceAttached();
bool DatabaseAttached();

/// True when `node` shows picture `index` of the window's image list.
bool ShowsPicture(const QTreeWidgetItem* node, int index);

/// One attachment row of the details query as the fake library hands it over: started at
/// 12:34:56, role NONE, protocol TCPv4.
std::vector<fakeclient::Cell> AttachmentRow(std::int64_t id, const std::string& user,
                                            const std::string& address, const std::string& process,
                                            std::int32_t pid, bool active, bool own);
/// The details query's result: its ten columns and `rows`.
fakeclient::ResultSet AttachmentRows(std::vector<std::vector<fakeclient::Cell>> rows);

/// What an attachment has cost, for the tests to say it in short.
struct RowCounters {
    std::int64_t pageReads = 0;
    std::int64_t pageWrites = 0;
    std::int64_t pageFetches = 0;
    std::int64_t pageMarks = 0;
    std::int64_t seqReads = 0;
    std::int64_t idxReads = 0;
    std::int64_t inserts = 0;
    std::int64_t updates = 0;
    std::int64_t deletes = 0;
    std::int64_t lockWaits = 0;
    std::int64_t memoryUsed = 0;
};
/// A database's health clauses: oldest active and next transaction, page size and count, reads.
std::vector<std::uint8_t> HealthFigures(std::uint32_t oldestActive, std::uint32_t next,
                                        std::uint32_t pageReads = 77);

/// The three states of the window.
enum class WindowState { Idle, Polling, Paused };

/// A shown window on the fake client library, with every error box recorded instead of shown.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Creates and shows the window.
    TVantrelFrm& Open();
    TVantrelFrm& Form() { return *form_; }
    /// The window's controls, looked up afresh.
    FormControls C() const { return FormControls(*form_); }
    /// Closes the window; held calls are let go and the worker threads it leaves are waited for.
    void CloseForm();
    /// Closes the window only, as Exit does, leaving held calls held.
    void CloseFormLeavingHeldCalls() { form_.reset(); }
    /// The status line's text, as the window shows it.
    QString StatusText() const;
    /// Waits until the window has no server work out (true), or 5 s passed (false).
    bool WaitForWork();
    /// Waits, handling the window's events, until a call to `entryPoint` is held in the fake.
    bool WaitUntilHeld(const char* entryPoint);

    template <class T> T* Find(const char* name) const {
        T* found = form_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    /// Clicks the named button as a person would, then waits for the work it started.
    void Click(const char* name);
    /// Clicks without waiting for the work it starts.
    void ClickOnly(const char* name);
    /// Picks an item of the protocol drop-down as a person would.
    void PickProtocol(const QString& text);
    /// Replaces the text of an edit box by typing.
    void Type(const char* name, const QString& text);
    /// One tick of the polling timer, as its timeout delivers it, then waits for its cycle.
    void Tick();
    /// A tick without waiting.
    void TickOnly();
    /// Connects with the Local protocol after scripting one cycle of `server`.
    void ConnectTo(const FakeServer& server);

    QTreeWidgetItem* Root(int index) const;
    /// Opens `item`'s context menu with the mouse, as a person would; the visible menu of the
    /// window named `menuName` afterwards, or nullptr.
    QMenu* ContextMenuAt(QTreeWidgetItem* item, const char* menuName = "AttachmentMenu");
    /// The window's visible menu named `menuName`, or nullptr.
    QMenu* VisibleMenu(const char* menuName) const;
    /// Checks every row of the window's state table.
    void ExpectState(WindowState state) const;
    /// The same without the service attachment's row, for while a call is held.
    void ExpectStateWithoutServer(WindowState state) const;

    /// The error boxes shown so far: caption and text.
    std::vector<std::pair<QString, QString>> boxes_;
    /// The most error boxes that were open at the same time.
    int mostOpenBoxes_ = 0;
    int openBoxes_ = 0;
    /// Runs inside the next error box, while it is open.
    std::function<void()> whileBoxOpen_;

private:
    std::unique_ptr<TVantrelFrm> form_;
};

/// A window whose question boxes are recorded and answered with `answer_` instead of shown.
class QuestionWindowTest : public WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /// What every question box answers.
    bool answer_ = true;
    /// The question boxes asked so far: caption and text.
    std::vector<std::pair<QString, QString>> questions_;
};

} // namespace vantrel::testing
