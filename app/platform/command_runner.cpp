/*
 * Runs child processes through QProcess in three ways: on the event loop with a callback, blocking
 * until the end, or long-lived and handed to the caller. All three set the process up in
 * prepareProcess, which also ties it to the parent's life before it starts. The first two report
 * through collectResult or notStarted, so their callers read the same CommandResult.
 */
#include "platform/command_runner.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace app {

namespace {

void prepareProcess(QProcess &process, const QString &program, const QStringList &arguments,
                    const CommandOptions &options)
{
    process.setProgram(program);
    process.setArguments(arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (!options.environment.isEmpty())
        process.setProcessEnvironment(options.environment);
    CommandRunner::bindToParentLifetime(process);
}

// Called after the child has ended. A killed or crashed child keeps exit code -1 and gets an
// errorText, so succeeded() is false for it.
CommandResult collectResult(QProcess &process, bool timedOut)
{
    CommandResult r;
    r.started = true;
    r.timedOut = timedOut;
    r.standardOutput = process.readAllStandardOutput();
    r.standardError = process.readAllStandardError();
    if (!timedOut && process.exitStatus() == QProcess::NormalExit)
        r.exitCode = process.exitCode();
    else
        r.errorText = timedOut ? QStringLiteral("timed out") : process.errorString();
    return r;
}

CommandResult notStarted(const QProcess &process)
{
    CommandResult r;
    r.errorText = process.errorString();
    return r;
}

} // namespace

CommandRunner::CommandRunner(QObject *parent) : QObject(parent) {}

void CommandRunner::bindToParentLifetime(QProcess &process)
{
    // Taken before the fork: in the child, getppid() gives this value just as long as the parent
    // lives.
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: only async-signal-safe
        // calls here. The child stays in our process group (no setsid).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)   // the parent died before prctl
            ::_exit(127);
    });
}

void CommandRunner::run(const QString &program, const QStringList &arguments,
                        const CommandOptions &options, QObject *context,
                        std::function<void(const CommandResult &)> done)
{
    auto *process = new QProcess(this);
    prepareProcess(*process, program, arguments, options);
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    // The QPointer turns null when the context is destroyed. hasContext tells that case from a
    // caller who gave no context and wants the result regardless.
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto finish = [process, guard, hasContext, done](const CommandResult &result) {
        // finish runs inside a signal of the process, so the process may not be deleted at once.
        // Its timer is a child and goes with it.
        process->deleteLater();
        if (done && (!hasContext || guard))
            done(result);
    };
    connect(process, &QProcess::errorOccurred, this, [process, finish](QProcess::ProcessError e) {
        // Other errors, such as a crash or the kill at the time limit, are followed by finished().
        // Reporting them here too would call `done` twice.
        if (e == QProcess::FailedToStart)
            finish(notStarted(*process));
    });
    connect(process, &QProcess::finished, this, [process, finish, timedOut] {
        finish(collectResult(*process, *timedOut));
    });
    connect(timer, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        // The flag is set before the kill, so the finished handler knows why the child ended.
        process->kill();
    });
    process->start();
    if (!options.standardInput.isEmpty())
        process->write(options.standardInput);
    // A child that reads its input to the end would otherwise wait for more. Data already written
    // is still delivered first.
    process->closeWriteChannel();
    if (options.timeoutMs > 0)
        timer->start(options.timeoutMs);
}

CommandResult CommandRunner::runAndWait(const QString &program, const QStringList &arguments,
                                        const CommandOptions &options)
{
    QProcess process;
    prepareProcess(process, program, arguments, options);
    process.start();
    if (!process.waitForStarted(-1))
        return notStarted(process);
    if (!options.standardInput.isEmpty())
        process.write(options.standardInput);
    process.closeWriteChannel();
    bool timedOut = false;
    if (!process.waitForFinished(options.timeoutMs > 0 ? options.timeoutMs : -1)) {
        timedOut = true;
        process.kill();
        // The second wait lets the killed child end, so that what it had printed can be collected.
        process.waitForFinished(-1);
    }
    return collectResult(process, timedOut);
}

QProcess *CommandRunner::startChild(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, QObject *parent)
{
    auto *process = new QProcess(parent);
    CommandOptions options;
    options.workingDirectory = workingDirectory;
    prepareProcess(*process, program, arguments, options);
    // Does not wait for the start: a failure reaches the caller through errorOccurred. The input
    // channel stays open.
    process->start();
    return process;
}

} // namespace app
