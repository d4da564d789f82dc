// One connection's server work on a thread of its own; results come back to the GUI thread.
#pragma once

#include "app/ConnectionMachine.h"
#include "collector/AttachmentAction.h"
#include "collector/ServerCollector.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

namespace vantrel {

/// The jobs a worker runs, each with the client-library calls of one window action.
enum class TWorkKind {
    Attach, ///< attach to the service manager (Connect)
    Cycle,  ///< one cycle: attach afresh when nothing is attached, then the snapshot
    Detach, ///< detach from the service manager, if attached (Disconnect)
};

/// What a job produced, handed to the GUI thread as a value with the job's identity.
struct TWorkResult {
    TWorkKind Kind = TWorkKind::Cycle;
    TJobId Id;
    /// The attach's, detach's or cycle's failure.
    std::exception_ptr Failure;
    /// The cycle's snapshot; empty when its attach failed.
    std::optional<TServerSnapshot> Snapshot;
    /// The failure says the connection is gone.
    bool ConnectionLost = false;
    /// A cycle that first acted on an attachment: the action, how many rows it changed, and
    /// its own failure (a refusal), apart from the cycle's.
    std::optional<TAttachmentAction> Action;
    std::int64_t ActionChanged = 0;
    std::exception_ptr ActionFailure;
};

/// Hands results to the receiver's thread; a window and every worker it started share one.
class TResultMailbox {
public:
    using THandler = std::function<void(TWorkResult result)>;
    /// `handler` runs on `receiver`'s thread.
    TResultMailbox(QObject* receiver, THandler handler);
    /// Posts from any thread; dropped once the mailbox is closed.
    void Post(TWorkResult result);
    /// Called on the receiver's thread before the receiver goes: nothing is posted afterwards.
    void Close();

private:
    std::mutex FLock;
    QObject* FReceiver;
    THandler FHandler;
};

/// Runs one connection's jobs, one after another, on a thread of its own that creates, uses and
/// destroys the connection's components; no other thread touches them.
///
/// Destroying the worker abandons it unless FinishQueued was called: queued jobs are dropped, a
/// running cycle stops before its next call, and a running call's result is dropped when the
/// call returns; the thread then lets go of every attachment and ends on its own. Nothing here
/// waits for a call that may never return.
class TServerWorker {
public:
    /// Starts the thread; throws std::system_error, leaving nothing, when none can be started.
    TServerWorker(TConnectionSettings settings, std::shared_ptr<TResultMailbox> mailbox);
    ~TServerWorker();
    TServerWorker(const TServerWorker&) = delete;
    TServerWorker& operator=(const TServerWorker&) = delete;

    /// Queues a job; its result is posted with `id`. A cycle reads each database's
    /// attachments in detail when `details` is set, and first does `action` when given, so
    /// the tree it brings shows the action's effect.
    void Run(TWorkKind kind, TJobId id, bool details = false,
             std::optional<TAttachmentAction> action = std::nullopt);
    /// Lets the queued jobs run and post, then ends the thread; destroying the worker
    /// afterwards no longer abandons them.
    void FinishQueued();
    /// Abandons the worker now (see the class comment).
    void Abandon();
    /// True once the thread has let go of everything and ends.
    bool Ended() const;
    /// While a job runs: when it last began a call; nothing while the worker waits.
    std::optional<std::chrono::steady_clock::time_point> LastProgress() const;

    /// The number of worker threads not yet ended and joined, of every window.
    static int Running();
    /// Waits until every worker thread has ended; false when `timeout` passed first.
    static bool WaitForAll(std::chrono::milliseconds timeout);

    struct TShared;

private:
    std::shared_ptr<TShared> FShared;
    bool FFinishing = false;
};

} // namespace vantrel
