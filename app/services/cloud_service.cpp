/*
 * Registers the user in a cloud store, once per signed-in id. initializeCloud makes the client and
 * markCloudReady raises the flag; registerUser needs both, and otherwise logs a skip. Registration
 * is a chain of callbacks: sign in, look for the user's document, create it if there is none.
 */
#include "services/cloud_service.h"

#include "services/app_folders.h"
#include "services/app_version.h"
#include "services/app_wide.h"
#include "services/cloud_store_client.h"
#include "services/side_log.h"

#include <QCoreApplication>

namespace app {

CloudService &CloudService::instance()
{
    return appWideInstance<CloudService>();
}

// An empty writer is replaced by writeCloudLog, so log_ can be called without a check.
CloudService::CloudService(QObject *parent, LogWriter log)
    : QObject(parent), log_(log ? std::move(log) : LogWriter(&writeCloudLog))
{
}

void CloudService::initializeCloud(const CloudOptions &options)
{
    CloudStoreClient::initializeDefaultApp(options);
    delete client_;
    client_ = new CloudStoreClient(options, appSupportFolder() + QStringLiteral("/cloud_session.json"), this);
}

void CloudService::markCloudReady()
{
    initialized_ = true;
    log_(QStringLiteral("Initialized"));
}

// done runs at the end of every branch here, whether skipped, failed, already registered or
// created. It carries no result; the outcome appears only in the log.
void CloudService::registerUser(const CloudRegistration &details, std::function<void()> done)
{
    // Calling an empty std::function would throw, so done is tested first.
    auto finish = [done] {
        if (done)
            done();
    };
    if (!initialized_ || !client_) {
        log_(QStringLiteral("SKIP: not initialized (the cloud client's initialization may have failed)"));
        finish();
        return;
    }
    // The callbacks capture copies of the writer, the details and the client pointer, and do not
    // use the service's members.
    LogWriter log = log_;
    auto fail = [log, finish](const QString &error) {
        log(QStringLiteral("ERROR: ") + error);
        finish();
    };
    CloudStoreClient *client = client_;
    log(QStringLiteral("Signing in anonymously..."));
    client->signInAnonymously([=](const QString &error, const QString &uid) {
        if (!error.isEmpty())
            return fail(error);
        // An empty id is refused even without an error, since the id names the document below.
        if (uid.isEmpty()) {
            log(QStringLiteral("ERROR: Anonymous sign-in returned no UID"));
            return finish();
        }
        log(QStringLiteral("Signed in as ") + uid);
        const QString collection = QStringLiteral("users");
        client->documentExists(collection, uid, [=](const QString &error, bool exists) {
            if (!error.isEmpty())
                return fail(error);
            // An existing document is left as it is, so registering again with changed details
            // does not update it.
            if (exists) {
                log(QStringLiteral("Document already exists, skipping"));
                return finish();
            }
            const QList<QPair<QString, QString>> fields{
                {QStringLiteral("name"), details.name},
                {QStringLiteral("companyName"), details.companyName},
                {QStringLiteral("phoneNumber"), details.phoneNumber},
                {QStringLiteral("locationAddress"), details.locationAddress},
                {QStringLiteral("locale"), details.locale},
                {QStringLiteral("appVersion"), QLatin1String(kAppVersion)},
                {QStringLiteral("machineFingerprint"), details.machineFingerprint},
            };
            // createdAt is passed by name only, apart from the fields, with no value from here.
            client->createDocument(collection, uid, fields, QStringLiteral("createdAt"),
                                   [=](const QString &error) {
                                       if (!error.isEmpty())
                                           return fail(error);
                                       log(QStringLiteral("User data logged successfully"));
                                       finish();
                                   });
        });
    });
}

} // namespace app
