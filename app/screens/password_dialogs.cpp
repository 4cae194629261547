/*
 * Validates typed passwords, passes them to the PasswordService and closes a dialog with accept()
 * only when the action succeeded. In each dialog the filled button and Return in the last box lead
 * to one submit method, which does nothing while busy, checks the input, sets the dialog busy and
 * calls the service. On failure it lifts the busy state and puts the error under a box, ready for
 * another try. The two dialogs that create a password share the helpers that build and store the
 * pair; changing one has a check of its own with three fields.
 */
#include "screens/password_dialogs.h"

#include "screens/busy_button.h"
#include "screens/password_field.h"
#include "screens/screen_style.h"
#include "services/language.h"
#include "services/password_service.h"
#include "services/settings_service.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The texts of the lock screen and of the password dialogs.
const TextTable kTexts{
    {"password.appLocked", "App Locked", "التطبيق مقفل"},
    {"password.password", "Password", "كلمة المرور"},
    {"password.unlock", "Unlock", "فتح القفل"},
    {"password.cancel", "Cancel", "إلغاء"},
    {"password.setupTitle", "Set Up Password", "إعداد كلمة المرور"},
    {"password.setupSentence", "Create a password to protect your Quorvale Sentrim settings.",
     "أنشئ كلمة مرور لحماية إعدادات Quorvale Sentrim."},
    {"password.setTitle", "Set Password", "تعيين كلمة المرور"},
    {"password.setSentence", "Create a password to protect your settings.", "أنشئ كلمة مرور لحماية إعداداتك."},
    {"password.enter", "Enter password", "أدخل كلمة المرور"},
    {"password.confirmLabel", "Confirm Password", "تأكيد كلمة المرور"},
    {"password.confirm", "Confirm password", "تأكيد كلمة المرور"},
    {"password.requiredTitle", "Password Required", "كلمة المرور مطلوبة"},
    {"password.requiredSentence", "Enter your password to access settings.",
     "أدخل كلمة المرور للوصول إلى الإعدادات."},
    {"password.changeTitle", "Change Password", "تغيير كلمة المرور"},
    {"password.currentLabel", "Current Password", "كلمة المرور الحالية"},
    {"password.currentPlaceholder", "Enter current password", "أدخل كلمة المرور الحالية"},
    {"password.newLabel", "New Password", "كلمة المرور الجديدة"},
    {"password.newPlaceholder", "Enter new password", "أدخل كلمة المرور الجديدة"},
    {"password.confirmNewLabel", "Confirm New Password", "تأكيد كلمة المرور الجديدة"},
    {"password.confirmNewPlaceholder", "Confirm new password", "تأكيد كلمة المرور الجديدة"},
    // Errors.
    {"password.enterPassword", "Please enter your password", "يرجى إدخال كلمة المرور الخاصة بك"},
    {"password.incorrect", "Incorrect password", "كلمة المرور غير صحيحة"},
    {"password.required", "Password is required", "كلمة المرور مطلوبة"},
    {"password.tooShort", "Password must be at least 4 characters", "يجب أن تكون كلمة المرور 4 أحرف على الأقل"},
    {"password.confirmPlease", "Please confirm your password", "يرجى تأكيد كلمة المرور الخاصة بك"},
    {"password.mismatch", "Passwords do not match", "كلمات المرور غير متطابقة"},
    {"password.setFailed", "Failed to set password", "فشل تعيين كلمة المرور"},
    {"password.currentRequired", "Current password is required", "كلمة المرور الحالية مطلوبة"},
    {"password.newRequired", "New password is required", "كلمة المرور الجديدة مطلوبة"},
    {"password.confirmNewPlease", "Please confirm your new password", "يرجى تأكيد كلمة المرور الجديدة"},
    {"password.currentIncorrect", "Incorrect current password", "كلمة المرور الحالية غير صحيحة"},
};

// Applies to new passwords only; a current password is checked for being empty and nothing more.
// The text of "password.tooShort" names the number 4 in both languages and has to change along
// with it.
constexpr int kMinimumLength = 4;

