// The monitor window's layout: its controls, where they sit, and which handler each one calls.
#include "app/VantrelForm.h"

#include "app/ActivityView.h"
#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "app/Notifications.h"
#include "app/Pictures.h"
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
#include <QMenu>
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

// The width at start; the anchored controls follow the window's growth beyond it.
constexpr int startWidth = 575;
// The form's area at start, between the menu bar and the status line: the tree's panel ends
// as far above its bottom as the panels begin below its top.
constexpr int startClientHeight = 348;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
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

// How long closing the window waits for the worker to let go of its attachments.
constexpr std::chrono::milliseconds exitWaitForWorker{400};

} // namespace

TVantrelFrm::TVantrelFrm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("VantrelFrm"));
    setWindowTitle(QString::fromLatin1(ApplicationTitle));
    setFont(FormFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    // The first server component used to load the client library here; the window still
    // refuses to open without it, or with a call bound it cannot read.
    RequireClientLibrary();
    State.CallTimeout = CallTimeoutFromEnvironment();
    Thresholds = ThresholdsFromEnvironment();
    GapWarning = GapWarningFromEnvironment();
    CollectConnections = CollectConnectionsFromEnvironment();
    Mailbox = std::make_shared<TResultMailbox>(this, [this](TWorkResult result) {
        Guarded([this, &result] { WorkDone(std::move(result)); });
    });
    CreateControls();
    ConnectHandlers();
    // After the handlers, so what it does on a click follows what the click did.
    CreateActivity();

    // The menu bar above and the status line below the form's own area, with nothing between
    // the tree's panel and the status line.
    resize(startWidth,
           MainMenu->sizeHint().height() + startClientHeight + StatusBar->sizeHint().height());
    setMinimumWidth(570);
    CentreOnScreen(this);
    Anchor();

    FormCreate();
}

TVantrelFrm::~TVantrelFrm() {
    PollingTimer->stop();
    StatusClock->stop();
    // Nothing is delivered to a window that is going; the current worker detaches on its own
    // thread, and a call that does not come back is left behind.
    Mailbox->Close();
    Worker.reset();
    LeftWorkers.clear();
    TServerWorker::WaitForAll(exitWaitForWorker);
    if (BusyCursorShown)
        RestoreDefaultCursor();
    std::unique_ptr<QWidget> controls(takeCentralWidget());
    controls.reset();
}

void TVantrelFrm::CreateControls() {
    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(ClientArea);
    // The form's area is laid out by the main window: the controls follow its size.
    ClientArea->installEventFilter(this);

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
    OwnPicture = OwnAttachmentIcon();
    TreeView = named(new QTreeWidget(TreePanel), "TreeView");
    TreeView->setGeometry(8, 8, 544, 238);
    TreeView->setColumnCount(1);
    TreeView->header()->hide();
    TreeView->setIndentation(21);
    TreeView->setRootIsDecorated(true);
    TreeView->setIconSize(QSize(TreePictureSize, TreePictureSize));
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The mouse's context menu reaches the viewport, the menu key the tree itself.
    TreeView->installEventFilter(this);
    TreeView->viewport()->installEventFilter(this);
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
    StatusText = named(new QLabel(StatusBar), "StatusText");
    StatusText->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(StatusText, 1);

    MainMenu = named(new QMenuBar(this), "MainMenu");
    setMenuBar(MainMenu);
    ExitItem = named(MainMenu->addAction(QStringLiteral("&Exit")), "ExitItem");
    AboutItem = named(MainMenu->addAction(QStringLiteral("&About")), "AboutItem");
    // Off: the tree as designed. On: one node per attachment, with where it comes from, and
    // each database's health. In a menu of its own, where its check mark shows whether it is on.
    ViewMenu = named(MainMenu->addMenu(QStringLiteral("&View")), "ViewMenu");
    DetailsItem = named(ViewMenu->addAction(QStringLiteral("&Details")), "DetailsItem");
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
    connect(StatusClock, &QTimer::timeout, this, [this] { Guarded([this] { ClockTick(); }); });
    connect(ExitItem, &QAction::triggered, this, guarded(&TVantrelFrm::ExitItemClick));
    connect(TreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        Guarded([this, item] { TreeNodeExpanded(item, true); });
    });
    connect(TreeView, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        Guarded([this, item] { TreeNodeExpanded(item, false); });
    });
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
    if (ClientArea == nullptr || TreeView == nullptr)
        return;
    // The buttons keep their distance to the right edge; the tree grows on all sides, down to
    // the form's bottom edge, whatever the menu bar and the status line take.
    const int dx = ClientArea->width() - startWidth;
    const int dy = ClientArea->height() - startClientHeight;
    ConnectBtn->move(452 + dx, 4);
    DisconnectBtn->move(452 + dx, 32);
    StopBtn->move(452 + dx, 60);
    ResumeBtn->move(452 + dx, 60);
    const int panelHeight = std::max(0, 252 + dy);
    int panelWidth = std::max(0, 560 + dx);
    if (ActivityView != nullptr && !ActivityView->isHidden()) {
        // The activity view beside the tree, which keeps two fifths of the width.
        panelWidth = std::clamp((ClientArea->width() - 12) * 2 / 5, 200, std::max(200, 560 + dx));
        const int left = 4 + panelWidth + 4;
        ActivityView->setGeometry(left, 92, std::max(0, ClientArea->width() - left - 4),
                                  panelHeight);
    }
    TreePanel->resize(panelWidth, panelHeight);
    TreeView->resize(std::max(0, panelWidth - 16), std::max(0, panelHeight - 14));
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
    StatusClock->start();
    RenderState();
}

void TVantrelFrm::ProtocolComboChange() {
    SetState(ServerNameEdit, ProtocolCombo->currentIndex() != 0);
}

void TVantrelFrm::ExitItemClick() {
    close();
}

void TVantrelFrm::AboutItemClick() {
    TVantrelAboutFrm about;
    about.exec();
}

} // namespace vantrel
