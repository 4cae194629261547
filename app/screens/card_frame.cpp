#include "screens/card_frame.h"

#include "screens/screen_colours.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

CardFrame::CardFrame(QWidget *parent)
    : QFrame(parent), header_(new QHBoxLayout), title_(makeHeading(this, 1.1)), subtitle_(makeSecondaryLabel(this)),
      content_(new QVBoxLayout)
{
    setObjectName(QStringLiteral("card"));
    setStyleSheet(QStringLiteral("QFrame#card { background: white; border: 1px solid #E0E0E0; border-radius: 8px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(8);
    header_->setSpacing(8);
    header_->addWidget(title_, 1);
    column->addLayout(header_);
    subtitle_->setVisible(false);
    column->addWidget(subtitle_);
    content_->setSpacing(10);
    column->addLayout(content_);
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
    header_->insertWidget(0, widget);
}

void CardFrame::addTrailingWidget(QWidget *widget)
{
    header_->addWidget(widget);
}

QVBoxLayout *buildScrollingPage(QWidget *page, QLabel *header)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 16, 24, 0);
    QFont font = header->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.6);
    header->setFont(font);
    outer->addWidget(header);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(16);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    return column;
}

QLabel *makeSecondaryLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colours::secondaryText.name()));
    return label;
}

QLabel *makeHeading(QWidget *parent, qreal scale)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace app
