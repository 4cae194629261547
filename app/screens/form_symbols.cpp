#include "screens/form_symbols.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace app {

namespace {

// 24x24 outlines; "C" stands for the colour.
const char *outline(ScreenSymbol symbol)
{
    switch (symbol) {
    case ScreenSymbol::eye:
        return R"(<path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z" fill="none" stroke="C" stroke-width="2"/>
                  <circle cx="12" cy="12" r="3" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::eyeOff:
        return R"(<path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z" fill="none" stroke="C" stroke-width="2"/>
                  <circle cx="12" cy="12" r="3" fill="none" stroke="C" stroke-width="2"/>
                  <line x1="3" y1="3" x2="21" y2="21" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::copy:
        return R"(<rect x="9" y="9" width="12" height="12" rx="2" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::refresh:
        return R"(<path d="M20 11a8 8 0 1 0-2.3 5.7" fill="none" stroke="C" stroke-width="2"/>
                  <polyline points="21 4 21 11 14 11" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::lock:
        return R"(<rect x="4" y="11" width="16" height="11" rx="2" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M8 11V7a4 4 0 0 1 8 0v4" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::check:
        return R"(<polyline points="4 12 10 18 20 6" fill="none" stroke="C" stroke-width="2.5"/>)";
    case ScreenSymbol::language:
        return R"(<circle cx="12" cy="12" r="10" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M2 12h20M12 2a15 15 0 0 1 0 20M12 2a15 15 0 0 0 0 20" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::warning:
        return R"(<path d="M12 2L1 21h22z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <line x1="12" y1="9" x2="12" y2="14" stroke="C" stroke-width="2"/>
                  <circle cx="12" cy="17.5" r="1.2" fill="C"/>)";
    case ScreenSymbol::arrowForward:
        return R"(<path d="M4 12h15M13 6l6 6-6 6" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::arrowBack:
        return R"(<path d="M20 12H5M11 6l-6 6 6 6" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::chevronDown:
        return R"(<polyline points="6 9 12 15 18 9" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::chevronUp:
        return R"(<polyline points="6 15 12 9 18 15" fill="none" stroke="C" stroke-width="2"/>)";
    case ScreenSymbol::storage:
        return R"(<ellipse cx="12" cy="5" rx="9" ry="3" fill="none" stroke="C" stroke-width="2"/>
                  <path d="M3 5v14c0 1.7 4 3 9 3s9-1.3 9-3V5M3 12c0 1.7 4 3 9 3s9-1.3 9-3" fill="none" stroke="C" stroke-width="2"/>)";
    }
    return "";
}

} // namespace

QPixmap screenPixmap(ScreenSymbol symbol, int size, const QColor &colour, qreal devicePixelRatio)
{
    QByteArray svg = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">") +
                     QByteArray(outline(symbol)) + QByteArrayLiteral("</svg>");
    svg.replace("\"C\"", "\"" + colour.name().toLatin1() + "\"");
    QSvgRenderer renderer(svg);
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon screenIcon(ScreenSymbol symbol, const QColor &colour)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(screenPixmap(symbol, size, colour));
    return icon;
}

} // namespace app