// Takes the language as a flag instead of asking a widget, so the validate functions can run
// without any dialog.
QString textIn(bool english, const char *key)
{
    return (english ? AppLocalizations::english() : AppLocalizations::arabic()).text(key);
}

// A widget without localizations counts as not English, so its errors come out in Arabic.
bool isEnglish(const QWidget *widget)
{
    const AppLocalizations *language = appLocalizationsOf(widget);
    return language && language->isEnglish();
}

// Error of a new password: empty, too short, or fine.
QString newPasswordError(const QString &password, bool english, const char *emptyKey)
{
    // Empty is asked first, so an untouched box gets the caller's own "required" text instead of
    // the one about length. "abc" is too short, "abcd" passes.
    if (password.isEmpty())
        return textIn(english, emptyKey);
    if (password.size() < kMinimumLength)   // UTF-16 code units
        return textIn(english, "password.tooShort");
    return QString();
}

// Judges the confirmation alone: "abc" typed twice gives no error here, only the length error on
// the first box. An empty password with "x" as confirmation gives an error on both.
QString confirmationError(const QString &password, const QString &confirmation, bool english, const char *emptyKey)
{
    if (confirmation.isEmpty())
        return textIn(english, emptyKey);
    if (confirmation != password)
        return textIn(english, "password.mismatch");
    return QString();
}

// Typing in a box clears that box's own error.
void clearErrorOnTyping(PasswordField *field)
{
    // textEdited comes from the user's typing and not from clear(), so a message set by a submit
    // method survives when the code empties the box.
    QObject::connect(field, &PasswordField::textEdited, field, [field] { field->setError(QString()); });
}

// Busy: every button of the dialog off, the filled one with its ring.
void setDialogBusy(QDialog *dialog, BusyButton *submit, bool busy)
{
    // The search covers nested children too. The submit button is left out because setBusy handles
    // it. Return in a box does not depend on these buttons, which is why each submit method asks
    // isBusy() itself.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button != submit)
            button->setEnabled(!busy);
    submit->setBusy(busy);
}

// The two boxes of a new password, the first with the focus.
std::pair<PasswordField *, PasswordField *> addPasswordPair(ScreenDialog *dialog)
{
    auto *password = new PasswordField(dialog->textOf("password.password"), dialog->textOf("password.enter"), dialog);
    auto *confirmation =
        new PasswordField(dialog->textOf("password.confirmLabel"), dialog->textOf("password.confirm"), dialog);
    dialog->body()->addWidget(password);
    dialog->body()->addWidget(confirmation);
    clearErrorOnTyping(password);
    clearErrorOnTyping(confirmation);
    password->setFocus();
    return {password, confirmation};
}

// Stores a new password after the pair checks out; false when the checks
// or the store failed (the errors are shown then).
bool storeNewPassword(ScreenDialog *dialog, PasswordService &passwords, PasswordField *password,
                      PasswordField *confirmation, BusyButton *submit)
{
    // Both errors are written on every try, empty ones included, so a message from the last try
    // disappears once its box is right.
    const PasswordPairErrors errors = validatePasswordPair(password->text(), confirmation->text(), isEnglish(dialog));
    password->setError(errors.password);
    confirmation->setError(errors.confirmation);
    if (!errors.valid())
        return false;
    // Set only after the checks passed, so an input error never leaves the dialog busy.
    setDialogBusy(dialog, submit, true);
    bool stored = false;
    try {
        stored = passwords.setPassword(password->text());
    } catch (const std::exception &) {
        // Not written: the same answer as a refusal.
    }
    // After success the dialog stays busy, because both callers go on to accept(). Only a failure
    // turns the buttons on again, with the typed texts still in place.
    if (!stored) {
        setDialogBusy(dialog, submit, false);
        password->setError(dialog->textOf("password.setFailed"));
    }
    return stored;
}

} // namespace

