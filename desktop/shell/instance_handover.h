#pragma once
// A second start of the program hands over to the running one instead of
// ending silently: the running program listens on a local socket beside
// its single-instance lock, private to the user; a second start connects,
// asks "activate", waits for "ok" and ends. The running program then shows
// and raises its window (through the handler the module installs; an
// activation that comes before the module has installed one is kept for
// it).

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;

class InstanceHandover : public QObject {
    Q_OBJECT
public:
    explicit InstanceHandover(QObject *parent = nullptr);
    ~InstanceHandover() override;

    // Starts listening at `path` (a socket left by an earlier run that
    // ended without removing it is removed first: whoever calls this holds
    // the lock). False when that fails; the program runs on without it.
    bool listen(const QString &path);
    void setActivationHandler(std::function<void()> handler);

    // The second start's side: asks the program listening at `path` to
    // come forward; true once it answered. A program that is still
    // starting may not listen yet, so the connection is tried again until
    // `patience` has passed.
    static bool requestActivation(const QString &path, std::chrono::milliseconds patience);

private:
    void activate();

    QLocalServer *server_ = nullptr;
    std::function<void()> handler_;
    bool pending_ = false;
};
