/*
 * Opens a bare TCP connection, sends a minimal GET and judges the peer by the first line that
 * comes back. Socket signals and the timer all lead into one `finish` closure, where a shared flag
 * lets the first call win and turns later ones into no-ops.
 */
#include "platform/http_probe.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace app {

void probeHttpServer(const QString &host, int port, std::chrono::milliseconds timeout, QObject *context,
                     std::function<void(bool)> done)
{
    // The socket has no parent, so it does not die with `context`; finish() frees it, and with it
    // the timer, its child.
    auto *socket = new QTcpSocket();
    socket->setProxy(QNetworkProxy::NoProxy);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    auto finished = std::make_shared<bool>(false);
    auto buffer = std::make_shared<QByteArray>();
    QPointer<QObject> guard(context);
    auto finish = [socket, finished, guard, done](bool answered) {
        if (*finished)
            return;
        *finished = true;
        socket->abort();
        // Deferred, because finish() runs inside a signal of the socket or its timer, and a direct
        // delete would destroy the sender in mid-signal.
        socket->deleteLater();
        if (guard && done)
            done(answered);
    };
    QObject::connect(timer, &QTimer::timeout, socket, [finish] { finish(false); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish](QAbstractSocket::SocketError) {
        finish(false);
    });
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, host, port] {
        // An IPv6 literal needs brackets to keep its colons apart from the port's: "::1" and 8080
        // give "[::1]:8080".
        const QString authority = QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol
                                      ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                      : QStringLiteral("%1:%2").arg(host).arg(port);
        socket->write("GET / HTTP/1.1\r\nHost: " + authority.toUtf8() + "\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, finish] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n");
        // A status line may come in pieces; without a line end, 64 bytes are enough to judge by.
        if (end < 0 && buffer->size() < 64)
            return;
        // "HTTP/1.1 408 Request Timeout": any status but 408 is an answer.
        const QList<QByteArray> parts = buffer->left(end < 0 ? buffer->size() : end).split(' ');
        const bool isHttp = !parts.isEmpty() && parts.first().startsWith("HTTP/");
        finish(isHttp && (parts.size() < 2 || parts.at(1) != "408"));
    });
    // Started before connecting, so the limit covers the name lookup and the connection too.
    timer->start(timeout);
    socket->connectToHost(host, (quint16)port);
}

} // namespace app
