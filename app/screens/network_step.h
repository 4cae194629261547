#pragma once
// The wizard's last step: the address under which the ONVIF server
// announces itself (an adapter's address or one typed by hand; stored by
// the wizard at its finish), and an optional panel that gives one adapter a
// static IPv4 configuration, or DHCP, at once.

#include "screens/localized.h"
#include "services/network_config_service.h"

#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace app {

class ConfigService;
class FormField;
class InfoBar;
class ProgressRing;
class StaticIpForm;

class NetworkStep : public Localized<QWidget> {
    Q_OBJECT
public:
    explicit NetworkStep(const QString &exeFolder = QString(), QWidget *parent = nullptr);
    ~NetworkStep() override;

    bool validateNetworkStep();
    // The address to store: the trimmed typed one in manual entry, else the
    // chosen adapter's; none when nothing is chosen.
    std::optional<QString> serverAddress() const;

    void refreshWizardAdapterList();
    bool isLoading() const { return loading_; }
    bool isManualEntry() const;
    void setManualEntryChosen(bool chosen);
    void chooseServerAdapter(int index);
    std::optional<NetshAdapter> serverAdapter() const { return serverAdapter_; }
    QList<NetshAdapter> adapters() const { return adapters_; }

    QComboBox *serverAdapterBox() const { return serverBox_; }
    QToolButton *refreshButton() const { return refresh_; }
    QPushButton *manualButton() const { return manualButton_; }
    QPushButton *selectInterfaceButton() const { return selectButton_; }
    FormField *manualField() const { return manual_; }
    QLabel *serverErrorLabel() const { return serverError_; }
    QToolButton *panelToggle() const { return panelToggle_; }
    StaticIpForm *staticIpForm() const { return form_; }
    InfoBar *resultBar() const { return result_; }

protected:
    void retranslate() override;

private:
    void loadWizardNetworkStep();
    void onApplied(bool staticAddress);
    void showResult(const QString &message, bool success);
    void updateState();

    std::unique_ptr<ConfigService> config_;
    QList<NetshAdapter> adapters_;
    std::optional<NetshAdapter> serverAdapter_;
    bool manualChosen_ = false;
    const char *serverErrorKey_ = nullptr;
    bool loading_ = true;
    bool panelOpen_ = false;

    ProgressRing *loadingRing_;
    QWidget *content_;
    QLabel *title_;
    QLabel *subtitle_;
    QLabel *serverLabel_;
    QWidget *adapterChooser_;
    QComboBox *serverBox_;
    QToolButton *refresh_;
    QPushButton *manualButton_;
    FormField *manual_;
    QPushButton *selectButton_;
    QLabel *serverError_;
    InfoBar *recommendation_;
    QToolButton *panelToggle_;
    QWidget *panel_;
    StaticIpForm *form_;
    InfoBar *result_;
};

} // namespace app
