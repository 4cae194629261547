/*
 * Asks the gsettings tool for the desktop's preference and turns it into a Qt palette. The colour
 * scheme is asked first; the GTK theme name decides when the scheme names neither side or cannot
 * be read. The reads block the calling thread, and a later change of the setting shows only after
 * another applySystemTheme().
 */
#include "shell/system_theme.h"

#include <QApplication>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

namespace {

QString readSetting(const QString &gsettings, const QString &key)
{
    QProcess process;
    process.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), key});
    // Also false when the tool could not be started. After a timeout, the wait that follows kill()
    // lets the child end before QProcess is destroyed.
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished();
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    // The newline goes but the quotes gsettings prints stay, so the caller searches within the
    // text instead of comparing it.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(32, 32, 32), base(43, 43, 43), text(255, 255, 255);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD4));
    p.setColor(QPalette::HighlightedText, text);
    // Must follow the calls above: they set a role for all colour groups and would overwrite this
    // grey.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    return p;
}

} // namespace

ThemePreference readThemePreference()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return ThemePreference::unknown;
    const QString scheme = readSetting(gsettings, QStringLiteral("color-scheme"));
    // 'prefer-dark' / 'prefer-light'; 'default' leaves it to the GTK theme.
    if (scheme.contains(QLatin1String("dark")))
        return ThemePreference::dark;
    if (scheme.contains(QLatin1String("light")))
        return ThemePreference::light;
    const QString theme = readSetting(gsettings, QStringLiteral("gtk-theme"));
    if (theme.isEmpty())
        return ThemePreference::unknown;
    // 'Adwaita-dark' gives dark and 'Adwaita' light: a name without the word counts as light.
    return theme.contains(QLatin1String("dark"), Qt::CaseInsensitive) ? ThemePreference::dark
                                                                       : ThemePreference::light;
}

void applySystemTheme()
{
    switch (readThemePreference()) {
    case ThemePreference::unknown:
        return;
    case ThemePreference::dark:
        // The style goes first, because switching it can reset the palette.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
        return;
    case ThemePreference::light:
        QApplication::setPalette(QApplication::style()->standardPalette());
        return;
    }
}
