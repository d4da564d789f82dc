// The keeper of the worker threads: started, reported ended, joined.
#include "app/WorkerThreads.h"

#include "app/TestHooks.h"

#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel {

namespace {

struct TEntry {
    std::jthread Thread;
    bool Ended = false;
};

struct TKeeper {
    std::mutex Lock;
    std::condition_variable EndReported;
    std::list<TEntry> Entries;

    ~TKeeper() {
        // At exit a thread still in a call is let go; the operating system ends it.
        for (TEntry& entry : Entries) {
            if (entry.Ended)
                entry.Thread.join();
            else
                entry.Thread.detach();
        }
    }

    // Joins the threads that reported their end; the lock is held.
    void Reap() {
        for (auto it = Entries.begin(); it != Entries.end();) {
            if (it->Ended) {
                it->Thread.join();
                it = Entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

TKeeper& Keeper() {
    static TKeeper keeper;
    return keeper;
}

} // namespace

std::stop_source TWorkerThreads::Start(std::function<void(std::stop_token)> body) {
    if (TTestHooks::TakeThreadStartRefusal())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    TKeeper& keeper = Keeper();
    const std::lock_guard guard(keeper.Lock);
    keeper.Reap();
    TEntry& entry = keeper.Entries.emplace_back();
    try {
        // The thread reports its end under the lock, which is held until its entry is whole.
        entry.Thread =
            std::jthread([&keeper, &entry, body = std::move(body)](std::stop_token stop) {
                body(stop);
                const std::lock_guard ended(keeper.Lock);
                entry.Ended = true;
                keeper.EndReported.notify_all();
            });
    } catch (...) {
        keeper.Entries.pop_back();
        throw;
    }
    return entry.Thread.get_stop_source();
}

int TWorkerThreads::Running() {
    TKeeper& keeper = Keeper();
    const std::lock_guard guard(keeper.Lock);
    keeper.Reap();
    return static_cast<int>(keeper.Entries.size());
}

bool TWorkerThreads::WaitForAll(std::chrono::milliseconds timeout) {
    TKeeper& keeper = Keeper();
    std::unique_lock wait(keeper.Lock);
    const bool ended = keeper.EndReported.wait_for(wait, timeout, [&] {
        for (const TEntry& entry : keeper.Entries)
            if (!entry.Ended)
                return false;
        return true;
    });
    keeper.Reap();
    return ended;
}

} // namespace vantrel
