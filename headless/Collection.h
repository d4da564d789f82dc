// One collection of a server for the headless programs: its snapshot, failures and times.
#pragma once

#include "collector/ServerCollector.h"

#include <QDateTime>

#include <cstdint>
#include <exception>
#include <functional>

namespace vantrel {

/// When the collection began (UTC) and how long it took, attach to detach.
struct TCollectionTimes {
    QDateTime CollectedAt;
    double Seconds = 0;
};

/// What one collection brought.
struct TCollection {
    TServerSnapshot Snapshot;
    /// The attach failed, or the collection ended early; nothing is printed from the snapshot.
    std::exception_ptr Failure;
    /// The detach after a complete collection failed; the snapshot still stands.
    std::exception_ptr DetachFailure;
    TCollectionTimes Times;
};

using TCollect = std::function<TCollection(const TConnectionSettings&)>;

/// One window cycle's calls on a collector of its own: Attach, Collect, Detach (Drop for a
/// lost connection), each call bounded by `callTimeout` seconds (0: no bound). Never throws.
TCollection CollectOnce(const TConnectionSettings& settings, std::int32_t callTimeout);

/// CollectOnce with the call bound the program read at start.
TCollect BoundedCollection(std::int32_t callTimeout);

} // namespace vantrel
