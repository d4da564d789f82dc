// The monitor window's controls, handlers, refresh cycle and per-database user listing.
#include "app/VantrelForm.h"

#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "app/Pictures.h"
#include "app/UserListing.h"
#include "app/VantrelAboutForm.h"
#include "base/Convert.h"
#include "base/Format.h"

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
#include <QStyleFactory>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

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

// Runs a closing step when the scope ends, normally or by an exception.
template <class Step> class TClosing {
public:
    explicit TClosing(Step step) : step_(std::move(step)) {}
    ~TClosing() { step_(); }
    TClosing(const TClosing&) = delete;
    TClosing& operator=(const TClosing&) = delete;

private:
    Step step_;
};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QString ServiceVersionText(std::int32_t version) {
    return QString::number(static_cast<std::uint32_t>(version), 16)
        .toUpper()
        .rightJustified(4, QLatin1Char('0'));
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

} // namespace

TVantrelFrm::TVantrelFrm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("VantrelFrm"));
    setWindowTitle(QString::fromLatin1(ApplicationTitle));
    setFont(FormFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    CreateComponents();
    CreateControls();
    ConnectHandlers();

    resize(startWidth, startHeight);
    setMinimumWidth(570);
    CentreOnScreen(this);
    Anchor();

    FormCreate();
}

TVantrelFrm::~TVantrelFrm() {
    PollingTimer->stop();
    // The controls go first, then the components in the reverse order of their creation.
    std::unique_ptr<QWidget> controls(takeCentralWidget());
    controls.reset();
    PollingTimer.reset();
    IBDatabaseInfo.reset();
    IBTransaction.reset();
    IBDatabase.reset();
    IBServerProperties.reset();
}

void TVantrelFrm::CreateComponents() {
    // The first one loads the client library, or fails the window's creation.
    IBServerProperties = std::make_unique<TIBServerProperties>();
    IBServerProperties->SetProtocol(TProtocol::TCP);
    IBServerProperties->SetLoginPrompt(false);
    IBServerProperties->SetTraceFlags({});
    IBServerProperties->SetOptions(
        {TPropertyOption::Database, TPropertyOption::ConfigParameters, TPropertyOption::Version});

    IBDatabase = std::make_unique<TIBDatabase>();
    IBDatabase->SetLoginPrompt(false);
    IBDatabase->SetIdleTimer(0);
    IBDatabase->SetSQLDialect(1);
    IBDatabase->SetTraceFlags({});

    IBTransaction = std::make_unique<TIBTransaction>();
    IBTransaction->SetDefaultDatabase(IBDatabase.get());
    IBDatabase->SetDefaultTransaction(IBTransaction.get());

    IBDatabaseInfo = std::make_unique<TIBDatabaseInfo>();
    IBDatabaseInfo->SetDatabase(IBDatabase.get());

    PollingTimer = std::make_unique<QTimer>(this);
    PollingTimer->setObjectName(QStringLiteral("PollingTimer"));
    PollingTimer->setInterval(1000);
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
    PassWordEdit->setMaxLength(8);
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

    MainMenu = named(new QMenuBar(this), "MainMenu");
    setMenuBar(MainMenu);
    ExitItem = named(MainMenu->addAction(QStringLiteral("&Exit")), "ExitItem");
    AboutItem = named(MainMenu->addAction(QStringLiteral("&About")), "AboutItem");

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
    connect(PollingTimer.get(), &QTimer::timeout, this, guarded(&TVantrelFrm::PollingTimerTimer));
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
    const int dy = height() - startHeight;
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
    ServerPropertiesNode = AddNode(nullptr, QStringLiteral("Server Properties"), 0);
    AttachedDatabasesNode = AddNode(nullptr, QStringLiteral("Attached Databases"), 1);
    AttachedUsersNode = AddNode(nullptr, QStringLiteral("Attached Users"), 2);
}

void TVantrelFrm::ProtocolComboChange() {
    SetState(ServerNameEdit, ProtocolCombo->currentIndex() != 0);
}

void TVantrelFrm::ConnectBtnClick() {
    TStrings& params = IBServerProperties->Params();
    params.Clear();
    params.Add("user_name=" + UserNameEdit->text().toStdString());
    params.Add("password=" + PassWordEdit->text().toStdString());
    IBServerProperties->SetProtocol(ProtocolOfItem(ProtocolCombo->currentIndex()));
    IBServerProperties->SetServerName(ServerNameEdit->text().toStdString());
    IBServerProperties->AttachService();

    AboutItem->setEnabled(false);
    for (QWidget* input :
         {static_cast<QWidget*>(ServerNameEdit), static_cast<QWidget*>(ProtocolCombo),
          static_cast<QWidget*>(PollingTimeEdit), static_cast<QWidget*>(UserNameEdit),
          static_cast<QWidget*>(PassWordEdit)})
        SetState(input, false);
    ConnectBtn->setEnabled(false);
    DisconnectBtn->setEnabled(true);
    StopBtn->setEnabled(true);

    RefreshTree();
    StartPolling();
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
    AboutItem->setEnabled(true);
    SetState(PollingTimeEdit, true);
    ResumeBtn->show();
    StopBtn->hide();
}

