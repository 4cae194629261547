/*
 * Keeps the language, the text direction and the stored locale of the whole view in step. The
 * constructor and changeLocale both go through applyLanguage; a change then tells the child
 * widgets by event and stores the code last.
 */
#include "screens/root_app.h"

#include "screens/screen_style.h"
#include "services/language.h"
#include "services/settings_service.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QVBoxLayout>

namespace app {

RootApp::RootApp(bool startedMinimized, ShellServices services, QWidget *parent)
    : QWidget(parent), settings_(services.settings), localeCode_(services.settings->currentSettings().locale)
{
    setObjectName(QStringLiteral("rootApp"));
    setWindowTitle(QLatin1String(kTitle));
    applyLightTheme();
    // Comes before the shell is built, so the language and direction are already set when its
    // widgets are created.
    applyLanguage();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The initialisers read services.settings before this move; from here on use settings_, not
    // services.
    shell_ = new MainShell(startedMinimized, [this](const QString &code) { changeLocale(code); }, std::move(services),
                           this);
    layout->addWidget(shell_);
}

void RootApp::applyLanguage()
{
    const bool english = QLocale(localeCode_).language() == QLocale::English;
    setAppLocalizations(this, english ? AppLocalizations::english() : AppLocalizations::arabic());
    const Qt::LayoutDirection direction = localeCode_ == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
    setLayoutDirection(direction);
    // Dialogs are windows of their own: they take the application's.
    QGuiApplication::setLayoutDirection(direction);
}

void RootApp::changeLocale(const QString &localeCode)
{
    // Must be set and applied before the events go out: sendEvent runs each handler at once, and
    // the handlers look their texts up again.
    localeCode_ = localeCode;
    applyLanguage();
    QEvent change(QEvent::LanguageChange);
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (QWidget *widget : widgets)
        QCoreApplication::sendEvent(widget, &change);
    settings_->setLocale(localeCode);
}

} // namespace app
