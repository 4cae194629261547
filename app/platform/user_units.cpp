/*
 * Drives the user's systemd manager by running systemctl and translating its exit code and error
 * text into small result types. All commands pass through runSystemctl(), which adds `--user` and
 * the time limit; callbacks then sort the result. Installing a unit first compares and writes the
 * file and only then asks the manager to reload, so the manager reads the new text.
 */
#include "platform/user_units.h"

#include "platform/command_runner.h"
#include "platform/safe_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <QRegularExpression>

namespace app {

namespace {

constexpr char kSystemctl[] = "systemctl";
constexpr int kCommandTimeoutMs = 60000;
// Exit code systemctl gives for "insufficient privileges" (LSB).
constexpr int kNoPrivilegeExitCode = 4;

// systemctl's words when no user manager can be reached.
bool noManager(const CommandResult &result)
{
    // A missing manager is recognised by its message alone, so these words must match what
    // systemctl prints.
    const QString text = result.errorOutputText();
    return text.contains(QLatin1String("Failed to connect to bus")) ||
           text.contains(QLatin1String("Failed to connect to user scope bus")) ||
           text.contains(QLatin1String("$DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR not defined"));
}

bool accessDenied(const CommandResult &result)
{
    // Lower case, so the phrases below match however they are capitalised. Either the exit code or
    // one of the phrases is enough.
    const QString text = result.errorOutputText().toLower();
    return result.exitCode == kNoPrivilegeExitCode || text.contains(QLatin1String("access denied")) ||
           text.contains(QLatin1String("access is denied")) ||
           text.contains(QLatin1String("interactive authentication required"));
}

} // namespace

// Each property is searched for on its own, so their order does not matter. "LoadState=loaded",
// "ActiveState=failed" and "ExecMainStatus=3" on separate lines give "loaded", "failed" and 3; a
// missing line leaves an empty string or no status.
UnitState parseUnitState(const QString &showOutput)
{
    static const QRegularExpression load(QStringLiteral("^LoadState=(\\S*)"), QRegularExpression::MultilineOption);
    static const QRegularExpression active(QStringLiteral("^ActiveState=(\\S*)"), QRegularExpression::MultilineOption);
    static const QRegularExpression status(QStringLiteral("^ExecMainStatus=(\\d+)$"), QRegularExpression::MultilineOption);
    UnitState state{load.match(showOutput).captured(1), active.match(showOutput).captured(1), std::nullopt};
    const QRegularExpressionMatch code = status.match(showOutput);
    if (code.hasMatch())
        state.exitStatus = code.captured(1).toInt();
    return state;
}

UserUnits::UserUnits(QObject *parent) : QObject(parent), runner_(new CommandRunner(this)) {}

// `--user` goes before the verb, so no caller can reach the system manager by leaving it out.
void UserUnits::runSystemctl(const QStringList &arguments, QObject *context,
                             std::function<void(const CommandResult &)> done)
{
    CommandOptions options;
    options.timeoutMs = kCommandTimeoutMs;
    runner_->run(QLatin1String(kSystemctl), QStringList{QStringLiteral("--user")} + arguments, options, context,
                 std::move(done));
}

void UserUnits::queryState(const QString &unit, QObject *context,
                           std::function<void(const std::optional<UnitState> &)> done)
{
    runSystemctl({QStringLiteral("show"), unit, QStringLiteral("--property=LoadState"),
                  QStringLiteral("--property=ActiveState"), QStringLiteral("--property=ExecMainStatus")},
                 context, [done = std::move(done)](const CommandResult &result) {
                     // A failed command becomes nullopt, which keeps "could not ask" apart from a
                     // state with empty fields.
                     done(result.succeeded() ? std::optional<UnitState>(parseUnitState(result.outputText()))
                                             : std::nullopt);
                 });
}

void UserUnits::start(const QString &unit, QObject *context, std::function<void(const UnitChange &)> done)
{
    change(QStringLiteral("start"), unit, context, std::move(done));
}

void UserUnits::stop(const QString &unit, QObject *context, std::function<void(const UnitChange &)> done)
{
    change(QStringLiteral("stop"), unit, context, std::move(done));
}

// Sorts the result in a fixed order: success, no manager, denied, then everything else as failed.
// Only the last fills in the exit code and details.
void UserUnits::change(const QString &verb, const QString &unit, QObject *context,
                       std::function<void(const UnitChange &)> done)
{
    runSystemctl({verb, unit}, context, [done = std::move(done)](const CommandResult &result) {
        UnitChange change;
        if (result.succeeded()) {
            done(change);
            return;
        }
        // Without a started process there is no error output to search, so the message tests apply
        // only to a command that ran.
        if (result.started && noManager(result)) {
            change.outcome = UnitChange::Outcome::noManager;
            done(change);
            return;
        }
        if (result.started && accessDenied(result)) {
            change.outcome = UnitChange::Outcome::denied;
            done(change);
            return;
        }
        change.outcome = UnitChange::Outcome::failed;
        // A command cut off by the time limit has no exit code of its own, so the field stays
        // empty.
        if (result.started && !result.timedOut)
            change.exitCode = result.exitCode;
        change.details = result.started ? result.errorOutputText().trimmed() : result.errorText;
        done(change);
    });
}

QString UserUnits::unitFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
}

// With `quoted`, the value 50% "a\b" becomes "50%% \"a\\b\"", outer quotes included.
QString UserUnits::unitValue(const QString &value, bool quoted)
{
    QString text = value;
    text.replace('%', QStringLiteral("%%"));
    if (!quoted)
        return text;
    // Backslashes go first; the other way round, those added before the quotes would be doubled as
    // well.
    text.replace('\\', QStringLiteral("\\\\")).replace('"', QStringLiteral("\\\""));
    return '"' + text + '"';
}

// After a failed reload the new text is already on disk, so a repeated call needs `reload` to make
// the manager read it.
void UserUnits::install(const QString &unit, const QByteArray &text, bool reload, QObject *context,
                        std::function<void(const UnitChange &)> done)
{
    const QString path = unitFolder() + '/' + unit;
    QFile current(path);
    // A file that is missing or cannot be read counts as different and is written.
    const bool same = current.open(QIODevice::ReadOnly) && current.readAll() == text;
    if (same && !reload) {
        // Nothing is run here, so `done` is called before install() returns, as it is after a
        // failed write below.
        done(UnitChange{});
        return;
    }
    // With equal text and `reload` set, the write is skipped and only the manager is asked.
    if (!same && (!QDir().mkpath(unitFolder()) || !writeFileAtomically(path, text))) {
        UnitChange change;
        change.outcome = UnitChange::Outcome::failed;
        change.details = QStringLiteral("Cannot write %1").arg(path);
        done(change);
        return;
    }
    // The manager reads unit files at its start and on a reload only.
    runSystemctl({QStringLiteral("daemon-reload")}, context, [done = std::move(done)](const CommandResult &result) {
        UnitChange change;
        if (result.succeeded()) {
            done(change);
            return;
        }
        // Unlike in change(), the exit code and details are filled in for a missing manager too.
        change.outcome = result.started && noManager(result) ? UnitChange::Outcome::noManager
                                                              : UnitChange::Outcome::failed;
        if (result.started && !result.timedOut)
            change.exitCode = result.exitCode;
        change.details = result.started ? result.errorOutputText().trimmed() : result.errorText;
        done(change);
    });
}

} // namespace app
