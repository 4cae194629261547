#pragma once
// The desktop program's own settings (settings.json) and its start at
// log-on (an XDG autostart entry that starts it with "--minimized").

#include "services/ordered_json.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace app {

// How ozsvc is run: as a child process or as the system service. Stored by
// the value's name, which settings.json files of every platform share.
enum class ExecutionMode { childProcess, windowsService };

// "childProcess" or "windowsService".
QString executionModeName(ExecutionMode mode);

struct AppSettings {
    bool runOnStartup = true;
    bool startMinimized = true;
    bool autoStartStreaming = true;
    bool passwordEnabled = false;
    ExecutionMode executionMode = ExecutionMode::childProcess;
    bool setupWizardCompleted = false;
    QString locale = QStringLiteral("ar");

    bool operator==(const AppSettings &) const = default;

    // The fields a change may replace; executionMode is changed only by
    // editing settings.json.
    struct Changes {
        std::optional<bool> runOnStartup;
        std::optional<bool> startMinimized;
        std::optional<bool> autoStartStreaming;
        std::optional<bool> passwordEnabled;
        std::optional<bool> setupWizardCompleted;
        std::optional<QString> locale;
    };
    AppSettings copyWith(const Changes &changes) const;

    // The keys in settings.json order.
    OrderedJsonObject toJson() const;
    // Missing or null keys give the defaults; a value of another type throws
    // JsonTypeError.
    static AppSettings fromJson(const QJsonObject &object);
};

class SettingsService : public QObject {
    Q_OBJECT
public:
    // The name of the autostart entry.
    static constexpr char kRunEntryName[] = "Quorvale Sentrim";

    static SettingsService &instance();
    explicit SettingsService(QObject *parent = nullptr);

    // Chooses settings.json beside the executable when that folder passes
    // the write test, else in the application data folder; then loads it.
    // Later calls do nothing.
    void initialize();
    // The same with another folder in place of the executable's (tests).
    void initialize(const QString &executableFolder);
    // The locale while there is no settings file (a first run, until the
    // wizard saves the user's choice); "ar" unless set. Set it before
    // initialize().
    void setFirstRunLocale(const QString &localeCode) { firstRunLocale_ = localeCode; }

    void loadSettings();
    AppSettings currentSettings() const;
    // Replaces and saves the settings when they differ from the current
    // ones. Write errors throw FileSystemException (the new record is
    // already current then).
    void updateSettings(const AppSettings &settings);
    void saveSettings();

    void setRunOnStartup(bool on);
    void setStartMinimized(bool on);
    void setAutoStartStreaming(bool on);
    void setPasswordEnabled(bool on);
    void setLocale(const QString &localeCode);
    void markSetupWizardCompleted();

    bool settingsBesideExecutable() const;
    QString settingsFilePath() const { return settingsFile_; }

    // The program the autostart entry starts: the override when one is set
    // (the launcher layout's path), else the running executable.
    static void setStartupExecutableOverride(const std::optional<QString> &path);
    static QString startupExecutablePath();

    // Write or delete the autostart entry. Outside the supported layouts
    // (portable) register answers false and unregister true, touching
    // nothing.
    bool registerRunAtStartup();
    bool unregisterRunAtStartup();

private:
    void change(const AppSettings::Changes &changes);
    template <typename T>
    void changeOne(std::optional<T> AppSettings::Changes::*field, T value);

    QString settingsFile_;
    bool settingsBesideExecutable_ = false;
    QString firstRunLocale_ = AppSettings().locale;
    bool initialized_ = false;
    AppSettings current_;
};

} // namespace app
