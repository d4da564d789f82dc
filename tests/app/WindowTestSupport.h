// Helpers of the window tests: scripted server replies, the window fixture, state checks.
#pragma once

#include "app/VantrelForm.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {
class TUpDown;
}

namespace vantrel::testing {

/// The reply to the attached-databases query.
std::vector<std::uint8_t> DatabaseReply(std::int32_t attachments,
                                        const std::vector<std::string>& paths);
/// The reply to the configuration query.
std::vector<std::uint8_t> ConfigReply(const std::string& base, const std::string& lockFiles,
                                      const std::string& messageFiles,
                                      const std::string& securityDatabase);
/// The reply to the version query.
std::vector<std::uint8_t> VersionReply(std::int32_t serviceApiVersion, const std::string& version,
                                       const std::string& implementation);
/// The answer to the user-names request.
std::vector<std::uint8_t> UserNamesAnswer(const std::vector<std::string>& names);
/// The answer to the dialect request.
std::vector<std::uint8_t> DialectAnswer(int dialect);

/// One database as the fake server reports it.
struct FakeDatabase {
    std::string path;
    std::vector<std::string> users;
    bool refusesPassword = false;
};

/// What the fake server answers in one refresh cycle.
struct FakeServer {
    std::int32_t serviceApiVersion = 2;
    std::string version = "LI-V3.0.11.33637 Firebird 3.0";
    std::string implementation = "Firebird/Linux/AMD/Intel/x64";
    std::string base = "/usr/lib/x86_64-linux-gnu/firebird/3.0/";
    std::string lockFiles = "/tmp/firebird/";
    std::string messageFiles = "/usr/share/firebird/3.0/";
    std::string securityDatabase = "/var/lib/firebird/3.0/system/security3.fdb";
    std::int32_t attachments = 0;
    std::vector<FakeDatabase> databases;
};

/// Queues the fake client library's answers for one refresh cycle.
void ScriptCycle(const FakeServer& server);

/// The password refusal the real server gives.
inline constexpr std::int32_t LoginRefused = 335544472;
inline constexpr char LoginRefusedText[] =
    "Your user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login.";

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
    /// Waits until the window has no server work out (true), or 5 s passed (false).
    bool WaitForWork();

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
    /// Checks every row of the window's state table.
    void ExpectState(WindowState state) const;
    /// The same without the service attachment's row, for while a call is held.
    void ExpectStateWithoutServer(WindowState state) const;

    /// The error boxes shown so far: caption and text.
    std::vector<std::pair<QString, QString>> boxes_;
    /// Runs inside the next error box, while it is open.
    std::function<void()> whileBoxOpen_;

private:
    std::unique_ptr<TVantrelFrm> form_;
};

} // namespace vantrel::testing
