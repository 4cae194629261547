#pragma once
// Whether the user unlocked the program in this session. Every start
// begins locked; nothing is stored.

#include <QObject>

namespace app {

class SessionLockState : public QObject {
    Q_OBJECT
public:
    static SessionLockState &instance();
    explicit SessionLockState(QObject *parent = nullptr);

    // Once: locked.
    void initialize();
    bool isInitialized() const { return initialized_; }
    bool isUnlocked() const { return unlocked_; }

    void markSessionUnlocked();
    void endUnlockedSession();

signals:
    // Every change, delivered from the event loop after the change.
    void unlockedChanged(bool unlocked);

private:
    void publish(bool unlocked);

    bool unlocked_ = false;
    bool initialized_ = false;
};

} // namespace app
