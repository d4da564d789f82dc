// The probes' rules: the checks before anything is sent, one collection per target and module
// shared by the probes that come meanwhile, the cache of the minimum interval, and the counts.
#include "exporter/FleetProbes.h"

#include "base/NumberText.h"
#include "base/TextEscape.h"
#include "client/FailureRules.h"
#include "headless/PrometheusReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <set>
#include <tuple>

namespace vantrel {

namespace {

using TClock = std::chrono::steady_clock;

constexpr char programName[] = "vantrel-exporter";

// The most target-and-module entries kept; past it, those whose result is too old to be served
// are forgotten, so callers naming ever new targets cannot grow the exporter.
constexpr std::size_t keptEntries = 256;

// The numeric values matter: Count stores them as map keys, resultNames is indexed by them, and
// WriteOwnFamilies loops over 0 to 3. A new result has to be added in all of these places, in the
// same order.
enum class TResult { Success, Failure, Busy, Forbidden };
constexpr const char* resultNames[] = {"success", "failure", "busy", "forbidden"};

TProbeAnswer Plain(int status, std::string body) {
    TProbeAnswer answer;
    answer.Status = status;
    answer.Body = std::move(body);
    return answer;
}

// One target probed with one module.
struct TEntry {
    // Guards the entry's fields, and is released while a collection runs so that other probes can
    // join it.
    std::mutex Mutex;
    std::condition_variable Finished;
    // True from the moment one probe takes on the collection until it has stored the outcome;
    // probes that find it true wait on Finished instead of asking the pool.
    bool Running = false;
    /// Bumped when a collection ends; waiting probes take that round's result.
    std::uint64_t Round = 0;
    /// The last round's result; null when the pool was full.
    std::shared_ptr<const TCollection> Result;
    /// The last collection that ran, and when it ended.
    std::shared_ptr<const TCollection> Last;
    // Means something only once Last is set; before that it is the clock's epoch, which is why
    // Probe tests Last first.
    TClock::time_point FinishedAt{};
    /// Workers of this entry that wait for a call given up on.
    std::shared_ptr<std::atomic<int>> Lingering = std::make_shared<std::atomic<int>>(0);
    /// The failure last logged; empty while the target answers.
    std::string ReportedFailure;
};

// Makes a failure that no worker reported look like a collected one, so that it takes the usual
// path in Probe: a 200 page with vantrel_up 0 and the message, stamped with the current time.
TCollection FailedNow(const std::string& message) {
    TCollection failed;
    failed.Times.CollectedAt = QDateTime::currentDateTimeUtc();
    failed.Failure = std::make_exception_ptr(Exception(message));
    return failed;
}

} // namespace

// A header of "10" with the 500 ms offset gives 9.5 s after arrival; "0.6" gives 0.3 s, because
// half the timeout is more than the 0.1 s left; "1000" is first cut to 300 and gives 299.5 s. The
// default timeout is used as it is, without taking the offset off.
TClock::time_point ProbeDeadline(const std::string& header, TClock::time_point arrived,
                                 const TProbeOptions& options) {
    double seconds = 0;
    const char* end = header.data() + header.size();
    const auto [at, error] = std::from_chars(header.data(), end, seconds);
    // The whole header must be one number, so "10s" falls back to the default. from_chars also
    // accepts "inf" and "nan", hence the isfinite test.
    if (header.empty() || error != std::errc() || at != end || !std::isfinite(seconds) ||
        seconds <= 0)
        return arrived + options.DefaultTimeout;
    seconds = std::min(seconds, 300.0);
    const double offset = std::chrono::duration<double>(options.TimeoutOffset).count();
    // An offset as long as the timeout itself would leave nothing: half the time then.
    const double answerBy = std::max(seconds - offset, seconds / 2);
    return arrived +
           std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(answerBy));
}

