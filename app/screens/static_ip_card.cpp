/*
 * Puts the static-IP form into a framed card with a warning bar, a hint and a progress ring, and
 * acts on what the form reports. A listing asked for here goes through the form's own tool and
 * comes back as setAdapters(), while reading and applying an adapter stay inside the form. The
 * ring follows two sources, the listings counted in pendingLists_ and the form's reads, so
 * updateState() must run after a change to either. A successful change leads to an info bar, a new
 * listing and a new read, in that order.
 */
#include "screens/static_ip_card.h"

#include "screens/admin_rights_dialog.h"
#include "screens/card_frame.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_errors.h"
#include "screens/screen_style.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "screens/static_ip_form.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace app {

namespace {
// Each row holds a key, the English text and the Arabic text. The keys are repeated as plain
// literals further down, so a renamed key has to change in both places.
const TextTable kTexts{
    {"staticIpCard.title", "Static IP Configuration", "إعدادات IP الثابت"},
    {"staticIpCard.sensitive", "Sensitive Operation", "عملية حساسة"},
    {"staticIpCard.sensitiveText",
     "This uses NetworkManager to change this computer's own network settings; it is not related to ONVIF IP "
     "selection. Incorrect settings may cause network connectivity loss.",
     "تستخدم هذه الأداة NetworkManager لتغيير إعدادات الشبكة لهذا الحاسوب نفسه، وليست مرتبطة باختيار IP لـ ONVIF. "
     "الإعدادات الخاطئة قد تؤدي إلى فقدان الاتصال بالشبكة."},
    {"staticIpCard.hint", "Configure a static IP address for a network adapter without leaving the app",
     "تكوين عنوان IP ثابت لمحول الشبكة دون مغادرة التطبيق"},
    {"staticIpCard.saved", "Network configuration saved", "تم حفظ إعدادات الشبكة"},
    {"staticIpCard.dhcpApplied", "DHCP configuration has been applied successfully.", "تم تطبيق إعدادات DHCP بنجاح."},
    {"staticIpCard.staticApplied", "Static IP configuration has been applied successfully.",
     "تم تطبيق إعدادات IP الثابت بنجاح."},
    {"staticIpCard.failed", "Failed to apply network configuration", "فشل تطبيق إعدادات الشبكة"},
};
} // namespace

StaticIpCard::StaticIpCard(QWidget *parent)
    : Localized<QWidget>(parent), card_(new CardFrame(this)), ring_(new ProgressRing(this, 18)),
      warning_(new InfoBar(InfoBarSeverity::warning, QString(), QString(), false, this)), hint_(makeSecondaryLabel(this)),
      form_(new StaticIpForm(StaticIpForm::Style::settingsCard, this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);
    auto *symbol = new QLabel(card_);
    symbol->setPixmap(glyphPixmap(Glyph::warning, colors::warning, 20, devicePixelRatioF()));
    card_->addLeadingWidget(symbol);
    // The card brings its own ring because the form shows its ring in the wizard style alone.
    card_->addTrailingWidget(ring_);
    card_->content()->addWidget(warning_);
    card_->content()->addWidget(hint_);
    card_->content()->addWidget(form_);

    connect(form_, &StaticIpForm::refreshRequested, this, &StaticIpCard::refreshAdapterList);
    connect(form_, &StaticIpForm::busyChanged, this, &StaticIpCard::updateState);
    // The outcomes are plain function members, not signals. They may capture the card because the
    // form is its child and is destroyed with it.
    form_->onApplied = [this](bool staticAddress) { onApplied(staticAddress); };
    form_->onAdminRightsMissing = [this] {
        askWithDialog(new AdminRightsDialog(text("staticIpCard.title").toLower(), this), this, [](bool) {});
    };
    form_->onApplyFailed = [this](const QString &message) {
        showInfoBar(window(), InfoBarSeverity::error, text("staticIpCard.failed"), errorTextFor(message, language()));
    };
    // Comes last: the warning bar and hint were built without texts, and retranslate() touches the
    // widgets made above.
    retranslateNow();
}

bool StaticIpCard::isLoading() const
{
    // Applying is left out although it also emits busyChanged; the Apply button shows that state
    // itself.
    return pendingLists_ > 0 || form_->isReading();
}

void StaticIpCard::refreshAdapterList()
{
    // A counter and not a flag, because listings can overlap: with two under way the first answer
    // lowers it from 2 to 1 and the ring stays until the second.
    ++pendingLists_;
    updateState();
    form_->tool().listAdapters(this, [this](const QList<NetshAdapter> &adapters) {
        --pendingLists_;
        form_->setAdapters(adapters);
        updateState();
    });
}

// After a change the adapters are listed again and the adapter of the same
// name is read again, so the card shows what is now in force.
void StaticIpCard::onApplied(bool staticAddress)
{
    showInfoBar(window(), InfoBarSeverity::success, text("staticIpCard.saved"),
                text(staticAddress ? "staticIpCard.staticApplied" : "staticIpCard.dhcpApplied"));
    // Keeps the name alone, since the rest of the old entry, such as its address, may be out of
    // date after the change.
    const QString name = form_->selectedAdapter() ? form_->selectedAdapter()->interfaceName : QString();
    ++pendingLists_;
    updateState();
    form_->tool().listAdapters(this, [this, name](const QList<NetshAdapter> &adapters) {
        --pendingLists_;
        form_->setAdapters(adapters);
        updateState();
        // Loading the entry from the new list also replaces the form's selected adapter with the
        // fresh one. If the name is no longer listed, nothing is read and the old selection stays.
        for (const NetshAdapter &adapter : adapters) {
            if (adapter.interfaceName == name) {
                form_->loadAdapterConfig(adapter);
                break;
            }
        }
    });
}

void StaticIpCard::updateState()
{
    ring_->setVisible(isLoading());
}

void StaticIpCard::retranslate()
{
    card_->setTitle(text("staticIpCard.title"));
    warning_->setContent(InfoBarSeverity::warning, text("staticIpCard.sensitive"), text("staticIpCard.sensitiveText"));
    hint_->setText(text("staticIpCard.hint"));
    updateState();
}

} // namespace app
