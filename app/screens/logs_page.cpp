/*
 * Reads the log through LogService, parses it into entries and shows them as painted cards that
 * can be searched, filtered, copied and cleared. A load first switches to the waiting ring, then
 * reads and parses the text from the event loop. Filtering derives the shown entries from the full
 * list, rebuilds the item model and has the view pick its state. The delegate takes its texts from
 * the model's roles, so times and badges are worded when the filter runs, not when painting. A
 * failed read becomes a state of its own with a retry button.
 */
#include "screens/logs_page.h"

#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_dialog.h"
#include "screens/screen_errors.h"
#include "screens/screen_icons.h"
#include "screens/screen_style.h"
#include "services/language.h"
#include "services/log_service.h"
#include "services/screen_clock.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// Each row holds a key, the English text and the Arabic text. The keys are repeated as plain
// strings in kLevelChoices and in the textFor() calls below, so a renamed key must be changed
// there too.
const TextTable kTexts{
    {"logs.search", "Search logs...", "البحث في السجلات..."},
    {"logs.all", "All", "الكل"},
    {"logs.info", "Info", "معلومات"},
    {"logs.warning", "Warning", "تحذير"},
    {"logs.error", "Error", "خطأ"},
    {"logs.export", "Export", "تصدير"},
    {"logs.clear", "Clear", "مسح"},
    {"logs.loadError", "Error loading logs", "خطأ في تحميل السجلات"},
    {"logs.retry", "Retry", "إعادة المحاولة"},
    {"logs.empty", "No logs to display", "لا توجد سجلات لعرضها"},
    {"logs.adjust", "Try adjusting your filters", "حاول تعديل الفلاتر"},
    {"logs.cleared", "Logs cleared", "تم مسح السجلات"},
    {"logs.clearFailed", "Failed to clear logs", "فشل مسح السجلات"},
    {"logs.copied", "Logs copied to clipboard", "تم نسخ السجلات إلى الحافظة"},
    {"logs.copiedText", "You can now paste the logs into a text file or editor.",
     "يمكنك الآن لصق السجلات في ملف نصي أو محرر."},
    {"logs.exportFailed", "Export failed", "فشل التصدير"},
    {"logs.clearQuestion", "Are you sure you want to clear all logs? This action cannot be undone.",
     "هل أنت متأكد من أنك تريد مسح جميع السجلات؟ لا يمكن التراجع عن هذا الإجراء."},
    {"logs.cancel", "Cancel", "إلغاء"},
    {"logs.today", "Today", "اليوم"},
    {"logs.yesterday", "Yesterday", "أمس"},
};

// The drop-down's entries: value and text key.
const std::pair<const char *, const char *> kLevelChoices[] = {
    {"ALL", "logs.all"}, {"INFO", "logs.info"}, {"WARNING", "logs.warning"}, {"ERROR", "logs.error"}};

// "." of the line pattern matches anything but a line break, "$" only the
// very end of the line.
const QRegularExpression kLinePattern(
    QStringLiteral("^\\[([^\\]]+)\\]\\s+(\\w+)\\s+([^\\n\\r\\x{2028}\\x{2029}]*)$"));

// Pixel sizes of an entry, shared by measuring, painting and placing the editor. The text starts
// at kStripe + kPad + kIcon + kPad = 3 + 10 + 20 + 10 = 43 from the entry's left edge.
constexpr int kListHeight = 500;
constexpr int kStripe = 3;
constexpr int kPad = 10;
constexpr int kIcon = 20;
constexpr int kGap = 6;

// Case does not matter, and a level that is neither error nor warning, such as "DEBUG", falls back
// to the info colour. levelGlyph() makes the same choice for the icon, so a new level belongs in
// both.
QColor levelColor(const QString &level)
{
    const QString upper = level.toUpper();
    if (upper == QLatin1String("ERROR"))
        return colors::error;
    if (upper == QLatin1String("WARNING"))
        return colors::warning;
    return colors::info;
}

Glyph levelGlyph(const QString &level)
{
    const QString upper = level.toUpper();
    if (upper == QLatin1String("ERROR"))
        return Glyph::error;
    if (upper == QLatin1String("WARNING"))
        return Glyph::warning;
    return Glyph::info;
}

