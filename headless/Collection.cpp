// One collection of a server on the program's own collector, each call bounded.
#include "headless/Collection.h"

#include "collector/Cycle.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace vantrel {

// Runs one bounded cycle against the server and turns its outcome, or whatever it throws, into a
// TCollection stamped with the start time and the seconds taken.
TCollection CollectOnce(const TConnectionSettings& settings) {
    TCollection result;
    result.Times.CollectedAt = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    try {
        TCycleOutcome outcome = RunBoundedCycle(settings, CallTimeoutFromEnvironment());
        // Without a snapshot the default one stays in place, so a reader has to look at Failure
        // first.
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

} // namespace vantrel
