// Start-up: title, timer backend, main window or the start-up failure box, message loop.
#include "app/Startup.h"

#include "app/ErrorBox.h"
#include "app/QtTimerBackend.h"
#include "app/VantrelForm.h"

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

std::unique_ptr<TVantrelFrm> CreateMainWindow() {
    try {
        return std::make_unique<TVantrelFrm>();
    } catch (...) {
        ShowStartupFailure(std::current_exception());
        return nullptr;
    }
}

int RunVantrel(int argc, char** argv) {
    TVantrelApplication application(argc, argv);
    const TQtTimerBackendScope timers;
    std::unique_ptr<TVantrelFrm> window = CreateMainWindow();
    if (!window)
        return 1;
    window->show();
    const int exitCode = TVantrelApplication::exec();
    window.reset();
    return exitCode;
}

} // namespace vantrel