void TVantrelFrm::ResumeBtnClick() {
    AboutItem->setEnabled(false);
    SetState(PollingTimeEdit, false);
    ResumeBtn->hide();
    StopBtn->show();
    RefreshTree();
    StartPolling();
}

void TVantrelFrm::PollingTimerTimer() {
    // A tick during a cycle, or while an earlier failure's box is open, is dropped.
    if (Refreshing || ErrorBoxOpen())
        return;
    RefreshTree();
}

void TVantrelFrm::DisconnectBtnClick() {
    PollingTimer->stop();
    // A failed detach still leaves the component detached, so the window goes idle first
    // and reports the failure afterwards.
    std::exception_ptr detachFailure;
    try {
        IBServerProperties->DetachService();
    } catch (...) {
        detachFailure = std::current_exception();
    }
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
    if (detachFailure)
        std::rethrow_exception(detachFailure);
}

void TVantrelFrm::ClearTree() {
    TreeView->setUpdatesEnabled(false);
    const TClosing redraw([this] { TreeView->setUpdatesEnabled(true); });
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

void TVantrelFrm::RefreshTree() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Guard A: the cycle ends with the default cursor, whatever was in force before.
    const TClosing guardA([this] {
        Refreshing = false;
        RestoreDefaultCursor();
    });
    Refreshing = true;
    // Guard B: the union list lives for this cycle only.
    TUserUnion users;
    TreeView->setUpdatesEnabled(false);
    DeleteChildren(ServerPropertiesNode);
    DeleteChildren(AttachedDatabasesNode);
    DeleteChildren(AttachedUsersNode);
    // Guard C: the two roots are expanded and the tree redrawn, also after a failure.
    const TClosing guardC([this] {
        AttachedDatabasesNode->setExpanded(true);
        AttachedUsersNode->setExpanded(true);
        TreeView->setUpdatesEnabled(true);
    });

    IBServerProperties->FetchProperties();

    const TVersionInfo& version = IBServerProperties->VersionRecord();
    QTreeWidgetItem* versionNode = AddNode(ServerPropertiesNode, QStringLiteral("Version"), 5);
    AddNode(versionNode, QStringLiteral("Version = ") + Text(version.VersionText), 5);
    AddNode(versionNode, QStringLiteral("Implementation = ") + Text(version.ImplementationText), 5);
    AddNode(versionNode,
            QStringLiteral("Service Version = ") + ServiceVersionText(version.ServiceApiVersion),
            5);

    const TConfigParams& config = IBServerProperties->ConfigRecord();
    QTreeWidgetItem* configNode = AddNode(ServerPropertiesNode, QStringLiteral("Configuration"), 5);
    AddNode(configNode, QStringLiteral("Base Location = ") + Text(config.BaseDirectory), 5);
    AddNode(configNode, QStringLiteral("Lock File Location = ") + Text(config.LockFileDirectory),
            5);
    AddNode(configNode,
            QStringLiteral("Message File Location = ") + Text(config.MessageFileDirectory), 5);
    AddNode(configNode,
            QStringLiteral("Security Database Location = ") + Text(config.SecurityDatabasePath), 5);

    const TDatabaseInfo& databases = IBServerProperties->DatabaseRecord();
    AddNode(AttachedDatabasesNode,
            Text(Format("Attachments = %d, Databases = %d",
                        {databases.AttachmentCount, databases.DatabaseCount})),
            5);
    // A copy: the listing below must not depend on the record staying as it is.
    const std::vector<std::string> paths = databases.DatabasePaths;
    for (const std::string& path : paths) {
        QTreeWidgetItem* databaseNode = AddNode(AttachedDatabasesNode, Text(path), 3);
        ListDatabaseUsers(path, databaseNode, users);
    }
    ListAllUsers(users);
}

void TVantrelFrm::ListDatabaseUsers(const std::string& path, QTreeWidgetItem* databaseNode,
                                    TUserUnion& users) {
    IBDatabase->SetDatabaseName(DatabaseNameFor(ProtocolOfItem(ProtocolCombo->currentIndex()),
                                                ServerNameEdit->text().toStdString(), path));
    TStrings& params = IBDatabase->Params();
    params.Clear();
    params.Add("user_name=" + UserNameEdit->text().toStdString());
    params.Add("password=" + PassWordEdit->text().toStdString());
    try {
        IBDatabase->SetConnected(true);
        // One read serves both the union and the database's node, so the two agree.
        const std::vector<std::string> names = IBDatabaseInfo->AttachedUserNames().Lines();
        for (const std::string& name : names)
            users.Add(Text(name));
        for (const std::string& name : names)
            AddNode(databaseNode, Text(name), 4);
        IBDatabase->SetConnected(false);
    } catch (...) {
        // A database that cannot be reached or read is passed over without a word. One left
        // attached is let go, or naming the next database would be refused.
        if (IBDatabase->Connected()) {
            try {
                IBDatabase->DetachForced();
            } catch (...) {
            }
        }
    }
}

void TVantrelFrm::ListAllUsers(const TUserUnion& users) {
    for (const QString& name : users.Names())
        AddNode(AttachedUsersNode, name, 4);
}

} // namespace vantrel
