/*
 * Holds one process-wide host pointer, null until set and never deleted here.
 */
#include "platform/current_host.h"

namespace app {

namespace {
AppHost *g_host = nullptr;
}

AppHost *currentHost()
{
    return g_host;
}

void setCurrentHost(AppHost *host)
{
    g_host = host;
}

} // namespace app
