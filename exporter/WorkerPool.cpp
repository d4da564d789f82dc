// Starting, talking to, measuring and ending worker processes: posix_spawn, a socket pair per
// worker, poll with deadlines, and a reaping thread that alone waits for ending processes.
#include "exporter/WorkerPool.h"

#include "base/ScopeExit.h"
#include "base/Wipe.h"
#include "exporter/WorkerMessage.h"

#include <QDateTime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

// Runs collections in separate worker processes and turns whatever goes wrong with them into a
// failed collection or a refusal. A call to Collect takes a slot, takes an idle worker or spawns
// one, sends one request frame over the worker's socket and reads one answer frame before the
// job's deadline. Afterwards the worker goes back to the idle list, is handed to the reaper
// through End, or is left lingering there through Linger. The reaper thread signals and waits for
// processes on their way out, and an eventfd wakes it when the list changes. One mutex guards the
// shared state and is released during spawning, socket traffic and the reaper's poll.
extern char** environ;

namespace vantrel {

namespace {

using TClock = TWorkerPool::TClock;

// Owns a file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() { Close(); }
    // The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
    // owner.
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Close() noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        // Resetting to -1 makes a second Close do nothing; otherwise it could close an unrelated
        // descriptor that had since received the same number.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string SystemText(int error) {
    return std::strerror(error);
}

// One worker process and the parent's end of its socket.
struct TWorker {
    // Destroying a TWorker closes its descriptors but neither signals nor waits for the process,
    // so a worker being retired goes through End or Linger.
    pid_t Pid = -1;
    TFd Pidfd;
    TFd Channel;
    // Counts answers that were decoded and matched their request; Collect compares it with
    // MaxCollections.
    int Collections = 0;
};

// A worker on its way out, until the reaper has waited for it: asked to end (SIGTERM) at TermAt
// unless it was already, killed at KillAt.
struct TEnding {
    pid_t Pid = -1;
    TFd Pidfd;
    // Also marks an entry that still counts as lingering: while it is set, the entry holds one
    // unit of LingeringCount and of the job's own counter. Reap gives both back once, either when
    // it resets this field or when it erases the entry.
    std::optional<TClock::time_point> TermAt;
    TClock::time_point KillAt;
    // Keeps SIGKILL from being sent again and takes the expired KillAt out of the next wake-up
    // time.
    bool Killed = false;
    // The caller's counter, which may be null; sharing it keeps it alive until the reaper has
    // lowered it.
    std::shared_ptr<std::atomic<int>> Lingering;
    /// A lingering worker's channel stays open: its closing tells the worker to leave.
    TFd Channel;
};

// Rounded up: a wait cut to whole milliseconds downwards would give up before the deadline.
int MillisecondsUntil(TClock::time_point deadline) {
    // 1.2 ms left gives 2, and a deadline already passed gives 0. The result is capped at 60,000,
    // which also keeps a deadline 24 hours away within what poll takes.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left, 60'000));
}

// Closed stands for an orderly close and for any other socket error alike. After Late or Closed
// part of a frame may already have gone through, so the stream has lost its frame boundary and
// Collect ends the worker instead of using it again.
enum class TTransfer { Done, Late, Closed };

// Sends all of `bytes` by `deadline`.
TTransfer SendAll(int fd, std::span<const std::uint8_t> bytes, TClock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a worker that has gone show up as an error here instead of a SIGPIPE
        // that could end the whole exporter. MSG_DONTWAIT makes a full socket buffer return
        // EAGAIN, so that the waiting happens in poll, where it has a time limit.
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd, POLLOUT, 0};
            const int timeout = MillisecondsUntil(deadline);
            if (timeout == 0 || ::poll(&wait, 1, timeout) == 0)
                return TTransfer::Late;
            continue;
        }
        return TTransfer::Closed;
    }
    return TTransfer::Done;
}

