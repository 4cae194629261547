/*
 * Shows short notices, a button that locks itself while work runs, and a turning ring. showInfoBar
 * builds an InfoBar, sets its severity and texts, lays it over the page and leaves the closing to
 * a timer or the user's click. The button keeps its real label aside while it is busy. The ring's
 * timer moves an angle that the next paint reads.
 */
#include "screens/pending_shared_widgets.h"

#include "screens/screen_colours.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace app {

InfoBar::InfoBar(QWidget *parent)
    : QWidget(parent), title_(new QLabel(this)), message_(new QLabel(this)), close_(new QToolButton(this))
{
    // Without this a QWidget subclass does not paint the background and border its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    message_->setWordWrap(true);
    row->addWidget(title_);
    row->addWidget(message_, 1);
    close_->setText(QStringLiteral("✕"));
    close_->setAutoRaise(true);
    connect(close_, &QToolButton::clicked, this, &QWidget::close);
    row->addWidget(close_);
    setSeverity(InfoBarSeverity::informational);
}

void InfoBar::setSeverity(InfoBarSeverity severity)
{
    severity_ = severity;
    QColor c = colours::info;
    if (severity == InfoBarSeverity::success)
        c = colours::success;
    else if (severity == InfoBarSeverity::warning)
        c = colours::warning;
    else if (severity == InfoBarSeverity::error)
        c = colours::error;
    QColor back = c;
    back.setAlpha(30);
    // The selector writes the namespace's "::" as "--" and leaves the child labels out of the
    // rule. An error gives a faint rgba(232,17,35,30) fill inside a #e81123 border.
    setStyleSheet(QStringLiteral("app--InfoBar { background: rgba(%1,%2,%3,%4); border: 1px solid %5; border-radius: 4px; }")
                      .arg(back.red()).arg(back.green()).arg(back.blue()).arg(back.alpha()).arg(c.name()));
}

void InfoBar::setTitle(const QString &title) { title_->setText(title); }
void InfoBar::setMessage(const QString &message)
{
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
}
void InfoBar::setClosable(bool closable) { close_->setVisible(closable); }
QString InfoBar::title() const { return title_->text(); }
QString InfoBar::message() const { return message_->text(); }

InfoBar *showInfoBar(QWidget *page, InfoBarSeverity severity, const QString &title, const QString &message)
{
    auto *bar = new InfoBar(page);
    bar->setObjectName(QStringLiteral("transientInfoBar"));
    bar->setSeverity(severity);
    bar->setTitle(title);
    bar->setMessage(message);
    bar->setAttribute(Qt::WA_DeleteOnClose);
    bar->adjustSize();
    // A page 800 wide gets a bar of 768; below a width of 232 the floor of 200 applies.
    bar->setGeometry(16, 16, qMax(200, page->width() - 32), bar->sizeHint().height());
    bar->show();
    bar->raise();
    // With the bar as context the timer ends with it, so a bar closed by hand is not closed twice.
    // Closing deletes it: callers must not keep the returned pointer beyond that.
    QTimer::singleShot(3000, bar, &QWidget::close);
    return bar;
}

BusyButton::BusyButton(QWidget *parent) : QPushButton(parent) {}

void BusyButton::setBusy(bool busy)
{
    busy_ = busy;
    setEnabled(!busy);
    setText(busy ? QStringLiteral("…") : label_);
}

void BusyButton::setLabel(const QString &text)
{
    // Kept even while busy, when only "…" shows; setBusy(false) then puts the newest label on the
    // button.
    label_ = text;
    if (!busy_)
        setText(text);
}

ProgressRing::ProgressRing(QWidget *parent, int size) : QWidget(parent), size_(size)
{
    startTimer(50);
}

QSize ProgressRing::sizeHint() const { return {size_, size_}; }

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colours::accent, 3);
    p.setPen(pen);
    const int s = qMin(width(), height()) - 4;
    // Angles are in sixteenths of a degree: a three-quarter arc, whose start moves 30 degrees
    // every 50 ms, so a turn takes 600 ms.
    p.drawArc(QRect((width() - s) / 2, (height() - s) / 2, s, s), angle_ * 16, 270 * 16);
}

void ProgressRing::timerEvent(QTimerEvent *)
{
    angle_ = (angle_ + 30) % 360;
    update();
}

} // namespace app
