#pragma once
// One form row of the settings, network and wizard screens: a label, a text
// box and, directly under the box, the field's error in the error colour.
// A password box shows "•" per character and carries a show/hide button at
// its end (an eye while the text is hidden, a hide symbol while shown).

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;

namespace app {

class FormField : public QWidget {
    Q_OBJECT
public:
    enum class Kind { plain, password, passwordWithoutToggle };

    explicit FormField(Kind kind = Kind::plain, QWidget *parent = nullptr);

    void setLabel(const QString &label);   // empty: no label row
    void setPlaceholder(const QString &placeholder);
    void setToggleTips(const QString &show, const QString &hide);

    QString text() const;
    void setText(const QString &text);

    // Empty clears the error.
    void setError(const QString &error);
    QString error() const;
    bool hasError() const;

    bool isTextShown() const { return shown_; }
    void setTextShown(bool shown);

    QLineEdit *lineEdit() const { return edit_; }
    QAction *toggleAction() const { return toggle_; }
    QLabel *errorLabel() const { return error_; }

signals:
    // The user changed the text (not setText).
    void edited(const QString &text);

private:
    void updateEcho();

    Kind kind_;
    bool shown_ = false;
    QLabel *label_;
    QLineEdit *edit_;
    QLabel *error_;
    QAction *toggle_ = nullptr;
    QString showTip_;
    QString hideTip_;
};

} // namespace app
