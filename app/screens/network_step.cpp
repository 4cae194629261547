/*
 * Collects the server address for the wizard and, in a folding panel, lets a StaticIpForm change
 * an adapter's IPv4 configuration. Loading is queued by the constructor and ends in an
 * adapter-list callback; until that succeeds only the progress ring is visible. One adapter list
 * serves both the address chooser and the form, and after each later listing the chosen adapter is
 * looked up again by name. Fields hold the state and updateState carries it over to the widgets.
 * Nothing here saves the server address: a caller should run validateNetworkStep and, if it
 * passes, take serverAddress.
 */
#include "screens/network_step.h"

#include "screens/card_frame.h"
#include "screens/form_field.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_style.h"
#include "screens/screen_errors.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "screens/static_ip_form.h"
#include "services/config_service.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Each row is a key, the English text and the Arabic text. serverErrorKey_ points at one of these
// keys, so an error on display can be rendered again in the other language.
const TextTable kTexts{
    {"networkStep.title", "Network Configuration", "إعدادات الشبكة"},
    {"networkStep.subtitle", "Select the IP address for the ONVIF server", "اختر عنوان IP لخادم ONVIF"},
    {"networkStep.serverAddress", "ONVIF Server IP Address", "عنوان IP لخادم ONVIF"},
    {"networkStep.selectInterface", "Select network interface", "اختر واجهة الشبكة"},
    {"networkStep.refresh", "Refresh", "تحديث"},
    {"networkStep.manualEntry", "Enter IP manually...", "إدخال IP يدوياً..."},
    {"networkStep.manualAddress", "Manual IP Address", "عنوان IP يدوي"},
    {"networkStep.enterAddress", "Please enter an IP address", "يرجى إدخال عنوان IP"},
    {"networkStep.invalidAddress", "Invalid IP address format", "تنسيق عنوان IP غير صالح"},
    {"networkStep.selectAdapter", "Please select a network adapter", "يرجى اختيار محول شبكة"},
    {"networkStep.noAddress", "This adapter has no IPv4 address: choose another or enter an IP manually",
     "لا يملك هذا المحول عنوان IPv4: اختر محولاً آخر أو أدخل IP يدوياً"},
    {"networkStep.recommendation", "A static IP is recommended to ensure stable connections with DVR/NVR devices",
     "يُوصى باستخدام IP ثابت لضمان اتصال مستقر مع أجهزة DVR/NVR"},
    {"networkStep.panel", "Configure Static IP (Optional)", "إعداد IP ثابت (اختياري)"},
    {"networkStep.dhcpApplied", "DHCP configuration has been applied successfully.", "تم تطبيق إعدادات DHCP بنجاح."},
    {"networkStep.staticApplied", "Static IP configuration has been applied successfully.",
     "تم تطبيق إعدادات IP الثابت بنجاح."},
    {"networkStep.adminRights", "Administrator Privileges Required", "مطلوب صلاحيات المسؤول"},
    {"networkStep.applyFailed", "Failed to apply network configuration", "فشل تطبيق إعدادات الشبكة"},
};

// The adapter of `name` in `adapters`, with its current address.
std::optional<NetshAdapter> byName(const QList<NetshAdapter> &adapters, const std::optional<NetshAdapter> &old)
{
    if (!old)
        return std::nullopt;
    for (const NetshAdapter &a : adapters) {
        if (a.interfaceName == old->interfaceName)
            return a;
    }
    // An adapter missing from the new list is kept with its last known data, so a passing absence
    // does not clear the choice.
    return old;
}

// The adapter the step starts with: the one whose address is saved; on a
// first run (no address saved yet) the first adapter that has an IPv4
// address, as one without would give Finish no address to store.
std::optional<NetshAdapter> initialAdapter(const QList<NetshAdapter> &adapters, const std::optional<QString> &saved)
{
    if (saved && !saved->trimmed().isEmpty()) {
        for (const NetshAdapter &a : adapters) {
            if (a.address == *saved)
                return a;
        }
        // A saved address that no adapter has gives no choice at all, not the first adapter. In
        // adapter mode validateNetworkStep then asks the user to select one.
        return std::nullopt;
    }
    for (const NetshAdapter &a : adapters) {
        if (NetworkConfigService::isValidIpAddress(a.address))
            return a;
    }
    return std::nullopt;
}

} // namespace

