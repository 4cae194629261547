#pragma once
// A card of the settings and network pages: a framed white block with a
// title row (the title at the start, optional controls at the end), an
// optional grey line under it and the card's content below.

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace app {

class CardFrame : public QFrame {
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
    QLabel *subtitleLabel() const { return subtitle_; }

private:
    QHBoxLayout *header_;
    QLabel *title_;
    QLabel *subtitle_;
    QVBoxLayout *content_;
};

// Lays `page` out as a page: `header` (the page title) over a scrolling
// column, which is returned for the page's cards.
QVBoxLayout *buildScrollingPage(QWidget *page, QLabel *header);

// A grey explanatory line.
QLabel *makeSecondaryLabel(QWidget *parent = nullptr);
// A bold heading of the given relative size.
QLabel *makeHeading(QWidget *parent = nullptr, qreal scale = 1.15);

} // namespace app
