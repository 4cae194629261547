#pragma once
// Helpers for the tests of the module's server side: a private network
// namespace (the server sends WS-Discovery multicasts and binds UDP 3702),
// free ports, a server folder holding this build's ozsvc, waiting on the
// event loop, and running short commands.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace oztest {

// Moves this test process into a new network namespace with only an
// up loopback (children started afterwards live there too). False when
// that is not allowed.
bool enterPrivateNetwork();

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLocalPort();

// Runs the event loop until `ready` holds or scaled(timeout) passes
// (oz_time.h).
bool waitForCondition(const std::function<bool()> &ready,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct CommandOutput {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
CommandOutput runCommand(const QString &program, const QStringList &arguments,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30),
                         const QProcessEnvironment &env = QProcessEnvironment());

// Points the per-user folders (XDG data and config homes, HOME) at a
// temporary folder for the life of the object, so the app log, the support
// folder and the user's units of a test stay private.
class PrivateUserFolders {
public:
    PrivateUserFolders();
    ~PrivateUserFolders();
    QString dataHome() const { return dir_.path() + QStringLiteral("/data"); }
    QString configHome() const { return dir_.path() + QStringLiteral("/config"); }
    // .../com.quorvale/Quorvale Sentrim/Quorvale/Tavrix
    QString supportFolder() const;
    QString appLog() const { return supportFolder() + QStringLiteral("/tavrix.log"); }

private:
    QTemporaryDir dir_;
    QByteArray oldDataHome_;
    QByteArray oldConfigHome_;
    bool hadConfigHome_ = false;
    QByteArray oldHome_;
};

// A portable install: an exe folder with "portable.txt" and the server
// folder "svcmod" holding this build's ozsvc and capture library and the
// default configuration made to listen on free ports of 127.0.0.1.
class ServerFolder {
public:
    ServerFolder();
    QString exeFolder() const { return dir_.path(); }
    QString path() const { return dir_.path() + QStringLiteral("/svcmod"); }
    QString file(const QString &name) const { return path() + '/' + name; }
    int httpPort() const { return httpPort_; }
    int rtspPort() const { return rtspPort_; }

private:
    QTemporaryDir dir_;
    int httpPort_ = 0;
    int rtspPort_ = 0;
};

} // namespace oztest
