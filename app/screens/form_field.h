#pragma once
// One form row of the settings, network and wizard screens: a label, a text
// box and, directly under the box, the field's error in the error colour.
// The box is the shared password box (dots and a show/hide button for
// password rows); the label and placeholder can be set again when the
// language changes.

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;

namespace app {

class PasswordField;

class FormField : public QWidget {
    Q_OBJECT
public:
    enum class Kind { plain, password, passwordWithoutToggle };

    explicit FormField(Kind kind = Kind::plain, QWidget *parent = nullptr);

    void setLabel(const QString &label);   // empty: no label row
    void setPlaceholder(const QString &placeholder);

    QString text() const;
    void setText(const QString &text);

    // Empty clears the error.
    void setError(const QString &error);
    QString error() const;

    // Password rows: whether the text is shown in the clear.
    bool isTextShown() const;
    void setTextShown(bool shown);
    // The show/hide button; null for plain rows and rows without one.
    QAction *toggleAction() const;

    QLineEdit *lineEdit() const { return edit_; }
    QLabel *errorLabel() const;

signals:
    // The user changed the text (not setText).
    void edited(const QString &text);

private:
    QLabel *label_;
    PasswordField *password_;
    QLineEdit *edit_;
    bool withToggle_;
};

} // namespace app
