// One collection at a time for every scrape that asks while it runs or shortly after.
#include "exporter/SharedCollection.h"

#include "base/Format.h"
#include "base/NumberText.h"
#include "base/ThreadKeeper.h"
#include "client/FailureRules.h"
#include "collector/ServerCollector.h"

#include <QDateTime>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vantrel {

namespace {

constexpr TThreadGroup CollectionThreads("shared collection");

struct TRun {
    TSharedCollection::TClock::time_point Started;
    bool Done = false;
    /// A scrape gave up on it and counted it as failed.
    bool GivenUp = false;
    TCollection Result;
    /// Scrapes waiting for it; guarded by the state's mutex.
    int Waiting = 0;
};

// Builds a result that carries just a failure; its Seconds run from `since`, which in Scrape is
// the moment the scrape asked, not the start of the run it joined.
TCollection Failed(const std::string& message, TSharedCollection::TClock::time_point since) {
    TCollection collection;
    collection.Failure = std::make_exception_ptr(std::runtime_error(message));
    collection.Times.CollectedAt = QDateTime::currentDateTimeUtc();
    collection.Times.Seconds =
        std::chrono::duration<double>(TSharedCollection::TClock::now() - since).count();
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

// Whole seconds print as an integer: 5000 ms gives "5 s", while 1500 ms goes through SecondsText
// as 1.5.
std::string SecondsWords(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0)
        return Format("%d s", {static_cast<std::int64_t>(span.count() / 1000)});
    return SecondsText(static_cast<double>(span.count()) / 1000.0) + " s";
}

} // namespace

struct TSharedCollection::TState {
    TConnectionSettings Settings;
    TCollect Collect;
    std::chrono::milliseconds Bound{0};
    std::chrono::milliseconds MinInterval{0};
    std::function<bool()> Stuck;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    bool Stopping = false;
    /// The collection that new scrapes share; reset when its thread returns.
    std::shared_ptr<TRun> Current;
    /// The last collection that finished, and when.
    std::shared_ptr<const TRun> Last;
    TClock::time_point LastFinished;
    TCollectionCounts Counts;
};

TSharedCollection::TSharedCollection(TConnectionSettings settings, TCollect collect,
                                     std::chrono::milliseconds bound,
                                     std::chrono::milliseconds minInterval,
                                     std::function<bool()> stuck)
    : FState(std::make_shared<TState>()) {
    FState->Settings = std::move(settings);
    FState->Collect = std::move(collect);
    FState->Bound = bound;
    FState->MinInterval = minInterval;
    FState->Stuck = std::move(stuck);
}

TSharedCollection::~TSharedCollection() {
    Stop();
}

TScrape TSharedCollection::Scrape(std::optional<TClock::time_point> deadline) {
    const auto asked = TClock::now();
    std::unique_lock lock(FState->Mutex);
    if (FState->Stopping)
        return {Failed("the exporter is stopping", asked), std::nullopt};
    if (!FState->Current) {
        if (FState->Last && asked - FState->LastFinished < FState->MinInterval)
            return {OwnCopy(FState->Last->Result),
                    std::chrono::duration<double>(asked - FState->LastFinished).count()};
        if (FState->Stuck && FState->Stuck())
            return {Failed("a call given up on still waits for the server; no collection "
                           "starts until it returns",
                           asked),
                    std::nullopt};
        auto run = std::make_shared<TRun>();
        run->Started = asked;
        try {
            // The thread keeps the state alive, so it may outlive this object; nobody waits for it.
            TThreadKeeper::HandOver(TThreadKeeper::Start(
                CollectionThreads, [state = FState, run](std::stop_token) mutable {
                    TCollection result;
                    try {
                        result = state->Collect(state->Settings);
                    } catch (...) {
                        result.Failure = std::current_exception();
                    }
                    {
                        const std::lock_guard done(state->Mutex);
                        if (result.Failure && !run->GivenUp)
                            ++state->Counts.Failed;
                        if (!result.Failure)
                            state->Counts.LastCompleteUnix =
                                static_cast<double>(
                                    QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()) /
                                1000.0;
                        run->Result = std::move(result);
                        run->Done = true;
                        if (state->Current == run)
                            state->Current.reset();
                        state->Last = run;
                        state->LastFinished = TClock::now();
                        // The run and its failures are let go only under the lock.
                        run.reset();
                    }
                    state->Changed.notify_all();
                }));
        } catch (const std::system_error&) {
            return {Failed("no thread could be started for the collection", asked), std::nullopt};
        }
        FState->Current = run;
    }
    const std::shared_ptr<TRun> run = FState->Current;
    const auto over = [&] { return run->Done || FState->Stopping; };
    ++run->Waiting;
    std::optional<TClock::time_point> until = deadline;
    const bool bounded = FState->Bound.count() != 0;
    if (bounded && (!until || run->Started + FState->Bound < *until))
        until = run->Started + FState->Bound;
    if (until)
        FState->Changed.wait_until(lock, *until, over);
    else
        FState->Changed.wait(lock, over);
    --run->Waiting;
    if (run->Done)
        return {OwnCopy(run->Result), std::nullopt};
    if (FState->Stopping)
        return {Failed("the exporter is stopping", asked), std::nullopt};
    if (bounded && TClock::now() >= run->Started + FState->Bound) {
        if (!run->GivenUp) {
            run->GivenUp = true;
            ++FState->Counts.Failed;
        }
        return {Failed("the server did not answer within " + SecondsWords(FState->Bound), asked),
                std::nullopt};
    }
    // The collection goes on; its result serves the scrapes that come within the interval.
    return {Failed("the collection did not finish within the scrape's timeout", asked),
            std::nullopt};
}

void TSharedCollection::Stop() {
    {
        // Set under the mutex, so a scrape that has just found its condition false cannot miss the
        // wake-up before it sleeps.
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

TCollectionCounts TSharedCollection::Counts() const {
    const std::lock_guard lock(FState->Mutex);
    return FState->Counts;
}

int TSharedCollection::ThreadsRunning() {
    return TThreadKeeper::Alive(CollectionThreads);
}

} // namespace vantrel
