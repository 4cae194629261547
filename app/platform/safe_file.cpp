/*
 * Writes whole files through a temporary one, appends through a raw descriptor and renames in one
 * system call; callers learn of a failure only as false.
 */
#include "platform/safe_file.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace app {

bool writeFileAtomically(const QString &path, const QByteArray &data,
                         QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(permissions);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool appendToFile(const QString &path, const QByteArray &data)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char *p = data.constData();
    qsizetype left = data.size();
    bool ok = true;
    // A call interrupted by a signal (EINTR) is repeated, and a short write goes on with the rest:
    // 40 of 100 bytes taken leaves 60.
    while (left > 0) {
        ssize_t n = ::write(fd, p, (size_t)left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // A write error may surface only at the close, so that result counts too.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

bool replaceFile(const QString &from, const QString &to)
{
    // rename() works within one file system only; across two it fails and `to` stays as it was.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace app