// Receives exactly `bytes.size()` bytes by `deadline`.
TTransfer ReceiveAll(int fd, std::span<std::uint8_t> bytes, TClock::time_point deadline) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::recv(fd, bytes.data() + got, bytes.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // Zero means the other end closed. For an empty span the loop is never entered, so a
        // payload of length 0 counts as Done.
        if (n == 0)
            return TTransfer::Closed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait{fd, POLLIN, 0};
            const int timeout = MillisecondsUntil(deadline);
            if (timeout == 0)
                return TTransfer::Late;
            const int ready = ::poll(&wait, 1, timeout);
            // One poll waits 60 s at most, so its timeout alone does not mean the deadline has
            // passed: with 150 s left the waits are about 60, 60 and 30 s. An interrupted poll
            // simply goes round again.
            if (ready == 0 && TClock::now() >= deadline)
                return TTransfer::Late;
            continue;
        }
        return TTransfer::Closed;
    }
    return TTransfer::Done;
}

// What a wait status says, for the operator.
std::string StatusText(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // Gives the name without its prefix, or null for a number it does not know: signal 9 reads
        // "was ended by signal 9 (SIGKILL)".
        const char* name = ::sigabbrev_np(signal);
        return "was ended by signal " + std::to_string(signal) +
               (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
    }
    if (WIFEXITED(status))
        return "exited with code " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// The resident bytes of a process, from /proc; nothing when it cannot be read.
std::optional<std::uint64_t> ResidentBytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes are
    // 104,857,600 bytes.
    if (!(statm >> size >> resident))
        return std::nullopt;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The failure is stored in the collection rather than thrown, so callers get the start time and
// the duration along with the error.
TCollection Failed(const QDateTime& began, TClock::time_point started, std::string message) {
    TCollection failed;
    failed.Times.CollectedAt = began;
    failed.Times.Seconds = std::chrono::duration<double>(TClock::now() - started).count();
    failed.Failure = std::make_exception_ptr(Exception(std::move(message)));
    return failed;
}

std::string SecondsWords(TClock::duration span) {
    char text[32];
    // A negative span is written as 0.0, and 12.34 s as "12.3".
    const double seconds = std::max(0.0, std::chrono::duration<double>(span).count());
    const auto written =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
    return std::string(text, written.ptr);
}

} // namespace

const char* WorkerEndName(TWorkerEnd end) {
    switch (end) {
    case TWorkerEnd::Recycled:
        return "recycled";
    case TWorkerEnd::Memory:
        return "memory";
    case TWorkerEnd::Stuck:
        return "stuck";
    case TWorkerEnd::Crashed:
        return "crashed";
    case TWorkerEnd::Malformed:
        // Leaves the switch for the return below, which therefore also answers for a value without
        // a case: a new TWorkerEnd needs its own case or it is reported as malformed.
        break;
    }
    return "malformed";
}

TWorkerCommand SelfWorkerCommand(const std::string& workerOption) {
    TWorkerCommand command;
    // The running program's own file, even once a package upgrade replaced it on disk: the
    // worker then speaks the same message version.
    command.Program = "/proc/self/exe";
    // The first entry becomes the worker's argv[0]; the option after it is what the new process
    // gets to tell it apart from a normal start.
    command.Arguments = {"vantrel-exporter", workerOption};
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        // The client library would log in with these on its own where a module names none.
        if (entry.starts_with("ISC_USER=") || entry.starts_with("ISC_PASSWORD="))
            continue;
        command.Environment.emplace_back(entry);
    }
    return command;
}

// Held by shared_ptr from the pool and from each function made by Handle, so it can outlive the
// pool. Command and Limits are set before the reaper starts and only read afterwards, hence
// without the mutex; the lists and counters below are changed under it.
struct TWorkerPool::TState {
    TWorkerCommand Command;
    TWorkerLimits Limits;

