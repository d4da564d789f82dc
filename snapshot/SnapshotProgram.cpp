// One run of vantrel-snapshot.
#include "snapshot/SnapshotProgram.h"

#include "base/TextEscape.h"
#include "client/FailureRules.h"
#include "headless/Completeness.h"

#include <cerrno>
#include <cstring>

namespace vantrel {

namespace {

// Turns one command line into an exit code and two texts, then writes them out. RunSnapshot
// returns early for help, version or a usage error; otherwise it collects once, fills Out in the
// chosen format and puts what went wrong into Err. It writes to no stream itself, which is left to
// DeliverRun. DeliverRun may replace the exit code, so its result, not run.ExitCode, is what the
// process has to end with.
constexpr char programName[] = "vantrel-snapshot";

} // namespace

TRunResult RunSnapshot(const QStringList& arguments, const TEnvironment& environment,
                       const TCollect& collect) {
    TRunResult run;
    const TParsedOptions options = ParseOptions(arguments, environment);
    switch (options.Outcome) {
    case TParseOutcome::Help:
    case TParseOutcome::Version:
        run.ExitCode = ExitComplete;
        run.Out = options.Message;
        return run;
    case TParseOutcome::UsageError:
        run.ExitCode = ExitUsage;
        run.Err = options.Message;
        return run;
    case TParseOutcome::Run:
        break;
    }

    // Reached only for outcome Run, the one for which Settings is complete. An empty collect tests
    // false and selects CollectOnce.
    const TCollection collection =
        collect ? collect(options.Settings) : CollectOnce(options.Settings, options.CallTimeout);
    if (collection.Failure) {
        // The library's own words; standard output stays empty but for the exporter's "down".
        run.ExitCode = ExitUnreachable;
        run.Err = std::string(programName) + ": " +
                  MessageEscaped(FailureMessage(collection.Failure)) + "\n";
        if (options.Format == TOutputFormat::Prometheus)
            run.Out = PrometheusDownReport(collection.Times, options.Settings.ServerName);
        return run;
    }

    const TServerSnapshot& snapshot = collection.Snapshot;
    switch (options.Format) {
    case TOutputFormat::Text:
        run.Out = TextReport(snapshot, options.GapWarning);
        break;
    case TOutputFormat::Json:
        run.Out = JsonReport(snapshot, collection.Times, options.GapWarning);
        break;
    case TOutputFormat::Prometheus:
        run.Out = PrometheusReport(snapshot, collection.Times, options.Settings.ServerName);
        break;
    }
    const std::vector<std::string> incomplete = IncompleteParts(snapshot);
    for (const std::string& part : incomplete)
        run.Err += std::string(programName) + ": " + part + "\n";
    if (collection.DetachFailure)
        run.Err += std::string(programName) + ": detaching afterwards failed: " +
                   MessageEscaped(FailureMessage(collection.DetachFailure)) + "\n";
    // Decided by the missing parts alone: a failed detach adds its message but still ends with 0
    // when the snapshot is complete.
    run.ExitCode = incomplete.empty() ? ExitComplete : ExitIncomplete;
    return run;
}

int DeliverRun(const TRunResult& run, std::FILE* out, std::FILE* err) {
    // Neither fwrite nor fflush resets errno, so a value left by an earlier call could otherwise
    // be named as the cause.
    errno = 0;
    const bool written = std::fwrite(run.Out.data(), 1, run.Out.size(), out) == run.Out.size();
    // A full disk often shows only when the buffer is flushed.
    const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
    // Saved at once, before the string work below can change errno.
    const int outError = errno;
    int exitCode = run.ExitCode;
    std::string messages = run.Err;
    if (!written || !flushed) {
        // The reader must not take a cut snapshot for a whole one.
        messages += std::string(programName) + ": standard output could not be written";
        if (outError != 0)
            messages += std::string(" (") + std::strerror(outError) + ")";
        messages += "\n";
        // Replaces the run's own code, so an incomplete snapshot, 3, also ends as 1 here.
        exitCode = ExitUnreachable;
    }
    std::fwrite(messages.data(), 1, messages.size(), err);
    std::fflush(err);
    return exitCode;
}

} // namespace vantrel
