#pragma once
// A client of the cloud document store's REST interface: anonymous sign-in
// (kept across runs, so one installation stays one user), reading whether a
// document exists and writing one document with a server timestamp.
//
// The signed-in user's refresh token is a secret: it lives in a file
// readable by its owner only and never reaches a log.

#include "services/app_exception.h"
#include "services/outside_services.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace app {

APP_DECLARE_EXCEPTION(CloudException);

class CloudStoreClient : public QObject {
    Q_OBJECT
public:
    // The project of the process, fixed by the first call: a later call
    // with another API key or storage bucket throws CloudException.
    static void initializeDefaultApp(const CloudOptions &options);

    // `sessionFile` keeps the anonymous user between runs.
    CloudStoreClient(const CloudOptions &options, const QString &sessionFile, QObject *parent = nullptr);

    // Signs in as the stored anonymous user, or as a new one when none is
    // stored or the stored one is refused. `done` gets an error text (empty
    // on success) and the user identifier (empty when the answer had none).
    void signInAnonymously(std::function<void(const QString &error, const QString &uid)> done);

    // Whether collection/id exists; needs a signed-in user.
    void documentExists(const QString &collection, const QString &id,
                        std::function<void(const QString &error, bool exists)> done);

    // Creates collection/id with text fields in order and `timestampField`
    // set to the store's time of the write. The write is refused when the
    // document exists already, so it never overwrites one.
    void createDocument(const QString &collection, const QString &id,
                        const QList<QPair<QString, QString>> &fields, const QString &timestampField,
                        std::function<void(const QString &error)> done);

private:
    void signUp(std::function<void(const QString &, const QString &)> done);
    void keepSession(const QString &uid, const QString &idToken, const QString &refreshToken);
    QString documentsPath() const;

    CloudOptions options_;
    QString sessionFile_;
    QNetworkAccessManager *network_;
    QString uid_;
    QString idToken_;
};

} // namespace app
