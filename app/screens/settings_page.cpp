/*
 * Shows the stored settings as cards and writes each change back through the services. The members
 * hold what is to be shown, and updateState copies them to the widgets, so a handler changes
 * members first and calls it afterwards. The constructor builds the cards and queues
 * loadAppVersion and loadSettingsPage, which replace the progress rings with forms step by step.
 * Switches are stored at once. The ONVIF account and the bitrate go through
 * StreamingState::changeServerFiles with one function that edits the files and one that takes the
 * outcome back to the page, if it still exists.
 */
#include "screens/settings_page.h"

#include "screens/about_page.h"
#include "screens/card_frame.h"
#include "screens/form_field.h"
#include "screens/onvif_account_rules.h"
#include "screens/password_dialogs.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_style.h"
#include "screens/screen_errors.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "screens/static_ip_card.h"
#include "screens/toggle_switch.h"
#include "platform/autostart_entry.h"
#include "services/analytics_service.h"
#include "services/app_state.h"
#include "services/app_version.h"
#include "services/config_service.h"
#include "services/error_hooks.h"
#include "services/password_service.h"
#include "services/service_manager.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"

#include <QComboBox>
#include <QDomDocument>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// Each row is a key with its English and its Arabic text. The code below names the keys as plain
// strings, so renaming one here means changing it there too, and a "%1" has to be present in both
// languages.
const TextTable kTexts{
    {"settings.title", "Settings", "الإعدادات"},
    {"settings.startup", "Startup", "بدء التشغيل"},
    {"settings.runOnStartup", "Run at login", "التشغيل عند تسجيل الدخول"},
    {"settings.notInPortable", "Not available for a copy that keeps everything in its own folder",
     "غير متاح لنسخة تحفظ كل بياناتها في مجلدها الخاص"},
    {"settings.startMinimized", "Start minimized to tray", "البدء مصغراً في علبة النظام"},
    {"settings.autoStart", "Auto-start streaming on launch", "بدء البث تلقائياً عند التشغيل"},
    {"settings.execHeading", "Application Executable Path", "مسار الملف التنفيذي للتطبيق"},
    {"settings.execHint",
     "Enter the full path to the Quorvale Sentrim executable file for the login autostart entry.",
     "أدخل المسار الكامل لملف Quorvale Sentrim التنفيذي لإدخال التشغيل التلقائي عند تسجيل الدخول."},
    {"settings.execInvalid", "No executable file at this path. Enter the full path of the program.",
     "لا يوجد ملف تنفيذي في هذا المسار. أدخل المسار الكامل للبرنامج."},
    {"settings.save", "Save", "حفظ"},
    {"settings.cancel", "Cancel", "إلغاء"},
    {"settings.onvif", "ONVIF Configuration", "إعدادات ONVIF"},
    {"settings.onvifHint", "Credentials used for ONVIF/RTSP authentication",
     "بيانات الاعتماد المستخدمة لمصادقة ONVIF/RTSP"},
    {"settings.username", "Username", "اسم المستخدم"},
    {"settings.usernamePlaceholder", "Enter ONVIF username", "أدخل اسم مستخدم ONVIF"},
    {"settings.password", "Password", "كلمة المرور"},
    {"settings.passwordPlaceholder", "Enter ONVIF password", "أدخل كلمة مرور ONVIF"},
    {"settings.credentialsSaved", "ONVIF credentials saved", "تم حفظ بيانات اعتماد ONVIF"},
    {"settings.credentialsSavedText", "Configuration has been updated successfully.", "تم تحديث الإعدادات بنجاح."},
    {"settings.credentialsError", "Error saving ONVIF credentials", "خطأ في حفظ بيانات اعتماد ONVIF"},
    {"settings.quality", "Stream Quality", "جودة البث"},
    {"settings.qualityHint", "Adjust video bitrate to balance quality and bandwidth usage",
     "ضبط معدل البت للفيديو لتحقيق التوازن بين الجودة واستخدام عرض النطاق الترددي"},
    {"settings.bitrate", "Video Bitrate", "معدل بت الفيديو"},
    {"settings.bitrateNote", "Lower bitrate uses less bandwidth, allowing more simultaneous connections",
     "معدل البت الأقل يستخدم عرض نطاق ترددي أقل، مما يسمح بمزيد من الاتصالات المتزامنة"},
    {"settings.bitrateSaved", "Stream quality saved", "تم حفظ جودة البث"},
    {"settings.bitrateSavedText", "Video bitrate has been updated.", "تم تحديث معدل بت الفيديو."},
    {"settings.bitrateNotStored", "Stream quality not saved", "لم يتم حفظ جودة البث"},
    {"settings.bitrateNotStoredText", "The server's configuration has no video bitrate to change.",
     "لا تحتوي إعدادات الخادم على معدل بت للفيديو لتغييره."},
    {"settings.bitrateError", "Error saving stream quality", "خطأ في حفظ جودة البث"},
    {"settings.security", "Security", "الأمان"},
    {"settings.securityHint", "Require password to access settings (viewing status is always allowed)",
     "طلب كلمة مرور للوصول إلى الإعدادات (عرض الحالة مسموح دائماً)"},
    {"settings.protection", "Enable password protection", "تمكين حماية كلمة المرور"},
    {"settings.changePassword", "Change Password", "تغيير كلمة المرور"},
    {"settings.protectionOn", "Password protection enabled", "تم تمكين حماية كلمة المرور"},
    {"settings.protectionOnText", "Settings are now protected with a password.",
     "الإعدادات محمية الآن بكلمة مرور."},
    {"settings.protectionOff", "Password protection disabled", "تم تعطيل حماية كلمة المرور"},
    {"settings.protectionOffText", "Settings are no longer password protected.",
     "الإعدادات لم تعد محمية بكلمة مرور."},
    {"settings.passwordChanged", "Password changed", "تم تغيير كلمة المرور"},
    {"settings.passwordChangedText", "Your password has been updated successfully.",
     "تم تحديث كلمة المرور الخاصة بك بنجاح."},
    {"settings.storage", "Storage", "التخزين"},
    // "%1": the folder, as the file system names it.
    {"settings.portableStorage", "Settings stored with the program (%1)", "الإعدادات مخزنة مع البرنامج (%1)"},
    {"settings.standardStorage", "Settings stored in your data folder (%1)", "الإعدادات مخزنة في مجلد بياناتك (%1)"},
    // "%1": the rate in kbit/s.
    {"settings.bitrateLow", "%1 Kbps (Low)", "%1 كيلوبت/ثانية (منخفض)"},
    {"settings.bitrateStandard", "%1 Kbps (Standard)", "%1 كيلوبت/ثانية (قياسي)"},
    {"settings.bitrateMedium", "%1 Kbps (Medium)", "%1 كيلوبت/ثانية (متوسط)"},
    {"settings.bitrateHigh", "%1 Kbps (High)", "%1 كيلوبت/ثانية (عالي)"},
    {"settings.bitrateDefault", "%1 Kbps (Default)", "%1 كيلوبت/ثانية (افتراضي)"},
};

