/*
 * Keeps the page's state in a few fields: the adapter list, the chosen address, manual mode, the
 * error key and the loaded and busy flags. Handlers change those fields, and updateState then
 * brings the widgets in line, rebuilding the interface box as it goes. The first load is queued by
 * the constructor; it prepares the configuration, lists the adapters and picks the starting
 * choice. A save checks the input and hands the file write to StreamingState, whose completion
 * callback leads to finishSave, where the result is reported and the busy state ends.
 */
#include "screens/network_page.h"

#include "screens/card_frame.h"
#include "screens/form_field.h"
#include "screens/onvif_connection_card.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "services/config_service.h"
#include "services/network_config_service.h"
#include "services/streaming_state.h"
#include "screens/screen_errors.h"
#include "screens/screen_style.h"
#include "screens/screen_factories.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Each row is a key, the English text and the Arabic text. The rows for the current address and
// for a failed save end in a colon and a blank because the value is joined straight onto them.
const TextTable kTexts{
    {"network.title", "Network", "الشبكة"},
    {"network.connectionTitle", "ONVIF Connection Details", "تفاصيل اتصال ONVIF"},
    {"network.ipConfiguration", "IP Configuration", "إعدادات IP"},
    {"network.refresh", "Refresh", "تحديث"},
    // The Latin word is isolated: this line begins with it, and would read
    // left to right where the direction is taken from the text.
    {"network.currentIp", "Current IP: ", "\u2068IP\u2069 الحالي: "},
    {"network.interface", "Network Interface", "واجهة الشبكة"},
    {"network.selectInterface", "Select network interface", "اختر واجهة الشبكة"},
    {"network.manualEntry", "Enter IP manually...", "إدخال IP يدوياً..."},
    {"network.noAdapters", "No network adapters found", "لم يتم العثور على محولات شبكة"},
    {"network.noAdaptersHint", "Use manual IP entry or click refresh to scan again.",
     "استخدم إدخال IP اليدوي أو انقر على تحديث للبحث مرة أخرى."},
    {"network.manualAddress", "Manual IP Address", "عنوان IP يدوي"},
    {"network.save", "Save IP Configuration", "حفظ إعدادات IP"},
    {"network.selectAdapter", "Please select a network adapter", "يرجى اختيار محول شبكة"},
    {"network.enterAddress", "Please enter an IP address", "يرجى إدخال عنوان IP"},
    {"network.invalidAddress", "Invalid IP address format", "تنسيق عنوان IP غير صالح"},
    {"network.saved", "IP configuration saved successfully", "تم حفظ إعدادات IP بنجاح"},
    {"network.saveFailed", "Failed to save IP configuration: ", "فشل حفظ إعدادات IP: "},
};

// Registers the page while the program's static objects are built. The factory makes no use of the
// screen callbacks and leaves the folder argument at its empty default.
const ScreenFactoryRegistration kNetworkScreen(ScreenKind::networkPage,
                                               [](QWidget *parent, const ScreenCallbacks &) -> QWidget * {
                                                   return new NetworkPage(parent);
                                               });

bool isLoopbackOrLinkLocal(const QHostAddress &address)
{
    const quint32 v4 = address.toIPv4Address();
    return (v4 >> 24) == 127 || (v4 >> 16) == 0xA9FE;
}

} // namespace

QString AdapterAddress::label() const
{
    return name + QStringLiteral(" (") + address + QStringLiteral(")");
}

QList<AdapterAddress> listAdapterAddresses()
{
    QList<AdapterAddress> result;
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : nic.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // The protocol is tested first, so the range test sees only IPv4 addresses; IPv6
            // entries are dropped here.
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || isLoopbackOrLinkLocal(ip))
                continue;
            // An adapter with two IPv4 addresses gives two entries with the same name. The name
            // alone does not identify an entry, and the page tracks its choice by address.
            result.append({nic.name(), ip.toString()});
        }
    }
    return result;
}

