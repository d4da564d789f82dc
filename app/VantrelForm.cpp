// The monitor window's controls, handlers, and the applying of each cycle's snapshot.
#include "app/VantrelForm.h"

#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "app/Pictures.h"
#include "app/PlainText.h"
#include "app/UserListing.h"
#include "app/VantrelAboutForm.h"
#include "base/Convert.h"
#include "base/Format.h"
#include "base/ScopeExit.h"
#include "client/IBIntf.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// The outer size at start; the anchored controls follow the window's growth beyond it.
constexpr int startWidth = 575;
constexpr int startHeight = 392;

enum class TEditColour { Window, ButtonFace };

// The edit's background: the window colour, or the button-face colour of a disabled box.
void SetColour(QWidget* control, TEditColour colour) {
    const QPalette& standard = QApplication::palette();
    QPalette palette = control->palette();
    palette.setColor(QPalette::Base, colour == TEditColour::Window
                                         ? standard.color(QPalette::Active, QPalette::Base)
                                         : standard.color(QPalette::Active, QPalette::Button));
    control->setPalette(palette);
}

void SetState(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
    SetColour(control, enabled ? TEditColour::Window : TEditColour::ButtonFace);
}

// Shows every character of a masked box as "*".
class TPasswordStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Removes every child of a root; a node without children is shown collapsed.
void DeleteChildren(QTreeWidgetItem* node) {
    for (QTreeWidgetItem* child : node->takeChildren())
        delete child;
    node->setExpanded(false);
}

void RestoreDefaultCursor() {
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}

// How long work may run before the status line counts its seconds.
constexpr qint64 quietBusyMs = 2000;
// How long closing the window waits for the worker to let go of its attachments.
constexpr std::chrono::milliseconds exitWaitForWorker{400};

QString TimeText(const QDateTime& when) {
    return when.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

TVantrelFrm::TVantrelFrm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("VantrelFrm"));
    setWindowTitle(QString::fromLatin1(ApplicationTitle));
    setFont(FormFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    // The first server component used to load the client library here; the window still
    // refuses to open without it.
    RequireClientLibrary();
    CreateControls();
    ConnectHandlers();

    // The status line comes on top of the designed size, so the form's own area keeps it.
    resize(startWidth, startHeight + StatusBar->sizeHint().height());
    setMinimumWidth(570);
    CentreOnScreen(this);
    Anchor();

    FormCreate();
}

TVantrelFrm::~TVantrelFrm() {
    PollingTimer->stop();
    StatusClock->stop();
    // The worker detaches on its own thread; a call that does not come back is left behind.
    Worker.reset();
    TServerWorker::ForgetReceiver(this);
    TServerWorker::WaitForAll(exitWaitForWorker);
    if (Refreshing || Attaching || Detaching)
        RestoreDefaultCursor();
    std::unique_ptr<QWidget> controls(takeCentralWidget());
    controls.reset();
}

