#pragma once
// The static-IP tool: lists the network adapters, reads one adapter's IPv4
// configuration and switches an adapter to DHCP or to a static address,
// mask, gateway and up to two DNS servers, through the system's adapter
// settings (platform/adapter_settings.h). Every address and mask is checked
// strictly before it reaches the system.
//
// The tool keeps no state: each screen makes its own instance.

#include "services/app_exception.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace app {

struct NetshAdapter {
    QString interfaceName;
    QString address;   // first IPv4 address, empty when none
    bool operator==(const NetshAdapter &) const = default;
};

struct AdapterIpConfig {
    QString ipAddress;
    QString subnetMask;
    QString defaultGateway;
    std::optional<QString> primaryDns;
    std::optional<QString> secondaryDns;
    bool dhcpEnabled = false;
    bool operator==(const AdapterIpConfig &) const = default;
};

// A change failed; the message is for the user.
APP_DECLARE_EXCEPTION(NetworkConfigException);
// The system refused a change for lack of administrator rights.
APP_DECLARE_EXCEPTION(NetworkAdminRightsException);

class AdapterSettings;
struct AdapterChange;

class NetworkConfigService : public QObject {
    Q_OBJECT
public:
    // Results arrive on the event loop, only while `context` exists.
    using ApplyDone = std::function<void(std::exception_ptr error)>;   // null: done

    explicit NetworkConfigService(QObject *parent = nullptr);

    // Never fail: an error gives what was collected so far, empty text or
    // none.
    void listAdapters(QObject *context, std::function<void(const QList<NetshAdapter> &)> done);
    void readAdapterAddress(const QString &interfaceName, QObject *context,
                            std::function<void(const QString &)> done);
    void readAdapterConfig(const QString &interfaceName, QObject *context,
                           std::function<void(const std::optional<AdapterIpConfig> &)> done);

    // Fail with NetworkAdminRightsException or NetworkConfigException.
    void applyDhcp(const QString &interfaceName, QObject *context, ApplyDone done);
    void applyStaticIp(const QString &interfaceName, const QString &ipAddress, const QString &subnetMask,
                       const QString &defaultGateway, const QString &primaryDns, const QString &secondaryDns,
                       QObject *context, ApplyDone done);

    // Four decimal parts 0-255 of 1-3 digits without leading zeros.
    static bool isValidIpAddress(const QString &text);
    // A valid address whose one-bits run contiguously from the top.
    static bool isValidSubnetMask(const QString &text);
    static QString classfulSubnetMask(const QString &address);
    // "255.255.255.0" for 24; outside 0-32 also "255.255.255.0".
    static QString prefixLengthToMask(int prefixLength);

private:
    void listFrom(QList<QString> names, QList<NetshAdapter> collected, QObject *context,
                  std::function<void(const QList<NetshAdapter> &)> done);
    void readGatewayAndDns(const QString &interfaceName, AdapterIpConfig config, QObject *context,
                           std::function<void(const std::optional<AdapterIpConfig> &)> done);

    AdapterSettings *settings_;
};

} // namespace app
