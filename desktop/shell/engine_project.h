#pragma once
// What the module is started from: the "data" folder beside the executable,
// the module inside it, its entry and the arguments handed to it.

#include <QString>
#include <QStringList>

struct EngineProject {
    QString dataFolder;          // absolute
    QString modulePath;          // dataFolder + "/libapp.so"
    QString entrypoint;          // the module's exported entry
    QStringList entrypointArguments;

    // The project for `folderName` beside the running executable.
    static EngineProject fromDataFolder(const QString &folderName);
};