void TVantrelFrm::CreateControls() {
    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(ClientArea);

    const auto named = [](auto* object, const char* name) {
        object->setObjectName(QString::fromLatin1(name));
        return object;
    };
    const auto label = [&](const char* name, const char* text, QWidget* parent, QRect box) {
        auto* control = named(new QLabel(QString::fromLatin1(text), parent), name);
        control->setGeometry(box);
        // At least as wide as its text, so nothing of it is cut.
        control->resize(std::max(box.width(), control->sizeHint().width()), box.height());
        return control;
    };

    ResumeBtn = named(new QPushButton(QStringLiteral("Resume Polling"), ClientArea), "ResumeBtn");
    ResumeBtn->setGeometry(452, 60, 109, 25);
    ResumeBtn->setIcon(GlyphIcon(TGlyph::Resume));
    ResumeBtn->hide();

    StopBtn = named(new QPushButton(QStringLiteral("Stop Polling"), ClientArea), "StopBtn");
    StopBtn->setGeometry(452, 60, 109, 25);
    StopBtn->setIcon(GlyphIcon(TGlyph::Stop));
    StopBtn->setEnabled(false);

    ServerPanel = named(new TPanel(ClientArea), "ServerPanel");
    ServerPanel->setGeometry(4, 4, 237, 85);
    Label1 = label("Label1", "Server Name:", ServerPanel, {12, 12, 65, 13});
    Label2 = label("Label2", "Protocol:", ServerPanel, {12, 36, 42, 13});
    Label3 = label("Label3", "Polling Time (sec):", ServerPanel, {12, 60, 86, 13});

    ServerNameEdit = named(new QLineEdit(ServerPanel), "ServerNameEdit");
    ServerNameEdit->setGeometry(104, 8, 121, 21);
    SetState(ServerNameEdit, false);

    ProtocolCombo = named(new QComboBox(ServerPanel), "ProtocolCombo");
    ProtocolCombo->setGeometry(104, 32, 121, 21);
    ProtocolCombo->setEditable(false);
    ProtocolCombo->addItems({QStringLiteral("Local"), QStringLiteral("NamedPipe"),
                             QStringLiteral("SPX"), QStringLiteral("TCP")});
    SetColour(ProtocolCombo, TEditColour::Window);

    PollingTimeEdit = named(new QLineEdit(QStringLiteral("30"), ServerPanel), "PollingTimeEdit");
    PollingTimeEdit->setGeometry(104, 56, 49, 21);
    PollingTimeEdit->setReadOnly(true);
    SetColour(PollingTimeEdit, TEditColour::Window);

    PollingTimeUpDown = named(new TUpDown(ServerPanel), "PollingTimeUpDown");
    PollingTimeUpDown->setGeometry(153, 56, 12, 21);
    PollingTimeUpDown->SetRange(15, 32767);
    PollingTimeUpDown->SetIncrement(1);
    PollingTimeUpDown->SetWrap(false);
    PollingTimeUpDown->SetAssociate(PollingTimeEdit);
    PollingTimeUpDown->SetPosition(30);

    ConnectPanel = named(new TPanel(ClientArea), "ConnectPanel");
    ConnectPanel->setGeometry(248, 4, 197, 85);
    Label4 = label("Label4", "User Name:", ConnectPanel, {12, 22, 56, 13});
    Label5 = label("Label5", "Password:", ConnectPanel, {12, 50, 49, 13});

    UserNameEdit = named(new QLineEdit(QStringLiteral("SYSDBA"), ConnectPanel), "UserNameEdit");
    UserNameEdit->setGeometry(76, 18, 105, 21);
    UserNameEdit->setMaxLength(31);
    SetColour(UserNameEdit, TEditColour::Window);

    PassWordEdit = named(new QLineEdit(ConnectPanel), "PassWordEdit");
    PassWordEdit->setGeometry(76, 46, 105, 21);
    // Logins take passwords as long as a parameter block value can be.
    PassWordEdit->setMaxLength(255);
    PassWordEdit->setEchoMode(QLineEdit::Password);
    auto* masked = new TPasswordStyle(QApplication::style()->name());
    masked->setParent(PassWordEdit);
    PassWordEdit->setStyle(masked);
    PassWordEdit->setText(DefaultPassword());
    SetColour(PassWordEdit, TEditColour::Window);

    ConnectBtn = named(new QPushButton(QStringLiteral("Connect"), ClientArea), "ConnectBtn");
    ConnectBtn->setGeometry(452, 4, 109, 25);
    ConnectBtn->setIcon(GlyphIcon(TGlyph::Connect));

    DisconnectBtn =
        named(new QPushButton(QStringLiteral("Disconnect"), ClientArea), "DisconnectBtn");
    DisconnectBtn->setGeometry(452, 32, 109, 25);
    DisconnectBtn->setIcon(GlyphIcon(TGlyph::Disconnect));
    DisconnectBtn->setEnabled(false);

    TreePanel = named(new TPanel(ClientArea), "TreePanel");
    TreePanel->setGeometry(4, 92, 560, 252);

    ImageList = MakeImageList();
    TreeView = named(new QTreeWidget(TreePanel), "TreeView");
    TreeView->setGeometry(8, 8, 544, 238);
    TreeView->setColumnCount(1);
    TreeView->header()->hide();
    TreeView->setIndentation(21);
    TreeView->setRootIsDecorated(true);
    TreeView->setIconSize(QSize(TreePictureSize, TreePictureSize));
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The classic style draws the expand buttons and the connecting lines.
    if (QStyle* lines = QStyleFactory::create(QStringLiteral("Windows"))) {
        lines->setParent(TreeView);
        TreeView->setStyle(lines);
    }

    PollingTimer = named(new QTimer(this), "PollingTimer");
    PollingTimer->setInterval(1000);
    StatusClock = named(new QTimer(this), "StatusClock");
    StatusClock->setInterval(1000);

    StatusBar = named(new QStatusBar(this), "StatusBar");
    setStatusBar(StatusBar);
    StatusBar->setSizeGripEnabled(false);

    MainMenu = named(new QMenuBar(this), "MainMenu");
    setMenuBar(MainMenu);
    ExitItem = named(MainMenu->addAction(QStringLiteral("&Exit")), "ExitItem");
    AboutItem = named(MainMenu->addAction(QStringLiteral("&About")), "AboutItem");
    // Off: the tree as designed. On: one node per attachment, with where it comes from.
    DetailsItem = named(MainMenu->addAction(QStringLiteral("&Details")), "DetailsItem");
    DetailsItem->setCheckable(true);
    DetailsItem->setChecked(false);

    // The tab order: the panels' controls, then the buttons, then the tree.
    const std::array<QWidget*, 11> tabOrder = {ServerNameEdit,    ProtocolCombo, PollingTimeEdit,
                                               PollingTimeUpDown, UserNameEdit,  PassWordEdit,
                                               ConnectBtn,        DisconnectBtn, StopBtn,
                                               ResumeBtn,         TreeView};
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TVantrelFrm::ConnectHandlers() {
    const auto guarded = [this](void (TVantrelFrm::*handler)()) {
        return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ProtocolCombo, &QComboBox::activated, this, guarded(&TVantrelFrm::ProtocolComboChange));
    connect(ConnectBtn, &QPushButton::clicked, this, guarded(&TVantrelFrm::ConnectBtnClick));
    connect(DisconnectBtn, &QPushButton::clicked, this, guarded(&TVantrelFrm::DisconnectBtnClick));
    connect(StopBtn, &QPushButton::clicked, this, guarded(&TVantrelFrm::StopBtnClick));
    connect(ResumeBtn, &QPushButton::clicked, this, guarded(&TVantrelFrm::ResumeBtnClick));
    connect(PollingTimer, &QTimer::timeout, this, guarded(&TVantrelFrm::PollingTimerTimer));
    connect(StatusClock, &QTimer::timeout, this, [this] { Guarded([this] { UpdateStatus(); }); });
    connect(ExitItem, &QAction::triggered, this, guarded(&TVantrelFrm::ExitItemClick));
    connect(AboutItem, &QAction::triggered, this, guarded(&TVantrelFrm::AboutItemClick));
}

void TVantrelFrm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Anchor();
}

