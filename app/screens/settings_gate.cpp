/*
 * Puts a locked screen in front of the settings page and builds that page only once access is
 * given. The constructor lays out the locked screen and then asks PasswordService: without a
 * stored password it goes straight to showPage, otherwise the button leads through unlockSettings
 * and the password dialog to the same method. The flag unlocked_ goes from false to true once and
 * is not set back.
 */
#include "screens/settings_gate.h"

#include "screens/card_frame.h"
#include "screens/screen_factories.h"
#include "screens/screen_style.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "services/password_service.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {
const TextTable kTexts{
    {"settingsGate.title", "Settings", "الإعدادات"},
    {"settingsGate.protected", "Settings Protected", "الإعدادات محمية"},
    {"settingsGate.hint", "Enter your password to access settings", "أدخل كلمة المرور للوصول إلى الإعدادات"},
    {"settingsGate.unlock", "Unlock Settings", "فتح الإعدادات"},
};

const ScreenFactoryRegistration kSettingsScreen(ScreenKind::settingsPage,
                                                [](QWidget *parent, const ScreenCallbacks &) -> QWidget * {
                                                    return new SettingsGate(parent);
                                                });
} // namespace

// Members are initialised in the order the class declares them, so locked_ has to stay declared
// before the title, hint and button that take it as their parent.
SettingsGate::SettingsGate(QWidget *parent, const QString &exeFolder, SettingsDialogs dialogs)
    : Localized<QWidget>(parent), exeFolder_(exeFolder), dialogs_(std::move(dialogs)), locked_(new QWidget(this)),
      title_(makeHeading(locked_, TextStyle::title)), hint_(makeSecondaryLabel(locked_)),
      unlock_(new QPushButton(locked_))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(locked_);
    ScrollPage *scroll = fillWithScrollPage(locked_);
    header_ = scroll->header();
    QVBoxLayout *column = scroll->content();
    column->addStretch(1);
    auto *symbol = new QLabel(locked_);
    symbol->setPixmap(glyphPixmap(Glyph::lock, colors::muted, 64, devicePixelRatioF()));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    hint_->setAlignment(Qt::AlignCenter);
    column->addWidget(hint_);
    unlock_->setObjectName(QStringLiteral("unlockSettings"));
    unlock_->setDefault(true);
    makeFilledButton(unlock_);
    column->addWidget(unlock_, 0, Qt::AlignHCenter);
    column->addStretch(2);
    connect(unlock_, &QPushButton::clicked, this, &SettingsGate::unlockSettings);
    retranslateNow();
    // The password is looked up this one time: storing one later does not lock a gate that is
    // already open.
    if (!PasswordService::instance().hasPassword()) {
        unlocked_ = true;
        showPage();
    }
}

void SettingsGate::unlockSettings()
{
    if (!dialogs_.passwordRequired)
        return;
    dialogs_.passwordRequired(this, this, [this](bool verified) {
        // A second dialog answered after the first has opened the gate must not build another
        // page, hence the test of unlocked_.
        if (!verified || unlocked_)
            return;
        unlocked_ = true;
        showPage();
    });
}

void SettingsGate::showPage()
{
    // The locked screen is hidden, not deleted, because retranslate still writes to its labels
    // after the page has taken its place.
    locked_->setVisible(false);
    page_ = new SettingsPage(this, exeFolder_, dialogs_);
    layout()->addWidget(page_);
}

void SettingsGate::retranslate()
{
    header_->setText(text("settingsGate.title"));
    title_->setText(text("settingsGate.protected"));
    hint_->setText(text("settingsGate.hint"));
    unlock_->setText(text("settingsGate.unlock"));
}

} // namespace app
