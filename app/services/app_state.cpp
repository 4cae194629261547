/*
 * Keeps the start-up values in a function-local static, built on first call.
 */
#include "services/app_state.h"

namespace app {

AppState &appState()
{
    static AppState state;
    return state;
}

} // namespace app
