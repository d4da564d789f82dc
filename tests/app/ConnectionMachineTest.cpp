// The connection's state machine without a window: its steps and its status line.
#include "app/ConnectionMachine.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Feeds hand-built events to Transition and checks the actions it returns and the state it
// changes, with no window or server behind it. A test starts from a default TConnectionState or
// from Polling(), then sends events in the order a session would. Transition changes the state in
// place, so each step depends on the ones before it, and a result must carry the connection and
// cycle numbers the state held when that work went out. StatusText is checked apart from this,
// mostly on states filled in by hand. Every event carries this one fixed time, which lets the
// expected texts be plain literals.
const QDateTime at(QDate(2026, 12, 16), QTime(12, 34, 56));

// Fields not set here keep TEvent's defaults, so a test that needs an id, a stuck count or an open
// box sets it on the returned copy.
TEvent Event(TEventKind kind) {
    TEvent event;
    event.Kind = kind;
    event.Now = at;
    return event;
}

// The defaults describe a good result: not failed, connection kept, snapshot present. Callers may
// read the id from the same state they pass to Transition, because the arguments are evaluated
// before Transition's body changes that state.
TEvent Result(TEventKind kind, TJobId id, bool failed = false, bool lost = false,
              bool snapshot = true) {
    TEvent event = Event(kind);
    event.Id = id;
    event.Failed = failed;
    event.ConnectionLost = lost;
    event.HasSnapshot = snapshot;
    return event;
}

// Connected and polling after a first good cycle.
TConnectionState Polling() {
    TConnectionState state;
    Transition(state, Event(TEventKind::Connect));
    // An attach is answered under cycle number 0, as it belongs to the connection and not to a
    // cycle.
    Transition(state, Result(TEventKind::AttachDone, {state.Connection, 0}));
    // state.Cycle is now the first cycle, which the finished attach set going. Without this answer
    // the state would already be in the Polling phase but with its timer still off.
    Transition(state, Result(TEventKind::CycleDone, {state.Connection, state.Cycle}));
    return state;
}