void TVantrelFrm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The frame is known only once the window is shown.
    if (!Centred) {
        Centred = true;
        CentreOnScreen(this);
    }
}

void TVantrelFrm::Anchor() {
    if (ClientArea == nullptr)
        return;
    // The buttons keep their distance to the right edge; the tree grows on all sides.
    const int dx = width() - startWidth;
    const int dy = height() - startHeight - StatusBar->sizeHint().height();
    ConnectBtn->move(452 + dx, 4);
    DisconnectBtn->move(452 + dx, 32);
    StopBtn->move(452 + dx, 60);
    ResumeBtn->move(452 + dx, 60);
    TreePanel->resize(std::max(0, 560 + dx), std::max(0, 252 + dy));
    TreeView->resize(std::max(0, 544 + dx), std::max(0, 238 + dy));
}

QTreeWidgetItem* TVantrelFrm::AddNode(QTreeWidgetItem* parent, const QString& text,
                                      int imageIndex) {
    auto item = std::make_unique<QTreeWidgetItem>(QStringList{text});
    item->setIcon(0, ImageList.at(static_cast<std::size_t>(imageIndex)));
    item->setData(0, ImageIndexRole, imageIndex);
    QTreeWidgetItem* const added = item.get();
    if (parent != nullptr)
        parent->addChild(item.release());
    else
        TreeView->addTopLevelItem(item.release());
    return added;
}

