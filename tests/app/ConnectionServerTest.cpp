// The connection's edges on the real server, through a proxy that can refuse or go silent.
#include "FormControl.h"
#include "app/ServerWorker.h"
#include "app/TestHooks.h"
#include "app/VantrelForm.h"
#include "client/IBIntf.h"
#include "support/LatencyProxy.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>

using namespace vantrel;
using vantrel::testing::Control;
using vantrel::testing::LatencyProxy;
using vantrel::testing::ProxyMode;

namespace {

using Settings = std::map<std::string, std::string>;

class ConnectionOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        TTestHooks::SetErrorBoxPresenter(
            [this](const QString&, const QString& text) { boxes.push_back(text); });
    }
    void TearDown() override {
        form.reset();
        // Closing the proxy ends every link, so calls left on a silent one return.
        proxy.reset();
        TTestHooks::SetErrorBoxPresenter({});
        EXPECT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(60)));
        UnloadClientLibrary();
    }

    // The proxy in front of the server the settings name ("host" or "host/port").
    void StartProxy(const Settings& server) {
        const std::string host = server.at("FB_HOST");
        const auto slash = host.find('/');
        const std::string name = host.substr(0, slash);
        const auto port = static_cast<std::uint16_t>(
            slash == std::string::npos ? 3050 : std::stoi(host.substr(slash + 1)));
        proxy = std::make_unique<LatencyProxy>(std::chrono::nanoseconds::zero(),
                                               name == "localhost" ? "127.0.0.1" : name, port);
    }

    // Opens the window and connects with TCP through the proxy as SYSDBA.
    void Connect(const Settings& server) {
        vantrel::testing::UseRealClient();
        StartProxy(server);
        form = std::make_unique<TVantrelFrm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        auto* combo = Control<QComboBox>(*form, "ProtocolCombo");
        while (combo->currentText() != "TCP")
            QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClicks(Control<QLineEdit>(*form, "ServerNameEdit"),
                         QStringLiteral("localhost/%1").arg(proxy->Port()));
        auto* user = Control<QLineEdit>(*form, "UserNameEdit");
        user->clear();
        QTest::keyClicks(user, QString::fromStdString(server.at("FB_SYSDBA_USER")));
        auto* password = Control<QLineEdit>(*form, "PassWordEdit");
        password->clear();
        QTest::keyClicks(password, QString::fromStdString(server.at("FB_SYSDBA_PASSWORD")));
        Click("ConnectBtn");
        ASSERT_TRUE(WaitForWork());
        ASSERT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        ASSERT_TRUE(TreeShown());
    }

    void Click(const char* name) {
        QTest::mouseClick(Control<QPushButton>(*form, name), Qt::LeftButton);
    }
    // One tick of the polling timer, as its timeout delivers it.
    void Tick() {
        auto* timer = form->findChild<QTimer*>(QStringLiteral("PollingTimer"));
        ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    }
    bool WaitForWork(int ms = 30000) {
        return QTest::qWaitFor([&] { return !form->IsRefreshing() && !form->IsBusy(); }, ms);
    }
    QString Status() const { return Control<QLabel>(*form, "StatusText")->text(); }
    bool TreeShown() const {
        return Control<QTreeWidget>(*form, "TreeView")->topLevelItem(1)->childCount() > 0;
    }
    bool TimerOn() const {
        return form->findChild<QTimer*>(QStringLiteral("PollingTimer"))->isActive();
    }

    QStringList boxes;
    std::unique_ptr<LatencyProxy> proxy;
    std::unique_ptr<TVantrelFrm> form;
};

// Qt's raster painting runs on pool threads of Qt's own, started when it sees fit and ended
// after 30 s idle, each waking through an eventfd of its own. Neither belongs to a connection,
// so the counts below leave them out; everything else the system lists counts.
constexpr const char* qtPoolThreadName = "Thread (pooled)";

// The process's open descriptors but eventfds.
int Descriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone).string() != "anon_inode:[eventfd]")
            ++count;
    }
    return count;
}

// The process's threads but Qt's pool threads.
int Threads() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != qtPoolThreadName)
            ++count;
    }
    return count;
}