// Returns an invalid time when the text does not parse; parseLogLine() then drops the line. Index
// 10 is the place just after "yyyy-MM-dd", so "2024-05-01 10:11:13" becomes "2024-05-01T10:11:13",
// the form the ISO parser is given.
QDateTime parseLogTime(const QString &text)
{
    QString iso = text.trimmed();
    // A blank may stand for the "T".
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return time;
    // Lines with a zone are shown in local time like the others.
    return time.timeSpec() == Qt::LocalTime ? time : time.toLocalTime();
}

// Paints one entry: the stripe in the level colour along the left edge,
// the level icon, a badge with the level and the time, then the whole
// message. The message of the current entry becomes a selectable label.
class LogEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Measuring and painting both take the badge font from here, which keeps the header height the
    // same in sizeHint(), messageRect() and paint().
    static QFont badgeFont(const QFont &base)
    {
        QFont f = base;
        f.setBold(true);
        f.setPointSizeF(base.pointSizeF() * 0.85);
        return f;
    }

    // The message's box inside an entry's rectangle, left to right.
    static QRect messageRect(const QRect &entry, const QFont &font)
    {
        // The header is as tall as the icon or the badge, whichever is taller: a 14 px badge font
        // gives max(20, 18) = 20, a 20 px one gives 24. sizeHint() and paint() repeat this
        // formula, so the three must change together.
        const int headerHeight = qMax(kIcon, QFontMetrics(badgeFont(font)).height() + 4);
        const int left = entry.left() + kStripe + kPad + kIcon + kPad;
        return QRect(left, entry.top() + kPad + headerHeight + kGap, entry.right() - kPad - left,
                     entry.height() - 2 * kPad - headerHeight - kGap);
    }

    // The height depends on how the message wraps, so the width comes from the list's viewport and
    // the same messageRect() that paint() uses. A different width here would cut off the last
    // lines or leave a gap under them.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *view = qobject_cast<const QListView *>(option.widget);
        const int width = view ? view->viewport()->width() - 2 : option.rect.width();
        // The height of 10000 is only a filler; just the width of the resulting message box is
        // used.
        const QRect entry(0, 0, width, 10000);
        const QRect message = messageRect(entry.adjusted(0, 3, 0, -3), option.font);
        // The very tall rectangle lets the wrapped text take the height it needs, and the minimum
        // of 40 keeps the wrapping width positive in a very narrow view.
        const QRect needed = QFontMetrics(option.font).boundingRect(
            QRect(0, 0, qMax(40, message.width()), 100000), Qt::TextWordWrap, index.data(Qt::DisplayRole).toString());
        const int headerHeight = qMax(kIcon, QFontMetrics(badgeFont(option.font)).height() + 4);
        // The 6 is the 3 px gap above and below each card. With a 20 px header and one 16 px line
        // the row is 6 + 20 + 20 + 6 + 16 = 68; paint() takes off the 6 and messageRect() the
        // other 46, which leaves 16 for the text.
        return QSize(width, 6 + 2 * kPad + headerHeight + kGap + qMax(needed.height(), option.fontMetrics.height()));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Qt::LayoutDirection direction = option.direction;
        const QRect box = visibleRect(option);
        // Boxes are computed left to right and mirrored here for a right-to-left view: in a box
        // 400 wide starting at 0, the icon at x = 13 with width 20 moves to x = 367, again 13 from
        // the edge. Anything painted without this call stays where it was computed.
        const auto visual = [&](const QRect &r) { return QStyle::visualRect(direction, box, r); };
        const QString level = index.data(LogsPage::LevelRole).toString();
        const QColor color = levelColor(level);
        const QRect entry = box.adjusted(0, 3, 0, -3);

        // Paired with the restore() at the end, so the hint, pen, brush and font set here do not
        // carry over to the next item.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The focused entry gets the darker border, 0xC8 instead of 0xE4.
        const bool current = option.state & QStyle::State_HasFocus;
        painter->setPen(QColor(current ? 0xC8 : 0xE4, current ? 0xC8 : 0xE4, current ? 0xC8 : 0xE4));
        painter->setBrush(Qt::white);
        // The half-pixel inset puts the one-pixel border on pixel centres, which keeps its
        // straight edges sharp under antialiasing.
        painter->drawRoundedRect(QRectF(entry).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        // The stripe stays on the left in both directions.
        painter->fillRect(QRect(entry.left(), entry.top(), kStripe, entry.height()), color);

        const QFont badge = badgeFont(option.font);
        const int headerHeight = qMax(kIcon, QFontMetrics(badge).height() + 4);
        const QRect icon(entry.left() + kStripe + kPad, entry.top() + kPad, kIcon, kIcon);
        painter->drawPixmap(visual(icon), glyphPixmap(levelGlyph(level), color, kIcon, painter->device()->devicePixelRatioF()));

        // QRect::right() is the last pixel inside the rectangle, hence the + 1. The result equals
        // the left edge that messageRect() computes, so the badge and the message line up.
        const int textLeft = icon.right() + 1 + kPad;
        const QString badgeText = index.data(LogsPage::BadgeRole).toString();
        const QFontMetrics badgeMetrics(badge);
        // The badge has 6 px of room on either side of its text and 2 px above and below, and is
        // centred in the header: with a header of 20 and a font height of 14 it sits (20 - 14 - 4)
        // / 2 = 1 px down.
        const QRect badgeBox(textLeft, entry.top() + kPad + (headerHeight - badgeMetrics.height() - 4) / 2,
                             badgeMetrics.horizontalAdvance(badgeText) + 12, badgeMetrics.height() + 4);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint(color, 0.15));
        painter->drawRoundedRect(visual(badgeBox), 3, 3);
        painter->setFont(badge);
        painter->setPen(color);
        painter->drawText(visual(badgeBox), Qt::AlignCenter, badgeText);

        // Starts 8 px after the badge and ends kPad before the entry's right edge, so a long badge
        // narrows the room for the time.
        const QRect timeBox(badgeBox.right() + 1 + 8, entry.top() + kPad, entry.right() - badgeBox.right() - 8 - kPad,
                            headerHeight);
        painter->setFont(option.font);
        painter->setPen(colors::muted);
        painter->drawText(visual(timeBox), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                          index.data(LogsPage::TimeTextRole).toString());

        // A message reads in its own direction (the program's messages are
        // English also in the Arabic screens).
        const QString message = index.data(Qt::DisplayRole).toString();
        painter->setPen(option.palette.color(QPalette::Text));
        // Only the box is mirrored with the screen; the flags then align the text by the message's
        // own direction inside it.
        painter->drawText(visual(messageRect(entry, option.font)), Qt::AlignTop | Qt::TextWordWrap | messageFlags(message),
                          message);
        painter->restore();
    }

    // The entry's rectangle within the viewport: a vertical scroll bar
    // that came after the layout must not cut the entry's edge off.
    static QRect visibleRect(const QStyleOptionViewItem &option)
    {
        QRect r = option.rect;
        if (const auto *view = qobject_cast<const QListView *>(option.widget)) {
            r.setLeft(qMax(r.left(), 0));
            r.setRight(qMin(r.right(), view->viewport()->width() - 1));
        }
        return r;
    }

    // The editor is a read-only label whose sole purpose is selecting text with mouse or keyboard.
    // Its filled background hides the painted message underneath, and the plain text format shows
    // markup in a log line literally.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *label = new QLabel(parent);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setAutoFillBackground(true);
        label->setFocusPolicy(Qt::StrongFocus);
        return label;
    }

    // Follows the same direction rule as messageFlags(), so the text does not jump sideways when
    // the label replaces the painted message. AlignAbsolute keeps Qt from swapping left and right
    // in a right-to-left layout.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *label = static_cast<QLabel *>(editor);
        const QString message = index.data(Qt::DisplayRole).toString();
        label->setText(message);
        label->setLayoutDirection(message.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        label->setAlignment(Qt::AlignTop | Qt::AlignAbsolute | (message.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
    }

    static int messageFlags(const QString &message)
    {
        return message.isRightToLeft() ? Qt::TextForceRightToLeft | Qt::AlignRight | Qt::AlignAbsolute
                                       : Qt::TextForceLeftToRight | Qt::AlignLeft | Qt::AlignAbsolute;
    }

    // Deliberately writes nothing: the label cannot change its text, so closing it leaves the
    // entry in the model as it was read.
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}

    // Uses the same box, 3 px gaps and mirroring as paint(), which lays the label exactly over the
    // painted message.
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const QRect box = visibleRect(option);
        editor->setGeometry(QStyle::visualRect(option.direction, box, messageRect(box.adjusted(0, 3, 0, -3), option.font)));
    }
};

