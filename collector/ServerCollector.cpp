// Collecting one server snapshot: the service queries, then each database's users.
#include "collector/ServerCollector.h"

#include "base/Format.h"
#include "base/ScopeExit.h"
#include "client/LocalTransport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel {

namespace {

// More readers than this would only queue at the server.
constexpr int maxCollectConnections = 16;

} // namespace

std::int32_t DefaultConnectTimeout() {
    return VANTREL_CONNECT_TIMEOUT;
}

const char AttachmentDetailsQuery[] =
    "SELECT MON$ATTACHMENT_ID, MON$USER, MON$ROLE, MON$REMOTE_PROTOCOL, "
    "MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$REMOTE_PID, MON$TIMESTAMP, MON$STATE, "
    "IIF(MON$ATTACHMENT_ID = CURRENT_CONNECTION, 1, 0) "
    "FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 ORDER BY MON$ATTACHMENT_ID";

// MON$TIMESTAMP carries a zone here. The cast gives the start in the session's zone, which is
// the server's own for a client that names none, as this one does not.
const char AttachmentDetailsQueryWithWire[] =
    "SELECT MON$ATTACHMENT_ID, MON$USER, MON$ROLE, MON$REMOTE_PROTOCOL, "
    "MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$REMOTE_PID, CAST(MON$TIMESTAMP AS TIMESTAMP), "
    "MON$STATE, IIF(MON$ATTACHMENT_ID = CURRENT_CONNECTION, 1, 0), "
    "TRIM(MON$REMOTE_HOST), TRIM(MON$REMOTE_OS_USER), TRIM(MON$AUTH_METHOD), "
    "TRIM(MON$CLIENT_VERSION), MON$WIRE_ENCRYPTED, MON$WIRE_COMPRESSED, "
    "TRIM(MON$WIRE_CRYPT_PLUGIN) "
    "FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 ORDER BY MON$ATTACHMENT_ID";

const char* AttachmentDetailsQueryFor(std::int32_t odsMajor) {
    return odsMajor >= FirstOdsWithWireColumns ? AttachmentDetailsQueryWithWire
                                               : AttachmentDetailsQuery;
}

namespace {

std::int64_t IntegerOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return 0;
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return *number;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

std::string TextOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return {};
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

std::optional<std::string> OptionalTextOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    return TextOf(value);
}

std::optional<bool> OptionalBoolOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

TSqlTimestamp TimestampOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return {};
    if (const auto* stamp = std::get_if<TSqlTimestamp>(&value))
        return *stamp;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

