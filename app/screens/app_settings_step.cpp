/*
 * Shows a form for an optional application password and an ONVIF account, and checks it on
 * request. The state is a pair of flags and four error pointers; the handlers, the loading and the
 * validation change these and then call updateState, which carries them into the widgets. Errors
 * are kept as text keys, not finished sentences, so retranslate can show a standing error in the
 * new language. The account is loaded after construction, from the event loop, so the fields start
 * out empty.
 */
#include "screens/app_settings_step.h"

#include "screens/card_frame.h"
#include "screens/form_field.h"
#include "screens/onvif_account_rules.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_errors.h"
#include "screens/toggle_switch.h"
#include "services/config_service.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

// Each row holds a key, the English text and the Arabic text. The last four rows are the errors
// that validateAppSettingsStep picks by key, so a key renamed here must be renamed there. The
// minimum of 4 characters is also written into the text and has to change together with the check.
const TextTable kTexts{
    {"appSettings.title", "App Settings", "إعدادات التطبيق"},
    {"appSettings.subtitle", "Configure app password and ONVIF credentials",
     "إعداد كلمة مرور التطبيق وبيانات اعتماد ONVIF"},
    {"appSettings.protection", "Password Protection", "حماية كلمة المرور"},
    {"appSettings.protectionHint", "Set a password to protect app settings (optional)",
     "تعيين كلمة مرور لحماية إعدادات التطبيق (اختياري)"},
    {"appSettings.enableProtection", "Enable password protection", "تمكين حماية كلمة المرور"},
    {"appSettings.password", "Password", "كلمة المرور"},
    {"appSettings.passwordPlaceholder", "Enter password", "أدخل كلمة المرور"},
    {"appSettings.confirm", "Confirm Password", "تأكيد كلمة المرور"},
    {"appSettings.confirmPlaceholder", "Confirm password", "تأكيد كلمة المرور"},
    {"appSettings.account", "ONVIF/RTSP Credentials", "بيانات اعتماد ONVIF/RTSP"},
    {"appSettings.accountHint", "These credentials are required to connect to your DVR/NVR system",
     "هذه البيانات مطلوبة للاتصال بنظام DVR/NVR الخاص بك"},
    {"appSettings.generated", "Credentials were automatically generated. You can change them if needed.",
     "تم إنشاء بيانات الاعتماد تلقائياً. يمكنك تغييرها إذا لزم الأمر."},
    {"appSettings.username", "Username", "اسم المستخدم"},
    {"appSettings.usernamePlaceholder", "Enter ONVIF username", "أدخل اسم مستخدم ONVIF"},
    {"appSettings.onvifPassword", "Password", "كلمة المرور"},
    {"appSettings.onvifPasswordPlaceholder", "Enter ONVIF password", "أدخل كلمة مرور ONVIF"},
    {"appSettings.passwordRequired", "Password is required", "كلمة المرور مطلوبة"},
    {"appSettings.passwordShort", "Password must be at least 4 characters", "يجب أن تكون كلمة المرور 4 أحرف على الأقل"},
    {"appSettings.confirmRequired", "Please confirm your password", "يرجى تأكيد كلمة المرور الخاصة بك"},
    {"appSettings.mismatch", "Passwords do not match", "كلمات المرور غير متطابقة"},
};

} // namespace

