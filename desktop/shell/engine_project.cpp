/*
 * Builds the module's paths from the running executable's folder, so the working directory has no
 * influence; entrypointArguments is left empty here.
 */
#include "shell/engine_project.h"

#include "platform/host_interfaces.h"

#include <QCoreApplication>

EngineProject EngineProject::fromDataFolder(const QString &folderName)
{
    EngineProject project;
    project.dataFolder = QCoreApplication::applicationDirPath() + '/' + folderName;
    project.modulePath = project.dataFolder + QStringLiteral("/libapp.so");
    project.entrypoint = QLatin1String(kAppEntrySymbol);
    return project;
}
