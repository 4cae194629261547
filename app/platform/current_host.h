#pragma once
// The host the module runs in, set by the module's entry (or by a test).

#include "platform/host_interfaces.h"

namespace app {

AppHost *currentHost();
void setCurrentHost(AppHost *host);

} // namespace app
