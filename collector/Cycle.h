// One refresh cycle on a collector: attach, collect, let go; and the same bounded in time.
#pragma once

#include "collector/ServerCollector.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace vantrel {

/// What one cycle on a collector gave.
struct TCycleOutcome {
    /// Empty when the attach failed.
    std::optional<TServerSnapshot> Snapshot;
    /// The attach's failure, or what ended the collection early.
    std::exception_ptr Failure;
    /// The failure says the connection is gone.
    bool ConnectionLost = false;
    /// A detach asked for afterwards that failed.
    std::exception_ptr DetachFailure;
};

/// What a cycle leaves behind: the service attachment for the next cycle, or nothing.
enum class TCycleEnd { KeepAttached, Detach };

/// One cycle: attach unless attached (letting go first of whatever a failure cost), collect,
/// then let go of a handle the failure cost (detached quietly, also when the connection is
/// gone, so the client library frees its socket) and, for TCycleEnd::Detach, detach. Used by the
/// window's worker and the headless programs alike. Never throws.
TCycleOutcome RunCycle(TServerCollector& collector, TCycleEnd end, std::stop_token stop = {},
                       const std::function<void()>& progress = {});

/// RunCycle with TCycleEnd::Detach on a collector and a thread of their own, given up once a
/// call has made no progress for `callTimeout` seconds (0: no bound): the outcome then fails
/// with "The server did not answer within N s", and the thread is left to end by itself.
TCycleOutcome RunBoundedCycle(const TConnectionSettings& settings, std::int32_t callTimeout);

/// Threads of RunBoundedCycle not yet ended, among the keeper's (base/ThreadKeeper.h).
int BoundedCyclesRunning();

/// The failure of a call given up past the bound of `seconds`.
std::exception_ptr CallTimedOut(std::int32_t seconds);

} // namespace vantrel
