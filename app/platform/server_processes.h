#pragma once
// The running copies of the streaming server, found through /proc: only
// processes of this user whose program is the given executable count, so
// a server of another user, or another program of the same name, is never
// touched.

#include <QList>
#include <QString>

#include <sys/types.h>

namespace app {

// Process ids of this user's processes running `executable` (compared
// after resolving links), this process left out.
QList<pid_t> findServerProcesses(const QString &executable);

// Whether any is running.
bool isServerRunning(const QString &executable);

// Sends SIGKILL to each of them (the server saves nothing, as on a forced
// end); errors are ignored. Returns how many were signalled.
int killServerProcesses(const QString &executable);

} // namespace app
