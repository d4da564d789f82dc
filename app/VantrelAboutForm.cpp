// The About box's controls and its two handlers.
#include "app/VantrelAboutForm.h"

#include "app/AppSettings.h"
#include "app/Controls.h"
#include "app/ErrorBox.h"
#include "app/Pictures.h"
#include "app/TestHooks.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

namespace vantrel {

// CustomizeWindowHint switches off the default title bar set, so just the title, system menu and
// close button named here are asked for.
TVantrelAboutFrm::TVantrelAboutFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("VantrelAboutFrm"));
    setWindowTitle(QStringLiteral("About Vantrel Version 1.0"));
    setFont(FormFont());
    // No layout manager is used: the fixed size is what keeps the absolute positions below valid.
    setFixedSize(369, 227);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    // The bevel is made first, so it lies below the picture it frames.
    Bevel1 = new TBevel(TBevel::TShape::LoweredBox, this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    // The frame starts two pixels left of and above the picture at (10, 30); a picture of 350 by
    // 120 leaves the same two pixels on the right and at the bottom.
    Bevel1->setGeometry(8, 28, 354, 124);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    const QPixmap picture = QPixmap::fromImage(DrawAboutPicture());
    Image1->setPixmap(picture);
    Image1->setGeometry(QRect(QPoint(10, 30), picture.size()));

    Label1 = new QLabel(QStringLiteral("This simple but useful utility is courtesy of:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // A copy of the dialog's font, so setFont above has to come first.
    QFont bold = font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setGeometry(8, 8, 242, 13);
    // Replaces the 242 by 13 size with the one the bold text needs and keeps the position; it must
    // follow setFont to measure the right font.
    Label1->adjustSize();

    WebAddress = new TClickLabel(WebAddressSetting(), this);
    WebAddress->setObjectName(QStringLiteral("WebAddress"));
    QFont link = font();
    link.setUnderline(true);
    WebAddress->setFont(link);
    QPalette blue = WebAddress->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    WebAddress->setPalette(blue);
    WebAddress->setCursor(Qt::PointingHandCursor);
    WebAddress->setGeometry(188, 160, 169, 13);
    WebAddress->adjustSize();
    connect(WebAddress, &TClickLabel::Clicked, this,
            [this] { Guarded([this] { WebAddressClick(); }); });

    Bevel2 = new TBevel(TBevel::TShape::TopLine, this);
    Bevel2->setObjectName(QStringLiteral("Bevel2"));
    Bevel2->setGeometry(8, 184, 353, 9);

    CloseBtn = new QPushButton(QStringLiteral("Ok"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setGeometry(284, 196, 75, 25);
    // Enter presses this button.
    CloseBtn->setDefault(true);
    CloseBtn->setAutoDefault(true);
    CloseBtn->setFocus();
    connect(CloseBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { CloseBtnClick(); }); });

    // Places the box by the size known before it is shown; showEvent does it again with the frame.
    CentreOnScreen(this);
}

TVantrelAboutFrm::~TVantrelAboutFrm() = default;

void TVantrelAboutFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The frame is known only once the window is shown.
    if (!centred_) {
        // Set once, so showing the same dialog again leaves it where the user moved it.
        centred_ = true;
        CentreOnScreen(this);
    }
}

void TVantrelAboutFrm::WebAddressClick() {
    // How the browser fares is not the program's business: nothing is reported.
    const QUrl address(WebAddress->text());
    // The local copy keeps the hook alive during the call, even if it installs another; an empty
    // one tests false and the desktop's browser is used.
    if (const TTestHooks::TUrlOpener opener = TTestHooks::UrlOpener())
        opener(address);
    else
        QDesktopServices::openUrl(address);
}

void TVantrelAboutFrm::CloseBtnClick() {
    // Ends exec() with Accepted, whereas the title bar's close button rejects; AboutItemClick
    // ignores the difference.
    accept();
}

} // namespace vantrel
