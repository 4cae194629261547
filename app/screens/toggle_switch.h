#pragma once
// An on/off switch: a rounded track with a knob, in the accent colour when
// on; the knob sits at the start side (which follows the text direction)
// when off.

#include <QAbstractButton>

namespace app {

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace app
