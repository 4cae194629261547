#pragma once
// A screen that shows its texts in the language of its enclosing language
// scope. Screens are often built before they are put into the window, and
// the wizard's language step switches the language while screens are
// shown: the texts are set again whenever the scope's language differs from
// the one last applied (on show, on a direction change, on a language
// change event).

#include "services/language.h"

#include <QEvent>
#include <QWidget>

namespace app {

template <typename Base>
class Localized : public Base {
public:
    using Base::Base;

    // The language of the enclosing scope (Arabic without one).
    const AppLocalizations &language() const
    {
        const AppLocalizations *scoped = appLocalizationsOf(this);
        return scoped ? *scoped : AppLocalizations::arabic();
    }
    QString text(const char *key) const { return language().text(key); }

    // Sets the texts again when the language has changed since last time.
    void refreshLanguage()
    {
        const AppLocalizations *now = &language();
        if (now == applied_)
            return;
        applied_ = now;
        retranslate();
    }

protected:
    // Sets every visible text from text(); called once the language is known
    // and again on every change of it.
    virtual void retranslate() = 0;

    // Sets the texts now, whatever was applied before (after a change of the
    // screen's own state).
    void retranslateNow()
    {
        applied_ = &language();
        retranslate();
    }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
            refreshLanguage();
        Base::changeEvent(event);
    }
    void showEvent(QShowEvent *event) override
    {
        refreshLanguage();
        Base::showEvent(event);
    }

private:
    const AppLocalizations *applied_ = nullptr;
};

} // namespace app
