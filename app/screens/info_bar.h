#pragma once
// Info bars: the transient messages of the screens. A bar has a title, an
// optional sentence, a severity and a close button; shown over a page with
// showInfoBar it disappears by itself after 3 seconds. A bar without close
// button can also stand inside a layout for as long as its page wants.

#include <QFrame>
#include <QString>

#include <chrono>

class QLabel;
class QToolButton;

namespace app {

enum class InfoBarSeverity { informational, success, warning, error };

class InfoBar : public QFrame {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDisplayTime{3000};

    InfoBar(InfoBarSeverity severity, const QString &title, const QString &text, bool closable,
            QWidget *parent = nullptr);

    InfoBarSeverity severity() const { return severity_; }
    QString title() const;
    QString text() const;
    // Null when the bar has none.
    QToolButton *closeButton() const { return closeButton_; }

    void setContent(InfoBarSeverity severity, const QString &title, const QString &text);
    // Hides and deletes the bar.
    void dismiss();

signals:
    void dismissed();

private:
    void applySeverity();

    InfoBarSeverity severity_;
    QLabel *icon_;
    QLabel *title_;
    QLabel *text_;
    QToolButton *closeButton_ = nullptr;
};

// Shows a bar over the top of `page` (below the bars already shown) for 3
// seconds, with a close button. The bar belongs to the page and goes with it.
InfoBar *showInfoBar(QWidget *page, InfoBarSeverity severity, const QString &title, const QString &text = QString());

// The bars now shown over `page`, oldest first.
QList<InfoBar *> shownInfoBars(const QWidget *page);

} // namespace app
