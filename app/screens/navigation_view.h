#pragma once
// The navigation view of the main shell: a top bar with the title, the
// navigation pane (Home, Network, Logs, Settings, About, and the red Exit
// tile in its footer) and the page of the selected item. Only that page
// exists: choosing another item removes it and creates the chosen one
// afresh. The view also carries the minimise countdown over everything and
// the activity watch (presses, drags, wheel and keys anywhere in it).

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace app {

class MinimizeCountdown;

class NavigationView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 5;
    static constexpr int kTopBarHeight = 50;

    struct Callbacks {
        // The page of an item, made afresh for each visit.
        std::function<QWidget *(int index, QWidget *parent)> makePage;
        std::function<void(int index)> paneChanged;
        std::function<void()> exitChosen;
        // Each press, drag, wheel or key event in the view.
        std::function<void()> activity;
        std::function<void()> countdownComplete;
        std::function<void()> countdownCancel;
    };

    NavigationView(Callbacks callbacks, QWidget *parent);
    ~NavigationView() override;

    // Shows the page of `index` (made when it is not the one shown).
    void showPage(int index);
    int shownIndex() const { return shownIndex_; }
    QWidget *page() const { return page_; }

    // Lays the countdown over the view (made with 10 seconds when it is not
    // there yet) or removes it.
    void setCountdownVisible(bool visible);
    MinimizeCountdown *countdown() const;

    QAbstractButton *itemButton(int index) const { return items_.value(index); }
    QAbstractButton *exitButton() const { return exit_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool contains(const QObject *object) const;

    Callbacks callbacks_;
    QWidget *pageArea_;
    QPointer<QWidget> page_;
    int shownIndex_ = -1;
    QPointer<MinimizeCountdown> countdown_;
    QList<QAbstractButton *> items_;
    QAbstractButton *exit_;
};

} // namespace app
