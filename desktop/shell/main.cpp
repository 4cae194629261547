// The desktop program "Quorvale Sentrim". It runs once per user: a second
// start asks the running program to show its window and ends with 0. It
// opens its host window hidden and hands the rest to the module `app` in
// data/libapp.so beside it.
//
// Kill-on-exit: every child the module starts carries a parent-death signal
// and stays in our process group (see app/platform/command_runner.h), so it
// ends with this process however this process ends.

#include "shell/command_line.h"
#include "shell/engine_project.h"
#include "shell/host_window.h"
#include "shell/instance_handover.h"
#include "shell/shell_application.h"
#include "shell/single_instance_lock.h"

#include "services/side_log.h"

int main(int argc, char **argv)
{
    SingleInstanceLock lock(QStringLiteral("Global\\Tavrix_SingleInstance_Mutex"));
    if (!lock.acquire()) {
        // The running program may still be starting: it is given a while
        // to listen. Whether it answered or not, this start ends here.
        InstanceHandover::requestActivation(lock.handoverPath(), std::chrono::seconds(10));
        return 0;
    }

    // Taken before Qt sees argv: Qt removes the options it knows.
    const QStringList arguments = collectCommandLineArgs(argc, argv);

    ShellApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.quorvale"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvale Sentrim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.81+85"));
    // The window lives hidden in the tray; closing it never ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Second starts from now on are kept until the module takes them.
    InstanceHandover handover;
    handover.listen(lock.handoverPath());

    EngineProject project = EngineProject::fromDataFolder(QStringLiteral("data"));
    project.entrypointArguments = arguments;

    HostWindow window(project, application, handover);
    if (!window.openWindow(QStringLiteral("Quorvale Sentrim"), QPoint(10, 10), QSize(1280, 720))) {
        // Ending here, rather than idling invisibly, frees the lock for the
        // next start.
        app::writeCrashLog(QStringLiteral("Desktop program start-up failed: ") + window.lastError());
        return 1;
    }
    window.setExitOnClose(true);
    return application.exec();
}
