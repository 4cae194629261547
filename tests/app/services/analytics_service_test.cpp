/*
 * Runs the analytics service against a local HTTP collector and compares the posted query and body
 * text with what is expected. The service posts an app_launch event as part of its initialization,
 * so that post takes index 0 and the events a test sends itself start at index 1. Posts arrive
 * asynchronously, so the tests wait for a number of requests before they read one by its index.
 * The last test gives the service no address and looks only at its own state.
 */
#include "services/analytics_service.h"

#include "local_http_server.h"
#include "qt_printers.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

using app::AnalyticsService;

namespace {

// A collector on 127.0.0.1 and a service posting to it.
class AnalyticsServiceTest : public testing::Test {
protected:
    void start(const QString &id = QStringLiteral("G-TEST1"), const QString &secret = QStringLiteral("s3cr3t"))
    {
        ASSERT_TRUE(collector_.isListening());
        service_.initialize({collector_.baseUrl(), id, secret});
    }
    // The event of the n-th post.
    QJsonObject event(int n) const
    {
        // n counts from 0 and must be below the number of requests received, so callers wait for n
        // + 1 requests first. A body that is not the expected JSON ends as an empty object, and
        // the comparison of the name then fails.
        return QJsonDocument::fromJson(collector_.requests()[n].body)
            .object()
            .value(QStringLiteral("events"))
            .toArray()
            .first()
            .toObject();
    }
    // The event's own parameters, after the two every event carries.
    QString ownParams(int n) const
    {
        // Searches the raw text because a QJsonObject sorts its keys and would lose the order
        // under test. A body ending in "session_id":"S","bitrate":"4096"}}]} gives
        // ,"bitrate":"4096" with the leading comma. With nothing after the session identifier the
        // capture is empty, which equals QString().
        const QByteArray body = collector_.requests()[n].body;
        const QRegularExpression params(QStringLiteral("\"session_id\":\"[^\"]*\"(.*)\\}\\}\\]\\}$"));
        return params.match(QString::fromUtf8(body)).captured(1);
    }

    // Declared before the service and so destroyed after it: the collector is still there while
    // the service goes down.
    oztest::LocalHttpServer collector_;
    AnalyticsService service_;
};

} // namespace

TEST_F(AnalyticsServiceTest, LaunchPostCarriesTheProtocolFields)
{
    service_.trackAppExit();   // before initialize: nothing
    start();
    ASSERT_TRUE(collector_.waitForRequests(1));
    // Gives a second post time to arrive, so that the count of exactly 1 also shows that the exit
    // event from before initialize was dropped and not queued.
    QTest::qWait(100);
    ASSERT_EQ(collector_.requests().size(), 1);

    const oztest::HttpRequest &post = collector_.requests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, QStringLiteral("/mp/collect"));
    EXPECT_EQ(post.query.toString(), QStringLiteral("measurement_id=G-TEST1&api_secret=s3cr3t"));
    EXPECT_EQ(post.headers.value("content-type"), "application/json");
    EXPECT_FALSE(post.headers.value("accept-language").isEmpty());

    // Anchored at both ends and written in the body's own order, so a moved, added or missing
    // field fails. Group 1 is the user, group 2 the engagement time and group 3 the session, a UTC
    // time with milliseconds.
    const QRegularExpression body(QString::fromUtf8(
        R"re(^\{"client_id":"linux","user_id":"([0-9a-f]{32})","events":\[\{"name":"app_launch","params":)re"
        R"re(\{"engagement_time_msec":(\d+),"session_id":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)",)re"
        R"re("platform":"linux"\}\}\]\}$)re"));
    const QRegularExpressionMatch m = body.match(QString::fromUtf8(post.body));
    ASSERT_TRUE(m.hasMatch()) << post.body.toStdString();
    EXPECT_EQ(m.captured(1), service_.userId());
    EXPECT_EQ(m.captured(3), service_.sessionId());
    // The machine id can be empty on some systems, and then only the form of 32 hex digits is
    // checked. Otherwise the user is the first half of the 64 digits of a SHA-256, the same at
    // each launch on one machine.
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (!machine.isEmpty()) {
        EXPECT_EQ(service_.userId(),
                  QString::fromLatin1(QCryptographicHash::hash(machine, QCryptographicHash::Sha256).toHex().left(32)));
    }
}

