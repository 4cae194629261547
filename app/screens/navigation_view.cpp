/*
 * Lays out a top bar, a pane of page buttons with an Exit tile, and an area that holds one page at
 * a time. A click does not change the page here: it goes out through paneChanged, and the owner
 * answers with showPage(), which moves the selection and makes the page through makePage. The
 * countdown is an overlay child that setCountdownVisible() adds and removes. An event filter on
 * the whole application reports user activity inside the view, and is installed for as long as the
 * view lives.
 */
#include "screens/navigation_view.h"

#include "screens/minimize_countdown.h"
#include "screens/screen_icons.h"
#include "screens/screen_style.h"
#include "services/language.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace app {

namespace {

const TextTable kTexts{
    // The right-to-left mark ends the line as Arabic, so that the closing
    // parenthesis stays with its words in any paragraph direction.
    {"nav.exit", "Exit", "الخروج (وايقاف البث)\u200F"},
};

constexpr int kPaneWidth = 220;
constexpr int kItemHeight = 40;

struct PaneItem {
    const char *textKey;
    Glyph glyph;
};
// The position is the page index passed to paneChanged and makePage, so the order has to match the
// owner's pages.
const PaneItem kItems[NavigationView::kPageCount] = {
    {"nav.home", Glyph::home},       {"nav.network", Glyph::network}, {"nav.logs", Glyph::logs},
    {"nav.settings", Glyph::settings}, {"nav.about", Glyph::about},
};
// A separator stands before this item.
constexpr int kSeparatorBefore = 3;

// One item of the pane: its icon and label from the start side; the
// selected one on a tint with an accent bar at its start edge. The Exit
// tile is red with white icon and label.
class PaneButton : public QAbstractButton {
public:
    PaneButton(const QString &text, Glyph glyph, bool exitTile, QWidget *parent)
        : QAbstractButton(parent), glyph_(glyph), exitTile_(exitTile)
    {
        setText(text);
        // The Exit tile cannot be checked, so it never looks like a selected page.
        setCheckable(!exitTile);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kItemHeight);
        // Reached with the Tab key but not by clicking, so a click on the pane leaves the keyboard
        // focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }
    // The pane's width less its side margins of 8 each: 220 - 16 = 204.
    QSize sizeHint() const override { return QSize(kPaneWidth - 16, kItemHeight); }

protected:
    // The fill depends on underMouse(), so entering and leaving each need a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

    // Positions are worked out for left-to-right and passed through visualRect(), which mirrors
    // them for a right-to-left layout. Drawing a new part without it would leave that part on the
    // wrong side in Arabic.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect all = rect();
        const Qt::LayoutDirection direction = layoutDirection();
        QColor fill = Qt::transparent;
        QColor ink = palette().color(QPalette::WindowText);
        if (exitTile_) {
            fill = underMouse() ? colors::error.darker(110) : colors::error;
            ink = Qt::white;
        } else if (isChecked()) {
            fill = tint(colors::accent, 0.14);
        } else if (underMouse()) {
            fill = QColor(0, 0, 0, 14);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(all).adjusted(0.5, 2.5, -0.5, -2.5), 5, 5);
        if (isChecked() && !exitTile_) {
            painter.setBrush(colors::accent);
            // In an item 40 high the bar is 3 wide and 20 high, from 10 down to 30.
            painter.drawRoundedRect(QStyle::visualRect(direction, all, QRect(0, 10, 3, all.height() - 20)), 1.5, 1.5);
        }
        const int iconSize = 18;
        const QRect icon(14, (all.height() - iconSize) / 2, iconSize, iconSize);
        painter.drawPixmap(QStyle::visualRect(direction, all, icon), glyphPixmap(glyph_, exitTile_ ? ink : (isChecked() ? colors::accent : ink), iconSize, devicePixelRatioF()));
        // QRect::right() is the last pixel inside, so the icon at 14 with size 18 ends at 31. The
        // label then starts at 44, and in an item 204 wide it gets 204 - 31 - 20 = 153, which
        // leaves 7 free at the end.
        const QRect label(icon.right() + 13, 0, all.width() - icon.right() - 20, all.height());
        QFont font = this->font();
        if (isChecked() || exitTile_)
            font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QStyle::visualRect(direction, all, label),
                         Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text());
    }

private:
    Glyph glyph_;
    bool exitTile_;
};

QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    return line;
}

// Decides by type alone, except for mouse moves, where the buttons held down decide. The cast is
// valid because it is reached only for that event type.
bool isActivity(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    case QEvent::MouseMove:
        // Hovering alone is no activity; a drag is.
        return static_cast<const QMouseEvent *>(event)->buttons() != Qt::NoButton;
    default:
        return false;
    }
}

} // namespace

