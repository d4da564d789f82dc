// A cycle on a thread of its own, given up once a call makes no progress within the bound.
#include "collector/Cycle.h"

#include "base/Format.h"
#include "base/ThreadKeeper.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vantrel {

namespace {

constexpr TThreadGroup BoundedCycleThreads("bounded cycle");

} // namespace

std::exception_ptr CallTimedOut(std::int32_t seconds) {
    return std::make_exception_ptr(
        Exception(Format("The server did not answer within %d s", {seconds})));
}

int BoundedCyclesRunning() {
    return TThreadKeeper::Alive(BoundedCycleThreads);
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
    TKeptThread thread;
    try {
        // The thread's copy of the settings is the collector's own: its password is wiped when
        // the collector goes, on that thread.
        thread = TThreadKeeper::Start(
            BoundedCycleThreads, [run, settings](std::stop_token stop) mutable {
                TCycleOutcome outcome;
                try {
                    TServerCollector collector(std::move(settings));
                    outcome = RunCycle(collector, TCycleEnd::Detach, stop, [&run] {
                        const std::lock_guard guard(run->lock);
                        run->progress = Clock::now();
                    });
                } catch (...) {
                    outcome.Failure = std::current_exception();
                }
                const std::lock_guard guard(run->lock);
                run->outcome = std::move(outcome);
                run->finished = true;
                run->changed.notify_all();
            });
    } catch (...) {
        TCycleOutcome refused;
        refused.Failure = std::current_exception();
        return refused;
    }
    // Declared after the thread, so it is let go before the thread is joined.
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
            thread.RequestStop();
            TThreadKeeper::HandOver(std::move(thread));
            TCycleOutcome given;
            given.Failure = CallTimedOut(callTimeout);
            given.ConnectionLost = true;
            return given;
        }
    }
    // Out of the library once the outcome is published: the join that follows is short, and
    // once this returns the thread no longer counts.
    return std::move(run->outcome);
}

} // namespace vantrel
