/*
 * Draws the screens' icons from small SVG shapes written in the code. A glyph's shapes are wrapped
 * in an SVG document that carries the colour, that document is rendered into a transparent pixmap
 * at the screen's pixel density, and an icon combines a coloured pixmap with a grey one for the
 * disabled state. Nothing is cached here, so each call renders anew.
 */
#include "screens/screen_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace app {

namespace {

// Paths on a 24 x 24 grid, stroked with "C" (the colour) unless they say
// otherwise.
const char *glyphBody(Glyph glyph)
{
    // Shapes are outlines by default, as the enclosing document sets a stroke and no fill; a part
    // that should be solid asks for it with fill="C".
    switch (glyph) {
    case Glyph::home:
        return R"(<path d="M3 11 L12 3 L21 11"/><path d="M5 10 V21 H10 V15 H14 V21 H19 V10"/>)";
    case Glyph::network:
        return R"(<rect x="9" y="2.5" width="6" height="5" rx="1"/><rect x="2.5" y="16.5" width="6" height="5" rx="1"/>)"
               R"(<rect x="15.5" y="16.5" width="6" height="5" rx="1"/><path d="M12 7.5 V12 M5.5 16.5 V12 H18.5 V16.5"/>)";
    case Glyph::logs:
        return R"(<path d="M6 2.5 H14 L19 7.5 V21.5 H6 Z"/><path d="M14 2.5 V7.5 H19"/>)"
               R"(<path d="M9 12 H16 M9 15 H16 M9 18 H13"/>)";
    case Glyph::settings:
        // The path data runs on into the next literal. The space that opens that literal keeps
        // "H21.5" and "M5.3" apart.
        return R"(<circle cx="12" cy="12" r="3.2"/><path d="M12 2.5 V5.5 M12 18.5 V21.5 M2.5 12 H5.5 M18.5 12 H21.5)"
               R"( M5.3 5.3 L7.4 7.4 M16.6 16.6 L18.7 18.7 M5.3 18.7 L7.4 16.6 M16.6 7.4 L18.7 5.3"/>)"
               R"(<circle cx="12" cy="12" r="6.5"/>)";
    case Glyph::about:
    case Glyph::info:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 10.5 V17"/><circle cx="12" cy="7.3" r="0.9" fill="C"/>)";
    case Glyph::exit:
        // The arc runs from the upper left round the bottom to the upper right, leaving a gap at
        // the top for the upright bar.
        return R"(<path d="M12 2.5 V11"/><path d="M7 5.5 A8.5 8.5 0 1 0 17 5.5"/>)";
    case Glyph::lock:
        return R"(<rect x="4.5" y="10.5" width="15" height="11" rx="2"/><path d="M8 10.5 V7 A4 4 0 0 1 16 7 V10.5"/>)"
               R"(<circle cx="12" cy="16" r="1.3" fill="C"/>)";
    case Glyph::play:
        return R"(<path d="M7 4.5 L19 12 L7 19.5 Z" fill="C"/>)";
    case Glyph::stop:
        return R"(<rect x="6" y="6" width="12" height="12" rx="1.5" fill="C"/>)";
    case Glyph::live:
        return R"(<circle cx="12" cy="12" r="2.3" fill="C"/><path d="M8 8 A5.7 5.7 0 0 0 8 16 M16 8 A5.7 5.7 0 0 1 16 16)"
               R"( M5 5 A9.9 9.9 0 0 0 5 19 M19 5 A9.9 9.9 0 0 1 19 19"/>)";
    case Glyph::stopped:
        return R"(<circle cx="12" cy="12" r="9.5"/><rect x="8.5" y="8.5" width="7" height="7" fill="C"/>)";
    case Glyph::error:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M8.5 8.5 L15.5 15.5 M15.5 8.5 L8.5 15.5"/>)";
    case Glyph::warning:
        return R"(<path d="M12 3 L22 20.5 H2 Z"/><path d="M12 9.5 V14.5"/><circle cx="12" cy="17.4" r="0.9" fill="C"/>)";
    case Glyph::success:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M7.5 12.5 L10.5 15.5 L16.5 9"/>)";
    case Glyph::search:
        return R"(<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3 L21 21"/>)";
    case Glyph::refresh:
        // Three quarters of a turn and more, clockwise from the right, ending beside the arrow
        // head that the second path draws.
        return R"(<path d="M19.5 12 A7.5 7.5 0 1 1 17 6.4"/><path d="M17.5 2.5 V6.8 H13.2"/>)";
    case Glyph::eye:
        return R"(<path d="M2 12 C5 6.5 8.5 5 12 5 C15.5 5 19 6.5 22 12 C19 17.5 15.5 19 12 19 C8.5 19 5 17.5 2 12 Z"/>)"
               R"(<circle cx="12" cy="12" r="3"/>)";
    case Glyph::eyeOff:
        // The same outline and pupil as the eye glyph plus a slash. Change both together, or the
        // picture jumps when one replaces the other.
        return R"(<path d="M2 12 C5 6.5 8.5 5 12 5 C15.5 5 19 6.5 22 12 C19 17.5 15.5 19 12 19 C8.5 19 5 17.5 2 12 Z"/>)"
               R"(<circle cx="12" cy="12" r="3"/><path d="M3.5 3.5 L20.5 20.5"/>)";
    case Glyph::web:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M2.5 12 H21.5"/>)"
               R"(<path d="M12 2.5 C8.8 6 8.8 18 12 21.5 C15.2 18 15.2 6 12 2.5 Z"/>)";
    case Glyph::docs:
        return R"(<path d="M4 4.5 H10 A2 2 0 0 1 12 6.5 V20 A2 2 0 0 0 10 18.5 H4 Z"/>)"
               R"(<path d="M20 4.5 H14 A2 2 0 0 0 12 6.5 V20 A2 2 0 0 1 14 18.5 H20 Z"/>)";
    case Glyph::mail:
        return R"(<rect x="2.5" y="5" width="19" height="14" rx="1.5"/><path d="M3 6 L12 13 L21 6"/>)";
    case Glyph::close:
        return R"(<path d="M6 6 L18 18 M18 6 L6 18"/>)";
    case Glyph::clock:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 6.5 V12 L15.5 14"/>)";
    case Glyph::empty:
        return R"(<path d="M3 13.5 L6 4.5 H18 L21 13.5 V20 H3 Z"/><path d="M3 13.5 H8 L9.5 16 H14.5 L16 13.5 H21"/>)";
    }
    return "";
}

