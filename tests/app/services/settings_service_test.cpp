/*
 * Checks how the settings record is loaded, changed and saved as JSON, and how the autostart entry
 * is written and removed. A test builds a service and calls initialize with a folder, which
 * settles where settings.json lives and loads it; the setters then save the whole record, and the
 * test reads the raw bytes back. The environment variables, the app state flag and the static
 * startup override belong to the whole process, so the fixture sets them before a test and resets
 * them after it. The autostart tests skip initialize, since the entry does not depend on loaded
 * settings.
 */
#include "platform/autostart_entry.h"
#include "services/app_exception.h"
#include "services/app_state.h"
#include "services/settings_service.h"

#include "desktop_test.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using app::AppSettings;
using app::ExecutionMode;
using app::SettingsService;

namespace {

// The exact bytes a default record is saved as. Key order and the lack of spaces count, because
// the file is compared byte for byte.
constexpr char kDefaultsJson[] =
    R"({"runOnStartup":true,"startMinimized":true,"autoStartStreaming":true,"passwordEnabled":false,)"
    R"("executionMode":"childProcess","setupWizardCompleted":false,"locale":"ar"})";

// Private XDG folders; `exe` stands for the executable's folder.
class SettingsServiceTest : public testing::Test {
protected:
    // Runs before the test body builds a service, so the data and autostart folders it looks up
    // fall inside dir_.
    void SetUp() override
    {
        // TearDown relies on this order: index 0 is the data folder, index 1 the config folder.
        saved_ = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CONFIG_HOME")};
        qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toLocal8Bit());
        QDir().mkpath(exe());
        app::appState().runOnStartupSupported = true;
        SettingsService::setStartupExecutableOverride(std::nullopt);
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", saved_[0]);
        qputenv("XDG_CONFIG_HOME", saved_[1]);
        app::appState().runOnStartupSupported = true;
        SettingsService::setStartupExecutableOverride(std::nullopt);
    }
    QString exe() const { return dir_.path() + QStringLiteral("/exe"); }
    QString file() const { return exe() + QStringLiteral("/settings.json"); }
    // The fallback folder, below the XDG_DATA_HOME that SetUp points into dir_.
    QString supportFolder() const
    {
        return dir_.path() + QStringLiteral("/data/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix");
    }

    QTemporaryDir dir_;
    QList<QByteArray> saved_;
};

} // namespace

TEST_F(SettingsServiceTest, RoundTripKeepsKeyOrderAndWritesOnlyChanges)
{
    SettingsService settings;
    settings.initialize(exe());
    EXPECT_TRUE(settings.settingsBesideExecutable());
    EXPECT_EQ(settings.currentSettings(), AppSettings());
    EXPECT_FALSE(QFile::exists(file()));   // nothing written before a change

    settings.setStartMinimized(true);   // already so
    EXPECT_FALSE(QFile::exists(file()));

    // Three changes away from the defaults, yet the file then holds all seven keys in their fixed
    // order, the four untouched ones included.
    settings.setPasswordEnabled(true);
    settings.setLocale(QStringLiteral("en"));
    settings.markSetupWizardCompleted();
    EXPECT_EQ(oztest::readFile(file()),
              QByteArray(R"({"runOnStartup":true,"startMinimized":true,"autoStartStreaming":true,)"
                         R"("passwordEnabled":true,"executionMode":"childProcess","setupWizardCompleted":true,)"
                         R"("locale":"en"})"));

    // A second service shares no memory with the first, so equal records prove that the file
    // carried the values.
    SettingsService reread;
    reread.initialize(exe());
    EXPECT_EQ(reread.currentSettings(), settings.currentSettings());

    // An equal record leaves the file alone, even a file edited by hand.
    oztest::writeFile(file(), "edited");
    // The new value is compared with the record in memory, which already says "en", and not with
    // the file's text.
    reread.setLocale(QStringLiteral("en"));
    EXPECT_EQ(oztest::readFile(file()), QByteArray("edited"));
}

