// Scrapes sharing collections: one at a time, each waited for within its bound, never twice.
#include "exporter/SharedCollection.h"

#include "base/ThreadKeeper.h"
#include "client/FailureRules.h"
#include "collector/ServerCollector.h"
#include "exporter/ExporterProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// A collection that returns when the test opens its gate, counting how often it ran.
class TGatedCollect : public std::enable_shared_from_this<TGatedCollect> {
public:
    // The function holds the gate, so a collection thread that outlives the test still has it.
    TCollect Function() {
        return [self = shared_from_this()](const TConnectionSettings& settings) {
            return self->Collect(settings);
        };
    }
    // Each run takes the next number and then blocks until Open has been called that many times:
    // run 1 needs one opening, run 2 needs two. The wait gives the mutex up, so Open, Started and
    // WaitStarted can be called while a run is blocked.
    TCollection Collect(const TConnectionSettings& settings) {
        {
            std::unique_lock lock(mutex_);
            const int number = ++started_;
            changed_.notify_all();
            // The wait has no time limit. A run whose gate stays shut stands in for a server that
            // never answers.
            changed_.wait(lock, [&] { return opened_ >= number; });
            TCollection collection;
            // The run's number travels back as AttachmentCount, so a test can tell from a scrape's
            // answer which run produced it.
            collection.Snapshot.AttachmentCount = number;
            collection.Snapshot.Version.VersionText = settings.ServerName;
            return collection;
        }
    }
    // Openings are counted rather than latched, so one made before its run starts is kept for that
    // run. Runs and WaitStarted sleep on the same condition variable with different predicates, so
    // every waiter must be woken; notify_one could wake the wrong one.
    void Open() {
        const std::lock_guard lock(mutex_);
        ++opened_;
        changed_.notify_all();
    }
    bool WaitStarted(int count) {
        std::unique_lock lock(mutex_);
        // The limit turns a collection that never starts into a failed assertion instead of a test
        // that hangs.
        return changed_.wait_for(lock, 10s, [&] { return started_ >= count; });
    }
    int Started() {
        const std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int opened_ = 0;
};

TConnectionSettings Settings() {
    TConnectionSettings settings;
    settings.ServerName = "srv";
    return settings;
}

bool WaitWaiting(const TSharedCollection& collection, int scrapes) {
    // Polls for at most 1000 rounds of 10 ms, about 10 s. The count is read once more afterwards,
    // so a scrape that arrived during the last sleep still counts.
    for (int i = 0; i < 1000 && collection.Waiting() < scrapes; ++i)
        std::this_thread::sleep_for(10ms);
    return collection.Waiting() >= scrapes;
}

// An answer in hand does not prove that the collection's thread is done, so tests call this before
// they expect the next scrape to start a new run.
bool WaitIdle(const TSharedCollection& collection) {
    for (int i = 0; i < 1000 && collection.Running(); ++i)
        std::this_thread::sleep_for(10ms);
    return !collection.Running();
}

TEST(SharedCollection, ScrapesThatComeWhileOneRunsShareItAndTheNextStartsAnother) {
    auto gatePointer = std::make_shared<TGatedCollect>();
    TGatedCollect& gate = *gatePointer;
    // A bound of 0 ms means no bound: these scrapes stay waiting until the gate opens instead of
    // failing at once.
    TSharedCollection shared(Settings(), gate.Function(), 0ms);
    std::vector<std::future<TScrape>> scrapes;
    for (int i = 0; i < 4; ++i) {
        scrapes.push_back(std::async(std::launch::async, [&] { return shared.Scrape(); }));
        // The first collection must be inside the gate before the other scrapes are launched, so
        // that they surely come while one runs.
        if (i == 0) {
            ASSERT_TRUE(gate.WaitStarted(1));
        }
    }
    // All four wait for the one collection before it ends; none started a second.
    ASSERT_TRUE(WaitWaiting(shared, 4));
    EXPECT_EQ(gate.Started(), 1);
    gate.Open();
    for (auto& scrape : scrapes) {
        const TCollection collection = scrape.get().Collection;
        EXPECT_FALSE(collection.Failure);
        EXPECT_EQ(collection.Snapshot.AttachmentCount, 1);
        EXPECT_EQ(collection.Snapshot.Version.VersionText, "srv");
    }
    // Without this wait the next scrape could still find the first collection running and join it,
    // and the second start awaited below would not come.
    ASSERT_TRUE(WaitIdle(shared));

    // Scrape blocks until the gate opens, and this thread is the one that opens it, so the scrape
    // needs a thread of its own.
    auto next = std::async(std::launch::async, [&] { return shared.Scrape(); });
    ASSERT_TRUE(gate.WaitStarted(2));
    gate.Open();
    EXPECT_EQ(next.get().Collection.Snapshot.AttachmentCount, 2);
}

TEST(SharedCollection, ACollectionPastItsBoundFailsItsScrapesAndIsNeverStartedTwice) {
    auto gatePointer = std::make_shared<TGatedCollect>();
    TGatedCollect& gate = *gatePointer;
    // The gate stays shut during the first scrape, so only the 1 s bound can end it.
    TSharedCollection shared(Settings(), gate.Function(), 1s);
    const auto started = std::chrono::steady_clock::now();
    const TCollection first = shared.Scrape().Collection;
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(first.Failure);
    EXPECT_EQ(FailureMessage(first.Failure), "the server did not answer within 1 s");
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 30s);

