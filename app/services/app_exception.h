#pragma once
// Errors raised by the services. Their text reads "<TypeName>: <message>",
// which the screens show as it is.

#include <QString>

#include <stdexcept>

namespace app {

class AppException : public std::runtime_error {
public:
    AppException(const char *typeName, const QString &message);
    const char *typeName() const { return type_; }
    const QString &message() const { return message_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    const char *type_;
    QString message_;
};

// Declares an exception type whose text begins with its own name.
#define APP_DECLARE_EXCEPTION(Name)                                                     \
    class Name : public ::app::AppException {                                           \
    public:                                                                             \
        explicit Name(const QString &message) : ::app::AppException(#Name, message) {} \
    }

// An operation was called in a state that does not allow it.
APP_DECLARE_EXCEPTION(StateError);
// A file or folder could not be read, written or made.
APP_DECLARE_EXCEPTION(FileSystemException);

// Fails with "<service> not initialized. Call initialize() first." unless
// `initialized` holds.
void requireInitialized(bool initialized, const char *serviceName);

} // namespace app
