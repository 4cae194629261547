#pragma once
// The first-run wizard: four steps (Language, User Information, App
// Settings, Network) behind a step indicator, Back and Next, and Finish
// Setup, which stores everything collected in a fixed order, registers the
// installation and hands back to the shell. Only the language choice (and
// the optional static-IP panel) acts before Finish.

#include "screens/localized.h"
#include "services/user_info_service.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace app {

class AppSettingsStep;
class BusyButton;
class ConfigService;
class LanguageStep;
class NetworkStep;
class StepIndicator;
class UserInfoForm;

inline const QStringList wizardStepNames{QStringLiteral("language"), QStringLiteral("user_info"),
                                         QStringLiteral("app_settings"), QStringLiteral("network")};

// Where the wizard's files are: the shared ConfigService that Finish writes
// through (empty: the application-wide one) and the executable folder the
// steps' own instances look in (empty: the running executable's).
struct WizardEnvironment {
    ConfigService *config = nullptr;
    QString exeFolder;
};

class SetupWizard : public Localized<QWidget> {
    Q_OBJECT
public:
    static constexpr int kStepCount = 4;

    SetupWizard(UserInfoService &userInfo, std::function<void()> onCompleted,
                std::function<void(const QString &)> onLocaleChanged, QWidget *parent = nullptr,
                const WizardEnvironment &environment = {});
    ~SetupWizard() override;

    int stepIndex() const { return step_; }
    QString locale() const { return locale_; }
    std::optional<UserInfo> userInfo() const { return userInfo_; }
    QString onvifUsername() const { return onvifUsername_; }
    QString onvifPassword() const { return onvifPassword_; }
    bool passwordProtection() const { return passwordProtection_; }
    QString appPassword() const { return appPassword_; }
    std::optional<QString> serverAddress() const { return serverAddress_; }
    bool isFinishing() const { return finishing_; }

    void previousStep();
    void nextStep();
    void finishSetup();
    void onWizardLocaleSelected(const QString &code);

    // The step shown now (only the current one exists).
    LanguageStep *languageStep() const { return languageStep_; }
    UserInfoForm *userInfoForm() const { return userInfoForm_; }
    AppSettingsStep *appSettingsStep() const { return appSettingsStep_; }
    NetworkStep *networkStep() const { return networkStep_; }
    QPushButton *backButton() const { return back_; }
    BusyButton *nextButton() const { return next_; }
    QLabel *positionLabel() const { return position_; }

    // A text that identifies this PC for the cloud registration: a digest
    // of the machine's identifier and host name, not the identifier itself.
    static QString machineFingerprint();

protected:
    void retranslate() override;

private:
    bool validateCurrentStep();
    void collectStepValues();
    void showStep();
    void runFinishSequence();
    void reportAndRegister();
    void completeFinish();
    void updateButtons();

    UserInfoService &userInfoService_;
    std::function<void()> onCompleted_;
    std::function<void(const QString &)> onLocaleChanged_;
    WizardEnvironment environment_;

    int step_ = 0;
    QString locale_ = QStringLiteral("ar");
    std::optional<UserInfo> userInfo_;
    QString onvifUsername_;
    QString onvifPassword_;
    bool passwordProtection_ = false;
    QString appPassword_;
    std::optional<QString> serverAddress_;
    bool finishing_ = false;

    QLabel *title_;
    QLabel *position_;
    StepIndicator *indicator_;
    QWidget *body_;
    QPointer<QWidget> current_;
    QPointer<LanguageStep> languageStep_;
    QPointer<UserInfoForm> userInfoForm_;
    QPointer<AppSettingsStep> appSettingsStep_;
    QPointer<NetworkStep> networkStep_;
    QPushButton *back_;
    BusyButton *next_;
};

} // namespace app
