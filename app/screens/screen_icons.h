#pragma once
// The glyphs of the screens: small line drawings kept as SVG text and drawn
// in the colour a screen asks for.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace app {

enum class Glyph {
    home, network, logs, settings, about, exit,
    lock, play, stop, live, stopped, error, warning, info, success,
    search, refresh, eye, eyeOff, web, docs, mail, close, clock, empty,
};

QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 20);
QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);

} // namespace app
