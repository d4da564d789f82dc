// The vantrel-snapshot program: one collection printed for scripts and monitoring systems.
#include "base/TerminationSignals.h"
#include "base/ThreadKeeper.h"
#include "client/IBIntf.h"
#include "collector/Cycle.h"
#include "snapshot/SnapshotProgram.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef __linux__
#include <sys/prctl.h>
#endif

int main(int argc, char** argv) {
    // Taken before any thread starts, so no handler of the client library's keeps the program
    // from ending: a signal ends it at once, a call still out left to the operating system.
    vantrel::TTerminationSignals::Block();
    vantrel::TTerminationSignals::Start([](int signal) {
        const std::string said =
            "vantrel-snapshot: ended by signal " + std::to_string(signal) + "\n";
        std::fputs(said.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(128 + signal);
    });
#ifdef __linux__
    // Neither a core file nor a debugger of the same user gets at the password in memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    int exitCode = 0;
    {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vantrel-snapshot"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
        // The command line and the environment are read here, once, into the run's settings; a
        // bad bound or a missing password stops the run before anything is collected.
        const vantrel::TRunResult run =
            vantrel::RunSnapshot(QCoreApplication::arguments(), vantrel::ProcessEnvironment());
        exitCode = vantrel::DeliverRun(run, stdout, stderr);
    }
    // A call past the bound may still be inside the library: nothing unloads it under that
    // call, and the process ends without the library's own exit code.
    if (vantrel::TThreadKeeper::Alive() > 0)
        std::_Exit(exitCode);
    // Only after every component is gone.
    vantrel::UnloadClientLibrary();
    return exitCode;
}