// Runs both checks whatever the first one says, so the user sees all errors at once: "abc" with an
// empty confirmation gives "too short" and "please confirm" together.
PasswordPairErrors validatePasswordPair(const QString &password, const QString &confirmation, bool english)
{
    return {newPasswordError(password, english, "password.required"),
            confirmationError(password, confirmation, english, "password.confirmPlease")};
}

// Only asks whether the current password was typed; whether it is the right one is for
// PasswordService::changePassword to say. The values are listed in the order of the struct's
// members, which the brace initialization relies on.
PasswordChangeErrors validatePasswordChange(const QString &current, const QString &newPassword,
                                            const QString &confirmation, bool english)
{
    return {current.isEmpty() ? textIn(english, "password.currentRequired") : QString(),
            newPasswordError(newPassword, english, "password.newRequired"),
            confirmationError(newPassword, confirmation, english, "password.confirmNewPlease")};
}

// The title goes through the parent, because the base class needs it before this dialog is
// constructed. From the body on, textOf works on the dialog itself.
PasswordSetupDialog::PasswordSetupDialog(PasswordService &passwords, SettingsService &settings, QWidget *parent)
    : ScreenDialog(textFor(parent, "password.setupTitle"), parent), passwords_(passwords), settings_(settings)
{
    setObjectName(QStringLiteral("passwordSetupDialog"));
    addSentence(textOf("password.setupSentence"));
    std::tie(password_, confirmation_) = addPasswordPair(this);
    submit_ = addFilledButton(textOf("password.setTitle"), colors::accent);
    connect(submit_, &QPushButton::clicked, this, &PasswordSetupDialog::submitPasswordSetup);
    // Return in the confirmation box does the same as the button. It also arrives while the button
    // is busy, hence the check in the submit method.
    connect(confirmation_, &PasswordField::returnPressed, this, &PasswordSetupDialog::submitPasswordSetup);
}

// The busy test comes first, so a repeated Return cannot store the password twice. The password is
// stored before the flag is set: if storing fails, protection is not switched on without a
// password. A failure to write the flag still ends in accept().
void PasswordSetupDialog::submitPasswordSetup()
{
    if (submit_->isBusy() || !storeNewPassword(this, passwords_, password_, confirmation_, submit_))
        return;
    try {
        settings_.setPasswordEnabled(true);
    } catch (const std::exception &) {
        // The password is stored, which is what protects the program; the
        // next start sets the flag again from it.
    }
    accept();
}

// Built like the setup dialog, but with a Cancel button and without the settings, so this dialog
// cannot set the protection flag itself.
SetPasswordDialog::SetPasswordDialog(PasswordService &passwords, QWidget *parent)
    : ScreenDialog(textFor(parent, "password.setTitle"), parent), passwords_(passwords)
{
    setObjectName(QStringLiteral("setPasswordDialog"));
    addSentence(textOf("password.setSentence"));
    std::tie(password_, confirmation_) = addPasswordPair(this);
    addCancelButton(textOf("password.cancel"));
    submit_ = addFilledButton(textOf("password.setTitle"), colors::accent);
    connect(submit_, &QPushButton::clicked, this, &SetPasswordDialog::submitSetPassword);
    connect(confirmation_, &PasswordField::returnPressed, this, &SetPasswordDialog::submitSetPassword);
}

// Needs no branch for failure: storeNewPassword has by then shown the errors and made the dialog
// usable again.
void SetPasswordDialog::submitSetPassword()
{
    if (!submit_->isBusy() && storeNewPassword(this, passwords_, password_, confirmation_, submit_))
        accept();
}

// The single box has no caption, only a placeholder, since PasswordField leaves out the label when
// its text is empty. Its error is not cleared by typing; it stays until the next submit replaces
// or removes it.
PasswordRequiredDialog::PasswordRequiredDialog(PasswordService &passwords, QWidget *parent)
    : ScreenDialog(textFor(parent, "password.requiredTitle"), parent), passwords_(passwords)
{
    setObjectName(QStringLiteral("passwordRequiredDialog"));
    addSentence(textOf("password.requiredSentence"));
    password_ = new PasswordField(QString(), textOf("password.password"), this);
    body()->addWidget(password_);
    password_->setFocus();
    addCancelButton(textOf("password.cancel"));
    submit_ = addFilledButton(textOf("password.unlock"), colors::accent);
    connect(submit_, &QPushButton::clicked, this, &PasswordRequiredDialog::submitPasswordRequired);
    connect(password_, &PasswordField::returnPressed, this, &PasswordRequiredDialog::submitPasswordRequired);
}

