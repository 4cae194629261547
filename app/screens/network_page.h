#pragma once
// The Network page: the ONVIF connection details, and the address under
// which the streaming server presents itself to recorders, chosen from the
// PC's own IPv4 addresses or typed by hand. Saving writes the address into
// the server's configuration files; the server takes it at its next start.

#include "screens/localized.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace app {

class CardFrame;
class ConfigService;
class FormField;
class InfoBar;
class OnvifConnectionCard;
class ProgressRing;

// One IPv4 address of one network adapter.
struct AdapterAddress {
    QString name;
    QString address;
    bool operator==(const AdapterAddress &) const = default;
    // "name (address)"
    QString label() const;
};

// The adapters' IPv4 addresses in the order the system reports them,
// without loopback (127.0.0.0/8) and link-local (169.254.0.0/16) ones.
QList<AdapterAddress> listAdapterAddresses();

class NetworkPage : public Localized<QWidget> {
    Q_OBJECT
public:
    using AdapterSource = std::function<QList<AdapterAddress>()>;
    static constexpr char kManualEntry[] = "__manual__";

    // `exeFolder`: where the install layout is looked for (empty: the
    // running executable's folder).
    explicit NetworkPage(QWidget *parent = nullptr, const QString &exeFolder = QString());
    ~NetworkPage() override;

    // Replaces the system's adapter list (tests); set before the event loop
    // runs the first load.
    void setAdapterSource(AdapterSource source) { adapterSource_ = std::move(source); }

    void refreshAdapterAddresses();
    void onInterfaceSelected(const QString &value);
    void onManualAddressChanged(const QString &text);
    void saveServerIpSelection();

    bool isLoaded() const { return loaded_; }
    bool isBusy() const { return busy_; }
    bool isManualMode() const { return manualMode_; }
    std::optional<QString> chosenAddress() const { return chosenAddress_; }
    std::optional<QString> currentAddress() const { return currentAddress_; }
    QList<AdapterAddress> adapters() const { return adapters_; }

    QComboBox *interfaceBox() const { return interfaces_; }
    FormField *manualField() const { return manual_; }
    QPushButton *saveButton() const { return save_; }
    QToolButton *refreshButton() const { return refresh_; }
    InfoBar *currentAddressBar() const { return currentBar_; }
    InfoBar *noAdaptersBar() const { return emptyBar_; }
    OnvifConnectionCard *connectionCard() const { return connection_; }

protected:
    void retranslate() override;

private:
    void finishSave(const QString &address, std::exception_ptr error);
    void loadNetworkPage();
    void loadCurrentServerIp();
    void fillInterfaceBox();
    void updateState();

    // Shared with a save under way, which may outlive the page.
    std::shared_ptr<ConfigService> config_;
    AdapterSource adapterSource_;
    bool loaded_ = false;
    bool busy_ = false;
    QList<AdapterAddress> adapters_;
    std::optional<QString> chosenAddress_;
    bool manualMode_ = false;
    const char *manualErrorKey_ = nullptr;
    std::optional<QString> currentAddress_;

    QLabel *header_ = nullptr;
    CardFrame *placeholder_;
    OnvifConnectionCard *connection_ = nullptr;
    QWidget *connectionSlot_;
    CardFrame *ipCard_;
    QToolButton *refresh_;
    InfoBar *currentBar_;
    QLabel *interfaceLabel_;
    QComboBox *interfaces_;
    InfoBar *emptyBar_;
    FormField *manual_;
    ProgressRing *ring_;
    QPushButton *save_;
};

} // namespace app
