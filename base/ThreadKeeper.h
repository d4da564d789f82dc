// The one keeper of the process's threads: started, counted, handed over, joined.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace vantrel {

/// A kind of thread, counted apart among all the keeper's threads. Compared by address: each
/// kind is one object with static storage.
class TThreadGroup {
public:
    explicit constexpr TThreadGroup(const char* name) noexcept : FName(name) {}
    TThreadGroup(const TThreadGroup&) = delete;
    TThreadGroup& operator=(const TThreadGroup&) = delete;

    [[nodiscard]] const char* Name() const noexcept { return FName; }

private:
    const char* FName;
};

class TThreadKeeper;

/// The owner of one thread the keeper started, as std::jthread is: movable, not copyable,
/// empty once moved from, joined or handed over. Destroying an owner that still has its thread
/// asks it to stop and waits for it, so a thread whose call may never return is handed over
/// (TThreadKeeper::HandOver) instead.
class TKeptThread {
public:
    TKeptThread() noexcept = default;
    TKeptThread(TKeptThread&& other) noexcept;
    TKeptThread& operator=(TKeptThread&& other) noexcept;
    TKeptThread(const TKeptThread&) = delete;
    TKeptThread& operator=(const TKeptThread&) = delete;
    ~TKeptThread();

    /// True while this owner has a thread.
    [[nodiscard]] bool Owns() const noexcept { return FEntry != nullptr; }
    /// The source of the thread's stop token; a source without a state when empty.
    [[nodiscard]] std::stop_source StopSource() const noexcept;
    /// Asks the thread to stop; nothing when empty.
    void RequestStop() noexcept;
    /// Waits until the thread has ended and lets go of it; nothing when empty.
    void Join() noexcept;

    struct TEntry;

private:
    friend class TThreadKeeper;
    explicit TKeptThread(TEntry* entry) noexcept : FEntry(entry) {}

    /// Kept by the keeper; this owner only points at it.
    TEntry* FEntry = nullptr;
};

/// Every thread of the process that may be inside the client library, from its start until it
/// has ended and been joined; the client library may be unloaded only when none is alive.
///
/// A thread is owned (its TKeptThread joins it) or handed over: then nobody waits for it, it
/// stays counted until it ends by itself, and the next look at the threads joins it. A thread
/// still running at exit is let go with the process, so the keeper itself is never destroyed.
class TThreadKeeper {
public:
    using TClock = std::chrono::steady_clock;

    /// Starts `body` on a new thread of `group`. When no thread can be started it throws
    /// std::system_error and keeps nothing. `body` must not throw; it is destroyed on its
    /// thread before the thread counts as ended.
    static TKeptThread Start(const TThreadGroup& group, std::function<void(std::stop_token)> body);
    /// Takes over a thread whose call may not return: counted until it ends, never waited for.
    /// Nothing when `thread` is empty.
    static void HandOver(TKeptThread thread) noexcept;
    /// The threads started and not yet joined, of every group (the ended handed-over ones are
    /// joined first).
    static int Alive();
    /// The same for the threads of `group`.
    static int Alive(const TThreadGroup& group);
    /// Waits until every thread has ended, joining the handed-over ones; false when `deadline`
    /// came first.
    static bool WaitUntil(TClock::time_point deadline);
    /// The same for the threads of `group`.
    static bool WaitUntil(const TThreadGroup& group, TClock::time_point deadline);
};

} // namespace vantrel
