#pragma once
// The settings page's Static IP card: reads and changes the IPv4
// configuration of one network adapter through the static-IP tool. It has
// nothing to do with the address the streaming server announces, and its
// warning bar says so.

#include "screens/localized.h"

#include <QWidget>

class QLabel;

namespace app {

class CardFrame;

class InfoBar;
class ProgressRing;
class StaticIpForm;

class StaticIpCard : public Localized<QWidget> {
    Q_OBJECT
public:
    explicit StaticIpCard(QWidget *parent = nullptr);

    void refreshAdapterList();
    bool isLoading() const;
    StaticIpForm *form() const { return form_; }

protected:
    void retranslate() override;

private:
    void onApplied(bool staticAddress);
    void updateState();

    int pendingLists_ = 0;
    CardFrame *card_;
    ProgressRing *ring_;
    InfoBar *warning_;
    QLabel *hint_;
    StaticIpForm *form_;
};

} // namespace app
