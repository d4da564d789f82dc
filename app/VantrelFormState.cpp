// The monitor window's connection: clicks, ticks and results as events, and the state rendered.
#include "app/VantrelForm.h"

#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "app/ServerWorker.h"
#include "app/UserListing.h"
#include "base/Convert.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "collector/Cycle.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vantrel {

namespace {

TEvent EventOf(TEventKind kind) {
    TEvent event;
    event.Kind = kind;
    event.Now = QDateTime::currentDateTime();
    return event;
}

// Why Connect starts no worker: as many calls of earlier connections as allowed are stuck.
QString StuckCallsRefuseConnect(int stuck) {
    return QString::fromStdString(
        Format("%d calls of earlier connections are still stuck in the client library; "
               "Connect waits until one of them ends",
               {static_cast<std::int64_t>(stuck)}));
}

// The results and the watchdog's word that end a job of the connection, or refuse one.
bool EndsJob(const TEvent& event) {
    return event.Kind == TEventKind::CycleDone || event.Kind == TEventKind::CallBoundPassed ||
           event.Kind == TEventKind::WorkerNotStarted ||
           (event.Kind == TEventKind::AttachDone && event.Failed);
}

} // namespace

void TVantrelFrm::ConnectBtnClick() {
    ReapLeftWorkers();
    TEvent connect = EventOf(TEventKind::Connect);
    connect.StuckWorkers = static_cast<int>(LeftWorkers.size());
    Dispatch(connect);
}

void TVantrelFrm::DisconnectBtnClick() {
    Dispatch(EventOf(TEventKind::Disconnect));
}

void TVantrelFrm::StopBtnClick() {
    Dispatch(EventOf(TEventKind::Stop));
}

void TVantrelFrm::ResumeBtnClick() {
    Dispatch(EventOf(TEventKind::Resume));
}

void TVantrelFrm::PollingTimerTimer() {
    TEvent tick = EventOf(TEventKind::Tick);
    tick.ErrorBoxOpen = ErrorBoxOpen();
    Dispatch(tick);
}

void TVantrelFrm::WorkDone(TWorkResult result) {
    TEvent event = EventOf(TEventKind::CycleDone);
    switch (result.Kind) {
    case TWorkKind::Attach:
        event.Kind = TEventKind::AttachDone;
        break;
    case TWorkKind::Detach:
        event.Kind = TEventKind::DetachDone;
        break;
    case TWorkKind::Cycle:
        break;
    }
    event.Id = result.Id;
    event.Failed = static_cast<bool>(result.Failure);
    event.ConnectionLost = result.ConnectionLost;
    event.HasSnapshot = result.Snapshot.has_value();
    Dispatch(event, &result);
}

