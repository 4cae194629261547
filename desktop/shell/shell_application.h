#pragma once
// The Qt application of the desktop program. Errors that escape an event
// handler are handed to the module's handler instead of ending the process.

#include <QApplication>

#include <exception>
#include <functional>

class ShellApplication : public QApplication {
    Q_OBJECT
public:
    using ErrorHandler = std::function<void(QObject *receiver, std::exception_ptr error)>;

    ShellApplication(int &argc, char **argv);
    void setUncaughtErrorHandler(ErrorHandler handler) { handler_ = std::move(handler); }
    bool notify(QObject *receiver, QEvent *event) override;

private:
    ErrorHandler handler_;
};
