// One run of vantrel-snapshot.
#include "snapshot/SnapshotProgram.h"

#include "client/FailureRules.h"

#include <cerrno>
#include <cstring>

namespace vantrel {

// Turns one command line into an exit code and two strings, and writes them to the streams in a
// separate step. The run itself touches neither stream: it reads the options, checks the gap
// warning, calls `collect` at most once and renders the snapshot in the chosen format. Help, a
// usage error and a failed collection return early, each with its own exit code. Delivery comes
// last because a failed write can still replace the code the run had chosen.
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

    // Refused before anything is collected, as the call bound is.
    std::int64_t gapWarning = DefaultGapWarning;
    // A bad value in the environment is treated like a bad option: exit code 2, and the server is
    // not contacted.
    try {
        gapWarning = GapWarningFromEnvironment();
    } catch (const Exception& error) {
        run.ExitCode = ExitUsage;
        run.Err = "vantrel-snapshot: " + error.Message() + "\n";
        return run;
    }

    const TCollection collection = collect(options.Settings);
    if (collection.Failure) {
        // The library's own words; standard output stays empty but for the exporter's "down".
        run.ExitCode = ExitUnreachable;
        run.Err = MessageEscaped(FailureMessage(collection.Failure)) + "\n";
        if (options.Format == TOutputFormat::Prometheus)
            run.Out = PrometheusDownReport(collection.Times, options.Settings.ServerName);
        return run;
    }

    const TServerSnapshot& snapshot = collection.Snapshot;
    switch (options.Format) {
    case TOutputFormat::Text:
        run.Out = TextReport(snapshot, gapWarning);
        break;
    case TOutputFormat::Json:
        run.Out = JsonReport(snapshot, collection.Times, gapWarning);
        break;
    case TOutputFormat::Prometheus:
        run.Out = PrometheusReport(snapshot, collection.Times, options.Settings.ServerName);
        break;
    }
    // Missing parts do not hold back the report: it stays in Out, each part gets a line in Err,
    // and the exit code becomes 3.
    const std::vector<std::string> incomplete = IncompleteParts(snapshot);
    for (const std::string& part : incomplete)
        run.Err += "vantrel-snapshot: " + part + "\n";
    // A failed detach adds a message but leaves the exit code alone, so a complete snapshot still
    // ends with 0.
    if (collection.DetachFailure)
        run.Err += "vantrel-snapshot: detaching afterwards failed: " +
                   MessageEscaped(FailureMessage(collection.DetachFailure)) + "\n";
    run.ExitCode = incomplete.empty() ? ExitComplete : ExitIncomplete;
    return run;
}

int DeliverRun(const TRunResult& run, std::FILE* out, std::FILE* err) {
    // Successful calls do not reset errno, so an older value would otherwise be printed as the
    // reason for a failed write.
    errno = 0;
    // With an empty Out both sides are 0, so a run that only has messages counts as written.
    const bool written = std::fwrite(run.Out.data(), 1, run.Out.size(), out) == run.Out.size();
    // A full disk often shows only when the buffer is flushed.
    const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
    const int outError = errno;
    int exitCode = run.ExitCode;
    std::string messages = run.Err;
    if (!written || !flushed) {
        // The reader must not take a cut snapshot for a whole one.
        messages += "vantrel-snapshot: standard output could not be written";
        if (outError != 0)
            messages += std::string(" (") + std::strerror(outError) + ")";
        messages += "\n";
        exitCode = ExitUnreachable;
    }
    std::fwrite(messages.data(), 1, messages.size(), err);
    std::fflush(err);
    return exitCode;
}

} // namespace vantrel
