// One cycle on a collector, what a failure costs let go before and after it.
#include "collector/Cycle.h"

#include "client/CallProgress.h"
#include "client/FailureRules.h"

namespace vantrel {

TCycleOutcome RunCycle(TServerCollector& collector, TCycleEnd end, std::stop_token stop,
                       const std::function<void()>& progress) {
    // Every call of the cycle on this thread is stamped as it begins, detaches included.
    const TCallProgressScope stamped(progress);
    TCycleOutcome outcome;
    if (!collector.Attached()) {
        // What a failure cost is let go before a fresh attach, so nothing stays open.
        collector.LetGo();
        try {
            if (stop.stop_requested())
                RaiseClientError(ClientError::OperationCancelled);
            if (progress)
                progress();
            collector.Attach();
        } catch (...) {
            outcome.Failure = std::current_exception();
            outcome.ConnectionLost = IsConnectionLost(outcome.Failure);
            return outcome;
        }
    }
    outcome.Snapshot = collector.Collect(stop, progress);
    outcome.Failure = outcome.Snapshot->Failure;
    if (outcome.Failure) {
        outcome.ConnectionLost = IsConnectionLost(outcome.Failure);
        // A handle the failed query gave up is detached now: while the server still answers,
        // so nothing stays open there; after a lost connection, so the library closes its
        // socket.
        if (outcome.ConnectionLost || !collector.Attached())
            collector.LetGo();
    }
    if (end == TCycleEnd::Detach && collector.Attached()) {
        if (progress)
            progress();
        try {
            collector.Detach();
        } catch (...) {
            outcome.DetachFailure = std::current_exception();
            collector.Drop();
        }
    }
    if (end == TCycleEnd::Detach)
        collector.LetGo();
    return outcome;
}

} // namespace vantrel
