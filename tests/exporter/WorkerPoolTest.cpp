// Worker processes over the fake client library: collections in a process of their own, and a
// stuck, crashed, lying or growing worker costing one collection and one process.
#include "exporter/WorkerPool.h"
#include "exporter/ProcessFiles.h"

#include "client/FailureRules.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

using TClock = TWorkerPool::TClock;

TWorkerCommand FakeWorker() {
    TWorkerCommand command;
    command.Program = VANTREL_FAKE_WORKER;
    command.Arguments = {"vantrel-fake-worker"};
    command.Environment = {"PATH=/usr/bin:/bin"};
    return command;
}

// The host name is what picks the fake worker's behaviour: "srv" answers normally, while names
// such as "stuck", "abort", "grow" or "giveup" bring on the trouble a test is about.
TConnectionSettings Target(const std::string& host) {
    TConnectionSettings settings;
    settings.Protocol = TProtocol::TCP;
    settings.ServerName = host + "/3050";
    settings.UserName = "MONITOR";
    settings.Password = TSecret("pw");
    settings.ConnectTimeout = 5;
    settings.CollectConnections = 1;
    return settings;
}

TWorkerJob Job(const std::string& host, TClock::duration within = 10s,
               std::int32_t callTimeout = 0) {
    TWorkerJob job;
    job.Settings = Target(host);
    job.CallTimeout = callTimeout;
    // The deadline runs from the moment the job is built, not from when the pool takes it, so a
    // job has to be made right before its use.
    job.Deadline = TClock::now() + within;
    job.LingerUntil = job.Deadline;
    return job;
}

// An empty result from TryCollect means that the pool had no place for the job. That fails the
// test here, and a blank collection is returned so that the caller can go on without a check of
// its own.
TCollection Collect(TWorkerPool& pool, const std::string& host, TClock::duration within = 10s,
                    std::int32_t callTimeout = 0) {
    auto collection = pool.TryCollect(Job(host, within, callTimeout));
    EXPECT_TRUE(collection.has_value()) << host;
    return collection ? std::move(*collection) : TCollection{};
}

std::string Failure(const TCollection& collection) {
    return FailureMessage(collection.Failure);
}

// Every thread of this process.
int Threads() {
    return vantrel::testing::Entries("/proc/self/task");
}

