#pragma once
// Tells the user that an action needs administrator rights and how to get
// them; one OK button, nothing else happens.

#include "screens/localized.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace app {

class AdminRightsDialog : public Localized<QDialog> {
    Q_OBJECT
public:
    // `action`: what was attempted, in the dialog's language, lower case.
    AdminRightsDialog(const QString &action, QWidget *parent);

    QString message() const;

protected:
    void retranslate() override;

private:
    QString action_;
    QLabel *title_;
    QLabel *message_;
    QPushButton *ok_;
};

} // namespace app