QByteArray glyphSvg(Glyph glyph, const QColor &color)
{
    // A copy of its own, as the replacement below alters it.
    QByteArray body(glyphBody(glyph));
    // Gives the form "#e81123", which carries no alpha: a translucent colour is drawn opaque.
    const QByteArray name = color.name(QColor::HexRgb).toLatin1();
    // The quotes belong to the search. Path data uses a bare C as its curve command, as in "M2 12
    // C5 6.5", and replacing that would ruin the shape.
    body.replace("\"C\"", "\"" + name + "\"");
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"" + name +
           "\" stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" + body + "</svg>";
}

} // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio)
{
    // Size is in logical pixels: 24 at a ratio of 2 makes a pixmap of 48 by 48 real ones.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // Must be set before the painter starts, so that painting uses logical coordinates and the
    // rectangle of size by size below fills the whole pixmap.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the glyph covers only part of it.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(glyphSvg(glyph, color));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scales the 24 by 24 grid to the wanted size, strokes included: at 16 the line width of 1.8
    // becomes 1.2.
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    // The application's ratio is the highest among its screens, so the icon is sharp on the
    // densest one and scaled down on the others.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(glyphPixmap(glyph, color, size, ratio));
    // Gives the disabled state a fixed grey, whatever the colour, in place of the one Qt would
    // derive from the normal pixmap.
    icon.addPixmap(glyphPixmap(glyph, QColor(0xA0, 0xA0, 0xA0), size, ratio), QIcon::Disabled);
    return icon;
}

} // namespace app
