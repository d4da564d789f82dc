// One snapshot of a server: what a refresh cycle collects, in plain structs, and the collector.
#pragma once

#include "collector/AttachmentDetails.h"
#include "collector/ConnectionSettings.h"
#include "collector/DatabaseHealth.h"
#include "services/IBServices.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel {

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
    /// The figures read in the same request as the users; all absent when it was not read.
    TDatabaseHealth Health;
    /// Pages per second since this connection's previous cycle read the database.
    TPageRates Rates;
    /// Transactions begun per second since this connection's previous cycle read the database,
    /// from the change of its next transaction; absent on the first cycle and across a restart.
    std::optional<double> TransactionsPerSecond;
    /// With details read: the database's own record counters (its statistics group 0), and
    /// their rates since the previous cycle's details.
    TRecordCounters RecordCounters;
    TRecordRates RecordRates;
    /// With details read: the id of the attachment whose transaction is Health.OldestActive;
    /// absent when no attachment of the monitoring snapshot holds it.
    std::optional<std::int64_t> OldestActiveAttachment;
    /// When the details were read; the attachments' rates are measured between two of these.
    std::chrono::steady_clock::time_point DetailsReadAt{};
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
    /// Whether the cycle was asked for details.
    bool Details = false;
    /// What ended the collection early; empty when it ran to its end.
    std::exception_ptr Failure;
};

/// The name under which the monitor attaches to a database that the server reported at `path`.
std::string DatabaseNameFor(TProtocol protocol, const std::string& serverName,
                            const std::string& path);

class TDatabaseReader;
class TActivityRates;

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
    /// detached too, also after a lost connection, so the client library closes its socket.
    void LetGo() noexcept;
    /// Whether the next collections read each database's attachments in detail.
    void SetDetails(bool details) { FSettings.Details = details; }
    /// The settings it was made with, for other work on the same connection.
    [[nodiscard]] const TConnectionSettings& Settings() const noexcept { return FSettings; }

    /// One cycle's server work. A database that cannot be read is passed over with its
    /// failure text; a failure of the service connection, or a server that cannot be reached,
    /// ends the collection and is carried in the snapshot. Before each call `stop` is asked
    /// (a requested stop ends the collection with client error 10 and makes no further call)
    /// and `progress` is told, as it is right before every call into the client library, on
    /// every thread the collection uses. Never throws.
    TServerSnapshot Collect(std::stop_token stop = {}, const std::function<void()>& progress = {});

private:
    void ReadDatabases(TServerSnapshot& snapshot, const std::vector<std::string>& paths,
                       const std::function<void()>& goOn);

    void RememberHealth(TServerSnapshot& snapshot);

    TConnectionSettings FSettings;
    /// Collect's progress, told by the readers' threads too.
    std::function<void()> FProgress;
    /// The threads of the readers past the first, started at the first collection and kept:
    /// a thread started afresh each cycle costs memory the system never gives back.
    struct TReaderThreads;
    std::unique_ptr<TReaderThreads> FReaderThreads;
    std::unique_ptr<TIBServerProperties> FServerProperties;
    /// Each database's figures as the previous cycle read them, for the rates.
    std::map<std::string, TDatabaseHealth> FPreviousHealth;
    /// The previous cycle's counters, for the transaction, record and attachment rates.
    std::unique_ptr<TActivityRates> FActivityRates;
    std::vector<std::unique_ptr<TDatabaseReader>> FReaders;
};

} // namespace vantrel
