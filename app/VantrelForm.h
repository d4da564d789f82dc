// The monitor window: inputs, the three states, the refresh cycle and per-database listing.
#pragma once

#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "services/IBServices.h"

#include <QIcon>
#include <QMainWindow>

#include <array>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

class TPanel;
class TUpDown;
class TUserUnion;

/// The tree item data role that holds a node's image list index.
inline constexpr int ImageIndexRole = Qt::UserRole + 1;

/// The monitor window. Its controls are owned by Qt parents; its server components are owned
/// here and destroyed in the reverse order of their creation.
class TVantrelFrm : public QMainWindow {
    Q_OBJECT
public:
    /// Creates the controls and components (loading the client library; client error 1 when
    /// it cannot be loaded), then runs FormCreate.
    explicit TVantrelFrm(QWidget* parent = nullptr);
    /// Controls first, then PollingTimer, IBDatabaseInfo, IBTransaction, IBDatabase and
    /// IBServerProperties.
    ~TVantrelFrm() override;

    // The form's controls and components, in the form's order.
    TPanel* ServerPanel = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* ServerNameEdit = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ProtocolCombo = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* PollingTimeEdit = nullptr;
    TUpDown* PollingTimeUpDown = nullptr;
    std::unique_ptr<TIBServerProperties> IBServerProperties;
    std::unique_ptr<TIBDatabase> IBDatabase;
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
    std::array<QIcon, 6> ImageList;
    std::unique_ptr<TIBTransaction> IBTransaction;
    std::unique_ptr<TIBDatabaseInfo> IBDatabaseInfo;
    std::unique_ptr<QTimer> PollingTimer;
    QPushButton* StopBtn = nullptr;
    QPushButton* ResumeBtn = nullptr;

    /// True while a refresh cycle runs.
    bool IsRefreshing() const { return Refreshing; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void CreateComponents();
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

    void RefreshTree();
    void ListDatabaseUsers(const std::string& path, QTreeWidgetItem* databaseNode,
                           TUserUnion& users);
    void ListAllUsers(const TUserUnion& users);
    void StartPolling();
    void ClearTree();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, int imageIndex);

    QWidget* ClientArea = nullptr;
    QTreeWidgetItem* ServerPropertiesNode = nullptr;
    QTreeWidgetItem* AttachedDatabasesNode = nullptr;
    QTreeWidgetItem* AttachedUsersNode = nullptr;
    bool Refreshing = false;
    bool Centred = false;
};

} // namespace vantrel
