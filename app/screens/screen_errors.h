#pragma once
// Errors as the screens show them, and errors they do not show.
//
// The services' errors carry English texts ("ProcessException: Failed to
// start process" ...), which the English screens show as they are. The
// Arabic screens show them translated: every message the services raise
// has its Arabic form here; what comes from outside (a path, a tool's own
// words) is kept inside it, set apart so it reads in its own direction;
// a message without a translation still gets an Arabic lead.
//
// Errors of a screen's background work that the screen does not show (a
// failed load, a failed finish of the wizard) go to the application's
// error hooks, as any asynchronous error does.

#include "services/language.h"

#include <QString>

#include <exception>

namespace app {

// The error's text in `language`.
QString errorTextFor(std::exception_ptr error, const AppLocalizations &language);
// The same for an error's text as the services keep it ("TypeName:
// message", or a message alone, such as a streaming error).
QString errorTextFor(const QString &text, const AppLocalizations &language);

void reportScreenError(std::exception_ptr error);

} // namespace app
