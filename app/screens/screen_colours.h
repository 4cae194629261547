#pragma once
// Colours that carry one meaning on every screen.

#include <QColor>

namespace app::colours {

inline const QColor error{0xE8, 0x11, 0x23};      // errors and stopping
inline const QColor success{0x10, 0x7C, 0x10};    // streaming and starting
inline const QColor warning{0xF7, 0x63, 0x0C};
inline const QColor info{0x00, 0x78, 0xD4};       // information and links
inline const QColor accent{0xFF, 0x7F, 0x00};     // the application's accent
inline const QColor secondaryText{0x6E, 0x6E, 0x6E};
inline const QColor inactive{0xC8, 0xC8, 0xC8};

} // namespace app::colours
