/*
 * Draws the streaming state and its one button, with refresh() setting every text, colour and bar
 * anew from StreamingState. A press marks the page busy and asks for a toggle; the next status
 * event clears the mark and redraws. Separately, the page remembers whether its restart notice was
 * on screen and acknowledges it when the page is hidden or destroyed. The StreamingState is held
 * by reference and used even in the destructor, so it must outlive the page.
 */
#include "screens/home_page.h"

#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_errors.h"
#include "screens/screen_icons.h"
#include "services/language.h"
#include "services/streaming_state.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace app {

namespace {

// Each row holds a key, the English text and the Arabic text. Both languages need the same %1 and
// %2 places, since refresh() fills them without knowing the language.
const TextTable kTexts{
    {"home.stopped", "Stopped", "متوقف"},
    {"home.streaming", "Streaming", "جاري البث"},
    {"home.error", "Error", "خطأ"},
    {"home.streamingSentence", "Your desktop is being streamed", "يتم بث سطح المكتب الخاص بك"},
    {"home.idleSentence", "Click Start to begin streaming", "انقر على ابدأ لبدء البث"},
    {"home.start", "Start Streaming", "بدء البث"},
    {"home.stop", "Stop Streaming", "إيقاف البث"},
    {"home.restarting", "Restarting", "جارٍ إعادة التشغيل"},
    {"home.restartingSentence", "Restarting the server after it stopped unexpectedly (attempt %1 of %2)",
     "جارٍ إعادة تشغيل الخادم بعد توقفه بشكل غير متوقع (المحاولة %1 من %2)"},
    {"home.restarted", "The server was restarted after it stopped unexpectedly.",
     "تمت إعادة تشغيل الخادم بعد توقفه بشكل غير متوقع."},
};

constexpr int kBadge = 88;

// The title is a text key, not the text itself, so the look does not depend on the language.
struct StatusLook {
    const char *title;
    QColor color;
    Glyph glyph;
};

// A restart after a crash is under way while the status is error: the
// page says so instead of inviting a start.
StatusLook lookOf(StreamingStatus status, bool restarting)
{
    if (restarting)
        return {"home.restarting", colors::warning, Glyph::refresh};
    switch (status) {
    case StreamingStatus::streaming: return {"home.streaming", colors::success, Glyph::live};
    case StreamingStatus::error: return {"home.error", colors::error, Glyph::error};
    // Stopped shares the return below the switch, which also catches a value outside the enum.
    case StreamingStatus::stopped: break;
    }
    return {"home.stopped", colors::stopped, Glyph::stopped};
}

// A circle in the status colour (a light fill and a ring) with its icon.
QPixmap badgePicture(const StatusLook &look, qreal ratio)
{
    // Scaled to real pixels for a sharp picture: 88 at ratio 1.5 gives 132. The drawing below
    // stays in 88 x 88 units.
    QPixmap pixmap(QSize(kBadge, kBadge) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(look.color, 3));
    painter.setBrush(tint(look.color, 0.12));
    // The 3 wide pen reaches 1.5 beyond the ellipse's edge, so the inset of 2 keeps the ring from
    // being cut off.
    painter.drawEllipse(QRectF(2, 2, kBadge - 4, kBadge - 4));
    const int icon = 40;
    // Centres the icon: (88 - 40) / 2 puts it 24 from the left and top.
    painter.drawPixmap((kBadge - icon) / 2, (kBadge - icon) / 2, glyphPixmap(look.glyph, look.color, icon, ratio));
    return pixmap;
}

} // namespace

HomePage::HomePage(StreamingState &streaming, QWidget *parent) : ScrollPage(parent), streaming_(streaming)
{
    setObjectName(QStringLiteral("homePage"));
    header()->setText(textFor(this, "nav.home"));
    Card *card = addCard();
    QVBoxLayout *body = card->body();
    body->setSpacing(14);
    body->setContentsMargins(32, 28, 32, 28);

    badge_ = new QLabel(card);
    badge_->setFixedSize(kBadge, kBadge);
    body->addWidget(badge_, 0, Qt::AlignHCenter);
    title_ = new QLabel(card);
    setTextStyle(title_, TextStyle::title);
    body->addWidget(title_, 0, Qt::AlignHCenter);
    sentence_ = new QLabel(card);
    sentence_->setAlignment(Qt::AlignCenter);
    sentence_->setWordWrap(true);
    sentence_->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::muted)));
    body->addWidget(sentence_);
    // The three bars have no close button because dismissing a bar deletes it, while refresh()
    // goes on using these pointers. They are shown and hidden instead.
    errorBar_ = new InfoBar(InfoBarSeverity::error, QString(), QString(), false, card);
    body->addWidget(errorBar_);
    noticeBar_ = new InfoBar(InfoBarSeverity::warning, QString(), QString(), false, card);
    body->addWidget(noticeBar_);
    restartedBar_ = new InfoBar(InfoBarSeverity::success, QString(), QString(), false, card);
    body->addWidget(restartedBar_);

    button_ = new BusyButton(QString(), card);
    button_->setObjectName(QStringLiteral("startStopButton"));
    button_->setMinimumHeight(40);
    button_->setCursor(Qt::PointingHandCursor);
    body->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &HomePage::onStartStopPressed);
    finish();

    // Every status event ends a press of this page.
    connect(&streaming_, &StreamingState::statusChanged, this, [this] {
        busy_ = false;
        refresh();
    });
    // Unlike a status event, a restart event redraws without ending a press, so a busy button
    // stays busy.
    connect(&streaming_, &StreamingState::restartChanged, this, &HomePage::refresh);
    // The labels, bars and button were made empty; this first call fills them and hides the bars
    // that do not apply.
    refresh();
}

