/*
 * Talks to the cloud document store over JSON requests for one anonymous user. Sign-in first
 * exchanges the refresh token kept in the session file and falls back to creating a new user; both
 * ways end in keepSession(), which sets the ID token that the document requests send as their
 * bearer token. So documentExists() and createDocument() need a finished sign-in on the same
 * object. Results come back through the `done` callbacks, where an empty error text means success.
 * The project options of the process are held apart from the client objects, in a function-local
 * static.
 */
#include "services/cloud_store_client.h"

#include "platform/http_call.h"
#include "platform/safe_file.h"
#include "services/json_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>

#include <optional>

namespace app {

namespace {

constexpr int kRequestTimeoutMs = 30000;

struct DefaultApp {
    QString apiKey;
    QString storageBucket;
};

// One slot for the whole process, shared by the clients and empty until initializeDefaultApp()
// fills it.
std::optional<DefaultApp> &defaultApp()
{
    static std::optional<DefaultApp> app;
    return app;
}

QJsonObject jsonBody(const HttpResult &r)
{
    // A body that is not a JSON object yields an empty object, so the lookups on it give empty
    // strings instead of failing.
    return QJsonDocument::fromJson(r.body).object();
}

// "HTTP 400: INVALID_REFRESH_TOKEN" from the store's error answer, or the
// transport's own error.
QString failureText(const HttpResult &r)
{
    if (!r.answered())
        return r.errorText;
    // A missing level of the answer gives an empty text, and the status then stands alone, as in
    // HTTP 503.
    const QString message = jsonBody(r).value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    return message.isEmpty() ? QStringLiteral("HTTP %1").arg(r.status)
                             : QStringLiteral("HTTP %1: %2").arg(r.status).arg(message);
}

QNetworkRequest jsonRequest(const QString &address)
{
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

// Encoding keeps a character such as & or + in the key from being read as query syntax.
QString withKey(const QString &address, const QString &apiKey)
{
    return address + QStringLiteral("?key=") + QString::fromLatin1(QUrl::toPercentEncoding(apiKey));
}

// A slash in the text becomes %2F, so one identifier stays one segment of the path.
QString pathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

void CloudStoreClient::initializeDefaultApp(const CloudOptions &options)
{
    auto &app = defaultApp();
    // Just the API key and the bucket are compared; a call that repeats both changes nothing,
    // whatever its other options are.
    if (app && (app->apiKey != options.apiKey || app->storageBucket != options.storageBucket))
        throw CloudException(QStringLiteral("A default app already exists with different options"));
    if (!app)
        app = DefaultApp{options.apiKey, options.storageBucket};
}

CloudStoreClient::CloudStoreClient(const CloudOptions &options, const QString &sessionFile, QObject *parent)
    : QObject(parent), options_(options), sessionFile_(sessionFile),
      network_(new QNetworkAccessManager(this))
{
}

void CloudStoreClient::keepSession(const QString &uid, const QString &idToken, const QString &refreshToken)
{
    uid_ = uid;
    idToken_ = idToken;
    // The tokens in memory are replaced in any case, but an answer without a user or a refresh
    // token leaves the stored session as it was.
    if (uid.isEmpty() || refreshToken.isEmpty())
        return;
    OrderedJsonObject session;
    session.insert(QStringLiteral("uid"), uid).insert(QStringLiteral("refreshToken"), refreshToken);
    // Losing the file only costs a new anonymous user at the next start.
    writeFileAtomically(sessionFile_, session.toJson(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void CloudStoreClient::signInAnonymously(std::function<void(const QString &, const QString &)> done)
{
    const JsonObjectFile session = readJsonObjectFile(sessionFile_);
    const QString refreshToken = session.object.value(QStringLiteral("refreshToken")).toString();
    // Without a stored token there is no user to resume.
    if (refreshToken.isEmpty()) {
        signUp(done);
        return;
    }
    QNetworkRequest request{QUrl(withKey(options_.tokenAddress + QStringLiteral("/token"), options_.apiKey))};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Form encoding would read a plain + as a space and & as the start of the next field, so the
    // token is percent-encoded.
    const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
    sendHttp(*network_, request, "POST", form, kRequestTimeoutMs, this,
             [this, done](const HttpResult &r) {
                 // The answer may carry a new refresh token, so the session is stored again.
                 // Failures other than 400, such as 503 or no connection, reach `done` and leave
                 // the stored user for the next try.
                 if (r.status == 200) {
                     const QJsonObject answer = jsonBody(r);
                     const QString uid = answer.value(QStringLiteral("user_id")).toString();
                     keepSession(uid, answer.value(QStringLiteral("id_token")).toString(),
                                 answer.value(QStringLiteral("refresh_token")).toString());
                     done(QString(), uid);
                 } else if (r.status == 400) {
                     // The stored user is gone or its token revoked.
                     signUp(done);
                 } else {
                     done(failureText(r), QString());
                 }
             });
}

void CloudStoreClient::signUp(std::function<void(const QString &, const QString &)> done)
{
    const QNetworkRequest request =
        jsonRequest(withKey(options_.authAddress + QStringLiteral("/accounts:signUp"), options_.apiKey));
    sendHttp(*network_, request, "POST", QByteArrayLiteral("{\"returnSecureToken\":true}"), kRequestTimeoutMs, this,
             [this, done](const HttpResult &r) {
                 if (r.status != 200) {
                     done(failureText(r), QString());
                     return;
                 }
                 const QJsonObject answer = jsonBody(r);
                 // Sign-up names its fields differently from the token exchange: localId here,
                 // user_id there.
                 const QString uid = answer.value(QStringLiteral("localId")).toString();
                 keepSession(uid, answer.value(QStringLiteral("idToken")).toString(),
                             answer.value(QStringLiteral("refreshToken")).toString());
                 done(QString(), uid);
             });
}

// For the project demo the result ends in /projects/demo/databases/(default)/documents; callers
// append a document path or :commit.
QString CloudStoreClient::documentsPath() const
{
    return options_.storeAddress + QStringLiteral("/projects/") + pathSegment(options_.projectId) +
           QStringLiteral("/databases/(default)/documents");
}

void CloudStoreClient::documentExists(const QString &collection, const QString &id,
                                      std::function<void(const QString &, bool)> done)
{
    QNetworkRequest request{
        QUrl(documentsPath() + '/' + pathSegment(collection) + '/' + pathSegment(id))};
    request.setRawHeader("Authorization", "Bearer " + idToken_.toUtf8());
    // 404 is a valid answer, not an error. On a real error the flag is false as well, so the
    // receiver must look at the error text first.
    sendHttp(*network_, request, "GET", QByteArray(), kRequestTimeoutMs, this, [done](const HttpResult &r) {
        if (r.status == 200)
            done(QString(), true);
        else if (r.status == 404)
            done(QString(), false);
        else
            done(failureText(r), false);
    });
}

void CloudStoreClient::createDocument(const QString &collection, const QString &id,
                                      const QList<QPair<QString, QString>> &fields,
                                      const QString &timestampField, std::function<void(const QString &)> done)
{
    OrderedJsonObject values;
    // Each value is wrapped with its type: locale = en becomes "locale":{"stringValue":"en"}.
    for (const auto &field : fields) {
        OrderedJsonObject value;
        value.insert(QStringLiteral("stringValue"), field.second);
        values.insert(field.first, value);
    }
    const QString name = QStringLiteral("projects/") + pathSegment(options_.projectId) +
                         QStringLiteral("/databases/(default)/documents/") + pathSegment(collection) + '/' +
                         pathSegment(id);
    OrderedJsonObject document;
    document.insert(QStringLiteral("name"), name).insert(QStringLiteral("fields"), values);
    OrderedJsonObject timestamp;
    timestamp.insert(QStringLiteral("fieldPath"), timestampField)
        .insert(QStringLiteral("setToServerValue"), QStringLiteral("REQUEST_TIME"));
    // With this condition the store refuses the commit when the document has appeared since
    // documentExists() was asked; the refusal arrives in `done` as an error text.
    OrderedJsonObject mustNotExist;
    mustNotExist.insert(QStringLiteral("exists"), false);
    OrderedJsonObject write;
    write.insert(QStringLiteral("update"), document)
        .insert(QStringLiteral("updateTransforms"), QList<OrderedJsonObject>{timestamp})
        .insert(QStringLiteral("currentDocument"), mustNotExist);
    OrderedJsonObject commit;
    commit.insert(QStringLiteral("writes"), QList<OrderedJsonObject>{write});

    QNetworkRequest request = jsonRequest(documentsPath() + QStringLiteral(":commit"));
    request.setRawHeader("Authorization", "Bearer " + idToken_.toUtf8());
    sendHttp(*network_, request, "POST", commit.toJson(), kRequestTimeoutMs, this, [done](const HttpResult &r) {
        done(r.status == 200 ? QString() : failureText(r));
    });
}

} // namespace app
