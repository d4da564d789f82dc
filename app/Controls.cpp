// The panel, bevel, up-down and clickable label of the window and the About box.
#include "app/Controls.h"

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScreen>
#include <qdrawutil.h>

#include <algorithm>

namespace vantrel {

namespace {
// The arrow keys' first repeat waits longer than the following ones, as a held key does.
constexpr int firstRepeatMs = 400;
constexpr int nextRepeatMs = 100;
} // namespace

// Both colours come from the application palette's Active group, so the result doesn't depend on
// whether the control is enabled or already recoloured. Only Base is replaced, for all colour
// groups; the rest of the control's own palette is kept.
void SetColour(QWidget* control, TEditColour colour) {
    const QPalette& standard = QApplication::palette();
    QPalette palette = control->palette();
    palette.setColor(QPalette::Base, colour == TEditColour::Window
                                         ? standard.color(QPalette::Active, QPalette::Base)
                                         : standard.color(QPalette::Active, QPalette::Button));
    control->setPalette(palette);
}

void RestoreDefaultCursor() {
    // Override cursors form a stack and each restore pops one, hence the loop until none is left.
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}

void SetState(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
    SetColour(control, enabled ? TEditColour::Window : TEditColour::ButtonFace);
}

QFont FormFont() {
    QFont font;
    const QStringList classic = {QStringLiteral("MS Sans Serif"),
                                 QStringLiteral("Microsoft Sans Serif")};
    // Families are tried in order. The family Qt really resolves to is read back below, so any
    // substitute is narrowed while a classic face keeps its width.
    font.setFamilies(classic + QStringList{QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    // The fallback is wider than the classic face; narrowed, the labels fit their places.
    if (!classic.contains(QFontInfo(font).family()))
        font.setStretch(QFont::SemiCondensed);
    return font;
}

void CentreOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame = window->frameGeometry();
    // The available area leaves out taskbars and docks. Moving a top-level window places its
    // frame's corner, so the frame's top left is the right point to pass.
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    // The frame is off because paintEvent draws both bevels itself, on the outermost two pixels.
    // Qt reserves no frame width for them, so children have to be kept off that edge.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

void TPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    const QRect outer = rect();
    qDrawShadePanel(&p, outer, palette(), true, 1);
    qDrawShadePanel(&p, outer.adjusted(1, 1, -1, -1), palette(), false, 1);
}

TBevel::TBevel(TShape shape, QWidget* parent) : QWidget(parent), shape_(shape) {}

void TBevel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    if (shape_ == TShape::TopLine) {
        // A dark row directly above a light one reads as an engraved groove; it needs a height of
        // at least 2.
        p.setPen(shadow);
        p.drawLine(0, 0, width() - 1, 0);
        p.setPen(light);
        p.drawLine(0, 1, width() - 1, 1);
        return;
    }
    qDrawShadeRect(&p, rect(), palette(), true, 1);
}

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    // Reached by Tab only: clicking an arrow doesn't take the focus from the edit box.
    setFocusPolicy(Qt::TabFocus);
    repeat_.setSingleShot(false);
    connect(&repeat_, &QTimer::timeout, this, &TUpDown::Repeat);
}

void TUpDown::SetRange(int min, int max) {
    min_ = min;
    // A maximum below the minimum is raised to it, as std::clamp requires ordered limits:
    // SetRange(5, 3) gives 5 to 5 and moves the position to 5.
    max_ = std::max(min, max);
    SetPosition(position_);
}

void TUpDown::SetPosition(int value) {
    position_ = std::clamp(value, min_, max_);
    WriteAssociate();
}

