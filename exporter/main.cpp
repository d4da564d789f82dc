// The vantrel-exporter program: a server's snapshot for Prometheus, collected on each scrape.
#include "client/IBIntf.h"
#include "exporter/ExporterProgram.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>
#include <string>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
#ifdef __linux__
    // The password stays in memory while the exporter runs: no core file, no debugger of the
    // same user gets at it.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    // A client that leaves in the middle of an answer is that connection's end, not the
    // program's, whatever path (TLS included) the write took.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so every thread inherits it and only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vantrel-exporter"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
        // The command line and the environment are read here, once, into the settings every
        // scrape uses; a bad bound or a missing password stops the program before it listens.
        const vantrel::TExporterOptions options = vantrel::ParseExporterOptions(
            QCoreApplication::arguments(), vantrel::ProcessEnvironment());
        switch (options.Outcome) {
        case vantrel::TParseOutcome::Help:
        case vantrel::TParseOutcome::Version:
            Write(stdout, options.Message);
            return vantrel::ExitComplete;
        case vantrel::TParseOutcome::UsageError:
            Write(stderr, options.Message);
            return vantrel::ExitUsage;
        case vantrel::TParseOutcome::Run:
            break;
        }
        try {
            vantrel::TExporter exporter(
                options, vantrel::ScrapeBound(options.Settings, options.CallTimeout));
            Write(stderr, "vantrel-exporter: serving /metrics on port " +
                              std::to_string(exporter.Port()) + "\n");
            int signal = 0;
            sigwait(&stopSignals, &signal);
        } catch (const std::exception& error) {
            Write(stderr, std::string("vantrel-exporter: ") + error.what() + "\n");
            return vantrel::ExitUnreachable;
        }
    }
    // A collection or a call given up on may still be inside the client library: leave without
    // unloading it under that thread, and without the exit handlers it may be in the middle of.
    if (!vantrel::UnloadClientLibraryIfIdle())
        std::_Exit(vantrel::ExitComplete);
    return vantrel::ExitComplete;
}
