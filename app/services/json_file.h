#pragma once
// The program's own small JSON files (settings.json, password.dat,
// user_info.json): read as one object, written whole.

#include "services/ordered_json.h"

#include <QFileDevice>
#include <QJsonObject>
#include <QString>

namespace app {

struct JsonObjectFile {
    enum class State { missing, object, unreadable };
    State state = State::missing;
    QJsonObject object;   // set for State::object
};

// Reads `path`: missing, a JSON object, or anything else (unreadable, not
// JSON, not an object).
JsonObjectFile readJsonObjectFile(const QString &path);

// Writes the object whole through a temporary file and a rename; throws
// FileSystemException when that fails.
void writeJsonObjectFile(const QString &path, const OrderedJsonObject &object,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner |
                                                                QFileDevice::ReadGroup |
                                                                QFileDevice::ReadOther);

// A value of the wrong type under a key.
struct JsonTypeError {
    QString key;
};

// The value under `key` as an optional of its type: missing or null gives
// `fallback`, another type throws JsonTypeError.
bool optionalBool(const QJsonObject &object, const QString &key, bool fallback);
QString optionalString(const QJsonObject &object, const QString &key, const QString &fallback = {});

} // namespace app
