#include "services/network_config_service.h"

#include "platform/command_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

namespace app {

namespace {

constexpr char kAdminRightsMessage[] = "Administrator privileges required";
constexpr int kCommandTimeoutMs = 30000;

const QString kIp = QStringLiteral("ip");
const QString kNmcli = QStringLiteral("nmcli");

QJsonArray jsonArrayOf(const CommandResult &r)
{
    return QJsonDocument::fromJson(r.standardOutput).array();
}

// The IPv4 entries of `ip -j -4 addr show dev NAME`.
QJsonArray ipv4Addresses(const CommandResult &r)
{
    QJsonArray addresses;
    for (const QJsonValue link : jsonArrayOf(r)) {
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
        if (!line.startsWith(field + ':'))
            continue;
        QString value;
        const QString raw = line.mid(field.size() + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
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
    static const char *const signs[] = {"insufficient privileges", "not authorized", "permission denied",
                                        "requires elevation", "access is denied"};
    const QString lower = error.toLower();
    for (const char *sign : signs) {
        if (lower.contains(QLatin1String(sign)))
            return true;
    }
    return error.contains(QStringLiteral("الوصول مرفوض")) || (r.exitCode == 1 && error.isEmpty());
}

int maskPrefixLength(const QString &mask)
{
    quint32 value = 0;
    for (const QString &part : mask.split('.'))
        value = (value << 8) | part.toUInt();
    int length = 0;
    while (length < 32 && (value & (0x80000000u >> length)))
        ++length;
    return length;
}

} // namespace

struct NetworkConfigService::Change {
    QString interfaceName;
    QString refusedPrefix;   // the command said no
    QString failedPrefix;    // anything else went wrong
    QStringList addressSettings;
    QList<QStringList> dnsSettings;   // outcomes not looked at
    QObject *context = nullptr;
    ApplyDone done;
    QString profile;

    std::exception_ptr judge(const CommandResult &r) const
    {
        if (!r.started || r.timedOut)
            return std::make_exception_ptr(NetworkConfigException(failedPrefix + r.errorText));
        if (r.exitCode == 0)
            return nullptr;
        const QString error = r.errorOutputText().trimmed();
        if (isAdminRefusal(r, error))
            return std::make_exception_ptr(NetworkAdminRightsException(QLatin1String(kAdminRightsMessage)));
        return std::make_exception_ptr(NetworkConfigException(refusedPrefix + error));
    }
    QStringList modify(const QStringList &settings) const
    {
        return QStringList{QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("id"), profile} +
               settings;
    }
};

NetworkConfigService::NetworkConfigService(QObject *parent)
    : QObject(parent), runner_(new CommandRunner(this))
{
}

void NetworkConfigService::run(const QString &program, const QStringList &arguments, QObject *context,
                               std::function<void(const CommandResult &)> done)
{
    CommandOptions options;
    options.timeoutMs = kCommandTimeoutMs;
    runner_->run(program, arguments, options, context, std::move(done));
}

bool NetworkConfigService::isValidIpAddress(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

bool NetworkConfigService::isValidSubnetMask(const QString &text)
{
    if (!isValidIpAddress(text))
        return false;
    quint32 value = 0;
    for (const QString &part : text.split('.'))
        value = (value << 8) | part.toUInt();
    const quint32 inverted = ~value;
    return value == 0 || ((inverted + 1) & inverted) == 0;
}

QString NetworkConfigService::classfulSubnetMask(const QString &address)
{
    const QStringList parts = address.split('.');
    if (parts.size() != 4)
        return QStringLiteral("255.255.255.0");
    bool ok = false;
    int first = parts[0].trimmed().toInt(&ok);
    if (!ok)
        first = 192;
    if (first >= 1 && first <= 126)
        return QStringLiteral("255.0.0.0");
    if (first >= 128 && first <= 191)
        return QStringLiteral("255.255.0.0");
    return QStringLiteral("255.255.255.0");
}

QString NetworkConfigService::prefixLengthToMask(int prefixLength)
{
    if (prefixLength < 0 || prefixLength > 32)
        return QStringLiteral("255.255.255.0");
    const quint32 mask = prefixLength == 0 ? 0 : 0xffffffffu << (32 - prefixLength);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(mask >> 24)
        .arg((mask >> 16) & 0xff)
        .arg((mask >> 8) & 0xff)
        .arg(mask & 0xff);
}

void NetworkConfigService::listAdapters(QObject *context,
                                        std::function<void(const QList<NetshAdapter> &)> done)
{
    run(kIp, {QStringLiteral("-j"), QStringLiteral("link"), QStringLiteral("show")}, context,
        [this, context, done](const CommandResult &r) {
            if (!r.succeeded())
                return done({});
            QList<QString> names;
            for (const QJsonValue link : jsonArrayOf(r)) {
                const QJsonObject o = link.toObject();
                const QString name = o.value(QStringLiteral("ifname")).toString();
                if (name.isEmpty() || o.value(QStringLiteral("link_type")).toString() == QLatin1String("loopback"))
                    continue;
                names.append(name);
            }
            listFrom(names, {}, context, done);
        });
}

// One adapter after the other, in the order the system lists them.
void NetworkConfigService::listFrom(QList<QString> names, QList<NetshAdapter> collected, QObject *context,
                                    std::function<void(const QList<NetshAdapter> &)> done)
{
    if (names.isEmpty())
        return done(collected);
    const QString name = names.takeFirst();
    readAdapterAddress(name, context, [=, this](const QString &address) mutable {
        collected.append({name, address});
        listFrom(names, collected, context, done);
    });
}

void NetworkConfigService::readAdapterAddress(const QString &interfaceName, QObject *context,
                                              std::function<void(const QString &)> done)
{
    run(kIp, {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("show"),
              QStringLiteral("dev"), interfaceName},
        context, [done](const CommandResult &r) {
            const QJsonArray addresses = r.succeeded() ? ipv4Addresses(r) : QJsonArray();
            done(addresses.isEmpty() ? QString()
                                     : addresses.first().toObject().value(QStringLiteral("local")).toString());
        });
}

void NetworkConfigService::readAdapterConfig(const QString &interfaceName, QObject *context,
                                             std::function<void(const std::optional<AdapterIpConfig> &)> done)
{
    run(kIp, {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("show"),
              QStringLiteral("dev"), interfaceName},
        context, [=, this](const CommandResult &r) {
            if (!r.succeeded())
                return done(std::nullopt);
            AdapterIpConfig config;
            // The last address counts; an address from a DHCP lease has a
            // lifetime, which ip marks as dynamic.
            for (const QJsonValue value : ipv4Addresses(r)) {
                const QJsonObject info = value.toObject();
                config.ipAddress = info.value(QStringLiteral("local")).toString();
                const QJsonValue prefix = info.value(QStringLiteral("prefixlen"));
                config.subnetMask = prefix.isDouble() ? prefixLengthToMask(prefix.toInt()) : QString();
                if (info.value(QStringLiteral("dynamic")).toBool())
                    config.dhcpEnabled = true;
            }
            if (config.subnetMask.isEmpty() && !config.ipAddress.isEmpty())
                config.subnetMask = classfulSubnetMask(config.ipAddress);
            readGatewayAndDns(interfaceName, config, context, done);
        });
}

void NetworkConfigService::readGatewayAndDns(const QString &interfaceName, AdapterIpConfig config,
                                             QObject *context,
                                             std::function<void(const std::optional<AdapterIpConfig> &)> done)
{
    run(kIp, {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
              QStringLiteral("default"), QStringLiteral("dev"), interfaceName},
        context, [=, this](const CommandResult &r) mutable {
            if (r.succeeded()) {
                const QJsonArray routes = jsonArrayOf(r);
                if (!routes.isEmpty())
                    config.defaultGateway = routes.first().toObject().value(QStringLiteral("gateway")).toString();
            }
            // The DNS servers belong to NetworkManager; without it there
            // are none to show.
            run(kNmcli, {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("IP4.DNS"),
                         QStringLiteral("device"), QStringLiteral("show"), interfaceName},
                context, [=](const CommandResult &dns) mutable {
                    QStringList servers;
                    if (dns.succeeded()) {
                        for (const QString &line : dns.outputText().split('\n')) {
                            const QString value = line.section(':', 1).trimmed();
                            if (line.startsWith(QStringLiteral("IP4.DNS")) && isValidIpAddress(value))
                                servers.append(value);
                        }
                    }
                    if (servers.size() > 0)
                        config.primaryDns = servers[0];
                    if (servers.size() > 1)
                        config.secondaryDns = servers[1];
                    done(config);
                });
        });
}

void NetworkConfigService::applyDhcp(const QString &interfaceName, QObject *context, ApplyDone done)
{
    auto change = std::make_shared<Change>();
    change->interfaceName = interfaceName;
    change->refusedPrefix = QStringLiteral("Failed to set DHCP: ");
    change->failedPrefix = QStringLiteral("Failed to configure DHCP: ");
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

void NetworkConfigService::applyStaticIp(const QString &interfaceName, const QString &ipAddress,
                                         const QString &subnetMask, const QString &defaultGateway,
                                         const QString &primaryDns, const QString &secondaryDns,
                                         QObject *context, ApplyDone done)
{
    QString invalid;
    if (!isValidIpAddress(ipAddress))
        invalid = QStringLiteral("Invalid IP address");
    else if (!isValidSubnetMask(subnetMask))
        invalid = QStringLiteral("Invalid subnet mask");
    else if (!defaultGateway.isEmpty() && !isValidIpAddress(defaultGateway))
        invalid = QStringLiteral("Invalid default gateway");
    if (!invalid.isEmpty()) {
        // Reported from the event loop like every other outcome.
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(this, [guard, context, done, invalid] {
            if (!context || guard)
                done(std::make_exception_ptr(NetworkConfigException(invalid)));
        }, Qt::QueuedConnection);
        return;
    }
    auto change = std::make_shared<Change>();
    change->interfaceName = interfaceName;
    change->refusedPrefix = QStringLiteral("Failed to set IP address: ");
    change->failedPrefix = QStringLiteral("Failed to configure static IP: ");
    change->addressSettings = {QStringLiteral("ipv4.method"), QStringLiteral("manual"),
                               QStringLiteral("ipv4.addresses"),
                               ipAddress + '/' + QString::number(maskPrefixLength(subnetMask)),
                               QStringLiteral("ipv4.gateway"), defaultGateway};
    if (!primaryDns.isEmpty() && isValidIpAddress(primaryDns)) {
        change->dnsSettings.append({QStringLiteral("ipv4.dns"), primaryDns});
        if (!secondaryDns.isEmpty() && isValidIpAddress(secondaryDns))
            change->dnsSettings.append({QStringLiteral("+ipv4.dns"), secondaryDns});
    }
    change->context = context;
    change->done = std::move(done);
    startChange(change);
}

// The adapter's active profile is changed (so the change survives a
// restart) and then put in force on the adapter: profile lookup, address
// settings, DNS settings, reapply. The lookup, the address settings and the
// reapply decide the outcome.
void NetworkConfigService::startChange(const std::shared_ptr<Change> &change)
{
    QObject *context = change->context;
    auto finish = [change](std::exception_ptr error) { change->done(error); };
    run(kNmcli, {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("GENERAL.CONNECTION"),
                 QStringLiteral("device"), QStringLiteral("show"), change->interfaceName},
        context, [=, this](const CommandResult &lookup) {
            if (std::exception_ptr error = change->judge(lookup))
                return finish(error);
            change->profile = terseValue(lookup.outputText(), QStringLiteral("GENERAL.CONNECTION"));
            if (change->profile.isEmpty() || change->profile == QLatin1String("--")) {
                return finish(std::make_exception_ptr(NetworkConfigException(
                    change->refusedPrefix + QStringLiteral("no active connection on ") + change->interfaceName)));
            }
            run(kNmcli, change->modify(change->addressSettings), context, [=, this](const CommandResult &address) {
                if (std::exception_ptr error = change->judge(address))
                    return finish(error);
                auto steps = std::make_shared<QList<QStringList>>();
                for (const QStringList &dns : change->dnsSettings)
                    steps->append(change->modify(dns));
                steps->append({QStringLiteral("device"), QStringLiteral("reapply"), change->interfaceName});
                auto next = std::make_shared<std::function<void()>>();
                *next = [=, this] {
                    const QStringList arguments = steps->takeFirst();
                    const bool last = steps->isEmpty();
                    run(kNmcli, arguments, context, [=](const CommandResult &r) {
                        if (!last)
                            return (*next)();
                        std::exception_ptr error = change->judge(r);
                        *next = nullptr;   // breaks the cycle through the captures
                        finish(error);
                    });
                };
                (*next)();
            });
        });
}

} // namespace app
