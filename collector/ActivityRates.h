// The rates of one connection's cycles: each database's and attachment's counters per second
// since the previous cycle that read them.
#pragma once

#include "collector/ServerCollector.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace vantrel {

/// What the previous cycle read of each database and attachment, and the rates against it.
///
/// Not thread-safe: the collector's one calling thread uses it.
class TActivityRates {
public:
    /// Fills the transaction, record and attachment rates of every database `snapshot` read,
    /// then remembers this cycle's counters in place of the previous one's. A database not read,
    /// or read without details, is forgotten for what it lacked: its next cycle starts afresh.
    /// An attachment counts as the same only with the same id and the same start.
    void Measure(TServerSnapshot& snapshot);
    /// Forgets every earlier cycle.
    void Forget() noexcept;

private:
    struct TPrevious {
        TDatabaseHealth Health;
        bool DetailsRead = false;
        std::chrono::steady_clock::time_point DetailsReadAt{};
        TRecordCounters Records;
        /// By attachment id: its start and its counters.
        std::map<std::int64_t, std::pair<TSqlTimestamp, TAttachmentCounters>> Attachments;
    };
    std::map<std::string, TPrevious> FPrevious;
};

} // namespace vantrel
