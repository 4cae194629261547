#pragma once
// The application log tavrix.log in the application data folder: one line
// per entry, "[<local date-time>] <LEVEL padded to 7> <message>". It is
// rotated to tavrix.log.old at start once it has passed 5 MiB.

#include <QObject>
#include <QString>

namespace app {

enum class LogLevel { debug, info, warning, error };

// "DEBUG", "INFO", "WARNING", "ERROR".
QString logLevelName(LogLevel level);

class LogService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRotateSize = 5 * 1024 * 1024;

    // The application-wide instance, created on first use.
    static LogService &instance();

    explicit LogService(QObject *parent = nullptr);

    // Creates the application data folder, takes tavrix.log there and
    // rotates it when it is too large. Later calls do nothing.
    void initialize();
    bool isInitialized() const { return initialized_; }
    QString logFilePath() const { return logFile_; }

    // Appends one line; the file is created by the first line.
    void writeLogLine(LogLevel level, const QString &message);
    // The whole log, or "" when there is none.
    QString readLog() const;
    // Empties an existing log; creates nothing.
    void clearLog();

    static QString formatLogLine(LogLevel level, const QString &message);

private:
    void rotateLogFile();

    QString logFile_;
    bool initialized_ = false;
};

// Writes a line for a service (the message carries the service's prefix)
// and swallows every error of the logging itself.
void logQuietly(LogLevel level, const QString &message);

} // namespace app