NetworkStep::NetworkStep(const QString &exeFolder, QWidget *parent)
    : Localized<QWidget>(parent), config_(std::make_unique<ConfigService>(exeFolder)),
      loadingRing_(new ProgressRing(this, 32)), content_(new QWidget(this)), title_(makeHeading(content_, TextStyle::title)),
      subtitle_(makeSecondaryLabel(content_)), serverLabel_(new QLabel(content_)), adapterChooser_(new QWidget(content_)),
      serverBox_(new QComboBox(adapterChooser_)), refresh_(new QToolButton(adapterChooser_)),
      manualButton_(new QPushButton(adapterChooser_)), manual_(new FormField(FormField::Kind::plain, content_)),
      selectButton_(new QPushButton(content_)), serverError_(new QLabel(content_)), recommendation_(new InfoBar(InfoBarSeverity::warning, QString(), QString(), false, content_)),
      panelToggle_(new QToolButton(content_)), panel_(new QWidget(content_)),
      form_(new StaticIpForm(StaticIpForm::Style::wizardPanel, panel_)), result_(new InfoBar(InfoBarSeverity::informational, QString(), QString(), false, panel_))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The ring and the content share this layout and are shown in turn: updateState makes one of
    // them visible and hides the other, according to loading_.
    outer->addWidget(loadingRing_, 0, Qt::AlignCenter);
    outer->addWidget(content_);

    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    column->addWidget(serverLabel_);

    auto *chooser = new QVBoxLayout(adapterChooser_);
    chooser->setContentsMargins(0, 0, 0, 0);
    auto *boxRow = new QHBoxLayout;
    serverBox_->setObjectName(QStringLiteral("serverAdapterBox"));
    passWheelToPage(serverBox_);
    boxRow->addWidget(serverBox_, 1);
    refresh_->setIcon(glyphIcon(Glyph::refresh, colors::muted));
    refresh_->setAutoRaise(true);
    boxRow->addWidget(refresh_);
    chooser->addLayout(boxRow);
    manualButton_->setObjectName(QStringLiteral("enterIpManually"));
    chooser->addWidget(manualButton_, 0, Qt::AlignLeading);
    column->addWidget(adapterChooser_);

    manual_->lineEdit()->setObjectName(QStringLiteral("wizardManualAddress"));
    manual_->setPlaceholder(QStringLiteral("192.168.1.100"));
    column->addWidget(manual_);
    selectButton_->setObjectName(QStringLiteral("selectNetworkInterface"));
    column->addWidget(selectButton_, 0, Qt::AlignLeading);
    serverError_->setObjectName(QStringLiteral("serverAddressError"));
    serverError_->setWordWrap(true);
    serverError_->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::error)));
    setTextStyle(serverError_, TextStyle::caption);
    column->addWidget(serverError_);

    auto *rule = new QFrame(content_);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    column->addWidget(rule);
    column->addWidget(recommendation_);

    panelToggle_->setObjectName(QStringLiteral("staticIpPanelToggle"));
    panelToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    panelToggle_->setAutoRaise(true);
    column->addWidget(panelToggle_);
    auto *panel = new QVBoxLayout(panel_);
    panel->setContentsMargins(12, 0, 0, 0);
    panel->addWidget(form_);
    panel->addWidget(result_);
    column->addWidget(panel_);
    column->addStretch(1);

    // The activated signal reports only the user's own choices. updateState refills this box, and
    // a signal that also fired for changes made in code would lead back into the handler.
    connect(serverBox_, &QComboBox::activated, this, &NetworkStep::chooseServerAdapter);
    connect(refresh_, &QToolButton::clicked, this, &NetworkStep::refreshWizardAdapterList);
    connect(manualButton_, &QPushButton::clicked, this, [this] { setManualEntryChosen(true); });
    connect(selectButton_, &QPushButton::clicked, this, [this] { setManualEntryChosen(false); });
    // Typing removes the last error at once. The redraw runs only when there was one, so ordinary
    // key presses do not rebuild the adapter box.
    connect(manual_, &FormField::edited, this, [this] {
        if (serverErrorKey_) {
            serverErrorKey_ = nullptr;
            updateState();
        }
    });
    connect(panelToggle_, &QToolButton::clicked, this, [this] {
        panelOpen_ = !panelOpen_;
        updateState();
    });
    // The form does the applying and reports back here. Success leads to onApplied, which lists
    // the adapters again; the two failures only show a message.
    form_->onApplied = [this](bool staticAddress) { onApplied(staticAddress); };
    form_->onAdminRightsMissing = [this] { showResult(text("networkStep.adminRights"), false); };
    form_->onApplyFailed = [this](const QString &message) {
        showResult(text("networkStep.applyFailed") + QStringLiteral(": ") + errorTextFor(message, language()), false);
    };

    retranslateNow();
    // Queued, so the step is fully built and its ring is in place before the configuration is
    // touched.
    QTimer::singleShot(0, this, &NetworkStep::loadWizardNetworkStep);
}