// The fixed Stream Quality rates and their labels' texts.
struct BitrateChoice {
    // In kbit/s, the unit that bitrate_ and the data of the box's items use as well.
    int kbits;
    // The text behind this key must hold a "%1", which bitrateLabel fills with the rate.
    const char *textKey;
};
// Keep the rates ascending: bitrateChoices places the server's default with a binary search, which
// needs a sorted list.
const BitrateChoice kBitrateChoices[] = {
    {512, "settings.bitrateLow"},
    {1024, "settings.bitrateStandard"},
    {1536, "settings.bitrateMedium"},
    {2048, "settings.bitrateHigh"},
};

// A labelled row with a switch at its end; the label wraps, so that the
// switch stays in sight in a narrow window.
QHBoxLayout *switchRow(QLabel *label, QLabel *note, ToggleSwitch *toggle)
{
    label->setWordWrap(true);
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label);
    if (note)
        texts->addWidget(note);
    // The texts take the spare width through the stretch factor 1, while the switch keeps its own
    // size at the end of the row.
    row->addLayout(texts, 1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// Qt hands the focus of a button being disabled on to the next control,
// here the bitrate box, where the next arrow key would choose a rate and
// restart the server: the form's own box takes it instead.
void setEnabledKeepingFocus(QPushButton *button, bool enabled, QWidget *inForm)
{
    // The focus has to move before the button is disabled, because Qt passes it on during
    // setEnabled. A button without the focus is just switched, so typing elsewhere is not
    // disturbed.
    if (!enabled && button->hasFocus())
        inForm->setFocus(Qt::OtherFocusReason);
    button->setEnabled(enabled);
}

// A folder's path that a wrapping label may break after each "/": a path
// has no blank to break at, and unbroken it would make the page as wide as
// the path is long.
QString breakablePath(QString path)
{
    // A zero-width space follows each slash, so "/srv/data" may break after either one. The result
    // is for display alone: with the invisible characters in it, it no longer names the folder.
    return path.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
}

} // namespace

SettingsDialogs SettingsDialogs::standard()
{
    // Each dialog is made over the screen that asks and answers once.
    auto dialog = [](auto make) -> Ask {
        // The maker is copied into the returned function, which therefore goes on working after
        // standard() has returned. The owner becomes the dialog's parent, while the context and
        // the answer function are handed on to askWithDialog.
        return [make](QWidget *owner, QObject *context, std::function<void(bool)> answered) {
            askWithDialog(make(owner), context, std::move(answered));
        };
    };
    SettingsDialogs dialogs;
    dialogs.passwordRequired =
        dialog([](QWidget *owner) { return new PasswordRequiredDialog(PasswordService::instance(), owner); });
    dialogs.setPassword = dialog([](QWidget *owner) { return new SetPasswordDialog(PasswordService::instance(), owner); });
    dialogs.changePassword =
        dialog([](QWidget *owner) { return new ChangePasswordDialog(PasswordService::instance(), owner); });
    return dialogs;
}

