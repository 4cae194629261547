#pragma once
// The form of the static-IP tool, shared by the settings page's Static IP
// card and the wizard's optional static-IP panel: an adapter chooser, the
// adapter's current mode, a switch between DHCP and a static address, the
// address, mask and gateway with their errors, the optional DNS servers and
// Apply. The owner supplies the adapter list and reports the outcome of
// Apply in its own way.
//
// The form owns the screen's static-IP tool. A change that has started runs
// to its end even when the screen goes away (the tool lives until then);
// only its result is dropped.

#include "screens/localized.h"
#include "services/network_config_service.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace app {

class BusyButton;
class FormField;
class ProgressRing;
class ToggleSwitch;

// The mask an address suggests when its adapter has none: the private
// ranges 10/8, 172.16/12 and 192.168/16 give /24, otherwise by class.
QString suggestSubnetMask(const QString &address);
// The first three parts of `address` followed by ".1"; empty unless the
// address has four parts.
QString defaultGatewayFor(const QString &address);
// "name (address)", or the name alone when the adapter has no address.
QString adapterLabel(const NetshAdapter &adapter);
// Offers `adapters` in `box` (without its signals) and shows `selected`,
// or the placeholder when it is none of them. In a right-to-left screen
// each label is isolated, so that its Latin name and address keep their
// order.
void fillAdapterBox(QComboBox *box, const QList<NetshAdapter> &adapters, const std::optional<NetshAdapter> &selected,
                    const QString &placeholder, bool rightToLeft);

class StaticIpForm : public Localized<QWidget> {
    Q_OBJECT
public:
    enum class Style {
        settingsCard,   // Refresh beside Apply; errors cleared by a read
        wizardPanel,    // progress ring beside the chooser while reading
    };

    explicit StaticIpForm(Style style, QWidget *parent = nullptr);
    ~StaticIpForm() override;

    NetworkConfigService &tool() const { return *tool_; }

    // Replaces the adapters offered; the selected adapter stays selected.
    void setAdapters(const QList<NetshAdapter> &adapters);
    QList<NetshAdapter> adapters() const { return adapters_; }
    std::optional<NetshAdapter> selectedAdapter() const { return selected_; }
    std::optional<AdapterIpConfig> heldConfiguration() const { return held_; }
    bool usesStaticAddress() const { return useStatic_; }
    void setUseStaticAddress(bool on);

    void loadAdapterConfig(const NetshAdapter &adapter);
    void reloadSelectedAdapter();
    void applyStaticIpSettings();

    bool isReading() const { return pendingReads_ > 0; }
    bool isApplying() const { return applying_; }

    // Outcomes of Apply, run only while the form exists.
    std::function<void(bool staticAddress)> onApplied;
    std::function<void()> onAdminRightsMissing;
    std::function<void(const QString &message)> onApplyFailed;

    QComboBox *adapterBox() const { return adapterBox_; }
    QToolButton *adapterRefreshButton() const { return refresh_; }
    ToggleSwitch *staticSwitch() const { return switch_; }
    FormField *addressField() const { return address_; }
    FormField *maskField() const { return mask_; }
    FormField *gatewayField() const { return gateway_; }
    FormField *primaryDnsField() const { return primaryDns_; }
    FormField *secondaryDnsField() const { return secondaryDns_; }
    QToolButton *dnsToggle() const { return dnsToggle_; }
    QPushButton *reloadButton() const { return reload_; }
    BusyButton *applyButton() const { return apply_; }
    QLabel *statusLabel() const { return statusText_; }

signals:
    // The adapter refresh symbol beside the chooser was pressed.
    void refreshRequested();
    // Reading or applying started or ended.
    void busyChanged();

protected:
    void retranslate() override;

private:
    void fillFromConfiguration(const AdapterIpConfig &config);
    void fillFromAddress(const QString &address);
    bool validate();
    void updateState();

    Style style_;
    std::shared_ptr<NetworkConfigService> tool_;
    QList<NetshAdapter> adapters_;
    std::optional<NetshAdapter> selected_;
    std::optional<AdapterIpConfig> held_;
    bool useStatic_ = false;
    int pendingReads_ = 0;
    bool applying_ = false;
    bool dnsOpen_ = false;
    const char *addressError_ = nullptr;
    const char *maskError_ = nullptr;
    const char *gatewayError_ = nullptr;

    QLabel *adapterLabel_;
    QComboBox *adapterBox_;
    QToolButton *refresh_;
    ProgressRing *ring_;
    QWidget *details_;
    QLabel *statusDot_;
    QLabel *statusText_;
    QLabel *switchLabel_;
    ToggleSwitch *switch_;
    QWidget *fields_;
    FormField *address_;
    FormField *mask_;
    FormField *gateway_;
    QToolButton *dnsToggle_;
    QWidget *dnsBox_;
    FormField *primaryDns_;
    FormField *secondaryDns_;
    QPushButton *reload_;
    BusyButton *apply_;
};

} // namespace app
