#pragma once
// The wizard's third step: an optional application password, and the
// ONVIF/RTSP account a recorder must use (the generated or stored one,
// editable). It stores nothing: the wizard takes its values on Next and
// stores them at its finish.

#include "screens/localized.h"

#include <QWidget>

class QLabel;

namespace app {

class FormField;
class InfoBar;
class ToggleSwitch;

class AppSettingsStep : public Localized<QWidget> {
    Q_OBJECT
public:
    // `exeFolder`: where the step's own ConfigService looks for the install
    // layout (empty: the running executable's folder).
    explicit AppSettingsStep(const QString &exeFolder = QString(), QWidget *parent = nullptr);

    bool validateAppSettingsStep();

    // The values as typed.
    QString onvifUsername() const;
    QString onvifPassword() const;
    bool protectionEnabled() const { return protection_; }
    QString appPassword() const;
    bool isGenerated() const { return generated_; }

    ToggleSwitch *protectionSwitch() const { return switch_; }
    FormField *appPasswordField() const { return appPassword_; }
    FormField *confirmField() const { return confirm_; }
    FormField *usernameField() const { return username_; }
    FormField *passwordField() const { return password_; }
    InfoBar *generatedNotice() const { return notice_; }

protected:
    void retranslate() override;

private:
    void loadStepCredentials(const QString &exeFolder);
    void updateState();

    bool protection_ = false;
    bool generated_ = false;
    const char *appPasswordError_ = nullptr;
    const char *confirmError_ = nullptr;
    const char *usernameError_ = nullptr;
    const char *passwordError_ = nullptr;

    QLabel *title_;
    QLabel *subtitle_;
    QLabel *protectionHeading_;
    QLabel *protectionHint_;
    QLabel *switchLabel_;
    ToggleSwitch *switch_;
    FormField *appPassword_;
    FormField *confirm_;
    QLabel *accountHeading_;
    QLabel *accountHint_;
    InfoBar *notice_;
    FormField *username_;
    FormField *password_;
};

} // namespace app
