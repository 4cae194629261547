/*
 * Isolates the tests that run the real server: its network, the per-user folders, the ports and a
 * throwaway install with an edited configuration. PrivateUserFolders and ServerFolder set
 * everything up in the constructor and keep their files in a temporary folder that goes with the
 * object, so either must outlive the processes that use it. The command runner and the condition
 * wait report failure by value, which leaves the test to assert on it.
 */
#include "server_test_env.h"

#include "desktop_test.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <sched.h>
#include <unistd.h>

#include "oz_time.h"

namespace oztest {

bool enterPrivateNetwork()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    return runCommand(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                             QStringLiteral("up")})
               .exitCode == 0;
}

int freeLocalPort()
{
    // Port 0 lets the system choose. The listener closes on return, which frees the port for the
    // server; a result of 0 means none was found.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool waitForCondition(const std::function<bool()> &ready, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    const auto limit = scaled(timeout).count();
    while (!ready()) {
        if (clock.elapsed() >= limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

CommandOutput runCommand(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout,
                         const QProcessEnvironment &env)
{
    CommandOutput result;
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForStarted(5000))
        return result;
    p.closeWriteChannel();
    // This timeout is not scaled, unlike that of waitForCondition. A command that overruns is
    // killed and reported with exit code -1 and no output, just like one that never started.
    if (!p.waitForFinished((int)timeout.count())) {
        p.kill();
        p.waitForFinished();
        return result;
    }
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

PrivateUserFolders::PrivateUserFolders()
{
    oldDataHome_ = qgetenv("XDG_DATA_HOME");
    // qgetenv returns the same empty value for unset and empty, so the destructor needs this flag
    // to know when to unset the variable.
    hadConfigHome_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    oldHome_ = qgetenv("HOME");
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    qputenv("HOME", dir_.path().toLocal8Bit());
}

PrivateUserFolders::~PrivateUserFolders()
{
    qputenv("XDG_DATA_HOME", oldDataHome_);
    if (hadConfigHome_)
        qputenv("XDG_CONFIG_HOME", oldConfigHome_);
    else
        qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", oldHome_);
}

QString PrivateUserFolders::supportFolder() const
{
    return dataHome() + QStringLiteral("/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix");
}

ServerFolder::ServerFolder()
{
    const QString bin = QStringLiteral(OZ_BIN_DIR);
    const QString config = QStringLiteral(OZ_SOURCE_DIR) + QStringLiteral("/config");
    // Others may run this folder's program (a test starts it as another user).
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther;
    QDir().mkpath(path());
    // QTemporaryDir opens its folder to the owner alone, and another user has to pass through both
    // folders to reach ozsvc.
    QFile::setPermissions(dir_.path(), open);
    QFile::setPermissions(path(), open);
    writeFile(dir_.path() + QStringLiteral("/portable.txt"), "");
    QFile::copy(bin + QStringLiteral("/ozsvc"), file(QStringLiteral("ozsvc")));
    QFile::copy(bin + QStringLiteral("/libpelorix.so"), file(QStringLiteral("libpelorix.so")));
    QDir().mkpath(file(QStringLiteral("html")));
    QFile::copy(config + QStringLiteral("/html/main.html"), file(QStringLiteral("html/main.html")));
    httpPort_ = freeLocalPort();
    rtspPort_ = freeLocalPort();
    QByteArray onvif = readFile(config + QStringLiteral("/onvif.cfg"));
    // Each replacement matches the exact text of the default file. When a default changes there,
    // nothing is replaced and the server keeps it, so these strings must follow the config folder.
    onvif.replace("<server_ip></server_ip>", "<server_ip>127.0.0.1</server_ip>");
    onvif.replace("<http_port>8000</http_port>", "<http_port>" + QByteArray::number(httpPort_) + "</http_port>");
    onvif.replace("<log_level>4</log_level>", "<log_level>3</log_level>");
    writeFile(file(QStringLiteral("onvif.cfg")), onvif);
    // Each RTSP session takes UDP ports from the base: a random base keeps
    // parallel servers apart.
    const int udpBase = 30000 + (int)QRandomGenerator::global()->bounded(3000) * 8;
    // The base above is one of 3000 values, 8 apart, from 30000 to 30000 + 2999 * 8 = 53992.
    QByteArray rtsp = readFile(config + QStringLiteral("/rtsp.cfg"));
    rtsp.replace("<rtsp_port>8554</rtsp_port>", "<serverip>127.0.0.1</serverip>\n    <rtsp_port>" +
                                                    QByteArray::number(rtspPort_) + "</rtsp_port>");
    rtsp.replace("<udp_base_port>22000</udp_base_port>", "<udp_base_port>" + QByteArray::number(udpBase) +
                                                             "</udp_base_port>");
    rtsp.replace("@PASSWORD@", "__GENERATE_ON_FIRST_RUN__");
    writeFile(file(QStringLiteral("rtsp.cfg")), rtsp);
}

} // namespace oztest
