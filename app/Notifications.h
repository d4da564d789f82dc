// Notifications: what the tray icon shows of the connection and when a notification is told.
#pragma once

#include "collector/ConnectionSettings.h"
#include "collector/ServerCollector.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QSystemTrayIcon;

namespace vantrel {

/// What a notification is about.
enum class TNotificationKind { ServerLost, ServerBack, GapPassed, SlowStatement };

/// One notification: its kind, the database it is about (empty for the server), what it says.
struct TNotification {
    TNotificationKind Kind = TNotificationKind::ServerLost;
    std::string Database;
    QString Title;
    QString Text;
};

/// How long a kind of notification about one database keeps quiet after it was told.
inline constexpr std::int64_t NotificationQuietMs = 60'000;

/// Decides which notifications a cycle brings: the server lost and back, a database's gap
/// passing the threshold, a statement passing the slow threshold (once per statement); at most
/// one of each kind per database a minute. One not told for that reason is told by a later
/// cycle while it still holds. No widgets: a table of cycles tests it.
class TNotifier {
public:
    TNotifier(TWarningThresholds thresholds, std::int64_t gapWarning);
    /// A cycle's end at `nowMs`: its snapshot (nullptr when it brought none) and whether the
    /// server is out of reach now.
    std::vector<TNotification> Cycle(const TServerSnapshot* snapshot, bool outOfReach,
                                     std::int64_t nowMs);
    /// Forgets everything (Disconnect).
    void Reset();

private:
    bool MayTell(TNotificationKind kind, const std::string& database, std::int64_t nowMs);

    TWarningThresholds FThresholds;
    std::int64_t FGapWarning;
    bool FLost = false;
    std::set<std::string> FGapTold;
    std::set<std::tuple<std::string, std::int64_t, std::int32_t, std::uint32_t>> FSlowTold;
    std::map<std::pair<TNotificationKind, std::string>, std::int64_t> FLastTold;
};

/// A notification's body as the desktop is given it: marked and, where desktops read markup in
/// it, escaped.
QString NotificationText(const QString& text);

/// What the tray icon shows.
enum class TTrayState { Idle, Polling, Paused, OutOfReach, Warning };

/// The tray icon's picture for a state, drawn by the program.
QIcon TrayIcon(TTrayState state);

/// The tray: shown while the Notifications item is on, where the desktop has one.
class TTray : public QObject {
    Q_OBJECT
public:
    explicit TTray(QObject* parent);
    ~TTray() override;
    /// Whether this desktop has a tray (or a test says it has).
    static bool Available();
    void SetShown(bool shown);
    bool Shown() const { return FShown; }
    /// The icon and tooltip for `state`; `tip` is plain text.
    void SetState(TTrayState state, const QString& tip);
    TTrayState State() const { return FState; }
    void Tell(const TNotification& notification);

private:
    // Owned as the tray's child, shown while the item is on.
    QSystemTrayIcon* FIcon = nullptr;
    TTrayState FState = TTrayState::Idle;
    bool FShown = false;
};

} // namespace vantrel
