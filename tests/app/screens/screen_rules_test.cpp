// The checks and suggestions the forms share, as tables.

#include "screens/onvif_account_rules.h"
#include "screens/static_ip_form.h"
#include "screens/user_info_form.h"

#include <gtest/gtest.h>

using app::UserInfoForm;

// Each check returns a translation key, or nullptr when the text is acceptable. The same text goes
// through both, which shows where the two sets of rules part.
TEST(ScreenRules, AccountLimitsMatchWhatTheServerKeeps)
{
    // Four spaces pass as a password but not as a user name, so passwords are not trimmed. "a-b"
    // is long enough for a user name and fails on its dash, yet one short for a password. Both
    // limits end at 31: 31 letters pass and 32 fail.
    const struct {
        QString text;
        const char *usernameError;
        const char *passwordError;
    } cases[] = {
        {QString(), "account.usernameRequired", "account.passwordRequired"},
        {QStringLiteral("ab"), "account.usernameShort", "account.passwordShort"},
        {QStringLiteral("a-b"), "account.usernameCharacters", "account.passwordShort"},
        {QStringLiteral("abc"), nullptr, "account.passwordShort"},
        {QStringLiteral("    "), "account.usernameCharacters", nullptr},
        {QString(31, 'a'), nullptr, nullptr},
        {QString(32, 'a'), "account.usernameLong", "account.passwordLong"},
        {QString(4, QChar(0x00E9)), "account.usernameCharacters", nullptr},
        // 11 three-byte characters: 33 bytes.
        {QString(11, QChar(0x20AC)), "account.usernameCharacters", "account.passwordLong"},
    };
    for (const auto &c : cases) {
        // EXPECT_STREQ treats two null pointers as equal and a null against a text as different,
        // so one line covers accepted and refused rows.
        EXPECT_STREQ(app::onvifUsernameError(c.text), c.usernameError) << c.text.toStdString();
        EXPECT_STREQ(app::onvifPasswordError(c.text), c.passwordError) << c.text.toStdString();
    }
}

// The pairs sit on the limits: one letter is too short for a name and two are enough, four are too
// short for a location and five are enough.
TEST(ScreenRules, UserInformationRulesOnTrimmedText)
{
    EXPECT_STREQ(UserInfoForm::nameError(QStringLiteral("A")), "userInfo.nameShort");
    EXPECT_EQ(UserInfoForm::nameError(QStringLiteral("Al")), nullptr);
    EXPECT_STREQ(UserInfoForm::companyError(QString()), "userInfo.companyRequired");
    EXPECT_STREQ(UserInfoForm::locationError(QStringLiteral("Doha")), "userInfo.locationShort");
    EXPECT_EQ(UserInfoForm::locationError(QStringLiteral("Dubai")), nullptr);
    // Seven digits pass, while "+123456" has seven characters but six digits and fails. "12345+67"
    // has its seven digits and is refused for the plus sign in the middle.
    const struct {
        QString phone;
        bool valid;
    } phones[] = {
        {QStringLiteral("+974 (44) 123-456"), true},
        {QStringLiteral("1234567"), true},
        {QStringLiteral("12345"), false},
        {QStringLiteral("+123456"), false},
        {QStringLiteral("555-CALL-NOW"), false},
        {QString::fromUtf8("٠١٢٣٤٥٦٧٨٩"), false},   // Arabic-Indic digits
        {QStringLiteral("12345+67"), false},
    };
    // Only whether there is an error is compared here, not which one.
    for (const auto &c : phones)
        EXPECT_EQ(UserInfoForm::phoneError(c.phone) == nullptr, c.valid) << c.phone.toStdString();
    EXPECT_STREQ(UserInfoForm::phoneError(QString()), "userInfo.phoneRequired");
}

TEST(ScreenRules, SuggestedMaskAndGateway)
{
    const struct {
        const char *address;
        const char *mask;
        const char *gateway;
    } cases[] = {
        {"10.1.2.3", "255.255.255.0", "10.1.2.1"},  {"172.20.0.5", "255.255.255.0", "172.20.0.1"},
        {"172.40.0.5", "255.255.0.0", "172.40.0.1"}, {"192.168.0.9", "255.255.255.0", "192.168.0.1"},
        {"8.8.4.4", "255.0.0.0", "8.8.4.1"},         {"150.1.2.3", "255.255.0.0", "150.1.2.1"},
        {"1.2.3", "255.255.255.0", ""},              {"x.1.2.3", "255.255.255.0", "x.1.2.1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(app::suggestSubnetMask(QLatin1String(c.address)), QLatin1String(c.mask)) << c.address;
        EXPECT_EQ(app::defaultGatewayFor(QLatin1String(c.address)), QLatin1String(c.gateway)) << c.address;
    }
    // An adapter without an address shows its bare name, with no empty brackets.
    EXPECT_EQ(app::adapterLabel({QStringLiteral("wlan0"), QString()}), QStringLiteral("wlan0"));
    EXPECT_EQ(app::adapterLabel({QStringLiteral("eth0"), QStringLiteral("192.0.2.10")}), QStringLiteral("eth0 (192.0.2.10)"));
}
