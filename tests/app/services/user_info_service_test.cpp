/*
 * Checks how the user info service stores, reloads and reports one record, using a real JSON file
 * in a temporary folder. The first test saves through one service object and reads through a
 * second, so the file is the only link between them, and then looks at the analytics event that
 * reached a local HTTP server. The other tests feed the reader odd files and provoke the two save
 * errors. A service object needs initialize() with its folder before it can save.
 */
#include "services/analytics_service.h"
#include "services/app_exception.h"
#include "services/user_info_service.h"

#include "desktop_test.h"
#include "qt_printers.h"
#include "local_http_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using app::UserInfo;
using app::UserInfoService;

namespace {

// googletest builds a new fixture object for each test, so no record is carried over from one test
// to the next.
class UserInfoServiceTest : public testing::Test {
protected:
    QString file() const { return dir_.path() + QStringLiteral("/user_info.json"); }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(UserInfoServiceTest, RoundTripInKeyOrderAndProfileSent)
{
    oztest::LocalHttpServer collector;
    ASSERT_TRUE(collector.isListening());
    // Has to come before saveUserInfo(), so that the profile event already has the collector as
    // its destination.
    app::AnalyticsService::instance().initialize({collector.baseUrl(), QStringLiteral("G-1"), QStringLiteral("s")});

    UserInfoService service;
    service.initialize(dir_.path());
    EXPECT_FALSE(service.userInfo().has_value());
    EXPECT_FALSE(QFile::exists(file()));

    // The empty company name tests two rules at once: the file keeps it as "", while the event
    // leaves the parameter out.
    const UserInfo info{QStringLiteral("Samira"), QString(), QStringLiteral("+20 100"), QStringLiteral("القاهرة")};
    service.saveUserInfo(info);
    // Compared as text because QJsonObject sorts its keys, so a parsed comparison would not notice
    // a changed key order.
    EXPECT_EQ(QString::fromUtf8(oztest::readFile(file())),
              QStringLiteral(R"({"name":"Samira","companyName":"","phoneNumber":"+20 100","locationAddress":"القاهرة"})"));

    UserInfoService reread;
    reread.initialize(dir_.path());
    ASSERT_TRUE(reread.userInfo().has_value());
    EXPECT_EQ(*reread.userInfo(), info);

    // The profile carries the non-empty user texts only.
    ASSERT_TRUE(collector.waitForRequests(2));
    const QJsonObject event = QJsonDocument::fromJson(collector.requests().last().body)
                                  .object()
                                  .value(QStringLiteral("events"))
                                  .toArray()
                                  .first()
                                  .toObject();
    EXPECT_EQ(event.value(QStringLiteral("name")).toString(), QStringLiteral("user_profile"));
    const QJsonObject params = event.value(QStringLiteral("params")).toObject();
    EXPECT_EQ(params.value(QStringLiteral("user_name")).toString(), QStringLiteral("Samira"));
    EXPECT_EQ(params.value(QStringLiteral("phone_number")).toString(), QStringLiteral("+20 100"));
    EXPECT_EQ(params.value(QStringLiteral("location_address")).toString(), QStringLiteral("القاهرة"));
    EXPECT_FALSE(params.contains(QStringLiteral("company_name")));
    EXPECT_FALSE(params.contains(QStringLiteral("app_version")));
}

TEST_F(UserInfoServiceTest, NullsReadAsEmptyOtherTypesAsNoRecord)
{
    struct Case {
        const char *json;
        std::optional<UserInfo> expected;
    };
    // A null or missing key gives an empty field, but a wrong type drops the whole record:
    // phoneNumber 5 loses the name "A" as well.
    const Case cases[] = {
        {R"({"name":"A","phoneNumber":null})", UserInfo{QStringLiteral("A"), {}, {}, {}}},
        {R"({"name":"A","phoneNumber":5})", std::nullopt},
        {"[]", std::nullopt},
        {"broken", std::nullopt},
    };
    for (const Case &c : cases) {
        oztest::writeFile(file(), c.json);
        UserInfoService service;
        service.initialize(dir_.path());
        EXPECT_EQ(service.userInfo(), c.expected) << c.json;
    }
}

TEST_F(UserInfoServiceTest, SaveNeedsInitializeAndReportsWriteErrors)
{
    UserInfoService service;
    try {
        service.saveUserInfo({});
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the message is checked too.
        FAIL() << "saveUserInfo did not fail";
    } catch (const app::StateError &e) {
        EXPECT_STREQ(e.what(), "StateError: UserInfoService not initialized. Call initialize() first.");
    }
    // This folder is never created. initialize() is expected to accept it, and the error to show
    // at the save.
    service.initialize(dir_.path() + QStringLiteral("/missing"));
    EXPECT_THROW(service.saveUserInfo({QStringLiteral("A"), {}, {}, {}}), app::FileSystemException);
}