// The fixed rates plus the server's default, ascending and without a duplicate. A default of 768
// would go between 512 and 1024, one of 4096 to the end, and one of 2048 would add nothing.
QList<int> bitrateChoices()
{
    QList<int> choices;
    for (const BitrateChoice &choice : kBitrateChoices)
        choices.append(choice.kbits);
    const int shipped = ConfigService::defaultStreamBitrate();
    if (!choices.contains(shipped))
        choices.insert(std::lower_bound(choices.begin(), choices.end(), shipped), shipped);
    return choices;
}

QString bitrateLabel(int kbits, const AppLocalizations &language)
{
    const char *key = nullptr;
    // The default is tested first and wins over the fixed names: if it were 1024, that rate would
    // read "1024 Kbps (Default)" and not "(Standard)". A rate of 3000 that is neither the default
    // nor a fixed choice has no key and reads "3000 Kbps".
    if (kbits == ConfigService::defaultStreamBitrate()) {
        key = "settings.bitrateDefault";
    } else {
        for (const BitrateChoice &choice : kBitrateChoices)
            if (choice.kbits == kbits)
                key = choice.textKey;
    }
    // A stored rate outside the choices reads the same in both languages.
    return key ? language.text(key).arg(kbits) : QString::number(kbits) + QStringLiteral(" Kbps");
}

