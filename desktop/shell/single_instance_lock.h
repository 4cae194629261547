#pragma once
// One desktop program at a time: an exclusive flock on a lock file named
// after the lock, in the user's runtime folder. The kernel drops the lock
// when the process ends, however it ends.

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

    // "Global\Tavrix_SingleInstance_Mutex" -> "Global_Tavrix_SingleInstance_Mutex.lock"
    static QString fileNameFor(const QString &name);

private:
    QString path_;
    int fd_ = -1;
};
