// The keeper of threads: a stuck thread counted until it ends, deadlines, owners and groups.
#include "base/ThreadKeeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Starts real threads in two groups and watches the keeper's counts as they block, stop and end.
// The keeper is used through static calls, so its counts outlive a test, and the fixture waits for
// leftovers before and after. A thread either stays with its TKeptThread, which joins it, or is
// handed over, after which a successful wait finds it gone from the count. Gates stand for bodies
// that ignore a stop request; WaitForStop is the one that obeys it.
constexpr TThreadGroup Stuck("stuck");
constexpr TThreadGroup Other("other");

using Clock = TThreadKeeper::TClock;

// Blocks until the test opens it; stands for a call that does not return.
struct TGate {
    // Declared before Opened, whose initialiser takes its future. A gate can be opened only once,
    // as a second set_value throws; if a test leaves early, destroying the promise also releases
    // the waiting threads.
    std::promise<void> Opener;
    std::shared_future<void> Opened = Opener.get_future().share();
    void Open() { Opener.set_value(); }
};

// Waits for a stop request on its thread's own token.
void WaitForStop(const std::stop_token& stop) {
    std::mutex lock;
    // The _any variant is needed for a wait that takes a stop token. The predicate below is
    // constantly false, so spurious wake-ups are ignored and only a stop request ends the wait.
    std::condition_variable_any asked;
    std::unique_lock wait(lock);
    asked.wait(wait, stop, [] { return false; });
}

class ThreadKeeper : public ::testing::Test {
protected:
    // ASSERT here keeps the test body from running on counts left by an earlier test. The ten
    // seconds are an upper limit, not a delay.
    void SetUp() override { ASSERT_TRUE(TThreadKeeper::WaitUntil(Clock::now() + 10s)); }
    void TearDown() override { EXPECT_TRUE(TThreadKeeper::WaitUntil(Clock::now() + 10s)); }
};

TEST_F(ThreadKeeper, AHandedOverThreadIsCountedUntilItEndsAndAWaitKeepsItsDeadline) {
    TGate gate;
    TThreadKeeper::HandOver(
        TThreadKeeper::Start(Stuck, [opened = gate.Opened](std::stop_token) { opened.wait(); }));
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 1);
    EXPECT_EQ(TThreadKeeper::Alive(), 1);

    const auto started = Clock::now();
    const auto deadline = started + 100ms;
    EXPECT_FALSE(TThreadKeeper::WaitUntil(Stuck, deadline));
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_FALSE(TThreadKeeper::WaitUntil(deadline));
    // A deadline gone already is an answer at once, still false.
    EXPECT_FALSE(TThreadKeeper::WaitUntil(started));
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 1);

    gate.Open();
    EXPECT_TRUE(TThreadKeeper::WaitUntil(Stuck, Clock::now() + 10s));
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 0);
    EXPECT_EQ(TThreadKeeper::Alive(), 0);
}

TEST_F(ThreadKeeper, AHandedOverThreadStillTakesItsStopRequest) {
    TKeptThread thread = TThreadKeeper::Start(Stuck, WaitForStop);
    // Taken before the hand-over, which empties the owner; afterwards this is the test's only way
    // to ask for a stop.
    std::stop_source stop = thread.StopSource();
    ASSERT_TRUE(stop.stop_possible());
    TThreadKeeper::HandOver(std::move(thread));
    EXPECT_FALSE(thread.Owns());
    EXPECT_FALSE(TThreadKeeper::WaitUntil(Stuck, Clock::now() + 50ms));
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 1);
    stop.request_stop();
    EXPECT_TRUE(TThreadKeeper::WaitUntil(Stuck, Clock::now() + 10s));
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 0);
}

TEST_F(ThreadKeeper, AnOwnerAsksItsThreadToStopAndJoinsItWhenDestroyed) {
    {
        const TKeptThread thread = TThreadKeeper::Start(Stuck, WaitForStop);
        EXPECT_TRUE(thread.Owns());
        EXPECT_EQ(TThreadKeeper::Alive(Stuck), 1);
    }
    // Joined by then: no wait needed to see it gone.
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 0);
}

TEST_F(ThreadKeeper, AnOwnedThreadThatEndedCountsUntilItsOwnerJoinsIt) {
    TKeptThread thread = TThreadKeeper::Start(Stuck, [](std::stop_token) {});
    // Ended is not joined: the keeper leaves an owned thread to its owner.
    ASSERT_TRUE(TThreadKeeper::WaitUntil(Stuck, Clock::now() + 10s));
    // The wait is satisfied once the body has ended, but the count drops only at the join, so the
    // two can disagree for an owned thread.
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 1);
    thread.Join();
    EXPECT_FALSE(thread.Owns());
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 0);
}

TEST_F(ThreadKeeper, AMovedOwnerCarriesTheThreadAndTheEmptyOneHasNone) {
    TKeptThread first = TThreadKeeper::Start(Stuck, WaitForStop);
    TKeptThread second = std::move(first);
    EXPECT_FALSE(first.Owns());
    EXPECT_FALSE(first.StopSource().stop_possible());
    // Handing over an empty owner changes nothing: the count stays 1 for the thread that second
    // now owns.
    TThreadKeeper::HandOver(std::move(first));
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 1);
    // The body returns only on a stop request, so the request comes before the join.
    second.RequestStop();
    second.Join();
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 0);
}

TEST_F(ThreadKeeper, GroupsAreCountedAndWaitedForApartAndTogether) {
    TGate stuck;
    TGate other;
    TThreadKeeper::HandOver(
        TThreadKeeper::Start(Stuck, [opened = stuck.Opened](std::stop_token) { opened.wait(); }));
    TThreadKeeper::HandOver(
        TThreadKeeper::Start(Stuck, [opened = stuck.Opened](std::stop_token) { opened.wait(); }));
    TThreadKeeper::HandOver(
        TThreadKeeper::Start(Other, [opened = other.Opened](std::stop_token) { opened.wait(); }));
    EXPECT_EQ(TThreadKeeper::Alive(Stuck), 2);
    EXPECT_EQ(TThreadKeeper::Alive(Other), 1);
    EXPECT_EQ(TThreadKeeper::Alive(), 3);

    other.Open();
    EXPECT_TRUE(TThreadKeeper::WaitUntil(Other, Clock::now() + 10s));
    EXPECT_EQ(TThreadKeeper::Alive(Other), 0);
    // The other group's end is not the whole keeper's.
    EXPECT_FALSE(TThreadKeeper::WaitUntil(Clock::now() + 50ms));
    EXPECT_EQ(TThreadKeeper::Alive(), 2);

    stuck.Open();
    EXPECT_TRUE(TThreadKeeper::WaitUntil(Clock::now() + 10s));
    EXPECT_EQ(TThreadKeeper::Alive(), 0);
}

TEST_F(ThreadKeeper, WhatTheBodyHoldsIsGoneBeforeTheThreadCountsAsEnded) {
    const auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    TGate gate;
    TThreadKeeper::HandOver(TThreadKeeper::Start(
        Stuck, [held, opened = gate.Opened](std::stop_token) { opened.wait(); }));
    // One reference is the test's and one the body's, so starting the thread left no spare copy of
    // the closure.
    EXPECT_EQ(watch.use_count(), 2);
    gate.Open();
    ASSERT_TRUE(TThreadKeeper::WaitUntil(Stuck, Clock::now() + 10s));
    // Only the test's own reference remains, so the closure was destroyed before the wait reported
    // the end.
    EXPECT_EQ(watch.use_count(), 1);
}

} // namespace
