#include "screens/form_field.h"

#include "screens/screen_colours.h"
#include "screens/form_symbols.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {

FormField::FormField(Kind kind, QWidget *parent)
    : QWidget(parent), kind_(kind), label_(new QLabel(this)), edit_(new QLineEdit(this)), error_(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_->setVisible(false);
    column->addWidget(label_);
    column->addWidget(edit_);
    error_->setObjectName(QStringLiteral("fieldError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(colours::error.name()));
    QFont small = error_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    error_->setFont(small);
    error_->setVisible(false);
    column->addWidget(error_);

    if (kind_ != Kind::plain) {
        // U+2022 for every hidden character.
        edit_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        if (kind_ == Kind::password) {
            toggle_ = edit_->addAction(screenIcon(ScreenSymbol::eye), QLineEdit::TrailingPosition);
            toggle_->setObjectName(QStringLiteral("togglePassword"));
            connect(toggle_, &QAction::triggered, this, [this] { setTextShown(!shown_); });
        }
    }
    updateEcho();
    connect(edit_, &QLineEdit::textEdited, this, &FormField::edited);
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

void FormField::setToggleTips(const QString &show, const QString &hide)
{
    showTip_ = show;
    hideTip_ = hide;
    updateEcho();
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
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
}

QString FormField::error() const
{
    return error_->text();
}

bool FormField::hasError() const
{
    return !error_->text().isEmpty();
}

void FormField::setTextShown(bool shown)
{
    shown_ = shown;
    updateEcho();
}

void FormField::updateEcho()
{
    if (kind_ == Kind::plain)
        return;
    edit_->setEchoMode(shown_ ? QLineEdit::Normal : QLineEdit::Password);
    if (toggle_) {
        toggle_->setIcon(screenIcon(shown_ ? ScreenSymbol::eyeOff : ScreenSymbol::eye));
        toggle_->setToolTip(shown_ ? hideTip_ : showTip_);
    }
}

} // namespace app