// Members are initialised in the order the class declares them, so execRow_, execForm_,
// credentialsForm_ and bitrateForm_ have to be declared before the widgets that take them as
// parent. The ConfigService is held by shared_ptr because a save under way keeps its own copy and
// may outlast the page.
SettingsPage::SettingsPage(QWidget *parent, const QString &exeFolder, SettingsDialogs dialogs)
    : Localized<QWidget>(parent), dialogs_(std::move(dialogs)), config_(std::make_shared<ConfigService>(exeFolder)),
      startupCard_(new CardFrame(this)), runOnStartupLabel_(new QLabel(this)),
      runOnStartupNote_(makeSecondaryLabel(this)), runOnStartup_(new ToggleSwitch(this)),
      startMinimizedLabel_(new QLabel(this)), startMinimized_(new ToggleSwitch(this)), autoStartLabel_(new QLabel(this)),
      autoStart_(new ToggleSwitch(this)), execRow_(new QWidget(this)), execHeading_(makeHeading(execRow_, TextStyle::bold)),
      execHint_(makeSecondaryLabel(execRow_)), execRing_(new ProgressRing(execRow_)), execForm_(new QWidget(execRow_)),
      execPath_(new FormField(FormField::Kind::plain, execForm_)), saveExecPath_(new BusyButton(QString(), execForm_, BusyButton::RingPlace::text)),
      onvifCard_(new CardFrame(this)), credentialsRing_(new ProgressRing(this)), credentialsForm_(new QWidget(this)),
      username_(new FormField(FormField::Kind::plain, credentialsForm_)),
      password_(new FormField(FormField::Kind::password, credentialsForm_)),
      cancelCredentials_(new QPushButton(credentialsForm_)), saveCredentials_(new BusyButton(QString(), credentialsForm_, BusyButton::RingPlace::text)),
      qualityCard_(new CardFrame(this)), bitrateRing_(new ProgressRing(this)), bitrateForm_(new QWidget(this)),
      bitrateLabel_(new QLabel(bitrateForm_)), bitrateBox_(new QComboBox(bitrateForm_)),
      bitrateNote_(new InfoBar(InfoBarSeverity::informational, QString(), QString(), false, bitrateForm_)), staticIp_(new StaticIpCard(this)), securityCard_(new CardFrame(this)),
      protectionLabel_(new QLabel(this)), protection_(new ToggleSwitch(this)), changePassword_(new QPushButton(this)),
      storageCard_(new CardFrame(this)), storage_(new QLabel(this)), versionLabel_(makeSecondaryLabel(this))
{
    // The switches show the stored values from the first drawing on; the
    // protection switch follows whether a password is stored.
    // Files that name no rate leave the server's default shown.
    bitrate_ = ConfigService::defaultStreamBitrate();
    // The page works on its own copies from here on: updateState draws the switches from these
    // members and does not read the stored settings again for them.
    const AppSettings settings = SettingsService::instance().currentSettings();
    runOnStartupOn_ = settings.runOnStartup;
    startMinimizedOn_ = settings.startMinimized;
    autoStartOn_ = settings.autoStartStreaming;
    protectionOn_ = PasswordService::instance().hasPassword();

    ScrollPage *scroll = fillWithScrollPage(this);
    header_ = scroll->header();
    QVBoxLayout *column = scroll->content();

    // Startup.
    runOnStartup_->setObjectName(QStringLiteral("runOnStartup"));
    startupCard_->content()->addLayout(switchRow(runOnStartupLabel_, runOnStartupNote_, runOnStartup_));
    startupCard_->content()->addLayout(switchRow(startMinimizedLabel_, nullptr, startMinimized_));
    startupCard_->content()->addLayout(switchRow(autoStartLabel_, nullptr, autoStart_));
    auto *exec = new QVBoxLayout(execRow_);
    exec->setContentsMargins(0, 8, 0, 0);
    exec->addWidget(execHeading_);
    exec->addWidget(execHint_);
    exec->addWidget(execRing_, 0, Qt::AlignHCenter);
    auto *execForm = new QHBoxLayout(execForm_);
    execForm->setContentsMargins(0, 0, 0, 0);
    // The default path is just a placeholder: the field itself stays empty until a stored path is
    // loaded or one is typed, and saving an empty field does nothing.
    execPath_->setPlaceholder(ConfigService::defaultExecutablePath());
    execForm->addWidget(execPath_, 1);
    makeFilledButton(saveExecPath_);
    execForm->addWidget(saveExecPath_, 0, Qt::AlignTop);
    exec->addWidget(execForm_);
    startupCard_->content()->addWidget(execRow_);
    column->addWidget(startupCard_);

    // ONVIF account.
    onvifCard_->content()->addWidget(credentialsRing_, 0, Qt::AlignHCenter);
    auto *credentials = new QVBoxLayout(credentialsForm_);
    credentials->setContentsMargins(0, 0, 0, 0);
    username_->lineEdit()->setObjectName(QStringLiteral("onvifUsername"));
    password_->lineEdit()->setObjectName(QStringLiteral("onvifPassword"));
    credentials->addWidget(username_);
    credentials->addWidget(password_);
    auto *credentialButtons = new QHBoxLayout;
    credentialButtons->addStretch(1);
    cancelCredentials_->setObjectName(QStringLiteral("cancelCredentials"));
    saveCredentials_->setObjectName(QStringLiteral("saveCredentials"));
    makeFilledButton(saveCredentials_);
    credentialButtons->addWidget(cancelCredentials_);
    credentialButtons->addWidget(saveCredentials_);
    credentials->addLayout(credentialButtons);
    onvifCard_->content()->addWidget(credentialsForm_);
    column->addWidget(onvifCard_);

    // Stream quality.
    qualityCard_->content()->addWidget(bitrateRing_, 0, Qt::AlignHCenter);
    auto *quality = new QVBoxLayout(bitrateForm_);
    quality->setContentsMargins(0, 0, 0, 0);
    quality->addWidget(bitrateLabel_);
    bitrateBox_->setObjectName(QStringLiteral("bitrateBox"));
    passWheelToPage(bitrateBox_);
    quality->addWidget(bitrateBox_);
    quality->addWidget(bitrateNote_);
    qualityCard_->content()->addWidget(bitrateForm_);
    column->addWidget(qualityCard_);

    column->addWidget(staticIp_);

    // Security.
    protection_->setObjectName(QStringLiteral("passwordProtection"));
    securityCard_->content()->addLayout(switchRow(protectionLabel_, nullptr, protection_));
    changePassword_->setObjectName(QStringLiteral("changePassword"));
    securityCard_->content()->addWidget(changePassword_, 0, Qt::AlignLeading);
    column->addWidget(securityCard_);

    // Storage.
    auto *storageRow = new QHBoxLayout;
    auto *storageSymbol = new QLabel(this);
    storageSymbol->setPixmap(formSymbolPixmap(FormSymbol::storage, colors::info, 20, devicePixelRatioF()));
    storageRow->addWidget(storageSymbol, 0, Qt::AlignTop);
    storage_->setWordWrap(true);
    storageRow->addWidget(storage_, 1);
    storageCard_->content()->addLayout(storageRow);
    column->addWidget(storageCard_);

    versionLabel_->setAlignment(Qt::AlignCenter);
    column->addWidget(versionLabel_);
    column->addStretch(1);

    connect(runOnStartup_, &ToggleSwitch::clicked, this, &SettingsPage::onRunOnStartupToggled);
    connect(startMinimized_, &ToggleSwitch::clicked, this, &SettingsPage::onStartMinimizedToggled);
    connect(autoStart_, &ToggleSwitch::clicked, this, &SettingsPage::onAutoStartStreamingToggled);
    connect(saveExecPath_, &QPushButton::clicked, this, &SettingsPage::saveExecutablePath);
    // Any edit takes the error away, since it spoke of the earlier path. The new path is checked
    // on Save, unlike the account fields below, which are checked at each edit.
    connect(execPath_, &FormField::edited, this, [this] {
        execPathError_ = nullptr;
        updateState();
    });
    connect(username_, &FormField::edited, this, [this](const QString &text) {
        validateOnvifUsername(text);
        updateState();
    });
    connect(password_, &FormField::edited, this, [this](const QString &text) {
        validateOnvifPassword(text);
        updateState();
    });
    connect(cancelCredentials_, &QPushButton::clicked, this, &SettingsPage::revertOnvifCredentials);
    connect(saveCredentials_, &QPushButton::clicked, this, &SettingsPage::saveOnvifCredentials);
    // The activated signal comes from the user's choice and not from setCurrentIndex, so refilling
    // the box cannot start a save. The rate is read from the item's data, which does not depend on
    // the language of the label.
    connect(bitrateBox_, &QComboBox::activated, this,
            [this](int index) { saveStreamQuality(bitrateBox_->itemData(index).toInt()); });
    connect(protection_, &ToggleSwitch::clicked, this, &SettingsPage::onPasswordProtectionToggled);
    connect(changePassword_, &QPushButton::clicked, this, &SettingsPage::onChangePasswordPressed);

    retranslateNow();
    // The files are read from the event loop, after the constructor has finished. With the page as
    // context the call is dropped if the page is destroyed first. The version goes first, so a
    // failure while loading the settings does not keep it from being shown.
    QTimer::singleShot(0, this, [this] {
        loadAppVersion();
        loadSettingsPage();
    });
}

