// The desktop program as a user meets it: a portable install of this build
// started under Xvfb with openbox and a tray host (trayer), in a network
// namespace of its own, driven through its tray icon and its window with
// xdotool, against a real ozsvc and ffprobe.

#include "desktop_test.h"
#include "server_test_env.h"
#include "oz_time.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using oztest::runCommand;
using oztest::waitForCondition;
using namespace std::chrono_literals;

namespace {

// The window's size (logical pixels at 96 dpi) and where its pane's items
// stand: the pane is 220 wide on the start side, items 42 apart below the
// 50-pixel top bar, a separator before Settings, Exit at the foot.
constexpr int kWindowWidth = 977;
constexpr int kPaneCentre = 110;

QPoint paneItem(int index, bool rightToLeft)
{
    const int x = rightToLeft ? kWindowWidth - kPaneCentre : kPaneCentre;
    if (index == 5)
        return {x, 670};
    return {x, 79 + index * 42 + (index >= 3 ? 6 : 0)};
}

// Every running process whose program is `exe`.
QList<int> processesOf(const QString &exe)
{
    QList<int> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (number && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == exe)
            pids << pid;
    }
    return pids;
}

int parentOf(int pid)
{
    const QByteArray stat = oztest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // "pid (comm) state ppid ..."; comm may hold blanks, so count from ")".
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toInt() : -1;
}

class DesktopProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!oztest::enterPrivateNetwork())
            GTEST_SKIP() << "needs root for a network namespace of its own";
        // Started inside the namespace, the X server's abstract socket is
        // ours alone: a server of another namespace that takes over the
        // display's socket file cannot come between.
        xvfb_ = std::make_unique<oztest::XvfbServer>();
        ASSERT_TRUE(xvfb_->running());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), xvfb_->display());
        startHelper(openbox_, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // A portable install: the program and its module with their assets,
        // and the server folder on free ports.
        const QString bin = QStringLiteral(OZ_BIN_DIR);
        ASSERT_EQ(runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), bin + QStringLiteral("/data/app_assets"),
                                                    install_.folder() + QStringLiteral("/data/")})
                      .exitCode,
                  0);
        ASSERT_EQ(runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), server_.exeFolder() + QStringLiteral("/."),
                                                    install_.folder()})
                      .exitCode,
                  0);
    }

    void TearDown() override
    {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
        for (QProcess *helper : {&trayer_, &openbox_}) {
            helper->kill();
            helper->waitForFinished();
        }
    }

    // A tray host: trayer's panel at the top of the screen.
    void startTrayHost()
    {
        startHelper(trayer_, QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("left"),
                     QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                     QStringLiteral("32")});
    }

    void startHelper(QProcess &helper, const QString &program, const QStringList &arguments)
    {
        helper.setProcessEnvironment(env_);
        helper.start(program, arguments);
        ASSERT_TRUE(helper.waitForStarted()) << program.toStdString();
    }

    void writeSettings(bool autoStart, const QString &locale)
    {
        oztest::writeFile(install_.folder() + QStringLiteral("/settings.json"),
                          QStringLiteral("{\"runOnStartup\":false,\"startMinimized\":false,\"autoStartStreaming\":%1,"
                                         "\"passwordEnabled\":false,\"executionMode\":\"childProcess\","
                                         "\"setupWizardCompleted\":true,\"locale\":\"%2\"}")
                              .arg(autoStart ? "true" : "false", locale)
                              .toUtf8());
    }

    // Starts the program, in the session's locale `lang` when one is given
    // (a locale this machine may lack: the program then runs in the C
    // locale and names its windows in ASCII only), and, when a tray host
    // runs and `waitForIcon`, waits for its icon.
    void startProgram(const QStringList &arguments, const QString &lang = QString(), bool waitForIcon = true)
    {
        QProcessEnvironment env = install_.environment(xvfb_->display());
        if (!lang.isEmpty()) {
            env.remove(QStringLiteral("LC_ALL"));
            env.remove(QStringLiteral("LC_MESSAGES"));
            env.insert(QStringLiteral("LANG"), lang);
        }
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::MergedChannels);
        program_.start(install_.program(), arguments);
        ASSERT_TRUE(program_.waitForStarted());
        if (trayer_.state() == QProcess::NotRunning || !waitForIcon)
            return;
        // Its icon docks in trayer's panel.
        ASSERT_TRUE(waitForCondition([this] { return !trayIcon().isEmpty(); }, 20s))
            << "no tray icon; the program says:\n" << program_.readAll().toStdString();
    }

    QString supportFolder() const
    {
        return install_.dataHome() + QStringLiteral("/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix");
    }

    oztest::CommandOutput x(const QString &program, const QStringList &arguments)
    {
        return runCommand(program, arguments, 20s, env_);
    }

    QString trayIcon()
    {
        const QList<QByteArray> lines = x(QStringLiteral("xwininfo"), {"-root", "-tree"}).out.split('\n');
        bool inPanel = false;
        for (const QByteArray &line : lines) {
            inPanel = inPanel || line.contains("\"panel\"");
            if (inPanel && line.contains("quorvale-sentrim"))
                return QString::fromLatin1(line.trimmed().split(' ').first());
        }
        return QString();
    }

    // The shown window of that title, or empty.
    QString shownWindow(const QString &title)
    {
        return QString::fromUtf8(
                   x(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", '^' + title + '$'}).out)
            .split('\n', Qt::SkipEmptyParts)
            .value(0);
    }

    QString mainWindow() { return shownWindow(QStringLiteral("Quorvale Sentrim")); }

    // A user's gesture, repeated until `done` holds: on a busy machine the
    // first one may come before the window is mapped or has the pointer.
    bool repeatUntil(const std::function<void()> &gesture, const std::function<bool()> &done)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            gesture();
            if (waitForCondition(done, 3s))
                return true;
        }
        return false;
    }

    // The tray icon's double-click.
    void openFromTray()
    {
        ASSERT_TRUE(repeatUntil(
            [this] {
                x(QStringLiteral("xdotool"), {"mousemove", "--window", trayIcon(), "10", "10", "sleep", "0.2", "click",
                                              "--repeat", "2", "--delay", "80", "1"});
            },
            [this] { return !mainWindow().isEmpty(); }))
            << "the window did not open from the tray icon " << trayIcon().toStdString();
        QThread::msleep(500);
    }

    bool clickUntil(QPoint at, const std::function<bool()> &done)
    {
        return repeatUntil(
            [&] {
                x(QStringLiteral("xdotool"), {"mousemove", "--window", mainWindow(), QString::number(at.x()),
                                              QString::number(at.y()), "sleep", "0.2", "click", "1"});
            },
            done);
    }

    // Types `keys` into the shown window of `title` until `done` holds: on
    // a busy machine a key may reach the window before it has the focus.
    bool pressUntil(const QString &title, const QStringList &keys, const std::function<bool()> &done)
    {
        return repeatUntil(
            [&] {
                const QString window = shownWindow(title);
                if (!window.isEmpty())
                    x(QStringLiteral("xdotool"), QStringList({"windowactivate", "--sync", window, "key"}) + keys);
            },
            done);
    }

    void closePasswordOffer(const QString &title)
    {
        ASSERT_TRUE(waitForCondition([&] { return !shownWindow(title).isEmpty(); }, 10s));
        ASSERT_TRUE(pressUntil(title, {"Escape"}, [&] { return shownWindow(title).isEmpty(); }));
    }

    QString serverExe() const { return install_.folder() + QStringLiteral("/svcmod/ozsvc"); }

    // The words of a window as a reader sees them: its picture, kept as
    // <name>.png in OZ_SCREENSHOT_DIR when that names a folder (else in the
    // install's temporary folder), read by tesseract in `language` ("eng"
    // or "ara") and given with its blanks folded. Only the top `band` pixels
    // are read when given: reading takes time, the more so in Arabic.
    QString readWindow(const QString &window, const QString &name, const QString &language, int band = 0)
    {
        QString folder = qEnvironmentVariable("OZ_SCREENSHOT_DIR");
        if (folder.isEmpty())
            folder = install_.folder();
        QDir().mkpath(folder);
        const QString picture = folder + '/' + name + QStringLiteral(".png");
        const QString large = install_.folder() + '/' + name + '-' + language + QStringLiteral("-large.png");
        QThread::msleep(500);   // the last paint
        x(QStringLiteral("import"), {"-window", window, picture});
        // Twice the size: tesseract reads small screen type badly.
        QStringList resize = {picture};
        if (band > 0)
            resize << "-crop" << QStringLiteral("x%1+0+0").arg(band) << "+repage";
        resize << "-resize" << "200%" << large;
        runCommand(QStringLiteral("convert"), resize);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        const oztest::CommandOutput read = runCommand(QStringLiteral("tesseract"), {large, "-", "-l", language},
                                                      oztest::scaled(60s), env);
        EXPECT_EQ(read.exitCode, 0) << "tesseract: " << read.err.toStdString();
        return QString::fromUtf8(read.out).simplified();
    }

    // A picture of the whole screen for checking by eye, when
    // OZ_SCREENSHOT_DIR names a folder for it.
    void screenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("OZ_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QThread::msleep(500);   // the last paint
        x(QStringLiteral("import"), {"-window", "root", folder + '/' + name + QStringLiteral(".png")});
    }

    std::unique_ptr<oztest::XvfbServer> xvfb_;
    QProcessEnvironment env_;
    QProcess openbox_;
    QProcess trayer_;
    oztest::ServerFolder server_;
    oztest::DesktopInstall install_{oztest::realModule()};
    QProcess program_;
};

} // namespace

