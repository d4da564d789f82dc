// The JSON output of vantrel-snapshot: one object for one snapshot.
#pragma once

#include "collector/ServerCollector.h"
#include "headless/Collection.h"

#include <cstdint>
#include <string>

namespace vantrel {

/// One JSON object. A string that is not valid UTF-8 is written with U+FFFD for each byte
/// outside a valid sequence, and its exact bytes follow in lower-case hex in a sibling named
/// with "_hex" appended (for the arrays of user names, an array of the same length holding
/// null for the names that were valid).
/// With details, each database read has a "health" object with every figure (null where the
/// server did not answer it) and its rates, and "oldest_active_attachment": the id of the
/// attachment holding its oldest active transaction, null when none of the snapshot holds it.
/// Each attachment carries its "counters" since it began and "holds_oldest_active".
std::string JsonReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                       std::int64_t gapWarning = DefaultGapWarning);

} // namespace vantrel