    mutable std::mutex Mutex;
    std::vector<std::unique_ptr<TWorker>> Idle;
    // Process ids of workers with a collection under way. Busy can be higher, because it also
    // counts collections that have a slot but no process yet.
    std::vector<pid_t> Collecting;
    int Busy = 0;
    // Workers that wait for a call given up on; they count against MaxWorkers.
    int LingeringCount = 0;
    std::int64_t Started = 0;
    std::array<std::int64_t, WorkerEndCount> Replaced{};
    std::uint64_t NextRequest = 1;

    // The reaper's share, under the same mutex.
    std::vector<TEnding> Ending;
    bool Stopping = false;
    TClock::time_point StopBy{};
    TFd Wake;
    std::thread Reaper;

    void WakeReaper() const {
        const std::uint64_t one = 1;
        // The eventfd keeps its count until it is read, so a wake written before the reaper
        // reaches poll still ends that poll at once.
        [[maybe_unused]] const ssize_t written = ::write(Wake.Get(), &one, sizeof one);
    }

    static void Signal(const TEnding& ending, int signal) {
        // A process descriptor keeps meaning the same process. The plain id is the fallback, and
        // it holds only as long as nobody has waited for the process, since an ended child keeps
        // its id until then.
        if (ending.Pidfd.Valid())
            ::pidfd_send_signal(ending.Pidfd.Get(), signal, nullptr, 0);
        else
            ::kill(ending.Pid, signal);
    }

    // Hands a worker to the reaper; `terminate` sends SIGTERM now, otherwise the closed socket
    // tells it to leave. Counted under `reason` unless nothing is to be counted. One already
    // waited for is only counted: its process id may be another process's by now.
    void End(std::unique_ptr<TWorker> worker, bool terminate, std::optional<TWorkerEnd> reason,
             bool reaped = false) {
        // With `terminate` false this close is the only notice the worker gets.
        worker->Channel.Close();
        const std::lock_guard lock(Mutex);
        if (reason)
            ++Replaced[static_cast<std::size_t>(*reason)];
        if (reaped)
            return;
        TEnding ending;
        ending.Pid = worker->Pid;
        ending.Pidfd = std::move(worker->Pidfd);
        if (terminate)
            Signal(ending, SIGTERM);
        // TermAt stays empty, so a worker that ignores the closed socket gets no SIGTERM later;
        // the reaper goes straight to SIGKILL after the grace.
        ending.KillAt = TClock::now() + Limits.Grace;
        Ending.push_back(std::move(ending));
        WakeReaper();
    }

    // Hands a worker that still waits for a call given up on to the reaper, which ends it at
    // `until` unless it has ended by itself.
    void Linger(std::unique_ptr<TWorker> worker, TClock::time_point until,
                std::shared_ptr<std::atomic<int>> lingering) {
        const std::lock_guard lock(Mutex);
        ++Replaced[static_cast<std::size_t>(TWorkerEnd::Stuck)];
        TEnding ending;
        ending.Pid = worker->Pid;
        ending.Pidfd = std::move(worker->Pidfd);
        // A time already past becomes now. With `until` at 10 s and a grace of 2 s, SIGTERM is due
        // at 10 s and SIGKILL at 12 s.
        ending.TermAt = std::max(until, TClock::now());
        ending.KillAt = *ending.TermAt + Limits.Grace;
        ending.Lingering = std::move(lingering);
        ending.Channel = std::move(worker->Channel);
        if (ending.Lingering)
            ++*ending.Lingering;
        ++LingeringCount;
        Ending.push_back(std::move(ending));
        WakeReaper();
    }

