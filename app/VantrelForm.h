// The monitor window: inputs, the three states, the refresh cycle and per-database listing.
#pragma once

#include "app/ServerWorker.h"
#include "model/SnapshotTree.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>

#include <array>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

class TPanel;
class TUpDown;

/// The tree item data role that holds a node's image list index.
inline constexpr int ImageIndexRole = Qt::UserRole + 1;

/// The monitor window. Every control carries its name as objectName, which is how tests and
/// people find it. The server work runs on a worker thread per connection; the window only
/// applies finished results, so it never waits for the server.
class TVantrelFrm : public QMainWindow {
    Q_OBJECT
public:
    /// Creates the controls (loading the client library first; client error 1 when it cannot
    /// be loaded), then runs FormCreate.
    explicit TVantrelFrm(QWidget* parent = nullptr);
    /// Abandons the connection's worker (it detaches on its own thread) and waits for it at
    /// most a moment; a call that does not return is left behind.
    ~TVantrelFrm() override;

    /// True while a refresh cycle runs.
    bool IsRefreshing() const { return Refreshing; }
    /// True while any server work of this window is out (attach, cycle or detach).
    bool IsBusy() const { return Refreshing || Attaching || Detaching; }

signals:
    /// A Connect's attach failed, or a cycle's result was applied to the tree (also a failed one).
    void RefreshFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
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

    void RefreshTree(bool startPollingAfter);
    void AttachDone(TWorkResult result);
    void DetachDone(TWorkResult result);
    void CycleDone(TWorkResult result);
    void ApplySnapshot(const TServerSnapshot& snapshot);
    void AddNodes(QTreeWidgetItem* parent, const std::vector<TTreeNode>& nodes);
    void StartPolling();
    void ReturnToIdle();
    void ClearTree();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, int imageIndex);

    void ShowBusy();
    void UpdateStatus();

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
    QAction* DetailsItem = nullptr;
    std::array<QIcon, 6> ImageList;
    QTimer* PollingTimer = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* ResumeBtn = nullptr;
    QStatusBar* StatusBar = nullptr;
    QTimer* StatusClock = nullptr;

    QWidget* ClientArea = nullptr;
    QTreeWidgetItem* ServerPropertiesNode = nullptr;
    QTreeWidgetItem* AttachedDatabasesNode = nullptr;
    QTreeWidgetItem* AttachedUsersNode = nullptr;
    bool Refreshing = false;
    bool Centred = false;

    // The current connection's worker; empty while idle.
    std::unique_ptr<TServerWorker> Worker;
    bool Attaching = false;
    bool Detaching = false;
    // Connect and Resume start the timer only when their cycle succeeds.
    bool StartPollingAfterCycle = false;
    QElapsedTimer BusyClock;
    QDateTime LastRefresh;
    QDateTime LastFailure;
    // A lost server: reported once, then retried quietly on every tick.
    bool ConnectionLost = false;
    // The last cycle cost the service handle: the next one attaches afresh.
    bool ReattachNext = false;
    QDateTime LostSince;
    int FailedReattaches = 0;
};

} // namespace vantrel
