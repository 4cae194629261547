#pragma once
// The home page: the streaming state as a coloured badge with a title and
// a sentence, the last error when streaming failed, and the one Start/Stop
// button. It keeps no copy of the state: every status event redraws it
// from StreamingState.

#include "screens/screen_style.h"

class QLabel;

namespace app {

class BusyButton;
class InfoBar;
class StreamingState;

class HomePage : public ScrollPage {
    Q_OBJECT
public:
    explicit HomePage(StreamingState &streaming, QWidget *parent = nullptr);
    ~HomePage() override;

    void onStartStopPressed();
    bool isBusy() const { return busy_; }

    BusyButton *startStopButton() const { return button_; }
    QLabel *statusTitle() const { return title_; }
    QLabel *statusSentence() const { return sentence_; }
    // Shown only for an error with a text.
    InfoBar *errorBar() const { return errorBar_; }
    // Why the server runs otherwise than the settings ask, when it does.
    InfoBar *noticeBar() const { return noticeBar_; }
    // That the server was restarted after a crash: said once, on the first
    // home page the user has on screen while it holds.
    InfoBar *restartedBar() const { return restartedBar_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    // Notes that the user has the restart notice before their eyes.
    void noteRestartSeen();

    StreamingState &streaming_;
    bool busy_ = false;
    bool restartSeen_ = false;
    QLabel *badge_;
    QLabel *title_;
    QLabel *sentence_;
    InfoBar *errorBar_;
    InfoBar *noticeBar_;
    InfoBar *restartedBar_;
    BusyButton *button_;
};

} // namespace app
