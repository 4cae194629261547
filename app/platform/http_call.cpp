/*
 * Sends one request and turns its end, whether answer, network error or timeout, into a single
 * HttpResult for `done`, which is not called once a given context is gone. The reply owns its
 * timer and deletes itself after finishing.
 */
#include "platform/http_call.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace app {

void sendHttp(QNetworkAccessManager &network, const QNetworkRequest &request, const QByteArray &verb,
              const QByteArray &body, int timeoutMs, QObject *context,
              std::function<void(const HttpResult &)> done)
{
    QNetworkReply *reply = body.isEmpty() && verb == "GET"
                               ? network.get(request)
                               : network.sendCustomRequest(request, verb, body);
    auto timedOut = std::make_shared<bool>(false);
    if (timeoutMs > 0) {
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            // abort() makes the reply emit finished(), so the flag must already be set for the
            // handler to report a timeout.
            reply->abort();
        });
        timer->start(timeoutMs);
    }
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, guard, hasContext, timeoutMs, done] {
        reply->deleteLater();
        if (hasContext && !guard)
            return;
        HttpResult r;
        r.timedOut = *timedOut;
        if (r.timedOut) {
            // 2500 ms is shown as 2.5 s. User info and query are left out of the message because
            // they can carry credentials.
            r.errorText = QStringLiteral("TimeoutException after %1 s: no answer from %2")
                              .arg(timeoutMs / 1000.0)
                              .arg(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        } else {
            // Without an HTTP answer the attribute is not set, and the status becomes 0.
            r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r.body = reply->readAll();
            r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            if (!r.answered())
                r.errorText = reply->errorString();
        }
        done(r);
    });
}

} // namespace app
