// A cycle on a thread of its own, given up once a call makes no progress within the bound.
#include "collector/Cycle.h"

#include "base/Format.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrel {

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
            // Out of the library once the collector is gone; counted off before the outcome is
            // published, so whoever it wakes never takes this thread for a stuck one.
            --boundedCyclesRunning;
            {
                const std::lock_guard guard(run->lock);
                run->outcome = std::move(outcome);
                run->finished = true;
                run->changed.notify_all();
            }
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