TEST_F(AnalyticsServiceTest, EventsCarryTheirParametersInOrder)
{
    start(QString(), QString());   // empty keys are still posted
    ASSERT_TRUE(collector_.waitForRequests(1));
    EXPECT_EQ(collector_.requests()[0].query.toString(), QStringLiteral("measurement_id=&api_secret="));

    struct Case {
        std::function<void()> send;
        const char *name;
        QString params;
    };
    // 250 characters go in and 100 are expected back, since the service cuts the error text.
    const QString longError(250, 'e');
    app::AnalyticsUserProfile profile;
    profile.userName = QStringLiteral("Ali");
    profile.locationAddress = QStringLiteral("Giza");
    profile.appVersion = QStringLiteral("1.0.81.85");
    profile.executionMode = QStringLiteral("childProcess");
    profile.locale = QStringLiteral("ar");
    profile.isPortable = false;
    // The order matters: the first stop has no start before it and carries no duration, the later
    // one follows a start at once and reports 0 whole seconds. Numbers and booleans are expected
    // as JSON strings.
    const Case cases[] = {
        {[&] { service_.trackStreamStop(); }, "stream_stop", QString()},
        {[&] { service_.trackStreamStart(QStringLiteral("child_process")); }, "stream_start",
         QStringLiteral(R"(,"execution_mode":"child_process")")},
        {[&] { service_.trackStreamStop(); }, "stream_stop", QStringLiteral(R"(,"duration_seconds":"0")")},
        {[&] { service_.trackStreamError(longError); }, "stream_error",
         QStringLiteral(R"(,"error_message":")") + QString(100, 'e') + '"'},
        {[&] { service_.trackSettingChanged(QStringLiteral("run_on_startup"), false); }, "setting_changed",
         QStringLiteral(R"(,"setting_name":"run_on_startup","setting_value":"false")")},
        {[&] { service_.trackBitrateChanged(4096); }, "bitrate_changed", QStringLiteral(R"(,"bitrate":"4096")")},
        {[&] { service_.trackWizardStepCompleted(QStringLiteral("network"), 3); }, "wizard_step_completed",
         QStringLiteral(R"(,"step_name":"network","step_index":"3")")},
        {[&] { service_.trackScreenView(QStringLiteral("Logs")); }, "screen_view_cust", QStringLiteral(R"(,"screen_name":"Logs")")},
        {[&] { service_.setUserProfile(profile); }, "user_profile",
         QStringLiteral(R"(,"user_name":"Ali","location_address":"Giza","app_version":"1.0.81.85",)"
         R"("execution_mode":"childProcess","locale":"ar","is_portable":"false")")},
        {[&] { service_.sendAnalyticsEvent(QStringLiteral("custom"), {{QStringLiteral("session_id"), QStringLiteral("x")}}); },
         "custom", QString()},
    };
    // Index 0 is the launch post. The first case therefore waits for 2 requests and reads number
    // 1; waiting after each send keeps the order of arrival equal to the order of the cases.
    int n = 1;
    for (const Case &c : cases) {
        c.send();
        ASSERT_TRUE(collector_.waitForRequests(n + 1)) << c.name;
        EXPECT_EQ(event(n).value(QStringLiteral("name")).toString(), QLatin1String(c.name));
        EXPECT_EQ(ownParams(n), c.params) << c.name;
        ++n;
    }
    // A parameter of the same name replaces the session identifier in place.
    EXPECT_TRUE(collector_.requests().last().body.endsWith(R"("session_id":"x"}}]})"));
}

TEST_F(AnalyticsServiceTest, UnreachableEndpointLosesOnlyTheEvent)
{
    service_.initialize({QString(), QStringLiteral("G"), QStringLiteral("s")});   // no address at all
    EXPECT_TRUE(service_.isInitialized());
    service_.trackAppExit();
    QTest::qWait(100);   // the failed requests end quietly
}
