// Collecting one server snapshot: the service queries, then each database through the readers.
#include "collector/ServerCollector.h"

#include "base/ScopeExit.h"
#include "client/CallProgress.h"
#include "collector/DatabaseReader.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel {

namespace {

// More readers than this would only queue at the server.
constexpr int maxCollectConnections = 16;

} // namespace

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
    LetGo();
}

void TServerCollector::LetGo() noexcept {
    for (const auto& reader : FReaders)
        reader->LetGo();
    FServerProperties->ReleaseAbandonedHandle();
    try {
        if (FServerProperties->Active())
            FServerProperties->DetachService();
    } catch (...) {
        // The handle is released either way; a dead connection has nothing more to say.
    }
}

TServerSnapshot TServerCollector::Collect(std::stop_token stop,
                                          const std::function<void()>& progress) {
    const TCallProgressScope stamped(progress);
    FProgress = progress;
    const TScopeExit forget([&] { FProgress = nullptr; });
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
        // The readers' calls are stamped as they begin, on whichever thread makes them.
        const TCallProgressScope stamped(FProgress);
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
