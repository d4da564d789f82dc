// Test-only helper: a connected window on the fake client library, there to be sent a signal.
#include "app/Startup.h"
#include "app/TestHooks.h"
#include "app/VantrelForm.h"
#include "base/TerminationSignals.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>

using namespace vantrel;

namespace {

void Ignore(int) {}

// What a client library does once loaded: handlers of its own for the ending signals.
void InstallLibraryHandlers() {
    struct sigaction ignore {};
    ignore.sa_handler = Ignore;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &ignore, nullptr);
}

} // namespace

// Usage: vantrel_signal_helper idle|polling|stuck|box. Prints "ready" once the window is there
// and, past idle, connected: polling, with a cycle's call that never returns, or with an error
// box open. Exits as the program does.
int main(int argc, char** argv) {
    TTerminationSignals::Block();
    const char* mode = argc == 2 ? argv[1] : "";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        const TEndOnSignals ending(application);
        vantrel::testing::UseFakeClient();
        const bool box = std::strcmp(mode, "box") == 0;
        TTestHooks::SetErrorBoxPresenter([box](const QString&, const QString&) {
            // The box stays open as a person leaves it: its own event loop runs.
            if (box) {
                std::puts("ready");
                std::fflush(stdout);
                QEventLoop open;
                open.exec();
            }
        });
        TVantrelFrm window;
        window.show();
        if (std::strcmp(mode, "idle") != 0) {
            vantrel::testing::ScriptCycle(vantrel::testing::FakeServer{});
            window.findChild<QPushButton*>(QStringLiteral("ConnectBtn"))->click();
            if (!QTest::qWaitFor([&] { return !window.IsBusy(); }, 10000))
                return 3;
            InstallLibraryHandlers();
            auto* timer = window.findChild<QTimer*>(QStringLiteral("PollingTimer"));
            if (std::strcmp(mode, "stuck") == 0) {
                fakeclient::Hold("isc_service_query");
                QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
                if (!fakeclient::WaitUntilHeld("isc_service_query", 10000))
                    return 3;
            } else if (box) {
                fakeclient::Script("isc_service_query",
                                   fakeclient::Failure(335544344, {"I/O error"}));
                QTimer::singleShot(0, timer, [timer] {
                    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
                });
            }
        }
        if (!box) {
            std::puts("ready");
            std::fflush(stdout);
        }
        exitCode = QApplication::exec();
    }
    return EndVantrel(exitCode);
}