SettingsPage::~SettingsPage() = default;

// Each step needs the one before; a failure stops the sequence where it
// happens (the cards still loading keep their rings) and goes to the
// application's error hooks.
void SettingsPage::loadSettingsPage()
{
    try {
        // If this throws, configReady_ stays false, the row for the executable path stays hidden,
        // and the account and bitrate cards keep their rings.
        config_->initialize();
        configReady_ = true;
        updateState();
        // The saved copies and the fields get the same values, so hasCredentialChanges is false
        // after loading and both buttons are disabled. Without a stored account the form opens
        // with nothing filled in.
        if (const std::optional<OnvifCredentials> account = config_->readCredentials()) {
            savedUsername_ = account->username;
            savedPassword_ = account->password;
            username_->setText(account->username);
            password_->setText(account->password);
        }
        loadingCredentials_ = false;
        updateState();
        // Without a readable rate, bitrate_ keeps the default set in the constructor. The value is
        // in place before the flag is cleared, so the form appears with the right rate chosen.
        const std::optional<int> limit = loadBitrateLimit();
        if (limit)
            bitrate_ = *limit;
        loadingBitrate_ = false;
        updateState();
        staticIp_->refreshAdapterList();
        // Only the launcher layout has a stored path to read. The flag below is cleared either
        // way, which is harmless in other layouts because the whole row is hidden there.
        if (config_->isLauncherLayout()) {
            if (const std::optional<QString> path = config_->readLauncherPath())
                execPath_->setText(*path);
        }
        loadingExecPath_ = false;
        updateState();
    } catch (...) {
        // Shows whatever was loaded before the failure. The steps completed so far keep their
        // values, as nothing is rolled back.
        updateState();
        reportScreenError(std::current_exception());
    }
}

void SettingsPage::loadAppVersion()
{
    // "major.minor.patch.build"
    const QString full = QLatin1String(kAppVersion);
    version_ = full.section('.', 0, 2);
    buildNumber_ = full.section('.', 3);
    updateState();
}