NetworkStep::~NetworkStep() = default;

void NetworkStep::loadWizardNetworkStep()
{
    try {
        config_->initialize();
    } catch (...) {
        reportScreenError(std::current_exception());
        return;   // the step keeps its progress ring
    }
    form_->tool().listAdapters(this, [this](const QList<NetshAdapter> &adapters) {
        adapters_ = adapters;
        // The form works on the same list as the chooser, so it has to be given each new listing
        // too.
        form_->setAdapters(adapters);
        // The callback needs a handler of its own, since the one above covers only initialize().
        // If the saved address cannot be read, loading_ stays true and the step remains on its
        // ring.
        try {
            serverAdapter_ = initialAdapter(adapters_, config_->readServerIp());
        } catch (...) {
            reportScreenError(std::current_exception());
            return;
        }
        loading_ = false;
        updateState();
    });
}

void NetworkStep::refreshWizardAdapterList()
{
    // Unlike the first load this leaves loading_ alone, so the content stays visible while the
    // adapters are listed.
    form_->tool().listAdapters(this, [this](const QList<NetshAdapter> &adapters) {
        adapters_ = adapters;
        // Both choices follow their adapter by name, with its new address.
        serverAdapter_ = byName(adapters_, serverAdapter_);
        form_->setAdapters(adapters_);
        updateState();
    });
}

bool NetworkStep::isManualEntry() const
{
    // Without adapters there is nothing to choose from, so manual entry applies whatever the user
    // picked. manualChosen_ itself is not changed by this: when a refresh finds adapters, the
    // chooser comes back unless manual entry was asked for.
    return manualChosen_ || adapters_.isEmpty();
}

void NetworkStep::setManualEntryChosen(bool chosen)
{
    // Switching modes touches neither the typed text nor the chosen adapter, so the user can go
    // back without entering either again.
    manualChosen_ = chosen;
    updateState();
}

void NetworkStep::chooseServerAdapter(int index)
{
    // The box index is used directly as an index into adapters_, so the box must list the adapters
    // in the same order with nothing before them. An index of -1 or one past the end is ignored.
    if (index < 0 || index >= adapters_.size())
        return;
    // A copy is kept, because adapters_ is replaced at each new listing.
    serverAdapter_ = adapters_[index];
    // An adapter without an address is said at once, not only at Finish.
    serverErrorKey_ = NetworkConfigService::isValidIpAddress(serverAdapter_->address) ? nullptr : "networkStep.noAddress";
    updateState();
}

// Addresses are checked strictly; an adapter without an IPv4 address gives
// no address to store, so it does not pass either.
bool NetworkStep::validateNetworkStep()
{
    serverErrorKey_ = nullptr;
    if (isManualEntry()) {
        const QString address = manual_->text().trimmed();
        if (address.isEmpty())
            serverErrorKey_ = "networkStep.enterAddress";
        else if (!NetworkConfigService::isValidIpAddress(address))
            serverErrorKey_ = "networkStep.invalidAddress";
    } else if (!serverAdapter_) {
        serverErrorKey_ = "networkStep.selectAdapter";
    } else if (!NetworkConfigService::isValidIpAddress(serverAdapter_->address)) {
        serverErrorKey_ = "networkStep.noAddress";
    }
    // Runs on success too, to take away an error left by an earlier attempt.
    updateState();
    return !serverErrorKey_;
}

