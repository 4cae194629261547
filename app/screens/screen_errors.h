#pragma once
// Errors of a screen's background work that the screen does not show (a
// failed load, a failed finish of the wizard) go to the application's
// error hooks, as any asynchronous error does.

#include <exception>

namespace app {

void reportScreenError(std::exception_ptr error);

} // namespace app