void HomePage::refresh()
{
    const StreamingStatus status = streaming_.status();
    // An attempt number above 0 means that a restart is under way; it then overrides the status in
    // the title, the sentence and the button.
    const int attempt = streaming_.restartAttempt();
    const bool restarting = attempt > 0;
    const StatusLook look = lookOf(status, restarting);
    badge_->setPixmap(badgePicture(look, devicePixelRatioF()));
    title_->setText(textFor(this, look.title));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(look.color)));
    // Stop also ends a restart under way.
    const bool streaming = status == StreamingStatus::streaming || restarting;
    if (restarting)
        sentence_->setText(textFor(this, "home.restartingSentence").arg(attempt).arg(streaming_.restartLimit()));
    else
        sentence_->setText(textFor(this, streaming ? "home.streamingSentence" : "home.idleSentence"));

    const QString error = streaming_.errorMessage();
    // During a restart the status can still be error, but the sentence already tells what is
    // happening, so the error bar stays away.
    const bool showError = status == StreamingStatus::error && !error.isEmpty() && !restarting;
    if (showError)
        errorBar_->setContent(InfoBarSeverity::error, textFor(this, "home.error"),
                              errorTextFor(error, languageFor(this)));
    errorBar_->setVisible(showError);
    // The notice does not depend on the status, so its bar can stand beside the error or restart
    // bar.
    const QString notice = streaming_.notice();
    if (!notice.isEmpty())
        noticeBar_->setContent(InfoBarSeverity::warning, errorTextFor(notice, languageFor(this)), QString());
    noticeBar_->setVisible(!notice.isEmpty());
    if (streaming_.restartedAfterCrash())
        restartedBar_->setContent(InfoBarSeverity::success, textFor(this, "home.restarted"), QString());
    restartedBar_->setVisible(streaming_.restartedAfterCrash());
    // Needed here as well as in showEvent: a restart may finish while the page is already on
    // screen, and then no show event follows.
    noteRestartSeen();

    button_->setLabel(textFor(this, streaming ? "home.stop" : "home.start"));
    const QColor color = streaming ? colors::error : colors::success;
    makeFilledButton(button_, color);
    button_->setIdleIcon(glyphIcon(streaming ? Glyph::stop : Glyph::play, Qt::white, 18));
    button_->setRingColor(Qt::white);
    button_->setBusy(busy_);
}

// A page destroyed while shown does not get its own hideEvent from the base destructor, so a seen
// notice is acknowledged here.
HomePage::~HomePage()
{
    if (restartSeen_)
        streaming_.acknowledgeRestart();
}

void HomePage::noteRestartSeen()
{
    // A minimized window can still count as visible in Qt, so it is ruled out separately;
    // otherwise a notice nobody could read would be marked as seen.
    if (streaming_.restartedAfterCrash() && isVisible() && !window()->isMinimized())
        restartSeen_ = true;
}

void HomePage::showEvent(QShowEvent *event)
{
    ScrollPage::showEvent(event);
    noteRestartSeen();
}

// Once seen, the notice has been said: a page shown later has no need of it.
void HomePage::hideEvent(QHideEvent *event)
{
    ScrollPage::hideEvent(event);
    // The flag is cleared before the call, so the destructor does not acknowledge the same notice
    // again.
    if (std::exchange(restartSeen_, false))
        streaming_.acknowledgeRestart();
}

void HomePage::onStartStopPressed()
{
    // A second press before the answer would toggle again and could undo the first.
    if (busy_)
        return;
    // Must come before the toggle: if the status event arrives within that call, setting the mark
    // afterwards would leave the button busy with no event to clear it.
    busy_ = true;
    refresh();
    // The answer comes as a status event (also for a failure).
    streaming_.toggleStreaming();
}

} // namespace app
