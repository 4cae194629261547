#pragma once
// What to enter in a recorder to add this PC as an ONVIF camera: the server
// address, the ONVIF HTTP port the server listens on, and the ONVIF/RTSP
// account. Every value can be copied; the password stays hidden until shown.
// The card only reads, through the ConfigService it is given.

#include "screens/localized.h"

#include <QFrame>
#include <QPointer>

class QLabel;
class QToolButton;

namespace app {

class CardFrame;
class ConfigService;
class ProgressRing;

class OnvifConnectionCard : public Localized<QFrame> {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 8000;   // the server's own default

    enum class Row { address, port, username, password };

    // `config` must outlive the card.
    explicit OnvifConnectionCard(ConfigService &config, QWidget *parent = nullptr);

    // Reads the three values again (the refresh button).
    void loadConnectionDetails();

    bool isLoading() const { return loading_; }
    bool isPasswordShown() const { return passwordShown_; }
    void setPasswordShown(bool shown);
    // What the row's value box shows, and the value its copy button copies.
    QString shownValue(Row row) const;
    QString value(Row row) const;
    QToolButton *copyButton(Row row) const;
    QToolButton *refreshButton() const { return refresh_; }
    QToolButton *passwordToggle() const { return toggle_; }

    void copyConnectionValue(Row row);

protected:
    void retranslate() override;

private:
    struct RowWidgets {
        QLabel *label = nullptr;
        QLabel *value = nullptr;
        QToolButton *copy = nullptr;
    };
    void buildRow(Row row);
    void showValues();
    QString rowLabel(Row row) const;

    ConfigService &config_;
    bool loading_ = true;
    bool passwordShown_ = false;
    QString address_;
    int port_ = kDefaultPort;
    QString username_;
    QString password_;

    CardFrame *card_;
    ProgressRing *ring_;
    QToolButton *refresh_;
    QWidget *rows_;
    RowWidgets widgets_[4];
    QToolButton *toggle_ = nullptr;
};

} // namespace app
