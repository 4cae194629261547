/*
 * Combines a password box, an optional caption, an eye action that reveals the text and an error
 * line beneath. The inner QLineEdit holds the text and the label holds the error, so the getters
 * read straight from them. The signals of the edit are passed on as the field's own.
 */
#include "screens/password_field.h"

#include "screens/screen_icons.h"
#include "screens/screen_style.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {

PasswordField::PasswordField(const QString &label, const QString &placeholder, QWidget *parent)
    : QWidget(parent), edit_(new QLineEdit(this)), error_(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!label.isEmpty()) {
        label_ = new QLabel(label, this);
        column->addWidget(label_);
    }
    edit_->setPlaceholderText(placeholder);
    edit_->setEchoMode(QLineEdit::Password);
    // U+2022, whatever the style's own choice.
    edit_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; padding: 5px; }"));
    reveal_ = edit_->addAction(glyphIcon(Glyph::eye, colors::muted, 18), QLineEdit::TrailingPosition);
    connect(reveal_, &QAction::triggered, this, [this] { setRevealed(!revealed_); });
    column->addWidget(edit_);
    alignToLayout(edit_);

    QFont small = error_->font();
    // A 10 point font becomes 8.5 points.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    error_->setFont(small);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::error)));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    // Makes setFocus() on the whole field put the cursor in the edit box.
    setFocusProxy(edit_);
    connect(edit_, &QLineEdit::textEdited, this, &PasswordField::textEdited);
    connect(edit_, &QLineEdit::returnPressed, this, &PasswordField::returnPressed);
}

QString PasswordField::text() const
{
    return edit_->text();
}

// Leaves the error and the revealed state as they are.
void PasswordField::clear()
{
    edit_->clear();
}

void PasswordField::setError(const QString &error)
{
    error_->setText(error);
    // A hidden label takes no room in the layout, so the field grows only while there is an error.
    error_->setVisible(!error.isEmpty());
}

QString PasswordField::error() const
{
    return error_->text();
}

// Changes only how the text is drawn; text() returns what was typed in both modes. The stored flag
// lets the next click reverse the state.
void PasswordField::setRevealed(bool revealed)
{
    revealed_ = revealed;
    edit_->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    reveal_->setIcon(glyphIcon(revealed ? Glyph::eyeOff : Glyph::eye, colors::muted, 18));
}

} // namespace app
