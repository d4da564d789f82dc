// Collecting one server snapshot: the service queries, then each database through the readers.
#include "collector/ServerCollector.h"

#include "base/ScopeExit.h"
#include "base/ThreadKeeper.h"
#include "client/CallProgress.h"
#include "collector/ActivityRates.h"
#include "collector/DatabaseReader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace vantrel {

namespace {

constexpr TThreadGroup ReaderThreads("database reader");

} // namespace

// Threads that each run a round's work for one reader, then wait for the next round.
struct TServerCollector::TReaderThreads {
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Done;
    std::function<void(std::size_t)> Round;
    std::uint64_t Generation = 0;
    std::size_t Running = 0;
    bool Quit = false;
    std::vector<TKeptThread> Threads;

    explicit TReaderThreads(std::size_t count) {
        Threads.reserve(count);
        try {
            for (std::size_t i = 0; i < count; ++i)
                Threads.push_back(
                    TThreadKeeper::Start(ReaderThreads, [this, i](std::stop_token) { Main(i); }));
        } catch (...) {
            // No thread to be had (nor the memory for one): the readers already started share
            // the work. Nothing escapes, as the threads started wait for Quit to be joined.
        }
    }
    ~TReaderThreads() {
        {
            const std::lock_guard guard(Lock);
            Quit = true;
        }
        Wake.notify_all();
        for (TKeptThread& thread : Threads)
            thread.Join();
    }
    TReaderThreads(const TReaderThreads&) = delete;
    TReaderThreads& operator=(const TReaderThreads&) = delete;

    void Main(std::size_t index) {
        std::uint64_t seen = 0;
        for (;;) {
            std::function<void(std::size_t)> work;
            {
                std::unique_lock wait(Lock);
                Wake.wait(wait, [&] { return Quit || Generation != seen; });
                if (Quit)
                    return;
                seen = Generation;
                work = Round;
            }
            work(index);
            const std::lock_guard guard(Lock);
            if (--Running == 0)
                Done.notify_all();
        }
    }
    // Hands `work` to every thread; Finish waits until each has done its part.
    void Begin(std::function<void(std::size_t)> work) {
        {
            const std::lock_guard guard(Lock);
            Round = std::move(work);
            Running = Threads.size();
            ++Generation;
        }
        Wake.notify_all();
    }
    void Finish() {
        std::unique_lock wait(Lock);
        Done.wait(wait, [&] { return Running == 0; });
        Round = nullptr;
    }
};

TServerCollector::TServerCollector(TConnectionSettings settings) : FSettings(std::move(settings)) {
    FActivityRates = std::make_unique<TActivityRates>();
    FServerProperties = std::make_unique<TIBServerProperties>();
    FServerProperties->SetProtocol(TProtocol::TCP);
    FServerProperties->SetLoginPrompt(false);
    FServerProperties->SetTraceFlags({});
    FServerProperties->SetOptions(
        {TPropertyOption::Database, TPropertyOption::ConfigParameters, TPropertyOption::Version});
    const int readers = std::clamp(FSettings.CollectConnections, 1, LargestCollectConnections);
    for (int i = 0; i < readers; ++i)
        FReaders.push_back(std::make_unique<TDatabaseReader>());
}

TServerCollector::~TServerCollector() {
    // The readers' threads end first, then the database readers, then the service, which
    // detaches quietly.
    FReaderThreads.reset();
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
        snapshot.Details = FSettings.Details;
        ReadDatabases(snapshot, paths, goOn);
    } catch (...) {
        snapshot.Failure = std::current_exception();
    }
    RememberHealth(snapshot);
    FActivityRates->Measure(snapshot);
    return snapshot;
}

void TServerCollector::RememberHealth(TServerSnapshot& snapshot) {
    // Only a database read in both cycles has rates; one gone from the server is forgotten.
    std::map<std::string, TDatabaseHealth> current;
    for (TDatabaseSnapshot& database : snapshot.Databases) {
        if (!database.FailureText.empty() || database.Health.ReadAt == TDatabaseHealth{}.ReadAt)
            continue;
        const auto previous = FPreviousHealth.find(database.Path);
        if (previous != FPreviousHealth.end())
            database.Rates = PageRatesBetween(previous->second, database.Health);
        current.insert_or_assign(database.Path, database.Health);
    }
    FPreviousHealth = std::move(current);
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

    // The readers past the first work on threads kept from one cycle to the next; one that
    // finds no database left returns at once.
    if (!FReaderThreads && FReaders.size() > 1)
        FReaderThreads = std::make_unique<TReaderThreads>(FReaders.size() - 1);
    if (FReaderThreads && entries.size() > 1)
        FReaderThreads->Begin([&](std::size_t helper) { work(*FReaders[helper + 1]); });
    work(*FReaders[0]);
    if (FReaderThreads && entries.size() > 1)
        FReaderThreads->Finish();

    entries.resize(std::min(next.load(), entries.size()));
    snapshot.Databases = std::move(entries);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace vantrel
