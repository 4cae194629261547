#include "screens/screen_dialog.h"

#include "screens/busy_button.h"
#include "screens/screen_style.h"
#include "services/language.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Keeps a dialog shown exactly while its owner's window is: it waits
// hidden while the window is in the tray, and while it is minimised on the
// taskbar (a dialog mapped there would bring the window back with it).
class WindowFollower : public QObject {
public:
    WindowFollower(QDialog *dialog, QWidget *window) : QObject(dialog), dialog_(dialog), window_(window)
    {
        window->installEventFilter(this);
        connect(dialog, &QDialog::finished, this, [this] { answered_ = true; });
        if (windowOnScreen())
            dialog->open();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != window_ || answered_)
            return false;
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::WindowStateChange) && windowOnScreen() && !dialog_->isVisible())
            dialog_->open();
        else if (type == QEvent::Hide && dialog_->isVisible())
            dialog_->hide();
        return false;
    }

private:
    bool windowOnScreen() const { return window_->isVisible() && !window_->isMinimized(); }

    QDialog *dialog_;
    QPointer<QWidget> window_;
    bool answered_ = false;
};

} // namespace

ScreenDialog::ScreenDialog(const QString &title, QWidget *parent) : QDialog(parent)
{
    if (const AppLocalizations *language = appLocalizationsOf(parent))
        setLayoutDirection(language->layoutDirection());
    setWindowTitle(title);
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    auto *heading = new QLabel(title, this);
    setTextStyle(heading, TextStyle::subtitle);
    column->addWidget(heading);
    body_ = new QVBoxLayout;
    body_->setSpacing(12);
    column->addLayout(body_);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    buttons_->addStretch(1);
    column->addSpacing(6);
    column->addLayout(buttons_);
}

// A window's layout sets its minimum size without the height its wrapped
// texts need at the window's width, so a dialog whose errors appear (or
// that is made narrower) would squash its boxes. It is kept at least as
// tall as its content needs at its width.
bool ScreenDialog::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        fitHeightToContent();
    return handled;
}

void ScreenDialog::fitHeightToContent()
{
    QLayout *column = layout();
    if (!column || !column->hasHeightForWidth())
        return;
    const int needed = column->totalHeightForWidth(width());
    if (needed > 0 && needed != minimumHeight())
        setMinimumHeight(needed);   // grows the dialog when it is shorter
}

QString ScreenDialog::textOf(const char *key) const
{
    return textFor(this, key);
}

QLabel *ScreenDialog::addSentence(const QString &text)
{
    auto *sentence = new QLabel(text, this);
    sentence->setWordWrap(true);
    body_->addWidget(sentence);
    return sentence;
}

QPushButton *ScreenDialog::addCancelButton(const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, &QDialog::reject);
    buttons_->addWidget(button);
    return button;
}

BusyButton *ScreenDialog::addFilledButton(const QString &text, const QColor &color)
{
    auto *button = new BusyButton(text, this, BusyButton::RingPlace::text);
    button->setAutoDefault(false);
    makeFilledButton(button, color);
    buttons_->addWidget(button);
    return button;
}

ConfirmDialog::ConfirmDialog(const QString &title, const QString &text, const QString &cancelText,
                             const QString &confirmText, const QColor &confirmColor, QWidget *parent)
    : ScreenDialog(title, parent)
{
    addSentence(text);
    cancel_ = addCancelButton(cancelText);
    confirm_ = addFilledButton(confirmText, confirmColor);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
}

void askWithDialog(QDialog *dialog, QObject *context, std::function<void(bool answer)> answered)
{
    QObject::connect(dialog, &QDialog::finished, context,
                     [answered = std::move(answered)](int result) { answered(result == QDialog::Accepted); });
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (owner)
        new WindowFollower(dialog, owner);
    else
        dialog->open();
}

} // namespace app
