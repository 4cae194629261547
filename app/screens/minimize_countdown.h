#pragma once
// The minimise countdown: laid over the whole navigation view after the
// inactivity time-out, in the program's language and direction. It counts the
// seconds down once a second and ends one second after showing 1; its one
// button cancels it. The backdrop takes every click, so the pages below
// cannot be used while it runs.

#include "screens/localized.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace app {

class ScreenTimer;

class MinimizeCountdown : public Localized<QWidget> {
    Q_OBJECT
public:
    // The figures turn red at this many seconds and below.
    static constexpr int kRedFrom = 3;

    MinimizeCountdown(int seconds, std::function<void()> onComplete, std::function<void()> onCancel,
                      QWidget *parent);
    ~MinimizeCountdown() override;

    int remainingSeconds() const { return remaining_; }
    QPushButton *cancelButton() const { return cancel_; }
    QLabel *figures() const { return figures_; }

protected:
    void retranslate() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void tick();
    void showRemaining();

    int remaining_;
    std::function<void()> onComplete_;
    std::function<void()> onCancel_;
    std::unique_ptr<ScreenTimer> timer_;
    QLabel *title_;
    QLabel *sentence_;
    QLabel *figures_;
    QLabel *unit_;
    QPushButton *cancel_;
};

} // namespace app