// The fields are written directly and no event is sent, so a text that depended on anything but
// the state would show up here.
TEST(ConnectionMachine, StatusTextIsAFunctionOfTheStateAlone) {
    struct Case {
        const char* name;
        TConnectionState state;
        const char* text;
    };
    // Builds a changed state as one expression, so that each row of the table can hold its own.
    const auto with = [](auto change) {
        TConnectionState state;
        change(state);
        return state;
    };
    const std::vector<Case> cases = {
        {"idle", {}, "Not connected"},
        {"idle, old detach out", with([](auto& s) { s.Detaching = {1}; }), "Disconnecting..."},
        {"attaching", with([](auto& s) { s.Where = TAttaching{}; }), "Connecting to the server..."},
        {"attaching slowly", with([](auto& s) {
             s.Where = TAttaching{};
             // Whole seconds are shown, rounded down: 3400 ms gives "3 s". The row above leaves
             // BusyMs alone and gets no seconds at all.
             s.BusyMs = 3400;
         }),
         "Connecting to the server... 3 s"},
        {"first cycle", with([](auto& s) { s.Where = TStarting{}; }), "Refreshing..."},
        {"refreshed", with([](auto& s) {
             s.Where = TPolling{};
             s.LastRefresh = at;
         }),
         "Last refresh at 12:34:56"},
        {"slow cycle", with([](auto& s) {
             s.Where = TPolling{};
             s.LastRefresh = at;
             // A non-zero Cycle means a cycle is out. Together with the busy time it replaces the
             // last refresh in the text, although LastRefresh is still set.
             s.Cycle = 4;
             s.BusyMs = 2000;
         }),
         "Refreshing... 2 s"},
        {"failed after refreshing", with([](auto& s) {
             s.Where = TPolling{};
             s.LastRefresh = at;
             // Both times are set and the failure is the later one, so it is shown: 12:34:56 plus
             // 30 s is 12:35:26.
             s.LastFailure = at.addSecs(30);
         }),
         "Last refresh failed at 12:35:26"},
        {"paused", with([](auto& s) {
             s.Where = TPaused{};
             s.LastRefresh = at;
         }),
         "Paused. Last refresh at 12:34:56"},
        {"out of reach", with([](auto& s) {
             s.Where = TPolling{TOutage{at, 0}};
         }),
         "Server unreachable since 12:34:56"},
        {"one failed attempt", with([](auto& s) {
             // The second value counts failed attempts to reconnect. 0 adds nothing to the text, 1
             // takes the singular and 2 the plural.
             s.Where = TPolling{TOutage{at, 1}};
         }),
         "Server unreachable since 12:34:56, 1 attempt to reconnect failed"},
        {"two failed attempts", with([](auto& s) {
             s.Where = TPolling{TOutage{at, 2}};
         }),
         "Server unreachable since 12:34:56, 2 attempts to reconnect failed"},
        {"reconnecting slowly", with([](auto& s) {
             s.Where = TPolling{TOutage{at, 0}};
             s.Cycle = 9;
             // One millisecond short of six seconds still reads "5 s".
             s.BusyMs = 5999;
         }),
         "Server unreachable since 12:34:56; reconnecting... 5 s"},
        {"too many calls stuck", with([](auto& s) {
             s.Where = TPolling{TOutage{at, 0}};
             s.WorkerLost = true;
             // The expected text spells the number out as 3, so a change of StuckWorkerLimit needs
             // a change of that text too.
             s.StuckWorkers = StuckWorkerLimit;
         }),
         "Server unreachable since 12:34:56; 3 calls still stuck, reconnecting waits until one "
         "ends"},
        {"paused while out of reach", with([](auto& s) {
             s.Where = TPaused{TOutage{at, 0}};
         }),
         "Paused. Server unreachable since 12:34:56"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusText(c.state).toStdString(), c.text) << c.name;
}

TEST(ConnectionMachine, ResultsOfALeftConnectionOrCycleAreDroppedOnArrival) {
    TConnectionState state;
    Transition(state, Event(TEventKind::Connect));
    // Copied before Disconnect, since the checks below need the id under which the attach went
    // out.
    const TJobId attach{state.Connection, 0};
    const TActions left = Transition(state, Event(TEventKind::Disconnect));
    // With the attach still out, Disconnect gives the worker up and the state is idle at once.
    EXPECT_TRUE(left.AbandonWorker);
    EXPECT_EQ(state.Phase(), TPhase::Idle);
    // The attach's result arrives after Disconnect, then after a new Connect.
    EXPECT_TRUE(Transition(state, Result(TEventKind::AttachDone, attach)).Dropped);
    EXPECT_EQ(state.Phase(), TPhase::Idle);
    Transition(state, Event(TEventKind::Connect));
    // Both attaches have cycle number 0 and the phase is Attaching again, so only a new connection
    // number can tell the old result from the awaited one.
    EXPECT_TRUE(Transition(state, Result(TEventKind::AttachDone, attach)).Dropped);
    EXPECT_EQ(state.Phase(), TPhase::Attaching);

    TConnectionState polling = Polling();
    // Puts a cycle out, so the id taken next names work that is really pending when Disconnect
    // comes.
    Transition(polling, Event(TEventKind::Tick));
    const TJobId cycle{polling.Connection, polling.Cycle};
    Transition(polling, Event(TEventKind::Disconnect));
    // The late result is a failure on purpose: even that must raise no report once its connection
    // has been left.
    const TActions late = Transition(polling, Result(TEventKind::CycleDone, cycle, true));
    EXPECT_TRUE(late.Dropped);
    EXPECT_FALSE(late.Report);
    EXPECT_FALSE(late.ApplyResult);
}

TEST(ConnectionMachine, AnOutageKeepsPollingReportsOnceAndEndsWithTheFirstGoodCycle) {
    TConnectionState state = Polling();
    ASSERT_TRUE(state.TimerOn());
    Transition(state, Event(TEventKind::Tick));
    EXPECT_TRUE(Transition(state, Result(TEventKind::CycleDone, {state.Connection, state.Cycle},
                                         true, true))
                    .Report);
    EXPECT_EQ(state.Phase(), TPhase::OutOfReach);
    Transition(state, Event(TEventKind::Stop));
    EXPECT_FALSE(state.TimerOn());
    // Resume: polling goes on at once, and the failed attach of its cycle is quiet.
    const TActions resume = Transition(state, Event(TEventKind::Resume));
    EXPECT_TRUE(resume.RunCycle);
    EXPECT_TRUE(state.TimerOn());
    // This failure is not marked as a lost connection and has no snapshot. During an outage it
    // still counts as a failed attempt and leaves the timer on, while a first cycle that fails
    // without losing the connection pauses.
    EXPECT_FALSE(Transition(state, Result(TEventKind::CycleDone, {state.Connection, state.Cycle},
                                          true, false, false))
                     .Report);
    EXPECT_TRUE(state.TimerOn());
    // Must be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(state.Outage(), nullptr);
    // The count is 1 and not 2: the failure that began the outage is not an attempt to reconnect.
    // The outage also outlived Stop and Resume.
    EXPECT_EQ(state.Outage()->FailedReattaches, 1);
    Transition(state, Event(TEventKind::Tick));
    Transition(state, Result(TEventKind::CycleDone, {state.Connection, state.Cycle}));
    EXPECT_EQ(state.Phase(), TPhase::Polling);
    EXPECT_EQ(state.Outage(), nullptr);
}

TEST(ConnectionMachine, ACallPastTheBoundGivesTheWorkerUpAndTicksWaitWhileTooManyAreStuck) {
    TConnectionState state = Polling();
    Transition(state, Event(TEventKind::Tick));
    TEvent passed = Event(TEventKind::CallBoundPassed);
    // The bound applies to one cycle, named by its id. The same id serves at the end of the test
    // as the late result's.
    passed.Id = {state.Connection, state.Cycle};
    const TActions given = Transition(state, passed);
    EXPECT_TRUE(given.AbandonWorker);
    EXPECT_TRUE(given.Report);
    EXPECT_TRUE(state.WorkerLost);
    // No cycle is out any more, so the next tick is free to start one.
    EXPECT_EQ(state.Cycle, 0u);

    TEvent clock = Event(TEventKind::Clock);
    clock.StuckWorkers = StuckWorkerLimit;
    // Clock brings the stuck count into the state. The ticks below do not set it themselves, so
    // what they may do rests on the count stored here.
    Transition(state, clock);
    EXPECT_FALSE(Transition(state, Event(TEventKind::Tick)).RunCycle);
    // One below the limit is enough: with a limit of 3, ticks wait at 3 and go on at 2.
    clock.StuckWorkers = StuckWorkerLimit - 1;
    Transition(state, clock);
    const TActions tick = Transition(state, Event(TEventKind::Tick));
    // The old worker was given up, so the same tick has to ask for a new one as well as for the
    // cycle.
    EXPECT_TRUE(tick.StartWorker);
    EXPECT_TRUE(tick.RunCycle);
    // The given-up cycle's late result changes nothing.
    EXPECT_TRUE(Transition(state, Result(TEventKind::CycleDone, passed.Id)).Dropped);
}

TEST(ConnectionMachine, ADetachOfALeftConnectionNeverHoldsTheNextOne) {
    TConnectionState state = Polling();
    // Kept because the next Connect changes state.Connection, while the detach is answered under
    // the old number.
    const std::uint64_t old = state.Connection;
    EXPECT_TRUE(Transition(state, Event(TEventKind::Disconnect)).DetachAndLeave);
    EXPECT_EQ(state.Detaching, std::vector<std::uint64_t>{old});
    Transition(state, Event(TEventKind::Connect));
    Transition(state, Result(TEventKind::AttachDone, {state.Connection, 0}));
    Transition(state, Result(TEventKind::CycleDone, {state.Connection, state.Cycle}));
    // The old detach has not been answered yet, and the new connection's tick runs its cycle all
    // the same.
    EXPECT_TRUE(Transition(state, Event(TEventKind::Tick)).RunCycle);
    // Its late failure is not reported over the new connection.
    EXPECT_FALSE(Transition(state, Result(TEventKind::DetachDone, {old, 0}, true)).Report);
    // A failed detach is finished too: its number leaves the list, or the idle text would stay at
    // "Disconnecting...".
    EXPECT_TRUE(state.Detaching.empty());
}

TEST(ConnectionMachine, TheTimerRunsExactlyWhilePollingWhateverConnectsFirstCycleDoes) {
    struct Case {
        const char* name;
        bool failed;
        bool lost;
        TPhase phase;
        bool timer;
        bool report;
    };
    const std::vector<Case> cases = {
        {"good", false, false, TPhase::Polling, true, false},
        {"server lost", true, true, TPhase::OutOfReach, true, true},
        // Any other failure: paused, so no button claims a timer that is off.
        {"failed", true, false, TPhase::Paused, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConnectionState state;
        Transition(state, Event(TEventKind::Connect));
        Transition(state, Result(TEventKind::AttachDone, {state.Connection, 0}));
        // While Connect's own cycle is out the timer waits for it.
        EXPECT_EQ(state.Phase(), TPhase::Polling);
        // The phase is already Polling here, so the phase alone does not tell whether the timer
        // runs.
        EXPECT_FALSE(state.TimerOn());
        const TActions done =
            Transition(state, Result(TEventKind::CycleDone, {state.Connection, state.Cycle},
                                     c.failed, c.lost));
        EXPECT_EQ(state.Phase(), c.phase);
        EXPECT_EQ(state.TimerOn(), c.timer);
        EXPECT_EQ(done.Report, c.report);
        // Resume of a failed start runs Resume's own cycle; a good one starts the timer.
        if (c.phase == TPhase::Paused) {
            EXPECT_TRUE(StatusText(state).startsWith("Paused. Last refresh failed at "))
                << StatusText(state).toStdString();
            EXPECT_TRUE(Transition(state, Event(TEventKind::Resume)).RunCycle);
            // As after Connect, the timer waits for the cycle Resume started and comes on with its
            // good result.
            EXPECT_FALSE(state.TimerOn());
            Transition(state, Result(TEventKind::CycleDone, {state.Connection, state.Cycle}));
            EXPECT_TRUE(state.TimerOn());
        }
    }
}

TEST(ConnectionMachine, ConnectStartsNoWorkerWhileTooManyCallsAreStuck) {
    TConnectionState state;
    TEvent connect = Event(TEventKind::Connect);
    connect.StuckWorkers = StuckWorkerLimit;
    const TActions refused = Transition(state, connect);
    EXPECT_FALSE(refused.StartWorker);
    EXPECT_FALSE(refused.RunAttach);
    EXPECT_TRUE(refused.Report);
    EXPECT_EQ(state.Phase(), TPhase::Idle);
    // A refused Connect uses up no connection number, and the same state can connect below once
    // the count drops.
    EXPECT_EQ(state.Connection, 0u);
    connect.StuckWorkers = StuckWorkerLimit - 1;
    const TActions started = Transition(state, connect);
    EXPECT_TRUE(started.StartWorker);
    EXPECT_EQ(state.Phase(), TPhase::Attaching);
}

TEST(ConnectionMachine, AWorkerThatCannotStartLeavesConnectIdleWithABox) {
    TConnectionState state;
    Transition(state, Event(TEventKind::Connect));
    TEvent refused = Event(TEventKind::WorkerNotStarted);
    // The worker was wanted for the attach, so the refusal carries the attach's id with cycle
    // number 0.
    refused.Id = {state.Connection, 0};
    refused.Failed = true;
    EXPECT_TRUE(Transition(state, refused).Report);
    EXPECT_EQ(state.Phase(), TPhase::Idle);
    EXPECT_FALSE(CurrentWorkOut(state));
    EXPECT_EQ(StatusText(state), "Not connected");
}

} // namespace

namespace {

// A confirmed action runs with a cycle of its own only on a connection that answers, with no
// cycle out and no box open; otherwise nothing starts and the window keeps it.
TEST(ConnectionMachine, AnActionStartsACycleOnlyWhenConnectedIdleAndNoBoxIsOpen) {
    struct Case {
        const char* name;
        TConnectionState state;
        bool boxOpen;
        bool runs;
    };
    // Takes the state by value, so the change works on a copy and each row starts from its own
    // Polling().
    const auto with = [](TConnectionState state, auto change) {
        change(state);
        return state;
    };
    TConnectionState attaching;
    Transition(attaching, Event(TEventKind::Connect));
    const std::vector<Case> cases = {
        {"idle", {}, false, false},
        {"attaching", attaching, false, false},
        {"polling", Polling(), false, true},
        {"paused", with(Polling(), [](auto& s) { Transition(s, Event(TEventKind::Stop)); }), false,
         true},
        {"a cycle out", with(Polling(), [](auto& s) { Transition(s, Event(TEventKind::Tick)); }),
         false, false},
        {"a box open", Polling(), true, false},
        {"out of reach",
         with(Polling(),
              [](auto& s) {
                  Transition(s, Event(TEventKind::Tick));
                  // Failed with the connection lost, which turns the polling state into an outage.
                  // No cycle is out afterwards, so it is the outage itself that stops the action.
                  Transition(
                      s, Result(TEventKind::CycleDone, {s.Connection, s.Cycle}, true, true, false));
              }),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the table's rows are const and Transition changes what it is given.
        TConnectionState state = c.state;
        const std::uint64_t cycleBefore = state.Cycle;
        TEvent act = Event(TEventKind::Act);
        act.ErrorBoxOpen = c.boxOpen;
        const TActions actions = Transition(state, act);
        EXPECT_EQ(actions.RunAction, c.runs);
        EXPECT_EQ(actions.RunCycle, c.runs);
        if (c.runs) {
            EXPECT_NE(state.Cycle, 0u);
            EXPECT_EQ(state.Cycle, state.LastCycle);
            // Its result is a cycle's like any other: dropped once the connection is left.
            const TJobId id{state.Connection, state.Cycle};
            Transition(state, Event(TEventKind::Disconnect));
            EXPECT_TRUE(Transition(state, Result(TEventKind::CycleDone, id)).Dropped);
        } else {
            // For the row with a cycle out, this also shows that the refused action leaves that
            // cycle's number alone, so its result will still match.
            EXPECT_EQ(state.Cycle, cycleBefore);
        }
    }
}

} // namespace
