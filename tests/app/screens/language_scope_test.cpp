// Screens take their language and direction from the nearest language scope.
#include "services/language.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using app::AppLocalizations;

// Lays out the same two-button row once per language. The language is set on the root alone, so
// the buttons must get their direction from it: in Arabic the button added first ends up to the
// right of the second.
TEST(LanguageScope, ArabicLaysOutRightToLeft)
{
    for (const AppLocalizations *language : {&AppLocalizations::arabic(), &AppLocalizations::english()}) {
        QWidget root;
        auto *row = new QHBoxLayout(&root);
        auto *first = new QPushButton(QStringLiteral("first"));
        auto *second = new QPushButton(QStringLiteral("second"));
        row->addWidget(first);
        row->addWidget(second);
        app::setAppLocalizations(&root, *language);
        root.resize(400, 60);
        root.show();
        // No events are processed before the checks, so the layout is told to place the buttons
        // now.
        row->activate();
        if (language->isEnglish())
            EXPECT_LT(first->geometry().x(), second->geometry().x());
        else
            EXPECT_GT(first->geometry().x(), second->geometry().x());
        EXPECT_EQ(first->layoutDirection(), language->layoutDirection());
    }
}

TEST(LanguageScope, WidgetsFindTheNearestScope)
{
    QWidget root;
    auto *page = new QWidget(&root);
    auto *label = new QLabel(page);
    // No scope: Arabic.
    EXPECT_EQ(app::appLocalizationsOf(label), nullptr);
    EXPECT_EQ(app::textFor(label, "nav.about"), QStringLiteral("حول البرنامج"));

    // Set two levels above the label: the lookup has to pass page, which has no scope yet.
    app::setAppLocalizations(&root, AppLocalizations::english());
    EXPECT_EQ(app::appLocalizationsOf(label), &AppLocalizations::english());
    EXPECT_EQ(app::textFor(label, "nav.about"), QStringLiteral("About"));

    // page is nearer to the label than root, so its Arabic wins over the root's English.
    app::setAppLocalizations(page, AppLocalizations::arabic());
    EXPECT_EQ(app::appLocalizationsOf(label), &AppLocalizations::arabic());
    EXPECT_EQ(label->layoutDirection(), Qt::RightToLeft);
}
