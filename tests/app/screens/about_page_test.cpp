// The about page: its version line and its links through the host's URL
// launcher.

#include "screens/about_page.h"
#include "services/language.h"

#include "screen_test_env.h"
#include "screen_test_support.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Keeps the requested addresses in click order and reports success, so no browser or mail program
// is started.
class RecordingLauncher : public app::UrlLauncher {
public:
    bool launchUrl(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

} // namespace

TEST(AboutPage, VersionLineInBothLanguages)
{
    EXPECT_EQ(app::AboutPage::versionLine({"1.0.81", "85"}, true), "Version 1.0.81 (Build 85)");
    const QString arabic = app::AboutPage::versionLine({"1.0.81", "85"}, false);
    // The direction marks are stripped only for comparing the words. The next check works on the
    // unstripped string, which must still read right to left.
    EXPECT_EQ(oztest::withoutBidiMarks(arabic), QStringLiteral("الإصدار 1.0.81 (البناء 85)"));
    EXPECT_TRUE(arabic.isRightToLeft());
    // An empty build number leaves its brackets in place, while an empty version, checked next,
    // empties the whole line.
    EXPECT_EQ(app::AboutPage::versionLine({"1.0.81", ""}, true), "Version 1.0.81 (Build )");
    EXPECT_TRUE(app::AboutPage::versionLine({"", "85"}, true).isEmpty());
}

TEST(AboutPage, LinksOpenTheBrowserOrTheMailProgram)
{
    // The application version belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    const QString oldVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("1.0.81+85");
    // Declared before root, so it outlives the page, which is root's child and holds a pointer to
    // it.
    RecordingLauncher launcher;
    QWidget root;
    app::setAppLocalizations(&root, app::AppLocalizations::english());
    root.resize(800, 700);
    auto *page = new app::AboutPage(&root, &launcher);
    page->resize(800, 700);
    root.show();
    EXPECT_TRUE(page->versionLabel()->isHidden());   // known only after the page is up
    // Lets the pending work run that fills in the label. The text shows the version split at the
    // plus sign: 1.0.81 and build 85.
    screentest::FakeClock::settle();
    EXPECT_EQ(page->versionLabel()->text(), "Version 1.0.81 (Build 85)");

    for (const char *target : {app::AboutPage::kWebsite, app::AboutPage::kDocumentation, app::AboutPage::kSupport}) {
        // Rows are found by object name, "link:" followed by the target, so changing that naming
        // scheme breaks this lookup.
        QWidget *row = page->findChild<QWidget *>(QStringLiteral("link:") + QLatin1String(target));
        ASSERT_NE(row, nullptr) << target;
        QTest::mouseClick(row, Qt::LeftButton);
    }
    EXPECT_EQ(launcher.opened, QStringList({"https://www.quorvale.com", "https://www.quorvale.com/docs",
                                            "mailto:support@quorvale.com"}));
    QCoreApplication::setApplicationVersion(oldVersion);
}
