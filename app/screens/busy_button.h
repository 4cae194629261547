#pragma once
// A running operation disables only the control that started it and shows
// a small spinning progress ring in its place: BusyButton does that for a
// button (the ring takes the place of its icon, or of its text for filled
// buttons); ProgressRing is the ring alone, for content that is loading.

#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace app {

// The turning of a ring: a timer that moves an angle on and calls `step`.
class RingSpin : public QObject {
    Q_OBJECT
public:
    RingSpin(QObject *owner, std::function<void()> step);
    int angle() const { return angle_; }
    void start() { timer_.start(); }
    void stop() { timer_.stop(); }

private:
    QTimer timer_;
    int angle_ = 0;
};

class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget *parent = nullptr, int diameter = 16);
    void setColor(const QColor &color);
    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

    // One picture of the ring at `angle` degrees.
    static QPixmap frame(int diameter, const QColor &color, int angle, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int diameter_;
    QColor color_;
    RingSpin *spin_;
};

class BusyButton : public QPushButton {
    Q_OBJECT
public:
    enum class RingPlace { icon, text };

    explicit BusyButton(const QString &text = QString(), QWidget *parent = nullptr, RingPlace place = RingPlace::icon);

    // The icon shown while not busy.
    void setIdleIcon(const QIcon &icon);
    void setRingColor(const QColor &color) { ringColor_ = color; }
    // Busy: disabled, the ring spinning in place of the icon or text. A
    // button that had the focus has it again afterwards.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // The label, also while the ring stands in for it.
    QString label() const { return busy_ && place_ == RingPlace::text ? savedText_ : text(); }
    void setLabel(const QString &text);

private:
    void showFrame();

    RingPlace place_;
    bool busy_ = false;
    bool refocus_ = false;
    QIcon idleIcon_;
    QString savedText_;
    QColor ringColor_;
    RingSpin *spin_;
};

} // namespace app
