/*
 * Builds local-time stamps and appends one entry at a time to log files in the executable's
 * folder; the named writers differ only in the file name they pass on.
 */
#include "services/side_log.h"

#include "platform/safe_file.h"
#include "services/app_folders.h"

#include <cstdio>
#include <ctime>

namespace app {

QString formatLogTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const long long us = duration_cast<microseconds>(time.time_since_epoch()).count();
    long long secs = us / 1000000;
    long long frac = us % 1000000;
    // Integer division truncates toward zero, so times before 1970 leave a negative remainder. One
    // microsecond before the epoch gives secs 0 and frac -1, corrected to secs -1 and frac 999999.
    if (frac < 0) {
        frac += 1000000;
        secs -= 1;
    }
    const time_t t = (time_t)secs;
    struct tm tm = {};
    localtime_r(&t, &tm);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          (int)(frac / 1000));
    // A frac of 123456 has printed "123" above and gets "456" appended at offset n; 123000 stays
    // at three digits.
    if (frac % 1000 != 0)
        std::snprintf(buf + n, sizeof buf - (size_t)n, "%03d", (int)(frac % 1000));
    return QString::fromLatin1(buf);
}

QString formatLogTimestamp()
{
    return formatLogTimestamp(std::chrono::system_clock::now());
}

void appendSideLog(const QString &fileName, const QString &message)
{
    try {
        const QString line = formatLogTimestamp() + ' ' + message + '\n';
        appendToFile(exeFolder() + '/' + fileName, line.toUtf8());
    } catch (...) {
        // Logging never fails its caller.
    }
}

void writeCrashLog(const QString &message)
{
    appendSideLog(QStringLiteral("crash.log"), message);
}

void writeUpdateLog(const QString &message)
{
    appendSideLog(QStringLiteral("update.log"), message);
}

void writeCloudLog(const QString &message)
{
    appendSideLog(QStringLiteral("firestore.log"), message);
}

} // namespace app
