// Start-up: title, main window or the start-up failure box, message loop.
#include "app/Startup.h"

#include "app/ErrorBox.h"
#include "app/VantrelForm.h"
#include "base/TerminationSignals.h"
#include "base/ThreadKeeper.h"
#include "client/IBIntf.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vantrel {

TVantrelApplication::TVantrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromLatin1(ApplicationTitle));
}

bool TVantrelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

namespace {

// The application a signal ends, while one runs; a signal that comes outside its life waits
// for the next one.
struct TSignalTarget {
    std::mutex Lock;
    QCoreApplication* Application = nullptr;
    int Pending = 0;
    bool Started = false;
};

TSignalTarget& SignalTarget() {
    static TSignalTarget target;
    return target;
}

void EndApplication(QCoreApplication* application, int signal) {
    QMetaObject::invokeMethod(
        application, [signal] { QCoreApplication::exit(128 + signal); }, Qt::QueuedConnection);
}

} // namespace

TEndOnSignals::TEndOnSignals(QCoreApplication& application) {
    TSignalTarget& target = SignalTarget();
    const std::lock_guard guard(target.Lock);
    target.Application = &application;
    if (target.Pending != 0)
        EndApplication(&application, target.Pending);
    if (!target.Started) {
        target.Started = true;
        TTerminationSignals::Start([](int signal) {
            TSignalTarget& on = SignalTarget();
            const std::lock_guard received(on.Lock);
            if (on.Application != nullptr)
                EndApplication(on.Application, signal);
            else
                on.Pending = signal;
        });
    }
}

TEndOnSignals::~TEndOnSignals() {
    TSignalTarget& target = SignalTarget();
    const std::lock_guard guard(target.Lock);
    target.Application = nullptr;
}

std::unique_ptr<TVantrelFrm> CreateMainWindow() {
    try {
        return std::make_unique<TVantrelFrm>();
    } catch (...) {
        ShowStartupFailure(std::current_exception());
        return nullptr;
    }
}

int EndVantrel(int exitCode) {
    if (TThreadKeeper::Alive() > 0) {
        // A call that never returned is abandoned: nothing may unload the library under it or
        // run the library's own exit code beside it. Ending the process closes its sockets,
        // and the server frees the attachment.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    // Only after the window and every component are gone.
    UnloadClientLibrary();
    return exitCode;
}

int RunVantrel(int argc, char** argv) {
    TVantrelApplication application(argc, argv);
    const TEndOnSignals ending(application);
    std::unique_ptr<TVantrelFrm> window = CreateMainWindow();
    if (!window)
        return 1;
    window->show();
    const int exitCode = TVantrelApplication::exec();
    window.reset();
    return exitCode;
}

} // namespace vantrel