    // Waits for processes handed over: reaps those that ended, kills those past their grace.
    void Reap() {
        std::unique_lock lock(Mutex);
        for (;;) {
            const auto now = TClock::now();
            for (auto it = Ending.begin(); it != Ending.end();) {
                int status = 0;
                // Comes before any signal in the same pass, so a plain process id used below still
                // belongs to this child. ECHILD means there is nothing left to wait for, and the
                // entry is dropped just the same.
                const pid_t reaped = ::waitpid(it->Pid, &status, WNOHANG);
                if (reaped == it->Pid || (reaped < 0 && errno == ECHILD)) {
                    if (it->TermAt) {
                        --LingeringCount;
                        if (it->Lingering)
                            --*it->Lingering;
                    }
                    it = Ending.erase(it);
                    continue;
                }
                // Stopping brings the end of a lingering worker forward. If it was due SIGTERM at
                // 10 s and SIGKILL at 12 s and the pool stops at 4 s with a grace of 2 s, it gets
                // SIGTERM at about 4 s and SIGKILL at about 6 s.
                if (it->TermAt && (now >= *it->TermAt || Stopping)) {
                    it->Channel.Close();
                    Signal(*it, SIGTERM);
                    it->KillAt = std::min(it->KillAt, now + Limits.Grace);
                    it->TermAt.reset();
                    --LingeringCount;
                    if (it->Lingering)
                        --*it->Lingering;
                }
                if (!it->Killed && now >= it->KillAt) {
                    Signal(*it, SIGKILL);
                    it->Killed = true;
                }
                ++it;
            }
            // StopBy bounds the destructor's join: a process that does not go away even after
            // SIGKILL cannot hold the reaper for longer.
            if (Stopping && (Ending.empty() || now >= StopBy))
                return;
            std::vector<pollfd> watched{{Wake.Get(), POLLIN, 0}};
            auto next = now + std::chrono::seconds(60);
            bool withoutPidfd = false;
            for (const TEnding& ending : Ending) {
                if (ending.Pidfd.Valid())
                    watched.push_back({ending.Pidfd.Get(), POLLIN, 0});
                else
                    withoutPidfd = true;
                if (ending.TermAt)
                    next = std::min(next, *ending.TermAt);
                // A killed process has no deadline left. Counting its past KillAt would cut each
                // wait to almost nothing until the process is gone.
                if (!ending.Killed)
                    next = std::min(next, ending.KillAt);
            }
            if (Stopping)
                next = std::min(next, StopBy);
            int timeout = MillisecondsUntil(next);
            // Without a process descriptor only a look now and then tells that it ended.
            if (withoutPidfd)
                timeout = std::min(timeout, 50);
            // Collections may hand over more workers during the wait. The descriptors in `watched`
            // stay open meanwhile, because only this thread removes entries from Ending.
            lock.unlock();
            ::poll(watched.data(), watched.size(), timeout + 1);
            std::uint64_t count = 0;
            // Resets the eventfd, or the next poll would return at once. It is non-blocking, so
            // the read also returns when it was a process descriptor or the timeout that ended the
            // poll.
            [[maybe_unused]] const ssize_t drained = ::read(Wake.Get(), &count, sizeof count);
            lock.lock();
        }
    }