void TVantrelFrm::FormCreate() {
    // Selecting in code runs no ProtocolComboChange: only a user's pick does.
    ProtocolCombo->setCurrentIndex(0);
    const TSnapshotTree roots = EmptySnapshotTree();
    ServerPropertiesNode =
        AddNode(nullptr, Text(roots.ServerProperties.Text), roots.ServerProperties.Picture);
    AttachedDatabasesNode =
        AddNode(nullptr, Text(roots.AttachedDatabases.Text), roots.AttachedDatabases.Picture);
    AttachedUsersNode =
        AddNode(nullptr, Text(roots.AttachedUsers.Text), roots.AttachedUsers.Picture);
    UpdateStatus();
}

void TVantrelFrm::ProtocolComboChange() {
    SetState(ServerNameEdit, ProtocolCombo->currentIndex() != 0);
}

void TVantrelFrm::ConnectBtnClick() {
    TConnectionSettings settings;
    settings.Protocol = ProtocolOfItem(ProtocolCombo->currentIndex());
    settings.ServerName = ServerNameEdit->text().toStdString();
    settings.UserName = UserNameEdit->text().toStdString();
    settings.Password = PassWordEdit->text().toStdString();
    settings.ConnectTimeout = DefaultConnectTimeout();
    settings.CollectConnections = DefaultCollectConnections();
    // Fresh components for every connection: an abandoned call may still hold the old ones.
    Worker = std::make_unique<TServerWorker>(std::move(settings), this);
    ConnectionLost = false;
    ReattachNext = false;
    FailedReattaches = 0;
    LastRefresh = {};
    LastFailure = {};

    // While the attach is out the inputs are locked and Disconnect gives up on it.
    AboutItem->setEnabled(false);
    for (QWidget* input :
         {static_cast<QWidget*>(ServerNameEdit), static_cast<QWidget*>(ProtocolCombo),
          static_cast<QWidget*>(PollingTimeEdit), static_cast<QWidget*>(UserNameEdit),
          static_cast<QWidget*>(PassWordEdit)})
        SetState(input, false);
    ConnectBtn->setEnabled(false);
    DisconnectBtn->setEnabled(true);
    StopBtn->setEnabled(false);

    Attaching = true;
    ShowBusy();
    Worker->Run(TWorkKind::Attach, [this](TWorkResult result) {
        Guarded([this, &result] { AttachDone(std::move(result)); });
    });
}

void TVantrelFrm::AttachDone(TWorkResult result) {
    Attaching = false;
    if (result.Failure) {
        // As if Connect had stopped at its attach: idle, nothing attached.
        Worker.reset();
        ReturnToIdle();
        UpdateStatus();
        emit RefreshFinished();
        std::rethrow_exception(result.Failure);
    }
    StopBtn->setEnabled(true);
    RefreshTree(true);
}

void TVantrelFrm::StartPolling() {
    const std::int64_t periodMs =
        std::int64_t{StrToInt(PollingTimeEdit->text().toStdString())} * 1000;
    PollingTimer->setInterval(
        static_cast<int>(std::clamp<std::int64_t>(periodMs, 0, std::numeric_limits<int>::max())));
    PollingTimer->start();
}

void TVantrelFrm::StopBtnClick() {
    PollingTimer->stop();
    // A cycle still out no longer starts the timer when it ends.
    StartPollingAfterCycle = false;
    AboutItem->setEnabled(true);
    SetState(PollingTimeEdit, true);
    ResumeBtn->show();
    StopBtn->hide();
    UpdateStatus();
}

void TVantrelFrm::ResumeBtnClick() {
    AboutItem->setEnabled(false);
    SetState(PollingTimeEdit, false);
    ResumeBtn->hide();
    StopBtn->show();
    if (Refreshing) {
        // The cycle already out serves as Resume's own.
        StartPollingAfterCycle = true;
        return;
    }
    RefreshTree(true);
}

