#pragma once
// The Settings page: start-up options, the ONVIF/RTSP account the server
// checks, the ONVIF bitrate limit, the static-IP tool, the application
// password, where the settings are stored, and the version. It works on a
// ConfigService of its own (the same files as the application-wide one);
// its changes of the server's files go through the streaming state, which
// restarts a running server around them.

#include "screens/localized.h"

#include <QList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace app {

class BusyButton;
class CardFrame;
class ConfigService;
class FormField;
class InfoBar;
class ProgressRing;
class SettingsService;
class StaticIpCard;
class ToggleSwitch;

// The password dialogs the settings screens open over `owner`; each
// answers true when its action succeeded, and only while `context` lives.
struct SettingsDialogs {
    using Ask = std::function<void(QWidget *owner, QObject *context, std::function<void(bool)> answered)>;
    Ask passwordRequired;
    Ask setPassword;
    Ask changePassword;
    // The application's password dialogs.
    static SettingsDialogs standard();
};

// The Stream Quality choices in kbit/s, ascending: four fixed rates and
// the default configuration's own, and their labels.
QList<int> bitrateChoices();
QString bitrateLabel(int kbits, const AppLocalizations &language);

class SettingsPage : public Localized<QWidget> {
    Q_OBJECT
public:
    // `exeFolder`: where the install layout is looked for (empty: the
    // running executable's folder).
    explicit SettingsPage(QWidget *parent = nullptr, const QString &exeFolder = QString(),
                          SettingsDialogs dialogs = SettingsDialogs::standard());
    ~SettingsPage() override;

    void onRunOnStartupToggled(bool on);
    void onStartMinimizedToggled(bool on);
    void onAutoStartStreamingToggled(bool on);
    void saveExecutablePath();
    bool validateOnvifUsername(const QString &text);
    bool validateOnvifPassword(const QString &text);
    bool hasCredentialChanges() const;
    void revertOnvifCredentials();
    void saveOnvifCredentials();
    void saveStreamQuality(int kbits);
    void onPasswordProtectionToggled(bool on);
    void onChangePasswordPressed();

    bool isConfigurationReady() const { return configReady_; }
    bool isLoadingCredentials() const { return loadingCredentials_; }
    bool isSavingCredentials() const { return savingCredentials_; }
    bool isLoadingBitrate() const { return loadingBitrate_; }
    bool isSavingBitrate() const { return savingBitrate_; }
    int bitrate() const { return bitrate_; }
    QString savedUsername() const { return savedUsername_; }
    QString savedPassword() const { return savedPassword_; }
    QString versionLine() const;

    ToggleSwitch *runOnStartupSwitch() const { return runOnStartup_; }
    ToggleSwitch *startMinimizedSwitch() const { return startMinimized_; }
    ToggleSwitch *autoStartSwitch() const { return autoStart_; }
    ToggleSwitch *protectionSwitch() const { return protection_; }
    FormField *usernameField() const { return username_; }
    FormField *passwordField() const { return password_; }
    QPushButton *cancelCredentialsButton() const { return cancelCredentials_; }
    BusyButton *saveCredentialsButton() const { return saveCredentials_; }
    QComboBox *bitrateBox() const { return bitrateBox_; }
    QWidget *executablePathRow() const { return execRow_; }
    FormField *executablePathField() const { return execPath_; }
    BusyButton *saveExecutablePathButton() const { return saveExecPath_; }
    QPushButton *changePasswordButton() const { return changePassword_; }
    QLabel *storageLabel() const { return storage_; }
    QLabel *runOnStartupNote() const { return runOnStartupNote_; }
    StaticIpCard *staticIpCard() const { return staticIp_; }

protected:
    void retranslate() override;

private:
    void loadSettingsPage();
    void loadAppVersion();
    std::optional<int> loadBitrateLimit() const;
    void storeSwitch(bool &shown, bool on, void (SettingsService::*store)(bool), const char *settingName);
    void applyPasswordProtection(bool on);
    void finishCredentialsSave(const QString &username, const QString &password, std::exception_ptr error);
    void finishStreamQualitySave(int kbits, bool stored, std::exception_ptr error);
    void fillBitrateBox();
    void updateState();

    SettingsDialogs dialogs_;
    // Shared with the changes under way, which may outlive the page.
    std::shared_ptr<ConfigService> config_;

    bool runOnStartupOn_ = false;
    bool startMinimizedOn_ = false;
    bool autoStartOn_ = false;
    bool protectionOn_ = false;
    const char *usernameError_ = nullptr;
    const char *passwordError_ = nullptr;
    QString savedUsername_;
    QString savedPassword_;
    bool loadingCredentials_ = true;
    bool savingCredentials_ = false;
    int bitrate_ = 0;
    bool loadingBitrate_ = true;
    bool savingBitrate_ = false;
    bool loadingExecPath_ = true;
    const char *execPathError_ = nullptr;
    bool savingExecPath_ = false;
    bool configReady_ = false;
    QString version_;
    QString buildNumber_;

    QLabel *header_ = nullptr;
    CardFrame *startupCard_;
    QLabel *runOnStartupLabel_;
    QLabel *runOnStartupNote_;
    ToggleSwitch *runOnStartup_;
    QLabel *startMinimizedLabel_;
    ToggleSwitch *startMinimized_;
    QLabel *autoStartLabel_;
    ToggleSwitch *autoStart_;
    QWidget *execRow_;
    QLabel *execHeading_;
    QLabel *execHint_;
    ProgressRing *execRing_;
    QWidget *execForm_;
    FormField *execPath_;
    BusyButton *saveExecPath_;

    CardFrame *onvifCard_;
    ProgressRing *credentialsRing_;
    QWidget *credentialsForm_;
    FormField *username_;
    FormField *password_;
    QPushButton *cancelCredentials_;
    BusyButton *saveCredentials_;

    CardFrame *qualityCard_;
    ProgressRing *bitrateRing_;
    QWidget *bitrateForm_;
    QLabel *bitrateLabel_;
    QComboBox *bitrateBox_;
    InfoBar *bitrateNote_;

    StaticIpCard *staticIp_;

    CardFrame *securityCard_;
    QLabel *protectionLabel_;
    ToggleSwitch *protection_;
    QPushButton *changePassword_;

    CardFrame *storageCard_;
    QLabel *storage_;
    QLabel *versionLabel_;
};

} // namespace app
