#pragma once
// The dialogs that ask for the application password or set it. Each
// answers true when its action succeeded (password verified, set or
// changed) and false when cancelled or closed. Passwords are taken exactly
// as typed (no trimming, case counts); a new one needs 4 characters or more.

#include "screens/screen_dialog.h"

namespace app {

class PasswordField;
class PasswordService;
class SettingsService;

// The error texts of a new password and its confirmation; empty when fine.
struct PasswordPairErrors {
    QString password;
    QString confirmation;
    bool valid() const { return password.isEmpty() && confirmation.isEmpty(); }
};
// The texts are English when `english`, else Arabic.
PasswordPairErrors validatePasswordPair(const QString &password, const QString &confirmation, bool english);

struct PasswordChangeErrors {
    QString current;
    QString newPassword;
    QString confirmation;
    bool valid() const { return current.isEmpty() && newPassword.isEmpty() && confirmation.isEmpty(); }
};
PasswordChangeErrors validatePasswordChange(const QString &current, const QString &newPassword,
                                            const QString &confirmation, bool english);

// Offered once per run by the main shell while no password exists: sets
// the password and switches protection on. It has no Cancel button; closing
// it answers false.
class PasswordSetupDialog : public ScreenDialog {
    Q_OBJECT
public:
    PasswordSetupDialog(PasswordService &passwords, SettingsService &settings, QWidget *parent);
    void submitPasswordSetup();
    PasswordField *passwordField() const { return password_; }
    PasswordField *confirmationField() const { return confirmation_; }
    BusyButton *setButton() const { return submit_; }

private:
    PasswordService &passwords_;
    SettingsService &settings_;
    PasswordField *password_;
    PasswordField *confirmation_;
    BusyButton *submit_;
};

// Sets a password when protection is switched on (the caller switches it).
class SetPasswordDialog : public ScreenDialog {
    Q_OBJECT
public:
    SetPasswordDialog(PasswordService &passwords, QWidget *parent);
    void submitSetPassword();
    PasswordField *passwordField() const { return password_; }
    PasswordField *confirmationField() const { return confirmation_; }
    BusyButton *setButton() const { return submit_; }

private:
    PasswordService &passwords_;
    PasswordField *password_;
    PasswordField *confirmation_;
    BusyButton *submit_;
};

// Asks for the password before the settings open or protection goes off.
class PasswordRequiredDialog : public ScreenDialog {
    Q_OBJECT
public:
    PasswordRequiredDialog(PasswordService &passwords, QWidget *parent);
    void submitPasswordRequired();
    PasswordField *passwordField() const { return password_; }
    BusyButton *unlockButton() const { return submit_; }

private:
    PasswordService &passwords_;
    PasswordField *password_;
    BusyButton *submit_;
};

class ChangePasswordDialog : public ScreenDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(PasswordService &passwords, QWidget *parent);
    void submitChangePassword();
    PasswordField *currentField() const { return current_; }
    PasswordField *newField() const { return new_; }
    PasswordField *confirmationField() const { return confirmation_; }
    BusyButton *changeButton() const { return submit_; }

private:
    PasswordService &passwords_;
    PasswordField *current_;
    PasswordField *new_;
    PasswordField *confirmation_;
    BusyButton *submit_;
};

} // namespace app
