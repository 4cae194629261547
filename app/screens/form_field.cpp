#include "screens/form_field.h"

#include "screens/password_field.h"
#include "screens/screen_style.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {

FormField::FormField(Kind kind, QWidget *parent) : QWidget(parent), label_(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_->setVisible(false);
    column->addWidget(label_);
    if (kind == Kind::plain) {
        edit_ = new QLineEdit(this);
        edit_->setStyleSheet(QStringLiteral("QLineEdit { padding: 5px; }"));
        column->addWidget(edit_);
        // Under the box, like the password box's own error.
        error_ = new QLabel(this);
        QFont small = error_->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        error_->setFont(small);
        error_->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::error)));
        error_->setWordWrap(true);
        error_->hide();
        column->addWidget(error_);
        connect(edit_, &QLineEdit::textEdited, this, &FormField::edited);
    } else {
        password_ = new PasswordField(QString(), QString(), this);
        edit_ = password_->lineEdit();
        withToggle_ = kind == Kind::password;
        password_->revealAction()->setVisible(withToggle_);
        column->addWidget(password_);
        connect(password_, &PasswordField::textEdited, this, &FormField::edited);
    }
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
    if (password_) {
        password_->setError(error);
        return;
    }
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
}

QString FormField::error() const
{
    return password_ ? password_->error() : error_->text();
}

bool FormField::isTextShown() const
{
    return password_ ? password_->isRevealed() : true;
}

void FormField::setTextShown(bool shown)
{
    if (password_)
        password_->setRevealed(shown);
}

QAction *FormField::toggleAction() const
{
    return withToggle_ ? password_->revealAction() : nullptr;
}

QLabel *FormField::errorLabel() const
{
    return password_ ? password_->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly) : error_;
}

} // namespace app