void TUpDown::SetAssociate(QLineEdit* edit) {
    // The former edit is let go first; otherwise its later destruction would clear the pointers to
    // the new one. Null just detaches. The edit isn't owned.
    if (associate_ != nullptr) {
        associate_->removeEventFilter(this);
        disconnect(associateGone_);
    }
    associate_ = edit;
    associateObject_ = edit;
    if (associate_ != nullptr) {
        associate_->installEventFilter(this);
        // By the time destroyed is emitted the QLineEdit part is gone, so the handler only clears
        // the pointers and calls nothing on the edit.
        associateGone_ = connect(associate_, &QObject::destroyed, this, [this] {
            associate_ = nullptr;
            associateObject_ = nullptr;
        });
    }
    WriteAssociate();
}

void TUpDown::Step(int direction) {
    // In 64 bits, so a step near the ends of int cannot overflow.
    const long long next =
        static_cast<long long>(position_) + static_cast<long long>(direction) * increment_;
    // A step that overshoots lands on a limit, and the excess isn't carried over. With range 0 to
    // 10, increment 3 and position 9, next is 12: the position becomes 10, or 0 when wrapping.
    if (next > max_)
        SetPosition(wrap_ ? min_ : max_);
    else if (next < min_)
        SetPosition(wrap_ ? max_ : min_);
    else
        SetPosition(static_cast<int>(next));
}

void TUpDown::WriteAssociate() {
    if (associate_ != nullptr)
        associate_->setText(QString::number(position_));
}

QRect TUpDown::UpRect() const {
    return {0, 0, width(), height() / 2};
}

QRect TUpDown::DownRect() const {
    // The lower half takes the odd pixel, so no row is left out: at height 21 the upper half has
    // 10 rows and the lower 11.
    return {0, height() / 2, width(), height() - height() / 2};
}

void TUpDown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto half = [&](const QRect& box, int direction) {
        // pressed_ is 1, -1 or 0 for up, down or neither, the same sign Step takes, so it picks
        // the sunken half directly.
        const bool sunken = pressed_ == direction;
        qDrawWinButton(&p, box, palette(), sunken, &palette().brush(QPalette::Button));
        const QColor ink = isEnabled() ? palette().color(QPalette::ButtonText)
                                       : palette().color(QPalette::Disabled, QPalette::ButtonText);
        const int shift = sunken ? 1 : 0;
        const int cx = box.center().x() + shift;
        const int cy = box.center().y() + shift;
        QPolygon arrow;
        if (direction > 0)
            arrow << QPoint(cx - 2, cy + 1) << QPoint(cx + 2, cy + 1) << QPoint(cx, cy - 1);
        else
            arrow << QPoint(cx - 2, cy - 1) << QPoint(cx + 2, cy - 1) << QPoint(cx, cy + 1);
        p.setPen(ink);
        p.setBrush(ink);
        p.drawPolygon(arrow);
    };
    half(UpRect(), 1);
    half(DownRect(), -1);
}

void TUpDown::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = UpRect().contains(event->position().toPoint()) ? 1 : -1;
    Step(pressed_);
    // The press itself has already stepped once. Held for a second, the button steps at about 0,
    // 400, 500 and so on up to 1000 ms, 8 steps in all.
    repeat_.start(firstRepeatMs);
    update();
}

void TUpDown::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        repeat_.stop();
        pressed_ = 0;
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void TUpDown::Repeat() {
    if (pressed_ == 0) {
        repeat_.stop();
        return;
    }
    // Setting the interval of a running timer restarts it, so the short delay counts from this
    // repeat onwards.
    repeat_.setInterval(nextRepeatMs);
    Step(pressed_);
}

void TUpDown::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        Step(event->key() == Qt::Key_Up ? 1 : -1);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the key before the edit does, and returning true keeps it from the edit. A
    // held key arrives as repeated presses, so it needs no timer here.
    if (event->type() == QEvent::KeyPress && watched == associateObject_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TClickLabel::TClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the label before release is no click. The base handler still runs after
    // the signal, so a directly connected slot must not delete the label.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Clicked();
    QLabel::mouseReleaseEvent(event);
}

} // namespace vantrel
