// Scripted server replies, the window fixture and the state-table check.
#include "WindowTestSupport.h"

#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace vantrel::testing {

namespace {

void PutInteger(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void PutString(std::vector<std::uint8_t>& bytes, const std::string& text) {
    bytes.push_back(static_cast<std::uint8_t>(text.size()));
    bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

} // namespace

std::vector<std::uint8_t> DatabaseReply(std::int32_t attachments,
                                        const std::vector<std::string>& paths) {
    std::vector<std::uint8_t> bytes = {50, 5};
    PutInteger(bytes, attachments);
    bytes.push_back(6);
    PutInteger(bytes, static_cast<std::int32_t>(paths.size()));
    for (const std::string& path : paths) {
        bytes.push_back(106);
        PutString(bytes, path);
    }
    bytes.push_back(127);
    bytes.push_back(1);
    return bytes;
}

std::vector<std::uint8_t> ConfigReply(const std::string& base, const std::string& lockFiles,
                                      const std::string& messageFiles,
                                      const std::string& securityDatabase) {
    std::vector<std::uint8_t> bytes;
    bytes.push_back(59);
    PutString(bytes, base);
    bytes.push_back(60);
    PutString(bytes, lockFiles);
    bytes.push_back(61);
    PutString(bytes, messageFiles);
    bytes.push_back(58);
    PutString(bytes, securityDatabase);
    bytes.push_back(1);
    return bytes;
}

std::vector<std::uint8_t> VersionReply(std::int32_t serviceApiVersion, const std::string& version,
                                       const std::string& implementation) {
    std::vector<std::uint8_t> bytes = {54};
    PutInteger(bytes, serviceApiVersion);
    bytes.push_back(55);
    PutString(bytes, version);
    bytes.push_back(56);
    PutString(bytes, implementation);
    bytes.push_back(1);
    return bytes;
}

std::vector<std::uint8_t> UserNamesAnswer(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& name : names) {
        bytes.push_back(53);
        const auto entry = static_cast<std::uint16_t>(name.size() + 1);
        bytes.push_back(static_cast<std::uint8_t>(entry));
        bytes.push_back(static_cast<std::uint8_t>(entry >> 8));
        bytes.push_back(static_cast<std::uint8_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    bytes.push_back(1);
    return bytes;
}

std::vector<std::uint8_t> DialectAnswer(int dialect) {
    return {62, 1, 0, static_cast<std::uint8_t>(dialect), 1};
}

void ScriptCycle(const FakeServer& server) {
    std::vector<std::string> paths;
    for (const FakeDatabase& database : server.databases)
        paths.push_back(database.path);
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(DatabaseReply(server.attachments, paths)));
    fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply(
                                                server.base, server.lockFiles, server.messageFiles,
                                                server.securityDatabase)));
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(VersionReply(server.serviceApiVersion, server.version,
                                                      server.implementation)));
    for (const FakeDatabase& database : server.databases) {
        if (database.refusesPassword) {
            fakeclient::Script("isc_attach_database",
                               fakeclient::Failure(LoginRefused, {LoginRefusedText}));
            continue;
        }
        fakeclient::Script("isc_attach_database", fakeclient::Outcome{});
        fakeclient::Script("isc_database_info", fakeclient::Reply(DialectAnswer(3)));
        fakeclient::Script("isc_database_info", fakeclient::Reply(UserNamesAnswer(database.users)));
    }
}

std::vector<QString> ChildTexts(const QTreeWidgetItem* node) {
    std::vector<QString> texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts.push_back(node->child(i)->text(0));
    return texts;
}

void WindowTest::SetUp() {
    UseFakeClient();
    boxes_.clear();
    SetErrorBoxPresenter([this](const QString& caption, const QString& text) {
        boxes_.emplace_back(caption, text);
        if (whileBoxOpen_) {
            const auto inside = std::move(whileBoxOpen_);
            whileBoxOpen_ = nullptr;
            inside();
        }
    });
}

void WindowTest::TearDown() {
    form_.reset();
    SetErrorBoxPresenter({});
    QApplication::processEvents();
    UnloadClientLibrary();
}

TVantrelFrm& WindowTest::Open() {
    form_ = std::make_unique<TVantrelFrm>();
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    return *form_;
}

void WindowTest::Click(const char* name) {
    auto* button = Find<QPushButton>(name);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowTest::PickProtocol(const QString& text) {
    auto* combo = Find<QComboBox>("ProtocolCombo");
    const int target = combo->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    // The keyboard picks items one step at a time, as a person would.
    while (combo->currentIndex() < target)
        QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > target)
        QTest::keyClick(combo, Qt::Key_Up);
}

void WindowTest::Type(const char* name, const QString& text) {
    auto* edit = Find<QLineEdit>(name);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void WindowTest::Tick() {
    QTimer* timer = form_->PollingTimer.get();
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
}

void WindowTest::ConnectTo(const FakeServer& server) {
    ScriptCycle(server);
    Click("ConnectBtn");
}

QTreeWidgetItem* WindowTest::Root(int index) const {
    return form_->TreeView->topLevelItem(index);
}

void WindowTest::ExpectState(WindowState state) const {
    const TVantrelFrm& f = *form_;
    const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Base);
    const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
    const auto expectInput = [&](const QWidget* control, bool enabled, const char* name) {
        EXPECT_EQ(control->isEnabled(), enabled) << name;
        EXPECT_EQ(control->palette().color(QPalette::Base), enabled ? window : face) << name;
    };
    const bool idle = state == WindowState::Idle;
    const bool polling = state == WindowState::Polling;
    const bool paused = state == WindowState::Paused;

    expectInput(f.ServerNameEdit, idle && f.ProtocolCombo->currentIndex() != 0, "ServerNameEdit");
    expectInput(f.ProtocolCombo, idle, "ProtocolCombo");
    expectInput(f.PollingTimeEdit, !polling, "PollingTimeEdit");
    EXPECT_TRUE(f.PollingTimeUpDown->isEnabled());
    expectInput(f.UserNameEdit, idle, "UserNameEdit");
    expectInput(f.PassWordEdit, idle, "PassWordEdit");
    EXPECT_EQ(f.ConnectBtn->isEnabled(), idle);
    EXPECT_EQ(f.DisconnectBtn->isEnabled(), !idle);
    EXPECT_EQ(f.StopBtn->isVisible(), !paused);
    EXPECT_EQ(f.StopBtn->isEnabled(), !idle);
    EXPECT_EQ(f.ResumeBtn->isVisible(), paused);
    if (paused) {
        EXPECT_TRUE(f.ResumeBtn->isEnabled());
    }
    EXPECT_TRUE(f.ExitItem->isEnabled());
    EXPECT_EQ(f.AboutItem->isEnabled(), !polling);
    EXPECT_EQ(f.PollingTimer->isActive(), polling);
    EXPECT_EQ(f.IBServerProperties->Active(), !idle);
    if (idle) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.TreeView->topLevelItem(i)->childCount(), 0) << "root " << i;
        }
    }
}

} // namespace vantrel::testing
