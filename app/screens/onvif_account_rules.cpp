/*
 * Checks the username and password of the ONVIF account against an ordered list of rules and
 * returns the key of the first one broken. The table holds the English and Arabic text of every
 * key returned here, so a new rule needs its own row as well.
 */
#include "screens/onvif_account_rules.h"

#include "services/config_service.h"
#include "services/language.h"

#include <QRegularExpression>

namespace app {

namespace {

const TextTable kAccountTexts{
    {"account.usernameRequired", "Username is required", "اسم المستخدم مطلوب"},
    {"account.usernameShort", "Username must be at least 3 characters", "يجب أن يكون اسم المستخدم 3 أحرف على الأقل"},
    {"account.usernameCharacters", "Username can only contain letters, numbers, and underscores",
     "يمكن أن يحتوي اسم المستخدم على أحرف وأرقام وشرطات سفلية فقط"},
    {"account.usernameLong", "Username must be at most 31 characters", "يجب ألا يزيد اسم المستخدم عن 31 حرفاً"},
    {"account.passwordRequired", "Password is required", "كلمة المرور مطلوبة"},
    {"account.passwordShort", "Password must be at least 4 characters", "يجب أن تكون كلمة المرور 4 أحرف على الأقل"},
    {"account.passwordLong", "Password must be at most 31 characters (letters outside English count as two or more)",
     "يجب ألا تزيد كلمة المرور عن 31 حرفاً (تُحسب الأحرف غير الإنجليزية حرفين أو أكثر)"},
};

bool longerThanStored(const QString &text)
{
    // Counts UTF-8 bytes, not characters: 16 Arabic letters take 32 bytes and are refused at a
    // limit of 31, although size() gives 16.
    return text.toUtf8().size() > ConfigService::kMaxAccountLength;
}

} // namespace

const char *onvifUsernameError(const QString &username)
{
    static const QRegularExpression allowed(QStringLiteral("^[a-zA-Z0-9_]+$"));
    if (username.isEmpty())
        return "account.usernameRequired";
    // The order decides which error shows: "a!" is reported as too short, and "ab!" gets as far as
    // the character check.
    if (username.size() < 3)
        return "account.usernameShort";
    if (!allowed.match(username).hasMatch())
        return "account.usernameCharacters";
    // Only ASCII text gets this far, so bytes and characters are the same number here.
    if (longerThanStored(username))
        return "account.usernameLong";
    return nullptr;
}

const char *onvifPasswordError(const QString &password)
{
    if (password.isEmpty())
        return "account.passwordRequired";
    if (password.size() < 4)
        return "account.passwordShort";
    if (longerThanStored(password))
        return "account.passwordLong";
    return nullptr;
}

} // namespace app
