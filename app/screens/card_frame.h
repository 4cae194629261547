#pragma once
// A card of the settings and network pages: the shared card with a title
// row (the title at the start, optional symbols and controls around it), an
// optional grey line under it and the card's content below.

#include "screens/screen_style.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace app {

class CardFrame : public Card {
    Q_OBJECT
public:
    explicit CardFrame(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    // Empty hides the grey line.
    void setSubtitle(const QString &subtitle);
    // A widget at the start of the title row, before the title (a symbol).
    void addLeadingWidget(QWidget *widget);
    // A widget at the end of the title row.
    void addTrailingWidget(QWidget *widget);

    QVBoxLayout *content() const { return content_; }
    QLabel *titleLabel() const { return title_; }

private:
    QHBoxLayout *header_;
    QLabel *title_;
    QLabel *subtitle_;
    QVBoxLayout *content_;
};

// Fills `page` with a shared scrolling page (header and content) and
// returns it.
ScrollPage *fillWithScrollPage(QWidget *page);

// A grey explanatory line.
QLabel *makeSecondaryLabel(QWidget *parent = nullptr);
// A heading in one of the shared text styles.
QLabel *makeHeading(QWidget *parent = nullptr, TextStyle style = TextStyle::subtitle);

} // namespace app
