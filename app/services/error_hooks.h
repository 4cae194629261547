#pragma once
// The last stop of errors that nothing else caught: they go to crash.log.
// Errors in widgets' event handlers are UI errors and are all written;
// other errors are platform errors, written at most once a minute per error
// type so that a repeating fault cannot flood the file.

#include <QHash>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>

class QObject;

namespace app {

class ErrorHooks {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Writer = std::function<void(const QString &message)>;
    static constexpr std::chrono::seconds kPlatformErrorInterval{60};

    // The application-wide instance.
    static ErrorHooks &instance();

    // By default entries go to crash.log (writeCrashLog).
    explicit ErrorHooks(Clock clock = &std::chrono::steady_clock::now, Writer writer = {});

    // Writes "PlatformError: <text>\n<stack>" unless an error of the same
    // type was written less than a minute ago. Returns true: handled.
    bool onPlatformError(const QString &typeName, const QString &text, const QString &stack);
    // Writes "<label>: <text>\n<stack>", every time.
    void onUiError(const QString &label, const QString &text, const QString &stack);
    // Sorts an error that escaped an event handler of `receiver` into one
    // of the two above.
    void handleUncaught(QObject *receiver, std::exception_ptr error);

    // The name of the error's type and its text.
    static QString errorTypeName(std::exception_ptr error);
    static QString errorText(std::exception_ptr error);

private:
    Clock clock_;
    Writer writer_;
    QHash<QString, std::chrono::steady_clock::time_point> lastPlatformErrorTimes_;
};

} // namespace app
