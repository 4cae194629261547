#pragma once
// TEMPORARY stand-ins for the shared info bar, busy button and progress ring
// of the main shell's screens, until those land; replaced by them.

#include <QPushButton>
#include <QWidget>

class QLabel;
class QToolButton;

namespace app {

enum class InfoBarSeverity { informational, success, warning, error };

class InfoBar : public QWidget {
    Q_OBJECT
public:
    explicit InfoBar(QWidget *parent = nullptr);
    void setSeverity(InfoBarSeverity severity);
    void setTitle(const QString &title);
    void setMessage(const QString &message);
    void setClosable(bool closable);
    QString title() const;
    QString message() const;
    InfoBarSeverity severity() const { return severity_; }

private:
    InfoBarSeverity severity_ = InfoBarSeverity::informational;
    QLabel *title_;
    QLabel *message_;
    QToolButton *close_;
};

// A transient bar over `page` that closes itself after 3 seconds.
InfoBar *showInfoBar(QWidget *page, InfoBarSeverity severity, const QString &title,
                     const QString &message = QString());

class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    void setLabel(const QString &text);

private:
    bool busy_ = false;
    QString label_;
};

class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget *parent = nullptr, int size = 24);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int size_;
    int angle_ = 0;
};

} // namespace app
