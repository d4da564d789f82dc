// The keeper of the process's threads: a list of them under one lock, each joined once ended.
#include "base/ThreadKeeper.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace vantrel {

struct TKeptThread::TEntry {
    std::jthread Thread;
    const TThreadGroup* Group = nullptr;
    /// The body has returned and been destroyed; guarded by the keeper's lock.
    bool Ended = false;
    /// A TKeptThread joins it; otherwise the keeper does once it has ended. Guarded likewise.
    bool Owned = true;
};

namespace {

using TEntry = TKeptThread::TEntry;

struct TKeeper {
    std::mutex Lock;
    std::condition_variable EndReported;
    std::list<TEntry> Entries;

    // Joins the ended threads nobody owns; the lock is held. Such a thread reported its end
    // and only leaves now, so the join is short.
    void Reap() {
        for (auto it = Entries.begin(); it != Entries.end();) {
            if (it->Ended && !it->Owned) {
                it->Thread.join();
                it = Entries.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool AllEnded(const TThreadGroup* group) const {
        return std::all_of(Entries.begin(), Entries.end(), [group](const TEntry& entry) {
            return entry.Ended || (group != nullptr && entry.Group != group);
        });
    }

    int Count(const TThreadGroup* group) const {
        return static_cast<int>(
            std::count_if(Entries.begin(), Entries.end(), [group](const TEntry& entry) {
                return group == nullptr || entry.Group == group;
            }));
    }
};

// Never destroyed: a thread let go at exit may still report its end while the process ends.
union TImmortalKeeper {
    TKeeper Keeper;
    TImmortalKeeper() : Keeper() {}
    ~TImmortalKeeper() {}
    TImmortalKeeper(const TImmortalKeeper&) = delete;
    TImmortalKeeper& operator=(const TImmortalKeeper&) = delete;
};

TKeeper& Keeper() {
    static TImmortalKeeper immortal;
    return immortal.Keeper;
}

int AliveIn(const TThreadGroup* group) {
    TKeeper& keeper = Keeper();
    const std::lock_guard guard(keeper.Lock);
    keeper.Reap();
    return keeper.Count(group);
}

bool WaitIn(const TThreadGroup* group, TThreadKeeper::TClock::time_point deadline) {
    TKeeper& keeper = Keeper();
    std::unique_lock wait(keeper.Lock);
    const bool ended =
        keeper.EndReported.wait_until(wait, deadline, [&] { return keeper.AllEnded(group); });
    keeper.Reap();
    return ended;
}

} // namespace

TKeptThread::TKeptThread(TKeptThread&& other) noexcept
    : FEntry(std::exchange(other.FEntry, nullptr)) {}

TKeptThread& TKeptThread::operator=(TKeptThread&& other) noexcept {
    if (this != &other) {
        RequestStop();
        Join();
        FEntry = std::exchange(other.FEntry, nullptr);
    }
    return *this;
}

TKeptThread::~TKeptThread() {
    RequestStop();
    Join();
}

std::stop_source TKeptThread::StopSource() const noexcept {
    if (FEntry == nullptr)
        return std::stop_source(std::nostopstate);
    return FEntry->Thread.get_stop_source();
}

void TKeptThread::RequestStop() noexcept {
    if (FEntry != nullptr)
        FEntry->Thread.request_stop();
}

void TKeptThread::Join() noexcept {
    if (FEntry == nullptr)
        return;
    // Outside the lock, which the thread takes to report its end; nobody else joins an owned
    // thread, and the list's other changes leave this entry where it is.
    FEntry->Thread.join();
    TKeeper& keeper = Keeper();
    const std::lock_guard guard(keeper.Lock);
    keeper.Entries.remove_if([this](const TEntry& entry) { return &entry == FEntry; });
    FEntry = nullptr;
}

TKeptThread TThreadKeeper::Start(const TThreadGroup& group,
                                 std::function<void(std::stop_token)> body) {
    TKeeper& keeper = Keeper();
    const std::lock_guard guard(keeper.Lock);
    keeper.Reap();
    TEntry& entry = keeper.Entries.emplace_back();
    entry.Group = &group;
    try {
        // The thread reports its end under the lock, which is held until its entry is whole.
        entry.Thread =
            std::jthread([&keeper, &entry, body = std::move(body)](std::stop_token stop) mutable {
                {
                    // Whatever the body holds goes before the thread counts as ended.
                    const std::function<void(std::stop_token)> own = std::move(body);
                    own(std::move(stop));
                }
                const std::lock_guard ended(keeper.Lock);
                entry.Ended = true;
                keeper.EndReported.notify_all();
            });
    } catch (...) {
        keeper.Entries.pop_back();
        throw;
    }
    return TKeptThread(&entry);
}

void TThreadKeeper::HandOver(TKeptThread thread) noexcept {
    if (thread.FEntry == nullptr)
        return;
    TKeeper& keeper = Keeper();
    const std::lock_guard guard(keeper.Lock);
    std::exchange(thread.FEntry, nullptr)->Owned = false;
    keeper.Reap();
}

int TThreadKeeper::Alive() {
    return AliveIn(nullptr);
}

int TThreadKeeper::Alive(const TThreadGroup& group) {
    return AliveIn(&group);
}

bool TThreadKeeper::WaitUntil(TClock::time_point deadline) {
    return WaitIn(nullptr, deadline);
}

bool TThreadKeeper::WaitUntil(const TThreadGroup& group, TClock::time_point deadline) {
    return WaitIn(&group, deadline);
}

} // namespace vantrel
