#include "screens/admin_rights_dialog.h"

#include "screens/card_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {
const TextTable kTexts{
    {"adminRights.title", "Administrator Privileges Required", "مطلوب صلاحيات المسؤول"},
    {"adminRights.ok", "OK", "موافق"},
};
} // namespace

AdminRightsDialog::AdminRightsDialog(const QString &action, QWidget *parent)
    : Localized<QDialog>(parent), action_(action), title_(makeHeading(this)), message_(new QLabel(this)),
      ok_(new QPushButton(this))
{
    setModal(true);
    auto *column = new QVBoxLayout(this);
    column->addWidget(title_);
    message_->setWordWrap(true);
    column->addWidget(message_);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_->setDefault(true);
    buttons->addWidget(ok_);
    column->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    retranslateNow();
}

QString AdminRightsDialog::message() const
{
    return message_->text();
}

void AdminRightsDialog::retranslate()
{
    setWindowTitle(text("adminRights.title"));
    title_->setText(text("adminRights.title"));
    ok_->setText(text("adminRights.ok"));
    if (language().isEnglish()) {
        message_->setText(QStringLiteral("To ") + action_ +
                          QStringLiteral(", the application needs to be run as Administrator.\n\n"
                                         "Please close this application and restart it by right-clicking the "
                                         "executable and selecting \"Run as administrator\"."));
    } else {
        message_->setText(QStringLiteral("لتنفيذ ") + action_ +
                          QStringLiteral("، يجب تشغيل التطبيق كمسؤول.\n\n"
                                         "يرجى إغلاق هذا التطبيق وإعادة تشغيله بالنقر بزر الماوس الأيمن على الملف "
                                         "التنفيذي واختيار \"تشغيل كمسؤول\"."));
    }
}

} // namespace app
