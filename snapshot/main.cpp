// The vantrel-snapshot program: one collection printed for scripts and monitoring systems.
#include "client/IBIntf.h"
#include "snapshot/SnapshotProgram.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

std::optional<std::string> Variable(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
#ifdef __linux__
    // Neither a core file nor a debugger of the same user gets at the password in memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    int exitCode = 0;
    {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vantrel-snapshot"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
        const vantrel::TRunResult run = vantrel::RunSnapshot(
            QCoreApplication::arguments(), {Variable("ISC_USER"), Variable("ISC_PASSWORD")});
        exitCode = vantrel::DeliverRun(run, stdout, stderr);
    }
    // Only after every component is gone.
    vantrel::UnloadClientLibrary();
    return exitCode;
}
