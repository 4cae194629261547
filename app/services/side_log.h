#pragma once
// The side logs beside the executable (crash.log, update.log,
// firestore.log): one line per entry, "<local date-time> <message>". The
// writers never fail their caller and the line is on disk when they return.

#include <QString>

#include <chrono>

namespace app {

// Local time in extended ISO 8601 form without zone, with milliseconds and
// the microseconds only when they are not zero:
// "2026-12-14T14:18:15.123" or "2026-12-14T14:18:15.123456".
QString formatLogTimestamp(std::chrono::system_clock::time_point time);
QString formatLogTimestamp();   // now

// Appends "<now> <message>\n" to `fileName` in the exe folder; errors ignored.
void appendSideLog(const QString &fileName, const QString &message);

void writeCrashLog(const QString &message);    // crash.log
void writeUpdateLog(const QString &message);   // update.log
void writeCloudLog(const QString &message);    // firestore.log

} // namespace app
