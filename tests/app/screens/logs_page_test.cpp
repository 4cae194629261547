// The logs page over a real LogService in a private data folder, read with
// a fixture log full of odd lines.

#include "screens/info_bar.h"
#include "screens/logs_page.h"
#include "screens/screen_dialog.h"
#include "services/language.h"
#include "services/log_service.h"

#include "desktop_test.h"
#include "screen_test_support.h"
#include "server_test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

#include <ctime>

using app::LogsPage;
using namespace std::chrono_literals;

namespace {

// OZ_SOURCE_DIR must expand to a string literal, because it is joined to the path at compile time.
// The tests read this log or copy it, but do not write to it.
const QString kFixture = QStringLiteral(OZ_SOURCE_DIR "/tests/fixtures/app/tavrix_odd_lines.log");

// Local time in a zone with daylight saving, whatever the machine's.
class BerlinTime {
public:
    // Keeps the value and whether there was one, since qgetenv gives an empty array both for an
    // unset TZ and for an empty one.
    BerlinTime() : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", "Europe/Berlin");
        // Changing the environment is not enough: the C library takes up a new TZ when tzset runs.
        tzset();
    }
    ~BerlinTime()
    {
        // An unset TZ means the machine's own zone, an empty one does not, so a variable that was
        // absent is removed again instead of being set to nothing.
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

// Reads its numbers as local time, so the moment it gives depends on TZ. Call it while a
// BerlinTime is alive, as it is in the tests of the fixture below.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// The order of the members matters. zone_ comes first, so Berlin time holds before the others are
// made and until they are gone. root_ and page_ come last, so the widgets are destroyed before the
// service and the clock they work with.
class LogsPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        oldDataHome_ = qgetenv("XDG_DATA_HOME");
        // Has to come before initialize(), so that the service settles on the temporary folder and
        // not on the user's own data.
        qputenv("XDG_DATA_HOME", data_.path().toLocal8Bit());
        log_.initialize();
        // Under two hours after the newest fixture entry, 10:11:21 on the same day, so nothing
        // depends on the date the test runs.
        clock_.setNow(local(2024, 3, 4, 12, 0, 0));
    }
    void TearDown() override
    {
        // The page goes while the log service and the clock still exist.
        page_.reset();
        qputenv("XDG_DATA_HOME", oldDataHome_);
    }
    // Call it before open(): the page reads the log while it is being opened.
    void useFixture() { oztest::writeFile(log_.logFilePath(), oztest::readFile(kFixture)); }
    // Builds a root with the language, puts the page in it and returns once the first read has
    // ended. page_ keeps the ownership, so the pointer returned by an earlier call is dead after
    // the next one.
    LogsPage *open(const app::AppLocalizations &language = app::AppLocalizations::english(),
                   QSize size = QSize(900, 800))
    {
        // The old page must go before the old root. The assignment below deletes that root with
        // its children, and page_ would then delete the same page a second time.
        page_.reset();
        root_ = std::make_unique<QWidget>();
        // Set before the page is made, so the page already finds its language while it builds its
        // texts.
        app::setAppLocalizations(root_.get(), language);
        root_->resize(size);
        page_.reset(new LogsPage(log_, root_.get()));
        page_->resize(size);
        root_->show();
        clock_.settle();
        return page_.get();
    }
    // The messages that pass the current level and search, in the order of the list.
    QStringList messages() const
    {
        QStringList list;
        for (const app::LogEntry &e : page_->filteredEntries())
            list << e.message;
        return list;
    }

    BerlinTime zone_;
    QTemporaryDir data_;
    QByteArray oldDataHome_;
    screentest::FakeClock clock_;
    app::LogService log_;
    std::unique_ptr<QWidget> root_;
    std::unique_ptr<LogsPage> page_;
};

} // namespace