TEST_F(DesktopProgramTest, MinimizedStartStreamsCloseHidesAndExitAsksInArabicAndLeavesNoServer)
{
    startTrayHost();
    writeSettings(true, QStringLiteral("ar"));
    startProgram({QStringLiteral("--minimized")});

    // Auto-start: ozsvc runs as the program's child and plays /screenlive.
    ASSERT_TRUE(waitForCondition([this] { return !processesOf(serverExe()).isEmpty(); }, 20s)) << "no ozsvc";
    const int server = processesOf(serverExe()).first();
    EXPECT_EQ(parentOf(server), int(program_.processId()));
    const QByteArray rtsp = oztest::readFile(install_.folder() + QStringLiteral("/svcmod/rtsp.cfg"));
    const QString user = QRegularExpression("<username>([^<]*)</username>").match(QString::fromUtf8(rtsp)).captured(1);
    const QString password = QRegularExpression("<password>([^<]*)</password>").match(QString::fromUtf8(rtsp)).captured(1);
    ASSERT_FALSE(user.isEmpty());
    const QString url = QStringLiteral("rtsp://%1:%2@127.0.0.1:%3/screenlive").arg(user, password).arg(server_.rtspPort());
    oztest::CommandOutput probe;
    ASSERT_TRUE(waitForCondition([&] {
        probe = runCommand(QStringLiteral("ffprobe"), {"-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                                      "stream=codec_name,width,height", "-of", "csv=p=0", url},
                           20s);
        return probe.exitCode == 0;
    }, 30s)) << probe.err.toStdString();
    EXPECT_EQ(probe.out.trimmed(), "h264,1280,1024");

    // The window stays hidden until the tray opens it.
    EXPECT_TRUE(mainWindow().isEmpty());
    openFromTray();
    closePasswordOffer(QStringLiteral("إعداد كلمة المرور"));

    screenshot(QStringLiteral("program_home_streaming_ar"));

    // The close button only hides it; streaming goes on.
    ASSERT_TRUE(pressUntil(QStringLiteral("Quorvale Sentrim"), {"alt+F4"}, [this] { return mainWindow().isEmpty(); }));
    EXPECT_EQ(program_.state(), QProcess::Running);
    EXPECT_EQ(processesOf(serverExe()), QList<int>({server}));

    // Exit asks in Arabic; "إلغاء" (the first button) keeps everything.
    openFromTray();
    const QString exitTitle = QStringLiteral("إغلاق التطبيق");
    const auto asked = [&] { return !shownWindow(exitTitle).isEmpty(); };
    ASSERT_TRUE(clickUntil(paneItem(5, true), asked)) << "no exit question";
    screenshot(QStringLiteral("program_exit_question_ar"));
    // What the user reads is Arabic: no English words in it.
    const QString question = readWindow(shownWindow(exitTitle), QStringLiteral("program_exit_question_ar_window"), "ara");
    EXPECT_TRUE(question.contains(QStringLiteral("إغلاق"))) << question.toStdString();
    const QString asEnglish = readWindow(shownWindow(exitTitle), QStringLiteral("program_exit_question_ar_window"), "eng");
    for (const char *words : {"Close", "continue", "Cancel"})
        EXPECT_FALSE(asEnglish.contains(QLatin1String(words))) << asEnglish.toStdString();
    ASSERT_TRUE(pressUntil(exitTitle, {"space"}, [&] { return shownWindow(exitTitle).isEmpty(); }));
    QThread::msleep(500);
    EXPECT_EQ(program_.state(), QProcess::Running);

    // "إغلاق" ends the program with 0 and the server with it.
    ASSERT_TRUE(clickUntil(paneItem(5, true), asked));
    ASSERT_TRUE(pressUntil(exitTitle, {"Tab", "space"}, [this] { return program_.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_TRUE(processesOf(serverExe()).isEmpty());
    EXPECT_TRUE(oztest::readFile(supportFolder() + QStringLiteral("/tavrix.log")).contains("[ProcessManager] Process stopped"));
}

TEST_F(DesktopProgramTest, LogsExportPutsTheWholeFileOnTheClipboard)
{
    startTrayHost();
    writeSettings(false, QStringLiteral("en"));
    QDir().mkpath(supportFolder());
    const QString log = supportFolder() + QStringLiteral("/tavrix.log");
    oztest::writeFile(log, oztest::readFile(QStringLiteral(OZ_SOURCE_DIR "/tests/fixtures/app/tavrix_odd_lines.log")) + '\n');
    startProgram({});
    openFromTray();
    closePasswordOffer(QStringLiteral("Set Up Password"));
    // The Logs item, then Export at the end of the tool bar before Clear.
    oztest::CommandOutput clip;
    ASSERT_TRUE(clickUntil(paneItem(2, false), [] { return true; }));
    ASSERT_TRUE(clickUntil(QPoint(kWindowWidth - 24 - 12 - 80 - 8 - 40, 131), [&] {
        clip = x(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        return clip.exitCode == 0 && !clip.out.isEmpty();
    })) << "nothing on the clipboard";
    EXPECT_EQ(clip.out, oztest::readFile(log));
    EXPECT_TRUE(clip.out.contains("[2024-02-30T10:00:00.000] INFO    a day that does not exist"));
}

namespace {

// The X window's WM_STATE as xprop names it ("Normal", "Iconic"), or empty
// when it has none (withdrawn: hidden).
QString wmState(const oztest::CommandOutput &out)
{
    const auto m = QRegularExpression(QStringLiteral("window state: (\\w+)")).match(QString::fromUtf8(out.out));
    return m.captured(1);
}

} // namespace

// Without a tray host the window is what the user has: it never goes away
// by itself (inactivity minimises it), closing it asks to exit, and a
// second start of the program brings it forward and ends with 0.
TEST_F(DesktopProgramTest, WithoutATrayHostTheWindowStaysReachableAndASecondStartRaisesIt)
{
    writeSettings(false, QStringLiteral("en"));
    startProgram({});
    ASSERT_TRUE(waitForCondition([this] { return !mainWindow().isEmpty(); }, 20s))
        << "no window; the program says:\n" << program_.readAll().toStdString();
    const QString window = mainWindow();
    closePasswordOffer(QStringLiteral("Set Up Password"));
    const auto state = [&] { return wmState(x(QStringLiteral("xprop"), {"-id", window, "WM_STATE"})); };
    const auto listed = [&] {
        const QByteArray clients = x(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST"}).out;
        return clients.contains(QStringLiteral("0x%1").arg(window.toULongLong(), 0, 16).toLatin1());
    };

    // 35 s without activity, then the 10 s countdown: minimised, still one
    // of the window manager's windows.
    ASSERT_TRUE(waitForCondition([&] { return state() == QLatin1String("Iconic"); }, 120s)) << state().toStdString();
    EXPECT_TRUE(listed());
    screenshot(QStringLiteral("program_without_tray_minimised_en"));

    const oztest::ProgramRun second = install_.runToEnd(install_.environment(xvfb_->display()), {}, 30s);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << second.output.constData();
    EXPECT_TRUE(waitForCondition([&] { return state() == QLatin1String("Normal") && !mainWindow().isEmpty(); }, 20s))
        << state().toStdString();
    EXPECT_EQ(program_.state(), QProcess::Running);
    screenshot(QStringLiteral("program_without_tray_raised_en"));

    // The close button asks, in English; "Cancel" keeps the window,
    // "Close" ends the program with 0.
    const QString exitTitle = QStringLiteral("Close Application");
    const auto asked = [&] { return !shownWindow(exitTitle).isEmpty(); };
    ASSERT_TRUE(pressUntil(QStringLiteral("Quorvale Sentrim"), {"alt+F4"}, asked)) << "no exit question";
    const QString question = readWindow(shownWindow(exitTitle), QStringLiteral("program_exit_question_en"), "eng");
    for (const char *words : {"Close Application", "closed completely", "Do you want to continue", "Cancel"})
        EXPECT_TRUE(question.contains(QLatin1String(words))) << words << " not in: " << question.toStdString();
    ASSERT_TRUE(pressUntil(exitTitle, {"space"}, [&] { return !asked(); }));
    QThread::msleep(500);
    EXPECT_EQ(program_.state(), QProcess::Running);
    EXPECT_FALSE(mainWindow().isEmpty());
    ASSERT_TRUE(pressUntil(QStringLiteral("Quorvale Sentrim"), {"alt+F4"}, asked));
    ASSERT_TRUE(pressUntil(exitTitle, {"Tab", "space"}, [this] { return program_.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program_.exitCode(), 0);
}

// The lock screen's password box has the keyboard focus when the window
// opens: what the user types unlocks it.
TEST_F(DesktopProgramTest, LockScreenTakesThePasswordTypedRightAway)
{
    startTrayHost();
    writeSettings(false, QStringLiteral("en"));
    QDir().mkpath(supportFolder());
    const QByteArray salt = QByteArray(32, '\x5a').toBase64();
    const QByteArray hash = QCryptographicHash::hash(salt + "typed secret", QCryptographicHash::Sha256).toHex();
    oztest::writeFile(supportFolder() + QStringLiteral("/password.dat"),
                      "{\"hash\":\"" + hash + "\",\"salt\":\"" + salt + "\"}");
    startProgram({});
    openFromTray();
    const QString exitTitle = QStringLiteral("Close Application");
    // Locked: the pane is not there to be clicked.
    ASSERT_TRUE(clickUntil(paneItem(5, false), [] { return true; }));
    QThread::msleep(800);
    ASSERT_TRUE(shownWindow(exitTitle).isEmpty());
    screenshot(QStringLiteral("program_lock_en"));
    ASSERT_TRUE(pressUntil(QStringLiteral("Quorvale Sentrim"), {"ctrl+a", "BackSpace"}, [] { return true; }));
    x(QStringLiteral("xdotool"), {"type", "--delay", "40", "typed secret"});
    x(QStringLiteral("xdotool"), {"key", "Return"});
    EXPECT_TRUE(clickUntil(paneItem(5, false), [&] { return !shownWindow(exitTitle).isEmpty(); }))
        << "the typed password did not unlock the window";
}

// A first run with a tray host puts the wizard on screen, not only the
// icon, in the session's language.
TEST_F(DesktopProgramTest, FirstRunWithATrayHostShowsTheWizardInTheSessionsLanguage)
{
    startTrayHost();
    const struct {
        const char *lang;
        const char *tesseractLanguage;
        const char *title;
    } sessions[] = {
        {"en_US.UTF-8", "eng", "Choose Language"},
        {"ar_EG.UTF-8", "ara", "اختر اللغة"},
    };
    for (const auto &session : sessions) {
        SCOPED_TRACE(session.lang);
        // A fresh home folder.
        QDir(install_.folder() + QStringLiteral("/xdg-data")).removeRecursively();
        QFile::remove(install_.folder() + QStringLiteral("/settings.json"));
        startProgram({}, QLatin1String(session.lang), false);
        ASSERT_TRUE(waitForCondition([this] { return !mainWindow().isEmpty(); }, 10s))
            << "no window, only the icon; the program says:\n" << program_.readAll().toStdString();
        const QString window = mainWindow();
        const QString geometry = QString::fromUtf8(x(QStringLiteral("xdotool"), {"getwindowgeometry", window}).out);
        EXPECT_TRUE(geometry.contains(QLatin1String("Geometry: 977x700"))) << geometry.toStdString();
        EXPECT_TRUE(waitForCondition([this] { return !trayIcon().isEmpty(); }, 20s)) << "no tray icon";
        // The band of the title and the step's heading.
        const QString words = readWindow(window, QStringLiteral("program_first_run_wizard_") +
                                                     QLatin1String(session.lang).left(2),
                                         QLatin1String(session.tesseractLanguage), 180);
        EXPECT_TRUE(words.contains(QString::fromUtf8(session.title))) << words.toStdString();
        program_.kill();
        program_.waitForFinished();
    }
}

// The autostart entry's start without a tray host leaves the window
// minimised on the taskbar, where the user opens it.
TEST_F(DesktopProgramTest, MinimizedStartWithoutATrayHostIsIconicOnTheTaskbar)
{
    writeSettings(false, QStringLiteral("en"));
    startProgram({QStringLiteral("--minimized")});
    // The window the window manager manages (Qt has others of that name).
    QString window;
    const auto state = [&] { return wmState(x(QStringLiteral("xprop"), {"-id", window, "WM_STATE"})); };
    ASSERT_TRUE(waitForCondition([&] {
        const QStringList named =
            QString::fromUtf8(x(QStringLiteral("xdotool"), {"search", "--name", "^Quorvale Sentrim$"}).out)
                .split('\n', Qt::SkipEmptyParts);
        for (const QString &candidate : named) {
            window = candidate;
            if (!state().isEmpty())
                return true;
        }
        return false;
    }, 20s)) << "no window; the program says:\n" << program_.readAll().toStdString();
    EXPECT_EQ(state(), QStringLiteral("Iconic"));
    EXPECT_TRUE(mainWindow().isEmpty());
    const QByteArray clients = x(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST"}).out;
    EXPECT_TRUE(clients.contains(QStringLiteral("0x%1").arg(window.toULongLong(), 0, 16).toLatin1())) << clients.constData();
    EXPECT_FALSE(x(QStringLiteral("xprop"), {"-id", window, "_NET_WM_STATE"}).out.contains("SKIP_TASKBAR"));
    screenshot(QStringLiteral("program_autostart_without_tray_en"));

    // Opened from the taskbar.
    ASSERT_TRUE(repeatUntil([&] { x(QStringLiteral("xdotool"), {"windowactivate", window}); },
                            [&] { return state() == QLatin1String("Normal") && !mainWindow().isEmpty(); }))
        << state().toStdString();
    EXPECT_EQ(program_.state(), QProcess::Running);
}

namespace {

// The program and arguments of a desktop entry's Exec value, read as the
// Desktop Entry rules say: the string type's escapes first, then quoting.
QStringList execArguments(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            text += next == 's' ? QChar(' ') : next == 'n' ? QChar('\n') : next == 't' ? QChar('\t')
                  : next == 'r' ? QChar('\r') : next;
        } else {
            text += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool inArgument = false, quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == '"') {
            quoted = inArgument = true;
        } else if (c == ' ') {
            if (inArgument)
                arguments << current.replace(QStringLiteral("%%"), QStringLiteral("%"));
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments << current.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

} // namespace

// A build as the README makes it (the program, its module and the server
// bundle beside it) writes the login autostart entry for itself, and the
// entry's command starts the program.
TEST_F(DesktopProgramTest, AutostartEntryOfABuildStartsThatBuild)
{
    oztest::DesktopInstall build(oztest::realModule());
    const QString bin = QStringLiteral(OZ_BIN_DIR);
    ASSERT_EQ(runCommand(QStringLiteral("cp"), {QStringLiteral("-a"), bin + QStringLiteral("/data/app_assets"),
                                                bin + QStringLiteral("/svcmod.oznfold"), build.folder() + QStringLiteral("/data/")})
                  .exitCode,
              0);
    ASSERT_TRUE(QFile::rename(build.folder() + QStringLiteral("/data/svcmod.oznfold"),
                              build.folder() + QStringLiteral("/svcmod.oznfold")));
    const QProcessEnvironment env = build.environment(xvfb_->display());
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(build.program(), {});
    ASSERT_TRUE(program_.waitForStarted());
    const QString entry = build.folder() + QStringLiteral("/xdg-config/autostart/Quorvale Sentrim.desktop");
    ASSERT_TRUE(waitForCondition([&] { return QFile::exists(entry); }, 30s)) << program_.readAll().toStdString();
    const QString text = QString::fromUtf8(oztest::readFile(entry));
    const QString exec = QRegularExpression(QStringLiteral("(?m)^Exec=(.*)$")).match(text).captured(1);
    const QStringList command = execArguments(exec);
    ASSERT_EQ(command, QStringList({build.program(), QStringLiteral("--minimized")})) << text.toStdString();
    program_.terminate();
    if (!program_.waitForFinished(10000)) {
        program_.kill();
        program_.waitForFinished();
    }

    // What the session runs at the next login.
    program_.start(command.first(), command.mid(1));
    ASSERT_TRUE(program_.waitForStarted());
    EXPECT_TRUE(waitForCondition([this] { return !mainWindow().isEmpty(); }, 30s))
        << "the program did not come up:\n" << program_.readAll().toStdString();
    EXPECT_EQ(program_.state(), QProcess::Running);
}
