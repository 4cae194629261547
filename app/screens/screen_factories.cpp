/*
 * Keeps one factory per kind of screen and builds screens from them. Registration fills a shared
 * table, and createScreen looks a kind up there, falling back to a simple placeholder when it
 * finds nothing.
 */
#include "screens/screen_factories.h"

#include "screens/screen_style.h"
#include "services/language.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Each row is a key, its English text and its Arabic text; the wizard placeholder below uses these
// keys.
const TextTable kTexts{
    {"placeholder.wizard", "Set-up", "الإعداد"},
    {"placeholder.finish", "Finish Setup", "إنهاء الإعداد"},
};

QHash<int, ScreenFactory> &factories()
{
    // Built on the first call, because registrations in other .cpp files run at load time in no
    // fixed order and may come before this file's own globals.
    static QHash<int, ScreenFactory> table;
    return table;
}

QWidget *placeholder(ScreenKind kind, QWidget *parent, const ScreenCallbacks &callbacks)
{
    if (kind != ScreenKind::setupWizard) {
        auto *page = new ScrollPage(parent);
        page->header()->setText(textFor(parent, kind == ScreenKind::networkPage ? "nav.network" : "nav.settings"));
        page->finish();
        return page;
    }
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    auto *title = new QLabel(textFor(parent, "placeholder.wizard"), page);
    setTextStyle(title, TextStyle::title);
    column->addStretch(1);
    column->addWidget(title, 0, Qt::AlignCenter);
    auto *finish = new QPushButton(textFor(parent, "placeholder.finish"), page);
    finish->setObjectName(QStringLiteral("finishSetup"));
    makeFilledButton(finish);
    // Copies the callback, since the callbacks reference may be to a temporary that is gone by the
    // time of the click. An empty one is skipped, as calling an empty std::function throws.
    QObject::connect(finish, &QPushButton::clicked, page, [done = callbacks.onCompleted] {
        if (done)
            done();
    });
    column->addWidget(finish, 0, Qt::AlignCenter);
    column->addStretch(1);
    return page;
}

} // namespace

void registerScreenFactory(ScreenKind kind, ScreenFactory factory)
{
    factories().insert(int(kind), std::move(factory));
}

ScreenFactory screenFactory(ScreenKind kind)
{
    // An unregistered kind yields an empty function, which createScreen tests for.
    return factories().value(int(kind));
}

QWidget *createScreen(ScreenKind kind, QWidget *parent, const ScreenCallbacks &callbacks)
{
    const ScreenFactory factory = screenFactory(kind);
    return factory ? factory(parent, callbacks) : placeholder(kind, parent, callbacks);
}

} // namespace app
