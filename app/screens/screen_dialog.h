#pragma once
// Modal dialogs of the screens. A dialog answers true (accepted) or false
// (cancelled, or closed without an answer); it follows the language and
// the direction of the screen that opens it.

#include <QColor>
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace app {

class BusyButton;

class ScreenDialog : public QDialog {
    Q_OBJECT
public:
    // `parent` is the screen that opens it (its window is the dialog's
    // owner and its language scope the dialog's).
    ScreenDialog(const QString &title, QWidget *parent);

    // The text of `key` in the dialog's language.
    QString textOf(const char *key) const;
    // Below the title, top to bottom.
    QVBoxLayout *body() const { return body_; }
    // A sentence under the title.
    QLabel *addSentence(const QString &text);
    // Buttons in order of the calls, at the end side of the bottom row.
    QPushButton *addCancelButton(const QString &text);
    BusyButton *addFilledButton(const QString &text, const QColor &color);

protected:
    bool event(QEvent *event) override;

private:
    void fitHeightToContent();

    QVBoxLayout *body_;
    QHBoxLayout *buttons_;
};

// A question with a plain "no" and a filled "yes" button.
class ConfirmDialog : public ScreenDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString &title, const QString &text, const QString &cancelText, const QString &confirmText,
                  const QColor &confirmColor, QWidget *parent);
    QPushButton *cancelButton() const { return cancel_; }
    QPushButton *confirmButton() const { return confirm_; }

private:
    QPushButton *cancel_;
    QPushButton *confirm_;
};

// Opens `dialog` modally over its owner's window without waiting and calls
// `answered` with true only for an accepted dialog, as long as `context`
// lives; the dialog deletes itself afterwards. While the owner's window is
// hidden (in the tray) the dialog waits hidden with it and shows up when
// the window does.
void askWithDialog(QDialog *dialog, QObject *context, std::function<void(bool answer)> answered);

} // namespace app
