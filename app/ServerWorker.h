// One connection's server work on a thread of its own; results come back to the GUI thread.
#pragma once

#include "collector/ServerCollector.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace vantrel {

/// The jobs a worker runs, each with the client-library calls of one window action.
enum class TWorkKind {
    Attach,   ///< attach to the service manager (Connect)
    Collect,  ///< one cycle's snapshot
    Reattach, ///< let go of a lost connection, attach afresh, then one cycle's snapshot
    Detach,   ///< detach from the service manager (Disconnect)
};

/// What a job produced, handed to the GUI thread as a value.
struct TWorkResult {
    TWorkKind Kind = TWorkKind::Collect;
    /// An attach or detach that failed; a cycle's own failure travels in Snapshot.
    std::exception_ptr Failure;
    /// The cycle's snapshot (Collect, and Reattach after its attach succeeded).
    std::optional<TServerSnapshot> Snapshot;
    /// The connection is gone and the worker has let go of it.
    bool ConnectionLost = false;
    /// The service manager is no longer attached after the job (a failed call costs the
    /// handle): the next cycle attaches afresh.
    bool ServiceDetached = false;
};

/// Runs one connection's jobs, one after another, on a thread of its own that creates, uses and
/// destroys the connection's components; no other thread touches them.
///
/// Results are delivered through the receiver's event loop, never as exceptions across threads.
/// Destroying the worker abandons it: queued jobs are dropped, a running call's result is
/// dropped when the call returns, and the thread then lets go of every attachment and ends on
/// its own. Nothing here waits for a call that may never return.
class TServerWorker {
public:
    using TDone = std::function<void(TWorkResult result)>;

    /// Starts the thread. `receiver` lives on the GUI thread; `done` callbacks run there.
    TServerWorker(TConnectionSettings settings, QObject* receiver);
    ~TServerWorker();
    TServerWorker(const TServerWorker&) = delete;
    TServerWorker& operator=(const TServerWorker&) = delete;

    /// Queues a job; `done` runs on the receiver's thread with its result. A cycle reads each
    /// database's attachments in detail when `details` is set.
    void Run(TWorkKind kind, TDone done, bool details = false);
    /// Lets the queued jobs run and deliver, then ends the thread; destroying the worker
    /// afterwards no longer abandons them.
    void FinishQueued();

    /// Stops delivering to `receiver` from every worker, finished or abandoned ones included;
    /// call it before the receiver is destroyed.
    static void ForgetReceiver(const QObject* receiver);
    /// Waits until every worker thread has ended; false when `timeout` passed first.
    static bool WaitForAll(std::chrono::milliseconds timeout);
    /// The number of worker threads still running.
    static int Running();

    struct TShared;

private:
    std::shared_ptr<TShared> FShared;
    bool FFinishing = false;
};

} // namespace vantrel
