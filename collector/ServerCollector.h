// One snapshot of a server: what a refresh cycle collects, in plain structs, and the collector.
#pragma once

#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "database/ReadOnlyQuery.h"
#include "services/IBServices.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// How to reach the server and log in; what Connect reads from the window.
struct TConnectionSettings {
    TProtocol Protocol = TProtocol::Local;
    std::string ServerName;
    std::string UserName;
    std::string Password;
    /// Seconds each attach waits for the server; 0 leaves the client library's own limit.
    std::int32_t ConnectTimeout = 0;
    /// How many databases are read side by side; 1 reads them one after another.
    int CollectConnections = 1;
    /// Whether each database's attachments are read in detail from its monitoring table.
    bool Details = false;
};

/// The build's bound on every attach, in seconds.
std::int32_t DefaultConnectTimeout();
/// The build's number of databases read side by side.
int DefaultCollectConnections();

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

/// One attached database as the cycle read it.
struct TDatabaseSnapshot {
    /// The path as the server reported it.
    std::string Path;
    /// The user of every attachment, in the server's order; what was read before a failure.
    std::vector<std::string> UserNames;
    /// The dialect the database reported; 0 when it was not attached.
    std::int32_t SQLDialect = 0;
    /// Why the database could not be read; empty when it was read.
    std::string FailureText;
    /// False when even the largest answer the call allows could not hold every user.
    bool UserNamesComplete = true;
    /// With details asked for: whether they were read, the attachments in the order of their
    /// ids, and why they could not be read.
    bool DetailsRead = false;
    std::vector<TAttachmentDetail> Attachments;
    std::string DetailsFailureText;
};

/// What one cycle collected. Properties are filled only when the three queries succeeded;
/// Databases holds every database reached before the collection ended.
struct TServerSnapshot {
    bool PropertiesFetched = false;
    TVersionInfo Version;
    TConfigParams Configuration;
    std::int32_t AttachmentCount = 0;
    std::int32_t DatabaseCount = 0;
    /// False when even the largest answer could not hold every database path.
    bool DatabasePathsComplete = true;
    std::vector<TDatabaseSnapshot> Databases;
    /// What ended the collection early; empty when it ran to its end.
    std::exception_ptr Failure;
};

/// The name under which the monitor attaches to a database that the server reported at `path`.
std::string DatabaseNameFor(TProtocol protocol, const std::string& serverName,
                            const std::string& path);

/// The text a user reads for a failure: the message of the program's own exceptions.
std::string FailureMessage(const std::exception_ptr& failure);

/// A failure's message as the user reads it in a box or a tooltip: with a full stop appended
/// when its last character comes after "." in character-code order.
std::string FailureSentence(std::string message);

/// True for the client library's codes that say the server cannot be reached or the
/// connection to it was lost.
bool IsConnectionLost(std::int32_t libraryErrorCode);
bool IsConnectionLost(const std::exception_ptr& failure);

class TDatabaseReader;

/// The service and database components of one connection and the steps of a cycle.
///
/// Not thread-safe: one thread at a time calls it. Collect reads the databases over
/// CollectConnections readers, each with its own database components and used by one thread at
/// a time. The destructor detaches whatever is attached, ignoring failures.
class TServerCollector {
public:
    /// Creates the components (client error 1 when the library cannot be loaded).
    explicit TServerCollector(TConnectionSettings settings);
    ~TServerCollector();
    TServerCollector(const TServerCollector&) = delete;
    TServerCollector& operator=(const TServerCollector&) = delete;

    /// Writes the login lines, protocol and server name, then attaches to the service manager.
    void Attach();
    /// True while the service manager is attached.
    bool Attached() const;
    /// Detaches from the service manager; raises what the detach raises.
    void Detach();
    /// Lets go of every attachment without a word: for a connection already lost.
    void Drop() noexcept;
    /// Whether the next collections read each database's attachments in detail.
    void SetDetails(bool details) { FSettings.Details = details; }

    /// One cycle's server work. A database that cannot be read is passed over with its
    /// failure text; a failure outside that, or a lost connection, ends the collection and
    /// is carried in the snapshot. `abandoned`, asked before each database, ends it early
    /// for a result nobody will read. Never throws.
    TServerSnapshot Collect(const std::function<bool()>& abandoned = {});

private:
    void ReadDatabases(TServerSnapshot& snapshot, const std::vector<std::string>& paths,
                       const std::function<bool()>& abandoned);

    TConnectionSettings FSettings;
    std::unique_ptr<TIBServerProperties> FServerProperties;
    std::vector<std::unique_ptr<TDatabaseReader>> FReaders;
};

/// The login lines of a parameter list: user, password and, when set, the attach's bound.
void AddLoginLines(TStrings& params, const TConnectionSettings& settings);

} // namespace vantrel
