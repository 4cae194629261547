/*
 * Builds `ip` and `nmcli` argument lists, runs them through one CommandRunner and turns the JSON
 * or terse text they print into lists, addresses and outcomes for the caller's callback. Each read
 * method is a single command whose callback parses the result. The two apply methods fill a Change
 * with nmcli settings and hand it to startChange, which runs its commands one after another, each
 * started from the callback of the one before. Those callbacks share the Change, which carries the
 * profile name from the lookup to the modify commands. outcomeOf sorts the results that decide a
 * change.
 */
#include "platform/adapter_settings.h"

#include "platform/command_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <memory>

namespace app {

namespace {

// The limit holds for one command, not for a whole change. A static change with two DNS servers
// runs five commands (lookup, addresses, two DNS steps, reapply), so it can take up to about 150 s
// before its callback is called.
constexpr int kCommandTimeoutMs = 30000;

const QString kIp = QStringLiteral("ip");
const QString kNmcli = QStringLiteral("nmcli");

QJsonArray jsonArrayOf(const CommandResult &r)
{
    // Output that is not JSON, or whose top level is not an array, gives an empty array, so
    // callers see "no entries" and not an error.
    return QJsonDocument::fromJson(r.standardOutput).array();
}

// The IPv4 entries of `ip -j -4 addr show dev NAME`.
QJsonArray ipv4Addresses(const CommandResult &r)
{
    QJsonArray addresses;
    for (const QJsonValue link : jsonArrayOf(r)) {
        // A missing or mistyped member turns into an empty object or array in Qt's JSON classes,
        // so a malformed link adds nothing and needs no check of its own.
        for (const QJsonValue info : link.toObject().value(QStringLiteral("addr_info")).toArray()) {
            if (info.toObject().value(QStringLiteral("family")).toString() == QLatin1String("inet"))
                addresses.append(info);
        }
    }
    return addresses;
}

// A value of nmcli's terse output, with its "\:" and "\\" escapes undone.
QString terseValue(const QString &output, const QString &field)
{
    for (const QString &line : output.split('\n')) {
        // The colon is part of the match, so a longer field name that begins with `field` is not
        // taken for it. The first matching line wins.
        if (!line.startsWith(field + ':'))
            continue;
        QString value;
        const QString raw = line.mid(field.size() + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // Skips the escaping backslash and keeps the character after it: `Office\: 2` becomes
            // `Office: 2`, and `\\` becomes a single backslash. A lone backslash at the very end
            // has nothing to escape and is kept.
            if (raw[i] == '\\' && i + 1 < raw.size())
                ++i;
            value += raw[i];
        }
        return value;
    }
    return QString();
}

// The signs of a refusal for lack of rights: NetworkManager's polkit
// answers, the system's "permission denied", and an exit code of 1 with
// nothing said.
bool isAdminRefusal(const CommandResult &r, const QString &error)
{
    // These must stay in lower case, because they are searched for in the lowered error text.
    static const char *const signs[] = {"insufficient privileges", "not authorized", "permission denied",
                                        "requires elevation", "access is denied"};
    const QString lower = error.toLower();
    for (const char *sign : signs) {
        if (lower.contains(QLatin1String(sign)))
            return true;
    }
    return error.contains(QStringLiteral("الوصول مرفوض")) || (r.exitCode == 1 && error.isEmpty());
}

// Sorts a finished command into an outcome. The order of the tests matters: a command that did not
// start or timed out has exit code -1 and would otherwise be taken for a refusal.
AdapterChange outcomeOf(const CommandResult &r)
{
    // The changes go through NetworkManager, which may not be installed.
    if (!r.started && QStandardPaths::findExecutable(kNmcli).isEmpty())
        return {AdapterChange::Outcome::noNetworkManager, QString()};
    // Here nmcli was found but could not be started, or it was killed at the time limit; errorText
    // says which.
    if (!r.started || r.timedOut)
        return {AdapterChange::Outcome::notRun, r.errorText};
    // An empty AdapterChange has the outcome `done`.
    if (r.exitCode == 0)
        return {};
    const QString error = r.errorOutputText().trimmed();
    if (isAdminRefusal(r, error))
        return {AdapterChange::Outcome::notAuthorized, QString()};
    return {AdapterChange::Outcome::refused, error};
}

} // namespace

// One change on its way through startChange. It is held by shared_ptr because the apply method has
// returned long before the last callback needs it.
struct AdapterSettings::Change {
    QString adapter;
    QStringList addressSettings;
    // Each inner list is the settings part of one modify command, run in this order.
    QList<QStringList> dnsSettings;   // outcomes not looked at
    QObject *context = nullptr;
    ChangeDone done;
    // Empty until the lookup has answered; modify() must not be used before that.
    QString profile;

