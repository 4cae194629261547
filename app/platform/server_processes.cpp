/*
 * Walks the numeric folders of /proc and keeps the processes whose real user and executable both
 * match. The running check and the kill are built on that one search, so they agree on what counts
 * as the server. Each call scans afresh and nothing is cached.
 */
#include "platform/server_processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

namespace app {

namespace {

// The real user id from /proc/<pid>/status, or -1.
long processUid(const QString &pidFolder)
{
    QFile status(pidFolder + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // /proc files report no size: read to the end rather than test atEnd().
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Uid:")) {
            // "Uid:" is followed by the real, effective, saved and file system ids; "Uid: 1000 0 0
            // 0" gives 1000.
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            const long uid = fields.isEmpty() ? -1 : fields.first().toLong(&ok);
            return ok ? uid : -1;
        }
    }
    return -1;
}

QString processExecutable(const QString &pidFolder)
{
    QString target = QFile::symLinkTarget(pidFolder + QStringLiteral("/exe"));
    // A program replaced on disk while it runs still counts.
    const QString deleted = QStringLiteral(" (deleted)");
    // Linux adds this suffix to the link once the file is gone: "/opt/server (deleted)" becomes
    // "/opt/server".
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

} // namespace

QList<pid_t> findServerProcesses(const QString &executable)
{
    QList<pid_t> found;
    // The exe links in /proc are already resolved, so the wanted path must be too. It is empty
    // when the file does not exist, and then nothing is found.
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    if (wanted.isEmpty())
        return found;
    const long me = (long)getuid();
    const pid_t self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = (pid_t)entry.toInt(&ok);
        // Names that are not numbers, such as "self", fail the conversion.
        if (!ok || pid <= 1 || pid == self)
            continue;
        const QString folder = QStringLiteral("/proc/") + entry;
        // A process that ended since the listing yields -1 and drops out here.
        if (processUid(folder) != me)
            continue;
        if (processExecutable(folder) == wanted)
            found.append(pid);
    }
    return found;
}

bool isServerRunning(const QString &executable)
{
    return !findServerProcesses(executable).isEmpty();
}

// A process that ended after the search makes kill() fail and is not counted. The call does not
// wait, so a signalled process may still show up for a moment.
int killServerProcesses(const QString &executable)
{
    int signalled = 0;
    for (pid_t pid : findServerProcesses(executable))
        if (::kill(pid, SIGKILL) == 0)
            ++signalled;
    return signalled;
}

} // namespace app
