#pragma once
// The start-up steps of the module's server side, in the order start-up
// runs them: the configuration (install layout, server folder, account),
// then the two server managers and the streaming state that follows them.

#include "services/streaming_state.h"

namespace app {

// ConfigService::initialize on the application-wide instance; a failure
// is written to crash.log and start-up goes on.
void initializeServerConfiguration();

// ProcessManager and ServiceManager on the server folder, and the
// streaming state subscribed to both; `executionMode` gives the setting
// that picks one of them.
void initializeServerManagers(StreamingState::ExecutionModeReader executionMode = {});

} // namespace app