    // A new worker, or what kept it from starting.
    std::variant<std::unique_ptr<TWorker>, std::string> Spawn() {
        int pair[2] = {-1, -1};
        // Close-on-exec keeps both ends out of other workers spawned at the same time. An
        // inherited copy would hold the socket open after its worker had died, and the parent
        // would see no end of stream.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return "no socket for a worker process: " + SystemText(errno);
        TFd parentEnd(pair[0]);
        // The parent's copy closes when this method returns; from then on the worker's exit closes
        // the other end.
        TFd childEnd(pair[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const TScopeExit freeActions([&] { posix_spawn_file_actions_destroy(&actions); });
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Whatever the library prints goes to the exporter's log, never into the messages.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
        // The worker finds its socket as descriptor 3, and the copy there stays open across exec.
        posix_spawn_file_actions_adddup2(&actions, childEnd.Get(), 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        const TScopeExit freeAttributes([&] { posix_spawnattr_destroy(&attributes); });
        // The exporter blocks its stop signals for sigwait; a worker takes them as any process.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // Without these flags posix_spawn ignores the mask and the default set given above.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        for (std::string& argument : Command.Arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : Command.Environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, Command.Program.c_str(), &actions, &attributes,
                                        argv.data(), envp.data());
        if (error != 0)
            return "no worker process could be started: " + SystemText(error);
        auto worker = std::make_unique<TWorker>();
        worker->Pid = pid;
        // If this fails the descriptor is invalid and the worker is still usable: signals then go
        // by process id, and the reaper looks every 50 ms or so.
        worker->Pidfd = TFd(::pidfd_open(pid, 0));
        worker->Channel = std::move(parentEnd);
        const std::lock_guard lock(Mutex);
        ++Started;
        return worker;
    }

    // Whether an idle worker's socket closed (or holds bytes nobody asked for) since its last
    // collection.
    static bool EndedWhileIdle(const TWorker& worker) {
        pollfd gone{worker.Channel.Get(), POLLIN, 0};
        // A zero timeout only looks. A hang-up is reported without being asked for, and an error
        // from poll counts as ended too.
        return ::poll(&gone, 1, 0) != 0;
    }

    // The wait status of a worker whose socket closed, waited for until `by` at the latest.
    std::optional<int> EndStatus(TWorker& worker, TClock::time_point by) {
        if (worker.Pidfd.Valid()) {
            pollfd ended{worker.Pidfd.Get(), POLLIN, 0};
            ::poll(&ended, 1, MillisecondsUntil(by));
        }
        int status = 0;
        // A status returned here means the process has been waited for and its id is free again,
        // so the caller must pass `reaped` to End.
        if (::waitpid(worker.Pid, &status, WNOHANG) == worker.Pid)
            return status;
        return std::nullopt;
    }
};

TWorkerPool::TWorkerPool(TWorkerCommand command, TWorkerLimits limits)
    : FState(std::make_shared<TState>()) {
    FState->Command = std::move(command);
    FState->Limits = limits;
    // Non-blocking because the reaper reads it after every poll, whether or not it was written to.
    FState->Wake = TFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!FState->Wake.Valid())
        throw std::runtime_error("cannot supervise worker processes: " + SystemText(errno));
    // A plain pointer is enough because the destructor joins this thread before the pool lets go
    // of the state.
    FState->Reaper = std::thread([state = FState.get()] { state->Reap(); });
}

TWorkerPool::~TWorkerPool() {
    std::vector<std::unique_ptr<TWorker>> idle;
    {
        const std::lock_guard lock(FState->Mutex);
        // End locks the same mutex, which is not recursive, so the idle workers are taken out
        // first and ended without it.
        idle.swap(FState->Idle);
    }
    for (auto& worker : idle)
        FState->End(std::move(worker), true, std::nullopt);
    {
        const std::lock_guard lock(FState->Mutex);
        FState->Stopping = true;
        // The second beyond the grace leaves time to wait for workers that were killed when it ran
        // out.
        FState->StopBy = TClock::now() + FState->Limits.Grace + std::chrono::seconds(1);
        FState->WakeReaper();
    }
    FState->Reaper.join();
}

std::optional<TCollection> TWorkerPool::TryCollect(const TWorkerJob& job) {
    return Collect(FState, job);
}

std::function<std::optional<TCollection>(const TWorkerJob&)> TWorkerPool::Handle() const {
    // Holds the state, not the pool: called after the pool is gone, it finds Stopping set and
    // returns a failed collection.
    return [state = FState](const TWorkerJob& job) { return Collect(state, job); };
}

std::optional<TCollection> TWorkerPool::Collect(const std::shared_ptr<TState>& kept,
                                                const TWorkerJob& job) {
    const TClock::time_point deadline = job.Deadline;
    const auto started = TClock::now();
    const QDateTime began = QDateTime::currentDateTimeUtc();
    TState& state = *kept;
    std::unique_ptr<TWorker> worker;
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(state.Mutex);
        if (state.Stopping)
            return Failed(began, started, "the exporter is stopping");
        // Nullopt means that no slot was free, unlike a failure, which comes back as a collection.
        // With MaxWorkers at 4, two busy and two lingering workers are enough to refuse.
        if (state.Busy + state.LingeringCount >= state.Limits.MaxWorkers)
            return std::nullopt;
        ++state.Busy;
        id = state.NextRequest++;
        if (!state.Idle.empty()) {
            // The worker used last is taken first.
            worker = std::move(state.Idle.back());
            state.Idle.pop_back();
        }
    }
    pid_t collecting = -1;
    // Runs on every way out, including exceptions. When a worker lingers, Linger has already
    // raised LingeringCount by the time Busy drops here, so the slot does not look free in
    // between. If no process was obtained, `collecting` is still -1 and nothing is erased.
    const TScopeExit release([&] {
        const std::lock_guard lock(state.Mutex);
        --state.Busy;
        std::erase(state.Collecting, collecting);
    });
    try {
        // An idle worker that died is replaced by a new one within the same collection, so the
        // caller does not see a failure for it. It is still counted as crashed.
        if (worker && TState::EndedWhileIdle(*worker)) {
            const bool reaped = state.EndStatus(*worker, TClock::now()).has_value();
            state.End(std::move(worker), !reaped, TWorkerEnd::Crashed, reaped);
        }
        if (!worker) {
            auto spawned = state.Spawn();
            if (auto* problem = std::get_if<std::string>(&spawned))
                return Failed(began, started, *problem);
            worker = std::move(std::get<std::unique_ptr<TWorker>>(spawned));
        }
        collecting = worker->Pid;
        {
            const std::lock_guard lock(state.Mutex);
            state.Collecting.push_back(collecting);
        }

        TWorkerRequest request;
        request.Id = id;
        request.Settings = job.Settings;
        request.CallTimeout = job.CallTimeout;
        std::vector<std::uint8_t> frame = EncodeWorkerRequest(request);
        const TTransfer sent = SendAll(worker->Channel.Get(), frame, deadline);
        // Comes before the result is looked at, so the failure returns below are covered as well.
        WipeBytes(frame);

        const auto late = [&] {
            state.End(std::move(worker), true, TWorkerEnd::Stuck);
            return Failed(began, started,
                          "the collection did not end within " + SecondsWords(deadline - started) +
                              " s: its worker process was ended");
        };
        const auto closed = [&] {
            // The socket can close a moment before the process can be waited for. Up to half a
            // second, within the deadline, is spent on getting the exit status for the message;
            // without one the worker is sent SIGTERM.
            const auto status = state.EndStatus(
                *worker, std::min(deadline, TClock::now() + std::chrono::milliseconds(500)));
            state.End(std::move(worker), !status.has_value(), TWorkerEnd::Crashed,
                      status.has_value());
            return Failed(began, started,
                          "the worker process " +
                              (status ? StatusText(*status) : std::string("closed its socket")) +
                              " before it answered");
        };
        if (sent == TTransfer::Late)
            return late();
        if (sent == TTransfer::Closed)
            return closed();

        std::array<std::uint8_t, WorkerHeaderSize> header{};
        const TTransfer headed = ReceiveAll(worker->Channel.Get(), header, deadline);
        if (headed == TTransfer::Late)
            return late();
        if (headed == TTransfer::Closed)
            return closed();
        std::vector<std::uint8_t> payload;
        TWorkerAnswer answer;
        try {
            // The header is checked before anything is allocated, so an announced length above
            // LargestWorkerAnswer raises instead of sizing the buffer.
            payload.resize(
                ReadWorkerFrameHeader(header, TWorkerMessageKind::Answer, LargestWorkerAnswer));
            const TTransfer read = ReceiveAll(worker->Channel.Get(), payload, deadline);
            if (read == TTransfer::Late)
                return late();
            if (read == TTransfer::Closed)
                return closed();
            answer = DecodeWorkerAnswer(payload);
            if (answer.Id != id)
                throw EWorkerMessage("the answer is to request " + std::to_string(answer.Id) +
                                     ", not " + std::to_string(id));
        } catch (const EWorkerMessage& error) {
            state.End(std::move(worker), true, TWorkerEnd::Malformed);
            return Failed(began, started, "the worker's answer was refused: " + error.Message());
        }

        ++worker->Collections;
        std::optional<TWorkerEnd> retire;
        // The order matters: a worker with a call still out must not be recycled or go back to the
        // idle list, whatever its count or memory. Linger takes the pointer, so `worker` is null
        // afterwards and the test further down skips it.
        if (answer.CallStillOut)
            state.Linger(std::move(worker), job.LingerUntil, job.Lingering);
        else if (worker->Collections >= state.Limits.MaxCollections)
            retire = TWorkerEnd::Recycled;
        else if (const auto resident = ResidentBytes(worker->Pid);
                 resident && *resident > state.Limits.MaxResidentBytes)
            retire = TWorkerEnd::Memory;
        if (retire) {
            // The worker has answered and has nothing under way, so closing its socket is enough
            // to ask it to leave.
            state.End(std::move(worker), false, retire);
        } else if (worker) {
            const std::lock_guard lock(state.Mutex);
            state.Idle.push_back(std::move(worker));
        }
        return std::move(answer.Collection);
    } catch (const std::exception& error) {
        // Null when the worker was already handed over or none was obtained. Otherwise it may have
        // stopped in the middle of an exchange, so it is ended, without being counted under a
        // reason.
        if (worker)
            state.End(std::move(worker), true, std::nullopt);
        return Failed(began, started, std::string("the collection failed: ") + error.what());
    }
}