// Eight entries are expected, sorted from 10:11:21 on 4 March down to 1 March. The table also
// fixes details that are easily lost: milliseconds (13.001, 16.500), trailing blanks in a message,
// and a last line that was cut short but still parses.
TEST_F(LogsPageTest, FixtureWithOddLinesGivesOnlyTheLinesThatParseNewestFirst)
{
    const QList<app::LogEntry> entries = app::parseLog(QString::fromUtf8(oztest::readFile(kFixture)));
    struct Expected {
        QDateTime time;
        const char *level;
        const char *message;
    } expected[] = {
        {local(2024, 3, 4, 10, 11, 21), "ERROR", "a line cut while it was writ"},
        {local(2024, 3, 4, 10, 11, 17), "INFO", "a zone: shown in local time"},
        {local(2024, 3, 4, 10, 11, 16, 500), "DEBUG", "a blank in place of the T"},
        {local(2024, 3, 4, 10, 11, 15), "WARNING", "no fraction, trailing blanks kept   "},
        {local(2024, 3, 4, 10, 11, 13, 1), "ERROR", "[ProcessManager] Process terminated unexpectedly"},
        {local(2024, 3, 4, 10, 11, 12, 345), "INFO", "[ProcessManager] Process started (PID: 4242)"},
        {local(2024, 3, 3, 23, 59, 59, 999), "INFO", "[ServiceManager] Monitoring started"},
        {local(2024, 3, 1, 8, 0, 0), "INFO",
         "[ConfigService] Generated new secure ONVIF/RTSP credentials. Check the application to view them."},
    };
    // Stops the test on a wrong count, because the loop would otherwise index past the end of a
    // shorter list.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].time, expected[i].time);
        EXPECT_EQ(entries[i].level, expected[i].level);
        EXPECT_EQ(entries[i].message, expected[i].message);
    }
    // What LogService itself writes reads back.
    const QString written = app::LogService::formatLogLine(app::LogLevel::error, QStringLiteral("x y"));
    // Asserted, since the next two lines dereference the optional.
    ASSERT_TRUE(app::parseLogLine(written).has_value());
    EXPECT_EQ(app::parseLogLine(written)->level, "ERROR");
    EXPECT_EQ(app::parseLogLine(written)->message, "x y");
    // A line ended by a carriage return is no line of this log.
    EXPECT_FALSE(app::parseLogLine(QStringLiteral("[2024-03-04T10:11:12.345] INFO    x\r")).has_value());
}

