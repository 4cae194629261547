/*
 * Fills a new settings record on each call to current(), taking the environment's text for a field
 * where there is one and the built-in text otherwise. The environment is read again each time, so
 * a variable changed between two calls shows in the next record but not in those already handed
 * out.
 */
#include "services/outside_services.h"

#include <QtGlobal>

namespace app {

namespace {

QString setting(const char *variable, const char *fallback)
{
    // The test is for being set, not for having content: a variable set to the empty text still
    // wins over the fallback.
    if (qEnvironmentVariableIsSet(variable))
        return qEnvironmentVariable(variable);
    return QString::fromUtf8(fallback);
}

} // namespace

OutsideServices OutsideServices::current()
{
    OutsideServices s;
    s.updateManifestUrl =
        setting("QUORVALE_UPDATE_MANIFEST_URL", "https://updates.quorvale.com/sentrim/latest.json");

    CloudOptions &c = s.cloud;
    c.apiKey = setting("QUORVALE_CLOUD_API_KEY", "");
    c.appId = setting("QUORVALE_CLOUD_APP_ID", "");
    c.messagingSenderId = setting("QUORVALE_CLOUD_MESSAGING_SENDER_ID", "");
    c.projectId = setting("QUORVALE_CLOUD_PROJECT_ID", "");
    c.authDomain = setting("QUORVALE_CLOUD_AUTH_DOMAIN", "");
    c.storageBucket = setting("QUORVALE_CLOUD_STORAGE_BUCKET", "");
    c.measurementId = setting("QUORVALE_CLOUD_MEASUREMENT_ID", "");
    c.authAddress = setting("QUORVALE_CLOUD_AUTH_URL", "https://identitytoolkit.googleapis.com/v1");
    c.tokenAddress = setting("QUORVALE_CLOUD_TOKEN_URL", "https://securetoken.googleapis.com/v1");
    c.storeAddress = setting("QUORVALE_CLOUD_STORE_URL", "https://firestore.googleapis.com/v1");

    AnalyticsOptions &a = s.analytics;
    a.endpoint = setting("QUORVALE_ANALYTICS_URL", "https://www.google-analytics.com");
    a.measurementId = setting("QUORVALE_ANALYTICS_MEASUREMENT_ID", "");
    a.apiSecret = setting("QUORVALE_ANALYTICS_API_SECRET", "");
    return s;
}

} // namespace app