TWorkerFigures TWorkerPool::Figures() const {
    const std::lock_guard lock(FState->Mutex);
    TWorkerFigures figures;
    // Taken from Collecting, not from the slot count, so a collection whose worker is still being
    // started is not reported as a process.
    figures.Busy = static_cast<int>(FState->Collecting.size());
    figures.Alive = static_cast<int>(FState->Idle.size()) + figures.Busy + FState->LingeringCount;
    figures.Started = FState->Started;
    figures.Replaced = FState->Replaced;
    return figures;
}

std::vector<int> TWorkerPool::WorkerIds() const {
    const std::lock_guard lock(FState->Mutex);
    std::vector<int> ids(FState->Collecting.begin(), FState->Collecting.end());
    for (const auto& worker : FState->Idle)
        ids.push_back(worker->Pid);
    return ids;
}

TCollect CollectThroughWorkers(TWorkerPool& pool, std::int32_t callTimeout,
                               std::chrono::milliseconds bound,
                               std::shared_ptr<std::atomic<int>> lingering) {
    // A collection's thread may outlive the pool when the exporter stops during a collection.
    return [collect = pool.Handle(), callTimeout, bound,
            lingering](const TConnectionSettings& settings) {
        TWorkerJob job;
        job.Settings = settings;
        job.CallTimeout = callTimeout;
        const auto now = TClock::now();
        // A bound of zero or less means 24 hours, so there is always a finite deadline to work
        // with.
        job.Deadline = now + (bound.count() > 0 ? TClock::duration(bound) : std::chrono::hours(24));
        job.LingerUntil = job.Deadline;
        job.Lingering = lingering;
        // The caller expects a collection in every case, so a refusal for want of a slot becomes a
        // failed one here.
        if (auto collection = collect(job))
            return std::move(*collection);
        return Failed(QDateTime::currentDateTimeUtc(), now,
                      "every worker process is taken (--probe.max-concurrency)");
    };
}

} // namespace vantrel
