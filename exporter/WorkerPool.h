// The worker processes of vantrel-exporter: each collection runs in a process the exporter
// supervises, so the client library's leaks, hangs and crashes cost a process, never the exporter.
#pragma once

#include "headless/Collection.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// Why a worker process was replaced.
enum class TWorkerEnd : std::uint8_t {
    /// It had made its number of collections.
    Recycled,
    /// Its resident memory passed the limit.
    Memory,
    /// Its collection passed the deadline, or a call it gave up on was still out.
    Stuck,
    /// It ended without an answer.
    Crashed,
    /// Its answer was not what the message format allows.
    Malformed,
};
inline constexpr std::size_t WorkerEndCount = 5;

/// The reason's label value on /metrics.
const char* WorkerEndName(TWorkerEnd end);

/// When workers are replaced and how many run.
struct TWorkerLimits {
    /// Collections a worker makes before it is replaced.
    int MaxCollections = 1000;
    /// Resident bytes above which a worker is replaced after its collection.
    std::uint64_t MaxResidentBytes = std::uint64_t{256} << 20;
    /// Workers collecting at once; a collection asked beyond is refused at once.
    int MaxWorkers = 8;
    /// How long a worker asked to end (SIGTERM) has before SIGKILL.
    std::chrono::milliseconds Grace{1000};
};

/// The program a worker runs: its file, its arguments (the program's name first) and its
/// environment ("NAME=value"; the logins of the environment are never passed on).
struct TWorkerCommand {
    std::string Program;
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment;
};

/// This program in its worker mode, with this process's environment less ISC_USER and
/// ISC_PASSWORD.
TWorkerCommand SelfWorkerCommand(const std::string& workerOption);

/// One collection asked of the pool.
struct TWorkerJob {
    TConnectionSettings Settings;
    /// Seconds a single call may go without progress before the worker gives it up; 0: none.
    std::int32_t CallTimeout = 0;
    /// When the collection must have answered; a worker silent by then is ended.
    std::chrono::steady_clock::time_point Deadline;
    /// How long a worker that answered but still has a call given up on inside the library may
    /// wait for it before it is ended; never before the answer.
    std::chrono::steady_clock::time_point LingerUntil;
    /// Counts this caller's workers that wait so, until each has ended.
    std::shared_ptr<std::atomic<int>> Lingering;
};

/// What the pool did so far, for /metrics.
struct TWorkerFigures {
    int Alive = 0;
    int Busy = 0;
    std::int64_t Started = 0;
    std::array<std::int64_t, WorkerEndCount> Replaced{};
};

/// Runs collections in worker processes: one collection at a time per worker, at most
/// MaxWorkers at once, idle workers kept for the next collection. A worker whose call the worker
/// itself gave up on answers, then waits for that call (it never collects again) until the job's
/// LingerUntil; a caller that sees its Lingering count above 0 starts no new collection of the
/// same server, so a silent server costs one connection and one process.
///
/// Thread-safe. A collection never outlasts its deadline by more than the time a SIGTERM takes
/// to be sent: a worker that has not answered by then is ended (SIGTERM, then SIGKILL after the
/// grace) by the pool's own reaping thread, which is the only thread that waits for ending
/// processes.
class TWorkerPool {
public:
    using TClock = std::chrono::steady_clock;

    TWorkerPool(TWorkerCommand command, TWorkerLimits limits);
    /// Ends every worker: idle ones are asked to leave, each gets the grace, then SIGKILL; waits
    /// at most the grace and a second for them. No collection may be running.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    /// One collection in a worker, answered by the job's deadline; nothing when MaxWorkers
    /// workers collect or linger already. The collection's Failure says what went wrong, a
    /// worker's end included. Never throws.
    std::optional<TCollection> TryCollect(const TWorkerJob& job);

    /// TryCollect for a thread that may outlive the pool: the handle keeps what it needs alive,
    /// and once the pool has ended it answers at once that the exporter is stopping.
    std::function<std::optional<TCollection>(const TWorkerJob&)> Handle() const;

    TWorkerFigures Figures() const;
    /// The process ids of the workers alive now, idle or collecting.
    std::vector<int> WorkerIds() const;

    struct TState;

private:
    static std::optional<TCollection> Collect(const std::shared_ptr<TState>& kept,
                                              const TWorkerJob& job);

    std::shared_ptr<TState> FState;
};

/// The single-server mode's collection through `pool`: answered within `bound` (zero: a day), a
/// worker with a call given up on kept as long and counted in `lingering`; a full pool is the
/// collection's failure.
TCollect CollectThroughWorkers(TWorkerPool& pool, std::int32_t callTimeout,
                               std::chrono::milliseconds bound,
                               std::shared_ptr<std::atomic<int>> lingering);

} // namespace vantrel
