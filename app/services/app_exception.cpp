/*
 * Builds the services' error text and offers a guard that throws StateError.
 */
#include "services/app_exception.h"

namespace app {

// Only the pointer to typeName is kept, so it must outlive the exception; APP_DECLARE_EXCEPTION
// passes a literal.
AppException::AppException(const char *typeName, const QString &message)
    : std::runtime_error((QString::fromLatin1(typeName) + QStringLiteral(": ") + message).toStdString()),
      type_(typeName), message_(message)
{
}

void requireInitialized(bool initialized, const char *serviceName)
{
    if (!initialized)
        throw StateError(QString::fromLatin1(serviceName) +
                         QStringLiteral(" not initialized. Call initialize() first."));
}

} // namespace app
