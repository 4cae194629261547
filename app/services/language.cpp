/*
 * Looks up English and Arabic texts by key in one process-wide registry, which the TextTable
 * constructors fill. The two catalogues hold no texts themselves; each picks its half of a pair. A
 * widget finds its catalogue by walking up its parents to the nearest property left by
 * setAppLocalizations().
 */
#include "services/language.h"

#include "services/app_exception.h"

#include <QHash>
#include <QRegularExpression>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace app {

namespace {

constexpr char kScopeProperty[] = "appLocalizations";

// The function-local static is built on first use, so tables constructed during static
// initialisation find it ready whatever order the source files are initialised in.
QHash<QString, std::pair<QString, QString>> &textRegistry()
{
    static QHash<QString, std::pair<QString, QString>> registry;
    return registry;
}

} // namespace

TextTable::TextTable(std::initializer_list<TextPair> pairs)
{
    auto &registry = textRegistry();
    for (const TextPair &p : pairs) {
        const QString key = QString::fromUtf8(p.key);
        // insert() would replace an existing pair; this check is what keeps the first one.
        if (!registry.contains(key))
            registry.insert(key, {QString::fromUtf8(p.en), QString::fromUtf8(p.ar)});
    }
}

const AppLocalizations &AppLocalizations::english()
{
    static const AppLocalizations catalogue("en", true);
    return catalogue;
}

const AppLocalizations &AppLocalizations::arabic()
{
    static const AppLocalizations catalogue("ar", false);
    return catalogue;
}

bool AppLocalizations::isSupported(const QLocale &locale)
{
    return locale.language() == QLocale::English || locale.language() == QLocale::Arabic;
}

const AppLocalizations &AppLocalizations::load(const QString &localeName)
{
    const QLocale locale(localeName);
    if (locale.language() == QLocale::Arabic)
        return arabic();
    if (locale.language() == QLocale::English)
        return english();
    // A name that QLocale does not know becomes the C locale, which is neither language, and ends
    // here too.
    throw StateError(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") +
                     localeName +
                     QStringLiteral("\". This is likely an issue with the localizations generation "
                                    "tool: only \"en\" and \"ar\" are generated."));
}

QString AppLocalizations::text(const char *key) const
{
    const QString k = QString::fromUtf8(key);
    auto it = textRegistry().constFind(k);
    if (it == textRegistry().constEnd())
        return k;
    return english_ ? it->first : it->second;
}

QString languageCodeOfLocale(const QString &localeName)
{
    // language[_territory][.codeset][@modifier]
    const QString language = localeName.section(QRegularExpression(QStringLiteral("[_.@]")), 0, 0);
    // The whole language part must match: "ar_EG.UTF-8" is cut to "ar", while a longer code such
    // as "arn" gives "en".
    return language.compare(QLatin1String("ar"), Qt::CaseInsensitive) == 0 ? QStringLiteral("ar")
                                                                           : QStringLiteral("en");
}

QString sessionLanguageCode()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        // A variable set to the empty string counts as not set, and the next one is asked.
        if (!value.isEmpty())
            return languageCodeOfLocale(value);
    }
    return languageCodeOfLocale(QString());
}

QStringList AppLocalizations::keys()
{
    QStringList list = textRegistry().keys();
    std::sort(list.begin(), list.end());
    return list;
}

QString isolated(const QString &text)
{
    // The two marks belong together: without the closing U+2069 the rest of the sentence would
    // fall inside the isolate.
    return QChar(0x2068) + text + QChar(0x2069);
}

void setAppLocalizations(QWidget *scope, const AppLocalizations &language)
{
    // Only the lookup changes here; a string already fetched with textFor() stays as it is until
    // it is asked for again.
    scope->setProperty(kScopeProperty, language.localeName());
    scope->setLayoutDirection(language.layoutDirection());
}

const AppLocalizations *appLocalizationsOf(const QWidget *widget)
{
    // The walk starts at the widget itself and also crosses window borders, so a dialog with a
    // parent finds its parent's scope. A null widget gives nullptr.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScopeProperty);
        if (v.isValid())
            return v.toString() == QLatin1String("en") ? &AppLocalizations::english()
                                                        : &AppLocalizations::arabic();
    }
    return nullptr;
}

const AppLocalizations &languageFor(const QWidget *widget)
{
    const AppLocalizations *language = appLocalizationsOf(widget);
    return language ? *language : AppLocalizations::arabic();
}

QString textFor(const QWidget *widget, const char *key)
{
    return languageFor(widget).text(key);
}

} // namespace app
