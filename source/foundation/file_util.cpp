// Whole files read and replaced in one go (file_util.h).

#include "foundation/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"

bool file_read_all(const char *path, std::string *out)
{
    FILE *fp = fopen(path, "rb");
    if (!fp)
        return false;
    char chunk[4096];
    size_t n;
    // Cleared only once the file is open, so a failed open leaves *out untouched, while a read
    // error leaves the part read so far.
    out->clear();
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0)
        out->append(chunk, n);
    bool ok = !ferror(fp);
    fclose(fp);
    return ok;
}

bool file_replace_private(const char *path, const std::string &text)
{
    std::string tmp = std::string(path) + ".tmp";
    // A temporary left by an interrupted run would make the O_EXCL open fail.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "open file(%s) failed: %s\r\n", path, strerror(errno));
        return false;
    }
    // The umask can take bits from open's mode; this sets exactly 0600.
    fchmod(fd, 0600);
    size_t off = 0;
    bool ok = true;
    while (off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // A short write goes on from here: 4096 of 10000 bytes taken leaves 5904.
        off += (size_t)n;
    }
    ok = ok && fsync(fd) == 0;
    // close stands first so that it runs even after a failed step.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path) == 0;
    if (!ok) {
        log_fn(LOG_LVL_ERROR, "write file(%s) failed: %s\r\n", path, strerror(errno));
        unlink(tmp.c_str());
    }
    return ok;
}
