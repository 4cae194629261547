/*
 * Draws a turning progress ring and lets a button show it while work is running. RingSpin advances
 * the angle and calls back on each tick; ProgressRing then repaints itself, while BusyButton puts
 * a picture from the same frame function into its icon. The ring widget turns while it is shown,
 * the button's ring while it is busy.
 */
#include "screens/busy_button.h"

#include "screens/screen_style.h"

#include <QApplication>
#include <QPainter>

namespace app {

namespace {
// 18 degrees every 40 ms makes 20 steps a turn, so one turn takes 800 ms.
constexpr int kSpinIntervalMs = 40;
constexpr int kSpinStep = 18;
} // namespace

RingSpin::RingSpin(QObject *owner, std::function<void()> step) : QObject(owner)
{
    timer_.setInterval(kSpinIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this, step = std::move(step)] {
        angle_ = (angle_ + kSpinStep) % 360;
        step();
    });
}

QPixmap ProgressRing::frame(int diameter, const QColor &color, int angle, qreal devicePixelRatio)
{
    // Sized in device pixels but painted in logical ones: diameter 16 at ratio 2 gives a 32 x 32
    // pixmap that stays sharp.
    QPixmap pixmap(QSize(diameter, diameter) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = qMax(2.0, diameter / 8.0);
    // Inset by half the pen width so the stroke is not cut off at the edge: diameter 16 gives a
    // pen of 2 and a 14 x 14 box starting at 1, 1.
    const QRectF box(width / 2, width / 2, diameter - width, diameter - width);
    QPen track(tint(color, 0.25), width);
    painter.setPen(track);
    painter.drawEllipse(box);
    QPen arc(color, width, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise when positive. The negated
    // start makes the 100-degree arc turn clockwise as the angle grows.
    painter.drawArc(box, -angle * 16, 100 * 16);
    return pixmap;
}

ProgressRing::ProgressRing(QWidget *parent, int diameter)
    : QWidget(parent), diameter_(diameter), color_(colors::accent), spin_(new RingSpin(this, [this] { update(); }))
{
    setFixedSize(diameter, diameter);
}

void ProgressRing::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, frame(diameter_, color_, spin_->angle(), devicePixelRatioF()));
}

void ProgressRing::showEvent(QShowEvent *)
{
    spin_->start();
}

void ProgressRing::hideEvent(QHideEvent *)
{
    spin_->stop();
}

BusyButton::BusyButton(const QString &text, QWidget *parent, RingPlace place)
    : QPushButton(text, parent), place_(place), ringColor_(place == RingPlace::text ? QColor(Qt::white) : colors::accent),
      spin_(new RingSpin(this, [this] { showFrame(); }))
{
}

void BusyButton::setIdleIcon(const QIcon &icon)
{
    idleIcon_ = icon;
    if (!busy_)
        setIcon(icon);
}

void BusyButton::setLabel(const QString &text)
{
    // While the ring replaces the text, a new label is stored for later; set directly, it would
    // appear beside the ring and be overwritten when the work ends.
    if (busy_ && place_ == RingPlace::text)
        savedText_ = text;
    else
        setText(text);
}

void BusyButton::setBusy(bool busy)
{
    // A second setBusy(true) would otherwise save the emptied text over the real label.
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy) {
        // Holds the current width, so the button does not shrink when its text is removed.
        setMinimumWidth(width());
        if (place_ == RingPlace::text) {
            savedText_ = text();
            setText(QString());
        }
        // Qt hands the focus of a widget being disabled on to the next
        // one in the chain, a text box that then selects all its text and
        // takes the user's typing. The focus is let go instead, and comes
        // back when the work is done unless the user put it elsewhere.
        refocus_ = hasFocus();
        if (refocus_)
            clearFocus();
        setEnabled(false);
        showFrame();
        spin_->start();
    } else {
        spin_->stop();
        setMinimumWidth(0);
        if (place_ == RingPlace::text)
            setText(savedText_);
        setIcon(idleIcon_);
        setEnabled(true);
        if (refocus_ && !QApplication::focusWidget() && window()->isActiveWindow())
            setFocus(Qt::OtherFocusReason);
        refocus_ = false;
    }
}

void BusyButton::showFrame()
{
    // An icon 12 high gives a ring of 14, one 20 high a ring of 20.
    const int size = place_ == RingPlace::text ? 18 : qMax(14, iconSize().height());
    QIcon ring;
    const QPixmap pixmap = ProgressRing::frame(size, ringColor_, spin_->angle(), devicePixelRatioF());
    ring.addPixmap(pixmap, QIcon::Normal);
    // The button is disabled while busy, and without a picture for that state Qt would derive a
    // greyed one.
    ring.addPixmap(pixmap, QIcon::Disabled);
    setIcon(ring);
    if (place_ == RingPlace::text)
        setIconSize(QSize(size, size));
}

} // namespace app