// Starts a state page with the stretch above its contents. The caller adds the widgets through
// `column` and must finish with a stretch of its own, or the contents sink to the bottom.
QWidget *centeredState(QWidget *parent, QVBoxLayout **column)
{
    auto *page = new QWidget(parent);
    *column = new QVBoxLayout(page);
    (*column)->setSpacing(10);
    (*column)->addStretch(1);
    return page;
}

} // namespace

// "[2024-05-01 10:11:13] INFO Started" yields the time, "INFO" and "Started". Blanks between level
// and message are swallowed by the pattern, while blanks at the end stay in the message. A message
// may be empty, but some blank must follow the level for the line to match.
std::optional<LogEntry> parseLogLine(const QString &line)
{
    const QRegularExpressionMatch match = kLinePattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime time = parseLogTime(match.captured(1));
    if (!time.isValid())
        return std::nullopt;
    return LogEntry{time, match.captured(2).trimmed(), match.captured(3)};
}

// Blank lines and lines that do not parse are dropped, so the continuation lines of a multi-line
// message do not appear as entries or join the one before.
QList<LogEntry> parseLog(const QString &text)
{
    QList<LogEntry> entries;
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        if (piece.trimmed().isEmpty())
            continue;
        if (std::optional<LogEntry> entry = parseLogLine(piece))
            entries.append(std::move(*entry));
    }
    // The stable sort keeps entries with equal times in file order: A at 10:00, B and C both at
    // 10:01 come out as B, C, A.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LogEntry &a, const LogEntry &b) { return a.time > b.time; });
    return entries;
}

