#pragma once
// One HTTP request on the event loop with a limit on its whole duration.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QObject;

namespace app {

struct HttpResult {
    int status = 0;          // 0: no HTTP answer (connection, TLS or time-out)
    QByteArray body;
    QByteArray contentType;
    QString errorText;       // why there is no answer
    bool timedOut = false;

    bool answered() const { return status > 0; }
};

// Sends `verb` with `body`; `done` runs once, and only while `context`
// exists. The request is aborted after `timeoutMs` (<= 0: no limit).
void sendHttp(QNetworkAccessManager &network, const QNetworkRequest &request, const QByteArray &verb,
              const QByteArray &body, int timeoutMs, QObject *context,
              std::function<void(const HttpResult &)> done);

} // namespace app
