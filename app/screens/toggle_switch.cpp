/*
 * Paints a checkable button as a sliding switch; clicks, the checked state and its signals come
 * from QAbstractButton.
 */
#include "screens/toggle_switch.h"

#include "screens/screen_style.h"

#include <QPainter>

namespace app {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return {44, 24};
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor on = colors::accent;
    QColor off = QColor(0x9E, 0x9E, 0x9E);
    if (!isEnabled()) {
        on = on.lighter(150);
        off = QColor(0xC8, 0xC8, 0xC8);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At the hinted 44x24 the track is 42x22, so d is 16 and x is 4 or 24.
    const qreal d = track.height() - 6;
    // The inequality mirrors the knob: checked is the right end in left-to-right layouts and the
    // left end in right-to-left ones.
    const bool atEnd = isChecked() != (layoutDirection() == Qt::RightToLeft);
    const qreal x = atEnd ? track.right() - 3 - d : track.left() + 3;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}

} // namespace app
