// One run of vantrel-snapshot: read the command line, collect once, print, choose the exit code.
#pragma once

#include "headless/Collection.h"
#include "headless/JsonReport.h"
#include "headless/PrometheusReport.h"
#include "headless/SnapshotOptions.h"
#include "headless/TextReport.h"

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

/// The whole run for `arguments` (the program's name first) and `environment`, both read
/// before anything else. Without `collect`, the program's own collection, each call bounded by
/// VANTREL_CALL_TIMEOUT as read.
TRunResult RunSnapshot(const QStringList& arguments, const TEnvironment& environment,
                       const TCollect& collect = {});

/// Writes a run's output to `out` and its messages to `err`, and returns the exit code: the
/// run's own, or 1 with a message on `err` when `out` could not take the whole output.
int DeliverRun(const TRunResult& run, std::FILE* out, std::FILE* err);

} // namespace vantrel