// The day word follows the calendar, not the hours gone by: 23:59:59 and 00:00:01 are two seconds
// apart and already give "Yesterday". The clock changes show why subtracting 24 hours will not do.
// Midnight of 28 October less 24 hours is 01:00 on the 27th, a day of 25 hours, so an entry of
// 00:30 would wrongly fall before yesterday.
TEST_F(LogsPageTest, TimeTextNamesTodayAndTheCalendarDayBefore)
{
    const auto &en = app::AppLocalizations::english();
    const auto &ar = app::AppLocalizations::arabic();
    struct Case {
        QDateTime time;
        QDateTime now;
        const app::AppLocalizations &language;
        QString text;
    } cases[] = {
        {local(2024, 3, 4, 10, 11, 13), local(2024, 3, 4, 12, 0, 0), en, "Today 10:11:13"},
        {local(2024, 3, 3, 23, 59, 59), local(2024, 3, 4, 0, 0, 1), en, "Yesterday 23:59:59"},
        {local(2024, 3, 2, 23, 59, 59), local(2024, 3, 4, 0, 0, 1), en, "3/2/2024 23:59:59"},
        // The day after the 25-hour day that ends summer time, and the day
        // after the 23-hour day that begins it.
        {local(2024, 10, 27, 0, 30, 0), local(2024, 10, 28, 9, 0, 0), en, "Yesterday 00:30:00"},
        {local(2024, 3, 31, 0, 30, 0), local(2024, 4, 1, 9, 0, 0), en, "Yesterday 00:30:00"},
        {local(2024, 10, 27, 0, 30, 0), local(2024, 10, 29, 0, 0, 0), en, "10/27/2024 00:30:00"},
        {local(2024, 3, 4, 10, 11, 13), local(2024, 3, 4, 12, 0, 0), ar,
         QStringLiteral("اليوم ") + QLocale(QLocale::Arabic, QLocale::Egypt).toString(QTime(10, 11, 13), "HH:mm:ss")},
        {local(2024, 3, 3, 10, 11, 13), local(2024, 3, 4, 12, 0, 0), ar,
         QStringLiteral("أمس ") + QLocale(QLocale::Arabic, QLocale::Egypt).toString(QTime(10, 11, 13), "HH:mm:ss")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(app::formatLogTime(c.time, c.now, c.language), c.text) << c.time.toString(Qt::ISODate).toStdString();
}

// Nothing puts a log in place here. That is an ordinary empty list and not a load error. The hint
// stays hidden too, as it belongs to a filter or search that finds nothing.
TEST_F(LogsPageTest, MissingLogShowsNothingToDisplayWithExportAndClearOff)
{
    LogsPage *page = open();
    EXPECT_EQ(page->listState(), LogsPage::ListState::empty);
    EXPECT_FALSE(page->loadError().has_value());
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_FALSE(page->clearButton()->isEnabled());
    EXPECT_FALSE(page->emptyHint()->isVisible());
}

// The badges speak the page's language; a level word of another kind
// stays as written.
TEST_F(LogsPageTest, LevelBadgesInBothLanguages)
{
    // Lower-case "error" is translated in Arabic but keeps its spelling in English. DEBUG and ALL
    // have no Arabic word and pass through unchanged.
    struct Case {
        const char *level;
        const char *english;
        const char *arabic;
    } cases[] = {
        {"INFO", "INFO", "معلومات"},
        {"WARNING", "WARNING", "تحذير"},
        {"ERROR", "ERROR", "خطأ"},
        {"error", "error", "خطأ"},
        {"DEBUG", "DEBUG", "DEBUG"},
        {"ALL", "ALL", "ALL"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(app::logLevelBadge(c.level, app::AppLocalizations::english()), QString::fromUtf8(c.english));
        EXPECT_EQ(app::logLevelBadge(c.level, app::AppLocalizations::arabic()), QString::fromUtf8(c.arabic));
    }
    useFixture();
    LogsPage *page = open(app::AppLocalizations::arabic());
    ASSERT_EQ(page->listState(), LogsPage::ListState::list);
    const QAbstractItemModel *model = page->listView()->model();
    // Row 0 is the newest entry, the ERROR line of 10:11:21. The model gives the translated badge
    // and the raw level under separate roles, so code that needs the level does not depend on the
    // language.
    EXPECT_EQ(model->index(0, 0).data(LogsPage::BadgeRole).toString(), QStringLiteral("خطأ"));
    EXPECT_EQ(model->index(0, 0).data(LogsPage::LevelRole).toString(), QStringLiteral("ERROR"));
}

TEST_F(LogsPageTest, FiltersByLevelAndSearchesMessagesAndLevels)
{
    useFixture();
    LogsPage *page = open();
    ASSERT_EQ(page->listState(), LogsPage::ListState::list);
    EXPECT_EQ(page->filteredEntries().size(), 8);
    EXPECT_TRUE(page->exportButton()->isEnabled());

    // The item is found by its data, the raw level word, and not by the text it shows.
    page->levelFilterBox()->setCurrentIndex(page->levelFilterBox()->findData("WARNING"));
    EXPECT_EQ(messages(), QStringList({"no fraction, trailing blanks kept   "}));
    // Back to ALL, so that the searches below run over all eight entries.
    page->levelFilterBox()->setCurrentIndex(page->levelFilterBox()->findData("ALL"));

    // "error" finds the ERROR entries through their level; case does not
    // count.
    page->searchField()->setText("ERROR");
    // Neither message contains the word "error", so both can only have matched through their
    // level.
    EXPECT_EQ(messages(), QStringList({"a line cut while it was writ", "[ProcessManager] Process terminated unexpectedly"}));
    // The log writes it as "[ProcessManager]". It occurs in two messages, one INFO and one ERROR.
    page->searchField()->setText("processmanager");
    EXPECT_EQ(page->filteredEntries().size(), 2);
    page->searchField()->setText("nothing like it");
    EXPECT_EQ(page->listState(), LogsPage::ListState::empty);
    EXPECT_TRUE(page->emptyHint()->isVisible());
    EXPECT_TRUE(page->exportButton()->isEnabled());   // the file still has entries
}

TEST_F(LogsPageTest, ExportPutsTheWholeFileOnTheClipboardWhateverTheFilter)
{
    useFixture();
    LogsPage *page = open();
    // Leaves two entries in the list. The clipboard must still equal the file byte for byte, with
    // the lines that do not parse.
    page->levelFilterBox()->setCurrentIndex(page->levelFilterBox()->findData("ERROR"));
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), oztest::readFile(kFixture));
    QList<app::InfoBar *> bars = app::shownInfoBars(page);
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->severity(), app::InfoBarSeverity::success);
    EXPECT_EQ(bars[0]->title(), "Logs copied to clipboard");
    EXPECT_EQ(bars[0]->text(), "You can now paste the logs into a text file or editor.");
    // The bar stays for three seconds: still there at 2900 ms, gone at 3000 ms.
    clock_.advance(2900ms);
    EXPECT_EQ(app::shownInfoBars(page).size(), 1);
    clock_.advance(100ms);
    EXPECT_TRUE(app::shownInfoBars(page).isEmpty());
}

