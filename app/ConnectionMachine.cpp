// Every step of the connection, decided in one place, and the status line it shows.
#include "app/ConnectionMachine.h"

#include <algorithm>

namespace vantrel {

namespace {

// How long work may run before the status line counts its seconds.
constexpr std::int64_t quietBusyMs = 2000;

bool Polls(const TConnectionState& state) {
    return std::holds_alternative<TStarting>(state.Where) ||
           std::holds_alternative<TPolling>(state.Where);
}

std::optional<TOutage>* OutageSlot(TConnectionState& state) {
    if (auto* polling = std::get_if<TPolling>(&state.Where))
        return &polling->Outage;
    if (auto* paused = std::get_if<TPaused>(&state.Where))
        return &paused->Outage;
    return nullptr;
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
    state.Where = TIdle{};
    state.Connection = 0;
    state.Cycle = 0;
    state.WorkerLost = false;
    state.BusyMs = 0;
    actions.ClearTree = true;
}

// The server cannot be reached: one box per outage, the fresh attaches after it count quietly.
// Polling goes on through an outage, so the tree comes back by itself.
void OutOfReach(TConnectionState& state, TActions& actions, const QDateTime& now) {
    std::optional<TOutage>* slot = OutageSlot(state);
    if (slot == nullptr) {
        // Connect's or Resume's own cycle: the timer starts, out of reach.
        state.Where = TPolling{};
        slot = OutageSlot(state);
    }
    if (!slot->has_value()) {
        *slot = TOutage{now, 0};
        actions.Report = true;
    } else {
        ++(*slot)->FailedReattaches;
    }
}

// The server answers: an outage, if any, is over.
void Reached(TConnectionState& state) {
    if (std::optional<TOutage>* slot = OutageSlot(state))
        slot->reset();
}

bool Current(const TConnectionState& state, const TJobId& id) {
    return state.Connection != 0 && id.Connection == state.Connection;
}

} // namespace

TPhase TConnectionState::Phase() const {
    if (std::holds_alternative<TAttaching>(Where))
        return TPhase::Attaching;
    if (const auto* polling = std::get_if<TPolling>(&Where))
        return polling->Outage ? TPhase::OutOfReach : TPhase::Polling;
    if (std::holds_alternative<TStarting>(Where))
        return TPhase::Polling;
    if (std::holds_alternative<TPaused>(Where))
        return TPhase::Paused;
    return TPhase::Idle;
}

const TOutage* TConnectionState::Outage() const {
    if (const auto* polling = std::get_if<TPolling>(&Where))
        return polling->Outage ? &*polling->Outage : nullptr;
    if (const auto* paused = std::get_if<TPaused>(&Where))
        return paused->Outage ? &*paused->Outage : nullptr;
    return nullptr;
}

bool CurrentWorkOut(const TConnectionState& state) {
    return std::holds_alternative<TAttaching>(state.Where) || state.Cycle != 0;
}

TActions Transition(TConnectionState& state, const TEvent& event) {
    TActions actions;
    switch (event.Kind) {
    case TEventKind::Connect:
        if (!std::holds_alternative<TIdle>(state.Where))
            break;
        state.StuckWorkers = event.StuckWorkers;
        if (state.StuckWorkers >= StuckWorkerLimit) {
            // No new worker while that many calls are still stuck: idle, and a box says why.
            actions.Report = true;
            break;
        }
        state.Where = TAttaching{};
        state.Connection = ++state.LastConnection;
        state.Cycle = 0;
        state.WorkerLost = false;
        state.LastRefresh = {};
        state.LastFailure = {};
        state.BusyMs = 0;
        actions.StartWorker = true;
        actions.RunAttach = true;
        break;

    case TEventKind::AttachDone:
        if (!Current(state, event.Id) || !std::holds_alternative<TAttaching>(state.Where)) {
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
        state.Where = TStarting{};
        StartCycle(state, actions);
        break;

    case TEventKind::Tick:
        // A tick during a cycle, or while an earlier failure's box is open, is dropped.
        if (!state.TimerOn() || state.Cycle != 0 || event.ErrorBoxOpen)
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
        const bool outage =
            event.ConnectionLost || (state.Outage() != nullptr && !event.HasSnapshot);
        if (!event.Failed) {
            Reached(state);
            state.LastRefresh = event.Now;
            if (std::holds_alternative<TStarting>(state.Where))
                state.Where = TPolling{};
        } else if (outage) {
            // While out of reach every failed attach is quiet, whatever its code.
            OutOfReach(state, actions, event.Now);
        } else {
            // The server answers, so an outage is over; this failure is its own. Connect's or
            // Resume's own cycle stops there, paused, so the timer is never claimed while off.
            Reached(state);
            state.LastFailure = event.Now;
            if (std::holds_alternative<TStarting>(state.Where))
                state.Where = TPaused{};
            actions.Report = true;
        }
        break;
    }

    case TEventKind::Act:
        // Only on a connection that answers, with no cycle out and no box open; the window
        // keeps the action until then.
        if ((state.Phase() != TPhase::Polling && state.Phase() != TPhase::Paused) ||
            state.Cycle != 0 || event.ErrorBoxOpen)
            break;
        actions.RunAction = StartCycle(state, actions);
        break;

    case TEventKind::Stop:
        if (!Polls(state))
            break;
        {
            // A cycle still out no longer starts the timer when it ends.
            const TOutage* outage = state.Outage();
            state.Where = TPaused{outage ? std::optional<TOutage>(*outage) : std::nullopt};
        }
        break;

    case TEventKind::Resume: {
        const auto* paused = std::get_if<TPaused>(&state.Where);
        if (paused == nullptr)
            break;
        if (paused->Outage) {
            // During an outage polling goes on whatever Resume's own attach does.
            state.Where = TPolling{paused->Outage};
            if (state.Cycle == 0)
                StartCycle(state, actions);
            break;
        }
        // The cycle already out serves as Resume's own.
        state.Where = TStarting{};
        if (state.Cycle == 0 && !StartCycle(state, actions))
            state.Where = TPolling{};
        break;
    }

    case TEventKind::Disconnect:
        if (std::holds_alternative<TIdle>(state.Where))
            break;
        if (CurrentWorkOut(state) || state.Outage() != nullptr) {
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
        actions.Report = event.Failed && std::holds_alternative<TIdle>(state.Where);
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
        if (std::holds_alternative<TAttaching>(state.Where)) {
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

    case TEventKind::WorkerNotStarted:
        if (!Current(state, event.Id)) {
            actions.Dropped = true;
            break;
        }
        if (std::holds_alternative<TAttaching>(state.Where)) {
            // Connect without a worker: idle again, and the box says why.
            Leave(state, actions);
            actions.Report = true;
            break;
        }
        // The cycle never ran; the next tick asks for a worker again. Outside an outage the
        // polling goes on (or Connect's own cycle leaves it paused) with the reason shown.
        state.Cycle = 0;
        state.BusyMs = 0;
        state.WorkerLost = true;
        if (state.Outage() != nullptr) {
            OutOfReach(state, actions, event.Now);
        } else {
            state.LastFailure = event.Now;
            if (std::holds_alternative<TStarting>(state.Where))
                state.Where = TPaused{};
            actions.Report = true;
        }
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
    const TPhase phase = state.Phase();
    QString text;
    switch (phase) {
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
    if (const TOutage* outage = state.Outage()) {
        text = QStringLiteral("Server unreachable since %1").arg(time(outage->Since));
        if (outage->FailedReattaches == 1)
            text += QStringLiteral(", 1 attempt to reconnect failed");
        else if (outage->FailedReattaches > 1)
            text +=
                QStringLiteral(", %1 attempts to reconnect failed").arg(outage->FailedReattaches);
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
    if (phase == TPhase::Paused)
        text = QStringLiteral("Paused. ") + text;
    return text;
}

} // namespace vantrel