// The texts are read once, in the parent's language, so a change of language needs a new view; the
// shell makes one in its changeEvent().
NavigationView::NavigationView(Callbacks callbacks, QWidget *parent)
    : QWidget(parent), callbacks_(std::move(callbacks))
{
    setObjectName(QStringLiteral("navigationView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *topBar = new QFrame(this);
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(kTopBarHeight);
    topBar->setStyleSheet(QStringLiteral("QFrame#topBar { background: white; border-bottom: 1px solid #E0E0E0; }"));
    auto *barRow = new QHBoxLayout(topBar);
    barRow->setContentsMargins(18, 0, 18, 0);
    auto *title = new QLabel(QStringLiteral("Quorvale Sentrim"), topBar);
    setTextStyle(title, TextStyle::bold);
    barRow->addWidget(title);
    barRow->addStretch(1);
    column->addWidget(topBar);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);

    auto *pane = new QFrame(this);
    pane->setObjectName(QStringLiteral("navigationPane"));
    pane->setFixedWidth(kPaneWidth);
    pane->setStyleSheet(QStringLiteral("QFrame#navigationPane { background: #EBEBEB; }"));
    auto *paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(8, 10, 8, 10);
    paneColumn->setSpacing(2);
    for (int i = 0; i < kPageCount; ++i) {
        if (i == kSeparatorBefore)
            paneColumn->addWidget(separator(pane));
        auto *button = new PaneButton(textFor(parent, kItems[i].textKey), kItems[i].glyph, false, pane);
        button->setObjectName(QStringLiteral("navItem%1").arg(i));
        // A checkable button toggles itself on a click, before this runs. The line below undoes
        // that, and showPage() checks the new item if the owner accepts the change.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            // The item shows as selected only once the shell has chosen it.
            items_[i]->setChecked(i == shownIndex_);
            if (callbacks_.paneChanged)
                callbacks_.paneChanged(i);
        });
        items_.append(button);
        paneColumn->addWidget(button);
    }
    paneColumn->addStretch(1);
    paneColumn->addWidget(separator(pane));
    exit_ = new PaneButton(textFor(parent, "nav.exit"), Glyph::exit, true, pane);
    exit_->setObjectName(QStringLiteral("navExit"));
    connect(exit_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.exitChosen)
            callbacks_.exitChosen();
    });
    paneColumn->addWidget(exit_);
    row->addWidget(pane);

    pageArea_ = new QWidget(this);
    auto *pageLayout = new QVBoxLayout(pageArea_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pageArea_, 1);

    // Installed on the application because mouse and key events go to the widgets inside the
    // pages, and one that is handled there would not reach this view.
    qApp->installEventFilter(this);
}

NavigationView::~NavigationView()
{
    qApp->removeEventFilter(this);
}

// Asked for the page already shown, it only sets the check marks again and keeps the page with its
// state. Otherwise the old page is hidden at once and deleted later, so code of that page still
// running can finish.
void NavigationView::showPage(int index)
{
    for (int i = 0; i < items_.size(); ++i)
        items_[i]->setChecked(i == index);
    if (index == shownIndex_ && page_)
        return;
    shownIndex_ = index;
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = callbacks_.makePage ? callbacks_.makePage(index, pageArea_) : nullptr;
    if (page_) {
        pageArea_->layout()->addWidget(page_);
        page_->show();
    }
    // Keeps the overlay above the page that was just added.
    if (countdown_)
        countdown_->raise();
}

// Repeating the same value does nothing, so the owner can pass its flag on every rebuild without
// restarting a running count.
void NavigationView::setCountdownVisible(bool visible)
{
    if (visible && !countdown_) {
        countdown_ = new MinimizeCountdown(
            10,
            [this] {
                if (callbacks_.countdownComplete)
                    callbacks_.countdownComplete();
            },
            [this] {
                if (callbacks_.countdownCancel)
                    callbacks_.countdownCancel();
            },
            this);
        countdown_->show();
    } else if (!visible && countdown_) {
        // Its own button or timer may be what removes it.
        countdown_->hide();
        countdown_->deleteLater();
        // Cleared at once, although the widget still waits for deletion, so that the next request
        // makes a new countdown with the full time.
        countdown_ = nullptr;
    }
}

MinimizeCountdown *NavigationView::countdown() const
{
    return countdown_;
}

// Walks up the parents from the object. The view itself is tested before the window test, so it
// counts even when it is a window of its own; a null object gives false.
bool NavigationView::contains(const QObject *object) const
{
    for (const QObject *o = object; o; o = o->parent()) {
        if (o == this)
            return true;
        // Dialogs are windows of their own, outside the watch.
        if (o->isWidgetType() && static_cast<const QWidget *>(o)->isWindow())
            return false;
    }
    return false;
}

// Sees every event of the application's main thread, so the cheap type test stands first. One
// press can be reported more than once, since Qt offers an unhandled event to the parent widgets
// in turn; the activity callback has to bear repeats. Returning false lets each event go on to its
// receiver.
bool NavigationView::eventFilter(QObject *watched, QEvent *event)
{
    if (isActivity(event) && contains(watched) && callbacks_.activity)
        callbacks_.activity();
    return false;
}

} // namespace app
