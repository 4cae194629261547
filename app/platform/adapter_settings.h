#pragma once
// The IPv4 settings of the system's network adapters. Reads use `ip` (and
// NetworkManager for the DNS servers it holds); changes go to the adapter's
// active NetworkManager connection profile through `nmcli` and are put in
// force at once. Commands get argument lists only; what they are given is
// the caller's to check.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

class CommandRunner;
struct CommandResult;

struct AdapterAddress {
    QString address;
    std::optional<int> prefixLength;   // none when ip gave none
    bool dynamic = false;              // from a DHCP lease (it has a lifetime)
};

// What became of a change.
struct AdapterChange {
    enum class Outcome {
        done,
        notRun,               // a command could not run or did not end
        refused,              // a command said no
        notAuthorized,        // ... for lack of administrator rights
        noActiveConnection,   // the adapter has no active profile to change
        noNetworkManager,     // nmcli is not installed
    };
    Outcome outcome = Outcome::done;
    QString detail;   // notRun: why; refused: what the command said
};

class AdapterSettings : public QObject {
    Q_OBJECT
public:
    // Results arrive on the event loop, only while `context` exists (when
    // one is given).
    using ChangeDone = std::function<void(const AdapterChange &)>;

    explicit AdapterSettings(QObject *parent = nullptr);

    // The adapters other than loopback, in the order the system lists them;
    // none when they cannot be listed.
    void listAdapters(QObject *context, std::function<void(const QStringList &)> done);
    // The adapter's IPv4 addresses in order; none when they cannot be read.
    void readAddresses(const QString &adapter, QObject *context,
                       std::function<void(const std::optional<QList<AdapterAddress>> &)> done);
    // The gateway of the adapter's default route; empty when there is none.
    void readDefaultGateway(const QString &adapter, QObject *context, std::function<void(const QString &)> done);
    // The DNS servers NetworkManager holds for the adapter, as it lists
    // them; none without NetworkManager.
    void readDnsServers(const QString &adapter, QObject *context, std::function<void(const QStringList &)> done);

    // Address, gateway and DNS servers from DHCP.
    void applyDhcp(const QString &adapter, QObject *context, ChangeDone done);
    // A static address/prefix, a gateway (empty: none) and the DNS servers
    // in order (empty: left as they are).
    void applyStatic(const QString &adapter, const QString &address, int prefixLength, const QString &gateway,
                     const QStringList &dnsServers, QObject *context, ChangeDone done);

private:
    struct Change;
    void run(const QString &program, const QStringList &arguments, QObject *context,
             std::function<void(const CommandResult &)> done);
    void startChange(const std::shared_ptr<Change> &change);

    CommandRunner *runner_;
};

} // namespace app
