#pragma once
// A readiness probe: one HTTP GET of "/" that counts any answer as alive.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace app {

// Sends "GET /" to host:port and calls `done` once on the event loop:
// true when an HTTP status line other than 408 arrived within `timeout`,
// false on a time-out, a refused connection or an unknown host. Nothing is
// called once `context` is gone.
void probeHttpServer(const QString &host, int port, std::chrono::milliseconds timeout, QObject *context,
                     std::function<void(bool answered)> done);

} // namespace app
