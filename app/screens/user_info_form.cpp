/*
 * Builds the user details step from four text boxes, checks them and shows their errors in the
 * current language. Edits flow from a box through its edited signal to the owner's callback, while
 * validateUserInfoStep runs the static rules and stores their results in errors_. That array holds
 * text keys, not translated text, so retranslate can show the same errors again after a language
 * change. Boxes, errors and kFields share one index order: name, company, phone, location.
 */
#include "screens/user_info_form.h"

#include "screens/card_frame.h"
#include "screens/form_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace app {

namespace {

// Each row is a key, its English text and its Arabic text. The rules below and kFields refer to
// rows by key, so a key renamed here must be renamed there too.
const TextTable kTexts{
    {"userInfo.title", "User Information", "معلومات المستخدم"},
    {"userInfo.subtitle", "Enter your details to complete the setup", "أدخل بياناتك لإكمال الإعداد"},
    {"userInfo.name", "Full Name", "الاسم الكامل"},
    {"userInfo.namePlaceholder", "Enter your full name", "أدخل اسمك الكامل"},
    {"userInfo.company", "Company Name", "اسم الشركة"},
    {"userInfo.companyPlaceholder", "Enter company name", "أدخل اسم الشركة"},
    {"userInfo.phone", "Phone Number", "رقم الهاتف"},
    {"userInfo.phonePlaceholder", "Enter phone number", "أدخل رقم الهاتف"},
    {"userInfo.location", "Location Address", "عنوان الموقع"},
    {"userInfo.locationPlaceholder", "Enter location address or city", "أدخل عنوان الموقع أو المدينة"},
    {"userInfo.nameRequired", "Name is required", "الاسم مطلوب"},
    {"userInfo.nameShort", "Name must be at least 2 characters", "يجب أن يكون الاسم حرفين على الأقل"},
    {"userInfo.companyRequired", "Company name is required", "اسم الشركة مطلوب"},
    {"userInfo.companyShort", "Company name must be at least 2 characters",
     "يجب أن يكون اسم الشركة حرفين على الأقل"},
    {"userInfo.phoneRequired", "Phone number is required", "رقم الهاتف مطلوب"},
    {"userInfo.phoneInvalid", "Invalid phone number format", "تنسيق رقم الهاتف غير صالح"},
    {"userInfo.locationRequired", "Location address is required", "عنوان الموقع مطلوب"},
    {"userInfo.locationShort", "Address must be at least 5 characters", "يجب أن يكون العنوان 5 أحرف على الأقل"},
};

// The text keys and object name of one box. A row's position in kFields is the box's index in
// fields_ and errors_, and the named accessors and currentUserInfo rely on that order.
struct FieldTexts {
    const char *label;
    const char *placeholder;
    const char *objectName;
};
const FieldTexts kFields[4] = {
    {"userInfo.name", "userInfo.namePlaceholder", "fullName"},
    {"userInfo.company", "userInfo.companyPlaceholder", "companyName"},
    {"userInfo.phone", "userInfo.phonePlaceholder", "phoneNumber"},
    {"userInfo.location", "userInfo.locationPlaceholder", "locationAddress"},
};

// Tests for empty text first, so that an empty box reads as missing and not as too short. With a
// minimum of 2, "" gives required, "A" gives tooShort and "Al" gives nullptr. The result is one of
// the caller's own pointers; the callers pass literals, so errors_ can keep it without owning it.
const char *lengthError(const QString &text, int minimum, const char *required, const char *tooShort)
{
    if (text.isEmpty())
        return required;
    return text.size() < minimum ? tooShort : nullptr;
}

} // namespace

const char *UserInfoForm::nameError(const QString &text)
{
    return lengthError(text, 2, "userInfo.nameRequired", "userInfo.nameShort");
}

const char *UserInfoForm::companyError(const QString &text)
{
    return lengthError(text, 2, "userInfo.companyRequired", "userInfo.companyShort");
}

// An optional plus, then at least seven ASCII digits, blanks, hyphens or
// parentheses.
const char *UserInfoForm::phoneError(const QString &text)
{
    // Static, so the pattern is compiled once. The plus does not count towards the seven:
    // "1234567" and "+1234567" match, "+123456" does not.
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9\\s\\-()]{7,}$"));
    if (text.isEmpty())
        return "userInfo.phoneRequired";
    return phone.match(text).hasMatch() ? nullptr : "userInfo.phoneInvalid";
}

const char *UserInfoForm::locationError(const QString &text)
{
    return lengthError(text, 5, "userInfo.locationRequired", "userInfo.locationShort");
}

UserInfoForm::UserInfoForm(const std::optional<UserInfo> &initial,
                           std::function<void(const UserInfo &)> onUserInfoChanged, QWidget *parent)
    : Localized<QWidget>(parent), onUserInfoChanged_(std::move(onUserInfoChanged)), title_(makeHeading(this, TextStyle::title)),
      subtitle_(makeSecondaryLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    for (int i = 0; i < 4; ++i) {
        fields_[i] = new FormField(FormField::Kind::plain, this);
        fields_[i]->lineEdit()->setObjectName(QLatin1String(kFields[i].objectName));
        column->addWidget(fields_[i]);
        // An edit only removes this box's old error; the new text is not checked until the next
        // validateUserInfoStep. The callback then gets all four values, not just the edited one.
        connect(fields_[i], &FormField::edited, this, [this, i] {
            if (errors_[i]) {
                errors_[i] = nullptr;
                updateErrors();
            }
            if (onUserInfoChanged_)
                onUserInfoChanged_(currentUserInfo());
        });
    }
    column->addStretch(1);
    if (initial) {
        fields_[0]->setText(initial->name);
        fields_[1]->setText(initial->companyName);
        fields_[2]->setText(initial->phoneNumber);
        fields_[3]->setText(initial->locationAddress);
    }
    // Comes last because retranslate uses both labels and every entry of fields_, which must exist
    // by then.
    retranslateNow();
}

UserInfo UserInfoForm::currentUserInfo() const
{
    return {fields_[0]->text().trimmed(), fields_[1]->text().trimmed(), fields_[2]->text().trimmed(),
            fields_[3]->text().trimmed()};
}

// Runs all four rules before forming the result, so every failing box shows its error at once. The
// values are already trimmed, so a box holding only blanks counts as empty.
bool UserInfoForm::validateUserInfoStep()
{
    const UserInfo info = currentUserInfo();
    errors_[0] = nameError(info.name);
    errors_[1] = companyError(info.companyName);
    errors_[2] = phoneError(info.phoneNumber);
    errors_[3] = locationError(info.locationAddress);
    updateErrors();
    return !errors_[0] && !errors_[1] && !errors_[2] && !errors_[3];
}

// Rewrites all four boxes from errors_; an empty string stands for no error.
void UserInfoForm::updateErrors()
{
    for (int i = 0; i < 4; ++i)
        fields_[i]->setError(errors_[i] ? text(errors_[i]) : QString());
}

void UserInfoForm::retranslate()
{
    title_->setText(text("userInfo.title"));
    subtitle_->setText(text("userInfo.subtitle"));
    for (int i = 0; i < 4; ++i) {
        fields_[i]->setLabel(text(kFields[i].label));
        fields_[i]->setPlaceholder(text(kFields[i].placeholder));
    }
    updateErrors();
}

} // namespace app