QString logLevelBadge(const QString &level, const AppLocalizations &language)
{
    if (language.isEnglish())
        return level;
    // The drop-down's names of the levels, known as the colours are (in
    // any case).
    const QString upper = level.toUpper();
    // "ALL" is a choice of the drop-down and not a level, so a line that carries that word keeps
    // it untranslated. In Arabic "error" gets the text of logs.error, while "DEBUG" stays as
    // written.
    for (const auto &[value, key] : kLevelChoices)
        if (upper == QLatin1String(value) && upper != QLatin1String("ALL"))
            return language.text(key);
    return level;
}

// Compares calendar dates, not elapsed hours: at 00:05 on May 2 an entry from 23:59 on May 1 is
// already yesterday's. Older days, and days after `now`, show their date, such as 4/30/2024 in
// English. Both times are expected in local time.
QString formatLogTime(const QDateTime &time, const QDateTime &now, const AppLocalizations &language)
{
    const QLocale locale = language.isEnglish() ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                : QLocale(QLocale::Arabic, QLocale::Egypt);
    const QDate day = time.date();
    const QDate today = now.date();
    QString dayPart;
    if (day == today)
        dayPart = language.text("logs.today");
    else if (day == today.addDays(-1))   // the calendar day, whatever its length
        dayPart = language.text("logs.yesterday");
    else
        dayPart = locale.toString(day, language.isEnglish() ? QStringLiteral("M/d/yyyy")
                                                            : QStringLiteral("d\u200F/M\u200F/yyyy"));
    return dayPart + QLatin1Char(' ') + locale.toString(time.time(), QStringLiteral("HH:mm:ss"));
}