void TVantrelFrm::PollingTimerTimer() {
    // A tick during a cycle, or while an earlier failure's box is open, is dropped.
    if (IsBusy() || !Worker || ErrorBoxOpen())
        return;
    RefreshTree(false);
}

void TVantrelFrm::DisconnectBtnClick() {
    PollingTimer->stop();
    StartPollingAfterCycle = false;
    std::unique_ptr<TServerWorker> worker = std::move(Worker);
    const bool workOut = Refreshing || Attaching || Detaching;
    Refreshing = false;
    Attaching = false;
    if (worker && !workOut && !ConnectionLost) {
        // The detach runs on the worker; its failure is reported once the window is idle.
        Detaching = true;
        worker->Run(TWorkKind::Detach, [this](TWorkResult result) {
            Guarded([this, &result] { DetachDone(std::move(result)); });
        });
        worker->FinishQueued();
    }
    // Otherwise the running call's result is dropped, and the worker lets go of its
    // attachments when the call returns; a lost connection has nothing left to detach.
    worker.reset();
    ConnectionLost = false;
    ReattachNext = false;
    ReturnToIdle();
    UpdateStatus();
}

void TVantrelFrm::DetachDone(TWorkResult result) {
    Detaching = false;
    UpdateStatus();
    if (result.Failure)
        std::rethrow_exception(result.Failure);
}

void TVantrelFrm::ReturnToIdle() {
    // Nothing is out any more for this window: no busy cursor, no seconds counted.
    RestoreDefaultCursor();
    StatusClock->stop();
    AboutItem->setEnabled(true);
    ProtocolComboChange();
    for (QWidget* input :
         {static_cast<QWidget*>(ProtocolCombo), static_cast<QWidget*>(PollingTimeEdit),
          static_cast<QWidget*>(UserNameEdit), static_cast<QWidget*>(PassWordEdit)})
        SetState(input, true);
    ConnectBtn->setEnabled(true);
    DisconnectBtn->setEnabled(false);
    ResumeBtn->hide();
    StopBtn->setEnabled(false);
    StopBtn->show();
    ClearTree();
}

void TVantrelFrm::ClearTree() {
    TreeView->setUpdatesEnabled(false);
    const TScopeExit redraw([this] { TreeView->setUpdatesEnabled(true); });
    DeleteChildren(ServerPropertiesNode);
    DeleteChildren(AttachedDatabasesNode);
    DeleteChildren(AttachedUsersNode);
}

void TVantrelFrm::ExitItemClick() {
    close();
}

void TVantrelFrm::AboutItemClick() {
    TVantrelAboutFrm about;
    about.exec();
}

void TVantrelFrm::RefreshTree(bool startPollingAfter) {
    Refreshing = true;
    StartPollingAfterCycle = startPollingAfter;
    ShowBusy();
    // After a lost connection, or a failure that cost the handle, a cycle attaches afresh.
    // The details item is read as each cycle starts, so switching counts from the next one.
    Worker->Run(
        ConnectionLost || ReattachNext ? TWorkKind::Reattach : TWorkKind::Collect,
        [this](TWorkResult result) { Guarded([this, &result] { CycleDone(std::move(result)); }); },
        DetailsItem->isChecked());
}

void TVantrelFrm::CycleDone(TWorkResult result) {
    Refreshing = false;
    ReattachNext = result.ServiceDetached;
    const bool startPolling = StartPollingAfterCycle;
    StartPollingAfterCycle = false;
    // The default cursor at the end of every cycle, whatever was in force before.
    RestoreDefaultCursor();
    StatusClock->stop();

    std::exception_ptr failure = result.Failure;
    if (result.Snapshot) {
        ApplySnapshot(*result.Snapshot);
        failure = result.Snapshot->Failure;
    } else {
        // The fresh attach after a lost connection failed: still nothing to show.
        ClearTree();
        AttachedDatabasesNode->setExpanded(true);
        AttachedUsersNode->setExpanded(true);
    }

    bool report = static_cast<bool>(failure);
    if (!failure) {
        ConnectionLost = false;
        FailedReattaches = 0;
        LastRefresh = QDateTime::currentDateTime();
    } else if (result.ConnectionLost) {
        // One box per outage: later ticks retry quietly and the status line counts.
        report = !ConnectionLost;
        if (!ConnectionLost) {
            ConnectionLost = true;
            LostSince = QDateTime::currentDateTime();
            FailedReattaches = 0;
        } else {
            ++FailedReattaches;
        }
    } else {
        LastFailure = QDateTime::currentDateTime();
        if (result.Kind == TWorkKind::Reattach && !result.Snapshot) {
            // The server answers again but refused the attach: it stays to be retried.
            ++FailedReattaches;
        }
    }
    UpdateStatus();
    emit RefreshFinished();
    if (!failure && startPolling)
        StartPolling();
    if (report)
        std::rethrow_exception(failure);
}

