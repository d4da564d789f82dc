// The monitor window: inputs, the connection's states, the refresh cycle and per-database listing.
#pragma once

#include "app/ConnectionMachine.h"
#include "app/Pictures.h"
#include "app/ServerWorker.h"
#include "model/ActivityHistory.h"
#include "model/SnapshotTree.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>

#include <QPointer>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

class TActivityView;
class TNotifier;
class TPanel;
class TTray;
class TUpDown;

/// The tree item data role that holds a node's image list index: its kind. The monitor's own
/// attachments keep the user's index and show OwnAttachmentIcon.
inline constexpr int ImageIndexRole = Qt::UserRole + 1;
/// The tree item data role that tells a user node read in detail: its attachment's place in
/// the window's list of them.
inline constexpr int AttachmentRole = Qt::UserRole + 2;
/// The tree item data role that holds a node's key among its siblings: what it is kept by
/// from one cycle to the next (an attachment read in detail by its id, any other node by its
/// text and how many siblings before it have the same text).
inline constexpr int NodeKeyRole = Qt::UserRole + 3;

/// A tree node's key from the top of the tree, the same for the same node in every cycle.
QStringList TreeNodeKey(const QTreeWidgetItem* item);

/// The monitor window. Every control carries its name as objectName, which is how tests and
/// people find it. The server work runs on a worker thread per connection; the window only
/// applies finished results, so it never waits for the server.
class TVantrelFrm : public QMainWindow {
    Q_OBJECT
public:
    /// Creates the controls (loading the client library first; client error 1 when it cannot
    /// be loaded), then runs FormCreate. Reads the call bound from VANTREL_CALL_TIMEOUT and the
    /// warning thresholds from VANTREL_SLOW_STATEMENT and VANTREL_OLD_TRANSACTION, and refuses
    /// to open with a bad value.
    explicit TVantrelFrm(QWidget* parent = nullptr);
    /// Abandons the connection's worker (it detaches on its own thread) and waits for it at
    /// most a moment; a call that does not return is left behind.
    ~TVantrelFrm() override;

    /// True while a refresh cycle runs.
    bool IsRefreshing() const { return State.Cycle != 0; }
    /// True while any server work of this window is out (attach, cycle or detach).
    bool IsBusy() const { return CurrentWorkOut(State) || !State.Detaching.empty(); }

signals:
    /// A Connect's attach failed, or a cycle's result was applied to the tree (also a failed one).
    void RefreshFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    /// The tree's context menu, from the mouse or the keyboard's menu key.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void Anchor();

    void FormCreate();
    void ProtocolComboChange();
    void ConnectBtnClick();
    void DisconnectBtnClick();
    void StopBtnClick();
    void ResumeBtnClick();
    void PollingTimerTimer();
    void ExitItemClick();
    void AboutItemClick();

    // One step of the connection: the transition, its actions, then the rendering. What the
    // user must be told comes back from the step as a value, and Dispatch alone makes it a box.
    struct TStepOutcome {
        /// The messages of the one box the step asks for, in order; none when it asks for none.
        std::vector<QString> Messages;
        /// Why the worker the step asked for could not be started; the step undoing it follows.
        std::optional<std::string> WorkerRefused;
        /// The cycle the waiting actions were held back by ended well: the first one's turn.
        bool ActionsTurn = false;
    };
    void Dispatch(const TEvent& event, const TWorkResult* result = nullptr);
    TStepOutcome Step(const TEvent& event, const TWorkResult* result);
    /// Runs what the transition asked for; why not, when the worker asked for could not start.
    std::optional<std::string> Execute(const TActions& actions, const TWorkResult* result,
                                       std::uint64_t connection);
    std::optional<QString> FailureText(const TEvent& event, const TWorkResult* result) const;
    void Tell(const TStepOutcome& outcome);
    void WorkDone(TWorkResult result);
    void ClockTick();
    void ReapLeftWorkers();
    void StartWorker();
    void LeaveWorker(bool detach, std::uint64_t connection);
    void RenderState();
    void RenderControls();
    void StartPolling();

    // Acting on an attachment: the menu, the question, the job, what it gave.
    void ShowAttachmentMenu(QTreeWidgetItem* item, const QPoint& globalPos);
    void ConfirmAction(TAttachmentActionKind kind, const TAttachmentRef& attachment);
    void TryStartAction();
    /// What the user is told of an action a cycle did: its refusal, or that it changed nothing.
    static std::optional<QString> ActionWord(const TWorkResult& result);
    /// After the step's transition: the waiting actions' turn, or, when the cycle they waited
    /// for failed or the connection no longer answers, their end, which the step's box tells.
    void SettleWaitingActions(const TEvent& event, TStepOutcome& outcome);
    /// The status line's word on a cycle's result: what its action did when it worked, nothing
    /// once a cycle without one came.
    void NoteActionDone(const TWorkResult& result);

