#pragma once
// The lock screen that fills the window while a password is set and the
// session is not unlocked. Only the stored password opens it.

#include <QWidget>

#include <functional>

namespace app {

class BusyButton;
class PasswordField;
class PasswordService;

class AppLockedScreen : public QWidget {
    Q_OBJECT
public:
    AppLockedScreen(PasswordService &passwords, std::function<void()> onUnlocked, QWidget *parent = nullptr);

    void unlockWithPassword();

    PasswordField *passwordField() const { return password_; }
    BusyButton *unlockButton() const { return unlock_; }
    bool isBusy() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    PasswordService &passwords_;
    std::function<void()> onUnlocked_;
    PasswordField *password_;
    BusyButton *unlock_;
};

} // namespace app
