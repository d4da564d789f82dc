// One database's users, dialect and details, read through a reader's own components.
#include "collector/DatabaseReader.h"

#include "base/Format.h"
#include "client/FailureRules.h"
#include "client/LocalTransport.h"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

TDatabaseReader::TDatabaseReader() {
    FDatabase = std::make_unique<TIBDatabase>();
    FDatabase->SetLoginPrompt(false);
    FDatabase->SetSQLDialect(1);
    FDatabase->SetTraceFlags({});
    FTransaction = std::make_unique<TIBTransaction>();
    FTransaction->SetDefaultDatabase(FDatabase.get());
    FDatabase->SetDefaultTransaction(FTransaction.get());
    FDatabaseInfo = std::make_unique<TIBDatabaseInfo>();
    FDatabaseInfo->SetDatabase(FDatabase.get());
}

TDatabaseReader::~TDatabaseReader() {
    // The reverse order of creation; a still-attached database detaches by force.
    FDatabaseInfo.reset();
    FTransaction.reset();
    FDatabase.reset();
}

void TDatabaseReader::Read(TDatabaseSnapshot& entry, const TConnectionSettings& settings) {
    FDatabase->SetDatabaseName(DatabaseNameFor(settings.Protocol, settings.ServerName, entry.Path));
    TStrings& params = FDatabase->Params();
    params.Clear();
    AddLoginLines(params, settings);
    try {
        FDatabase->SetConnected(true);
        entry.SQLDialect = FDatabase->DBSQLDialect();
        // The users and the health in one request: one round trip for everything but the dialect,
        // which the attach reads itself.
        const std::vector<std::uint8_t> figures =
            FDatabaseInfo->AttachedUserNamesWith(HealthItems());
        entry.Health = ParseDatabaseHealth(figures);
        entry.Health.ReadAt = std::chrono::steady_clock::now();
        entry.UserNames = FDatabaseInfo->LastAttachedUserNames().Lines();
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
void TDatabaseReader::ReadDetails(TDatabaseSnapshot& entry) {
    try {
        // The version came with the users; asked on its own only from a server that left it out.
        const std::int32_t ods = entry.Health.OdsMajor
                                     ? static_cast<std::int32_t>(*entry.Health.OdsMajor)
                                     : FDatabaseInfo->ODSMajorVersion();
        const std::vector<std::string_view> queries = DetailsQueriesFor(ods);
        const auto results = TReadOnlyQuery::RunAll(*FDatabase, queries);
        std::vector<TAttachmentDetail> attachments = AttachmentDetailsOf(results.at(0));
        AddStatementsOf(attachments, results.at(1));
        AddTransactionsOf(attachments, results.at(2));
        entry.DetailsReadAt = std::chrono::steady_clock::now();
        entry.RecordCounters = DatabaseRecordsOf(results.at(0));
        entry.OldestActiveAttachment =
            MarkOldestActiveHolder(attachments, entry.Health.OldestActive);
        entry.Attachments = std::move(attachments);
        entry.DetailsRead = true;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (IsServerUnreachable(failure))
            throw;
        entry.DetailsFailureText = FailureMessage(failure);
    }
}

void TDatabaseReader::LetGo() noexcept {
    try {
        if (FDatabase->Connected())
            FDatabase->DetachForced();
    } catch (...) {
    }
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

} // namespace vantrel