    // While the given-up collection has not returned, scrapes fail without waiting out a bound
    // of their own and start nothing.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(shared.Scrape().Collection.Failure);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
    // Two scrapes have been answered by now, yet only one collection was ever started.
    EXPECT_EQ(gate.Started(), 1);
    EXPECT_TRUE(shared.Running());

    gate.Open();
    // The given-up collection has to return before another may start. The 2 checked at the end
    // shows that the next scrape got a fresh run and not the late result of run 1.
    ASSERT_TRUE(WaitIdle(shared));
    auto next = std::async(std::launch::async, [&] { return shared.Scrape(); });
    ASSERT_TRUE(gate.WaitStarted(2));
    gate.Open();
    const TCollection second = next.get().Collection;
    EXPECT_FALSE(second.Failure);
    EXPECT_EQ(second.Snapshot.AttachmentCount, 2);
}

TEST(SharedCollection, StopWakesWaitingScrapesAndFailsLaterOnes) {
    auto gatePointer = std::make_shared<TGatedCollect>();
    TGatedCollect& gate = *gatePointer;
    // Held by pointer so that the test can destroy the object while its collection is still
    // blocked in the gate.
    auto shared = std::make_unique<TSharedCollection>(Settings(), gate.Function(), 0ms);
    auto waiting = std::async(std::launch::async, [&] { return shared->Scrape(); });
    ASSERT_TRUE(gate.WaitStarted(1));
    shared->Stop();
    // With no bound and a shut gate, nothing but Stop can end this scrape.
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(FailureMessage(waiting.get().Collection.Failure), "the exporter is stopping");
    EXPECT_EQ(FailureMessage(shared->Scrape().Collection.Failure), "the exporter is stopping");
    // The collection's thread outlives the object without touching it.
    shared.reset();
    // The gate opens only after the object is gone, so the collection's thread does its whole way
    // back without it.
    gate.Open();
}

TEST(SharedCollection, ACollectionThatThrowsIsAFailureOfItsScrape) {
    TSharedCollection shared(
        Settings(),
        [](const TConnectionSettings&) -> TCollection { throw std::runtime_error("broken"); }, 0ms);
    const TCollection collection = shared.Scrape().Collection;
    ASSERT_TRUE(collection.Failure);
    EXPECT_EQ(FailureMessage(collection.Failure), "broken");
}

