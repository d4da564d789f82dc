// A scan whose sequential reads the server counts, and that count as the server's own tool reads
// it.
#pragma once

#include "database/ReadOnlyQuery.h"
#include "support/GapOnServer.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::testing {

/// A natural scan of a table every database has; COUNT(*) visits each record once.
inline constexpr char NaturalScan[] = "SELECT COUNT(*) FROM RDB$RELATION_FIELDS";

/// The first column of the first row, as the scan's count comes.
inline std::int64_t FirstInteger(const std::vector<TSqlRow>& rows) {
    return std::get<std::int64_t>(rows.at(0).at(0));
}

/// The id the server gives the attachment `database` is.
template <class Database> std::int64_t AttachmentIdOf(Database& database) {
    return FirstInteger(
        TReadOnlyQuery::Run(database, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
}

/// The attachment's sequential reads as the server's own isql-fb reads MON$RECORD_STATS; -1
/// when it could not tell.
inline long long ToolSequentialReads(const std::map<std::string, std::string>& server,
                                     const std::string& path, std::int64_t id) {
    const ServerToolLogin login(server);
    const std::string command =
        "echo \"SELECT 'reads=' || R.MON\\$RECORD_SEQ_READS FROM MON\\$ATTACHMENTS A JOIN "
        "MON\\$RECORD_STATS R ON R.MON\\$STAT_ID = A.MON\\$STAT_ID WHERE A.MON\\$ATTACHMENT_ID = " +
        std::to_string(id) + ";\" | " + ServerTool(server, "isql-fb") + " -q -b " +
        ServerDatabaseName(server, path) + " 2>&1";
    long long reads = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            const std::string text(line);
            const auto at = text.find("reads=");
            if (at != std::string::npos)
                reads = std::atoll(text.c_str() + at + 6);
        }
        pclose(pipe);
    }
    return reads;
}

} // namespace vantrel::testing
