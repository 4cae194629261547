/*
 * Accepts connections on the test's own thread, gathers the bytes of each until a whole request is
 * there, records it and writes one answer. Both constructors end in listen(), whose signal handler
 * passes new sockets to accept(), and accept() calls serve() whenever more bytes arrive. Since all
 * of this runs from the event loop, a test has to keep that loop turning, as waitForRequests()
 * does. Routes should be set before the client sends, because the answer is chosen as soon as the
 * request is complete.
 */
#include "local_http_server.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "oz_time.h"

namespace oztest {

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<QTcpServer>())
{
    listen();
}

LocalHttpServer::LocalHttpServer(const QSslCertificate &certificate, const QSslKey &key) : tls_(true)
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The TLS settings belong to QSslServer, so they are applied before the pointer is stored as a
    // plain QTcpServer.
    server->setSslConfiguration(config);
    server_ = std::move(server);
    listen();
}

// Defined here, where QTcpServer is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
LocalHttpServer::~LocalHttpServer() = default;

void LocalHttpServer::listen()
{
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = server_->nextPendingConnection())
            accept(socket);
    });
    // Port 0 lets the system pick a free port. A failure isn't reported here, so callers check
    // isListening().
    server_->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

bool LocalHttpServer::isListening() const { return server_->isListening(); }
quint16 LocalHttpServer::port() const { return server_->serverPort(); }

QString LocalHttpServer::baseUrl() const
{
    return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port());
}

void LocalHttpServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    routes_.insert(QString::fromLatin1(method) + ' ' + path, std::move(handler));
}

bool LocalHttpServer::waitForRequests(int count, int ms)
{
    return QTest::qWaitFor([&] { return requests_.size() >= count; },
                           (int)oztest::scaled(std::chrono::milliseconds(ms)).count());
}

void LocalHttpServer::accept(QTcpSocket *socket)
{
    socket->setParent(this);
    // One buffer per connection, kept alive by the lambda, because a request may arrive in several
    // pieces.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        serve(socket, *buffer);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void LocalHttpServer::serve(QTcpSocket *socket, QByteArray &buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    HttpRequest request;
    // value() gives an empty item where a part is missing, so a short request line doesn't index
    // out of range.
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    const QByteArray target = start.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    if (question >= 0)
        request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates, so a Host value keeps its port.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With the blank line found at 100 and a length of 20, 124 bytes are needed (4 for the
    // separator). Until then the buffer stays whole and is parsed again on the next read.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    // Recorded before the handler runs, so requests that are never answered count too.
    requests_.append(request);

    const auto handler = routes_.constFind(QString::fromLatin1(request.method) + ' ' + request.path);
    HttpResponse response;
    if (handler != routes_.constEnd())
        response = (*handler)(request);
    else if (fallback_)
        response = fallback_(request);
    else
        response = HttpResponse{404, "application/json", "{}", false};
    if (response.neverAnswer)
        return;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    reply += "Content-Type: " + response.contentType + "\r\n";
    reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    socket->write(reply + response.body);
    // Qt sends the bytes still waiting before it closes; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

} // namespace oztest
