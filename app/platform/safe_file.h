#pragma once
// File writes that never leave a half-written file behind.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace app {

// Writes `data` to a temporary file beside `path`, flushes it and renames it
// over `path`: readers see the old content or the new one, never a part.
bool writeFileAtomically(const QString &path, const QByteArray &data,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::ReadGroup |
                                                               QFileDevice::ReadOther);

// Appends `data` with a single write on a descriptor opened in append mode,
// so concurrent appenders never interleave within one record. Creates the
// file (mode 0644) when missing.
bool appendToFile(const QString &path, const QByteArray &data);

// Renames `from` to `to`, replacing `to` in one step when it exists.
bool replaceFile(const QString &from, const QString &to);

} // namespace app
