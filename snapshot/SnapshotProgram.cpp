// One run of vantrel-snapshot.
#include "snapshot/SnapshotProgram.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace vantrel {

TCollection CollectOnce(const TConnectionSettings& settings) {
    TCollection result;
    result.Times.CollectedAt = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    try {
        TCycleOutcome outcome = RunBoundedCycle(settings, CallTimeoutFromEnvironment());
        if (outcome.Snapshot)
            result.Snapshot = std::move(*outcome.Snapshot);
        result.Failure = outcome.Failure;
        result.DetachFailure = outcome.DetachFailure;
    } catch (...) {
        result.Failure = std::current_exception();
    }
    result.Times.Seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}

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

    const TCollection collection = collect(options.Settings);
    if (collection.Failure) {
        // The library's own words; standard output stays empty but for the exporter's "down".
        run.ExitCode = ExitUnreachable;
        run.Err = FailureMessage(collection.Failure) + "\n";
        if (options.Format == TOutputFormat::Prometheus)
            run.Out = PrometheusDownReport(collection.Times, options.Settings.ServerName);
        return run;
    }

    const TServerSnapshot& snapshot = collection.Snapshot;
    switch (options.Format) {
    case TOutputFormat::Text:
        run.Out = TextReport(snapshot);
        break;
    case TOutputFormat::Json:
        run.Out = JsonReport(snapshot, collection.Times);
        break;
    case TOutputFormat::Prometheus:
        run.Out = PrometheusReport(snapshot, collection.Times, options.Settings.ServerName);
        break;
    }
    const std::vector<std::string> incomplete = IncompleteParts(snapshot);
    for (const std::string& part : incomplete)
        run.Err += "vantrel-snapshot: " + part + "\n";
    if (collection.DetachFailure)
        run.Err += "vantrel-snapshot: detaching afterwards failed: " +
                   FailureMessage(collection.DetachFailure) + "\n";
    run.ExitCode = incomplete.empty() ? ExitComplete : ExitIncomplete;
    return run;
}

} // namespace vantrel