TEST(SharedCollection, AFinishedCollectionServesTheScrapesWithinTheMinimumIntervalOnly) {
    struct Case {
        std::chrono::milliseconds interval;
        int collections;
    };
    // Three scrapes in a row: with an interval of 0 ms each runs its own collection, 3 in all;
    // with 1 h the first runs one and the other two are served from it.
    for (const Case c : {Case{0ms, 3}, Case{1h, 1}}) {
        const auto count = std::make_shared<std::atomic<int>>(0);
        TSharedCollection shared(
            Settings(),
            [count](const TConnectionSettings&) {
                TCollection collection;
                collection.Snapshot.AttachmentCount = ++*count;
                return collection;
            },
            0ms, c.interval);
        for (int i = 0; i < 3; ++i) {
            const TScrape got = shared.Scrape();
            EXPECT_FALSE(got.Collection.Failure);
            // ReusedAge is set only when an earlier collection's result is served: for the 1 h
            // case at i = 1 and 2, for the 0 ms case never.
            EXPECT_EQ(got.ReusedAge.has_value(), c.interval > 0ms && i > 0) << i;
            // Otherwise a scrape of the 0 ms case could join the run before it, and the count
            // would end below 3.
            ASSERT_TRUE(WaitIdle(shared));
        }
        EXPECT_EQ(count->load(), c.collections) << c.interval.count();
    }
}

TEST(SharedCollection, AStuckCallGivenUpOnKeepsANewCollectionFromStarting) {
    auto gatePointer = std::make_shared<TGatedCollect>();
    TGatedCollect& gate = *gatePointer;
    // Declared before the collection, whose predicate refers to it, so it is destroyed after it.
    std::atomic<bool> stuck = true;
    TSharedCollection shared(Settings(), gate.Function(), 10s, 0ms, [&] { return stuck.load(); });
    const auto started = std::chrono::steady_clock::now();
    const TScrape refused = shared.Scrape();
    // Far below the 10 s bound, which shows that the scrape was refused at once and did not wait
    // its time out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
    ASSERT_TRUE(refused.Collection.Failure);
    EXPECT_EQ(FailureMessage(refused.Collection.Failure),
              "a call given up on still waits for the server; no collection starts until it "
              "returns");
    EXPECT_EQ(gate.Started(), 0);
    EXPECT_FALSE(shared.Running());

    // The predicate is asked again for the next scrape, so clearing the flag is enough to let a
    // collection start.
    stuck = false;
    auto next = std::async(std::launch::async, [&] { return shared.Scrape(); });
    ASSERT_TRUE(gate.WaitStarted(1));
    gate.Open();
    EXPECT_FALSE(next.get().Collection.Failure);
}

TEST(SharedCollection, AScrapeAnswersByItsDeadlineAndTheCollectionItLeftServesTheNext) {
    auto gatePointer = std::make_shared<TGatedCollect>();
    TGatedCollect& gate = *gatePointer;
    // Two limits are at work: the collection may take 60 s, while the scrape below leaves after
    // 300 ms. The 1 h interval is what lets a later scrape use the result that the first one did
    // not wait for.
    TSharedCollection shared(Settings(), gate.Function(), 60s, 1h);
    const auto started = std::chrono::steady_clock::now();
    const TScrape early = shared.Scrape(started + 300ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 2s);
    ASSERT_TRUE(early.Collection.Failure);
    EXPECT_EQ(FailureMessage(early.Collection.Failure),
              "the collection did not finish within the scrape's timeout");
    // Not given up on: it goes on, and counts as nothing failed.
    EXPECT_TRUE(shared.Running());
    EXPECT_EQ(shared.Counts().Failed, 0);

    gate.Open();
    ASSERT_TRUE(WaitIdle(shared));
    const TScrape later = shared.Scrape();
    EXPECT_FALSE(later.Collection.Failure);
    EXPECT_TRUE(later.ReusedAge.has_value());
    EXPECT_EQ(gate.Started(), 1);
    // The figure is wall-clock time in seconds since 1970; zero, or a clock that counts from boot,
    // would fall below this limit.
    EXPECT_GT(shared.Counts().LastCompleteUnix, 1.7e9);
}

