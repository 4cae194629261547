#pragma once
// systemd user units of the logged-on user, through `systemctl --user`:
// their state, and starting and stopping them.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

class CommandRunner;
struct CommandResult;

// The unit's state as systemd names it ("loaded", "not-found"; "active",
// "inactive", "failed", "activating", ...); empty when not told.
struct UnitState {
    QString loadState;
    QString activeState;
    std::optional<int> exitStatus;   // of the server's last run, when it ended
};

// The state in the output of `systemctl show --property=LoadState
// --property=ActiveState --property=ExecMainStatus`.
UnitState parseUnitState(const QString &showOutput);

// What became of a start, a stop or an installation.
struct UnitChange {
    // noManager: no systemd user manager answers (none runs for this
    // session, or the session's bus is not known to the program).
    enum class Outcome { done, denied, failed, noManager };
    Outcome outcome = Outcome::done;
    std::optional<int> exitCode;   // failed: systemctl's exit code when it ran to its end
    QString details;               // failed: what systemctl said, or why it did not run
};

class UserUnits : public QObject {
    Q_OBJECT
public:
    explicit UserUnits(QObject *parent = nullptr);

    // Results arrive on the event loop, only while `context` exists.
    // The unit's state; none when systemctl cannot answer (no user manager).
    void queryState(const QString &unit, QObject *context, std::function<void(const std::optional<UnitState> &)> done);
    // Asks systemd to start or stop the unit; `done` hears whether it took
    // the job, not when the unit got there.
    void start(const QString &unit, QObject *context, std::function<void(const UnitChange &)> done);
    void stop(const QString &unit, QObject *context, std::function<void(const UnitChange &)> done);
    // Puts the unit file `unit` with `text` among the user's units
    // (unitFolder()) and has the user manager read it again; when the file
    // holds that text already, the manager is asked only with `reload`.
    void install(const QString &unit, const QByteArray &text, bool reload, QObject *context,
                 std::function<void(const UnitChange &)> done);

    // $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user).
    static QString unitFolder();
    // A value for a unit file: `%` doubled (systemd's specifiers), and in
    // double quotes with `\` and `"` escaped when `quoted`.
    static QString unitValue(const QString &value, bool quoted);

private:
    void change(const QString &verb, const QString &unit, QObject *context,
                std::function<void(const UnitChange &)> done);
    void runSystemctl(const QStringList &arguments, QObject *context,
                      std::function<void(const CommandResult &)> done);

    CommandRunner *runner_;
};

} // namespace app
