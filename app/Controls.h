// Controls Qt lacks an exact match for: panel, bevel, up-down, clickable label.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

namespace vantrel {

/// The forms' font: 11 pixels high, MS Sans Serif where installed, else a narrowed sans.
QFont FormFont();

/// Places a top-level window in the middle of its screen, frame included.
void CentreOnScreen(QWidget* window);

/// An input's background: the window colour, or the button-face colour of a disabled box.
enum class TEditColour { Window, ButtonFace };
void SetColour(QWidget* control, TEditColour colour);
/// Takes away every override cursor, so the default one shows.
void RestoreDefaultCursor();

/// Enables an input with the window colour, or disables it with the button-face colour.
void SetState(QWidget* control, bool enabled);

/// A panel with a lowered outer and a raised inner bevel on the button-face background.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A bevel: a lowered box around something, or one line along its top edge.
class TBevel : public QWidget {
    Q_OBJECT
public:
    enum class TShape { LoweredBox, TopLine };
    explicit TBevel(TShape shape, QWidget* parent = nullptr);
    TShape Shape() const { return shape_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TShape shape_;
};

/// An up-down arrow pair that steps a number between Min and Max and writes it, as plain
/// decimal digits, into its associated edit box; the up and down keys in that box step it too.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    /// Sets both limits and brings the position inside them.
    void SetRange(int min, int max);
    int Position() const { return position_; }
    /// Moves to `value` clamped to the limits and writes it into the associated edit.
    void SetPosition(int value);
    int Increment() const { return increment_; }
    void SetIncrement(int value) { increment_ = value; }
    /// Whether stepping past one end continues at the other; off unless set.
    bool Wrap() const { return wrap_; }
    void SetWrap(bool value) { wrap_ = value; }
    /// The edit box that shows the position; its up and down keys step this control.
    void SetAssociate(QLineEdit* edit);
    QLineEdit* Associate() const { return associate_; }

    /// One step up (direction 1) or down (direction -1).
    void Step(int direction);

    QSize sizeHint() const override { return {12, 21}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect UpRect() const;
    QRect DownRect() const;
    void WriteAssociate();
    void Repeat();

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int increment_ = 1;
    bool wrap_ = false;
    int pressed_ = 0;
    // Not a QPointer: events that reach the filter while the edit is being destroyed must be
    // compared without casting to a type the object no longer has.
    QLineEdit* associate_ = nullptr;
    const QObject* associateObject_ = nullptr;
    QMetaObject::Connection associateGone_;
    QTimer repeat_;
};

/// A label that reports a click of the left mouse button.
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace vantrel
