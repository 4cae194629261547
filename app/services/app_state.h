#pragma once
// App-wide values that start-up sets for the whole run.

namespace app {

struct AppState {
    bool startedMinimized = false;       // "--minimized" was given
    bool runOnStartupSupported = true;   // false in the portable layout
};
AppState &appState();

} // namespace app
