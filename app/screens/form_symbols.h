#pragma once
// The symbols of the settings, network and wizard screens, drawn from small
// SVG outlines in one colour so that they follow the screen's meaning
// colours and stay sharp at any scale.

#include <QColor>
#include <QIcon>

namespace app {

enum class ScreenSymbol {
    eye,          // a hidden password can be shown
    eyeOff,       // a shown password can be hidden
    copy,
    refresh,
    lock,
    check,
    language,
    warning,
    arrowForward,
    arrowBack,
    chevronDown,
    chevronUp,
    storage,
};

QIcon screenIcon(ScreenSymbol symbol, const QColor &colour = QColor(0x42, 0x42, 0x42));
QPixmap screenPixmap(ScreenSymbol symbol, int size, const QColor &colour, qreal devicePixelRatio = 1.0);

} // namespace app
