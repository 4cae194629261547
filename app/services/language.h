#pragma once
// The language lookup. The screens speak English or Arabic; every text is
// an English/Arabic pair registered under a key. The active language is an
// AppLocalizations object (English catalogue or Arabic catalogue); a screen
// asks the nearest enclosing language scope for it. Without one, or with
// any language but English, the Arabic text is used. Screens are laid out
// right to left exactly when the language is Arabic.

#include <QLocale>
#include <QString>
#include <QStringList>

#include <initializer_list>

class QWidget;

namespace app {

struct TextPair {
    const char *key;
    const char *en;   // UTF-8
    const char *ar;   // UTF-8
};

// Registers a table of texts at load time; each screen keeps its own table:
//   static const TextTable kTexts{{"home.title", "Home", "الرئيسية"}, ...};
// A key registered twice keeps its first texts.
class TextTable {
public:
    TextTable(std::initializer_list<TextPair> pairs);
};

class AppLocalizations {
public:
    // The two catalogues.
    static const AppLocalizations &english();
    static const AppLocalizations &arabic();

    // Whether `locale` is served: only its language code counts, after
    // Qt's mapping of outdated codes (so "iw" is Hebrew, not served).
    static bool isSupported(const QLocale &locale);
    // The catalogue for `localeName` ("ar", "en", "en_US" ...); any other
    // language throws a StateError whose text begins
    // "AppLocalizations.delegate failed to load unsupported locale "<name>"."
    static const AppLocalizations &load(const QString &localeName);

    // "en" or "ar".
    QString localeName() const { return localeName_; }
    bool isEnglish() const { return english_; }
    Qt::LayoutDirection layoutDirection() const
    {
        return english_ ? Qt::LeftToRight : Qt::RightToLeft;
    }

    // The text of `key` in this language; an unknown key gives the key.
    QString text(const char *key) const;
    // Picks one of a pair the caller holds.
    QString choose(const QString &en, const QString &ar) const { return english_ ? en : ar; }

    // Every registered key, sorted.
    static QStringList keys();

private:
    AppLocalizations(const char *name, bool english) : localeName_(QLatin1String(name)), english_(english) {}
    QString localeName_;
    bool english_;
};

// The language of the session's locale as the screens speak it: "ar" for
// an Arabic locale, "en" for any other. The locale is the first one set of
// LC_ALL, LC_MESSAGES and LANG, as the C library takes the language of its
// messages.
QString sessionLanguageCode();
// The same for one locale name ("ar_EG.UTF-8", "en_US", "C", "").
QString languageCodeOfLocale(const QString &localeName);

// `text` set apart from the sentence around it for the bidirectional
// layout (a first-strong isolate): a Latin name, address or path inside
// an Arabic sentence keeps its place and its own order, and an Arabic
// sentence that starts with one still reads right to left.
QString isolated(const QString &text);

// Makes `scope` (usually the root view) a language scope: its widgets use
// `language` and are laid out in its direction.
void setAppLocalizations(QWidget *scope, const AppLocalizations &language);
// The language of the nearest enclosing scope of `widget`, or nullptr.
const AppLocalizations *appLocalizationsOf(const QWidget *widget);
// The language of `widget`: English only inside an English scope.
const AppLocalizations &languageFor(const QWidget *widget);
// The text of `key` for `widget`.
QString textFor(const QWidget *widget, const char *key);

} // namespace app
