// The vantrel-exporter program: a server's snapshot for Prometheus, collected on each scrape.
#include "client/IBIntf.h"
#include "exporter/ExporterProgram.h"
#include "exporter/WorkerMain.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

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
    // The exporter starts itself so for each worker process; nothing else of the program runs.
    if (argc == 2 && std::string_view(argv[1]) == vantrel::WorkerOption)
        vantrel::RunWorkerProcess();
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
            // Every collection runs in a worker process: the client library's leaks, hangs and
            // crashes end with the process, and this one never loads it.
            vantrel::TWorkerPool workers(vantrel::SelfWorkerCommand(vantrel::WorkerOption),
                                         options.Workers);
            const auto bound = vantrel::ScrapeBound(options.Settings, options.CallTimeout);
            const auto lingering = std::make_shared<std::atomic<int>>(0);
            std::optional<vantrel::TFleetProbes> probes;
            vantrel::TExporterParts parts;
            parts.Workers = &workers;
            parts.Stuck = [lingering] { return *lingering > 0; };
            if (options.ConfigFile) {
                vantrel::TProbeOptions probing;
                probing.MinInterval =
                    std::chrono::duration_cast<std::chrono::milliseconds>(options.MinInterval);
                probing.CallTimeout = options.CallTimeout;
                probing.CollectConnections = options.Settings.CollectConnections;
                probing.TimeoutOffset = options.ProbeTimeoutOffset;
                probes.emplace(options.Fleet, *options.ConfigFile, workers, probing,
                               vantrel::LogToStandardError);
                parts.Probes = &*probes;
            }
            vantrel::TExporter exporter(
                options, bound,
                vantrel::CollectThroughWorkers(workers, options.CallTimeout, bound, lingering),
                vantrel::LogToStandardError, parts);
            Write(stderr, std::string("vantrel-exporter: serving ") +
                              (probes ? "/probe and /metrics" : "/metrics") + " on port " +
                              std::to_string(exporter.Port()) + "\n");
            for (;;) {
                int signal = 0;
                sigwait(&stopSignals, &signal);
                // Without a configuration file there is nothing to read again: SIGHUP stops,
                // as it always has.
                if (signal != SIGHUP || !probes)
                    break;
                probes->Reload();
            }
        } catch (const std::exception& error) {
            Write(stderr, std::string("vantrel-exporter: ") + error.what() + "\n");
            return vantrel::ExitUnreachable;
        }
    }
    // Collections ran in worker processes; should a thread of this one still be inside the
    // client library, leave without unloading it and without the exit handlers it may be in.
    if (!vantrel::UnloadClientLibraryIfIdle())
        std::_Exit(vantrel::ExitComplete);
    return vantrel::ExitComplete;
}
