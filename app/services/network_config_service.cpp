/*
 * Reads and changes an adapter's IPv4 settings by handing requests to AdapterSettings and
 * translating between its values and those of the screens. Reading a configuration is a chain of
 * callbacks, addresses first, then gateway, then DNS servers, with the partly filled result passed
 * along by value, so overlapping requests share no results. Changes answer through judged(), which
 * turns an outcome into null or an exception. A static address that fails the checks is answered
 * with an exception too, without reaching the system.
 */
#include "services/network_config_service.h"

#include "platform/adapter_settings.h"

#include <QPointer>
#include <QRegularExpression>

namespace app {

namespace {

constexpr char kAdminRightsMessage[] = "Administrator privileges required";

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

// The outcome of a change as the user reads it: `refusedPrefix` when the
// system said no, `failedPrefix` when anything else went wrong.
AdapterSettings::ChangeDone judged(const QString &interfaceName, const QString &refusedPrefix,
                                   const QString &failedPrefix, NetworkConfigService::ApplyDone done)
{
    // Captures copies, since the answer arrives after the caller's strings are gone.
    return [=](const AdapterChange &change) {
        switch (change.outcome) {
        case AdapterChange::Outcome::done:
            return done(nullptr);
        case AdapterChange::Outcome::notRun:
            return done(std::make_exception_ptr(NetworkConfigException(failedPrefix + change.detail)));
        case AdapterChange::Outcome::refused:
            return done(std::make_exception_ptr(NetworkConfigException(refusedPrefix + change.detail)));
        case AdapterChange::Outcome::notAuthorized:
            // This outcome has an exception type of its own, so a caller can tell missing rights
            // from other failures; the detail is not passed on.
            return done(std::make_exception_ptr(NetworkAdminRightsException(QLatin1String(kAdminRightsMessage))));
        case AdapterChange::Outcome::noNetworkManager:
            return done(std::make_exception_ptr(NetworkConfigException(QStringLiteral(
                "NetworkManager (nmcli) is needed to change the network settings, and it is not installed."))));
        case AdapterChange::Outcome::noActiveConnection:
            return done(std::make_exception_ptr(NetworkConfigException(
                refusedPrefix + QStringLiteral("no active connection on ") + interfaceName)));
        }
    };
}

} // namespace

NetworkConfigService::NetworkConfigService(QObject *parent)
    : QObject(parent), settings_(new AdapterSettings(this))
{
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
    // Zero is handled apart because a shift by 32 is undefined. For 20 the shift is 12, which
    // leaves 0xfffff000, or 255.255.240.0.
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
    settings_->listAdapters(context, [this, context, done](const QStringList &names) {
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
    // The next read starts only once this one has answered, which keeps the results in order. An
    // adapter without an address is still listed, with empty text.
    readAdapterAddress(name, context, [=, this](const QString &address) mutable {
        collected.append({name, address});
        listFrom(names, collected, context, done);
    });
}

void NetworkConfigService::readAdapterAddress(const QString &interfaceName, QObject *context,
                                              std::function<void(const QString &)> done)
{
    settings_->readAddresses(interfaceName, context, [done](const std::optional<QList<AdapterAddress>> &addresses) {
        // A failed read and an adapter without addresses both give empty text; the caller cannot
        // tell them apart.
        done(addresses && !addresses->isEmpty() ? addresses->first().address : QString());
    });
}

void NetworkConfigService::readAdapterConfig(const QString &interfaceName, QObject *context,
                                             std::function<void(const std::optional<AdapterIpConfig> &)> done)
{
    auto read = [=, this](const std::optional<QList<AdapterAddress>> &addresses) {
        // Only a failed read gives no configuration. An empty list goes on, so the gateway and DNS
        // servers are still read for an adapter without an address.
        if (!addresses)
            return done(std::nullopt);
        AdapterIpConfig config;
        // The last address counts; an address from a DHCP lease is marked
        // dynamic.
        for (const AdapterAddress &address : *addresses) {
            config.ipAddress = address.address;
            // Emptied when this address has no prefix length, so that the mask of an earlier
            // address is never paired with it.
            config.subnetMask = address.prefixLength ? prefixLengthToMask(*address.prefixLength) : QString();
            // Unlike the address and mask, the flag is not overwritten by later addresses: one
            // dynamic address is enough, even if the last one is static.
            if (address.dynamic)
                config.dhcpEnabled = true;
        }
        if (config.subnetMask.isEmpty() && !config.ipAddress.isEmpty())
            config.subnetMask = classfulSubnetMask(config.ipAddress);
        readGatewayAndDns(interfaceName, config, context, done);
    };
    settings_->readAddresses(interfaceName, context, read);
}

void NetworkConfigService::readGatewayAndDns(const QString &interfaceName, AdapterIpConfig config,
                                             QObject *context,
                                             std::function<void(const std::optional<AdapterIpConfig> &)> done)
{
    settings_->readDefaultGateway(interfaceName, context, [=, this](const QString &gateway) mutable {
        config.defaultGateway = gateway;
        // The DNS servers belong to NetworkManager; without it there are
        // none to show.
        settings_->readDnsServers(interfaceName, context, [=](const QStringList &listed) mutable {
            QStringList servers;
            for (const QString &server : listed) {
                // Servers that are not IPv4 are skipped before the places are given out, so the
                // first IPv4 server becomes the primary even when an IPv6 one is listed ahead of
                // it.
                if (isValidIpAddress(server))
                    servers.append(server);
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
    settings_->applyDhcp(interfaceName, context,
                         judged(interfaceName, QStringLiteral("Failed to set DHCP: "),
                                QStringLiteral("Failed to configure DHCP: "), std::move(done)));
}

void NetworkConfigService::applyStaticIp(const QString &interfaceName, const QString &ipAddress,
                                         const QString &subnetMask, const QString &defaultGateway,
                                         const QString &primaryDns, const QString &secondaryDns,
                                         QObject *context, ApplyDone done)
{
    // The first failed check decides the message. An empty gateway is allowed and handed on empty;
    // the DNS servers take no part here.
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
            // `context` may dangle by now, so it is only compared with null, which tells whether
            // one was given; the guard tells whether it still exists.
            if (!context || guard)
                done(std::make_exception_ptr(NetworkConfigException(invalid)));
        }, Qt::QueuedConnection);
        return;
    }
    QStringList dnsServers;
    // An invalid DNS server is left out without an error. The secondary counts only after a valid
    // primary, so a secondary alone leaves the list empty.
    if (!primaryDns.isEmpty() && isValidIpAddress(primaryDns)) {
        dnsServers.append(primaryDns);
        if (!secondaryDns.isEmpty() && isValidIpAddress(secondaryDns))
            dnsServers.append(secondaryDns);
    }
    settings_->applyStatic(interfaceName, ipAddress, maskPrefixLength(subnetMask), defaultGateway, dnsServers,
                           context,
                           judged(interfaceName, QStringLiteral("Failed to set IP address: "),
                                  QStringLiteral("Failed to configure static IP: "), std::move(done)));
}

} // namespace app
