/*
 * Stacks a title row, a grey line and a content column in the card's body, in that order, and
 * builds the labels and scroll page that screens share.
 */
#include "screens/card_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

CardFrame::CardFrame(QWidget *parent)
    : Card(parent), header_(new QHBoxLayout), title_(makeHeading(this, TextStyle::subtitle)),
      subtitle_(makeSecondaryLabel(this)), content_(new QVBoxLayout)
{
    header_->setSpacing(8);
    // Stretch 1 gives the title the spare width, which pushes trailing widgets to the end of the
    // row.
    header_->addWidget(title_, 1);
    body()->addLayout(header_);
    // The line starts empty, so it stays hidden until setSubtitle gets a text.
    subtitle_->setVisible(false);
    body()->addWidget(subtitle_);
    content_->setSpacing(10);
    body()->addLayout(content_);
}

void CardFrame::setTitle(const QString &title)
{
    title_->setText(title);
}

void CardFrame::setSubtitle(const QString &subtitle)
{
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

void CardFrame::addLeadingWidget(QWidget *widget)
{
    // Index 0 puts a later leading widget before those added earlier.
    header_->insertWidget(0, widget);
}

void CardFrame::addTrailingWidget(QWidget *widget)
{
    header_->addWidget(widget);
}

ScrollPage *fillWithScrollPage(QWidget *page)
{
    auto *outer = new QVBoxLayout(page);
    // Without margins the scroll page reaches the edges of the page.
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new ScrollPage(page);
    outer->addWidget(scroll);
    return scroll;
}

QLabel *makeSecondaryLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::muted)));
    return label;
}

QLabel *makeHeading(QWidget *parent, TextStyle style)
{
    auto *label = new QLabel(parent);
    setTextStyle(label, style);
    label->setWordWrap(true);
    return label;
}

} // namespace app
