// The worker thread of one connection: a job queue, the collector, delivery to the GUI thread.
#include "app/ServerWorker.h"

#include "app/TestHooks.h"
#include "base/ThreadKeeper.h"
#include "client/CallProgress.h"
#include "client/FailureRules.h"
#include "collector/Cycle.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <stop_token>
#include <system_error>
#include <utility>

namespace vantrel {

using Clock = std::chrono::steady_clock;

struct TServerWorker::TShared {
    TShared(TConnectionSettings connection, std::shared_ptr<TResultMailbox> box)
        : settings(std::move(connection)), mailbox(std::move(box)) {}

    struct TJob {
        TWorkKind kind;
        TJobId id;
        bool details = false;
        std::optional<TAttachmentAction> action;
    };

    // The worker thread's alone: moved into its collector, the one copy that outlives a call.
    TConnectionSettings settings;
    const std::shared_ptr<TResultMailbox> mailbox;
    // Guarded by lock.
    std::mutex lock;
    std::condition_variable_any wake;
    std::deque<TJob> jobs;
    bool finishing = false;
    // Set once the thread has started; the thread itself reads only its own token.
    std::stop_source stop;
    std::atomic<bool> ended = false;
    std::atomic<bool> busy = false;
    std::atomic<Clock::rep> progress = 0;

    void Stamp() { progress = Clock::now().time_since_epoch().count(); }
};

TResultMailbox::TResultMailbox(QObject* receiver, THandler handler)
    : FReceiver(receiver), FHandler(std::move(handler)) {}

void TResultMailbox::Post(TWorkResult result) {
    const std::lock_guard guard(FLock);
    if (FReceiver == nullptr)
        return;
    // Posting is safe from any thread; the receiver cannot go while the lock is held, since
    // the mailbox is closed under the same lock first.
    QMetaObject::invokeMethod(
        FReceiver,
        [handler = FHandler, result = std::move(result)]() mutable { handler(std::move(result)); },
        Qt::QueuedConnection);
    TTestHooks::ResultPosted();
}

void TResultMailbox::Close() {
    const std::lock_guard guard(FLock);
    FReceiver = nullptr;
}

namespace {

constexpr TThreadGroup WorkerThreads("window worker");

TWorkResult Perform(TServerCollector& collector, const TServerWorker::TShared::TJob& job,
                    std::stop_token stop, TServerWorker::TShared& shared) {
    TWorkResult result;
    result.Kind = job.kind;
    result.Id = job.id;
    if (job.kind == TWorkKind::Cycle) {
        if (job.action && !stop.stop_requested()) {
            // On an attachment of its own; a refusal is the action's, and the cycle still runs.
            result.Action = job.action;
            shared.Stamp();
            try {
                result.ActionChanged = RunAttachmentAction(collector.Settings(), *job.action);
            } catch (...) {
                result.ActionFailure = std::current_exception();
            }
        }
        collector.SetDetails(job.details);
        TCycleOutcome outcome =
            RunCycle(collector, TCycleEnd::KeepAttached, stop, [&shared] { shared.Stamp(); });
        result.Snapshot = std::move(outcome.Snapshot);
        result.Failure = outcome.Failure;
        result.ConnectionLost = outcome.ConnectionLost;
        return result;
    }
    try {
        if (job.kind == TWorkKind::Attach)
            collector.Attach();
        else if (collector.Attached())
            collector.Detach();
    } catch (...) {
        result.Failure = std::current_exception();
        result.ConnectionLost = IsConnectionLost(result.Failure);
        // A lost connection has nothing more to say; no further call goes to it.
        if (result.ConnectionLost)
            collector.Drop();
    }
    return result;
}

void WorkerMain(std::stop_token stop, const std::shared_ptr<TServerWorker::TShared>& shared) {
    // Every client call of this thread is stamped as it begins: the watchdog bounds each call.
    const std::function<void()> stamp = [&shared] { shared->Stamp(); };
    const TCallProgressScope stamped(stamp);
    std::unique_ptr<TServerCollector> collector;
    std::exception_ptr creationFailure;
    try {
        collector = std::make_unique<TServerCollector>(std::move(shared->settings));
    } catch (...) {
        creationFailure = std::current_exception();
    }
    for (;;) {
        std::unique_lock wait(shared->lock);
        shared->wake.wait(wait, stop, [&] { return shared->finishing || !shared->jobs.empty(); });
        if (stop.stop_requested() || shared->jobs.empty())
            break;
        const TServerWorker::TShared::TJob job = shared->jobs.front();
        shared->jobs.pop_front();
        wait.unlock();
        shared->Stamp();
        shared->busy = true;
        TWorkResult result;
        if (collector) {
            result = Perform(*collector, job, stop, *shared);
        } else {
            // The components could not be created: every job fails with that.
            result.Kind = job.kind;
            result.Id = job.id;
            result.Failure = creationFailure;
        }
        shared->busy = false;
        // An abandoned job's result is dropped here already; the receiver checks it again.
        if (!stop.stop_requested())
            shared->mailbox->Post(std::move(result));
    }
    // The components go on the thread that used them; a still-attached one detaches here.
    collector.reset();
    shared->ended = true;
}

} // namespace

TServerWorker::TServerWorker(TConnectionSettings settings, std::shared_ptr<TResultMailbox> mailbox)
    : FShared(std::make_shared<TShared>(std::move(settings), std::move(mailbox))) {
    if (TTestHooks::TakeThreadStartRefusal())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    TKeptThread thread = TThreadKeeper::Start(
        WorkerThreads, [shared = FShared](std::stop_token stop) { WorkerMain(stop, shared); });
    FShared->stop = thread.StopSource();
    // Nobody waits for a worker: a stuck call's thread is left to end by itself.
    TThreadKeeper::HandOver(std::move(thread));
}

TServerWorker::~TServerWorker() {
    if (!FFinishing)
        Abandon();
}

void TServerWorker::Abandon() {
    {
        const std::lock_guard guard(FShared->lock);
        FShared->jobs.clear();
        FShared->finishing = true;
    }
    FShared->stop.request_stop();
}

void TServerWorker::Run(TWorkKind kind, TJobId id, bool details,
                        std::optional<TAttachmentAction> action) {
    const std::lock_guard guard(FShared->lock);
    FShared->jobs.push_back({kind, id, details, std::move(action)});
    FShared->wake.notify_all();
}

void TServerWorker::FinishQueued() {
    FFinishing = true;
    const std::lock_guard guard(FShared->lock);
    FShared->finishing = true;
    FShared->wake.notify_all();
}

bool TServerWorker::Ended() const {
    return FShared->ended;
}

std::optional<Clock::time_point> TServerWorker::LastProgress() const {
    if (!FShared->busy)
        return std::nullopt;
    return Clock::time_point(Clock::duration(FShared->progress.load()));
}

int TServerWorker::Running() {
    return TThreadKeeper::Alive(WorkerThreads);
}

bool TServerWorker::WaitForAll(std::chrono::milliseconds timeout) {
    return TThreadKeeper::WaitUntil(WorkerThreads, Clock::now() + timeout);
}

} // namespace vantrel
