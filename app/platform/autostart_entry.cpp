/*
 * Builds, writes and removes the desktop entry file that starts the program at log-on.
 * writeAutostartEntry and removeAutostartEntry both get the file from autostartEntryPath, so the
 * same name must be given to both. The Exec line passes through two layers of escaping in
 * quoteExecArgument, while the Name line needs just the string escapes.
 */
#include "platform/autostart_entry.h"

#include "platform/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace app {

QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString autostartEntryPath(const QString &name)
{
    return autostartFolder() + '/' + name + QStringLiteral(".desktop");
}

namespace {

// Works in two passes whose order matters: `a$b` becomes `a\$b` by the quoting rule and then
// `a\\$b` by the string rule. A single backslash ends up as four.
QString quoteExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    // The string type's own escapes come on top of the quoting rule.
    QString escaped;
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        // A single percent sign would start a field code such as `%f`.
        case '%': escaped += QStringLiteral("%%"); break;
        default: escaped += c;
        }
    }
    return '"' + escaped + '"';
}

// Keys of the string type: newlines and backslashes escaped.
QString escapeString(const QString &value)
{
    QString escaped = value;
    // Backslashes go first; otherwise the one in a newly made `\n` would be doubled as well.
    escaped.replace('\\', QStringLiteral("\\\\")).replace('\n', QStringLiteral("\\n"));
    return escaped;
}

} // namespace

QString desktopEntryExec(const QString &program, const QStringList &arguments)
{
    QStringList parts{quoteExecArgument(program)};
    for (const QString &argument : arguments) {
        // Plain options need no quotes; anything else gets them.
        bool plain = !argument.isEmpty();
        // `--minimized` stays bare, while `a b` and `/tmp/x` are quoted. An empty argument is
        // quoted too, since it would vanish from the line otherwise.
        for (const QChar c : argument)
            plain = plain && (c.isLetterOrNumber() || c == '-' || c == '_' || c == '=' || c == '.');
        parts << (plain ? argument : quoteExecArgument(argument));
    }
    return parts.join(' ');
}

bool isStartableProgram(const QString &path)
{
    const QFileInfo program(path);
    // isFile() is needed because directories usually carry the executable bit as well.
    return program.isAbsolute() && program.isFile() && program.isExecutable();
}

bool writeAutostartEntry(const QString &name, const QString &program, const QStringList &arguments)
{
    if (!QDir().mkpath(autostartFolder()))
        return false;
    // Both values are put in by one arg() call, so a `%2` inside the name is not taken for a
    // placeholder.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n")
                              .arg(escapeString(name), desktopEntryExec(program, arguments));
    return writeFileAtomically(autostartEntryPath(name), entry.toUtf8());
}

bool removeAutostartEntry(const QString &name)
{
    QFile entry(autostartEntryPath(name));
    return !entry.exists() || entry.remove();
}

} // namespace app
