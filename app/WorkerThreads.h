// Every worker thread the program started, accounted for until it has ended and been joined.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace vantrel {

/// The process's worker threads. A thread is kept from its start until it has ended and been
/// joined: it reports its end, and the next look at the threads joins it. Nothing here waits
/// for a thread that has not ended, so a call that never returns holds nobody.
///
/// std::jthread with a std::stop_token rather than QThread: a stuck call's thread must be left
/// behind, and a QThread cannot be destroyed while it runs, while a std::jthread can be joined
/// once it reports its end or, at exit, be let go; its stop token carries the cancellation.
class TWorkerThreads {
public:
    /// Starts `body` on a new thread and returns the source of its stop token. When no thread
    /// can be started it throws std::system_error and keeps nothing.
    static std::stop_source Start(std::function<void(std::stop_token)> body);
    /// The threads started and not yet joined (an ended one is joined first).
    static int Running();
    /// Waits until every thread has ended and joins them; false when `timeout` passed first.
    static bool WaitForAll(std::chrono::milliseconds timeout);
};

} // namespace vantrel
