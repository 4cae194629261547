/*
 * Builds a dialog that says, in English or Arabic, that a named action needs administrator rights
 * which were not granted. The constructor takes the language from the parent widget, composes the
 * message once, and adds a single button that accepts the dialog.
 */
#include "screens/admin_rights_dialog.h"

#include "screens/busy_button.h"
#include "screens/screen_style.h"
#include "services/language.h"

#include <QLabel>

namespace app {

namespace {

const TextTable kTexts{
    {"adminRights.title", "Administrator Privileges Required", "مطلوب صلاحيات المسؤول"},
    {"adminRights.ok", "OK", "موافق"},
};

// On Linux the rights come from polkit, which NetworkManager asks.
QString adminRightsMessage(const QString &action, bool english)
{
    // The action is spliced into the middle of a sentence: "change the address" gives "To change
    // the address, the application needs administrator rights". It should therefore carry no full
    // stop of its own.
    if (english) {
        return QStringLiteral("To ") + action +
               QStringLiteral(", the application needs administrator rights, which were not granted.\n\n"
                              "NetworkManager asks for them through polkit: enter an administrator's password when "
                              "asked, or let an administrator make this change.");
    }
    return QStringLiteral("لتنفيذ ") + action +
           QStringLiteral("، يحتاج التطبيق إلى صلاحيات المسؤول، ولم تُمنح.\n\n"
                          "يطلبها NetworkManager عبر polkit: أدخل كلمة مرور المسؤول عندما تُطلب، أو اطلب من المسؤول "
                          "إجراء هذا التغيير.");
}

bool isEnglish(const QWidget *widget)
{
    // A null result counts as not English, so the Arabic message is then chosen.
    const AppLocalizations *language = appLocalizationsOf(widget);
    return language && language->isEnglish();
}

} // namespace

AdminRightsDialog::AdminRightsDialog(const QString &action, QWidget *parent)
    : ScreenDialog(textFor(parent, "adminRights.title"), parent),
      message_(addSentence(adminRightsMessage(action, isEnglish(parent))))
{
    QPushButton *ok = addFilledButton(textOf("adminRights.ok"), colors::accent);
    ok->setObjectName(QStringLiteral("adminRightsOk"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString AdminRightsDialog::message() const
{
    return message_->text();
}

} // namespace app
