/*
 * Checks the English and Arabic text tables and the ways a language is picked. The first tests
 * walk the whole key list and look each key up in both tables; the next ones load a table by
 * locale name, where an unsupported language throws. The last test turns locale names into a
 * language code, first directly and then through the process environment, which it changes and
 * puts back.
 */
#include "services/app_exception.h"
#include "services/language.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using app::AppLocalizations;

TEST(Language, EveryKeyHasEnglishAndArabicText)
{
    const QRegularExpression arabicLetter(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
    const QStringList keys = AppLocalizations::keys();
    ASSERT_FALSE(keys.isEmpty());
    for (const QString &key : keys) {
        // Holds the bytes that constData() points to; calling toUtf8() inside the lookup's
        // argument would be fine there, but the pointer is used again in the messages.
        const QByteArray k = key.toUtf8();
        const QString en = AppLocalizations::english().text(k.constData());
        const QString ar = AppLocalizations::arabic().text(k.constData());
        EXPECT_FALSE(en.isEmpty()) << k.constData();
        EXPECT_FALSE(ar.isEmpty()) << k.constData();
        // A lookup that finds nothing returns the key itself, so a missing English text would pass
        // the check for emptiness and is caught only here.
        EXPECT_NE(en, key) << k.constData();
        // Product names stay Latin in both languages.
        if (en != ar) {
            EXPECT_TRUE(arabicLetter.match(ar).hasMatch()) << k.constData();
        }
    }
    EXPECT_EQ(AppLocalizations::english().text("nav.home"), QStringLiteral("Home"));
    EXPECT_EQ(AppLocalizations::arabic().text("nav.home"), QStringLiteral("الرئيسية"));
}

// Every text the screens can show, in both languages, speaks of the
// Linux desktop the program runs on.
TEST(Language, NoTextSpeaksOfWindows)
{
    // Matching ignores case and covers parts of words, so a text that says "windows" in the plain
    // sense of several windows fails too. The \b lets ".executable" through while ".exe" is
    // caught.
    const QRegularExpression foreign(
        QStringLiteral("windows|appdata|portable mode|registry|netsh|\\.exe\\b|program files|ويندوز|الوضع المحمول"),
        QRegularExpression::CaseInsensitiveOption);
    const QStringList keys = AppLocalizations::keys();
    ASSERT_GT(keys.size(), 100);   // the screens' tables are there too
    for (const QString &key : keys) {
        const QByteArray k = key.toUtf8();
        for (const AppLocalizations *language : {&AppLocalizations::english(), &AppLocalizations::arabic()}) {
            const QString text = language->text(k.constData());
            EXPECT_FALSE(foreign.match(text).hasMatch()) << k.constData() << ": " << text.toStdString();
        }
    }
    EXPECT_EQ(AppLocalizations::english().text("settings.runOnStartup"), QStringLiteral("Run at login"));
}

TEST(Language, LocalesAreJudgedByLanguageCode)
{
    struct Case {
        const char *locale;
        bool supported;
        bool english;
    } cases[] = {
        {"en", true, true}, {"en_US", true, true}, {"en-GB", true, true},
        {"ar", true, false}, {"ar_EG", true, false},
        {"fr", false, false}, {"iw", false, false}, {"de_DE", false, false},
    };
    // The region plays no part: "en_US" and "en-GB" both load the table named "en", and "ar_EG"
    // the one named "ar". Unsupported names must throw, with no fallback to English.
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.locale);
        EXPECT_EQ(AppLocalizations::isSupported(QLocale(name)), c.supported) << c.locale;
        if (c.supported) {
            const AppLocalizations &l = AppLocalizations::load(name);
            EXPECT_EQ(l.isEnglish(), c.english) << c.locale;
            EXPECT_EQ(l.localeName(), QLatin1String(c.english ? "en" : "ar"));
            EXPECT_EQ(l.layoutDirection(), c.english ? Qt::LeftToRight : Qt::RightToLeft);
        } else {
            EXPECT_THROW(AppLocalizations::load(name), app::StateError) << c.locale;
        }
    }
}

TEST(Language, UnsupportedLocaleErrorNamesTheLocale)
{
    try {
        AppLocalizations::load(QStringLiteral("fr"));
        FAIL() << "fr was loaded";
    } catch (const app::StateError &e) {
        EXPECT_TRUE(e.message().startsWith(
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"fr\".")))
            << e.what();
    }
}

TEST(Language, PairsChooseByLanguage)
{
    EXPECT_EQ(AppLocalizations::english().choose(QStringLiteral("Stop"), QStringLiteral("إيقاف")),
              QStringLiteral("Stop"));
    EXPECT_EQ(AppLocalizations::arabic().choose(QStringLiteral("Stop"), QStringLiteral("إيقاف")),
              QStringLiteral("إيقاف"));
    EXPECT_EQ(AppLocalizations::english().text("no.such.key"), QStringLiteral("no.such.key"));
}

// A first run speaks the language of the session's locale, as the C
// library takes it for messages.
TEST(Language, SessionLocaleGivesTheFirstLanguage)
{
    // The language part is compared whole and without regard to case: "AR_eg" gives "ar", but
    // "arn_CL" gives "en" although it begins with the same letters. Unlike load(), this falls back
    // to English for "fr_FR.UTF-8".
    const struct {
        const char *locale;
        const char *code;
    } names[] = {
        {"ar", "ar"},        {"ar_EG.UTF-8", "ar"}, {"ar_SA@latin", "ar"}, {"AR_eg", "ar"},
        {"en_US.UTF-8", "en"}, {"C.UTF-8", "en"},   {"C", "en"},           {"POSIX", "en"},
        {"fr_FR.UTF-8", "en"}, {"arn_CL", "en"},    {"", "en"},
    };
    for (const auto &n : names)
        EXPECT_EQ(app::languageCodeOfLocale(QString::fromLatin1(n.locale)), QLatin1String(n.code)) << n.locale;

    // Listed by precedence, and in the same order as the values array below, since both are read
    // with one index. With LC_ALL at "en_GB.UTF-8", the two Arabic values after it are ignored.
    const char *const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QList<QByteArray> saved;
    for (const char *v : variables)
        saved << qgetenv(v);
    const struct {
        const char *lcAll, *lcMessages, *lang;
        const char *code;
    } sessions[] = {
        {"", "", "en_US.UTF-8", "en"},
        {"", "", "ar_EG.UTF-8", "ar"},
        {"", "ar_EG.UTF-8", "en_US.UTF-8", "ar"},
        {"en_GB.UTF-8", "ar_EG.UTF-8", "ar_EG.UTF-8", "en"},
        {"", "", "", "en"},
    };
    for (const auto &s : sessions) {
        const char *values[] = {s.lcAll, s.lcMessages, s.lang};
        for (int i = 0; i < 3; ++i) {
            // An empty entry stands for an unset variable, so the table does not try one that is
            // set but empty.
            if (*values[i])
                qputenv(variables[i], values[i]);
            else
                qunsetenv(variables[i]);
        }
        EXPECT_EQ(app::sessionLanguageCode(), QLatin1String(s.code)) << s.lcAll << '|' << s.lcMessages << '|' << s.lang;
    }
    // The environment belongs to the whole process, so later tests would see the last session's
    // values without this. A null saved value means the variable was unset and must be removed,
    // not set to empty.
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isNull())
            qunsetenv(variables[i]);
        else
            qputenv(variables[i], saved[i]);
    }
}
