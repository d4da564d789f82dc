// Notifications: the rules of what is told and when, the tray's pictures, the tray itself.
#include "app/Notifications.h"

#include "app/Pictures.h"
#include "app/PlainText.h"
#include "app/TestHooks.h"
#include "model/SnapshotTree.h"

#include <QPainter>
#include <QSystemTrayIcon>

namespace vantrel {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TNotifier::TNotifier(TWarningThresholds thresholds, std::int64_t gapWarning)
    : FThresholds(thresholds), FGapWarning(gapWarning) {}

// Clearing the tell times along with the marks means the next connection's first notifications are
// not held back by the last one's quiet minute. The two limits given to the constructor stay.
void TNotifier::Reset() {
    FLost = false;
    FGapTold.clear();
    FSlowTold.clear();
    FLastTold.clear();
}

// Answers yes and records the time in one step, so Cycle asks it last, after every other condition
// holds. Asking without telling would use up the quiet minute.
bool TNotifier::MayTell(TNotificationKind kind, const std::string& database, std::int64_t nowMs) {
    const auto key = std::make_pair(kind, database);
    const auto last = FLastTold.find(key);
    // A refusal leaves the recorded time alone, so repeated asking does not prolong the quiet.
    // Told at 1000 ms, the same kind and database is refused at 60999 and allowed at 61000.
    if (last != FLastTold.end() && nowMs - last->second < NotificationQuietMs)
        return false;
    FLastTold[key] = nowMs;
    return true;
}

std::vector<TNotification> TNotifier::Cycle(const TServerSnapshot* snapshot, bool outOfReach,
                                            std::int64_t nowMs) {
    std::vector<TNotification> told;
    // FLost is what the user was last told, not the latest reading, and it changes only when a
    // notification goes out. Lost told at 0, back told at 10000 (a kind of its own), lost again at
    // 30000: that is refused, FLost stays false, and the first cycle from 60000 on tells it if the
    // server is still away. If the server returned before then, the two agree and nothing is told.
    if (outOfReach != FLost &&
        MayTell(outOfReach ? TNotificationKind::ServerLost : TNotificationKind::ServerBack,
                std::string(), nowMs)) {
        FLost = outOfReach;
        told.push_back(outOfReach ? TNotification{TNotificationKind::ServerLost,
                                                  {},
                                                  QStringLiteral("Server lost"),
                                                  QStringLiteral("The server cannot be reached.")}
                                  : TNotification{TNotificationKind::ServerBack,
                                                  {},
                                                  QStringLiteral("Server back"),
                                                  QStringLiteral("The server answers again.")});
    }
    // Without fetched properties the gap and statement marks stay as they were, so a cycle that
    // brought nothing does not cause a repeat.
    if (snapshot == nullptr || !snapshot->PropertiesFetched)
        return told;

    for (const TDatabaseSnapshot& database : snapshot->Databases) {
        const std::optional<std::int64_t> gap = database.Health.TransactionGap();
        // A gap equal to the limit has not passed it. A gap that is absent because the database
        // failed to be read keeps its mark, otherwise the next good reading would tell the same
        // gap again.
        if (!gap || *gap <= FGapWarning) {
            // Below again: the next time it passes is told again.
            if (database.FailureText.empty())
                FGapTold.erase(database.Path);
        } else if (FGapTold.count(database.Path) == 0 &&
                   MayTell(TNotificationKind::GapPassed, database.Path, nowMs)) {
            // Marked only once told: a gap held back by the quiet minute stays unmarked and is
            // tried again next cycle.
            FGapTold.insert(database.Path);
            std::string text = database.Path + ": " + GapWarningLine(database, FGapWarning);
            if (std::string holder = OldestActiveHolderLine(database); !holder.empty())
                text += "\n" + holder;
            told.push_back({TNotificationKind::GapPassed, database.Path,
                            QStringLiteral("Transaction gap"), Text(text)});
        }
        for (const TAttachmentDetail& attachment : database.Attachments) {
            if (attachment.Own || !attachment.Statement ||
                attachment.Statement->Seconds <= FThresholds.SlowStatementSeconds)
                continue;
            // The statement's start is part of the key, so a later statement on the same
            // attachment counts as new, while one still running keeps its key from cycle to cycle.
            const auto key =
                std::make_tuple(database.Path, attachment.Id, attachment.Statement->Since.Days,
                                attachment.Statement->Since.Fraction);
            // The quiet minute is per database, not per statement. Of two slow statements found in
            // one cycle the first is told; the second stays unmarked and gets its turn a minute
            // later if it still runs.
            if (FSlowTold.count(key) != 0 ||
                !MayTell(TNotificationKind::SlowStatement, database.Path, nowMs))
                continue;
            FSlowTold.insert(key);
            const std::string text = database.Path + ": attachment " +
                                     std::to_string(attachment.Id) + " of " + attachment.User +
                                     " has run a statement for " +
                                     DurationText(attachment.Statement->Seconds) + ": " +
                                     OneLine(attachment.Statement->Text);
            told.push_back({TNotificationKind::SlowStatement, database.Path,
                            QStringLiteral("Slow statement"), Text(text)});
        }
    }
    return told;
}

QIcon TrayIcon(TTrayState state) {
    QImage picture = DrawTreePicture(state == TTrayState::Warning ? TreePicture::UserWarning
                                                                  : TreePicture::AttachedUsers);
    if (state == TTrayState::Idle || state == TTrayState::Paused) {
        // Greyed: nothing is being watched now.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                const int grey = qGray(pixel);
                // Alpha is halved as well as the colour removed, so an opaque pixel of 255 becomes
                // 127 and transparent ones stay transparent.
                picture.setPixel(x, y, qRgba(grey, grey, grey, qAlpha(pixel) / 2));
            }
    }
    if (state == TTrayState::OutOfReach) {
        // The painter ends with this block, before the picture is converted to a pixmap below.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(220, 0, 0), 2.5));
        p.drawLine(QPointF(2, 2), QPointF(16, 16));
        p.drawLine(QPointF(16, 2), QPointF(2, 16));
    }
    return QIcon(QPixmap::fromImage(picture));
}