// The session's language holds while no file has been saved; a saved
// choice (and a file without one) keeps its own.
TEST_F(SettingsServiceTest, FirstRunLocaleHoldsOnlyWithoutASettingsFile)
{
    SettingsService first;
    // Given before initialize, because that call decides between this language and the one from a
    // file.
    first.setFirstRunLocale(QStringLiteral("en"));
    first.initialize(exe());
    EXPECT_EQ(first.currentSettings().locale, QStringLiteral("en"));
    EXPECT_FALSE(QFile::exists(file()));

    // The first file names its own language; the second names none and gets the default "ar", not
    // the "en" offered here.
    for (const QByteArray &json : {QByteArray(R"({"locale":"ar"})"), QByteArray(R"({"runOnStartup":true})")}) {
        oztest::writeFile(file(), json);
        SettingsService later;
        later.setFirstRunLocale(QStringLiteral("en"));
        later.initialize(exe());
        EXPECT_EQ(later.currentSettings().locale, QStringLiteral("ar")) << json.constData();
    }
}

TEST_F(SettingsServiceTest, BrokenOrMistypedFilesGiveDefaults)
{
    struct Case {
        const char *json;
        AppSettings expected;
    };
    AppSettings service = AppSettings();
    service.executionMode = ExecutionMode::windowsService;
    AppSettings english;
    english.locale = QStringLiteral("en");
    english.runOnStartup = false;
    // A null counts like a missing key. Mode names are matched by case, an unknown mode falls back
    // to the default, and unknown keys are ignored. In the third case the valid "en" is dropped
    // along with the bad "yes", so the locale is "ar" again.
    const Case cases[] = {
        {"not json", AppSettings()},
        {"[1,2]", AppSettings()},
        {R"({"runOnStartup":"yes","locale":"en"})", AppSettings()},   // one bad type: all defaults
        {R"({"locale":null,"executionMode":null})", AppSettings()},
        {R"({"executionMode":"windowsService"})", service},
        {R"({"executionMode":"WindowsService"})", AppSettings()},
        {R"({"executionMode":7})", AppSettings()},
        {R"({"runOnStartup":false,"locale":"en","extra":1})", english},
    };
    for (const Case &c : cases) {
        oztest::writeFile(file(), c.json);
        SettingsService settings;
        settings.initialize(exe());
        EXPECT_EQ(settings.currentSettings(), c.expected) << c.json;
        EXPECT_EQ(oztest::readFile(file()), QByteArray(c.json));   // the bad file stays until a save
    }

    // The mode survives every change made through the setters.
    oztest::writeFile(file(), R"({"executionMode":"windowsService"})");
    SettingsService settings;
    settings.initialize(exe());
    // The default is true, so false is a real change and forces a save. Setting true would write
    // nothing, and the check below would pass on the untouched file.
    settings.setRunOnStartup(false);
    EXPECT_TRUE(oztest::readFile(file()).contains(R"("executionMode":"windowsService")"));
}

TEST_F(SettingsServiceTest, UnwritableExecutableFolderUsesApplicationDataFolder)
{
    SettingsService settings;
    // This folder is never created, so nothing can be written there and initialize has to fall
    // back.
    settings.initialize(dir_.path() + QStringLiteral("/missing-folder"));
    EXPECT_FALSE(settings.settingsBesideExecutable());
    EXPECT_EQ(settings.settingsFilePath(), supportFolder() + QStringLiteral("/settings.json"));
    // Unlike a setter given an equal value, this writes even though nothing changed. The service
    // must also create the support folder, as SetUp makes only exe().
    settings.saveSettings();
    EXPECT_EQ(oztest::readFile(settings.settingsFilePath()), QByteArray(kDefaultsJson));
    EXPECT_FALSE(QFile::exists(dir_.path() + QStringLiteral("/missing-folder/.tavrix_write_test")));
}

