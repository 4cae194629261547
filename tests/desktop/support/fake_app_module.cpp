// A stand-in for the module `app`, so that the shell's tests see the host
// window as the shell made it. FAKE_APP_MODE says what the entry does:
//   idle  (default) return 0 and leave the window alone;
//   child start `sleep 300` through the module's command runner and write
//         its pid to FAKE_APP_OUT;
//   fail  return 1;
//   throw hand uncaught errors to the module's crash hooks, as the module
//         does, then throw from three timers (two errors of one type, one
//         of another) and write "done" to FAKE_APP_OUT;
//   activate  take the handovers of second starts FAKE_APP_DELAY_MS after
//         the start (0 when unset), appending "activated" to FAKE_APP_OUT
//         for each;
// In every mode the arguments are written to FAKE_APP_ARGS, one per line.

#include "platform/command_runner.h"
#include "platform/host_interfaces.h"
#include "services/app_exception.h"
#include "services/error_hooks.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <stdexcept>

namespace {

void writeText(const QByteArray &path, const QByteArray &text, bool append = false)
{
    if (path.isEmpty())
        return;
    QFile f(QString::fromLocal8Bit(path));
    if (f.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)))
        f.write(text);
}

} // namespace

extern "C" Q_DECL_EXPORT int app_main(app::AppHost *host)
{
    writeText(qgetenv("FAKE_APP_ARGS"), host->arguments().join('\n').toUtf8());
    const QByteArray mode = qgetenv("FAKE_APP_MODE");
    if (mode == "fail")
        return 1;
    if (mode == "child") {
        QProcess *child = app::CommandRunner::startChild(QStringLiteral("sleep"), {QStringLiteral("300")},
                                                         QString(), QCoreApplication::instance());
        if (!child->waitForStarted(5000))
            return 1;
        writeText(qgetenv("FAKE_APP_OUT"), QByteArray::number(child->processId()));
    }
    if (mode == "activate") {
        QTimer::singleShot(qEnvironmentVariableIntValue("FAKE_APP_DELAY_MS"), QCoreApplication::instance(), [host] {
            host->setActivationHandler([] { writeText(qgetenv("FAKE_APP_OUT"), "activated\n", true); });
        });
    }
    if (mode == "throw") {
        host->setUncaughtErrorHandler([](QObject *receiver, std::exception_ptr error) {
            app::ErrorHooks::instance().handleUncaught(receiver, error);
        });
        auto *owner = QCoreApplication::instance();
        QTimer::singleShot(0, owner, [] { throw app::StateError(QStringLiteral("first")); });
        QTimer::singleShot(0, owner, [] { throw app::StateError(QStringLiteral("second")); });
        QTimer::singleShot(0, owner, [] { throw std::runtime_error("third"); });
        QTimer::singleShot(0, owner, [] { writeText(qgetenv("FAKE_APP_OUT"), "done"); });
    }
    return 0;
}
