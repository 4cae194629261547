#include "shell/single_instance_lock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SingleInstanceLock::SingleInstanceLock(const QString &name)
{
    const QString folder = lockFolder();
    if (folder.isEmpty())
        return;
    path_ = folder + '/' + fileNameFor(name);
    handoverPath_ = path_.chopped(int(sizeof(".lock")) - 1) + QStringLiteral(".socket");
}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

QString SingleInstanceLock::fileNameFor(const QString &name)
{
    QString file = name;
    for (QChar &c : file) {
        if (c == '\\' || c == '/')
            c = '_';
    }
    return file + QStringLiteral(".lock");
}

// Without $XDG_RUNTIME_DIR, Qt would make up a runtime folder of its own
// in the temporary folder, which a start from a session that does name one
// never looks at: the per-user cache folder is the same for every start of
// this user.
QString SingleInstanceLock::lockFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    const QString folder = cache + QStringLiteral("/quorvale-sentrim");
    if (!QDir().mkpath(folder))
        return QString();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

bool SingleInstanceLock::acquire()
{
    if (fd_ >= 0)
        return true;
    if (path_.isEmpty())
        return false;
    // Close-on-exec: a child must not keep the lock alive after we are gone.
    int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SingleInstanceLock::release()
{
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}