// All widgets exist before the body runs; the body lays them out, connects them and then fills in
// their texts. retranslateNow must stay after the creation of the widgets, since retranslate
// touches nearly all of them.
AppSettingsStep::AppSettingsStep(const QString &exeFolder, QWidget *parent)
    : Localized<QWidget>(parent), title_(makeHeading(this, TextStyle::title)), subtitle_(makeSecondaryLabel(this)),
      protectionHeading_(makeHeading(this, TextStyle::bold)), protectionHint_(makeSecondaryLabel(this)),
      switchLabel_(new QLabel(this)), switch_(new ToggleSwitch(this)),
      appPassword_(new FormField(FormField::Kind::password, this)),
      confirm_(new FormField(FormField::Kind::passwordWithoutToggle, this)), accountHeading_(makeHeading(this, TextStyle::bold)),
      accountHint_(makeSecondaryLabel(this)), notice_(new InfoBar(InfoBarSeverity::informational, QString(), QString(), false, this)),
      username_(new FormField(FormField::Kind::plain, this)), password_(new FormField(FormField::Kind::password, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    column->addWidget(protectionHeading_);
    column->addWidget(protectionHint_);
    auto *row = new QHBoxLayout;
    row->addWidget(switchLabel_, 1);
    switch_->setObjectName(QStringLiteral("wizardProtection"));
    row->addWidget(switch_);
    column->addLayout(row);
    // The names go on the inner line edits, not on the FormField around them, so a lookup by
    // object name finds the text box itself.
    appPassword_->lineEdit()->setObjectName(QStringLiteral("appPassword"));
    confirm_->lineEdit()->setObjectName(QStringLiteral("appPasswordConfirm"));
    column->addWidget(appPassword_);
    column->addWidget(confirm_);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    column->addWidget(accountHeading_);
    column->addWidget(accountHint_);
    column->addWidget(notice_);
    username_->lineEdit()->setObjectName(QStringLiteral("wizardOnvifUsername"));
    password_->lineEdit()->setObjectName(QStringLiteral("wizardOnvifPassword"));
    column->addWidget(username_);
    column->addWidget(password_);
    column->addStretch(1);

    // protection_ is the value the rest of the class reads; the switch is set from it again in
    // updateState.
    connect(switch_, &ToggleSwitch::toggled, this, [this](bool on) {
        protection_ = on;
        updateState();
    });
    // Editing a field clears its own error; nothing is checked while typing.
    const std::pair<FormField *, const char **> clearing[] = {{appPassword_, &appPasswordError_},
                                                              {confirm_, &confirmError_},
                                                              {username_, &usernameError_},
                                                              {password_, &passwordError_}};
    for (const auto &[field, error] : clearing) {
        // The pointer is copied into the lambda under its own name because C++17 does not let a
        // structured binding be captured directly. It points to a member of this step, so it stays
        // valid after the local array is gone.
        connect(field, &FormField::edited, this, [this, error = error] {
            // With no error standing there is nothing to redraw, so ordinary typing does not run
            // updateState.
            if (*error) {
                *error = nullptr;
                updateState();
            }
        });
    }
    retranslateNow();
    // A zero timer runs the load on a later turn of the event loop, once the constructor has
    // returned. With this step as its context the call is dropped if the step is destroyed first.
    // The folder is captured by value because the reference would no longer be valid by then.
    QTimer::singleShot(0, this, [this, exeFolder] { loadStepCredentials(exeFolder); });
}

// A ConfigService of the step's own: its initialisation replaces a
// placeholder or factory account, and a pair generated this way is shown
// with a notice. A failure leaves the fields empty and goes to the error
// hooks.
void AppSettingsStep::loadStepCredentials(const QString &exeFolder)
{
    try {
        ConfigService config(exeFolder);
        config.initialize();
        // The generated pair has to be asked for after initialize, which is what may create it.
        std::optional<OnvifCredentials> account = config.takeGeneratedCredentials();
        // Recorded before the fallback below: afterwards account may hold a stored pair, and the
        // notice would then appear for credentials that were not generated.
        generated_ = account.has_value();
        if (!account)
            account = config.readCredentials();
        // With neither a generated nor a stored account, both fields are left untouched.
        if (account) {
            username_->setText(account->username);
            password_->setText(account->password);
        }
    } catch (...) {
        reportScreenError(std::current_exception());
    }
    // Runs after success and failure alike, so the notice's visibility follows generated_.
    updateState();
}

// Works out all four errors afresh, shows them, and returns true when none is set. Fields are
// checked independently, so one call can mark several of them at once.
bool AppSettingsStep::validateAppSettingsStep()
{
    const QString appPassword = appPassword_->text();
    const QString confirmation = confirm_->text();
    // Cleared first, so that errors from an earlier check vanish when protection has since been
    // switched off and the block below is skipped.
    appPasswordError_ = confirmError_ = nullptr;
    // With "abc" and "abd" the first field is reported as too short and the second as a mismatch.
    // With "abcd" in both, neither has an error. An empty confirmation gets its own message rather
    // than the mismatch.
    if (protection_) {
        if (appPassword.isEmpty())
            appPasswordError_ = "appSettings.passwordRequired";
        else if (appPassword.size() < 4)
            appPasswordError_ = "appSettings.passwordShort";
        if (confirmation.isEmpty())
            confirmError_ = "appSettings.confirmRequired";
        else if (confirmation != appPassword)
            confirmError_ = "appSettings.mismatch";
    }
    // The account is checked whether or not protection is on. A null result means the value is
    // accepted; anything else is a text key that updateState looks up.
    usernameError_ = onvifUsernameError(username_->text());
    passwordError_ = onvifPasswordError(password_->text());
    updateState();
    return !appPasswordError_ && !confirmError_ && !usernameError_ && !passwordError_;
}

QString AppSettingsStep::onvifUsername() const { return username_->text(); }
QString AppSettingsStep::onvifPassword() const { return password_->text(); }
// Returns the typed text even while protection is off and the field is hidden, so a caller must
// look at protectionEnabled() as well.
QString AppSettingsStep::appPassword() const { return appPassword_->text(); }

void AppSettingsStep::updateState()
{
    {
        // Without the blocker, a change made by setChecked would emit toggled, whose handler calls
        // updateState again. The braces end the blocking right after this one call.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(protection_);
    }
    // Hiding the fields does not clear them: switching protection off and on again brings back
    // what was typed.
    appPassword_->setVisible(protection_);
    confirm_->setVisible(protection_);
    notice_->setVisible(generated_);
    // A null pointer stands for no error and is passed on as an empty string.
    appPassword_->setError(appPasswordError_ ? text(appPasswordError_) : QString());
    confirm_->setError(confirmError_ ? text(confirmError_) : QString());
    username_->setError(usernameError_ ? text(usernameError_) : QString());
    password_->setError(passwordError_ ? text(passwordError_) : QString());
}

void AppSettingsStep::retranslate()
{
    title_->setText(text("appSettings.title"));
    subtitle_->setText(text("appSettings.subtitle"));
    protectionHeading_->setText(text("appSettings.protection"));
    protectionHint_->setText(text("appSettings.protectionHint"));
    switchLabel_->setText(text("appSettings.enableProtection"));
    appPassword_->setLabel(text("appSettings.password"));
    appPassword_->setPlaceholder(text("appSettings.passwordPlaceholder"));
    confirm_->setLabel(text("appSettings.confirm"));
    confirm_->setPlaceholder(text("appSettings.confirmPlaceholder"));
    accountHeading_->setText(text("appSettings.account"));
    accountHint_->setText(text("appSettings.accountHint"));
    notice_->setContent(InfoBarSeverity::informational, text("appSettings.generated"), QString());
    username_->setLabel(text("appSettings.username"));
    username_->setPlaceholder(text("appSettings.usernamePlaceholder"));
    password_->setLabel(text("appSettings.onvifPassword"));
    password_->setPlaceholder(text("appSettings.onvifPasswordPlaceholder"));
    // The error texts depend on the language too and are set in updateState, so they are refreshed
    // here from their keys.
    updateState();
}

} // namespace app
