#pragma once
// Where the outside services live and the keys the program presents to
// them. Each value has a built-in default and is replaced by an environment
// variable when that is set; a variable set to the empty text leaves the
// service without an address, so its requests fail at once and nothing
// leaves the machine (the test programs do this).

#include <QString>

namespace app {

// The cloud document store's project and its REST addresses.
struct CloudOptions {
    QString apiKey;              // QUORVALE_CLOUD_API_KEY
    QString appId;               // QUORVALE_CLOUD_APP_ID
    QString messagingSenderId;   // QUORVALE_CLOUD_MESSAGING_SENDER_ID
    QString projectId;           // QUORVALE_CLOUD_PROJECT_ID
    QString authDomain;          // QUORVALE_CLOUD_AUTH_DOMAIN
    QString storageBucket;       // QUORVALE_CLOUD_STORAGE_BUCKET
    QString measurementId;       // QUORVALE_CLOUD_MEASUREMENT_ID
    QString authAddress;         // QUORVALE_CLOUD_AUTH_URL: anonymous sign-up
    QString tokenAddress;        // QUORVALE_CLOUD_TOKEN_URL: token refresh
    QString storeAddress;        // QUORVALE_CLOUD_STORE_URL: documents
};

struct AnalyticsOptions {
    QString endpoint;        // QUORVALE_ANALYTICS_URL; "/mp/collect" is added
    QString measurementId;   // QUORVALE_ANALYTICS_MEASUREMENT_ID
    QString apiSecret;       // QUORVALE_ANALYTICS_API_SECRET
};

struct OutsideServices {
    QString updateManifestUrl;   // QUORVALE_UPDATE_MANIFEST_URL
    CloudOptions cloud;
    AnalyticsOptions analytics;

    // The defaults with the environment's replacements.
    static OutsideServices current();
};

} // namespace app
