#pragma once

#include <QString>

namespace app {

// The current thread's call stack, one frame per line.
QString currentStackTrace();

} // namespace app