// Whether a file mapped into this process has `part` in its name.
bool Mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// True once no process `pid` is left (reaped, so not even a zombie).
bool Gone(int pid) {
    for (int i = 0; i < 500; ++i) {
        // Signal 0 delivers nothing and only asks whether the process exists. A zombie still
        // exists, so ESRCH comes only after the pool has reaped its worker; any other error, such
        // as a missing permission, does not count as gone.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::int64_t Replaced(const TWorkerPool& pool, TWorkerEnd end) {
    // The replacements are kept in an array with one counter per TWorkerEnd, indexed by the enum's
    // value.
    return pool.Figures().Replaced[static_cast<std::size_t>(end)];
}

TEST(ExporterProcessWorkers, ACollectionRunsInAWorkerThatStaysForTheNextAndLoadsNoLibraryHere) {
    TWorkerPool pool(FakeWorker(), {});
    const TCollection first = Collect(pool, "srv");
    ASSERT_EQ(first.Failure, nullptr) << Failure(first);
    ASSERT_EQ(first.Snapshot.Databases.size(), 1u);
    EXPECT_EQ(first.Snapshot.Databases[0].Path, "/db/srv.fdb");
    EXPECT_EQ(first.Snapshot.Databases[0].UserNames,
              (std::vector<std::string>{"SYSDBA", "MONITOR"}));
    EXPECT_EQ(first.Snapshot.AttachmentCount, 2);
    EXPECT_TRUE(first.Times.CollectedAt.isValid());
    const std::vector<int> workers = pool.WorkerIds();
    ASSERT_EQ(workers.size(), 1u);

    const TCollection second = Collect(pool, "other");
    ASSERT_EQ(second.Failure, nullptr) << Failure(second);
    EXPECT_EQ(second.Snapshot.Databases[0].Path, "/db/other.fdb");
    // The same process id and a single start show that the second collection reused the idle
    // worker.
    EXPECT_EQ(pool.WorkerIds(), workers);
    EXPECT_EQ(pool.Figures().Started, 1);
    EXPECT_EQ(pool.Figures().Alive, 1);
    // The client library is mapped in the worker alone; this process must not have loaded it,
    // neither the fake nor the real one.
    EXPECT_FALSE(Mapped("fake_client"));
    EXPECT_FALSE(Mapped("fbclient"));
}

TEST(ExporterProcessWorkers, AStuckCallEndsItsWorkerByTheDeadlineAndTheNextCollectionWorks) {
    TWorkerLimits limits;
    limits.Grace = 200ms;
    TWorkerPool pool(FakeWorker(), limits);
    // A plain collection first, so that the pool has a worker and whatever threads it needs before
    // they are counted. The idle worker noted below is the one that the stuck job then gets.
    ASSERT_EQ(Collect(pool, "srv").Failure, nullptr);
    const int threads = Threads();
    const int stuckPid = pool.WorkerIds().at(0);

    const auto started = TClock::now();
    const TCollection stuck = Collect(pool, "stuck", 1s);
    const auto took = TClock::now() - started;
    EXPECT_GE(took, 1s);
    // Ended by the deadline, not by the stuck call: the slack is for a loaded machine.
    EXPECT_LT(took, 4s);
    EXPECT_EQ(Failure(stuck), "the collection did not end within 1.0 s: its worker process was "
                              "ended");
    EXPECT_EQ(Replaced(pool, TWorkerEnd::Stuck), 1);
    EXPECT_TRUE(Gone(stuckPid));

    const TCollection next = Collect(pool, "srv");
    EXPECT_EQ(next.Failure, nullptr) << Failure(next);
    EXPECT_EQ(pool.Figures().Started, 2);
    // The stuck call cost a process; no thread of this one waits for it.
    EXPECT_EQ(Threads(), threads);
}

TEST(ExporterProcessWorkers, AWorkerThatAbortsCostsOneCollectionAndSaysHowItEnded) {
    TWorkerPool pool(FakeWorker(), {});
    const TCollection crashed = Collect(pool, "abort");
    EXPECT_EQ(Failure(crashed),
              "the worker process was ended by signal 6 (SIGABRT) before it answered");
    EXPECT_EQ(Replaced(pool, TWorkerEnd::Crashed), 1);
    // The pool itself is unharmed: the next collection gets a new worker, the only one alive
    // afterwards.
    const TCollection next = Collect(pool, "srv");
    EXPECT_EQ(next.Failure, nullptr) << Failure(next);
    EXPECT_EQ(pool.Figures().Alive, 1);
}

TEST(ExporterProcessWorkers, AWorkerIsReplacedAfterItsNumberOfCollections) {
    TWorkerLimits limits;
    limits.MaxCollections = 2;
    TWorkerPool pool(FakeWorker(), limits);
    std::vector<int> seen;
    // With two collections per worker, the ids read after each of the five are A, none, B, none,
    // C, where none is noted as 0. That makes three starts and two replacements, and the last
    // worker is still waiting for its second collection.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Collect(pool, "srv").Failure, nullptr);
        const std::vector<int> now = pool.WorkerIds();
        seen.push_back(now.empty() ? 0 : now.front());
    }
    // Two collections each: a worker is idle after its first and gone after its second.
    EXPECT_EQ(Replaced(pool, TWorkerEnd::Recycled), 2);
    EXPECT_EQ(pool.Figures().Started, 3);
    EXPECT_EQ(seen[1], 0);
    EXPECT_EQ(seen[3], 0);
    EXPECT_EQ(std::set<int>({seen[0], seen[2], seen[4]}).size(), 3u);
    EXPECT_NE(seen[4], 0);
    EXPECT_EQ(pool.Figures().Alive, 1);
}

