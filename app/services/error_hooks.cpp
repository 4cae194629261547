/*
 * Turns an exception that escaped an event handler into a log entry. handleUncaught takes the
 * stack and picks the route by receiver, while the static helpers rethrow the exception to get its
 * type name and text. The type name is the key of the throttle map, which has no lock, so calls
 * belong on one thread.
 */
#include "services/error_hooks.h"

#include "platform/stack_trace.h"
#include "services/app_exception.h"
#include "services/side_log.h"

#include <QWidget>

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace app {

namespace {

constexpr char kUiErrorLabel[] = "Exception caught by widget event handler";

QString demangle(const char *name)
{
    int status = 0;
    char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromLatin1(status == 0 && plain ? plain : name);
    // With a null output buffer __cxa_demangle returns malloc memory or null, and free takes both.
    std::free(plain);
    return result;
}

} // namespace

ErrorHooks &ErrorHooks::instance()
{
    static ErrorHooks hooks;
    return hooks;
}

ErrorHooks::ErrorHooks(Clock clock, Writer writer)
    : clock_(std::move(clock)), writer_(writer ? std::move(writer) : Writer(&writeCrashLog))
{
}

bool ErrorHooks::onPlatformError(const QString &typeName, const QString &text, const QString &stack)
{
    const auto now = clock_();
    auto it = lastPlatformErrorTimes_.constFind(typeName);
    // Dropped errors leave the stored time alone, so a constant fault still gets through: written
    // at 0 s, dropped at 59 s, written at 60 s.
    if (it == lastPlatformErrorTimes_.constEnd() || now - *it >= kPlatformErrorInterval) {
        lastPlatformErrorTimes_.insert(typeName, now);
        writer_(QStringLiteral("PlatformError: ") + text + '\n' + stack);
    }
    return true;
}

void ErrorHooks::onUiError(const QString &label, const QString &text, const QString &stack)
{
    writer_(label + QStringLiteral(": ") + text + '\n' + stack);
}

void ErrorHooks::handleUncaught(QObject *receiver, std::exception_ptr error)
{
    // This is the stack of the present call, as an exception_ptr carries none from the throw.
    const QString stack = currentStackTrace();
    if (receiver && receiver->isWidgetType())
        onUiError(QLatin1String(kUiErrorLabel), errorText(error), stack);
    else
        onPlatformError(errorTypeName(error), errorText(error), stack);
}

QString ErrorHooks::errorTypeName(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!error)
        return QStringLiteral("UnknownError");
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return QLatin1String(e.typeName());
    } catch (const std::exception &e) {
        // typeid on the reference gives the thrown class, not std::exception.
        return demangle(typeid(e).name());
    } catch (...) {
        return QStringLiteral("UnknownError");
    }
}

QString ErrorHooks::errorText(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace app