    // The tree: a cycle's result, the activity it brings, and the tree shown.
    void ApplySnapshot(const TServerSnapshot& snapshot);
    void ShowBareRoots();
    void ShowTree(const TServerSnapshot& snapshot);
    void ShowBareTree();
    void ClearTreeNodes();
    void AddNodes(QTreeWidgetItem* parent, const std::vector<TTreeNode>& nodes);
    void ClearTree();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, int imageIndex,
                             int occurrence = 0);
    void TreeNodeExpanded(QTreeWidgetItem* item, bool expanded);
    bool TreeMenuOpen() const;
    void TreeMenuClosed();

    // The activity view and the notifications.
    void CreateActivity();
    void CycleArrived(const TServerSnapshot* snapshot);
    void ForgetActivity();
    void ActivityItemToggled(bool on);
    void NotificationsItemToggled(bool on);
    void UpdateTray();
    /// The snapshot as the tree shows it: without details unless Details is on, also when the
    /// activity view had them read.
    TServerSnapshot TreeSnapshot(const TServerSnapshot& snapshot) const;
    /// Whether cycles read the attachments in detail: Details or the activity view is on.
    bool ReadDetails() const;

    // The form's controls, in the form's order; Qt parents own them.
    TPanel* ServerPanel = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* ServerNameEdit = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ProtocolCombo = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* PollingTimeEdit = nullptr;
    TUpDown* PollingTimeUpDown = nullptr;
    TPanel* ConnectPanel = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* UserNameEdit = nullptr;
    QLineEdit* PassWordEdit = nullptr;
    QPushButton* ConnectBtn = nullptr;
    QPushButton* DisconnectBtn = nullptr;
    TPanel* TreePanel = nullptr;
    QTreeWidget* TreeView = nullptr;
    QMenuBar* MainMenu = nullptr;
    QAction* ExitItem = nullptr;
    QAction* AboutItem = nullptr;
    QMenu* ViewMenu = nullptr;
    QAction* DetailsItem = nullptr;
    QAction* ActivityItem = nullptr;
    QAction* NotificationsItem = nullptr;
    TActivityView* ActivityView = nullptr;
    TTray* Tray = nullptr;
    std::array<QIcon, TreePicture::Count> ImageList;
    QIcon OwnPicture;
    QTimer* PollingTimer = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* ResumeBtn = nullptr;
    QStatusBar* StatusBar = nullptr;
    // The status line's text: a permanent part of the bar, so no passing message replaces it.
    QLabel* StatusText = nullptr;
    // Once a second: the seconds a job is out, the call bound, the threads left behind.
    QTimer* StatusClock = nullptr;

    QWidget* ClientArea = nullptr;
    QTreeWidgetItem* ServerPropertiesNode = nullptr;
    QTreeWidgetItem* AttachedDatabasesNode = nullptr;
    QTreeWidgetItem* AttachedUsersNode = nullptr;
    bool Centred = false;
    // The groups of Server Properties the user opened, by their text: opened again with it.
    std::set<QString> ExpandedGroups;
    // The window itself is expanding and collapsing nodes, which the user's memory ignores.
    bool RebuildingTree = false;
    // The menu open on the tree, under which the tree is not rebuilt.
    QPointer<QMenu> TreeMenu;
    // A cycle's tree that came while the menu was open (nothing: the bare roots).
    std::optional<std::optional<TServerSnapshot>> DeferredTree;

    // The connection: its state decides everything the window shows and does.
    TConnectionState State;
    QElapsedTimer BusyClock;
    bool BusyCursorShown = false;
    // The current connection's worker; empty while idle or once given up.
    std::unique_ptr<TServerWorker> Worker;
    // Workers of connections left, or given up, whose threads have not ended yet.
    std::vector<std::unique_ptr<TServerWorker>> LeftWorkers;
    // Which connection each left worker belongs to, for its detach's bound.
    std::vector<std::uint64_t> LeftConnections;
    std::shared_ptr<TResultMailbox> Mailbox;
    // When a user node carries the warning picture; read once at start-up.
    TWarningThresholds Thresholds;
    // The attachments the user nodes stand for, as the tree on show lists them.
    std::vector<TAttachmentRef> NodeAttachments;
    // Actions confirmed while a cycle (or a box) held them back, in the order confirmed: each
    // goes with a cycle of its own, the first once the cycle out has ended well.
    std::deque<TAttachmentAction> WaitingActions;
    // The user of each attachment an action was confirmed on, for the word that it was done.
    std::map<std::pair<std::string, std::int64_t>, std::string> ActionUsers;
    // What the last action did, said on the status line until the next cycle.
    QString ActionReport;
    // Above this transaction gap a database is shown with a warning (details on).
    std::int64_t GapWarning = DefaultGapWarning;
    // How many databases a cycle reads side by side.
    int CollectConnections = 1;
    // Every cycle's figures since Connect, kept across Stop, Resume and outages.
    TActivityHistory History;
    std::unique_ptr<TNotifier> Notifier;
    // The last cycle brought a warning: the tray shows it.
    bool LastCycleWarned = false;
};

} // namespace vantrel
