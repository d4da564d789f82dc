// Rates between two cycles of one connection, per database and per attachment.
#include "collector/ActivityRates.h"

#include <utility>

namespace vantrel {

// Turns the counters of two successive cycles into rates per second. For each database read, it
// looks up the entry the last cycle left under the same path, computes rates against it, and
// writes the new counters into a separate map. That map replaces the old one at the end, so a
// database skipped here has no entry next time and gets no rates then.
void TActivityRates::Measure(TServerSnapshot& snapshot) {
    std::map<std::string, TPrevious> current;
    for (TDatabaseSnapshot& database : snapshot.Databases) {
        if (!database.FailureText.empty() || database.Health.ReadAt == TDatabaseHealth{}.ReadAt)
            continue;
        const auto found = FPrevious.find(database.Path);
        const TPrevious* previous = found != FPrevious.end() ? &found->second : nullptr;
        if (previous)
            database.TransactionsPerSecond =
                TransactionRateBetween(previous->Health, database.Health);

        // Remembered even without a previous entry, so that the next cycle has something to
        // measure against.
        TPrevious& remembered = current[database.Path];
        remembered.Health = database.Health;
        if (!database.DetailsRead)
            continue;
        remembered.DetailsRead = true;
        remembered.DetailsReadAt = database.DetailsReadAt;
        remembered.Records = database.RecordCounters;
        // Both cycles must have read details; otherwise the elapsed time would mean nothing.
        const bool measured = previous && previous->DetailsRead;
        const double seconds =
            measured
                ? std::chrono::duration<double>(database.DetailsReadAt - previous->DetailsReadAt)
                      .count()
                : 0;
        if (measured)
            database.RecordRates =
                RecordRatesBetween(previous->Records, database.RecordCounters, seconds);
        for (TAttachmentDetail& attachment : database.Attachments) {
            remembered.Attachments.insert_or_assign(
                attachment.Id, std::make_pair(attachment.Since, attachment.Counters));
            if (!measured)
                continue;
            const auto before = previous->Attachments.find(attachment.Id);
            // An id the server gave again after a restart is another attachment.
            if (before == previous->Attachments.end() || before->second.first != attachment.Since)
                continue;
            attachment.Rates =
                AttachmentRatesBetween(before->second.second, attachment.Counters, seconds);
        }
    }
    // Replaced only after the loop, because `previous` points into the old map until then.
    FPrevious = std::move(current);
}

void TActivityRates::Forget() noexcept {
    FPrevious.clear();
}

} // namespace vantrel
