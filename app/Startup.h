// The program's start-up: the application object, the main window and the message loop.
#pragma once

#include <QApplication>

#include <memory>

namespace vantrel {

class TVantrelFrm;

/// The application object. Handlers catch their own failures; an exception that still
/// escapes an event handler is shown in the default error box here, as a last resort.
class TVantrelApplication : public QApplication {
    Q_OBJECT
public:
    TVantrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

/// While it lives, SIGTERM, SIGINT and SIGHUP end `application` as Exit does, whatever
/// handlers the client library installed: every event loop, an error box's included, returns
/// with the exit code 128 + the signal's number. TTerminationSignals::Block must have run
/// before any thread started; the first scope starts the signals' thread.
class TEndOnSignals {
public:
    explicit TEndOnSignals(QCoreApplication& application);
    ~TEndOnSignals();
    TEndOnSignals(const TEndOnSignals&) = delete;
    TEndOnSignals& operator=(const TEndOnSignals&) = delete;
};

/// Creates the main window; when that fails (client error 1 when the client library cannot
/// be loaded), shows the start-up failure box and returns nothing. Needs an application object.
std::unique_ptr<TVantrelFrm> CreateMainWindow();

/// The whole program: returns the exit code, 1 when start-up fails. The command line is
/// handed to Qt only; the program itself reads none.
int RunVantrel(int argc, char** argv);

/// The end of the program after RunVantrel: lets the client library go and returns
/// `exitCode`, or, while a call abandoned on a worker thread has not returned, ends the
/// process at once with `exitCode`.
int EndVantrel(int exitCode);

} // namespace vantrel