LogsPage::LogsPage(LogService &log, QWidget *parent) : ScrollPage(parent), log_(log)
{
    setObjectName(QStringLiteral("logsPage"));
    header()->setText(textFor(this, "nav.logs"));

    Card *tools = addCard();
    toolsCard_ = tools;
    tools->body()->setContentsMargins(12, 10, 12, 10);
    tools->body()->setSpacing(8);
    // Empty at first and placed above the tool row; placeTools() moves the search box into it when
    // the page is too narrow.
    searchRow_ = new QHBoxLayout;
    tools->body()->addLayout(searchRow_);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    tools->body()->addLayout(row);
    toolRow_ = row;
    search_ = new QLineEdit(tools);
    search_->setMinimumWidth(kSearchMinimumWidth);
    search_->setPlaceholderText(textFor(this, "logs.search"));
    alignToLayout(search_);
    search_->addAction(glyphIcon(Glyph::search, colors::muted, 16), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    row->addWidget(search_, 1);
    levels_ = new QComboBox(tools);
    passWheelToPage(levels_);
    // Each entry carries its untranslated value as data, and the filter compares that value, so it
    // works the same in both languages.
    for (const auto &[value, key] : kLevelChoices)
        levels_->addItem(textFor(this, key), QLatin1String(value));
    row->addWidget(levels_);
    refresh_ = new QToolButton(tools);
    refresh_->setIcon(glyphIcon(Glyph::refresh, colors::muted, 18));
    refresh_->setAutoRaise(true);
    row->addWidget(refresh_);
    export_ = new QPushButton(textFor(this, "logs.export"), tools);
    row->addWidget(export_);
    clear_ = new QPushButton(textFor(this, "logs.clear"), tools);
    row->addWidget(clear_);

    Card *listCard = addCard();
    listCard->setFixedHeight(kListHeight);
    listCard->body()->setContentsMargins(8, 8, 8, 8);
    area_ = new QStackedWidget(listCard);
    listCard->body()->addWidget(area_);

    // The pages must be added in the order of ListState (loading 0, error 1, empty 2, list 3),
    // because refreshView() uses the state's number as the stack index.
    QVBoxLayout *column = nullptr;
    QWidget *loading = centeredState(area_, &column);
    column->addWidget(new ProgressRing(loading, 32), 0, Qt::AlignCenter);
    column->addStretch(1);
    area_->addWidget(loading);

    QWidget *failed = centeredState(area_, &column);
    auto *bigError = new QLabel(failed);
    bigError->setPixmap(glyphPixmap(Glyph::error, colors::error, 56, devicePixelRatioF()));
    column->addWidget(bigError, 0, Qt::AlignCenter);
    auto *failedTitle = new QLabel(textFor(this, "logs.loadError"), failed);
    setTextStyle(failedTitle, TextStyle::subtitle);
    column->addWidget(failedTitle, 0, Qt::AlignCenter);
    errorText_ = new QLabel(failed);
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    column->addWidget(errorText_);
    auto *retry = new QPushButton(textFor(this, "logs.retry"), failed);
    column->addWidget(retry, 0, Qt::AlignCenter);
    column->addStretch(1);
    area_->addWidget(failed);

    QWidget *empty = centeredState(area_, &column);
    auto *bigEmpty = new QLabel(empty);
    bigEmpty->setPixmap(glyphPixmap(Glyph::empty, colors::muted, 56, devicePixelRatioF()));
    column->addWidget(bigEmpty, 0, Qt::AlignCenter);
    auto *emptyTitle = new QLabel(textFor(this, "logs.empty"), empty);
    setTextStyle(emptyTitle, TextStyle::subtitle);
    column->addWidget(emptyTitle, 0, Qt::AlignCenter);
    emptyHint_ = new QLabel(textFor(this, "logs.adjust"), empty);
    emptyHint_->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::muted)));
    column->addWidget(emptyHint_, 0, Qt::AlignCenter);
    column->addStretch(1);
    area_->addWidget(empty);

    list_ = new QListView(area_);
    list_->setObjectName(QStringLiteral("logList"));
    list_->setFrameShape(QFrame::NoFrame);
    // Lays the items out again when the list is resized; their heights depend on the width through
    // the wrapped message.
    list_->setResizeMode(QListView::Adjust);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // With CurrentChanged the selectable label opens as soon as an entry becomes the current one,
    // without a double click.
    list_->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked);
    list_->setItemDelegate(new LogEntryDelegate(list_));
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    model_ = new QStandardItemModel(list_);
    list_->setModel(model_);
    area_->addWidget(list_);
    finish();

    // Connected only now, when the widgets and the model exist: adding the first level above
    // already changed the combo box's current index, and applyLogFilter() would have run without a
    // model. The initial levelFilter_ "ALL" matches that first entry.
    connect(search_, &QLineEdit::textChanged, this, &LogsPage::applyLogFilter);
    connect(levels_, &QComboBox::currentIndexChanged, this, [this] {
        levelFilter_ = levels_->currentData().toString();
        applyLogFilter();
    });
    connect(refresh_, &QToolButton::clicked, this, &LogsPage::loadLogs);
    connect(retry, &QPushButton::clicked, this, &LogsPage::loadLogs);
    connect(export_, &QPushButton::clicked, this, &LogsPage::exportLogs);
    connect(clear_, &QPushButton::clicked, this, &LogsPage::clearLogs);

    loadLogs();
}

