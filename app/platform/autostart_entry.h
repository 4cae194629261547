#pragma once
// The program's start at log-on: an XDG autostart entry
// ("<name>.desktop" in $XDG_CONFIG_HOME/autostart, ~/.config/autostart by
// default) that the desktop session runs when the user logs on.

#include <QString>
#include <QStringList>

namespace app {

// The autostart folder of the user.
QString autostartFolder();
// The entry's file for `name`.
QString autostartEntryPath(const QString &name);

// The Exec value that runs `program` with `arguments`: each quoted as the
// Desktop Entry rules ask (quotes, backquote, dollar and backslash escaped
// inside the quotes, then backslashes doubled for the string type, "%" as
// "%%").
QString desktopEntryExec(const QString &program, const QStringList &arguments);

// Whether `path` names a program an autostart entry can start: an absolute
// path of an executable file.
bool isStartableProgram(const QString &path);

// Writes the entry whole; false when that fails.
bool writeAutostartEntry(const QString &name, const QString &program, const QStringList &arguments);
// Deletes the entry; true also when there was none.
bool removeAutostartEntry(const QString &name);

} // namespace app
