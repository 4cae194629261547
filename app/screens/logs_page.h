#pragma once
// The logs page: tavrix.log read back through LogService, one entry per
// line that parses, newest first, each with its level in colour and a
// friendly time. The user can search, filter by level, reload, copy the
// whole file to the clipboard and empty it. The page reads the file when it
// is created and when asked; it does not follow it while it grows.

#include "screens/screen_style.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

namespace app {

class AppLocalizations;
class LogService;

struct LogEntry {
    QDateTime time;   // local
    QString level;    // as written: "INFO", "ERROR", ...
    QString message;
};

// One line of tavrix.log: "[<ISO date-time>] <LEVEL> <message>". None for
// a line that does not have that shape or whose time does not parse.
std::optional<LogEntry> parseLogLine(const QString &line);
// Every entry of a whole log, newest first.
QList<LogEntry> parseLog(const QString &text);
// "Today 10:11:13", "Yesterday 23:59:00" (the previous calendar day), or
// the date and the time, in `language`.
QString formatLogTime(const QDateTime &time, const QDateTime &now, const AppLocalizations &language);
// The text of an entry's level badge: the level as written in English, its
// translation in Arabic (a level word of another kind as written).
QString logLevelBadge(const QString &level, const AppLocalizations &language);

class LogsPage : public ScrollPage {
    Q_OBJECT
public:
    enum class ListState { loading, error, empty, list };
    // What the list's items carry besides the message.
    enum ItemRole { LevelRole = Qt::UserRole + 1, TimeTextRole, BadgeRole };

    explicit LogsPage(LogService &log, QWidget *parent = nullptr);

    void loadLogs();
    void applyLogFilter();
    void clearLogs();
    void exportLogs();

    ListState listState() const;
    const QList<LogEntry> &allEntries() const { return allEntries_; }
    const QList<LogEntry> &filteredEntries() const { return filteredEntries_; }
    std::optional<QString> loadError() const { return loadError_; }

    QLineEdit *searchField() const { return search_; }
    QComboBox *levelFilterBox() const { return levels_; }
    QToolButton *refreshButton() const { return refresh_; }
    QPushButton *exportButton() const { return export_; }
    QPushButton *clearButton() const { return clear_; }
    QLabel *emptyHint() const { return emptyHint_; }
    QListView *listView() const { return list_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kSearchMinimumWidth = 160;
    void placeTools();
    void readNow();
    void refreshView();

    LogService &log_;
    QString levelFilter_ = QStringLiteral("ALL");
    QList<LogEntry> allEntries_;
    QList<LogEntry> filteredEntries_;
    bool loading_ = true;
    std::optional<QString> loadError_;

    Card *toolsCard_;
    QHBoxLayout *searchRow_;
    QHBoxLayout *toolRow_;
    QLineEdit *search_;
    QComboBox *levels_;
    QToolButton *refresh_;
    QPushButton *export_;
    QPushButton *clear_;
    QStackedWidget *area_;
    QLabel *errorText_;
    QLabel *emptyHint_;
    QListView *list_;
    QStandardItemModel *model_;
};

} // namespace app