// Refuses only an empty box by itself and leaves every other judgement, length included, to
// verifyPassword. A short text is therefore answered with "Incorrect password", not with a hint
// about the minimum length.
void PasswordRequiredDialog::submitPasswordRequired()
{
    if (submit_->isBusy())
        return;
    if (password_->text().isEmpty()) {
        password_->setError(textOf("password.enterPassword"));
        return;
    }
    setDialogBusy(this, submit_, true);
    // Removes the message of the previous try before the new one is judged.
    password_->setError(QString());
    if (passwords_.verifyPassword(password_->text())) {
        accept();
        return;
    }
    setDialogBusy(this, submit_, false);
    // As on the lock screen: the wrong text goes, the box waits for the
    // next try.
    password_->setError(textOf("password.incorrect"));
    // Emptying the box leaves the message just set in place, so the user still sees why the text
    // is gone.
    password_->clear();
    password_->setFocus();
}

// The order in the loop is the order on screen. Each box clears only its own error: after a
// mismatch, correcting the new password leaves the message under the confirmation until the next
// submit.
ChangePasswordDialog::ChangePasswordDialog(PasswordService &passwords, QWidget *parent)
    : ScreenDialog(textFor(parent, "password.changeTitle"), parent), passwords_(passwords)
{
    setObjectName(QStringLiteral("changePasswordDialog"));
    current_ = new PasswordField(textOf("password.currentLabel"), textOf("password.currentPlaceholder"), this);
    new_ = new PasswordField(textOf("password.newLabel"), textOf("password.newPlaceholder"), this);
    confirmation_ = new PasswordField(textOf("password.confirmNewLabel"), textOf("password.confirmNewPlaceholder"), this);
    for (PasswordField *field : {current_, new_, confirmation_}) {
        body()->addWidget(field);
        clearErrorOnTyping(field);
    }
    current_->setFocus();
    addCancelButton(textOf("password.cancel"));
    submit_ = addFilledButton(textOf("password.changeTitle"), colors::accent);
    connect(submit_, &QPushButton::clicked, this, &ChangePasswordDialog::submitChangePassword);
    connect(confirmation_, &PasswordField::returnPressed, this, &ChangePasswordDialog::submitChangePassword);
}

// The service call has three outcomes. True closes the dialog, false is shown as a wrong current
// password, and an exception as a failed write under the new password. In the last two cases the
// typed texts stay in the boxes, unlike in the unlock dialog.
void ChangePasswordDialog::submitChangePassword()
{
    if (submit_->isBusy())
        return;
    const PasswordChangeErrors errors =
        validatePasswordChange(current_->text(), new_->text(), confirmation_->text(), isEnglish(this));
    current_->setError(errors.current);
    new_->setError(errors.newPassword);
    confirmation_->setError(errors.confirmation);
    if (!errors.valid())
        return;
    setDialogBusy(this, submit_, true);
    bool changed = false;
    try {
        // Reached only when all three boxes passed, so the new password has at least 4 units and
        // equals its confirmation.
        changed = passwords_.changePassword(current_->text(), new_->text());
    } catch (const std::exception &) {
        // Not written: the stored password is the old one.
        setDialogBusy(this, submit_, false);
        new_->setError(textOf("password.setFailed"));
        return;
    }
    if (changed) {
        accept();
        return;
    }
    // The exception branch has returned by now, so false here can only be the service's own
    // answer.
    setDialogBusy(this, submit_, false);
    current_->setError(textOf("password.currentIncorrect"));
}

} // namespace app
