/*
 * Wraps Qt's event delivery: an exception escaping a receiver goes to the installed handler, or
 * onward when there is none.
 */
#include "shell/shell_application.h"

ShellApplication::ShellApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool ShellApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!handler_)
            throw;
        handler_(receiver, std::current_exception());
        return false;
    }
}
