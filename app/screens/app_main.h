#pragma once
// The entry of the module `app`: the desktop program loads the module and
// calls `app_main` with its host once its hidden window exists.

#include "platform/host_interfaces.h"

#include <QStringList>

namespace app {

// Whether one argument is exactly "--minimized".
bool hasMinimizedArgument(const QStringList &arguments);

// Brings up the services in their order and prepares the hidden window.
// Throws when a step fails.
void runAppMain(AppHost &host);

// The window's options and the step that runs once it may be shown.
void applyWindowOptions(WindowManager &window);
void windowReadyCallback(WindowManager &window);

// Ends the program: stops what runs, then leaves the event loop with 0.
void quitApplication();

} // namespace app

// Returns 0 once the module runs, 1 when start-up failed (written to
// crash.log); the program then ends.
extern "C" Q_DECL_EXPORT int app_main(app::AppHost *host);