// The search box shares the row with the other tools while they all fit
// with it at its minimum width; on a narrower page (the smallest window) it
// takes a row of its own above them, so nothing is cut or squeezed.
void LogsPage::placeTools()
{
    // What the page offers the row: the viewport less the page's and the
    // card's margins (the row's own width follows what it holds once that
    // is wider than the page, and lags behind a resize of a hidden page).
    const QMargins page = content()->contentsMargins();
    const QMargins card = toolsCard_->body()->contentsMargins();
    const int available = viewport()->width() - page.left() - page.right() - 2 * toolsCard_->frameWidth() -
                          card.left() - card.right();
    // Four width hints, each with one spacing, which are the four gaps between five widgets in the
    // row. Hints of 90, 26, 80 and 70 with a spacing of 8 make 298, so the search box moves to its
    // own row below 298 + 160 = 458.
    int others = 0;
    for (QWidget *w : {static_cast<QWidget *>(levels_), static_cast<QWidget *>(refresh_),
                       static_cast<QWidget *>(export_), static_cast<QWidget *>(clear_)})
        others += w->sizeHint().width() + toolRow_->spacing();
    const bool ownRow = available < others + kSearchMinimumWidth;
    // indexOf() is -1 when the box is not in the search row, so this compares the wanted place
    // with the present one and leaves the layouts alone on resizes that change nothing.
    if (ownRow == (searchRow_->indexOf(search_) >= 0))
        return;
    if (ownRow) {
        toolRow_->removeWidget(search_);
        searchRow_->addWidget(search_);
    } else {
        searchRow_->removeWidget(search_);
        // Index 0 and stretch 1 restore the place and the growth the constructor gave the box.
        toolRow_->insertWidget(0, search_, 1);
    }
}

void LogsPage::resizeEvent(QResizeEvent *event)
{
    ScrollPage::resizeEvent(event);   // sets the viewport for the new size
    placeTools();
}

// Worked out from the fields on each call, in this order of priority: a running load hides an old
// error, and an error hides the entries. An empty result means that nothing passed the filter,
// whether or not the log has entries.
LogsPage::ListState LogsPage::listState() const
{
    if (loading_)
        return ListState::loading;
    if (loadError_)
        return ListState::error;
    return filteredEntries_.isEmpty() ? ListState::empty : ListState::list;
}

// The previous entries stay in allEntries_ until the read succeeds. Typing in the search box
// meanwhile filters them, but the ring stays up because loading_ takes priority in listState().
void LogsPage::loadLogs()
{
    loading_ = true;
    loadError_.reset();
    refreshView();
    // The ring shows while the file is read; a page removed meanwhile
    // takes the read with it.
    QTimer::singleShot(0, this, &LogsPage::readNow);
}

void LogsPage::readNow()
{
    try {
        // Read and parsed into a local list first, so an exception leaves allEntries_ untouched.
        QList<LogEntry> entries = parseLog(log_.readLog());
        allEntries_ = std::move(entries);
        // Must be cleared before the filter runs, because the filter ends in refreshView(), which
        // would otherwise still show the ring.
        loading_ = false;
        applyLogFilter();
    } catch (const std::exception &e) {
        loadError_ = QString::fromUtf8(e.what());
        loading_ = false;
        refreshView();
    }
}

