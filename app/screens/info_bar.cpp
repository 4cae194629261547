/*
 * Builds message bars and floats them over a page, outside its layout. The first showInfoBar on a
 * page creates a stack object as the page's child; later calls find it by name and add to it. The
 * stack places the bars again when one is added or dismissed and when the page is resized. The
 * close button and the timer both end in dismiss(), which hides the bar, tells the stack and then
 * deletes the bar.
 */
#include "screens/info_bar.h"

#include "screens/screen_icons.h"
#include "screens/screen_style.h"
#include "services/screen_clock.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The stack class has no meta-object of its own, so this name is what identifies it among the
// page's direct children. No other child may use it.
constexpr char kStackName[] = "infoBarStack";
constexpr int kMargin = 12;
constexpr int kMaxWidth = 620;

QColor severityColor(InfoBarSeverity severity)
{
    switch (severity) {
    case InfoBarSeverity::informational: return colors::info;
    case InfoBarSeverity::success: return colors::success;
    case InfoBarSeverity::warning: return colors::warning;
    case InfoBarSeverity::error: return colors::error;
    }
    return colors::info;
}

Glyph severityGlyph(InfoBarSeverity severity)
{
    switch (severity) {
    case InfoBarSeverity::informational: return Glyph::info;
    case InfoBarSeverity::success: return Glyph::success;
    case InfoBarSeverity::warning: return Glyph::warning;
    case InfoBarSeverity::error: return Glyph::error;
    }
    return Glyph::info;
}

// Lays the bars of one page out over its top edge, centred, one below the
// other, and again whenever the page changes size.
class InfoBarStack : public QObject {
public:
    // As a child of the page, the stack is deleted with it, so page_ needs no guard.
    explicit InfoBarStack(QWidget *page) : QObject(page), page_(page)
    {
        setObjectName(QLatin1String(kStackName));
        page->installEventFilter(this);
    }

    void add(InfoBar *bar)
    {
        // Held as a QPointer, which turns null if the bar is deleted without being dismissed.
        bars_.append(bar);
        connect(bar, &InfoBar::dismissed, this, [this] { relayout(); });
        relayout();
    }

    QList<InfoBar *> bars() const
    {
        QList<InfoBar *> list;
        for (const QPointer<InfoBar> &bar : bars_)
            if (bar && !bar->isHidden())
                list.append(bar);
        return list;
    }

    void relayout()
    {
        // Drops deleted and hidden bars for good, so the loop below can use each pointer
        // unchecked. isHidden() is false for a bar whose page is merely not on screen yet, so such
        // a bar keeps its place.
        bars_.removeIf([](const QPointer<InfoBar> &bar) { return !bar || bar->isHidden(); });
        // A page 800 wide gives 620 and a left edge of 90; a page 400 wide gives 376 and a left
        // edge of 12.
        const int width = qMin(kMaxWidth, page_->width() - 2 * kMargin);
        int y = kMargin;
        for (const QPointer<InfoBar> &bar : bars_) {
            // The labels wrap, so a narrow bar needs more height than its size hint tells.
            const int height = bar->hasHeightForWidth() ? bar->heightForWidth(width) : bar->sizeHint().height();
            bar->setGeometry((page_->width() - width) / 2, y, width, height);
            bar->raise();
            // Leaves a gap of 8: after a first bar 44 high the next starts at 12 + 44 + 8 = 64.
            y += height + 8;
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == page_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
            relayout();
        // The event is only observed; returning true would keep it from the page.
        return false;
    }

private:
    QWidget *page_;
    QList<QPointer<InfoBar>> bars_;
};

} // namespace

InfoBar::InfoBar(InfoBarSeverity severity, const QString &title, const QString &text, bool closable, QWidget *parent)
    : QFrame(parent), severity_(severity), icon_(new QLabel(this)), title_(new QLabel(this)), text_(new QLabel(this))
{
    // The style sheet in applySeverity selects by this name, so the two must match.
    setObjectName(QStringLiteral("infoBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);
    icon_->setFixedSize(20, 20);
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    setTextStyle(title_, TextStyle::bold);
    title_->setWordWrap(true);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(title_);
    lines->addWidget(text_);
    row->addLayout(lines, 1);

    if (closable) {
        closeButton_ = new QToolButton(this);
        closeButton_->setAutoRaise(true);
        closeButton_->setIcon(glyphIcon(Glyph::close, colors::muted, 14));
        closeButton_->setCursor(Qt::PointingHandCursor);
        connect(closeButton_, &QToolButton::clicked, this, &InfoBar::dismiss);
        row->addWidget(closeButton_, 0, Qt::AlignTop);
    }
    setContent(severity, title, text);
}

QString InfoBar::title() const
{
    return title_->text();
}

QString InfoBar::text() const
{
    return text_->text();
}

void InfoBar::setContent(InfoBarSeverity severity, const QString &title, const QString &text)
{
    severity_ = severity;
    title_->setText(title);
    text_->setText(text);
    // A hidden line takes no room, so a bar with only a title is one line lower.
    text_->setVisible(!text.isEmpty());
    applySeverity();
}

void InfoBar::applySeverity()
{
    const QColor color = severityColor(severity_);
    icon_->setPixmap(glyphPixmap(severityGlyph(severity_), color, 20, devicePixelRatioF()));
    // Selecting by object name keeps the background and border off the labels inside, which are
    // QFrames too.
    setStyleSheet(QStringLiteral("QFrame#infoBar { background: %1; border: 1px solid %2; border-radius: 6px; }")
                      .arg(colorName(tint(color, 0.12)), colorName(tint(color, 0.45))));
}

void InfoBar::dismiss()
{
    // Hiding comes first because the stack answers dismissed() by dropping hidden bars; a bar
    // still shown would keep its gap. Deletion is deferred because this can run inside the close
    // button's own click signal.
    hide();
    emit dismissed();
    deleteLater();
}

InfoBar *showInfoBar(QWidget *page, InfoBarSeverity severity, const QString &title, const QString &text)
{
    auto *stack = page->findChild<InfoBarStack *>(QLatin1String(kStackName), Qt::FindDirectChildrenOnly);
    if (!stack)
        stack = new InfoBarStack(page);
    auto *bar = new InfoBar(severity, title, text, true, page);
    // Must precede add(): a new child widget counts as hidden until shown, and the layout done
    // there would drop it from the stack.
    bar->show();
    stack->add(bar);
    // The user may close the bar before its time is up; the guard is then null and the timer does
    // nothing.
    QPointer<InfoBar> guard(bar);
    runLater(InfoBar::kDisplayTime, bar, [guard] {
        if (guard)
            guard->dismiss();
    });
    return bar;
}

QList<InfoBar *> shownInfoBars(const QWidget *page)
{
    // Looking up the bars does not create a stack: a page that never showed one gives an empty
    // list.
    auto *stack = page->findChild<InfoBarStack *>(QLatin1String(kStackName), Qt::FindDirectChildrenOnly);
    return stack ? stack->bars() : QList<InfoBar *>();
}

} // namespace app
