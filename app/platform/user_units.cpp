#include "platform/user_units.h"

#include "platform/command_runner.h"

#include <QRegularExpression>

namespace app {

namespace {

constexpr char kSystemctl[] = "systemctl";
constexpr int kCommandTimeoutMs = 60000;
// Exit code systemctl gives for "insufficient privileges" (LSB).
constexpr int kNoPrivilegeExitCode = 4;

bool accessDenied(const CommandResult &result)
{
    const QString text = result.errorOutputText().toLower();
    return result.exitCode == kNoPrivilegeExitCode || text.contains(QLatin1String("access denied")) ||
           text.contains(QLatin1String("access is denied")) ||
           text.contains(QLatin1String("interactive authentication required"));
}

} // namespace

UnitState parseUnitState(const QString &showOutput)
{
    static const QRegularExpression load(QStringLiteral("^LoadState=(\\S*)"), QRegularExpression::MultilineOption);
    static const QRegularExpression active(QStringLiteral("^ActiveState=(\\S*)"), QRegularExpression::MultilineOption);
    return {load.match(showOutput).captured(1), active.match(showOutput).captured(1)};
}

UserUnits::UserUnits(QObject *parent) : QObject(parent), runner_(new CommandRunner(this)) {}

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
                  QStringLiteral("--property=ActiveState")},
                 context, [done = std::move(done)](const CommandResult &result) {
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

void UserUnits::change(const QString &verb, const QString &unit, QObject *context,
                       std::function<void(const UnitChange &)> done)
{
    runSystemctl({verb, unit}, context, [done = std::move(done)](const CommandResult &result) {
        UnitChange change;
        if (result.succeeded()) {
            done(change);
            return;
        }
        if (result.started && accessDenied(result)) {
            change.outcome = UnitChange::Outcome::denied;
            done(change);
            return;
        }
        change.outcome = UnitChange::Outcome::failed;
        if (result.started && !result.timedOut)
            change.exitCode = result.exitCode;
        change.details = result.started ? result.errorOutputText().trimmed() : result.errorText;
        done(change);
    });
}

} // namespace app