void WriteWorkerFamilies(TPrometheusWriter& out, const TWorkerFigures& figures) {
    out.Family("vantrel_exporter_workers",
               "Worker processes alive: idle, collecting, or waiting for a call given up on.");
    out.Sample("vantrel_exporter_workers", {}, figures.Alive);
    out.Family("vantrel_exporter_workers_busy", "Worker processes collecting now.");
    out.Sample("vantrel_exporter_workers_busy", {}, figures.Busy);
    out.Family("vantrel_exporter_workers_started_total",
               "Worker processes started since the exporter started.", "counter");
    out.Sample("vantrel_exporter_workers_started_total", {}, figures.Started);
    out.Family("vantrel_exporter_worker_replacements_total",
               "Worker processes ended and replaced, by reason: recycled after their number of "
               "collections, over the memory limit, stuck past the deadline, crashed, or "
               "answering in a form that was refused.",
               "counter");
    // Writes a sample for each reason, even at zero, so a series exists before its first
    // replacement.
    for (std::size_t i = 0; i < WorkerEndCount; ++i)
        out.Sample("vantrel_exporter_worker_replacements_total",
                   {{"reason", WorkerEndName(static_cast<TWorkerEnd>(i))}}, figures.Replaced[i]);
}

// What all probes share. A probe copies the Config pointer, finds or makes its TEntry in Entries,
// and settles there whether to reuse, join or run a collection; Reload replaces Config, and
// WriteOwnFamilies reads the counters. Where both mutexes are held, this one is locked before an
// entry's.
struct TFleetProbes::TState {
    TWorkerPool* Pool = nullptr;
    // Options, Log and ConfigPath are set in the constructor and only read afterwards, so they are
    // used without the mutex. Log can therefore be called from several threads at once.
    TProbeOptions Options;
    TLog Log;
    std::string ConfigPath;

    mutable std::mutex Mutex;
    // Never changed in place: Reload puts a new object here, and a probe that copied the pointer
    // keeps its modules alive until it ends.
    std::shared_ptr<const TFleetConfig> Config;
    // Keyed by module name, a space and the target's key, so the same target probed with two
    // modules has two entries.
    std::map<std::string, std::shared_ptr<TEntry>> Entries;
    // Keyed by module name and the TResult as a number; a pair that has not occurred yet has no
    // element.
    std::map<std::pair<std::string, int>, std::int64_t> Probes;
    std::int64_t BadRequests = 0;
    std::int64_t ReloadsSucceeded = 0;
    std::int64_t ReloadsFailed = 0;
    // Starts true because the configuration handed to the constructor is in force before any
    // reload.
    bool LastReloadSucceeded = true;
    double LastReloadUnix = 0;

    // Locks the state's mutex itself, so it must not be called with that mutex held.
    void Count(const std::string& module, TResult result) {
        const std::lock_guard lock(Mutex);
        ++Probes[{module, static_cast<int>(result)}];
    }

    // Finds the entry or makes an empty one. The caller gets shared ownership, so an entry swept
    // out of the map stays valid for the probes still holding it.
    std::shared_ptr<TEntry> EntryFor(const std::string& key) {
        const std::lock_guard lock(Mutex);
        auto found = Entries.find(key);
        if (found != Entries.end())
            return found->second;
        // The sweep runs only when a new key meets a map of 256 or more. It drops all entries that
        // qualify, not just one, and the new entry is added even if none did.
        if (Entries.size() >= keptEntries) {
            const auto now = TClock::now();
            std::erase_if(Entries, [&](const auto& item) {
                TEntry& entry = *item.second;
                const std::lock_guard entryLock(entry.Mutex);
                // An entry stays while its collection runs, while a worker still waits on its
                // behalf, or while its result may still be served. A dropped entry also loses its
                // ReportedFailure, so a target still failing is logged again when next probed. The
                // entry's lock is released when this predicate returns, before the entry is
                // destroyed.
                return !entry.Running && *entry.Lingering == 0 &&
                       now - entry.FinishedAt >= Options.MinInterval;
            });
        }
        return Entries.emplace(key, std::make_shared<TEntry>()).first->second;
    }

