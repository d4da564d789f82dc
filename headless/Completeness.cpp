// The sentences that say what a snapshot lacks, as every output and message counts it.
#include "headless/Completeness.h"

#include "base/Format.h"
#include "base/TextEscape.h"

namespace vantrel {

// Turns a snapshot's completeness flags and failure texts into sentences; both reports call a
// snapshot complete when this list is empty, so a new sentence here changes their answer too.
std::vector<std::string> IncompleteParts(const TServerSnapshot& snapshot) {
    std::vector<std::string> parts;
    if (!snapshot.DatabasePathsComplete)
        parts.push_back("the server's answer held no more databases");
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        const std::string path = TextEscaped(database.Path);
        if (!database.FailureText.empty())
            parts.push_back(
                Format("%s could not be read: %s", {path, MessageEscaped(database.FailureText)}));
        else if (!database.UserNamesComplete)
            parts.push_back(Format("%s: the server's answer held no more users", {path}));
        // Outside the chain above, so a readable database can give two sentences: users cut short
        // and details missing.
        if (database.FailureText.empty() && !database.DetailsFailureText.empty())
            parts.push_back(
                Format("%s: no details: %s", {path, MessageEscaped(database.DetailsFailureText)}));
    }
    return parts;
}

// Missing details do not count here, though IncompleteParts names them.
bool DatabaseComplete(const TDatabaseSnapshot& database) {
    return database.UserNamesComplete && database.FailureText.empty();
}

} // namespace vantrel