TEST_F(LogsPageTest, ClearAsksFirstThenEmptiesTheFile)
{
    useFixture();
    LogsPage *page = open();
    // The same page is asked twice. The cancelled round must leave the file and the list as they
    // were; the confirmed round is checked after the loop.
    for (const bool confirm : {false, true}) {
        QTest::mouseClick(page->clearButton(), Qt::LeftButton);
        auto *dialog = page->findChild<app::ConfirmDialog *>("clearLogsDialog");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->confirmButton()->text(), "Clear");
        QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
        // Lets the answer take effect before the file is compared or the next round looks for its
        // dialog.
        clock_.settle();
        if (!confirm) {
            EXPECT_EQ(oztest::readFile(log_.logFilePath()), oztest::readFile(kFixture));
            EXPECT_EQ(page->filteredEntries().size(), 8);
        }
    }
    EXPECT_TRUE(oztest::readFile(log_.logFilePath()).isEmpty());
    EXPECT_EQ(page->listState(), LogsPage::ListState::empty);
    EXPECT_FALSE(page->clearButton()->isEnabled());
    // Exactly one bar: the cancelled round has announced nothing.
    ASSERT_EQ(app::shownInfoBars(page).size(), 1);
    EXPECT_EQ(app::shownInfoBars(page)[0]->title(), "Logs cleared");
}

TEST_F(LogsPageTest, UnreadableLogShowsTheErrorAndRetry)
{
    // A service of its own on which initialize() is not called, so reading it fails. The page is
    // built by hand because open() uses log_ and waits for the first read, which would hide the
    // loading state checked below.
    app::LogService uninitialised;
    root_ = std::make_unique<QWidget>();
    app::setAppLocalizations(root_.get(), app::AppLocalizations::english());
    page_.reset(new LogsPage(uninitialised, root_.get()));
    EXPECT_EQ(page_->listState(), LogsPage::ListState::loading);
    clock_.settle();
    EXPECT_EQ(page_->listState(), LogsPage::ListState::error);
    EXPECT_EQ(*page_->loadError(), "StateError: LogService not initialized. Call initialize() first.");
    QTest::mouseClick(page_->exportButton(), Qt::LeftButton);   // disabled: nothing happens
    EXPECT_TRUE(app::shownInfoBars(page_.get()).isEmpty());
    // Called directly to get past the disabled button and reach the failure message of the export
    // itself.
    page_->exportLogs();
    ASSERT_EQ(app::shownInfoBars(page_.get()).size(), 1);
    EXPECT_EQ(app::shownInfoBars(page_.get())[0]->title(), "Export failed");
    // The service is a local of this test and ends before TearDown runs, so the page that refers
    // to it has to go here.
    page_.reset();
}

TEST_F(LogsPageTest, ReadThatEndsAfterThePageIsGoneTouchesNothing)
{
    useFixture();
    auto *page = new LogsPage(log_);
    delete page;   // removed before its first read ran
    // Runs whatever the deleted page left waiting. A callback that still used the page would do so
    // here.
    clock_.settle();
    SUCCEED();
}

// At the smallest window (600 wide, 220 of it the navigation pane) every
// control of the tool row is whole in sight and the search box keeps a
// usable width; a wide page keeps them on one row.
TEST_F(LogsPageTest, ToolsStayUsableAtTheSmallestWindow)
{
    useFixture();
    for (const app::AppLocalizations *language : {&app::AppLocalizations::english(), &app::AppLocalizations::arabic()}) {
        // 380 is what the smallest window leaves for the page: 600 less the 220 of the navigation
        // pane.
        for (const int width : {380, 900}) {
            LogsPage *page = open(*language, QSize(width, 500));
            const std::string name = language->localeName().toStdString() + ' ' + std::to_string(width);
            QWidget *viewport = page->viewport();
            const QList<QWidget *> controls = {page->searchField(), page->levelFilterBox(), page->exportButton(),
                                               page->clearButton(), page->refreshButton()};
            // Asked again and again until the layout has come to rest. A control counts as whole
            // when it lies inside the viewport and is not squeezed below its minimum size hint;
            // the search box also needs 160 pixels.
            const auto whole = [&] {
                for (QWidget *control : controls) {
                    const QRect place(control->mapTo(viewport, QPoint(0, 0)), control->size());
                    if (!viewport->rect().contains(place) || control->width() < control->minimumSizeHint().width())
                        return false;
                }
                return page->searchField()->width() >= 160;
            };
            EXPECT_TRUE(oztest::waitForCondition(whole)) << name << " search " << page->searchField()->width()
                                                         << " clear at "
                                                         << page->clearButton()->mapTo(viewport, QPoint(0, 0)).x();
            // Search box and clear button at the same height means that the row has not wrapped.
            const bool oneRow = page->searchField()->mapTo(page, QPoint(0, 0)).y() ==
                                page->clearButton()->mapTo(page, QPoint(0, 0)).y();
            // Holds both ways: at 900 the tools must share a row, and at 380 they must have
            // wrapped.
            EXPECT_EQ(oneRow, width == 900) << name;
        }
    }
}