void TVantrelFrm::ReapLeftWorkers() {
    // Workers left behind are dropped once their threads have let go of everything.
    for (std::size_t i = LeftWorkers.size(); i-- > 0;) {
        if (LeftWorkers[i]->Ended()) {
            LeftWorkers.erase(LeftWorkers.begin() + static_cast<std::ptrdiff_t>(i));
            LeftConnections.erase(LeftConnections.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void TVantrelFrm::ClockTick() {
    ReapLeftWorkers();
    TEvent clock = EventOf(TEventKind::Clock);
    clock.BusyMs = BusyClock.isValid() ? BusyClock.elapsed() : 0;
    clock.StuckWorkers = static_cast<int>(LeftWorkers.size());
    Dispatch(clock);

    if (State.CallTimeout <= 0)
        return;
    const auto bound = std::chrono::seconds(State.CallTimeout);
    const auto now = std::chrono::steady_clock::now();
    const auto pastBound = [&](const TServerWorker& worker) {
        const auto progress = worker.LastProgress();
        return progress && now - *progress > bound;
    };
    if (Worker && CurrentWorkOut(State) && pastBound(*Worker)) {
        TEvent passed = EventOf(TEventKind::CallBoundPassed);
        passed.Id = {State.Connection, State.Cycle};
        Dispatch(passed);
    }
    for (std::size_t i = 0; i < LeftWorkers.size(); ++i) {
        const std::uint64_t connection = LeftConnections[i];
        if (std::find(State.Detaching.begin(), State.Detaching.end(), connection) !=
                State.Detaching.end() &&
            pastBound(*LeftWorkers[i])) {
            TEvent passed = EventOf(TEventKind::CallBoundPassed);
            passed.Id = {connection, 0};
            passed.ForDetach = true;
            Dispatch(passed);
        }
    }
}

void TVantrelFrm::Dispatch(const TEvent& event, const TWorkResult* result) {
    TStepOutcome outcome = Step(event, result);
    if (outcome.WorkerRefused) {
        // No thread to be had: the step that asked for one is undone by the next, whose box
        // says why.
        TWorkResult refused;
        refused.Id = {State.Connection, State.Cycle};
        refused.Failure = std::make_exception_ptr(
            Exception("No thread could be started for the server work: " + *outcome.WorkerRefused));
        TEvent notStarted = EventOf(TEventKind::WorkerNotStarted);
        notStarted.Id = refused.Id;
        notStarted.Failed = true;
        outcome = Step(notStarted, &refused);
    }
    Tell(outcome);
}

TVantrelFrm::TStepOutcome TVantrelFrm::Step(const TEvent& event, const TWorkResult* result) {
    // The worker belongs to the connection current before the step.
    const std::uint64_t connection = State.Connection;
    const TActions actions = Transition(State, event);
    TStepOutcome outcome;
    if (!actions.Dropped) {
        try {
            outcome.WorkerRefused = Execute(actions, result, connection);
        } catch (...) {
            // Whatever an action raises, the window shows the state it is in.
            RenderState();
            throw;
        }
        // A step undone at once is not shown: the one undoing it renders.
        if (outcome.WorkerRefused)
            return outcome;
        // One box: the action's own word only when the cycle had none to say.
        std::optional<QString> told;
        if (actions.Report)
            told = FailureText(event, result);
        if (!told && actions.ApplyResult && result != nullptr && result->Action)
            told = ActionWord(*result);
        if (actions.ApplyResult && result != nullptr)
            NoteActionDone(*result);
        if (told)
            outcome.Messages.push_back(*std::move(told));
        SettleWaitingActions(event, outcome);
    }
    RenderState();
    if (!actions.Dropped && EndsJob(event))
        emit RefreshFinished();
    return outcome;
}

std::optional<std::string> TVantrelFrm::Execute(const TActions& actions, const TWorkResult* result,
                                                std::uint64_t connection) {
    if (actions.AbandonWorker || actions.DetachAndLeave)
        LeaveWorker(actions.DetachAndLeave, connection);
    if (actions.StartWorker) {
        try {
            StartWorker();
        } catch (const std::system_error& error) {
            // Nothing that needs the worker runs.
            return std::string(error.what());
        }
    }
    if (actions.RunAttach || actions.RunCycle)
        BusyClock.start();
    if (actions.RunAttach)
        Worker->Run(TWorkKind::Attach, {State.Connection, 0});
    if (actions.RunCycle) {
        // The details item is read as each cycle starts, so switching counts from the next one.
        std::optional<TAttachmentAction> action;
        if (actions.RunAction && !WaitingActions.empty()) {
            action = std::move(WaitingActions.front());
            WaitingActions.pop_front();
        }
        Worker->Run(TWorkKind::Cycle, {State.Connection, State.Cycle}, ReadDetails(),
                    std::move(action));
    }
    if (actions.ClearTree) {
        // Actions waiting for a connection that was left go with it.
        WaitingActions.clear();
        ActionUsers.clear();
        ActionReport.clear();
        ClearTree();
    }
    if (actions.ApplyResult) {
        if (result != nullptr && result->Snapshot)
            ApplySnapshot(*result->Snapshot);
        else
            ShowBareRoots();
    }
    return std::nullopt;
}

std::optional<QString> TVantrelFrm::FailureText(const TEvent& event,
                                                const TWorkResult* result) const {
    if (event.Kind == TEventKind::Connect)
        return StuckCallsRefuseConnect(State.StuckWorkers);
    if (event.Kind == TEventKind::CallBoundPassed)
        return ExceptionMessage(CallTimedOut(State.CallTimeout));
    if (result != nullptr && result->Failure)
        return ExceptionMessage(result->Failure);
    return std::nullopt;
}

void TVantrelFrm::Tell(const TStepOutcome& outcome) {
    // The one place a step's word becomes the box; each message a sentence of its own.
    if (!outcome.Messages.empty()) {
        QStringList sentences;
        for (const QString& message : outcome.Messages)
            sentences.push_back(ErrorBoxText(message));
        ShowInErrorBox(sentences.join(QLatin1Char('\n')));
    }
    // A step of its own, once this one and its box are done.
    if (outcome.ActionsTurn)
        QTimer::singleShot(0, this, [this] { Guarded([this] { TryStartAction(); }); });
}

void TVantrelFrm::StartWorker() {
    TConnectionSettings settings;
    settings.Protocol = ProtocolOfItem(ProtocolCombo->currentIndex());
    settings.ServerName = ServerNameEdit->text().toStdString();
    settings.UserName = UserNameEdit->text().toStdString();
    settings.Password = TSecret(PassWordEdit->text().toStdString());
    settings.ConnectTimeout = DefaultConnectTimeout();
    settings.CollectConnections = CollectConnections;
    // Fresh components for every worker: a call left behind may still hold the old ones.
    Worker = std::make_unique<TServerWorker>(std::move(settings), Mailbox);
}

void TVantrelFrm::LeaveWorker(bool detach, std::uint64_t connection) {
    if (!Worker)
        return;
    if (detach) {
        // The detach runs on the worker; its result comes back under the left connection.
        Worker->Run(TWorkKind::Detach, {connection, 0});
        Worker->FinishQueued();
    } else {
        Worker->Abandon();
    }
    LeftWorkers.push_back(std::move(Worker));
    LeftConnections.push_back(connection);
}

void TVantrelFrm::StartPolling() {
    const std::int64_t periodMs =
        std::int64_t{StrToInt(PollingTimeEdit->text().toStdString())} * 1000;
    PollingTimer->setInterval(
        static_cast<int>(std::clamp<std::int64_t>(periodMs, 0, std::numeric_limits<int>::max())));
    PollingTimer->start();
}

void TVantrelFrm::RenderState() {
    RenderControls();
    if (State.TimerOn() && !PollingTimer->isActive())
        StartPolling();
    else if (!State.TimerOn() && PollingTimer->isActive())
        PollingTimer->stop();

    // The busy cursor while work of the current connection is out, not the hourglass: the
    // window still takes input. The default cursor afterwards, whatever was in force before.
    const bool busy = CurrentWorkOut(State);
    if (busy && !BusyCursorShown) {
        if (QApplication::overrideCursor() == nullptr)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        BusyCursorShown = true;
    } else if (!busy && BusyCursorShown) {
        RestoreDefaultCursor();
        BusyCursorShown = false;
    }
    // What an action did, after the connection's own word, until the next cycle.
    QString status = vantrel::StatusText(State);
    if (!ActionReport.isEmpty())
        status += (status.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
                  ActionReport;
    StatusText->setText(status);
}

void TVantrelFrm::RenderControls() {
    const bool idle = State.Phase() == TPhase::Idle;
    const bool paused = State.Phase() == TPhase::Paused;
    AboutItem->setEnabled(idle || paused);
    SetState(ServerNameEdit, idle && ProtocolCombo->currentIndex() != 0);
    for (QWidget* input :
         {static_cast<QWidget*>(ProtocolCombo), static_cast<QWidget*>(UserNameEdit),
          static_cast<QWidget*>(PassWordEdit)})
        SetState(input, idle);
    SetState(PollingTimeEdit, idle || paused);
    ConnectBtn->setEnabled(idle);
    DisconnectBtn->setEnabled(!idle);
    // Stop Polling waits for Connect's attach; Resume Polling takes its place while paused.
    StopBtn->setEnabled(!idle && State.Phase() != TPhase::Attaching);
    StopBtn->setVisible(!paused);
    ResumeBtn->setVisible(paused);
}

} // namespace vantrel