void TVantrelFrm::ApplySnapshot(const TServerSnapshot& snapshot) {
    const TSnapshotTree tree = DescribeSnapshot(snapshot);
    TreeView->setUpdatesEnabled(false);
    DeleteChildren(ServerPropertiesNode);
    DeleteChildren(AttachedDatabasesNode);
    DeleteChildren(AttachedUsersNode);
    // The two roots are expanded and the tree redrawn, also when building it fails.
    const TScopeExit expand([this] {
        AttachedDatabasesNode->setExpanded(true);
        AttachedUsersNode->setExpanded(true);
        TreeView->setUpdatesEnabled(true);
    });
    AddNodes(ServerPropertiesNode, tree.ServerProperties.Children);
    AddNodes(AttachedDatabasesNode, tree.AttachedDatabases.Children);
    AddNodes(AttachedUsersNode, tree.AttachedUsers.Children);
}

void TVantrelFrm::AddNodes(QTreeWidgetItem* parent, const std::vector<TTreeNode>& nodes) {
    for (const TTreeNode& node : nodes) {
        QTreeWidgetItem* item = AddNode(parent, Text(node.Text), node.Picture);
        if (!node.ToolTip.empty())
            item->setToolTip(0, PlainToolTip(Text(node.ToolTip)));
        AddNodes(item, node.Children);
    }
}

void TVantrelFrm::ShowBusy() {
    BusyClock.start();
    // The busy cursor, not the hourglass: the window still takes input.
    if (QApplication::overrideCursor() == nullptr)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    StatusClock->start();
    UpdateStatus();
}

void TVantrelFrm::UpdateStatus() {
    const bool busy = Refreshing || Attaching;
    if (!busy)
        StatusClock->stop();
    const qint64 elapsed = busy && BusyClock.isValid() ? BusyClock.elapsed() : 0;
    const QString seconds = QString::number(elapsed / 1000);
    QString text;
    if (Attaching) {
        text = elapsed >= quietBusyMs
                   ? QStringLiteral("Connecting to the server... %1 s").arg(seconds)
                   : QStringLiteral("Connecting to the server...");
    } else if (!Worker) {
        text = Detaching ? QStringLiteral("Disconnecting...") : QStringLiteral("Not connected");
    } else if (ConnectionLost) {
        text = QStringLiteral("Server unreachable since %1").arg(TimeText(LostSince));
        if (FailedReattaches > 0)
            text += QStringLiteral(", %1 attempts to reconnect failed").arg(FailedReattaches);
        if (Refreshing && elapsed >= quietBusyMs)
            text += QStringLiteral("; reconnecting... %1 s").arg(seconds);
    } else if (Refreshing && elapsed >= quietBusyMs) {
        text = QStringLiteral("Refreshing... %1 s").arg(seconds);
    } else if (LastFailure.isValid() && (!LastRefresh.isValid() || LastFailure > LastRefresh)) {
        text = QStringLiteral("Last refresh failed at %1").arg(TimeText(LastFailure));
    } else if (LastRefresh.isValid()) {
        text = QStringLiteral("Last refresh at %1").arg(TimeText(LastRefresh));
    } else {
        text = QStringLiteral("Refreshing...");
    }
    if (Worker && !PollingTimer->isActive() && ResumeBtn->isVisible())
        text = QStringLiteral("Paused. ") + text;
    StatusBar->showMessage(text);
}

} // namespace vantrel
