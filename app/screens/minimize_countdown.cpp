/*
 * Covers the parent with a dark layer and a card, and counts remaining_ down with a repeating
 * timer. The count ends in tick(), which calls onComplete_, or at the button, which calls
 * onCancel_; both stop the timer before calling out. The widget neither hides nor deletes itself:
 * the owner does that from the callback. An event filter on the parent keeps the layer at the
 * parent's size.
 */
#include "screens/minimize_countdown.h"

#include "screens/screen_icons.h"
#include "screens/screen_style.h"
#include "services/screen_clock.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {
const TextTable kTexts{
    {"countdown.title", "Inactivity", "عدم نشاط"},
    {"countdown.sentence", "The application will be minimized automatically due to inactivity",
     "سيتم تصغير التطبيق تلقائياً بسبب عدم النشاط"},
    {"countdown.seconds", "seconds", "ثانية"},
    {"countdown.cancel", "I'm here - Cancel", "أنا هنا - إلغاء"},
};
constexpr int kBackdropAlpha = 135;   // 53 % of 255
// Side of the square label for the figures; half of it, 48, is the corner radius that makes its
// border a circle.
constexpr int kCircle = 96;
} // namespace

MinimizeCountdown::MinimizeCountdown(int seconds, std::function<void()> onComplete, std::function<void()> onCancel,
                                     QWidget *parent)
    : Localized<QWidget>(parent), remaining_(seconds), onComplete_(std::move(onComplete)), onCancel_(std::move(onCancel))
{
    setObjectName(QStringLiteral("minimizeCountdown"));
    // Without this, a click that the layer does not handle would be passed on to the parent
    // widget.
    setAttribute(Qt::WA_NoMousePropagation);

    auto *outer = new QVBoxLayout(this);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("countdownCard"));
    card->setStyleSheet(QStringLiteral("QFrame#countdownCard { background: white; border-radius: 12px; }"));
    card->setFixedWidth(360);
    outer->addWidget(card, 0, Qt::AlignCenter);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(12);
    auto *icon = new QLabel(card);
    icon->setPixmap(glyphPixmap(Glyph::clock, colors::warning, 48, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    title_ = new QLabel(card);
    setTextStyle(title_, TextStyle::subtitle);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    sentence_ = new QLabel(card);
    sentence_->setWordWrap(true);
    sentence_->setAlignment(Qt::AlignCenter);
    sentence_->setStyleSheet(QStringLiteral("color: #606060;"));
    column->addWidget(sentence_);

    figures_ = new QLabel(card);
    figures_->setObjectName(QStringLiteral("countdownFigures"));
    figures_->setFixedSize(kCircle, kCircle);
    figures_->setAlignment(Qt::AlignCenter);
    column->addWidget(figures_, 0, Qt::AlignHCenter);
    unit_ = new QLabel(card);
    column->addWidget(unit_, 0, Qt::AlignHCenter);

    cancel_ = new QPushButton(card);
    cancel_->setObjectName(QStringLiteral("countdownCancel"));
    makeFilledButton(cancel_, colors::countdownRed);
    cancel_->setCursor(Qt::PointingHandCursor);
    // The timer goes first, so that no later tick can report completion after a cancel.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        timer_.reset();
        if (onCancel_)
            onCancel_();
    });
    column->addWidget(cancel_);

    retranslateNow();
    showRemaining();
    // The layer is in no layout, so it takes the parent's size here and follows later changes
    // through the event filter.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
    cancel_->setFocus();
    // The first tick comes after a full second, so the starting number stays visible as long as
    // the others.
    timer_ = screenClock().start(std::chrono::seconds(1), true, this, [this] { tick(); });
}

// Defined here because the header only declares ScreenTimer, and the unique_ptr needs the full
// type to delete it.
MinimizeCountdown::~MinimizeCountdown() = default;

// Started at 10, nine ticks bring the figure down to 1 and the tenth completes, ten seconds in
// all. The figure never shows 0.
void MinimizeCountdown::tick()
{
    if (remaining_ > 1) {
        --remaining_;
        showRemaining();
        return;
    }
    timer_.reset();
    if (onComplete_)
        onComplete_();
}

// Number, text colour and ring change together: 4 is still grey, 3 is the first in red.
void MinimizeCountdown::showRemaining()
{
    const bool late = remaining_ <= kRedFrom;
    const QString figure = colorName(late ? colors::countdownRed : QColor(0x42, 0x42, 0x42));
    const QString circle = colorName(late ? colors::countdownRed : QColor(0xD6, 0xD6, 0xD6));
    figures_->setText(QString::number(remaining_));
    figures_->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 5px solid %2; border-radius: %3px;"
                                           " font-size: 36px; font-weight: bold; }")
                                .arg(figure, circle)
                                .arg(kCircle / 2));
}

void MinimizeCountdown::retranslate()
{
    title_->setText(text("countdown.title"));
    sentence_->setText(text("countdown.sentence"));
    unit_->setText(text("countdown.seconds"));
    cancel_->setText(text("countdown.cancel"));
}

// Returns false so that the parent still handles its own resize.
bool MinimizeCountdown::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

// A plain QWidget subclass has no background of its own here, so the translucent layer is painted
// by hand and the pages stay visible beneath it.
void MinimizeCountdown::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, kBackdropAlpha));
}

} // namespace app
