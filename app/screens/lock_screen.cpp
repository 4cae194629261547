/*
 * Shows a centred panel with a password field and an unlock button, and reports a successful
 * unlock through a callback. Return in the field and a click on the button lead to the same
 * method, which passes the text to PasswordService and calls the callback when it verifies. The
 * button alone holds the busy state, which also blocks a second attempt.
 */
#include "screens/lock_screen.h"

#include "screens/busy_button.h"
#include "screens/password_field.h"
#include "screens/screen_icons.h"
#include "screens/screen_style.h"
#include "services/language.h"
#include "services/password_service.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {

// The texts are the password screens' (password_dialogs.cpp).

AppLockedScreen::AppLockedScreen(PasswordService &passwords, std::function<void()> onUnlocked, QWidget *parent)
    : QWidget(parent), passwords_(passwords), onUnlocked_(std::move(onUnlocked))
{
    setObjectName(QStringLiteral("appLockedScreen"));
    auto *outer = new QVBoxLayout(this);
    // Equal stretches above and below keep the fixed-width panel in the vertical middle at any
    // window height.
    outer->addStretch(1);
    auto *panel = new QWidget(this);
    panel->setFixedWidth(340);
    outer->addWidget(panel, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(panel);
    column->setSpacing(12);
    auto *lock = new QLabel(panel);
    lock->setPixmap(glyphPixmap(Glyph::lock, colors::accent, 64, devicePixelRatioF()));
    column->addWidget(lock, 0, Qt::AlignHCenter);
    auto *name = new QLabel(QStringLiteral("Quorvale Sentrim"), panel);
    setTextStyle(name, TextStyle::title);
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *locked = new QLabel(textFor(parent, "password.appLocked"), panel);
    locked->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::muted)));
    column->addWidget(locked, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    password_ = new PasswordField(QString(), textFor(parent, "password.password"), panel);
    column->addWidget(password_);
    unlock_ = new BusyButton(textFor(parent, "password.unlock"), panel, BusyButton::RingPlace::text);
    unlock_->setObjectName(QStringLiteral("unlockButton"));
    unlock_->setMinimumHeight(36);
    makeFilledButton(unlock_);
    column->addWidget(unlock_);

    connect(password_, &PasswordField::returnPressed, this, &AppLockedScreen::unlockWithPassword);
    connect(unlock_, &QPushButton::clicked, this, &AppLockedScreen::unlockWithPassword);
    // Focus given to the screen as a whole lands in the password field.
    setFocusProxy(password_);
}

bool AppLockedScreen::isBusy() const
{
    return unlock_->isBusy();
}

void AppLockedScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    password_->setFocus();
}

void AppLockedScreen::unlockWithPassword()
{
    // Return in the field gets here without passing through the button, so the busy check has to
    // be made here.
    if (unlock_->isBusy())
        return;
    const QString password = password_->text();
    // Only a text of length zero is turned away; blanks are not trimmed and go to the service as
    // typed.
    if (password.isEmpty()) {
        password_->setError(textFor(this, "password.enterPassword"));
        return;
    }
    unlock_->setBusy(true);
    password_->setError(QString());
    if (passwords_.verifyPassword(password)) {
        // The shell replaces this screen; it stays busy until then.
        if (onUnlocked_)
            onUnlocked_();
        return;
    }
    // After a wrong password the button must leave its busy state, or the check at the top would
    // refuse the next try.
    unlock_->setBusy(false);
    password_->setError(textFor(this, "password.incorrect"));
    password_->clear();
}

} // namespace app
