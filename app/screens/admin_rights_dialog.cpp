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

QString adminRightsMessage(const QString &action, bool english)
{
    if (english) {
        return QStringLiteral("To ") + action +
               QStringLiteral(", the application needs to be run as Administrator.\n\n"
                              "Please close this application and restart it by right-clicking the executable and "
                              "selecting \"Run as administrator\".");
    }
    return QStringLiteral("لتنفيذ ") + action +
           QStringLiteral("، يجب تشغيل التطبيق كمسؤول.\n\n"
                          "يرجى إغلاق هذا التطبيق وإعادة تشغيله بالنقر بزر الماوس الأيمن على الملف التنفيذي واختيار "
                          "\"تشغيل كمسؤول\".");
}

bool isEnglish(const QWidget *widget)
{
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
