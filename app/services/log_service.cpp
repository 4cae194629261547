#include "services/log_service.h"

#include "platform/safe_file.h"
#include "services/app_exception.h"
#include "services/app_folders.h"
#include "services/side_log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace app {

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warning: return QStringLiteral("WARNING");
    case LogLevel::error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

LogService &LogService::instance()
{
    // Owned by the application object so that it goes before Qt does.
    static QPointer<LogService> service;
    if (!service)
        service = new LogService(QCoreApplication::instance());
    return *service;
}

LogService::LogService(QObject *parent) : QObject(parent) {}

void LogService::initialize()
{
    if (initialized_)
        return;
    logFile_ = appSupportFolder() + QStringLiteral("/tavrix.log");
    initialized_ = true;
    rotateLogFile();
}

void LogService::rotateLogFile()
{
    QFileInfo info(logFile_);
    if (!info.exists() || info.size() <= kRotateSize)
        return;
    // One rename replaces an older tavrix.log.old: there is never a moment
    // with the current log gone and the old one not yet in place.
    replaceFile(logFile_, logFile_ + QStringLiteral(".old"));
}

QString LogService::formatLogLine(LogLevel level, const QString &message)
{
    return '[' + formatLogTimestamp() + QStringLiteral("] ") +
           logLevelName(level).leftJustified(7, ' ') + ' ' + message;
}

void LogService::writeLogLine(LogLevel level, const QString &message)
{
    requireInitialized(initialized_, "LogService");
    appendToFile(logFile_, (formatLogLine(level, message) + '\n').toUtf8());
}

QString LogService::readLog() const
{
    requireInitialized(initialized_, "LogService");
    QFile file(logFile_);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void LogService::clearLog()
{
    requireInitialized(initialized_, "LogService");
    if (QFileInfo::exists(logFile_))
        writeFileAtomically(logFile_, QByteArray());
}

void logQuietly(LogLevel level, const QString &message)
{
    try {
        LogService::instance().writeLogLine(level, message);
    } catch (...) {
        // The logs never fail the caller.
    }
}

} // namespace app
