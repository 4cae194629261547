/*
 * Reads and writes whole JSON objects and takes typed optional values out of them. A failed read
 * is reported as a state, while a failed write and a value of the wrong type throw.
 */
#include "services/json_file.h"

#include "platform/safe_file.h"
#include "services/app_exception.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace app {

JsonObjectFile readJsonObjectFile(const QString &path)
{
    JsonObjectFile result;
    QFile file(path);
    if (!file.exists())
        return result;
    // Set ahead of the open and the parse, so each way out from here answers unreadable unless an
    // object was parsed.
    result.state = JsonObjectFile::State::unreadable;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // An array such as [1] parses without error but is no object, so it stays unreadable.
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        result.state = JsonObjectFile::State::object;
        result.object = document.object();
    }
    return result;
}

void writeJsonObjectFile(const QString &path, const OrderedJsonObject &object,
                         QFileDevice::Permissions permissions)
{
    if (!writeFileAtomically(path, object.toJson(), permissions))
        throw FileSystemException(QStringLiteral("Cannot write file, path = '%1'").arg(path));
}

bool optionalBool(const QJsonObject &object, const QString &key, bool fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    // Nothing is converted: the number 1 or the string "true" throws.
    if (!value.isBool())
        throw JsonTypeError{key};
    return value.toBool();
}

QString optionalString(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        throw JsonTypeError{key};
    return value.toString();
}

} // namespace app