    // Says when a target stops answering (once per new reason) and when it answers again.
    void Report(TEntry& entry, const std::string& what, const TCollection& collection) {
        // The line is put together under the entry's lock but logged after it is released, so a
        // slow log does not hold up other probes of the target.
        std::string line;
        {
            const std::lock_guard lock(entry.Mutex);
            if (collection.Failure) {
                std::string failure = MessageEscaped(FailureMessage(collection.Failure));
                // An empty ReportedFailure means that the target answers, so a failure without
                // text needs some words of its own to be remembered as one.
                if (failure.empty())
                    failure = "the collection failed without a message";
                if (failure != entry.ReportedFailure)
                    line = std::string(programName) + ": " + what + ": vantrel_up 0: " + failure +
                           "\n";
                entry.ReportedFailure = failure;
            } else if (!entry.ReportedFailure.empty()) {
                line = std::string(programName) + ": " + what +
                       ": vantrel_up 1: the server answers again\n";
                entry.ReportedFailure.clear();
            }
        }
        if (!line.empty() && Log)
            Log(line);
    }
};

// The configuration arrives already read; configPath is kept only for Reload.
TFleetProbes::TFleetProbes(TFleetConfig config, std::string configPath, TWorkerPool& pool,
                           TProbeOptions options, TLog log)
    : FState(std::make_shared<TState>()) {
    FState->Pool = &pool;
    FState->Options = options;
    FState->Log = std::move(log);
    FState->ConfigPath = std::move(configPath);
    FState->Config = std::make_shared<const TFleetConfig>(std::move(config));
}

TFleetProbes::~TFleetProbes() = default;

