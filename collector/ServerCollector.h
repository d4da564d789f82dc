// One snapshot of a server: what a refresh cycle collects, in plain structs, and the collector.
#pragma once

#include "client/FailureRules.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "database/ReadOnlyQuery.h"
#include "services/IBServices.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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

/// The bound, in seconds, on how long any single call may hold a cycle when nothing is set.
inline constexpr std::int32_t DefaultCallTimeout = 60;
/// The largest bound that can be set: a day.
inline constexpr std::int32_t LargestCallTimeout = 86400;
/// The bound given as text: whole seconds from 0 (no bound) to LargestCallTimeout. Anything
/// else raises EConvertError saying what is expected.
std::int32_t ParseCallTimeout(const std::string& text);
/// The bound from VANTREL_CALL_TIMEOUT, or DefaultCallTimeout when it is not set; a bad value
/// raises as ParseCallTimeout does. Read once at start-up by every program.
std::int32_t CallTimeoutFromEnvironment();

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
    /// Lets go of every attachment quietly; a service handle that a failed query gave up is
    /// detached too, unless the server already freed it.
    void LetGo(bool serverFreedIt) noexcept;
    /// Whether the next collections read each database's attachments in detail.
    void SetDetails(bool details) { FSettings.Details = details; }

    /// One cycle's server work. A database that cannot be read is passed over with its
    /// failure text; a failure of the service connection, or a server that cannot be reached,
    /// ends the collection and is carried in the snapshot. Before each call `stop` is asked
    /// (a requested stop ends the collection with client error 10 and makes no further call)
    /// and `progress` is told. Never throws.
    TServerSnapshot Collect(std::stop_token stop = {}, const std::function<void()>& progress = {});

private:
    void ReadDatabases(TServerSnapshot& snapshot, const std::vector<std::string>& paths,
                       const std::function<void()>& goOn);

    TConnectionSettings FSettings;
    std::unique_ptr<TIBServerProperties> FServerProperties;
    std::vector<std::unique_ptr<TDatabaseReader>> FReaders;
};

/// What one cycle on a collector gave.
struct TCycleOutcome {
    /// Empty when the attach failed.
    std::optional<TServerSnapshot> Snapshot;
    /// The attach's failure, or what ended the collection early.
    std::exception_ptr Failure;
    /// The failure says the connection is gone.
    bool ConnectionLost = false;
    /// A detach asked for afterwards that failed.
    std::exception_ptr DetachFailure;
};

/// What a cycle leaves behind: the service attachment for the next cycle, or nothing.
enum class TCycleEnd { KeepAttached, Detach };

/// One cycle: attach unless attached (letting go first of whatever a failure cost), collect,
/// then let go of a handle the failure cost (quietly detached while the server answers,
/// forgotten when the connection is gone) and, for TCycleEnd::Detach, detach. Used by the
/// window's worker and the headless programs alike. Never throws.
TCycleOutcome RunCycle(TServerCollector& collector, TCycleEnd end, std::stop_token stop = {},
                       const std::function<void()>& progress = {});

/// RunCycle with TCycleEnd::Detach on a collector and a thread of their own, given up once a
/// call has made no progress for `callTimeout` seconds (0: no bound): the outcome then fails
/// with "The server did not answer within N s", and the thread is left to end by itself.
TCycleOutcome RunBoundedCycle(const TConnectionSettings& settings, std::int32_t callTimeout);

/// Threads of RunBoundedCycle still running; the client library stays loaded while any is.
int BoundedCyclesRunning();

/// The failure of a call given up past the bound of `seconds`.
std::exception_ptr CallTimedOut(std::int32_t seconds);

/// The login lines of a parameter list: user, password and, when set, the attach's bound.
void AddLoginLines(TStrings& params, const TConnectionSettings& settings);

} // namespace vantrel
