// The vantrel-snapshot program: one collection printed for scripts and monitoring systems.
#include "client/IBIntf.h"
#include "snapshot/SnapshotProgram.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

std::optional<std::string> Variable(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    // The call bound is read once, at start-up; a bad value stops the program before anything.
    try {
        vantrel::CallTimeoutFromEnvironment();
    } catch (const vantrel::Exception& error) {
        Write(stderr, "vantrel-snapshot: " + error.Message() + "\n");
        return 2;
    }
    int exitCode = 0;
    {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vantrel-snapshot"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
        const vantrel::TRunResult run = vantrel::RunSnapshot(
            QCoreApplication::arguments(), {Variable("ISC_USER"), Variable("ISC_PASSWORD")});
        Write(stdout, run.Out);
        Write(stderr, run.Err);
        exitCode = run.ExitCode;
    }
    // A call past the bound may still be inside the library: nothing unloads it under that
    // call, and the process ends without the library's own exit code.
    if (vantrel::BoundedCyclesRunning() > 0)
        std::_Exit(exitCode);
    // Only after every component is gone.
    vantrel::UnloadClientLibrary();
    return exitCode;
}