// Works in three stages: checks that answer 400 or 403 without touching the pool, then the choice
// under the entry's lock of where the collection comes from, then the page written from it with no
// lock held.
TProbeAnswer TFleetProbes::Probe(const std::optional<std::string>& targetText,
                                 const std::optional<std::string>& moduleName,
                                 const std::string& scrapeTimeout) {
    // Taken before anything else, so that parsing and waiting count towards both the deadline and
    // the reported duration.
    const auto arrived = TClock::now();
    TState& state = *FState;
    const auto refuse = [&](std::string body) {
        {
            const std::lock_guard lock(state.Mutex);
            ++state.BadRequests;
        }
        return Plain(400, std::move(body) + "\n");
    };
    if (!targetText || targetText->empty())
        return refuse("target=HOST:PORT is missing: /probe?target=HOST:PORT&auth_module=NAME");
    if (!moduleName || moduleName->empty())
        return refuse("auth_module=NAME is missing: /probe?target=HOST:PORT&auth_module=NAME");
    const auto parsed = ParseProbeTarget(*targetText);
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return refuse("target: " + *problem);
    const TProbeTarget& target = std::get<TProbeTarget>(parsed);
    std::shared_ptr<const TFleetConfig> config;
    {
        // Only the pointer is copied under the lock. The name and module references below point
        // into this copy, so a reload during the probe does not disturb them.
        const std::lock_guard lock(state.Mutex);
        config = state.Config;
    }
    const auto found = config->Modules.find(*moduleName);
    if (found == config->Modules.end())
        return refuse("auth_module: no module of that name is configured");
    const std::string& name = found->first;
    const TAuthModule& module = found->second;
    // Checked before EntryFor, so a forbidden target neither gets an entry nor reaches a worker.
    if (!TargetAllowed(module.AllowedTargets, target)) {
        state.Count(name, TResult::Forbidden);
        return Plain(403, "auth_module " + name +
                              " may not be sent to this target: its allowed_targets do not "
                              "name it\n");
    }

    const auto deadline = ProbeDeadline(scrapeTimeout, arrived, state.Options);
    // Configured module names hold no space, so the first space in the key always ends the name
    // and two different pairs cannot share a key.
    const std::shared_ptr<TEntry> entry = state.EntryFor(name + " " + target.Key());
    std::shared_ptr<const TCollection> collection;
    std::optional<double> reusedAge;
    bool busy = false;
    {
        std::unique_lock lock(entry->Mutex);
        const auto now = TClock::now();
        // With the 5000 ms default, a collection that ended 3.2 s ago is served again with
        // reusedAge 3.2, and one that ended exactly 5 s ago is not. Failures are reused as well,
        // which spares a failing server a new attempt for each probe. An interval of 0 turns reuse
        // off.
        if (!entry->Running && entry->Last && now - entry->FinishedAt < state.Options.MinInterval) {
            collection = entry->Last;
            reusedAge = std::chrono::duration<double>(now - entry->FinishedAt).count();
        } else if (entry->Running) {
            // The wait is for the round to change, not for Running to turn false: by the time this
            // probe wakes, another one may already have started the next collection.
            const std::uint64_t round = entry->Round;
            if (entry->Finished.wait_until(lock, deadline, [&] { return entry->Round != round; })) {
                // A null Result means that the probe which asked the pool found no free worker, so
                // those waiting on it answer 503 too.
                collection = entry->Result;
                busy = collection == nullptr;
            } else {
                // Meant for this probe alone: it is not stored in the entry, and the running
                // collection goes on for the others.
                collection = std::make_shared<const TCollection>(
                    FailedNow("the collection of this target started by an earlier probe has "
                              "not ended"));
            }
        } else if (*entry->Lingering > 0) {
            // No second worker is sent to a target while an earlier one still waits for it, so one
            // hanging server does not take up worker after worker. As this is not stored in Last,
            // the next probe looks at the counter afresh.
            collection = std::make_shared<const TCollection>(
                FailedNow("a call given up on still waits for the server"));
        } else {
            // Set before unlocking, so that probes arriving during the collection join it. The
            // lock must be given up for them to get in and wait until their own deadlines.
            entry->Running = true;
            lock.unlock();
            TWorkerJob job;
            job.Settings = ProbeSettings(module, target, state.Options.CollectConnections);
            job.CallTimeout = state.Options.CallTimeout;
            job.Deadline = deadline;
            job.LingerUntil = deadline;
            // Lingering past the deadline is allowed only when both timeouts are above zero and so
            // give the wait an end. With a connect timeout of 10 s and a call timeout of 30 s,
            // LingerUntil is 40 s from now, or the deadline if that is later.
            if (module.ConnectTimeout > 0 && state.Options.CallTimeout > 0)
                job.LingerUntil =
                    std::max(deadline, TClock::now() + std::chrono::seconds(module.ConnectTimeout) +
                                           std::chrono::seconds(state.Options.CallTimeout));
            job.Lingering = entry->Lingering;
            // Stays empty when the pool has no worker to give, which is the busy case below.
            std::optional<TCollection> made;
            try {
                // An exception here becomes a failed collection, because the steps after it must
                // still run: with Running left true, later probes of this entry would wait until
                // their deadlines for a round that never ends.
                made = state.Pool->TryCollect(job);
            } catch (...) {
                made = FailedNow("the collection could not be made");
            }
            lock.lock();
            entry->Running = false;
            ++entry->Round;
            if (made) {
                collection = std::make_shared<const TCollection>(std::move(*made));
                entry->Last = collection;
                // The minimum interval counts from the end of a collection, so a slow one is still
                // served for the full interval.
                entry->FinishedAt = TClock::now();
            } else {
                busy = true;
            }
            // Set under the same lock as Round, so a waiter that sees the new round also sees its
            // result, or null for busy. All waiters are woken, since they share it.
            entry->Result = collection;
            entry->Finished.notify_all();
        }
    }
    // A busy pool says nothing about the target, so it is counted but not reported as the target
    // failing. Past this point collection is set, as each branch that leaves busy false fills it.
    if (busy) {
        state.Count(name, TResult::Busy);
        return Plain(503, "every worker process is taken (--probe.max-concurrency): try again "
                          "later\n");
    }
    state.Report(*entry, name + " " + target.Key(), *collection);
    state.Count(name, collection->Failure ? TResult::Failure : TResult::Success);

    TPrometheusWriter out("");
    std::string page;
    if (reusedAge)
        page = "# The result of the collection that finished " + SecondsText(*reusedAge) +
               " s ago: probes within --collection.min-interval of a collection share it.\n";
    if (collection->Failure) {
        page +=
            "# The collection failed: " + TextEscaped(FailureMessage(collection->Failure)) + "\n";
        WritePrometheusDownReport(out, collection->Times);
    } else {
        // The per-user series are chosen while the page is written, by the module settings this
        // probe started with.
        WritePrometheusReport(out, collection->Snapshot, collection->Times, module.PerUserSeries);
    }
    out.Family("vantrel_probe_duration_seconds",
               "Seconds the probe took, its wait for the collection included.");
    out.Seconds("vantrel_probe_duration_seconds", {},
                std::chrono::duration<double>(TClock::now() - arrived).count());
    TProbeAnswer answer;
    answer.ContentType = "text/plain; version=0.0.4; charset=utf-8";
    answer.Body = page + std::move(out).Result();
    return answer;
}

