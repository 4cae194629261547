/*
 * Loads the program's settings from one JSON file, keeps them in memory as a value and writes them
 * back when they change, and also manages the autostart entry. initialize() has to come first: it
 * picks the file and loads it. Each setter fills one field of a Changes record, which is laid over
 * a copy of the current settings and goes through updateSettings(), where equality decides whether
 * anything is saved. The autostart functions are separate from this path and neither read nor
 * change the stored runOnStartup value.
 */
#include "services/settings_service.h"

#include "platform/autostart_entry.h"
#include "services/app_exception.h"
#include "services/app_folders.h"
#include "services/app_state.h"
#include "services/app_wide.h"
#include "services/folder_write_test.h"
#include "services/json_file.h"

#include <QCoreApplication>

namespace app {

namespace {
constexpr char kServiceName[] = "SettingsService";

// The static inside the function is built on first use, so the override can be set before any
// service object exists and does not depend on the order of static initialization.
std::optional<QString> &startupExecutableOverride()
{
    static std::optional<QString> path;
    return path;
}
} // namespace

QString executionModeName(ExecutionMode mode)
{
    return mode == ExecutionMode::windowsService ? QStringLiteral("windowsService")
                                                 : QStringLiteral("childProcess");
}

AppSettings AppSettings::copyWith(const Changes &changes) const
{
    // Starting from a full copy carries executionMode over, which Changes cannot name. An empty
    // optional keeps the old value, while one holding false replaces it: with runOnStartup true, a
    // change holding false gives false and an empty one leaves true.
    AppSettings copy = *this;
    copy.runOnStartup = changes.runOnStartup.value_or(runOnStartup);
    copy.startMinimized = changes.startMinimized.value_or(startMinimized);
    copy.autoStartStreaming = changes.autoStartStreaming.value_or(autoStartStreaming);
    copy.passwordEnabled = changes.passwordEnabled.value_or(passwordEnabled);
    copy.setupWizardCompleted = changes.setupWizardCompleted.value_or(setupWizardCompleted);
    copy.locale = changes.locale.value_or(locale);
    return copy;
}

OrderedJsonObject AppSettings::toJson() const
{
    OrderedJsonObject json;
    json.insert(QStringLiteral("runOnStartup"), runOnStartup)
        .insert(QStringLiteral("startMinimized"), startMinimized)
        .insert(QStringLiteral("autoStartStreaming"), autoStartStreaming)
        .insert(QStringLiteral("passwordEnabled"), passwordEnabled)
        .insert(QStringLiteral("executionMode"), executionModeName(executionMode))
        .insert(QStringLiteral("setupWizardCompleted"), setupWizardCompleted)
        .insert(QStringLiteral("locale"), locale);
    return json;
}

AppSettings AppSettings::fromJson(const QJsonObject &object)
{
    // The fallbacks come from the member initializers of AppSettings, so a default is stated in
    // one place: an empty object gives runOnStartup true and locale "ar".
    const AppSettings defaults;
    AppSettings s;
    s.runOnStartup = optionalBool(object, QStringLiteral("runOnStartup"), defaults.runOnStartup);
    s.startMinimized = optionalBool(object, QStringLiteral("startMinimized"), defaults.startMinimized);
    s.autoStartStreaming =
        optionalBool(object, QStringLiteral("autoStartStreaming"), defaults.autoStartStreaming);
    s.passwordEnabled = optionalBool(object, QStringLiteral("passwordEnabled"), defaults.passwordEnabled);
    // Any value but this text, of whatever type, is the child-process mode.
    s.executionMode = object.value(QStringLiteral("executionMode")) == QJsonValue(QStringLiteral("windowsService"))
                          ? ExecutionMode::windowsService
                          : ExecutionMode::childProcess;
    s.setupWizardCompleted =
        optionalBool(object, QStringLiteral("setupWizardCompleted"), defaults.setupWizardCompleted);
    s.locale = optionalString(object, QStringLiteral("locale"), defaults.locale);
    return s;
}

SettingsService &SettingsService::instance()
{
    return appWideInstance<SettingsService>();
}

SettingsService::SettingsService(QObject *parent) : QObject(parent) {}

void SettingsService::initialize()
{
    initialize(exeFolder());
}

void SettingsService::initialize(const QString &executableFolder)
{
    if (initialized_)
        return;
    // The outcome is kept because settingsBesideExecutable() reports it later; the folder is
    // tested once and the choice holds for the life of this object.
    settingsBesideExecutable_ = isDirectoryWritable(executableFolder);
    const QString folder = settingsBesideExecutable_ ? executableFolder : appSupportFolder();
    settingsFile_ = folder + QStringLiteral("/settings.json");
    initialized_ = true;
    loadSettings();
}

void SettingsService::loadSettings()
{
    const JsonObjectFile file = readJsonObjectFile(settingsFile_);
    switch (file.state) {
    case JsonObjectFile::State::missing:
        // Only the locale is set here. On the first load the other fields still hold their
        // defaults, and nothing is written to disk yet.
        current_.locale = firstRunLocale_;
        return;
    case JsonObjectFile::State::unreadable:
        current_ = AppSettings();
        return;
    case JsonObjectFile::State::object:
        try {
            current_ = AppSettings::fromJson(file.object);
        } catch (const JsonTypeError &) {
            // One value of the wrong type drops the whole record, not just that field. The locale
            // then becomes "ar" and not firstRunLocale_, which applies only when the file is
            // missing.
            current_ = AppSettings();
        }
        return;
    }
}

AppSettings SettingsService::currentSettings() const
{
    requireInitialized(initialized_, kServiceName);
    return current_;
}

void SettingsService::updateSettings(const AppSettings &settings)
{
    requireInitialized(initialized_, kServiceName);
    // Compares all fields, executionMode included. Setting runOnStartup to true when it is already
    // true therefore writes nothing, so on a first run no file appears until something differs or
    // saveSettings() is called directly.
    if (settings == current_)
        return;
    current_ = settings;
    saveSettings();
}

void SettingsService::saveSettings()
{
    requireInitialized(initialized_, kServiceName);
    writeJsonObjectFile(settingsFile_, current_.toJson());
}

void SettingsService::change(const AppSettings::Changes &changes)
{
    updateSettings(currentSettings().copyWith(changes));
}

// The member pointer selects which optional to fill, so one template serves both bool and QString
// fields. T is deduced from both arguments and must agree, which is why a QString field needs a
// real QString and not a literal.
template <typename T>
void SettingsService::changeOne(std::optional<T> AppSettings::Changes::*field, T value)
{
    AppSettings::Changes changes;
    changes.*field = std::move(value);
    change(changes);
}

void SettingsService::setRunOnStartup(bool on) { changeOne(&AppSettings::Changes::runOnStartup, on); }
void SettingsService::setStartMinimized(bool on) { changeOne(&AppSettings::Changes::startMinimized, on); }
void SettingsService::setAutoStartStreaming(bool on) { changeOne(&AppSettings::Changes::autoStartStreaming, on); }
void SettingsService::setPasswordEnabled(bool on) { changeOne(&AppSettings::Changes::passwordEnabled, on); }
void SettingsService::setLocale(const QString &localeCode) { changeOne(&AppSettings::Changes::locale, localeCode); }
void SettingsService::markSetupWizardCompleted() { changeOne(&AppSettings::Changes::setupWizardCompleted, true); }

bool SettingsService::settingsBesideExecutable() const
{
    requireInitialized(initialized_, kServiceName);
    return settingsBesideExecutable_;
}

void SettingsService::setStartupExecutableOverride(const std::optional<QString> &path)
{
    startupExecutableOverride() = path;
}

QString SettingsService::startupExecutablePath()
{
    // The argument of value_or() is evaluated even when an override is set, so
    // applicationFilePath() is called either way.
    return startupExecutableOverride().value_or(QCoreApplication::applicationFilePath());
}

bool SettingsService::registerRunAtStartup()
{
    if (!appState().runOnStartupSupported)
        return false;
    // Writes the entry only. The runOnStartup setting is saved by setRunOnStartup(), so a caller
    // that wants both to agree has to do both.
    return writeAutostartEntry(QLatin1String(kRunEntryName), startupExecutablePath(),
                               {QStringLiteral("--minimized")});
}

bool SettingsService::unregisterRunAtStartup()
{
    if (!appState().runOnStartupSupported)
        return true;
    return removeAutostartEntry(QLatin1String(kRunEntryName));
}

} // namespace app