NetworkPage::NetworkPage(QWidget *parent, const QString &exeFolder)
    : Localized<QWidget>(parent), config_(std::make_shared<ConfigService>(exeFolder)),
      adapterSource_(&listAdapterAddresses), placeholder_(new CardFrame(this)),
      connectionSlot_(new QWidget(this)), ipCard_(new CardFrame(this)), refresh_(new QToolButton(this)),
      currentBar_(new InfoBar(InfoBarSeverity::informational, QString(), QString(), false, this)), interfaceLabel_(new QLabel(this)), interfaces_(new QComboBox(this)),
      emptyBar_(new InfoBar(InfoBarSeverity::warning, QString(), QString(), false, this)), manual_(new FormField(FormField::Kind::plain, this)), ring_(new ProgressRing(this)),
      save_(new QPushButton(this))
{
    // header_ is null until the scroll page exists, and retranslate writes to it without a check,
    // so this has to come before retranslateNow.
    ScrollPage *scroll = fillWithScrollPage(this);
    header_ = scroll->header();
    QVBoxLayout *column = scroll->content();
    placeholder_->content()->addWidget(new ProgressRing(placeholder_), 0, Qt::AlignHCenter);
    column->addWidget(placeholder_);
    // The slot keeps the connection card's place between the placeholder and the IP card. The card
    // is made only after a successful load and then goes into this layout, not to the end of the
    // column.
    auto *slotLayout = new QVBoxLayout(connectionSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    connectionSlot_->setVisible(false);
    column->addWidget(connectionSlot_);

    refresh_->setIcon(glyphIcon(Glyph::refresh, colors::muted));
    refresh_->setAutoRaise(true);
    refresh_->setObjectName(QStringLiteral("adapterRefresh"));
    ipCard_->addTrailingWidget(refresh_);
    QVBoxLayout *card = ipCard_->content();
    card->addWidget(currentBar_);
    card->addWidget(interfaceLabel_);
    interfaces_->setObjectName(QStringLiteral("interfaceBox"));
    passWheelToPage(interfaces_);
    card->addWidget(interfaces_);
    card->addWidget(emptyBar_);
    manual_->lineEdit()->setObjectName(QStringLiteral("manualAddress"));
    manual_->setPlaceholder(QStringLiteral("e.g., 192.168.1.100"));
    card->addWidget(manual_);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(ring_);
    save_->setObjectName(QStringLiteral("saveServerIp"));
    save_->setDefault(true);
    makeFilledButton(save_);
    actions->addWidget(save_);
    card->addLayout(actions);
    column->addWidget(ipCard_);
    column->addStretch(1);

    connect(refresh_, &QToolButton::clicked, this, &NetworkPage::refreshAdapterAddresses);
    // The activated signal comes only from a user's choice, not from changes made in code. Each
    // updateState clears and refills the box; with currentIndexChanged those refills would call
    // the handler again and overwrite the choice.
    connect(interfaces_, &QComboBox::activated, this,
            [this](int index) { onInterfaceSelected(interfaces_->itemData(index).toString()); });
    connect(manual_, &FormField::edited, this, &NetworkPage::onManualAddressChanged);
    connect(save_, &QPushButton::clicked, this, &NetworkPage::saveServerIpSelection);

    retranslateNow();
    updateState();
    // The zero timer puts the load off until control is back in the event loop. The page is the
    // timer's context object, so the load is dropped if the page is deleted first.
    QTimer::singleShot(0, this, &NetworkPage::loadNetworkPage);
}

NetworkPage::~NetworkPage() = default;

// Not awaited by anything: a failure leaves the page loading and goes to the
// application's error hooks.
void NetworkPage::loadNetworkPage()
{
    try {
        config_->initialize();
        adapters_ = adapterSource_();
        loadCurrentServerIp();
    } catch (...) {
        reportScreenError(std::current_exception());
        // The adapters may already have been listed when reading the saved address failed, so the
        // box is still refreshed. loaded_ stays false, which keeps the placeholder up.
        updateState();
        return;
    }
    loaded_ = true;
    // The card is given the configuration service, so it is made only after initialize() has
    // succeeded. The slot is its parent and deletes it along with the page.
    connection_ = new OnvifConnectionCard(*config_, connectionSlot_);
    connectionSlot_->layout()->addWidget(connection_);
    updateState();
}

void NetworkPage::loadCurrentServerIp()
{
    // Turns the saved address into the starting choice. If an adapter has it, that adapter is
    // selected; if none has it, the page opens in manual mode with the address filled in. With
    // nothing saved neither branch applies, and the box shows its prompt.
    currentAddress_ = config_->readServerIp();
    const QString address = currentAddress_.value_or(QString());
    const auto match = std::find_if(adapters_.begin(), adapters_.end(),
                                    [&](const AdapterAddress &a) { return a.address == address; });
    if (currentAddress_ && match != adapters_.end()) {
        chosenAddress_ = match->address;
        manualMode_ = false;
    } else if (!address.isEmpty()) {
        manualMode_ = true;
        manual_->setText(address);
    }
}

void NetworkPage::refreshAdapterAddresses()
{
    // Only the list is replaced. The chosen address, the manual mode and any typed text stay as
    // they are across a rescan.
    busy_ = true;
    updateState();
    adapters_ = adapterSource_();
    busy_ = false;
    updateState();
}

void NetworkPage::onInterfaceSelected(const QString &value)
{
    // Box items carry an address as their data, and the manual entry carries this marker instead.
    // The two kinds of choice exclude each other: going manual drops the chosen address, and
    // picking an adapter clears the typed text and its error.
    if (value == QLatin1String(kManualEntry)) {
        manualMode_ = true;
        chosenAddress_.reset();
    } else {
        manualMode_ = false;
        chosenAddress_ = value;
        manual_->setText(QString());
        manualErrorKey_ = nullptr;
    }
    updateState();
}

// Addresses are checked strictly (four parts of 1-3 digits without leading
// zeros, each at most 255), the same test the save applies, on the text
// without surrounding blanks.
void NetworkPage::onManualAddressChanged(const QString &text)
{
    const QString address = text.trimmed();
    // An empty field is not marked while the user types; only the save asks for an address. So
    // "192.168.1" sets the error key, while blanks alone clear it.
    manualErrorKey_ = !address.isEmpty() && !NetworkConfigService::isValidIpAddress(address)
                          ? "network.invalidAddress"
                          : nullptr;
    updateState();
}

void NetworkPage::saveServerIpSelection()
{
    QString address;
    // Each refusal returns before busy_ is set, so the page stays usable and nothing is written.
    // Only a typed address has its format checked; a chosen one is taken as it stands.
    if (!manualMode_) {
        if (!chosenAddress_ || chosenAddress_->isEmpty()) {
            showInfoBar(window(), InfoBarSeverity::warning, text("network.selectAdapter"));
            return;
        }
        address = *chosenAddress_;
    } else {
        address = manual_->text().trimmed();
        if (address.isEmpty()) {
            showInfoBar(window(), InfoBarSeverity::warning, text("network.enterAddress"));
            return;
        }
        if (!NetworkConfigService::isValidIpAddress(address)) {
            showInfoBar(window(), InfoBarSeverity::error, text("network.invalidAddress"));
            return;
        }
    }
    // Set before the change is handed over, so that finishSave, which clears it, has the last word
    // even if the callback were to run at once. Meanwhile the save button is disabled, which keeps
    // a second click from starting another save.
    busy_ = true;
    updateState();
    // A running server announces the address it read at its start: it is
    // restarted around the change.
    QPointer<NetworkPage> self(this);
    // The work holds its own share of the service and a copy of the address, and uses nothing of
    // the page. If the page is deleted meanwhile, for instance because another navigation item was
    // chosen, the guarded pointer is null and the result is dropped without a message.
    std::shared_ptr<ConfigService> config = config_;
    StreamingState::instance().changeServerFiles([config, address] { config->saveServerIp(address); },
                                                 [self, address](std::exception_ptr error) {
                                                     if (self)
                                                         self->finishSave(address, error);
                                                 });
}

void NetworkPage::finishSave(const QString &address, std::exception_ptr error)
{
    // A null exception pointer means success. After a failure currentAddress_ keeps its old value,
    // so the bar goes on showing the previous address, and the user's input stays for another try.
    if (error) {
        showInfoBar(window(), InfoBarSeverity::error, text("network.saveFailed") + errorTextFor(error, language()));
    } else {
        currentAddress_ = address;
        // What a recorder must enter has changed with it.
        if (connection_)
            connection_->loadConnectionDetails();
        showInfoBar(window(), InfoBarSeverity::success, text("network.saved"));
    }
    busy_ = false;
    updateState();
}

void NetworkPage::fillInterfaceBox()
{
    // Clearing loses the selection, so it is restored at the end from the page's fields and not
    // from the box.
    interfaces_->clear();
    interfaces_->setPlaceholderText(text("network.selectInterface"));
    bool chosenListed = false;
    // In a right-to-left box a Latin name with its address keeps its own
    // order (and its parentheses).
    const auto shownAs = [this](const QString &label) {
        return language().isEnglish() ? label : isolated(label);
    };
    for (const AdapterAddress &a : adapters_) {
        interfaces_->addItem(shownAs(a.label()), a.address);
        chosenListed = chosenListed || (chosenAddress_ && a.address == *chosenAddress_);
    }
    // A choice kept across a refresh whose address is no longer listed
    // stays visible (and is what Save saves).
    if (chosenAddress_ && !chosenListed)
        interfaces_->addItem(shownAs(*chosenAddress_), *chosenAddress_);
    interfaces_->addItem(text("network.manualEntry"), QLatin1String(kManualEntry));
    const QString shown = manualMode_ ? QLatin1String(kManualEntry) : chosenAddress_.value_or(QString());
    interfaces_->setCurrentIndex(shown.isEmpty() ? -1 : interfaces_->findData(shown));
}

void NetworkPage::updateState()
{
    // Visibility, enabling and the changing texts are derived from the fields, so a handler must
    // change its fields first and call this last.
    placeholder_->setVisible(!loaded_);
    connectionSlot_->setVisible(loaded_);
    refresh_->setEnabled(!busy_);
    // A saved but empty address counts as none, so the bar never shows its label without a value.
    const bool hasCurrent = currentAddress_ && !currentAddress_->isEmpty();
    currentBar_->setVisible(hasCurrent);
    if (hasCurrent)
        currentBar_->setContent(InfoBarSeverity::informational, text("network.currentIp") + *currentAddress_, QString());
    fillInterfaceBox();
    interfaces_->setEnabled(!busy_);
    // The bar suggests manual entry, so it is hidden once that mode is on.
    emptyBar_->setVisible(adapters_.isEmpty() && !manualMode_);
    manual_->setVisible(manualMode_);
    manual_->setEnabled(!busy_);
    manual_->setError(manualErrorKey_ ? text(manualErrorKey_) : QString());
    ring_->setVisible(busy_);
    save_->setEnabled(!busy_);
}

void NetworkPage::retranslate()
{
    header_->setText(text("network.title"));
    placeholder_->setTitle(text("network.connectionTitle"));
    ipCard_->setTitle(text("network.ipConfiguration"));
    refresh_->setToolTip(text("network.refresh"));
    interfaceLabel_->setText(text("network.interface"));
    emptyBar_->setContent(InfoBarSeverity::warning, text("network.noAdapters"), text("network.noAdaptersHint"));
    manual_->setLabel(text("network.manualAddress"));
    save_->setText(text("network.save"));
    // Renews the texts that depend on state as well as language, such as the current address, the
    // manual entry in the box and the field's error. The error can follow because it is kept as a
    // text key and not as a finished sentence.
    updateState();
}

} // namespace app