std::optional<QString> NetworkStep::serverAddress() const
{
    // Nothing is checked here. A blank manual field gives an empty string, not an absent value,
    // and an adapter without an address gives whatever its entry holds, so the result is fit to
    // store only after validateNetworkStep has returned true.
    if (isManualEntry())
        return manual_->text().trimmed();
    if (!serverAdapter_)
        return std::nullopt;
    return serverAdapter_->address;
}

void NetworkStep::onApplied(bool staticAddress)
{
    showResult(text(staticAddress ? "networkStep.staticApplied" : "networkStep.dhcpApplied"), true);
    // Taken before the new listing, because the form's selection could be a different one by the
    // time the callback runs.
    const std::optional<NetshAdapter> configured = form_->selectedAdapter();
    form_->tool().listAdapters(this, [this, configured](const QList<NetshAdapter> &adapters) {
        adapters_ = adapters;
        serverAdapter_ = byName(adapters_, serverAdapter_);
        form_->setAdapters(adapters_);
        updateState();
        // The panel shows what is now in force on the adapter it changed.
        const std::optional<NetshAdapter> now = byName(adapters_, configured);
        // Empty only when the form had no adapter selected, since byName falls back to the old
        // entry for one that is no longer listed.
        if (now)
            form_->loadAdapterConfig(*now);
    });
}

void NetworkStep::showResult(const QString &message, bool success)
{
    // The message is passed as the bar's title, without detail text. updateState takes a title
    // that is not empty as the sign of a result, so later redraws keep the bar visible.
    result_->setContent(success ? InfoBarSeverity::success : InfoBarSeverity::error, message, QString());
    result_->setVisible(true);
    // The bar sits below the form at the bottom of the panel and may be outside the visible part
    // of the page.
    scrollIntoView(result_);
}

void NetworkStep::updateState()
{
    loadingRing_->setVisible(loading_);
    content_->setVisible(!loading_);
    // Worked out once and used for both groups, so the chooser and the manual field are never
    // shown together.
    const bool manual = isManualEntry();
    // The box is filled anew on each call, so the selection has to come from serverAdapter_ and
    // not from the box.
    fillAdapterBox(serverBox_, adapters_, serverAdapter_, text("networkStep.selectInterface"), !language().isEnglish());
    adapterChooser_->setVisible(!manual);
    manual_->setVisible(manual);
    // The way back to the adapters is offered only when there are some; with an empty list
    // isManualEntry would hold the step in manual entry regardless.
    selectButton_->setVisible(manual && !adapters_.isEmpty());
    serverError_->setText(serverErrorKey_ ? text(serverErrorKey_) : QString());
    serverError_->setVisible(serverErrorKey_ != nullptr);
    panelToggle_->setIcon(formSymbolIcon(panelOpen_ ? FormSymbol::chevronUp : FormSymbol::chevronDown, colors::muted));
    panel_->setVisible(panelOpen_);
    // Until there is a first result the title is empty, and the bar takes no room in the panel.
    result_->setVisible(!result_->title().isEmpty());
}

void NetworkStep::retranslate()
{
    title_->setText(text("networkStep.title"));
    subtitle_->setText(text("networkStep.subtitle"));
    serverLabel_->setText(text("networkStep.serverAddress"));
    refresh_->setToolTip(text("networkStep.refresh"));
    manualButton_->setText(text("networkStep.manualEntry"));
    manual_->setLabel(text("networkStep.manualAddress"));
    selectButton_->setText(text("networkStep.selectInterface"));
    recommendation_->setContent(InfoBarSeverity::warning, text("networkStep.recommendation"), QString());
    panelToggle_->setText(text("networkStep.panel"));
    // Renews the error text and the prompt in the adapter box, which depend on state as well as
    // language.
    updateState();
}

} // namespace app
