// One collection at a time for every scrape that asks while it runs.
#include "exporter/SharedCollection.h"

#include "base/Format.h"
#include "client/FailureRules.h"
#include "collector/ServerCollector.h"

#include <QDateTime>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace vantrel {

namespace {

struct TRun {
    std::chrono::steady_clock::time_point Started;
    bool Done = false;
    TCollection Result;
    /// Scrapes waiting for it; guarded by the state's mutex.
    int Waiting = 0;
};

TCollection Failed(const std::string& message, std::chrono::steady_clock::time_point since) {
    TCollection collection;
    collection.Failure = std::make_exception_ptr(std::runtime_error(message));
    collection.Times.CollectedAt = QDateTime::currentDateTimeUtc();
    collection.Times.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return collection;
}

// A scrape's own copy: each failure a new exception with the same message, so no exception
// object is shared with another thread, which drops its reference when it likes.
TCollection OwnCopy(const TCollection& shared) {
    TCollection copy = shared;
    const auto own = [](const std::exception_ptr& failure) -> std::exception_ptr {
        if (!failure)
            return nullptr;
        return std::make_exception_ptr(std::runtime_error(FailureMessage(failure)));
    };
    copy.Failure = own(shared.Failure);
    copy.DetachFailure = own(shared.DetachFailure);
    copy.Snapshot.Failure = own(shared.Snapshot.Failure);
    return copy;
}

} // namespace

struct TSharedCollection::TState {
    TConnectionSettings Settings;
    TCollect Collect;
    std::chrono::milliseconds Bound;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    bool Stopping = false;
    /// The collection that new scrapes share; reset when its thread returns.
    std::shared_ptr<TRun> Current;
};

TSharedCollection::TSharedCollection(TConnectionSettings settings, TCollect collect,
                                     std::chrono::milliseconds bound)
    : FState(std::make_shared<TState>()) {
    FState->Settings = std::move(settings);
    FState->Collect = std::move(collect);
    FState->Bound = bound;
}

TSharedCollection::~TSharedCollection() {
    Stop();
}

TCollection TSharedCollection::Scrape() {
    const auto asked = std::chrono::steady_clock::now();
    std::unique_lock lock(FState->Mutex);
    if (FState->Stopping)
        return Failed("the exporter is stopping", asked);
    if (!FState->Current) {
        auto run = std::make_shared<TRun>();
        run->Started = asked;
        try {
            // The thread keeps the state alive, so it may outlive this object.
            std::thread([state = FState, run]() mutable {
                TCollection result;
                try {
                    result = state->Collect(state->Settings);
                } catch (...) {
                    result.Failure = std::current_exception();
                }
                {
                    const std::lock_guard done(state->Mutex);
                    run->Result = std::move(result);
                    run->Done = true;
                    if (state->Current == run)
                        state->Current.reset();
                    // The run and its failures are let go only under the lock.
                    run.reset();
                }
                state->Changed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            return Failed("no thread could be started for the collection", asked);
        }
        FState->Current = run;
    }
    const std::shared_ptr<TRun> run = FState->Current;
    const auto over = [&] { return run->Done || FState->Stopping; };
    ++run->Waiting;
    if (FState->Bound.count() == 0)
        FState->Changed.wait(lock, over);
    else
        FState->Changed.wait_until(lock, run->Started + FState->Bound, over);
    --run->Waiting;
    if (run->Done)
        return OwnCopy(run->Result);
    if (FState->Stopping)
        return Failed("the exporter is stopping", asked);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(FState->Bound).count();
    return Failed(
        Format("the server did not answer within %d s", {static_cast<std::int64_t>(seconds)}),
        asked);
}

void TSharedCollection::Stop() {
    {
        const std::lock_guard lock(FState->Mutex);
        FState->Stopping = true;
    }
    FState->Changed.notify_all();
}

bool TSharedCollection::Running() const {
    const std::lock_guard lock(FState->Mutex);
    return FState->Current != nullptr;
}

int TSharedCollection::Waiting() const {
    const std::lock_guard lock(FState->Mutex);
    return FState->Current ? FState->Current->Waiting : 0;
}

} // namespace vantrel
