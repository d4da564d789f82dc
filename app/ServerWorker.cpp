// The worker thread of one connection: a job queue, the collector, delivery to the GUI thread.
#include "app/ServerWorker.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {

struct TServerWorker::TShared {
    explicit TShared(TConnectionSettings connection) : settings(std::move(connection)) {}

    struct TJob {
        TWorkKind kind;
        TDone done;
        bool details = false;
    };

    const TConnectionSettings settings;
    // Guarded by lock.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<TJob> jobs;
    // Also read without the lock, between databases.
    std::atomic<bool> abandoned = false;
    bool finishing = false;
    QObject* receiver = nullptr;
};

namespace {

// Every worker thread still running, so the program can tell whether any call is still out.
struct TRegistry {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<TServerWorker::TShared*> running;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

TWorkResult Perform(TServerCollector& collector, TWorkKind kind,
                    const std::atomic<bool>& abandoned) {
    TWorkResult result;
    result.Kind = kind;
    try {
        switch (kind) {
        case TWorkKind::Attach:
            collector.Attach();
            return result;
        case TWorkKind::Detach:
            collector.Detach();
            return result;
        case TWorkKind::Reattach:
            collector.Drop();
            collector.Attach();
            break;
        case TWorkKind::Collect:
            break;
        }
    } catch (...) {
        result.Failure = std::current_exception();
        result.ConnectionLost = IsConnectionLost(result.Failure);
        if (kind == TWorkKind::Reattach)
            collector.Drop();
        return result;
    }
    result.Snapshot = collector.Collect([&abandoned] { return abandoned.load(); });
    if (IsConnectionLost(result.Snapshot->Failure)) {
        // No further call goes to a connection that is gone.
        collector.Drop();
        result.ConnectionLost = true;
    }
    return result;
}

// A job that cannot run because the components could not be created fails with that failure.
TWorkResult Refused(TWorkKind kind, const std::exception_ptr& failure) {
    TWorkResult result;
    result.Kind = kind;
    result.Failure = failure;
    return result;
}

void Deliver(TServerWorker::TShared& shared, TServerWorker::TDone done, TWorkResult result) {
    const std::lock_guard guard(shared.lock);
    if (shared.abandoned || shared.receiver == nullptr)
        return;
    // Posting is safe from any thread; the receiver cannot go while the lock is held, since
    // it is forgotten under the same lock first.
    QMetaObject::invokeMethod(
        shared.receiver,
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

void WorkerMain(const std::shared_ptr<TServerWorker::TShared>& shared) {
    std::unique_ptr<TServerCollector> collector;
    std::exception_ptr creationFailure;
    try {
        collector = std::make_unique<TServerCollector>(shared->settings);
    } catch (...) {
        creationFailure = std::current_exception();
    }
    for (;;) {
        std::unique_lock wait(shared->lock);
        shared->wake.wait(
            wait, [&] { return shared->abandoned || shared->finishing || !shared->jobs.empty(); });
        if (shared->abandoned || shared->jobs.empty())
            break;
        TServerWorker::TShared::TJob job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        wait.unlock();
        if (collector)
            collector->SetDetails(job.details);
        TWorkResult result = collector ? Perform(*collector, job.kind, shared->abandoned)
                                       : Refused(job.kind, creationFailure);
        result.ServiceDetached = !collector || !collector->Attached();
        Deliver(*shared, std::move(job.done), std::move(result));
    }
    // The components go on the thread that used them; a still-attached one detaches here.
    collector.reset();
}

} // namespace

TServerWorker::TServerWorker(TConnectionSettings settings, QObject* receiver)
    : FShared(std::make_shared<TShared>(std::move(settings))) {
    FShared->receiver = receiver;
    TRegistry& registry = Registry();
    {
        const std::lock_guard guard(registry.lock);
        registry.running.push_back(FShared.get());
    }
    std::thread([shared = FShared] {
        WorkerMain(shared);
        TRegistry& registry = Registry();
        const std::lock_guard guard(registry.lock);
        registry.running.erase(
            std::remove(registry.running.begin(), registry.running.end(), shared.get()),
            registry.running.end());
        registry.ended.notify_all();
    }).detach();
}

TServerWorker::~TServerWorker() {
    const std::lock_guard guard(FShared->lock);
    if (!FFinishing) {
        FShared->abandoned = true;
        FShared->jobs.clear();
    }
    FShared->finishing = true;
    FShared->wake.notify_all();
}

void TServerWorker::Run(TWorkKind kind, TDone done, bool details) {
    const std::lock_guard guard(FShared->lock);
    FShared->jobs.push_back({kind, std::move(done), details});
    FShared->wake.notify_all();
}

void TServerWorker::FinishQueued() {
    FFinishing = true;
}

void TServerWorker::ForgetReceiver(const QObject* receiver) {
    TRegistry& registry = Registry();
    const std::lock_guard guard(registry.lock);
    for (TShared* shared : registry.running) {
        const std::lock_guard sharedGuard(shared->lock);
        if (shared->receiver == receiver)
            shared->receiver = nullptr;
    }
}

bool TServerWorker::WaitForAll(std::chrono::milliseconds timeout) {
    TRegistry& registry = Registry();
    std::unique_lock wait(registry.lock);
    return registry.ended.wait_for(wait, timeout, [&] { return registry.running.empty(); });
}

int TServerWorker::Running() {
    TRegistry& registry = Registry();
    const std::lock_guard guard(registry.lock);
    return static_cast<int>(registry.running.size());
}

} // namespace vantrel
