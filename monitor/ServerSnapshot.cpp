// Collecting one server snapshot: the service queries, then each database's users.
#include "monitor/ServerSnapshot.h"

#include "base/Format.h"
#include "client/LocalTransport.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantrel {

namespace {

// The client library's codes for a server that cannot be reached or a connection that broke
// (network errors of every transport, a refused or timed-out connect, a lost or shut-down
// attachment). Anything else is the server answering.
constexpr std::array<std::int32_t, 11> connectionLostCodes = {
    335544421, // connection rejected by remote interface (also a connect that timed out)
    335544648, // connection lost to pipe server
    335544721, // unable to complete network request to host
    335544722, // failed to establish a connection
    335544723, // error while listening for an incoming connection
    335544724, // failed to establish a secondary connection for event processing
    335544725, // error while listening for an incoming event connection request
    335544726, // error reading data from the connection
    335544727, // error writing data to the connection
    335544741, // connection lost to database
    335544856, // connection shutdown
};

} // namespace

std::int32_t DefaultConnectTimeout() {
    return VANTREL_CONNECT_TIMEOUT;
}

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

std::string FailureMessage(const std::exception_ptr& failure) {
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown exception";
    }
}

bool IsConnectionLost(std::int32_t libraryErrorCode) {
    return std::find(connectionLostCodes.begin(), connectionLostCodes.end(), libraryErrorCode) !=
           connectionLostCodes.end();
}

bool IsConnectionLost(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const EIBError& error) {
        return IsConnectionLost(error.LibraryErrorCode());
    } catch (...) {
        return false;
    }
}

TServerCollector::TServerCollector(TConnectionSettings settings) : FSettings(std::move(settings)) {
    FServerProperties = std::make_unique<TIBServerProperties>();
    FServerProperties->SetProtocol(TProtocol::TCP);
    FServerProperties->SetLoginPrompt(false);
    FServerProperties->SetTraceFlags({});
    FServerProperties->SetOptions(
        {TPropertyOption::Database, TPropertyOption::ConfigParameters, TPropertyOption::Version});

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

TServerCollector::~TServerCollector() {
    // The reverse order of creation; the database detaches by force, the service quietly.
    FDatabaseInfo.reset();
    FTransaction.reset();
    FDatabase.reset();
    FServerProperties.reset();
}

void TServerCollector::AddLoginLines(TStrings& params) const {
    params.Add("user_name=" + FSettings.UserName);
    params.Add("password=" + FSettings.Password);
    if (FSettings.ConnectTimeout > 0)
        params.Add(Format("connect_timeout=%d", {FSettings.ConnectTimeout}));
}

void TServerCollector::Attach() {
    TStrings& params = FServerProperties->Params();
    params.Clear();
    AddLoginLines(params);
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
    try {
        if (FDatabase->Connected())
            FDatabase->DetachForced();
    } catch (...) {
    }
    try {
        if (FServerProperties->Active())
            FServerProperties->DetachService();
    } catch (...) {
        // The handle is released either way; a dead connection has nothing more to say.
    }
}

TServerSnapshot TServerCollector::Collect() {
    TServerSnapshot snapshot;
    try {
        FServerProperties->FetchProperties();
        snapshot.Version = FServerProperties->VersionRecord();
        snapshot.Configuration = FServerProperties->ConfigRecord();
        const TDatabaseInfo& databases = FServerProperties->DatabaseRecord();
        snapshot.AttachmentCount = databases.AttachmentCount;
        snapshot.DatabaseCount = databases.DatabaseCount;
        snapshot.PropertiesFetched = true;
        // A copy: reading the databases must not depend on the record staying as it is.
        const std::vector<std::string> paths = databases.DatabasePaths;
        snapshot.Databases.reserve(paths.size());
        for (const std::string& path : paths)
            ReadDatabase(snapshot, path);
    } catch (...) {
        snapshot.Failure = std::current_exception();
    }
    return snapshot;
}

void TServerCollector::ReadDatabase(TServerSnapshot& snapshot, const std::string& path) {
    TDatabaseSnapshot& entry = snapshot.Databases.emplace_back();
    entry.Path = path;
    FDatabase->SetDatabaseName(DatabaseNameFor(FSettings.Protocol, FSettings.ServerName, path));
    TStrings& params = FDatabase->Params();
    params.Clear();
    AddLoginLines(params);
    try {
        FDatabase->SetConnected(true);
        entry.SQLDialect = FDatabase->DBSQLDialect();
        entry.UserNames = FDatabaseInfo->AttachedUserNames().Lines();
        FDatabase->SetConnected(false);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // One left attached is let go, or naming the next database would be refused.
        if (FDatabase->Connected()) {
            try {
                FDatabase->DetachForced();
            } catch (...) {
            }
        }
        // A dead server would only make every further database wait for its own time-out.
        if (IsConnectionLost(failure))
            std::rethrow_exception(failure);
        entry.FailureText = FailureMessage(failure);
    }
}

} // namespace vantrel
