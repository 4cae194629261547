#pragma once
// Symbols of the settings, network and wizard screens that the shared
// glyphs do not have: copy, check mark, direction arrows, fold chevrons and
// storage. Drawn like the shared glyphs, in the colour a screen asks for.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace app {

enum class FormSymbol { copy, check, arrowForward, arrowBack, chevronDown, chevronUp, storage };

QIcon formSymbolIcon(FormSymbol symbol, const QColor &color, int size = 18);
QPixmap formSymbolPixmap(FormSymbol symbol, const QColor &color, int size, qreal devicePixelRatio = 1.0);

} // namespace app