TTray::TTray(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("NotificationsTray"));
}

TTray::~TTray() = default;

bool TTray::Available() {
    // A test's answer wins, whether yes or no; the desktop is asked only when there is none.
    if (const std::optional<bool> said = TTestHooks::TrayAvailability())
        return *said;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTray::SetShown(bool shown) {
    // Where there is no tray FShown stays false whatever was asked for, which also silences Tell.
    FShown = shown && Available();
    if (FIcon == nullptr && FShown) {
        // Made on the first showing and then kept, only hidden later. It starts from FState, so a
        // state set before the icon existed is not lost.
        FIcon = new QSystemTrayIcon(TrayIcon(FState), this);
        FIcon->setObjectName(QStringLiteral("TrayIcon"));
        FIcon->setToolTip(QStringLiteral("Vantrel"));
    }
    if (FIcon != nullptr)
        FIcon->setVisible(FShown);
}

void TTray::SetState(TTrayState state, const QString& tip) {
    // The comparison needs the old FState, so this comes before the assignment below. An unchanged
    // state skips the redrawing, while the tooltip is renewed on each call.
    if (FIcon != nullptr && (state != FState || FIcon->icon().isNull()))
        FIcon->setIcon(TrayIcon(state));
    FState = state;
    if (FIcon != nullptr)
        FIcon->setToolTip(QStringLiteral("Vantrel: ") + tip);
}

QString NotificationText(const QString& text) {
    // Server text is data. Desktops that take markup in a notification's body would read it
    // there, so it is escaped where they do; what changes how text reads is marked everywhere.
    const QString marked = MarkInvisibleFormatting(text);
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return marked;
#else
    return marked.toHtmlEscaped();
#endif
}

void TTray::Tell(const TNotification& notification) {
    if (!FShown)
        return;
    // Only the body can carry server text; the titles Cycle gives are fixed words and go out as
    // they are.
    const QString text = NotificationText(notification.Text);
    // The hook sits behind the FShown check and receives the text already marked and escaped, so a
    // test sees what the desktop would be given.
    if (const auto presenter = TTestHooks::NotificationPresenter()) {
        presenter(notification.Title, text);
        return;
    }
    if (FIcon != nullptr)
        FIcon->showMessage(notification.Title, text,
                           notification.Kind == TNotificationKind::ServerBack
                               ? QSystemTrayIcon::Information
                               : QSystemTrayIcon::Warning);
}

} // namespace vantrel
