#pragma once
// The Settings pane: the settings page at once when no application password
// is stored, otherwise a locked screen that asks for the password first.
// Unlocking lasts as long as this gate; it is not the session lock.

#include "screens/localized.h"
#include "screens/settings_page.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace app {

class SettingsGate : public Localized<QWidget> {
    Q_OBJECT
public:
    explicit SettingsGate(QWidget *parent = nullptr, const QString &exeFolder = QString(),
                          SettingsDialogs dialogs = SettingsDialogs::standard());

    bool isUnlocked() const { return unlocked_; }
    void unlockSettings();
    SettingsPage *page() const { return page_; }
    QPushButton *unlockButton() const { return unlock_; }

protected:
    void retranslate() override;

private:
    void showPage();

    QString exeFolder_;
    SettingsDialogs dialogs_;
    bool unlocked_ = false;
    QWidget *locked_;
    QLabel *header_ = nullptr;
    QLabel *title_;
    QLabel *hint_;
    QPushButton *unlock_;
    SettingsPage *page_ = nullptr;
};

} // namespace app
