#pragma once
// Child commands: a program and an argument list (never a shell line). Every
// child gets a parent-death signal and stays in the program's process group,
// so it ends with the desktop program however that ends (also by kill -9).
//
// Children must be started from the main thread: the parent-death signal
// fires when the thread that started the child ends.

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

namespace app {

struct CommandResult {
    bool started = false;    // false: the program could not be run at all
    bool timedOut = false;   // killed after the time limit
    int exitCode = -1;       // -1 unless the child exited normally
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText;       // why it did not start or did not finish

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
    QString outputText() const { return QString::fromUtf8(standardOutput); }
    QString errorOutputText() const { return QString::fromUtf8(standardError); }
};

struct CommandOptions {
    int timeoutMs = 30000;            // <= 0: no limit
    QString workingDirectory;         // empty: the program's own
    QProcessEnvironment environment;  // empty: inherited
    QByteArray standardInput;         // written and closed after start
};

class CommandRunner : public QObject {
    Q_OBJECT
public:
    explicit CommandRunner(QObject *parent = nullptr);

    // Runs the command on the event loop; `done` is called once with the
    // result, and only while `context` (when given) still exists.
    void run(const QString &program, const QStringList &arguments, const CommandOptions &options,
             QObject *context, std::function<void(const CommandResult &)> done);

    // Runs the command and waits for its end (short tools only).
    static CommandResult runAndWait(const QString &program, const QStringList &arguments,
                                    const CommandOptions &options = {});

    // Starts a long-lived child owned by `parent`; the caller watches it
    // through QProcess's signals.
    static QProcess *startChild(const QString &program, const QStringList &arguments,
                                const QString &workingDirectory, QObject *parent);

    // Applies the parent-death signal to a process about to be started.
    static void bindToParentLifetime(QProcess &process);
};

} // namespace app
