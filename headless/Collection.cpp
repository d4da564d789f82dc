// One collection of a server on the program's own collector, each call bounded.
#include "headless/Collection.h"

#include "collector/Cycle.h"

#include <QElapsedTimer>

namespace vantrel {

// Runs one bounded cycle and turns whatever comes of it, a thrown exception included, into a
// TCollection, so that callers look at Failure instead of catching.
TCollection CollectOnce(const TConnectionSettings& settings, std::int32_t callTimeout) {
    TCollection result;
    result.Times.CollectedAt = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    try {
        TCycleOutcome outcome = RunBoundedCycle(settings, callTimeout);
        if (outcome.Snapshot)
            result.Snapshot = std::move(*outcome.Snapshot);
        result.Failure = outcome.Failure;
        result.DetachFailure = outcome.DetachFailure;
    } catch (...) {
        result.Failure = std::current_exception();
    }
    // Taken on both paths, so a failed collection has its seconds too; 1,500,000,000 ns give 1.5.
    result.Times.Seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return result;
}

TCollect BoundedCollection(std::int32_t callTimeout) {
    // The bound is captured by value, so the function may outlive this call.
    return [callTimeout](const TConnectionSettings& settings) {
        return CollectOnce(settings, callTimeout);
    };
}

} // namespace vantrel
