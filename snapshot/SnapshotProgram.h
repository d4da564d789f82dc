// One run of vantrel-snapshot: read the command line, collect once, print, choose the exit code.
#pragma once

#include "headless/Collection.h"
#include "headless/SnapshotOptions.h"
#include "headless/SnapshotPrinters.h"

#include <QStringList>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace vantrel {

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
