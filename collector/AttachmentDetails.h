// One attachment as a database's monitoring table describes it, and the statements that read it.
#pragma once

#include "database/ReadOnlyQuery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// One attachment as the database's monitoring table describes it.
struct TAttachmentDetail {
    std::int64_t Id = 0;
    std::string User;
    std::string Role;
    std::string Protocol;
    std::string Address;
    std::string Process;
    /// 0 when the server does not know it.
    std::int64_t Pid = 0;
    /// When the attachment was made, in the server's local time.
    TSqlTimestamp Since;
    /// Running a request now, or idle.
    bool Active = false;
    /// The monitor's own attachment, the one that asked.
    bool Own = false;
    /// What servers from Firebird 4 on also report, trimmed; nullopt where the server does not
    /// report it (an older server, or NULL in its table).
    std::optional<std::string> RemoteHost;
    std::optional<std::string> RemoteOsUser;
    std::optional<std::string> AuthMethod;
    std::optional<std::string> ClientVersion;
    std::optional<bool> WireEncrypted;
    std::optional<bool> WireCompressed;
    std::optional<std::string> WireCryptPlugin;
};

/// The statements that read the details, the program's own fixed texts: one for servers whose
/// monitoring table has the Firebird 4 columns, one for those without.
extern const char AttachmentDetailsQuery[];
extern const char AttachmentDetailsQueryWithWire[];

/// The first on-disk structure version whose monitoring table has the Firebird 4 columns.
inline constexpr std::int32_t FirstOdsWithWireColumns = 13;

/// The statement for a database of on-disk structure major version `odsMajor`.
const char* AttachmentDetailsQueryFor(std::int32_t odsMajor);

/// The details of either query's rows; a row of another shape raises client error 95.
std::vector<TAttachmentDetail> AttachmentDetailsOf(const std::vector<TSqlRow>& rows);

/// A timestamp as "YYYY-MM-DDTHH:MM:SS" (ISO 8601 without a zone), and its time of day.
std::string Iso8601(const TSqlTimestamp& stamp);
std::string TimeOfDay(const TSqlTimestamp& stamp);

} // namespace vantrel
