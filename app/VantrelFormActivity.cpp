// The monitor window's activity: the history of its cycles, the activity view and the tray.
#include "app/VantrelForm.h"

#include "app/ActivityView.h"
#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "app/Notifications.h"

#include <QAction>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTreeWidget>

#include <algorithm>

namespace vantrel {

namespace {

// The least room the activity view is given when it opens beside the tree.
constexpr int activityWidth = 1180;
constexpr int activityHeight = 740;

} // namespace

// The buttons, ViewMenu and ClientArea must exist before this runs. The view, the tray and the
// notifier are made before the toggled signals are connected, because the handlers use them
// without a null check.
void TVantrelFrm::CreateActivity() {
    // Off at start, so the window opens as designed; on, the view stands beside the tree and
    // every cycle reads the attachments in detail for it.
    ActivityItem = ViewMenu->addAction(QStringLiteral("&Activity"));
    ActivityItem->setObjectName(QStringLiteral("ActivityItem"));
    ActivityItem->setCheckable(true);
    ActivityItem->setChecked(false);
    NotificationsItem = ViewMenu->addAction(QStringLiteral("&Notifications"));
    NotificationsItem->setObjectName(QStringLiteral("NotificationsItem"));
    NotificationsItem->setCheckable(true);
    NotificationsItem->setChecked(false);
    // QMenu shows no action tooltips unless asked to, and a disabled Notifications item explains
    // itself only through its tooltip.
    ViewMenu->setToolTipsVisible(true);
    if (TTray::Available()) {
        NotificationsItem->setToolTip(
            QStringLiteral("A tray icon shows the connection's state, and notifications say when "
                           "the server is lost or back, a gap passes its threshold or a "
                           "statement runs too long."));
    } else {
        NotificationsItem->setEnabled(false);
        NotificationsItem->setToolTip(
            QStringLiteral("This desktop has no system tray, so there is nowhere to show the "
                           "connection's state or notifications."));
    }
    NotificationsItem->setStatusTip(NotificationsItem->toolTip());

    ActivityView = new TActivityView(Thresholds, GapWarning, ClientArea);
    ActivityView->hide();
    // Three distinct answers: no value while the connection is neither polling nor paused, a
    // sentence for the monitor's own attachment, and an empty string when nothing stands in the
    // way.
    ActivityView->Table().SetWhyNot([this](const TAttachmentRow& row) -> std::optional<QString> {
        if (State.Phase() != TPhase::Polling && State.Phase() != TPhase::Paused)
            return std::nullopt;
        if (row.Attachment.Own)
            return QStringLiteral("This is the monitor's own attachment, which it does not act "
                                  "on.");
        return QString();
    });
    // Made even where the desktop has no tray, since CycleArrived and UpdateTray call it
    // unconditionally.
    Tray = new TTray(this);
    Notifier = std::make_unique<TNotifier>(Thresholds, GapWarning);

    connect(ActivityItem, &QAction::toggled, this,
            [this](bool on) { Guarded([this, on] { ActivityItemToggled(on); }); });
    connect(NotificationsItem, &QAction::toggled, this,
            [this](bool on) { Guarded([this, on] { NotificationsItemToggled(on); }); });
    connect(ActivityView, &TActivityView::RedrawAsked, this,
            [this] { Guarded([this] { ActivityView->Redraw(History); }); });
    connect(&ActivityView->Table(), &TAttachmentsTable::ActionAsked, this,
            [this](TAttachmentActionKind kind, const TAttachmentRef& attachment) {
                // From here on the path is that of the tree's menu: the question, then the queue
                // of waiting actions.
                Guarded([&] { ConfirmAction(kind, attachment); });
            });
    // A stop breaks the graphs' lines: the time between is no stretch of cycles.
    for (QPushButton* button : {StopBtn, ResumeBtn})
        connect(button, &QPushButton::clicked, this, [this] { History.Break(); });
    for (QPushButton* button : {ConnectBtn, DisconnectBtn, StopBtn, ResumeBtn})
        connect(button, &QPushButton::clicked, this, [this] { Guarded([this] { UpdateTray(); }); });
    // Step emits this after RenderState, so the phase and the status text that UpdateTray reads
    // are already the new ones.
    connect(this, &TVantrelFrm::RefreshFinished, this,
            [this] { Guarded([this] { UpdateTray(); }); });
}

// Execute asks this as it starts a cycle. Either item is enough; TreeSnapshot takes the details
// out again when only the activity view wanted them.
bool TVantrelFrm::ReadDetails() const {
    return DetailsItem->isChecked() || ActivityItem->isChecked();
}

// The Details item counts as it stands now, not as it stood when the cycle began: unticked
// meanwhile, the details read are dropped from the returned copy. The caller's snapshot keeps
// them.
TServerSnapshot TVantrelFrm::TreeSnapshot(const TServerSnapshot& snapshot) const {
    if (DetailsItem->isChecked() || !snapshot.Details)
        return snapshot;
    // Read for the activity view only: the tree stays the designed one.
    TServerSnapshot designed = snapshot;
    designed.Details = false;
    for (TDatabaseSnapshot& database : designed.Databases) {
        database.DetailsRead = false;
        database.Attachments.clear();
        database.DetailsFailureText.clear();
        database.OldestActiveAttachment.reset();
    }
    return designed;
}

// A null snapshot, or one without its properties, enters the history as an outage. The history is
// extended first, so the view draws it with this cycle included.
void TVantrelFrm::CycleArrived(const TServerSnapshot* snapshot) {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (snapshot != nullptr && snapshot->PropertiesFetched)
        History.Add(*snapshot, now);
    else
        History.AddOutage(now);
    ActivityView->ShowCycle(snapshot, History);

    // Starts afresh each time, so a cycle without a snapshot leaves no warning standing.
    LastCycleWarned = false;
    if (snapshot != nullptr)
        for (const TDatabaseSnapshot& database : snapshot->Databases) {
            const std::optional<std::int64_t> gap = database.Health.TransactionGap();
            // Only a gap above the threshold warns: with GapWarning at 1000, a gap of 1000 does
            // not and 1001 does. A gap that is not known never warns.
            LastCycleWarned = LastCycleWarned || (gap && *gap > GapWarning);
            for (const TAttachmentDetail& attachment : database.Attachments)
                LastCycleWarned = LastCycleWarned || AttachmentWarned(attachment, Thresholds);
        }
    // The rules follow every cycle, so turning the notifications on tells nothing old.
    for (const TNotification& notification :
         Notifier->Cycle(snapshot, State.Outage() != nullptr, now))
        Tray->Tell(notification);
}

// The history is emptied before the view is handed it. Were LastCycleWarned kept, the tray could
// show a warning from the old connection once polling begins again.
void TVantrelFrm::ForgetActivity() {
    History.Clear();
    Notifier->Reset();
    LastCycleWarned = false;
    ActivityView->Clear(History);
}

void TVantrelFrm::ActivityItemToggled(bool on) {
    ActivityView->setVisible(on);
    if (on) {
        // Room for the graphs and the table beside the tree, as far as the screen has it.
        QSize wanted(std::max(width(), activityWidth), std::max(height(), activityHeight));
        // A 900 by 800 window wants 1180 by 800; an available area of 1024 by 768 cuts that to
        // 1024 by 768. The width still grows, and expandedTo keeps the height at 800, so the
        // window never shrinks here.
        if (const QScreen* screen = this->screen())
            wanted = wanted.boundedTo(screen->availableGeometry().size());
        if (wanted.width() > width() || wanted.height() > height())
            resize(wanted.expandedTo(size()));
    }
    // Needed even without a resize, as when the view is hidden or the window was already large
    // enough: eventFilter anchors only when the client area changes size.
    Anchor();
}

// Shown first, because UpdateTray returns at once for a hidden tray and the icon would keep an
// outdated state.
void TVantrelFrm::NotificationsItemToggled(bool on) {
    Tray->SetShown(on);
    UpdateTray();
}

void TVantrelFrm::UpdateTray() {
    if (!Tray->Shown())
        return;
    TTrayState state = TTrayState::Idle;
    switch (State.Phase()) {
    case TPhase::Idle:
    case TPhase::Attaching:
        state = TTrayState::Idle;
        break;
    case TPhase::Polling:
        // The warning shows only while polling; a paused or unreachable connection shows that
        // state instead, whatever the last cycle found.
        state = LastCycleWarned ? TTrayState::Warning : TTrayState::Polling;
        break;
    case TPhase::Paused:
        state = TTrayState::Paused;
        break;
    case TPhase::OutOfReach:
        state = TTrayState::OutOfReach;
        break;
    }
    Tray->SetState(state, StatusText->text());
}

} // namespace vantrel
