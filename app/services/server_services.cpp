/*
 * Brings up the server-side singletons in two steps: log and configuration first, then the two
 * managers and the streaming state that uses them. The second step reads the server folder and the
 * portable flag from the configuration, so it has to follow the first.
 */
#include "services/server_services.h"

#include "services/config_service.h"
#include "services/log_service.h"
#include "services/process_manager.h"
#include "services/service_manager.h"
#include "services/side_log.h"
#include "services/streaming_state.h"

namespace app {

void initializeServerConfiguration()
{
    // The configuration logs the account it generates: the log comes first.
    LogService::instance().initialize();
    try {
        ConfigService::instance().initialize();
    } catch (const std::exception &e) {
        writeCrashLog(QStringLiteral("configService.initialize() failed: ") + QString::fromUtf8(e.what()));
    }
}

void initializeServerManagers(StreamingState::ExecutionModeReader executionMode)
{
    ConfigService &config = ConfigService::instance();
    ProcessManager::instance().initialize(config.serviceDirectory());
    ServiceManager::instance().initialize(config.serviceDirectory());
    // Attached last, when both managers have been given their folder.
    StreamingState::instance().attachManagers(&config, config.isPortable(), &ProcessManager::instance(),
                                              &ServiceManager::instance(), std::move(executionMode));
}

} // namespace app