// The stream's video bitrate (rtsp.cfg), else the limit the first profile
// reports (the first bitrate_limit anywhere in onvif.cfg), when either is
// an integer.
std::optional<int> SettingsPage::loadBitrateLimit() const
{
    // The rate of the stream itself comes first, and onvif.cfg is not even read when it is found.
    if (const std::optional<int> stream = config_->readStreamBitrate())
        return stream;
    const QString text = config_->readOnvifConfig();
    if (text.isEmpty())
        return std::nullopt;
    QDomDocument doc;
    // Text that is not well-formed XML counts as having no limit, just like a missing element, and
    // does not raise an error.
    if (!doc.setContent(text))
        return std::nullopt;
    const QDomNodeList limits = doc.elementsByTagName(QStringLiteral("bitrate_limit"));
    if (limits.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The whole text has to be a number: " 2048 " gives 2048, whereas "2048k" leaves ok false and
    // yields no value. The first element in document order decides, and later ones are not tried
    // if it is unusable.
    const int value = limits.at(0).toElement().text().trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString SettingsPage::versionLine() const
{
    return AboutPage::versionLine({version_, buildNumber_}, language().isEnglish());
}

void SettingsPage::onRunOnStartupToggled(bool on)
{
    // The old value is kept for the way back. The switch moves at once, the setting is stored, and
    // then the autostart entry is written or removed.
    const bool old = runOnStartupOn_;
    runOnStartupOn_ = on;
    updateState();
    SettingsService &settings = SettingsService::instance();
    try {
        settings.setRunOnStartup(on);
        AnalyticsService::instance().trackSettingChanged(QStringLiteral("run_on_startup"), on);
        const bool written = on ? settings.registerRunAtStartup() : settings.unregisterRunAtStartup();
        // When the entry could not be changed, the switch and the stored setting both return to
        // the old value, so that they agree with what happens at login. Turning it on from off
        // with a failed registration thus ends with off shown and off stored.
        if (!written) {
            runOnStartupOn_ = old;
            updateState();
            settings.setRunOnStartup(old);
        }
    } catch (...) {
        reportScreenError(std::current_exception());
    }
}

void SettingsPage::onStartMinimizedToggled(bool on)
{
    storeSwitch(startMinimizedOn_, on, &SettingsService::setStartMinimized, "start_minimized");
}

void SettingsPage::onAutoStartStreamingToggled(bool on)
{
    storeSwitch(autoStartOn_, on, &SettingsService::setAutoStartStreaming, "auto_start_streaming");
}

// The switch shows the value, the setting stores it, the change is reported.
void SettingsPage::storeSwitch(bool &shown, bool on, void (SettingsService::*store)(bool), const char *settingName)
{
    // This reference stands for a member of the page, startMinimizedOn_ or autoStartOn_, which
    // updateState reads. It has to be set before that call, or the switch would be drawn in its
    // old position.
    shown = on;
    updateState();
    try {
        (SettingsService::instance().*store)(on);
        AnalyticsService::instance().trackSettingChanged(QLatin1String(settingName), on);
    } catch (...) {
        reportScreenError(std::current_exception());
    }
}

// A path that names no program is refused under the field: the login
// start would run nothing. A good one is used at once: while the program
// starts at login, the autostart entry is written again with it.
void SettingsPage::saveExecutablePath()
{
    // Blanks around a pasted path are dropped for the check and for saving. A field with nothing
    // else in it is left alone, without an error and without replacing the stored path.
    const QString path = execPath_->text().trimmed();
    if (path.isEmpty())
        return;
    if (!isStartableProgram(path)) {
        execPathError_ = "settings.execInvalid";
        updateState();
        return;
    }
    execPathError_ = nullptr;
    savingExecPath_ = true;
    updateState();
    try {
        config_->saveLauncherPath(path);
    } catch (const std::exception &) {
        // Not written: the path still serves this run.
    }
    // The override is set before the entry is registered, since that registration is meant to pick
    // up the new path. It is set even if the file could not be written.
    SettingsService::setStartupExecutableOverride(path);
    try {
        SettingsService &settings = SettingsService::instance();
        // The entry is rewritten only if it is in use. Otherwise the override waits until the user
        // turns the switch on.
        if (appState().runOnStartupSupported && settings.currentSettings().runOnStartup)
            settings.registerRunAtStartup();
    } catch (...) {
        reportScreenError(std::current_exception());
    }
    savingExecPath_ = false;
    updateState();
}

bool SettingsPage::validateOnvifUsername(const QString &text)
{
    // What is kept is the key of the error text, or null for valid input, not the text itself.
    // updateState looks it up each time, so a visible error follows a change of language.
    usernameError_ = onvifUsernameError(text);
    return !usernameError_;
}

bool SettingsPage::validateOnvifPassword(const QString &text)
{
    passwordError_ = onvifPasswordError(text);
    return !passwordError_;
}

bool SettingsPage::hasCredentialChanges() const
{
    // The comparison is exact: an added blank or a change of case counts as a change and enables
    // the buttons. Typing the saved value again disables them.
    return username_->text() != savedUsername_ || password_->text() != savedPassword_;
}

void SettingsPage::revertOnvifCredentials()
{
    username_->setText(savedUsername_);
    password_->setText(savedPassword_);
    // The errors belong to the discarded input and are cleared by hand, because the restored
    // values are not validated here.
    usernameError_ = passwordError_ = nullptr;
    updateState();
}

// The server checks the account it read at its start: a running server is
// stopped, the files edited and the server started again, so that the new
// account is the only one accepted once the page says it is saved.
void SettingsPage::saveOnvifCredentials()
{
    // The values are copied now because the fields stay editable while the server is being stopped
    // and started. Whatever is typed in the meantime is not part of this save.
    const QString username = username_->text();
    const QString password = password_->text();
    // Both checks run before either result is tested, so that two bad fields show their errors
    // together. Calling them inside the condition would skip the second after the first had
    // failed.
    const bool usernameValid = validateOnvifUsername(username);
    const bool passwordValid = validateOnvifPassword(password);
    updateState();
    if (!usernameValid || !passwordValid)
        return;
    savingCredentials_ = true;
    updateState();
    // The page may be gone when the save ends, so the outcome function tests this pointer before
    // using it. The configuration is held by a copy of the shared_ptr and therefore stays alive
    // for the edit itself.
    QPointer<SettingsPage> self(this);
    std::shared_ptr<ConfigService> config = config_;
    StreamingState::instance().changeServerFiles(
        [config, username, password] { config->saveCredentials(username, password); },
        [self, username, password](std::exception_ptr error) {
            // Stands outside the test for the page: the change is reported even if the page was
            // closed before the save ended.
            if (!error)
                AnalyticsService::instance().trackOnvifCredentialsChanged();
            if (self)
                self->finishCredentialsSave(username, password, error);
        });
}

void SettingsPage::finishCredentialsSave(const QString &username, const QString &password, std::exception_ptr error)
{
    if (error) {
        showInfoBar(window(), InfoBarSeverity::error, text("settings.credentialsError"), errorTextFor(error, language()));
    } else {
        // These are the values that were written, not the present content of the fields. If the
        // user typed on during the save, the difference shows as a new change and Save becomes
        // available again.
        savedUsername_ = username;
        savedPassword_ = password;
        showInfoBar(window(), InfoBarSeverity::success, text("settings.credentialsSaved"),
                    text("settings.credentialsSavedText"));
    }
    // Cleared after a failure too. The saved copies are then still the old ones, so the input
    // counts as changed and can be saved again without retyping.
    savingCredentials_ = false;
    updateState();
}

// The stream's video bitrate and the limit the profile reports, with the
// server restarted when it runs so that it streams at the new rate.
// Success is reported only when a file now holds the value: a
// configuration without a place for it stores nothing, which is said as
// such.
void SettingsPage::saveStreamQuality(int kbits)
{
    // Choosing the present rate again would restart a running server for nothing. updateState
    // still has to run, because it puts the box back to bitrate_ when another item was picked.
    if (kbits == bitrate_ || savingBitrate_) {
        updateState();
        return;
    }
    savingBitrate_ = true;
    // While the save runs, bitrate_ still holds the old rate, and so does the disabled box: going
    // from 1024 to 2048, it shows 1024 until finishStreamQualitySave sets the new value.
    updateState();
    QPointer<SettingsPage> self(this);
    std::shared_ptr<ConfigService> config = config_;
    // Both functions share this flag, the edit writing it and the outcome reading it. It lives on
    // the heap because they may run after this method has returned. It stays false if the edit is
    // never reached or throws.
    auto stored = std::make_shared<bool>(false);
    StreamingState::instance().changeServerFiles(
        [config, kbits, stored] { *stored = config->saveBitrateLimit(kbits); },
        [self, kbits, stored](std::exception_ptr error) {
            if (!error && *stored)
                AnalyticsService::instance().trackBitrateChanged(kbits);
            if (self)
                self->finishStreamQualitySave(kbits, *stored, error);
        });
}

void SettingsPage::finishStreamQualitySave(int kbits, bool stored, std::exception_ptr error)
{
    // An error does not mean that nothing was written: the flag tells whether the file edit itself
    // had succeeded. From 1024 to 2048, an error with the flag set shows 2048, and one without it
    // goes back to 1024.
    if (error) {
        if (stored)
            bitrate_ = kbits;   // in the files; the server's new start failed
        showInfoBar(window(), InfoBarSeverity::error, text("settings.bitrateError"), errorTextFor(error, language()));
    } else if (!stored) {
        // bitrate_ is left as it was, so the updateState below returns the box to the rate in
        // force.
        showInfoBar(window(), InfoBarSeverity::warning, text("settings.bitrateNotStored"),
                    text("settings.bitrateNotStoredText"));
    } else {
        bitrate_ = kbits;
        showInfoBar(window(), InfoBarSeverity::success, text("settings.bitrateSaved"), text("settings.bitrateSavedText"));
    }
    savingBitrate_ = false;
    updateState();
}

void SettingsPage::onPasswordProtectionToggled(bool on)
{
    // The switch keeps its position until a dialog succeeds.
    updateState();
    // Turning protection on asks for a new password, turning it off for the present one.
    // protectionOn_ is not touched here, so a cancelled dialog leaves nothing to undo.
    const SettingsDialogs::Ask &ask = on ? dialogs_.setPassword : dialogs_.passwordRequired;
    if (!ask)
        return;
    ask(this, this, [this, on](bool succeeded) {
        if (succeeded)
            applyPasswordProtection(on);
    });
}

void SettingsPage::applyPasswordProtection(bool on)
{
    try {
        if (on) {
            // The password itself is not handled in this branch, which records the state and
            // reports it. Changing the member first lets updateState show the switch as on.
            protectionOn_ = true;
            updateState();
            SettingsService::instance().setPasswordEnabled(true);
            AnalyticsService::instance().trackSettingChanged(QStringLiteral("password_enabled"), true);
            showInfoBar(window(), InfoBarSeverity::success, text("settings.protectionOn"),
                        text("settings.protectionOnText"));
        } else {
            // Removing the password comes first: if it throws, protectionOn_ is still true, and
            // the switch goes on showing that protection is in force.
            PasswordService::instance().clearPassword();
            protectionOn_ = false;
            updateState();
            SettingsService::instance().setPasswordEnabled(false);
            AnalyticsService::instance().trackSettingChanged(QStringLiteral("password_enabled"), false);
            showInfoBar(window(), InfoBarSeverity::informational, text("settings.protectionOff"),
                        text("settings.protectionOffText"));
        }
    } catch (...) {
        reportScreenError(std::current_exception());
    }
}

void SettingsPage::onChangePasswordPressed()
{
    // A caller may leave a dialog function empty, and the button then does nothing. An empty
    // std::function would throw when called.
    if (!dialogs_.changePassword)
        return;
    dialogs_.changePassword(this, this, [this](bool changed) {
        if (changed)
            showInfoBar(window(), InfoBarSeverity::success, text("settings.passwordChanged"),
                        text("settings.passwordChangedText"));
    });
}

void SettingsPage::fillBitrateBox()
{
    // Clearing and filling change the current index several times, and the blocker keeps those
    // steps from reaching anything connected to the box. It ends with the method.
    const QSignalBlocker quiet(bitrateBox_);
    bitrateBox_->clear();
    for (int kbits : bitrateChoices())
        bitrateBox_->addItem(bitrateLabel(kbits, language()), kbits);
    // A stored value outside the choices is shown as it is.
    if (bitrateBox_->findData(bitrate_) < 0)
        bitrateBox_->addItem(bitrateLabel(bitrate_, language()), bitrate_);
    // The rate is in the list by now, since a missing one was just appended, so the search finds
    // it. A stored 3000 that is no regular choice stands at the end and is selected there.
    bitrateBox_->setCurrentIndex(bitrateBox_->findData(bitrate_));
}

// Copies the whole state to the widgets at each call, whatever has changed, so it can be called at
// any time after the widgets are made and repeating it is harmless. It changes no setting and
// starts no save.
void SettingsPage::updateState()
{
    const bool supported = appState().runOnStartupSupported;
    runOnStartup_->setChecked(runOnStartupOn_);
    runOnStartup_->setEnabled(supported);
    runOnStartupNote_->setVisible(!supported);
    startMinimized_->setChecked(startMinimizedOn_);
    autoStart_->setChecked(autoStartOn_);
    // configReady_ is tested first, so the layout is not asked for before initialize has
    // succeeded.
    execRow_->setVisible(configReady_ && config_->isLauncherLayout());
    execRing_->setVisible(loadingExecPath_);
    execForm_->setVisible(!loadingExecPath_);
    saveExecPath_->setBusy(savingExecPath_);
    execPath_->setError(execPathError_ ? text(execPathError_) : QString());

    credentialsRing_->setVisible(loadingCredentials_);
    credentialsForm_->setVisible(!loadingCredentials_);
    username_->setError(usernameError_ ? text(usernameError_) : QString());
    password_->setError(passwordError_ ? text(passwordError_) : QString());
    const bool changed = hasCredentialChanges();
    // Cancel depends on changes alone, while Save also waits for a running save to end. When a
    // successful save disables the button that has the focus, the password field receives it.
    setEnabledKeepingFocus(cancelCredentials_, changed, password_);
    saveCredentials_->setBusy(savingCredentials_);
    setEnabledKeepingFocus(saveCredentials_, changed && !savingCredentials_, password_);

    bitrateRing_->setVisible(loadingBitrate_);
    bitrateForm_->setVisible(!loadingBitrate_);
    fillBitrateBox();
    bitrateBox_->setEnabled(!savingBitrate_);

    protection_->setChecked(protectionOn_);
    // Needs both: the member follows the switch, and the service confirms that there is a password
    // to change.
    changePassword_->setEnabled(protectionOn_ && PasswordService::instance().hasPassword());

    const bool beside = SettingsService::instance().settingsBesideExecutable();
    // path() drops the file's name and leaves the folder. In Arabic the folder also goes through
    // isolated below, because a left-to-right path inside right-to-left text could otherwise have
    // its slashes drawn out of place.
    const QString folder = breakablePath(QFileInfo(SettingsService::instance().settingsFilePath()).path());
    storage_->setText(text(beside ? "settings.portableStorage" : "settings.standardStorage")
                          .arg(language().isEnglish() ? folder : isolated(folder)));
    versionLabel_->setText(versionLine());
    // version_ is empty until loadAppVersion has run, and the line stays hidden for that long.
    versionLabel_->setVisible(!version_.isEmpty());
}

void SettingsPage::retranslate()
{
    header_->setText(text("settings.title"));
    startupCard_->setTitle(text("settings.startup"));
    runOnStartupLabel_->setText(text("settings.runOnStartup"));
    runOnStartupNote_->setText(text("settings.notInPortable"));
    startMinimizedLabel_->setText(text("settings.startMinimized"));
    autoStartLabel_->setText(text("settings.autoStart"));
    execHeading_->setText(text("settings.execHeading"));
    execHint_->setText(text("settings.execHint"));
    saveExecPath_->setLabel(text("settings.save"));
    onvifCard_->setTitle(text("settings.onvif"));
    onvifCard_->setSubtitle(text("settings.onvifHint"));
    username_->setLabel(text("settings.username"));
    username_->setPlaceholder(text("settings.usernamePlaceholder"));
    password_->setLabel(text("settings.password"));
    password_->setPlaceholder(text("settings.passwordPlaceholder"));
    cancelCredentials_->setText(text("settings.cancel"));
    saveCredentials_->setLabel(text("settings.save"));
    qualityCard_->setTitle(text("settings.quality"));
    qualityCard_->setSubtitle(text("settings.qualityHint"));
    bitrateLabel_->setText(text("settings.bitrate"));
    bitrateNote_->setContent(InfoBarSeverity::informational, text("settings.bitrateNote"), QString());
    securityCard_->setTitle(text("settings.security"));
    securityCard_->setSubtitle(text("settings.securityHint"));
    protectionLabel_->setText(text("settings.protection"));
    changePassword_->setText(text("settings.changePassword"));
    storageCard_->setTitle(text("settings.storage"));
    // Error texts, bitrate labels, the storage line and the version line are made in updateState,
    // so this call is what brings them into the new language.
    updateState();
}

} // namespace app
