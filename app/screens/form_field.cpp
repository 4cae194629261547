#include "screens/form_field.h"

#include "screens/password_field.h"
#include "screens/screen_style.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {

// Every row is the shared password box: a plain row shows its text and has
// no show/hide button, so the box, its error and its signals are one.
FormField::FormField(Kind kind, QWidget *parent)
    : QWidget(parent), label_(new QLabel(this)), password_(new PasswordField(QString(), QString(), this)),
      edit_(password_->lineEdit()), withToggle_(kind == Kind::password)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_->setVisible(false);
    column->addWidget(label_);
    column->addWidget(password_);
    if (kind == Kind::plain)
        password_->setRevealed(true);
    password_->revealAction()->setVisible(withToggle_);
    connect(password_, &PasswordField::textEdited, this, &FormField::edited);
    setFocusProxy(edit_);
}

void FormField::setLabel(const QString &label)
{
    label_->setText(label);
    label_->setVisible(!label.isEmpty());
}

void FormField::setPlaceholder(const QString &placeholder)
{
    edit_->setPlaceholderText(placeholder);
    alignToLayout(edit_);
}

QString FormField::text() const
{
    return edit_->text();
}

void FormField::setText(const QString &text)
{
    edit_->setText(text);
}

void FormField::setError(const QString &error)
{
    password_->setError(error);
}

QString FormField::error() const
{
    return password_->error();
}

bool FormField::isTextShown() const
{
    return password_->isRevealed();
}

void FormField::setTextShown(bool shown)
{
    if (withToggle_)
        password_->setRevealed(shown);
}

QAction *FormField::toggleAction() const
{
    return withToggle_ ? password_->revealAction() : nullptr;
}

QLabel *FormField::errorLabel() const
{
    // The password box's only label of its own: it has none above.
    return password_->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace app
