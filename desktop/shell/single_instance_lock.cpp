#include "shell/single_instance_lock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstanceLock::SingleInstanceLock(const QString &name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    path_ = folder + '/' + fileNameFor(name);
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

bool SingleInstanceLock::acquire()
{
    if (fd_ >= 0)
        return true;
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
