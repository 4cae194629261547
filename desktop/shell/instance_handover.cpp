/*
 * Lets one process ask another over a Unix domain socket to activate itself. The answering side
 * runs on Qt's event loop, while the asking side uses blocking POSIX calls and needs no loop. Each
 * side sends a single line, and a request that arrives before a handler is set is kept in pending_
 * until there is one.
 */
#include "shell/instance_handover.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kRequest[] = "activate\n";
constexpr char kAnswer[] = "ok\n";
// A client that says nothing within this time is dropped.
constexpr int kClientLimitMs = 5000;
constexpr std::chrono::milliseconds kRetryInterval{200};
constexpr int kAnswerWaitMs = 3000;

// One attempt: connect, ask, wait for the answer.
bool askOnce(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed struct supplies.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1)) {
        QByteArray reply;
        pollfd p{fd, POLLIN, 0};
        // A stream may deliver the answer in pieces, so read up to the newline. The time limit
        // applies to each wait, not to the whole reply; a timeout or early end leaves a reply that
        // fails the comparison below.
        while (!reply.contains('\n') && ::poll(&p, 1, kAnswerWaitMs) > 0) {
            char buffer[16];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, n);
        }
        answered = reply == kAnswer;
    }
    ::close(fd);
    return answered;
}

} // namespace

InstanceHandover::InstanceHandover(QObject *parent) : QObject(parent) {}

InstanceHandover::~InstanceHandover() = default;

bool InstanceHandover::listen(const QString &path)
{
    if (path.isEmpty())
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a process that crashed would make listen fail.
    QLocalServer::removeServer(path);
    if (!server_->listen(path))
        return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            // With the client as context object, the timer dies with it and never touches a
            // deleted socket.
            QTimer::singleShot(kClientLimitMs, client, [client] { client->abort(); });
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // An unfinished line waits for the next readyRead, but over 64 bytes without a
                // newline ends the connection.
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > 64)
                        client->abort();
                    return;
                }
                const QByteArray line = client->readLine();
                if (line == kRequest) {
                    // Answered before activating, so the asking process does not wait for the
                    // handler to finish.
                    client->write(kAnswer);
                    client->flush();
                    activate();
                }
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

void InstanceHandover::setActivationHandler(std::function<void()> handler)
{
    handler_ = std::move(handler);
    if (handler_ && pending_) {
        pending_ = false;
        // From the event loop, as every other activation.
        QTimer::singleShot(0, this, [this] { activate(); });
    }
}

void InstanceHandover::activate()
{
    if (handler_)
        handler_();
    else
        pending_ = true;
}

bool InstanceHandover::requestActivation(const QString &path, std::chrono::milliseconds patience)
{
    const QByteArray name = QFile::encodeName(path);
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (askOnce(name))
            return true;
        // Checked after the attempt, so even zero patience gets one try. With 500 ms and instant
        // refusals, tries fall at about 0, 200, 400 and 600 ms.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(kRetryInterval);
    }
}