TEST(SharedCollection, FailedAndGivenUpCollectionsAreCountedOnceEach) {
    auto gatePointer = std::make_shared<TGatedCollect>();
    TGatedCollect& gate = *gatePointer;
    TSharedCollection given(Settings(), gate.Function(), 200ms);
    EXPECT_TRUE(given.Scrape().Collection.Failure);
    // The first scrape gives the collection up after 200 ms; this one fails because that
    // collection is still out. Two failed scrapes, but one failed collection.
    EXPECT_TRUE(given.Scrape().Collection.Failure);
    EXPECT_EQ(given.Counts().Failed, 1);
    gate.Open();
    ASSERT_TRUE(WaitIdle(given));
    // Given up on, it still counts once when it returns, and a success is no failure.
    EXPECT_EQ(given.Counts().Failed, 1);
    EXPECT_GT(given.Counts().LastCompleteUnix, 0);

    TSharedCollection failing(
        Settings(),
        [](const TConnectionSettings&) -> TCollection { throw std::runtime_error("broken"); }, 0ms);
    // Here each scrape starts a collection of its own that throws, so three failures are counted,
    // and LastCompleteUnix stays 0 because none completed.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(failing.Scrape().Collection.Failure);
    ASSERT_TRUE(WaitIdle(failing));
    EXPECT_EQ(failing.Counts().Failed, 3);
    EXPECT_EQ(failing.Counts().LastCompleteUnix, 0);
}

// Every thread that may be inside the client library keeps it loaded, whoever started it.
TEST(UnloadRule, ACollectionThreadKeepsTheLibraryLoadedAfterItsCollectionIsGone) {
    // ThreadsRunning and the unload rule cover the whole process, so threads left by earlier tests
    // must end before anything is counted.
    ASSERT_TRUE(TThreadKeeper::WaitUntil(std::chrono::steady_clock::now() + 10s));
    auto gatePointer = std::make_shared<TGatedCollect>();
    TGatedCollect& gate = *gatePointer;
    {
        TSharedCollection shared(Settings(), gate.Function(), 100ms);
        EXPECT_TRUE(shared.Scrape().Collection.Failure);
        ASSERT_TRUE(gate.WaitStarted(1));
    }
    EXPECT_EQ(TSharedCollection::ThreadsRunning(), 1);
    EXPECT_FALSE(UnloadClientLibraryIfIdle());
    gate.Open();
    // Opening the gate only lets the thread go on; it must have ended before the library may be
    // unloaded.
    ASSERT_TRUE(TThreadKeeper::WaitUntil(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(TSharedCollection::ThreadsRunning(), 0);
    EXPECT_TRUE(UnloadClientLibraryIfIdle());
}

// A group of the test's own, so its thread is not among those that TSharedCollection counts.
constexpr TThreadGroup Elsewhere("elsewhere");

TEST(UnloadRule, AThreadOfAnyOtherKindKeepsTheLibraryLoaded) {
    ASSERT_TRUE(TThreadKeeper::WaitUntil(std::chrono::steady_clock::now() + 10s));
    std::promise<void> opener;
    // The thread ignores its stop token and ends only when the promise is set. It holds its own
    // shared future, so it does not refer to the test's locals.
    TThreadKeeper::HandOver(TThreadKeeper::Start(
        Elsewhere, [opened = opener.get_future().share()](std::stop_token) { opened.wait(); }));
    // No collection thread exists, yet the unload is refused: the rule looks at more than this one
    // count.
    EXPECT_EQ(TSharedCollection::ThreadsRunning(), 0);
    EXPECT_FALSE(UnloadClientLibraryIfIdle());
    opener.set_value();
    ASSERT_TRUE(TThreadKeeper::WaitUntil(std::chrono::steady_clock::now() + 10s));
    EXPECT_TRUE(UnloadClientLibraryIfIdle());
}

} // namespace
