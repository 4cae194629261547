#pragma once
// Helpers for the desktop program's tests: a private X server, and a copy
// of the desktop program in a temporary folder (so that its side logs and
// its module stay there), run with private XDG folders.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace oztest {

// Polls `ready` until it holds or scaled(timeout) passes (oz_time.h).
bool waitUntil(const std::function<bool()> &ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &data);

// An Xvfb on a free display number, stopped on destruction.
class XvfbServer {
public:
    explicit XvfbServer(const QString &screen = QStringLiteral("1280x1024x24"));
    ~XvfbServer();
    bool running() const { return !display_.isEmpty(); }
    QString display() const { return display_; }   // ":N"
    // Sets an X resource (as xrdb -merge does), e.g. "Xft.dpi: 144".
    bool setResource(const QString &line);

private:
    QProcess server_;
    QString display_;
};

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// The built module `app`.
QString realModule();

// The desktop program copied into a temporary folder with `module` copied
// to data/libapp.so (none when empty).
class DesktopInstall {
public:
    explicit DesktopInstall(const QString &module);

    QString folder() const { return dir_.path(); }
    QString program() const { return dir_.path() + QStringLiteral("/quorvale-sentrim"); }
    // Private HOME, XDG data and runtime folders, and the given display.
    QProcessEnvironment environment(const QString &display) const;
    QString dataHome() const { return dir_.path() + QStringLiteral("/xdg-data"); }
    QString crashLog() const { return dir_.path() + QStringLiteral("/crash.log"); }

    // Runs the program to its end (at most `timeout`).
    ProgramRun runToEnd(const QProcessEnvironment &env, const QStringList &args = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    QTemporaryDir dir_;
};

} // namespace oztest
