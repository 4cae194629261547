#pragma once
// A small HTTP(S) server on 127.0.0.1 and a free port, run on the test's
// event loop: it answers routes the test sets and records every request,
// so that tests can point the program's outside clients at it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace oztest {

struct HttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;   // names in lower case
    QByteArray body;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    bool neverAnswer = false;   // keeps the connection open without a reply
};

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    // Plain HTTP.
    LocalHttpServer();
    // HTTPS with this certificate and key.
    LocalHttpServer(const QSslCertificate &certificate, const QSslKey &key);
    ~LocalHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" or "https://...".
    QString baseUrl() const;

    void route(const QByteArray &method, const QString &path, Handler handler);
    // Answers every request without a route (404 without one).
    void setFallback(Handler handler) { fallback_ = std::move(handler); }
    const QList<HttpRequest> &requests() const { return requests_; }
    // Runs the event loop until `count` requests have come or a scaled `ms`
    // passed (oz_time.h).
    bool waitForRequests(int count, int ms = 10000);

private:
    void listen();
    void accept(QTcpSocket *socket);
    void serve(QTcpSocket *socket, QByteArray &buffer);

    bool tls_ = false;
    std::unique_ptr<QTcpServer> server_;
    QHash<QString, Handler> routes_;
    Handler fallback_;
    QList<HttpRequest> requests_;
};

} // namespace oztest
