#pragma once
// Tells the user that an action needs administrator rights (polkit's, on
// this system) and how to get them; one OK button, nothing else happens.

#include "screens/screen_dialog.h"

class QLabel;

namespace app {

class AdminRightsDialog : public ScreenDialog {
    Q_OBJECT
public:
    // `action`: what was attempted, in the language of `parent`, lower case.
    AdminRightsDialog(const QString &action, QWidget *parent);
    QString message() const;

private:
    QLabel *message_;
};

} // namespace app
