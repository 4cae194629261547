#pragma once
// A password box: an optional label above, the box itself hiding what is
// typed behind "•" with its own show/hide button inside (an eye while the
// text is hidden, a crossed eye while it is shown), and a form error in
// small red type under it.

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;

namespace app {

class PasswordField : public QWidget {
    Q_OBJECT
public:
    // No label when `label` is empty.
    PasswordField(const QString &label, const QString &placeholder, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return edit_; }
    QString text() const;
    void clear();

    // Hidden when empty.
    void setError(const QString &error);
    QString error() const;

    bool isRevealed() const { return revealed_; }
    void setRevealed(bool revealed);
    QAction *revealAction() const { return reveal_; }

signals:
    // The user changed the text.
    void textEdited(const QString &text);
    void returnPressed();

private:
    QLabel *label_ = nullptr;
    QLineEdit *edit_;
    QLabel *error_;
    QAction *reveal_;
    bool revealed_ = false;
};

} // namespace app