TEST_F(SettingsServiceTest, OperationsBeforeInitializeFail)
{
    SettingsService settings;
    // The whole message is compared, hence the try block; EXPECT_THROW looks at the type alone.
    const std::string expected = "StateError: SettingsService not initialized. Call initialize() first.";
    try {
        settings.currentSettings();
        FAIL() << "currentSettings did not fail";
    } catch (const app::StateError &e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_THROW(settings.setLocale(QStringLiteral("en")), app::StateError);
    EXPECT_THROW(settings.saveSettings(), app::StateError);
    EXPECT_THROW(settings.settingsBesideExecutable(), app::StateError);
}

TEST_F(SettingsServiceTest, WriteErrorsReachTheCaller)
{
    SettingsService settings;
    settings.initialize(exe());
    // Made after initialize, so the service has already chosen exe() and loaded defaults; only the
    // later save runs into the folder.
    QDir().mkpath(file());   // a folder where the file should go
    EXPECT_THROW(settings.setLocale(QStringLiteral("en")), app::FileSystemException);
    // A failed save does not roll the record back: the caller gets the exception, and the new
    // language stays in memory.
    EXPECT_EQ(settings.currentSettings().locale, QStringLiteral("en"));
}

// The desktop session's own launcher (GLib's, through gio) must start the
// program exactly as the entry says, also from a path that needs quoting.
TEST_F(SettingsServiceTest, AutostartEntryStartsTheProgramMinimized)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    // Spaces, dollar signs, backquotes, double quotes and backslashes are all special inside Exec
    // quoting. If one were left unescaped, the launcher would look for another path.
    const QString folder = dir_.path() + QStringLiteral("/odd $HOME `x` \"q\" \\b");
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/quorvale sentrim");
    const QString record = dir_.path() + QStringLiteral("/started");
    // The script writes its own path and then each argument on a line of its own, so the record
    // shows both what was started and with what.
    oztest::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.toUtf8() + "'\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SettingsService::setStartupExecutableOverride(program);

    SettingsService settings;
    ASSERT_TRUE(settings.registerRunAtStartup());
    const QString entry = dir_.path() + QStringLiteral("/config/autostart/Quorvale Sentrim.desktop");
    const QByteArray text = oztest::readFile(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=Quorvale Sentrim\n")) << text.data();
    EXPECT_TRUE(text.contains(" --minimized\n")) << text.data();

    QProcess launch;
    launch.start(gio, {QStringLiteral("launch"), entry});
    ASSERT_TRUE(launch.waitForFinished(10000));
    // The launcher may return before the script has written its record, so this polls for the last
    // expected line and never compares half a file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return oztest::readFile(record).endsWith("--minimized\n"); }, 10000));
    EXPECT_EQ(QString::fromUtf8(oztest::readFile(record)), program + QStringLiteral("\n--minimized\n"));

    // GLib looks for the program before it expands field codes, so a "%"
    // is checked on the text alone.
    EXPECT_EQ(app::desktopEntryExec(QStringLiteral("/opt/100%/q"), {QStringLiteral("--minimized")}),
              QStringLiteral("\"/opt/100%%/q\" --minimized"));

    ASSERT_TRUE(settings.unregisterRunAtStartup());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(settings.unregisterRunAtStartup());   // no entry: still done
}

TEST_F(SettingsServiceTest, PortableLayoutNeverTouchesTheAutostartEntry)
{
    const QString entry = dir_.path() + QStringLiteral("/config/autostart/Quorvale Sentrim.desktop");
    SettingsService settings;
    app::appState().runOnStartupSupported = false;
    EXPECT_FALSE(settings.registerRunAtStartup());
    EXPECT_FALSE(QFile::exists(entry));

    app::appState().runOnStartupSupported = true;
    // A real entry has to exist before support is switched off, or the last check would prove
    // nothing.
    ASSERT_TRUE(settings.registerRunAtStartup());
    app::appState().runOnStartupSupported = false;
    // With the flag off, removal reports success but leaves the entry in place, while registration
    // above reports failure.
    EXPECT_TRUE(settings.unregisterRunAtStartup());
    EXPECT_TRUE(QFile::exists(entry));
}