// Returns whether the file read is now in force. It is read and checked before the lock is taken,
// so probes and /metrics do not wait for the disk.
bool TFleetProbes::Reload() {
    TState& state = *FState;
    auto read = ReadFleetConfig(state.ConfigPath);
    // The wall clock, since this is published as Unix time; the steady clock used for deadlines
    // has no fixed relation to it.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string line;
    bool reloaded = false;
    {
        const std::lock_guard lock(state.Mutex);
        if (auto* config = std::get_if<TFleetConfig>(&read)) {
            state.Config = std::make_shared<const TFleetConfig>(std::move(*config));
            ++state.ReloadsSucceeded;
            state.LastReloadSucceeded = true;
            state.LastReloadUnix = now;
            // The modules are counted in state.Config, because the configuration read has just
            // been moved from.
            line = std::string(programName) +
                   ": --config.file reloaded: " + std::to_string(state.Config->Modules.size()) +
                   " auth modules\n";
            reloaded = true;
        } else {
            ++state.ReloadsFailed;
            state.LastReloadSucceeded = false;
            line = std::string(programName) + ": --config.file " + TextEscaped(state.ConfigPath) +
                   " was not reloaded, the configuration in force stays: " +
                   std::get<std::string>(read) + "\n";
        }
    }
    if (state.Log)
        state.Log(line);
    return reloaded;
}

void TFleetProbes::WriteOwnFamilies(TPrometheusWriter& out) const {
    const TState& state = *FState;
    // Held for the whole of the writing, so all figures come from the same moment.
    const std::lock_guard lock(state.Mutex);
    out.Family("vantrel_exporter_probes_total",
               "Probes answered, by auth module and result: success (vantrel_up 1), failure "
               "(vantrel_up 0), busy (503, every worker taken), forbidden (403, a target the "
               "module may not be sent to).",
               "counter");
    // Joins the configured modules with those already counted. A module not probed yet shows
    // zeros, and one that a reload removed keeps its counters instead of vanishing.
    std::set<std::string> modules;
    for (const auto& [name, module] : state.Config->Modules)
        modules.insert(name);
    for (const auto& [key, count] : state.Probes)
        modules.insert(key.first);
    // Writes four samples for each module, one per TResult; a pair missing from Probes is written
    // as 0.
    for (const std::string& module : modules)
        for (int result = 0; result < 4; ++result) {
            const auto found = state.Probes.find({module, result});
            out.Sample("vantrel_exporter_probes_total",
                       {{"auth_module", module}, {"result", resultNames[result]}},
                       found == state.Probes.end() ? 0 : found->second);
        }
    out.Family("vantrel_exporter_probe_bad_requests_total",
               "Probes refused with 400: a missing or unusable target or auth module.", "counter");
    out.Sample("vantrel_exporter_probe_bad_requests_total", {}, state.BadRequests);
    out.Family("vantrel_exporter_config_reloads_total",
               "Reloads of --config.file (SIGHUP or POST /-/reload), by result.", "counter");
    out.Sample("vantrel_exporter_config_reloads_total", {{"result", "success"}},
               state.ReloadsSucceeded);
    out.Sample("vantrel_exporter_config_reloads_total", {{"result", "failure"}},
               state.ReloadsFailed);
    out.Family("vantrel_exporter_config_last_reload_successful",
               "Whether the last reload of --config.file was used (1), or refused and the "
               "configuration before it kept (0).");
    out.Sample("vantrel_exporter_config_last_reload_successful", {},
               state.LastReloadSucceeded ? 1 : 0);
    out.Family("vantrel_exporter_config_last_reload_success_timestamp_seconds",
               "When --config.file was last reloaded and used, in seconds since the Unix epoch; 0 "
               "before the first reload.");
    out.Seconds("vantrel_exporter_config_last_reload_success_timestamp_seconds", {},
                state.LastReloadUnix);
}

} // namespace vantrel
