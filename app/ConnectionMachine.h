// The connection's states and the one function that moves between them; no widgets here.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vantrel {

// The rules the state keeps at every step (Transition keeps them; the types make the first
// four impossible to break):
//  1. The timer runs exactly while polling: TPolling is the only phase that holds it, so the
//     window never shows Stop Polling over a timer that is off, nor runs one while paused.
//  2. An outage has a time it began: out of reach is a TPolling (or TPaused) holding a TOutage,
//     never a phase without one.
//  3. Connect's and Resume's own cycle waits in TStarting with the timer off; it ends in
//     TPolling (good, or the server out of reach), or in TPaused with the failure on the status
//     line (any other failure), so no failure leaves a polling layout with the timer off.
//  4. Nothing of a connection outlives Idle: an outage, a cycle and a lost worker belong to a
//     connected phase, and leaving it (Leave) forgets them.
//  5. Connection is 0 exactly while idle; ids of connections and cycles are never used twice,
//     and a result whose ids are not the current ones is dropped.
//  6. At most one job of the current connection is out (Cycle != 0 or Attaching), and no
//     worker starts while StuckWorkerLimit left threads still run: Connect included.
//  7. Every failure the user has to see is reported once; a lost server once per outage.

/// What the user sees of the connection.
enum class TPhase {
    Idle,       ///< nothing connected; the inputs can be changed
    Attaching,  ///< Connect's attach is out
    Polling,    ///< the timer runs a cycle on every tick (also while Connect's first cycle is out)
    Paused,     ///< connected, the timer stopped
    OutOfReach, ///< polling while the server cannot be reached: every tick attaches afresh
};

/// The server cannot be reached: since when, and how many fresh attaches failed since.
struct TOutage {
    QDateTime Since;
    int FailedReattaches = 0;
};

/// The phases, each holding only what is true in it.
struct TIdle {};
struct TAttaching {};
/// Connect's or Resume's own cycle is out; the timer starts when it ends well.
struct TStarting {};
/// The timer runs; with an outage the server is out of reach.
struct TPolling {
    std::optional<TOutage> Outage;
};
/// The timer is stopped; an outage seen before is remembered for Resume.
struct TPaused {
    std::optional<TOutage> Outage;
};
using TPhaseState = std::variant<TIdle, TAttaching, TStarting, TPolling, TPaused>;

/// Which connection, and which of its cycles, a job or its result belongs to.
struct TJobId {
    std::uint64_t Connection = 0;
    /// 0 for the attach and the detach.
    std::uint64_t Cycle = 0;
    friend bool operator==(const TJobId&, const TJobId&) = default;
};

/// How many worker threads left behind by calls that do not return are kept before the window
/// stops starting workers.
inline constexpr int StuckWorkerLimit = 3;

/// Everything the window shows of the connection, and everything the next step depends on.
struct TConnectionState {
    TPhaseState Where;
    /// The current connection; 0 while idle. Ids are never used twice.
    std::uint64_t Connection = 0;
    std::uint64_t LastConnection = 0;
    /// The cycle out for the current connection; 0 when none is.
    std::uint64_t Cycle = 0;
    std::uint64_t LastCycle = 0;
    /// The worker was given up with a call still out: the next cycle needs a new one.
    bool WorkerLost = false;
    QDateTime LastRefresh;
    QDateTime LastFailure;
    /// How long the job out has been out.
    std::int64_t BusyMs = 0;
    /// Connections already left whose detach is still out.
    std::vector<std::uint64_t> Detaching;
    /// Worker threads left behind that have not ended yet.
    int StuckWorkers = 0;
    /// The bound on a single call in seconds; 0 when there is none.
    int CallTimeout = 0;

    /// The phase as the user sees it.
    TPhase Phase() const;
    /// The polling timer runs.
    bool TimerOn() const { return std::holds_alternative<TPolling>(Where); }
    /// The outage under way, polling or paused; nothing while the server answers.
    const TOutage* Outage() const;
};

enum class TEventKind {
    Connect,
    AttachDone,
    Tick,
    CycleDone,
    Stop,
    Resume,
    Disconnect,
    DetachDone,
    /// A job's call has been out longer than the bound.
    CallBoundPassed,
    /// Once a second: how long the job is out, and how many left threads still run.
    Clock,
    /// An action on an attachment was confirmed: it runs with the next cycle, at once when
    /// connected and no cycle is out.
    Act,
    /// The worker asked for by the last step could not be started.
    WorkerNotStarted,
};

/// A click, a tick, a result or the watchdog.
struct TEvent {
    TEventKind Kind = TEventKind::Tick;
    /// Results and the watchdog: whose job it was.
    TJobId Id;
    /// Results: it failed, the connection is gone, a snapshot came with it.
    bool Failed = false;
    bool ConnectionLost = false;
    bool HasSnapshot = false;
    /// The watchdog: the job past the bound is a left connection's detach.
    bool ForDetach = false;
    /// Ticks: an error box is open.
    bool ErrorBoxOpen = false;
    /// Clock.
    std::int64_t BusyMs = 0;
    /// Clock and Connect: left threads that still run.
    int StuckWorkers = 0;
    QDateTime Now;
};

/// What the window does after a step, besides rendering the new state.
struct TActions {
    /// A fresh worker for the current connection (the old one, if any, was already let go).
    bool StartWorker = false;
    bool RunAttach = false;
    /// The cycle TConnectionState::Cycle.
    bool RunCycle = false;
    /// That cycle first does the action confirmed.
    bool RunAction = false;
    /// The worker detaches, then ends on its own; the connection is left.
    bool DetachAndLeave = false;
    /// The worker is let go: its queued jobs and the result of a call out are dropped.
    bool AbandonWorker = false;
    /// The result's snapshot goes into the tree (the bare roots when it has none).
    bool ApplyResult = false;
    bool ClearTree = false;
    /// The failure goes to the error box.
    bool Report = false;
    /// A result of a connection or cycle that was left: nothing changed.
    bool Dropped = false;
};

/// The one transition function: takes `state` to its next state for `event`.
TActions Transition(TConnectionState& state, const TEvent& event);

/// True while a job of the current connection is out.
bool CurrentWorkOut(const TConnectionState& state);

/// The status line's text: a function of the state alone.
QString StatusText(const TConnectionState& state);

} // namespace vantrel