TEST_F(ConnectionOnServer, TwentyOutagesThroughAFlappingLinkKeepNoDescriptorOrThread) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    // A first connection and outage bring the library to its working state (it opens its
    // message file once, for the first failure it words); what it keeps from then on is the
    // baseline.
    Connect(server);
    if (HasFatalFailure())
        return;
    proxy->SetMode(ProxyMode::Refuse);
    Tick();
    ASSERT_TRUE(WaitForWork());
    proxy->SetMode(ProxyMode::Forward);
    Click("DisconnectBtn");
    ASSERT_TRUE(WaitForWork());
    ASSERT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(30)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy->OpenConnections() == 0; }, 10000));
    const int idleDescriptors = Descriptors();
    const int idleThreads = Threads();

    Click("ConnectBtn");
    ASSERT_TRUE(WaitForWork());
    ASSERT_TRUE(TreeShown());
    const int pollingDescriptors = Descriptors();
    const int pollingThreads = Threads();
    for (int outage = 1; outage <= 20; ++outage) {
        proxy->SetMode(ProxyMode::Refuse);
        Tick();
        ASSERT_TRUE(WaitForWork());
        ASSERT_TRUE(Status().startsWith("Server unreachable since ")) << Status().toStdString();
        proxy->SetMode(ProxyMode::Forward);
        Tick();
        ASSERT_TRUE(WaitForWork());
        ASSERT_TRUE(Status().startsWith("Last refresh at "))
            << outage << ": " << Status().toStdString();
    }
    EXPECT_EQ(boxes.size(), 21) << boxes.join('\n').toStdString();
    // The same attachments are open as before the outages, and nothing else.
    EXPECT_EQ(Descriptors(), pollingDescriptors);
    EXPECT_EQ(Threads(), pollingThreads);

    // After Disconnect nothing of the connection is left.
    Click("DisconnectBtn");
    ASSERT_TRUE(WaitForWork());
    ASSERT_TRUE(TServerWorker::WaitForAll(std::chrono::seconds(30)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy->OpenConnections() == 0; }, 10000));
    EXPECT_EQ(Descriptors(), idleDescriptors);
    EXPECT_EQ(Threads(), idleThreads);
}

TEST_F(ConnectionOnServer, ResumeDuringAnOutageKeepsPollingAndTheTreeComesBack) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    Connect(server);
    if (HasFatalFailure())
        return;

    proxy->SetMode(ProxyMode::Refuse);
    Tick();
    ASSERT_TRUE(WaitForWork());
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(Status().startsWith("Server unreachable since ")) << Status().toStdString();

    Click("StopBtn");
    Click("ResumeBtn");
    ASSERT_TRUE(WaitForWork());
    // Resume's attach fails quietly and the timer runs on.
    EXPECT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(TimerOn());
    EXPECT_TRUE(Status().startsWith("Server unreachable since ")) << Status().toStdString();

    // The server is back: within two ticks the tree is back, with no action from the user.
    proxy->SetMode(ProxyMode::Forward);
    for (int tick = 0; tick < 2 && !TreeShown(); ++tick) {
        Tick();
        ASSERT_TRUE(WaitForWork());
    }
    EXPECT_TRUE(TreeShown());
    EXPECT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(Status().startsWith("Last refresh at ")) << Status().toStdString();
}

TEST_F(ConnectionOnServer, ASilentLinkPastTheCallBoundIsAnOutageAndANewWorkerRecovers) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    setenv("VANTREL_CALL_TIMEOUT", "2", 1);
    Connect(server);
    unsetenv("VANTREL_CALL_TIMEOUT");
    if (HasFatalFailure())
        return;

    proxy->SetMode(ProxyMode::Silent);
    Tick();
    // The call waits on a link that says nothing; past the bound the cycle is given up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 15000)) << Status().toStdString();
    EXPECT_EQ(boxes, QStringList{"The server did not answer within 2 s."});
    EXPECT_TRUE(Status().startsWith("Server unreachable since ")) << Status().toStdString();
    EXPECT_FALSE(form->IsBusy());
    EXPECT_TRUE(TimerOn());

    // The network is back for new connections; the old link stays silent, its call stuck.
    proxy->SetMode(ProxyMode::Forward);
    proxy->SilenceOpenConnections();
    const int before = proxy->Connections();
    Tick();
    ASSERT_TRUE(WaitForWork());
    EXPECT_GT(proxy->Connections(), before);
    EXPECT_TRUE(TreeShown());
    EXPECT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(Status().startsWith("Last refresh at ")) << Status().toStdString();
}

TEST_F(ConnectionOnServer, AHungDetachFollowedByANewConnectNeverHoldsTheNewConnection) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    Connect(server);
    if (HasFatalFailure())
        return;

    // The old connection's link drops every packet: its detach does not come back.
    proxy->SilenceOpenConnections();
    Click("DisconnectBtn");
    EXPECT_TRUE(Control<QPushButton>(*form, "ConnectBtn")->isEnabled());
    EXPECT_FALSE(TreeShown());

    int cycles = 0;
    QObject::connect(form.get(), &TVantrelFrm::RefreshFinished, [&] { ++cycles; });
    Click("ConnectBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cycles == 1; }, 30000));
    EXPECT_TRUE(TreeShown());
    // Every tick of the new connection runs its cycle while the old detach is still out.
    for (int tick = 2; tick <= 4; ++tick) {
        Tick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return cycles == tick; }, 30000)) << tick;
    }
    EXPECT_TRUE(TreeShown());
    EXPECT_TRUE(form->IsBusy()) << "the old detach is still out";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

} // namespace