// An entry must pass both the level and the search. The search ignores case and looks in the
// message and in the level as written, not in the translated badge or the time. This also rebuilds
// the model, so it has to run after allEntries_ changes.
void LogsPage::applyLogFilter()
{
    QList<LogEntry> result;
    const QString search = search_->text().toLower();
    for (const LogEntry &entry : allEntries_) {
        if (levelFilter_ != QLatin1String("ALL") && entry.level != levelFilter_)
            continue;
        if (!search.isEmpty() && !entry.message.toLower().contains(search) && !entry.level.toLower().contains(search))
            continue;
        result.append(entry);
    }
    filteredEntries_ = std::move(result);

    const AppLocalizations *language = appLocalizationsOf(this);
    const AppLocalizations &lang = language ? *language : AppLocalizations::arabic();
    // Taken once for the whole list, so a midnight passing during the loop cannot give entries of
    // one day different wordings.
    const QDateTime now = screenClock().now();
    model_->clear();
    for (const LogEntry &entry : filteredEntries_) {
        auto *item = new QStandardItem(entry.message);
        item->setData(entry.level, LevelRole);
        item->setData(formatLogTime(entry.time, now, lang), TimeTextRole);
        item->setData(logLevelBadge(entry.level, lang), BadgeRole);
        // The view opens an editor only for editable items; without this the message could not be
        // selected.
        item->setEditable(true);
        model_->appendRow(item);
    }
    list_->scrollToTop();
    refreshView();
}

void LogsPage::refreshView()
{
    const ListState state = listState();
    area_->setCurrentIndex(int(state));
    if (state == ListState::error)
        errorText_->setText(errorTextFor(*loadError_, languageFor(this)));
    // The advice to adjust the filters makes sense only when one is set; an empty log without
    // filters shows the title alone.
    emptyHint_->setVisible(!search_->text().isEmpty() || levelFilter_ != QLatin1String("ALL"));
    // Both buttons act on the whole log, so they depend on all entries and stay enabled when the
    // filter hides every one.
    export_->setEnabled(!allEntries_.isEmpty());
    clear_->setEnabled(!allEntries_.isEmpty());
}

void LogsPage::clearLogs()
{
    auto *dialog = new ConfirmDialog(textFor(this, "logs.clear"), textFor(this, "logs.clearQuestion"),
                                     textFor(this, "logs.cancel"), textFor(this, "logs.clear"), colors::accent, this);
    dialog->setObjectName(QStringLiteral("clearLogsDialog"));
    // The work happens in the callback once the user has answered; anything but a confirmation
    // leaves the log as it is.
    askWithDialog(dialog, this, [this](bool confirmed) {
        if (!confirmed)
            return;
        try {
            log_.clearLog();
        } catch (const std::exception &e) {
            showInfoBar(this, InfoBarSeverity::error, textFor(this, "logs.clearFailed"),
                        errorTextFor(QString::fromUtf8(e.what()), languageFor(this)));
            return;
        }
        // Reads the file again instead of just emptying the lists, so the page shows what the log
        // really holds after clearing. When clearing fails, the return above keeps the current
        // entries on view.
        loadLogs();
        showInfoBar(this, InfoBarSeverity::success, textFor(this, "logs.cleared"));
    });
}

// Reads the file anew instead of using the loaded entries, so lines written since the last load
// are copied too. A failed read leaves the clipboard unchanged and is reported in an info bar,
// without touching the list's state.
void LogsPage::exportLogs()
{
    try {
        // The whole file, whatever the filters, with the lines that did
        // not parse.
        const QString text = log_.readLog();
        QApplication::clipboard()->setText(text);
        showInfoBar(this, InfoBarSeverity::success, textFor(this, "logs.copied"), textFor(this, "logs.copiedText"));
    } catch (const std::exception &e) {
        showInfoBar(this, InfoBarSeverity::error, textFor(this, "logs.exportFailed"),
                    errorTextFor(QString::fromUtf8(e.what()), languageFor(this)));
    }
}

} // namespace app
