// Every step of the connection, decided in one place, and the status line it shows.
#include "app/ConnectionMachine.h"

#include <algorithm>

namespace vantrel {

namespace {

// How long work may run before the status line counts its seconds.
constexpr std::int64_t quietBusyMs = 2000;

bool Polls(TPhase phase) {
    return phase == TPhase::Polling || phase == TPhase::OutOfReach;
}

// Starts the next cycle of the current connection, with a new worker when the last one was
// given up; nothing while too many left threads still run.
bool StartCycle(TConnectionState& state, TActions& actions) {
    if (state.WorkerLost) {
        if (state.StuckWorkers >= StuckWorkerLimit)
            return false;
        state.WorkerLost = false;
        actions.StartWorker = true;
    }
    state.Cycle = ++state.LastCycle;
    state.BusyMs = 0;
    actions.RunCycle = true;
    return true;
}

// Back to idle: the connection is left, whatever of it is still out.
void Leave(TConnectionState& state, TActions& actions) {
    state.Phase = TPhase::Idle;
    state.Connection = 0;
    state.Cycle = 0;
    state.TimerOn = false;
    state.StartTimerAfterCycle = false;
    state.WorkerLost = false;
    state.LostSince = {};
    state.FailedReattaches = 0;
    state.BusyMs = 0;
    actions.ClearTree = true;
}

// The server cannot be reached: one box per outage, the fresh attaches after it count quietly.
void OutOfReach(TConnectionState& state, TActions& actions, const QDateTime& now) {
    if (!state.LostSince.isValid()) {
        state.LostSince = now;
        state.FailedReattaches = 0;
        actions.Report = true;
    } else {
        ++state.FailedReattaches;
    }
    if (state.Phase == TPhase::Polling)
        state.Phase = TPhase::OutOfReach;
    // Polling goes on through an outage, so the tree comes back by itself.
    if (state.StartTimerAfterCycle)
        state.TimerOn = true;
    state.StartTimerAfterCycle = false;
}

bool Current(const TConnectionState& state, const TJobId& id) {
    return state.Connection != 0 && id.Connection == state.Connection;
}

} // namespace

bool CurrentWorkOut(const TConnectionState& state) {
    return state.Phase == TPhase::Attaching || state.Cycle != 0;
}

TActions Transition(TConnectionState& state, const TEvent& event) {
    TActions actions;
    switch (event.Kind) {
    case TEventKind::Connect:
        if (state.Phase != TPhase::Idle)
            break;
        state.Phase = TPhase::Attaching;
        state.Connection = ++state.LastConnection;
        state.Cycle = 0;
        state.TimerOn = false;
        state.StartTimerAfterCycle = false;
        state.WorkerLost = false;
        state.LostSince = {};
        state.FailedReattaches = 0;
        state.LastRefresh = {};
        state.LastFailure = {};
        state.BusyMs = 0;
        actions.StartWorker = true;
        actions.RunAttach = true;
        break;

    case TEventKind::AttachDone:
        if (!Current(state, event.Id) || state.Phase != TPhase::Attaching) {
            actions.Dropped = true;
            break;
        }
        if (event.Failed) {
            // As if Connect had stopped at its attach: idle, nothing attached.
            Leave(state, actions);
            actions.AbandonWorker = true;
            actions.Report = true;
            break;
        }
        state.Phase = TPhase::Polling;
        state.StartTimerAfterCycle = true;
        StartCycle(state, actions);
        break;

    case TEventKind::Tick:
        // A tick during a cycle, or while an earlier failure's box is open, is dropped.
        if (!Polls(state.Phase) || state.Cycle != 0 || event.ErrorBoxOpen)
            break;
        StartCycle(state, actions);
        break;

    case TEventKind::CycleDone: {
        if (!Current(state, event.Id) || event.Id.Cycle != state.Cycle) {
            actions.Dropped = true;
            break;
        }
        state.Cycle = 0;
        state.BusyMs = 0;
        actions.ApplyResult = true;
        const bool outage = event.ConnectionLost || (state.LostSince.isValid() && !event.HasSnapshot);
        if (!event.Failed) {
            state.LostSince = {};
            state.FailedReattaches = 0;
            state.LastRefresh = event.Now;
            if (state.Phase == TPhase::OutOfReach)
                state.Phase = TPhase::Polling;
            if (state.StartTimerAfterCycle)
                state.TimerOn = true;
            state.StartTimerAfterCycle = false;
        } else if (outage) {
            // While out of reach every failed attach is quiet, whatever its code.
            OutOfReach(state, actions, event.Now);
        } else {
            // The server answers, so an outage is over; this failure is its own.
            state.LostSince = {};
            state.FailedReattaches = 0;
            if (state.Phase == TPhase::OutOfReach)
                state.Phase = TPhase::Polling;
            state.LastFailure = event.Now;
            state.StartTimerAfterCycle = false;
            actions.Report = true;
        }
        break;
    }

    case TEventKind::Act:
        // Only on a connection that answers, with no cycle out and no box open; the window
        // keeps the action until then.
        if ((state.Phase != TPhase::Polling && state.Phase != TPhase::Paused) ||
            state.Cycle != 0 || event.ErrorBoxOpen)
            break;
        actions.RunAction = StartCycle(state, actions);
        break;

    case TEventKind::Stop:
        if (!Polls(state.Phase))
            break;
        state.Phase = TPhase::Paused;
        state.TimerOn = false;
        // A cycle still out no longer starts the timer when it ends.
        state.StartTimerAfterCycle = false;
        break;

    case TEventKind::Resume:
        if (state.Phase != TPhase::Paused)
            break;
        state.Phase = state.LostSince.isValid() ? TPhase::OutOfReach : TPhase::Polling;
        // During an outage polling goes on whatever Resume's own attach does.
        if (state.LostSince.isValid())
            state.TimerOn = true;
        state.StartTimerAfterCycle = true;
        // The cycle already out serves as Resume's own.
        if (state.Cycle == 0 && !StartCycle(state, actions))
            state.TimerOn = true;
        break;

    case TEventKind::Disconnect:
        if (state.Phase == TPhase::Idle)
            break;
        if (CurrentWorkOut(state) || state.LostSince.isValid()) {
            // A call out is dropped when it returns, and its worker lets go of everything; a
            // lost connection has nothing left to detach.
            actions.AbandonWorker = true;
        } else if (!state.WorkerLost) {
            state.Detaching.push_back(state.Connection);
            actions.DetachAndLeave = true;
        }
        Leave(state, actions);
        break;

    case TEventKind::DetachDone: {
        const auto found =
            std::find(state.Detaching.begin(), state.Detaching.end(), event.Id.Connection);
        if (found == state.Detaching.end()) {
            actions.Dropped = true;
            break;
        }
        state.Detaching.erase(found);
        // Reported only while nothing newer is on show.
        actions.Report = event.Failed && state.Phase == TPhase::Idle;
        break;
    }

    case TEventKind::CallBoundPassed:
        if (event.ForDetach) {
            // A detach that does not return belongs to a connection already left: forgotten.
            std::erase(state.Detaching, event.Id.Connection);
            break;
        }
        if (!Current(state, event.Id)) {
            actions.Dropped = true;
            break;
        }
        if (state.Phase == TPhase::Attaching) {
            Leave(state, actions);
            actions.AbandonWorker = true;
            actions.Report = true;
            break;
        }
        if (event.Id.Cycle == 0 || event.Id.Cycle != state.Cycle) {
            actions.Dropped = true;
            break;
        }
        // The stuck call's thread is left to end by itself; later ticks use a new worker.
        state.Cycle = 0;
        state.BusyMs = 0;
        state.WorkerLost = true;
        actions.AbandonWorker = true;
        actions.ApplyResult = true;
        OutOfReach(state, actions, event.Now);
        break;

    case TEventKind::Clock:
        state.BusyMs = CurrentWorkOut(state) ? event.BusyMs : 0;
        state.StuckWorkers = event.StuckWorkers;
        break;
    }
    return actions;
}

QString StatusText(const TConnectionState& state) {
    const auto time = [](const QDateTime& when) {
        return when.toString(QStringLiteral("HH:mm:ss"));
    };
    const QString seconds = QString::number(state.BusyMs / 1000);
    const bool slow = CurrentWorkOut(state) && state.BusyMs >= quietBusyMs;
    QString text;
    switch (state.Phase) {
    case TPhase::Idle:
        return state.Detaching.empty() ? QStringLiteral("Not connected")
                                       : QStringLiteral("Disconnecting...");
    case TPhase::Attaching:
        return slow ? QStringLiteral("Connecting to the server... %1 s").arg(seconds)
                    : QStringLiteral("Connecting to the server...");
    case TPhase::Polling:
    case TPhase::Paused:
    case TPhase::OutOfReach:
        break;
    }
    if (state.LostSince.isValid()) {
        text = QStringLiteral("Server unreachable since %1").arg(time(state.LostSince));
        if (state.FailedReattaches == 1)
            text += QStringLiteral(", 1 attempt to reconnect failed");
        else if (state.FailedReattaches > 1)
            text += QStringLiteral(", %1 attempts to reconnect failed").arg(state.FailedReattaches);
        if (state.WorkerLost && state.StuckWorkers >= StuckWorkerLimit)
            text += QStringLiteral("; %1 calls still stuck, reconnecting waits until one ends")
                        .arg(state.StuckWorkers);
        else if (slow)
            text += QStringLiteral("; reconnecting... %1 s").arg(seconds);
    } else if (slow) {
        text = QStringLiteral("Refreshing... %1 s").arg(seconds);
    } else if (state.LastFailure.isValid() &&
               (!state.LastRefresh.isValid() || state.LastFailure > state.LastRefresh)) {
        text = QStringLiteral("Last refresh failed at %1").arg(time(state.LastFailure));
    } else if (state.LastRefresh.isValid()) {
        text = QStringLiteral("Last refresh at %1").arg(time(state.LastRefresh));
    } else {
        text = QStringLiteral("Refreshing...");
    }
    if (state.Phase == TPhase::Paused)
        text = QStringLiteral("Paused. ") + text;
    return text;
}

} // namespace vantrel
