#pragma once
// The look every screen shares: the colours that carry a meaning, the light
// theme with the orange accent, and the building blocks of a page (a
// scrolling page with its header, cards, filled buttons).

#include <QColor>
#include <QFrame>
#include <QScrollArea>
#include <QString>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace app {

namespace colors {
inline const QColor error(0xE8, 0x11, 0x23);      // errors, stopping
inline const QColor success(0x10, 0x7C, 0x10);    // streaming, starting
inline const QColor warning(0xF7, 0x63, 0x0C);
inline const QColor info(0x00, 0x78, 0xD4);       // information, links
inline const QColor accent(0xFF, 0x7F, 0x00);
inline const QColor countdownRed(0xD3, 0x2F, 0x2F);
inline const QColor muted(0x60, 0x60, 0x60);      // secondary text
inline const QColor stopped(0x7A, 0x7A, 0x7A);    // the stopped badge
} // namespace colors

// "#RRGGBB".
QString colorName(const QColor &color);
// `color` mixed with white: `amount` 0 gives white, 1 the colour.
QColor tint(const QColor &color, double amount);

// Light mode with the accent colour, for the whole application (dialogs
// included).
void applyLightTheme();

// A card: a white rounded box with a light border.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr);
    QVBoxLayout *body() const { return body_; }

private:
    QVBoxLayout *body_;
};

// A page of the navigation view: a header, then its content scrolling
// below it.
class ScrollPage : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollPage(QWidget *parent = nullptr);
    QLabel *header() const { return header_; }
    // Where the page puts its cards, top to bottom.
    QVBoxLayout *content() const { return content_; }
    // A card appended to the content.
    Card *addCard();
    // Ends the content with the free space.
    void finish();

private:
    QLabel *header_;
    QVBoxLayout *content_;
};

enum class TextStyle { header, title, subtitle, body, caption, bold };
// Sets the font of `label` for one step of the typography.
void setTextStyle(QLabel *label, TextStyle style);

// A button filled with `color` and white text (the main action of a form
// or dialog).
void makeFilledButton(QAbstractButton *button, const QColor &color = colors::accent);

// A drop-down or spin box on a scrolling page: the mouse wheel over it
// scrolls the page, whether the control has the focus or not, so that
// scrolling never changes a setting by the way (a changed choice may be
// saved at once and restart the server). A value is chosen from the open
// list (which has the wheel to itself), by click or by keyboard. The wheel
// does not give it the focus either.
void passWheelToPage(QWidget *control);

// A text box whose text stands on the start side of the screen's direction
// (the right in Arabic) whatever script is typed into it, while the text's
// own direction orders its characters. Qt aligns a box by the direction of
// its text alone; the alignment is set again whenever the text or the
// direction changes (and by calling this again, after a new placeholder).
void alignToLayout(QLineEdit *edit);

// Scrolls the nearest scroll area around `widget` so that the widget, just
// shown or grown, is in sight, once the layouts have placed it.
void scrollIntoView(QWidget *widget);

} // namespace app
