#pragma once
// Where the main shell gets the screens that live in files of their own:
// the first-run wizard and the Network and Settings pages. Each registers
// its factory once, at load time, from its own .cpp:
//
//   const ScreenFactoryRegistration kWizard(ScreenKind::setupWizard,
//       [](QWidget *parent, const ScreenCallbacks &callbacks) -> QWidget * {
//           return new SetupWizard(callbacks.onCompleted, callbacks.onLocaleChanged, parent);
//       });
//
// A kind without a factory shows a plain placeholder page (with a button
// that completes a placeholder wizard). A change of language reaches the
// shown screen as a QEvent::LanguageChange: its texts are looked up again
// in the new language there (changeEvent), the direction follows by itself.

#include <QString>

#include <functional>

class QWidget;

namespace app {

enum class ScreenKind { setupWizard, networkPage, settingsPage };

struct ScreenCallbacks {
    // The wizard has stored everything and is done (the wizard only).
    std::function<void()> onCompleted;
    // The wizard's language step chose a language ("ar" or "en").
    std::function<void(const QString &localeCode)> onLocaleChanged;
};

using ScreenFactory = std::function<QWidget *(QWidget *parent, const ScreenCallbacks &callbacks)>;

// Replaces the factory of `kind` (tests put stand-ins in).
void registerScreenFactory(ScreenKind kind, ScreenFactory factory);
ScreenFactory screenFactory(ScreenKind kind);
// The screen of `kind`, or its placeholder.
QWidget *createScreen(ScreenKind kind, QWidget *parent, const ScreenCallbacks &callbacks = {});

struct ScreenFactoryRegistration {
    ScreenFactoryRegistration(ScreenKind kind, ScreenFactory factory) { registerScreenFactory(kind, std::move(factory)); }
};

} // namespace app
