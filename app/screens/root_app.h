#pragma once
// The root view: the one top-level view of the module, built once by
// start-up and put into the host window. It fixes the light theme and the
// two languages, holds the current language ("ar" or "en", from the
// settings) with its direction (right to left exactly for "ar"), and holds
// the main shell.

#include "screens/main_shell.h"

#include <QWidget>

namespace app {

class RootApp : public QWidget {
    Q_OBJECT
public:
    static constexpr char kTitle[] = "Quorvale Sentrim";

    // Reads the saved language (the settings must be initialised).
    RootApp(bool startedMinimized, ShellServices services, QWidget *parent = nullptr);

    QString localeCode() const { return localeCode_; }
    // Rebuilds everything in `localeCode` and stores it in the settings.
    void changeLocale(const QString &localeCode);

    MainShell *shell() const { return shell_; }

private:
    void applyLanguage();

    SettingsService *settings_;
    QString localeCode_;
    MainShell *shell_;
};

} // namespace app
