/*
 * Turns a symbol into a picture by wrapping its SVG shapes in a document with the asked stroke
 * colour and rendering that at the screen's pixel density. The icon variant calls the pixmap
 * variant twice, for the normal and the disabled look.
 */
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace app {

namespace {

// Paths on a 24 x 24 grid.
const char *symbolBody(FormSymbol symbol)
{
    switch (symbol) {
    case FormSymbol::copy:
        return R"(<rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15 H4 A2 2 0 0 1 2 13 V4 A2 2 0 0 1 4 2)"
               R"( H13 A2 2 0 0 1 15 4 V5"/>)";
    case FormSymbol::check:
        return R"(<path d="M4.5 12.5 L9.5 17.5 L19.5 6.5"/>)";
    case FormSymbol::arrowForward:
        return R"(<path d="M4 12 H19 M13 6 L19 12 L13 18"/>)";
    case FormSymbol::arrowBack:
        return R"(<path d="M20 12 H5 M11 6 L5 12 L11 18"/>)";
    case FormSymbol::chevronDown:
        return R"(<path d="M6 9 L12 15 L18 9"/>)";
    case FormSymbol::chevronUp:
        return R"(<path d="M6 15 L12 9 L18 15"/>)";
    case FormSymbol::storage:
        return R"(<ellipse cx="12" cy="5.5" rx="8.5" ry="3"/><path d="M3.5 5.5 V18.5 C3.5 20.2 7.3 21.5 12 21.5)"
               R"( C16.7 21.5 20.5 20.2 20.5 18.5 V5.5 M3.5 12 C3.5 13.7 7.3 15 12 15 C16.7 15 20.5 13.7 20.5 12"/>)";
    }
    // A value outside the enum gives a document without shapes, so the pixmap stays transparent.
    return "";
}

} // namespace

QPixmap formSymbolPixmap(FormSymbol symbol, const QColor &color, int size, qreal devicePixelRatio)
{
    // HexRgb leaves out the alpha channel, so a translucent colour is drawn opaque.
    const QByteArray name = color.name(QColor::HexRgb).toLatin1();
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"" +
                           name + "\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" +
                           QByteArray(symbolBody(symbol)) + "</svg>";
    // Real pixels: size 18 at ratio 1.5 makes a 27 x 27 pixmap. With the ratio set on it, the
    // painter still works in 18 x 18 units.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(svg).render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon formSymbolIcon(FormSymbol symbol, const QColor &color, int size)
{
    // Without an application object there is no screen ratio to ask for, so 1.0 is used.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(formSymbolPixmap(symbol, color, size, ratio));
    // The disabled look is a fixed grey, whatever colour was asked for.
    icon.addPixmap(formSymbolPixmap(symbol, QColor(0xA0, 0xA0, 0xA0), size, ratio), QIcon::Disabled);
    return icon;
}

} // namespace app