    // Puts the settings, given as property and value in turn, behind the command that addresses
    // the profile by name.
    QStringList modify(const QStringList &settings) const
    {
        return QStringList{QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("id"), profile} +
               settings;
    }
};

// The runner is a child of this object, and its processes are children of the runner. Destroying
// this object therefore ends the pending commands too, and no callback is left holding a dead
// `this`.
AdapterSettings::AdapterSettings(QObject *parent) : QObject(parent), runner_(new CommandRunner(this)) {}

void AdapterSettings::run(const QString &program, const QStringList &arguments, QObject *context,
                          std::function<void(const CommandResult &)> done)
{
    CommandOptions options;
    options.timeoutMs = kCommandTimeoutMs;
    runner_->run(program, arguments, options, context, std::move(done));
}

void AdapterSettings::listAdapters(QObject *context, std::function<void(const QStringList &)> done)
{
    run(kIp, {QStringLiteral("-j"), QStringLiteral("link"), QStringLiteral("show")}, context,
        [done](const CommandResult &r) {
            QStringList names;
            if (r.succeeded()) {
                for (const QJsonValue link : jsonArrayOf(r)) {
                    const QJsonObject o = link.toObject();
                    const QString name = o.value(QStringLiteral("ifname")).toString();
                    // An entry without a name could not be passed to the other methods, which all
                    // address the adapter by name.
                    if (name.isEmpty() ||
                        o.value(QStringLiteral("link_type")).toString() == QLatin1String("loopback"))
                        continue;
                    names.append(name);
                }
            }
            done(names);
        });
}

void AdapterSettings::readAddresses(const QString &adapter, QObject *context,
                                    std::function<void(const std::optional<QList<AdapterAddress>> &)> done)
{
    run(kIp, {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("show"),
              QStringLiteral("dev"), adapter},
        context, [done](const CommandResult &r) {
            // nullopt means the command failed; an adapter that simply has no IPv4 address gives
            // an empty list instead.
            if (!r.succeeded())
                return done(std::nullopt);
            QList<AdapterAddress> addresses;
            for (const QJsonValue value : ipv4Addresses(r)) {
                const QJsonObject info = value.toObject();
                AdapterAddress a;
                a.address = info.value(QStringLiteral("local")).toString();
                const QJsonValue prefix = info.value(QStringLiteral("prefixlen"));
                // JSON numbers are doubles in Qt. Without this test a missing prefix would be read
                // as 0, which is a valid prefix length, instead of staying unset.
                if (prefix.isDouble())
                    a.prefixLength = prefix.toInt();
                a.dynamic = info.value(QStringLiteral("dynamic")).toBool();
                addresses.append(a);
            }
            done(addresses);
        });
}

void AdapterSettings::readDefaultGateway(const QString &adapter, QObject *context,
                                         std::function<void(const QString &)> done)
{
    run(kIp, {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
              QStringLiteral("default"), QStringLiteral("dev"), adapter},
        context, [done](const CommandResult &r) {
            const QJsonArray routes = r.succeeded() ? jsonArrayOf(r) : QJsonArray();
            // With several default routes on the adapter the first one listed is used. A route
            // that names no gateway gives an empty string, just like no route at all.
            done(routes.isEmpty() ? QString()
                                  : routes.first().toObject().value(QStringLiteral("gateway")).toString());
        });
}

void AdapterSettings::readDnsServers(const QString &adapter, QObject *context,
                                     std::function<void(const QStringList &)> done)
{
    run(kNmcli, {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("IP4.DNS"), QStringLiteral("device"),
                 QStringLiteral("show"), adapter},
        context, [done](const CommandResult &r) {
            QStringList servers;
            if (r.succeeded()) {
                for (const QString &line : r.outputText().split('\n')) {
                    // The servers come as numbered fields such as `IP4.DNS[1]:A`, so the name is
                    // matched without a colon and the value is all that follows the first colon,
                    // here `A`. terseValue would not do: it wants the colon right after the name
                    // and returns one value.
                    if (line.startsWith(QStringLiteral("IP4.DNS")))
                        servers.append(line.section(':', 1).trimmed());
                }
            }
            done(servers);
        });
}

void AdapterSettings::applyDhcp(const QString &adapter, QObject *context, ChangeDone done)
{
    auto change = std::make_shared<Change>();
    change->adapter = adapter;
    // The empty values clear the properties. Without them a static address and gateway set earlier
    // would stay in the profile beside the ones from the lease.
    change->addressSettings = {QStringLiteral("ipv4.method"), QStringLiteral("auto"),
                               QStringLiteral("ipv4.addresses"), QString(),
                               QStringLiteral("ipv4.gateway"), QString()};
    // The DNS servers from the lease again.
    change->dnsSettings = {{QStringLiteral("ipv4.dns"), QString(), QStringLiteral("ipv4.ignore-auto-dns"),
                            QStringLiteral("no")}};
    change->context = context;
    change->done = std::move(done);
    startChange(change);
}

void AdapterSettings::applyStatic(const QString &adapter, const QString &address, int prefixLength,
                                  const QString &gateway, const QStringList &dnsServers, QObject *context,
                                  ChangeDone done)
{
    auto change = std::make_shared<Change>();
    change->adapter = adapter;
    // The three properties go in one command, so the profile is not left with the manual method
    // but no address between two steps. An empty gateway clears the old one.
    change->addressSettings = {QStringLiteral("ipv4.method"), QStringLiteral("manual"),
                               QStringLiteral("ipv4.addresses"), address + '/' + QString::number(prefixLength),
                               QStringLiteral("ipv4.gateway"), gateway};
    for (const QString &server : dnsServers) {
        // The first server replaces the profile's list and the others are added to it: A and B
        // give `ipv4.dns A`, then `+ipv4.dns B`. With no servers there is no DNS step at all.
        change->dnsSettings.append(
            {change->dnsSettings.isEmpty() ? QStringLiteral("ipv4.dns") : QStringLiteral("+ipv4.dns"), server});
    }
    change->context = context;
    change->done = std::move(done);
    startChange(change);
}

// The adapter's active profile is changed (so the change survives a
// restart) and then put in force on the adapter: profile lookup, address
// settings, DNS settings, reapply. The lookup, the address settings and the
// reapply decide the outcome.
void AdapterSettings::startChange(const std::shared_ptr<Change> &change)
{
    // This raw pointer is used again in the later callbacks. That is sound because each of them
    // runs only while the context exists; once it is gone, the chain stops and the remaining
    // commands are not started.
    QObject *context = change->context;
    auto finish = [change](const AdapterChange &outcome) { change->done(outcome); };
    run(kNmcli, {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("GENERAL.CONNECTION"),
                 QStringLiteral("device"), QStringLiteral("show"), change->adapter},
        context, [=, this](const CommandResult &lookup) {
            const AdapterChange found = outcomeOf(lookup);
            if (found.outcome != AdapterChange::Outcome::done)
                return finish(found);
            change->profile = terseValue(lookup.outputText(), QStringLiteral("GENERAL.CONNECTION"));
            // nmcli prints `--` for a field without a value. Going on would ask for a profile of
            // that name, or of none.
            if (change->profile.isEmpty() || change->profile == QLatin1String("--"))
                return finish({AdapterChange::Outcome::noActiveConnection, QString()});
            run(kNmcli, change->modify(change->addressSettings), context, [=, this](const CommandResult &address) {
                const AdapterChange set = outcomeOf(address);
                // Stopping here leaves the adapter as it is, since nothing takes effect before the
                // reapply.
                if (set.outcome != AdapterChange::Outcome::done)
                    return finish(set);
                auto steps = std::make_shared<QList<QStringList>>();
                for (const QStringList &dns : change->dnsSettings)
                    steps->append(change->modify(dns));
                // The reapply must come last, because modify changes the stored profile and not
                // the running adapter. It also ensures that the list has at least one step for
                // takeFirst.
                steps->append({QStringLiteral("device"), QStringLiteral("reapply"), change->adapter});
                auto next = std::make_shared<std::function<void()>>();
                *next = [=, this] {
                    // For two DNS servers the list shrinks from three steps to two, one and none,
                    // so `last` is true for the reapply alone. A DNS step's result is dropped and
                    // the next step starts whatever it was.
                    const QStringList arguments = steps->takeFirst();
                    const bool last = steps->isEmpty();
                    run(kNmcli, arguments, context, [=](const CommandResult &r) {
                        if (!last)
                            return (*next)();
                        const AdapterChange outcome = outcomeOf(r);
                        *next = nullptr;   // breaks the cycle through the captures
                        finish(outcome);
                    });
                };
                (*next)();
            });
        });
}

} // namespace app