// The civil date of a day count since 17 November 1858 (proleptic Gregorian calendar).
void CivilDate(std::int32_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Days since 1 March of year 0, the start of a 400-year era's leap cycle.
    const std::int64_t z = std::int64_t{days} + 678881;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = std::int64_t{yearOfEra} + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

std::vector<TAttachmentDetail> AttachmentDetailsOf(const std::vector<TSqlRow>& rows) {
    std::vector<TAttachmentDetail> details;
    details.reserve(rows.size());
    for (const TSqlRow& row : rows) {
        if (row.size() != 10 && row.size() != 17)
            RaiseClientError(ClientError::UnexpectedOutputBuffer);
        TAttachmentDetail& detail = details.emplace_back();
        detail.Id = IntegerOf(row[0]);
        detail.User = TextOf(row[1]);
        detail.Role = TextOf(row[2]);
        detail.Protocol = TextOf(row[3]);
        detail.Address = TextOf(row[4]);
        detail.Process = TextOf(row[5]);
        detail.Pid = IntegerOf(row[6]);
        detail.Since = TimestampOf(row[7]);
        detail.Active = IntegerOf(row[8]) == 1;
        detail.Own = IntegerOf(row[9]) == 1;
        if (row.size() == 17) {
            detail.RemoteHost = OptionalTextOf(row[10]);
            detail.RemoteOsUser = OptionalTextOf(row[11]);
            detail.AuthMethod = OptionalTextOf(row[12]);
            detail.ClientVersion = OptionalTextOf(row[13]);
            detail.WireEncrypted = OptionalBoolOf(row[14]);
            detail.WireCompressed = OptionalBoolOf(row[15]);
            detail.WireCryptPlugin = OptionalTextOf(row[16]);
        }
    }
    return details;
}

std::string Iso8601(const TSqlTimestamp& stamp) {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilDate(stamp.Days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%s", static_cast<long long>(year), month,
                  day, TimeOfDay(stamp).c_str());
    return text;
}

std::string TimeOfDay(const TSqlTimestamp& stamp) {
    // Ten-thousandths of a second; a value past midnight is not one the server writes.
    const std::uint32_t seconds = std::min<std::uint32_t>(stamp.Fraction / 10000, 86399);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

int DefaultCollectConnections() {
    return VANTREL_COLLECT_CONNECTIONS;
}

std::int32_t ParseCallTimeout(const std::string& text) {
    // Digits only: no sign, no spaces, no unit; at most six, so nothing overflows.
    const bool digits = !text.empty() && text.size() <= 6 &&
                        std::all_of(text.begin(), text.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    const std::int32_t seconds = digits ? std::stoi(text) : -1;
    if (seconds < 0 || seconds > LargestCallTimeout)
        throw EConvertError(Format("VANTREL_CALL_TIMEOUT must be a whole number of seconds from 0 "
                                   "(no bound) to %d",
                                   {LargestCallTimeout}));
    return seconds;
}

std::int32_t CallTimeoutFromEnvironment() {
    const char* value = std::getenv("VANTREL_CALL_TIMEOUT");
    return value == nullptr ? DefaultCallTimeout : ParseCallTimeout(value);
}

void AddLoginLines(TStrings& params, const TConnectionSettings& settings) {
    params.Add("user_name=" + settings.UserName);
    params.Add("password=" + settings.Password);
    if (settings.ConnectTimeout > 0)
        params.Add(Format("connect_timeout=%d", {settings.ConnectTimeout}));
}

/// One database attachment at a time, with its own components: a reader of the pool.
class TDatabaseReader {
public:
    TDatabaseReader() {
        FDatabase = std::make_unique<TIBDatabase>();
        FDatabase->SetLoginPrompt(false);
        FDatabase->SetIdleTimer(0);
        FDatabase->SetSQLDialect(1);
        FDatabase->SetTraceFlags({});
        FTransaction = std::make_unique<TIBTransaction>();
        FTransaction->SetDefaultDatabase(FDatabase.get());
        FDatabase->SetDefaultTransaction(FTransaction.get());
        FDatabaseInfo = std::make_unique<TIBDatabaseInfo>();
        FDatabaseInfo->SetDatabase(FDatabase.get());
    }
    ~TDatabaseReader() {
        // The reverse order of creation; a still-attached database detaches by force.
        FDatabaseInfo.reset();
        FTransaction.reset();
        FDatabase.reset();
    }
    TDatabaseReader(const TDatabaseReader&) = delete;
    TDatabaseReader& operator=(const TDatabaseReader&) = delete;

    /// Reads one database into `entry`. A failure to reach or read it is kept in the entry;
    /// a lost connection, or a failure before the attach, is raised.
    void Read(TDatabaseSnapshot& entry, const TConnectionSettings& settings) {
        FDatabase->SetDatabaseName(
            DatabaseNameFor(settings.Protocol, settings.ServerName, entry.Path));
        TStrings& params = FDatabase->Params();
        params.Clear();
        AddLoginLines(params, settings);
        try {
            FDatabase->SetConnected(true);
            entry.SQLDialect = FDatabase->DBSQLDialect();
            entry.UserNames = FDatabaseInfo->AttachedUserNames().Lines();
            entry.UserNamesComplete = FDatabaseInfo->AttachedUserNamesComplete();
            if (settings.Details)
                ReadDetails(entry);
            FDatabase->SetConnected(false);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // One left attached is let go, or naming the next database would be refused.
            LetGo();
            // A dead server would only make every further database wait for its own time-out;
            // a database whose own attachment was shut down is just one that cannot be read.
            if (IsServerUnreachable(failure))
                std::rethrow_exception(failure);
            entry.FailureText = FailureMessage(failure);
        }
    }

    // The attachments in detail, in the attachment the reader already holds. A failure here
    // (rights, an older server) keeps the user list and says why the details are missing.
    void ReadDetails(TDatabaseSnapshot& entry) {
        try {
            const char* query = AttachmentDetailsQueryFor(FDatabaseInfo->ODSMajorVersion());
            entry.Attachments = AttachmentDetailsOf(TReadOnlyQuery::Run(*FDatabase, query));
            entry.DetailsRead = true;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (IsServerUnreachable(failure))
                throw;
            entry.DetailsFailureText = FailureMessage(failure);
        }
    }

    void LetGo() noexcept {
        try {
            if (FDatabase->Connected())
                FDatabase->DetachForced();
        } catch (...) {
        }
    }

private:
    std::unique_ptr<TIBDatabase> FDatabase;
    std::unique_ptr<TIBTransaction> FTransaction;
    std::unique_ptr<TIBDatabaseInfo> FDatabaseInfo;
};

std::string DatabaseNameFor(TProtocol protocol, const std::string& serverName,
                            const std::string& path) {
    switch (protocol) {
    case TProtocol::NamedPipe:
        return Format("\\\\%s\\%s", {serverName, path});
    case TProtocol::SPX:
        return Format("%s@%s", {serverName, path});
    case TProtocol::TCP:
        return Format("%s:%s", {serverName, path});
    case TProtocol::Local:
        break;
    }
    return LocalDatabaseName(path);
}

TServerCollector::TServerCollector(TConnectionSettings settings) : FSettings(std::move(settings)) {
    FServerProperties = std::make_unique<TIBServerProperties>();
    FServerProperties->SetProtocol(TProtocol::TCP);
    FServerProperties->SetLoginPrompt(false);
    FServerProperties->SetTraceFlags({});
    FServerProperties->SetOptions(
        {TPropertyOption::Database, TPropertyOption::ConfigParameters, TPropertyOption::Version});
    const int readers = std::clamp(FSettings.CollectConnections, 1, maxCollectConnections);
    for (int i = 0; i < readers; ++i)
        FReaders.push_back(std::make_unique<TDatabaseReader>());
}

TServerCollector::~TServerCollector() {
    // The database readers first, then the service, which detaches quietly.
    FReaders.clear();
    FServerProperties.reset();
}

void TServerCollector::Attach() {
    TStrings& params = FServerProperties->Params();
    params.Clear();
    AddLoginLines(params, FSettings);
    FServerProperties->SetProtocol(FSettings.Protocol);
    FServerProperties->SetServerName(FSettings.ServerName);
    FServerProperties->AttachService();
}

bool TServerCollector::Attached() const {
    return FServerProperties->Active();
}

void TServerCollector::Detach() {
    FServerProperties->DetachService();
}

void TServerCollector::Drop() noexcept {
    LetGo(true);
}

void TServerCollector::LetGo(bool serverFreedIt) noexcept {
    for (const auto& reader : FReaders)
        reader->LetGo();
    FServerProperties->ReleaseAbandonedHandle(serverFreedIt);
    try {
        if (FServerProperties->Active())
            FServerProperties->DetachService();
    } catch (...) {
        // The handle is released either way; a dead connection has nothing more to say.
    }
}

TServerSnapshot TServerCollector::Collect(std::stop_token stop, const std::function<void()>& progress) {
    TServerSnapshot snapshot;
    // Asked before every call: a cycle nobody will read makes none, and the caller sees that
    // it is still moving.
    const auto goOn = [&] {
        if (stop.stop_requested())
            RaiseClientError(ClientError::OperationCancelled);
        if (progress)
            progress();
    };
    const TPropertyOptions all = FServerProperties->Options();
    const TScopeExit restore([&] { FServerProperties->SetOptions(all); });
    try {
        // One query at a time, so an abandoned cycle stops between them.
        for (const TPropertyOption option :
             {TPropertyOption::Database, TPropertyOption::ConfigParameters,
              TPropertyOption::Version}) {
            goOn();
            FServerProperties->SetOptions({option});
            FServerProperties->FetchProperties();
        }
        snapshot.Version = FServerProperties->VersionRecord();
        snapshot.Configuration = FServerProperties->ConfigRecord();
        const TDatabaseInfo& databases = FServerProperties->DatabaseRecord();
        snapshot.AttachmentCount = databases.AttachmentCount;
        snapshot.DatabaseCount = databases.DatabaseCount;
        snapshot.DatabasePathsComplete = FServerProperties->DatabasePathsComplete();
        snapshot.PropertiesFetched = true;
        // A copy: reading the databases must not depend on the record staying as it is.
        const std::vector<std::string> paths = databases.DatabasePaths;
        ReadDatabases(snapshot, paths, goOn);
    } catch (...) {
        snapshot.Failure = std::current_exception();
    }
    return snapshot;
}

void TServerCollector::ReadDatabases(TServerSnapshot& snapshot,
                                     const std::vector<std::string>& paths,
                                     const std::function<void()>& goOn) {
    std::vector<TDatabaseSnapshot> entries(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        entries[i].Path = paths[i];

    // Databases are handed out in the service's order, so the ones begun always form the
    // front of the list, whatever order their answers come back in.
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> stop = false;
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&](TDatabaseReader& reader) {
        for (;;) {
            if (stop.load())
                return;
            try {
                goOn();
            } catch (...) {
                stop.store(true);
                const std::lock_guard guard(failureLock);
                if (!failure)
                    failure = std::current_exception();
                return;
            }
            const std::size_t index = next.fetch_add(1);
            if (index >= entries.size())
                return;
            try {
                reader.Read(entries[index], FSettings);
            } catch (...) {
                // The first failure ends the cycle; the other readers take no new database.
                stop.store(true);
                const std::lock_guard guard(failureLock);
                if (!failure)
                    failure = std::current_exception();
                return;
            }
        }
    };

    const std::size_t helpers =
        std::min(FReaders.size(), std::max<std::size_t>(entries.size(), 1)) - 1;
    std::vector<std::thread> side;
    side.reserve(helpers);
    try {
        for (std::size_t i = 1; i <= helpers; ++i)
            side.emplace_back(work, std::ref(*FReaders[i]));
    } catch (const std::system_error&) {
        // No thread to be had: the readers already started share the work.
    }
    work(*FReaders[0]);
    for (std::thread& thread : side)
        thread.join();

    entries.resize(std::min(next.load(), entries.size()));
    snapshot.Databases = std::move(entries);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace vantrel

namespace vantrel {

TCycleOutcome RunCycle(TServerCollector& collector, TCycleEnd end, std::stop_token stop,
                       const std::function<void()>& progress) {
    TCycleOutcome outcome;
    if (!collector.Attached()) {
        // What a failure cost is let go before a fresh attach, so nothing stays open.
        collector.LetGo(false);
        try {
            if (stop.stop_requested())
                RaiseClientError(ClientError::OperationCancelled);
            if (progress)
                progress();
            collector.Attach();
        } catch (...) {
            outcome.Failure = std::current_exception();
            outcome.ConnectionLost = IsConnectionLost(outcome.Failure);
            return outcome;
        }
    }
    outcome.Snapshot = collector.Collect(stop, progress);
    outcome.Failure = outcome.Snapshot->Failure;
    if (outcome.Failure) {
        outcome.ConnectionLost = IsConnectionLost(outcome.Failure);
        // A lost connection was freed by the server; a handle a refused query gave up is
        // detached now, while the server still answers.
        if (outcome.ConnectionLost || !collector.Attached())
            collector.LetGo(outcome.ConnectionLost);
    }
    if (end == TCycleEnd::Detach && collector.Attached()) {
        if (progress)
            progress();
        try {
            collector.Detach();
        } catch (...) {
            outcome.DetachFailure = std::current_exception();
            collector.Drop();
        }
    }
    if (end == TCycleEnd::Detach)
        collector.LetGo(outcome.ConnectionLost);
    return outcome;
}

namespace {

std::atomic<int> boundedCyclesRunning = 0;

} // namespace

std::exception_ptr CallTimedOut(std::int32_t seconds) {
    return std::make_exception_ptr(
        Exception(Format("The server did not answer within %d s", {seconds})));
}

int BoundedCyclesRunning() {
    return boundedCyclesRunning.load();
}

TCycleOutcome RunBoundedCycle(const TConnectionSettings& settings, std::int32_t callTimeout) {
    using Clock = std::chrono::steady_clock;
    struct TRun {
        std::mutex lock;
        std::condition_variable changed;
        bool finished = false;
        TCycleOutcome outcome;
        Clock::time_point progress = Clock::now();
    };
    const auto run = std::make_shared<TRun>();
    std::stop_source stop;
    ++boundedCyclesRunning;
    try {
        std::thread([run, settings, token = stop.get_token()] {
            TCycleOutcome outcome;
            try {
                TServerCollector collector(settings);
                outcome = RunCycle(collector, TCycleEnd::Detach, token, [&run] {
                    const std::lock_guard guard(run->lock);
                    run->progress = Clock::now();
                });
            } catch (...) {
                outcome.Failure = std::current_exception();
            }
            {
                const std::lock_guard guard(run->lock);
                run->outcome = std::move(outcome);
                run->finished = true;
                run->changed.notify_all();
            }
            --boundedCyclesRunning;
        }).detach();
    } catch (...) {
        --boundedCyclesRunning;
        TCycleOutcome refused;
        refused.Failure = std::current_exception();
        return refused;
    }
    std::unique_lock wait(run->lock);
    for (;;) {
        if (callTimeout <= 0) {
            run->changed.wait(wait, [&] { return run->finished; });
            break;
        }
        const auto deadline = run->progress + std::chrono::seconds(callTimeout);
        if (run->changed.wait_until(wait, deadline, [&] { return run->finished; }))
            break;
        if (Clock::now() >= run->progress + std::chrono::seconds(callTimeout)) {
            // Left to end by itself: nobody waits for a call that may never return.
            stop.request_stop();
            TCycleOutcome given;
            given.Failure = CallTimedOut(callTimeout);
            given.ConnectionLost = true;
            return given;
        }
    }
    return std::move(run->outcome);
}

} // namespace vantrel
