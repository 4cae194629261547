#pragma once
// One desktop program at a time: an exclusive flock on a lock file named
// after the lock, in the user's runtime folder ($XDG_RUNTIME_DIR), or, when
// the session names none, in the user's cache folder. The kernel drops the
// lock when the process ends, however it ends. Beside the lock lies the
// socket through which a second start hands over to the running program
// (shell/instance_handover.h).

#include <QString>

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const QString &name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // False when another process holds the lock or it cannot be made.
    bool acquire();
    void release();
    QString path() const { return path_; }
    // The running program's handover socket.
    QString handoverPath() const { return handoverPath_; }

    // "Global\Tavrix_SingleInstance_Mutex" -> "Global_Tavrix_SingleInstance_Mutex.lock"
    static QString fileNameFor(const QString &name);
    // The folder of the lock: $XDG_RUNTIME_DIR, else <cache>/quorvale-sentrim
    // (made, private to the user, when missing); empty when neither can be
    // had.
    static QString lockFolder();

private:
    QString path_;
    QString handoverPath_;
    int fd_ = -1;
};
