// One run of vantrel-snapshot: read the command line, collect once, print, choose the exit code.
#pragma once

#include "collector/ServerCollector.h"
#include "snapshot/SnapshotOptions.h"
#include "snapshot/SnapshotPrinters.h"

#include <QStringList>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace vantrel {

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
/// lost connection). Never throws.
TCollection CollectOnce(const TConnectionSettings& settings);

/// What a run writes and how it ends.
struct TRunResult {
    int ExitCode = ExitUsage;
    std::string Out;
    std::string Err;
};

/// The whole run for `arguments` (the program's name first).
TRunResult RunSnapshot(const QStringList& arguments, const TEnvironment& environment,
                       const TCollect& collect = CollectOnce);

/// Writes a run's output to `out` and its messages to `err`, and returns the exit code: the
/// run's own, or 1 with a message on `err` when `out` could not take the whole output.
int DeliverRun(const TRunResult& run, std::FILE* out, std::FILE* err);

} // namespace vantrel