// A worker's resident bytes after one plain collection: what a build's worker starts with.
std::uint64_t WorkerBaseline() {
    TWorkerPool pool(FakeWorker(), {});
    EXPECT_EQ(Collect(pool, "srv").Failure, nullptr);
    std::ifstream statm("/proc/" + std::to_string(pool.WorkerIds().at(0)) + "/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // The first two figures of statm are the total and the resident size, both in pages, hence the
    // multiplication by the page size.
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ExporterProcessWorkers, AWorkerOverTheMemoryLimitIsReplacedAfterItsCollection) {
    TWorkerLimits limits;
    // The limit is the measured start plus 20 MiB. At 8 MiB a collection the worker has grown by
    // 8, 16 and 24 MiB, so the third goes over; a fixed limit would depend on how the worker was
    // built.
    limits.MaxResidentBytes = WorkerBaseline() + (20u << 20);
    TWorkerPool pool(FakeWorker(), limits);
    // Each "grow" collection keeps 8 MiB more in its worker: the third passes the limit.
    int collections = 0;
    // The cap of 20 ends the loop if the limit never takes effect. Each collection must still
    // succeed, the third included, because the size is acted on only after the answer.
    while (Replaced(pool, TWorkerEnd::Memory) == 0 && collections < 20) {
        ASSERT_EQ(Collect(pool, "grow").Failure, nullptr);
        ++collections;
    }
    EXPECT_EQ(Replaced(pool, TWorkerEnd::Memory), 1);
    EXPECT_EQ(collections, 3);
    // A worker retired for its size is not replaced right away; the next collection starts the new
    // one.
    EXPECT_EQ(pool.Figures().Alive, 0);
    EXPECT_EQ(Collect(pool, "srv").Failure, nullptr);
}

TEST(ExporterProcessWorkers, AnAnswerTheFormatDoesNotAllowIsRefusedAndItsWorkerEnded) {
    struct Case {
        const char* host;
        const char* says;
    };
    const Case cases[] = {
        {"malformed", "the worker's answer was refused: the frame does not begin with the "
                      "worker messages' mark"},
        {"oversized", "the worker's answer was refused: the frame announces 16777217 bytes, more "
                      "than the 16777216 allowed"},
    };
    TWorkerPool pool(FakeWorker(), {});
    std::int64_t refused = 0;
    for (const Case& c : cases) {
        // A plain collection comes first in each round, so that an idle worker exists whose id is
        // known before it gets the bad job.
        ASSERT_EQ(Collect(pool, "srv").Failure, nullptr);
        const int pid = pool.WorkerIds().at(0);
        EXPECT_EQ(Failure(Collect(pool, c.host)), c.says);
        EXPECT_EQ(Replaced(pool, TWorkerEnd::Malformed), ++refused);
        EXPECT_TRUE(Gone(pid)) << c.host;
    }
    EXPECT_EQ(Collect(pool, "srv").Failure, nullptr);
}

TEST(ExporterProcessWorkers, AWorkerWithACallGivenUpOnLingersUntilItsLimitThenEnds) {
    TWorkerLimits limits;
    limits.MaxWorkers = 1;
    limits.Grace = 200ms;
    TWorkerPool pool(FakeWorker(), limits);
    // The call bound of 1 s is well within the 10 s deadline, so it is the worker that gives the
    // call up and answers, and the pool does not have to end it first.
    TWorkerJob job = Job("giveup", 10s, 1);
    job.LingerUntil = TClock::now() + 2500ms;
    // The pool raises this counter while a worker of the job lingers and lowers it when that
    // worker has ended; the test follows the lingering through it.
    job.Lingering = std::make_shared<std::atomic<int>>(0);
    const auto gaveUp = pool.TryCollect(job);
    ASSERT_TRUE(gaveUp.has_value());
    // The worker's own bound answered, and the worker waits for its call.
    EXPECT_EQ(Failure(*gaveUp), "The server did not answer within 1 s");
    // Counted as stuck as soon as it has answered, although the process is still alive and waiting
    // for its call.
    EXPECT_EQ(Replaced(pool, TWorkerEnd::Stuck), 1);
    EXPECT_EQ(job.Lingering->load(), 1);
    EXPECT_EQ(pool.Figures().Alive, 1);
    // It holds the one place, so nothing else collects meanwhile.
    EXPECT_FALSE(pool.TryCollect(Job("srv")).has_value());
    for (int i = 0; i < 500 && job.Lingering->load() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(job.Lingering->load(), 0);
    // The lingering must not be cut short: the place became free only once LingerUntil had passed.
    EXPECT_GE(TClock::now(), job.LingerUntil);
    EXPECT_EQ(Collect(pool, "srv").Failure, nullptr);
}

TEST(ExporterProcessWorkers, BeyondTheBoundACollectionIsRefusedAtOnce) {
    TWorkerLimits limits;
    limits.MaxWorkers = 1;
    TWorkerPool pool(FakeWorker(), limits);
    auto stuck = std::async(std::launch::async, [&] { return Collect(pool, "stuck", 2s); });
    // The stuck collection must hold the only worker before the next one is tried, or that one
    // might get the place itself.
    for (int i = 0; i < 500 && pool.Figures().Busy == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(pool.Figures().Busy, 1);
    EXPECT_FALSE(pool.TryCollect(Job("srv")).has_value());
    // At once: refused while the only worker is still held by the stuck collection.
    EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout);
    // Waits until the stuck job's 2 s deadline has ended its worker, which frees the place for the
    // last collection.
    EXPECT_NE(stuck.get().Failure, nullptr);
    EXPECT_EQ(Collect(pool, "srv").Failure, nullptr);
}

TEST(ExporterProcessWorkers, TheEndOfThePoolEndsItsWorkersWithinTheGrace) {
    std::vector<int> workers;
    const auto started = TClock::now();
    {
        TWorkerLimits limits;
        limits.Grace = 300ms;
        TWorkerPool pool(FakeWorker(), limits);
        ASSERT_EQ(Collect(pool, "srv").Failure, nullptr);
        // The ids are copied out because the pool is destroyed at the end of this block, and its
        // workers are checked after that.
        workers = pool.WorkerIds();
    }
    EXPECT_LT(TClock::now() - started, 3s);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_TRUE(Gone(workers[0]));
}

TEST(ExporterProcessWorkers, AProgramThatCannotStartIsTheCollectionsFailure) {
    TWorkerCommand missing = FakeWorker();
    missing.Program = "/nonexistent/worker";
    TWorkerPool pool(missing, {});
    // A failed start is an answer that carries a failure, unlike the empty result that a full pool
    // gives.
    EXPECT_EQ(Failure(Collect(pool, "srv")),
              "no worker process could be started: No such file or directory");
}

TEST(ExporterProcessWorkers, TheSelfCommandPassesNoLoginOfTheEnvironment) {
    ::setenv("ISC_PASSWORD", "from-env", 1);
    ::setenv("ISC_USER", "ENVUSER", 1);
    // The command reads the environment during this call, so the variables are set just before it
    // and removed straight after, and later tests do not inherit them.
    const TWorkerCommand self = SelfWorkerCommand("--worker");
    ::unsetenv("ISC_PASSWORD");
    ::unsetenv("ISC_USER");
    EXPECT_EQ(self.Program, "/proc/self/exe");
    EXPECT_EQ(self.Arguments, (std::vector<std::string>{"vantrel-exporter", "--worker"}));
    for (const std::string& variable : self.Environment) {
        // Looks for the values rather than the variables' names, so a login passed on under
        // another name would be found as well.
        EXPECT_EQ(variable.find("from-env"), std::string::npos);
        EXPECT_EQ(variable.find("ENVUSER"), std::string::npos);
    }
    // An empty environment would pass the loop above without a single check.
    EXPECT_FALSE(self.Environment.empty());
}

} // namespace

namespace {

TEST(ExporterProcessWorkers, AHandleThatOutlivesThePoolAnswersThatTheExporterStops) {
    // Declared outside the block so that it outlives the pool it came from.
    std::function<std::optional<TCollection>(const TWorkerJob&)> handle;
    {
        TWorkerPool pool(FakeWorker(), {});
        handle = pool.Handle();
        const auto collected = handle(Job("srv"));
        ASSERT_TRUE(collected.has_value());
        EXPECT_EQ(collected->Failure, nullptr) << Failure(*collected);
    }
    const auto late = handle(Job("srv"));
    // After the pool's end the handle still gives a value, one with a failure in it. An empty
    // result would look like a pool that is merely full.
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(Failure(*late), "the exporter is stopping");
}

} // namespace
