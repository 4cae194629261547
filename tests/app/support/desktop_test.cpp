#include "desktop_test.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include "oz_time.h"

namespace oztest {

bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + scaled(timeout);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

// The display number is chosen here, among numbers without a lock file, and
// given to Xvfb: with -displayfd alone Xvfb tries each number's sockets
// before its lock, and one started in another network namespace (where the
// abstract socket of a running server is free) unlinks that server's socket
// file on its way, so that clients of tests in a private network namespace
// can no longer connect to it. With the number given, a number in use ends
// the new server instead, and -displayfd still writes the number once the
// server takes clients.
XvfbServer::XvfbServer(const QString &screen)
{
    for (int tries = 0; tries < 20 && display_.isEmpty(); ++tries) {
        const QString number = QString::number(1000 + QRandomGenerator::system()->bounded(2000));
        if (QFile::exists(QStringLiteral("/tmp/.X") + number + QStringLiteral("-lock")))
            continue;
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments({':' + number, QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              // Keep root properties (X resources) when the last client goes.
                              QStringLiteral("-noreset")});
        server_.start();
        if (!server_.waitForStarted(5000))
            return;
        QByteArray out;
        waitUntil([&] {
            server_.waitForReadyRead(100);
            out += server_.readAllStandardOutput();
            return out.contains('\n') || server_.state() == QProcess::NotRunning;
        }, std::chrono::seconds(20));
        if (out.trimmed() == number.toLatin1() && server_.state() == QProcess::Running)
            display_ = ':' + number;
        else if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }
}

XvfbServer::~XvfbServer()
{
    if (server_.state() != QProcess::NotRunning) {
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }
}

bool XvfbServer::setResource(const QString &line)
{
    QProcess xrdb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    xrdb.setProcessEnvironment(env);
    xrdb.start(QStringLiteral("xrdb"), {QStringLiteral("-nocpp"), QStringLiteral("-merge")});
    xrdb.write(line.toUtf8() + '\n');
    xrdb.closeWriteChannel();
    return xrdb.waitForFinished(10000) && xrdb.exitCode() == 0;
}

QString realModule()
{
    return QStringLiteral(OZ_BIN_DIR) + QStringLiteral("/data/libapp.so");
}

DesktopInstall::DesktopInstall(const QString &module)
{
    const QString bin = QStringLiteral(OZ_BIN_DIR);
    QFile::copy(bin + QStringLiteral("/quorvale-sentrim"), program());
    QDir(folder()).mkpath(QStringLiteral("data"));
    QDir(folder()).mkpath(QStringLiteral("xdg-runtime"));
    QFile::setPermissions(folder() + QStringLiteral("/xdg-runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!module.isEmpty())
        QFile::copy(module, folder() + QStringLiteral("/data/libapp.so"));
}

QProcessEnvironment DesktopInstall::environment(const QString &display) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), folder());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder() + QStringLiteral("/xdg-runtime"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder() + QStringLiteral("/xdg-config"));
    return env;
}

ProgramRun DesktopInstall::runToEnd(const QProcessEnvironment &env, const QStringList &args,
                                    std::chrono::milliseconds timeout) const
{
    ProgramRun run;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program(), args);
    if (!p.waitForStarted(5000))
        return run;
    run.finished = p.waitForFinished((int)timeout.count());
    if (!run.finished) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        run.exitCode = p.exitCode();
    }
    run.output = p.readAll();
    return run;
}

} // namespace oztest
