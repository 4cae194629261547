/*
 * Builds the static-IP form, fills it from an adapter's configuration and sends the edited values
 * back through the network tool. Choosing an adapter starts an asynchronous read, whose answer
 * fills the fields and the DHCP switch; Apply checks the fields and starts an asynchronous change,
 * whose outcome goes to the owner's callbacks. The handlers alter the members first and then call
 * updateState(), which carries them over to the widgets. The typed texts are the exception: they
 * live in the fields alone, and updateState() leaves them untouched.
 */
#include "screens/static_ip_form.h"

#include "screens/form_field.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_style.h"
#include "screens/screen_errors.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "screens/toggle_switch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

const TextTable kTexts{
    {"staticIp.adapter", "Network Adapter", "محول الشبكة"},
    {"staticIp.selectInterface", "Select network interface", "اختر واجهة الشبكة"},
    {"staticIp.refreshAdapters", "Refresh", "تحديث"},
    {"staticIp.usingStatic", "Currently using static IP", "يستخدم حالياً IP ثابت"},
    {"staticIp.usingDhcp", "Currently using DHCP (automatic)", "يستخدم حالياً DHCP (تلقائي)"},
    {"staticIp.useStatic", "Use static IP address", "استخدام عنوان IP ثابت"},
    {"staticIp.address", "IP Address", "عنوان IP"},
    {"staticIp.mask", "Subnet Mask", "قناع الشبكة الفرعية"},
    {"staticIp.gateway", "Default Gateway", "البوابة الافتراضية"},
    {"staticIp.dns", "DNS Servers (Optional)", "خوادم DNS (اختياري)"},
    {"staticIp.primaryDns", "Primary DNS", "\u2068DNS\u2069 الأساسي"},
    {"staticIp.secondaryDns", "Secondary DNS", "\u2068DNS\u2069 الثانوي"},
    {"staticIp.reload", "Refresh", "تحديث"},
    {"staticIp.apply", "Apply", "تطبيق"},
    {"staticIp.invalidAddress", "Invalid IP address format", "تنسيق عنوان IP غير صالح"},
    {"staticIp.invalidMask", "Invalid subnet mask format", "تنسيق قناع الشبكة الفرعية غير صالح"},
    {"staticIp.invalidGateway", "Invalid gateway format", "تنسيق البوابة غير صالح"},
};

// These two serve as placeholders, as the values shown when a read gives no server, and as what
// Apply sends for a field left empty.
const QString kDefaultPrimaryDns = QStringLiteral("8.8.8.8");
const QString kDefaultSecondaryDns = QStringLiteral("1.1.1.1");

// The whole part must be a number once the spaces around it are gone: " 10 " gives 10, while "10x"
// or an empty part gives the fallback.
int leadingNumber(const QString &part, int fallback)
{
    bool ok = false;
    const int value = part.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

QString suggestSubnetMask(const QString &address)
{
    const QStringList parts = address.split('.');
    const QString classC = QStringLiteral("255.255.255.0");
    if (parts.size() != 4)
        return classC;
    const int first = leadingNumber(parts[0], 192);
    if (first == 10)
        return classC;
    if (first == 172) {
        // The fallback -1 lies outside 16 to 31, so an unreadable second part is treated as not
        // private and the class decides.
        const int second = leadingNumber(parts[1], -1);
        if (second >= 16 && second <= 31)
            return classC;
    }
    if (first == 192 && parts[1] == QLatin1String("168"))
        return classC;
    if (first >= 1 && first <= 126)
        return QStringLiteral("255.0.0.0");
    if (first >= 128 && first <= 191)
        return QStringLiteral("255.255.0.0");
    // Reached by first parts outside the ranges above, such as 0, 127 and 192 upwards.
    return classC;
}

QString defaultGatewayFor(const QString &address)
{
    const QStringList parts = address.split('.');
    if (parts.size() != 4)
        return QString();
    return parts.mid(0, 3).join('.') + QStringLiteral(".1");
}

QString adapterLabel(const NetshAdapter &adapter)
{
    if (adapter.address.isEmpty())
        return adapter.interfaceName;
    return adapter.interfaceName + QStringLiteral(" (") + adapter.address + QStringLiteral(")");
}

void fillAdapterBox(QComboBox *box, const QList<NetshAdapter> &adapters, const std::optional<NetshAdapter> &selected,
                    const QString &placeholder, bool rightToLeft)
{
    // Clearing and refilling would otherwise emit index changes as if the choice had changed.
    const QSignalBlocker quiet(box);
    box->clear();
    box->setPlaceholderText(placeholder);
    int current = -1;
    for (int i = 0; i < adapters.size(); ++i) {
        // In a right-to-left box a Latin name with its address keeps its
        // own order (and its parentheses).
        const QString label = adapterLabel(adapters[i]);
        box->addItem(rightToLeft ? isolated(label) : label);
        // The first match wins, so a duplicate entry further down doesn't move the choice.
        if (selected && current < 0 && adapters[i] == *selected)
            current = i;
    }
    // Also needed when nothing matched: index -1 is what makes the box show its placeholder.
    box->setCurrentIndex(current);
}

// Members are initialised in the order the header declares them, not in the order written here, so
// a parent such as details_, fields_ or dnsBox_ must stay declared before the widgets created
// inside it. The tool is released with deleteLater() because the last reference may be the one
// held by the callback of a running change, let go while the tool is still executing.
StaticIpForm::StaticIpForm(Style style, QWidget *parent)
    : Localized<QWidget>(parent), style_(style),
      tool_(new NetworkConfigService, [](NetworkConfigService *tool) { tool->deleteLater(); }),
      adapterLabel_(new QLabel(this)), adapterBox_(new QComboBox(this)), refresh_(new QToolButton(this)),
      ring_(new ProgressRing(this, 18)), details_(new QWidget(this)), statusDot_(new QLabel(details_)),
      statusText_(new QLabel(details_)), switchLabel_(new QLabel(details_)), switch_(new ToggleSwitch(details_)),
      fields_(new QWidget(details_)), address_(new FormField(FormField::Kind::plain, fields_)),
      mask_(new FormField(FormField::Kind::plain, fields_)), gateway_(new FormField(FormField::Kind::plain, fields_)),
      dnsToggle_(new QToolButton(fields_)), dnsBox_(new QWidget(fields_)),
      primaryDns_(new FormField(FormField::Kind::plain, dnsBox_)),
      secondaryDns_(new FormField(FormField::Kind::plain, dnsBox_)), reload_(new QPushButton(details_)),
      apply_(new BusyButton(QString(), details_, BusyButton::RingPlace::text))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(adapterLabel_);
    auto *chooser = new QHBoxLayout;
    adapterBox_->setObjectName(QStringLiteral("staticIpAdapterBox"));
    passWheelToPage(adapterBox_);
    chooser->addWidget(adapterBox_, 1);
    chooser->addWidget(ring_);
    refresh_->setIcon(glyphIcon(Glyph::refresh, colors::muted));
    refresh_->setAutoRaise(true);
    chooser->addWidget(refresh_);
    column->addLayout(chooser);

    auto *details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 4, 0, 0);
    auto *status = new QHBoxLayout;
    statusDot_->setFixedSize(10, 10);
    status->addWidget(statusDot_);
    // The texts wrap, the choosers shrink to the page: a narrow window
    // keeps every control in sight.
    statusText_->setWordWrap(true);
    status->addWidget(statusText_, 1);
    details->addLayout(status);
    auto *switchRow = new QHBoxLayout;
    switchLabel_->setWordWrap(true);
    switchRow->addWidget(switchLabel_, 1);
    switch_->setObjectName(QStringLiteral("staticIpSwitch"));
    switchRow->addWidget(switch_);
    details->addLayout(switchRow);

    auto *fields = new QVBoxLayout(fields_);
    fields->setContentsMargins(0, 0, 0, 0);
    address_->setPlaceholder(QStringLiteral("192.168.1.100"));
    mask_->setPlaceholder(QStringLiteral("255.255.255.0"));
    gateway_->setPlaceholder(QStringLiteral("192.168.1.1"));
    primaryDns_->setPlaceholder(kDefaultPrimaryDns);
    secondaryDns_->setPlaceholder(kDefaultSecondaryDns);
    for (FormField *f : {address_, mask_, gateway_})
        fields->addWidget(f);
    dnsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    dnsToggle_->setAutoRaise(true);
    fields->addWidget(dnsToggle_);
    auto *dns = new QVBoxLayout(dnsBox_);
    dns->setContentsMargins(0, 0, 0, 0);
    dns->addWidget(primaryDns_);
    dns->addWidget(secondaryDns_);
    fields->addWidget(dnsBox_);
    details->addWidget(fields_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(reload_);
    apply_->setObjectName(QStringLiteral("staticIpApply"));
    makeFilledButton(apply_);
    buttons->addWidget(apply_);
    details->addLayout(buttons);
    column->addWidget(details_);

    // The wizard style hides both buttons; a read is then started by choosing an adapter or by the
    // owner.
    refresh_->setVisible(style_ == Style::settingsCard);
    reload_->setVisible(style_ == Style::settingsCard);

    // The activated signal comes from the user's choice and not from refilling the box, so
    // updateState() can't start a read. Choosing the same adapter again reads it again.
    connect(adapterBox_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < adapters_.size())
            loadAdapterConfig(adapters_[index]);
    });
    connect(refresh_, &QToolButton::clicked, this, &StaticIpForm::refreshRequested);
    connect(switch_, &ToggleSwitch::toggled, this, &StaticIpForm::setUseStaticAddress);
    connect(dnsToggle_, &QToolButton::clicked, this, [this] {
        dnsOpen_ = !dnsOpen_;
        updateState();
    });
    // Editing a field clears its own error.
    const std::pair<FormField *, const char **> clearing[] = {
        {address_, &addressError_}, {mask_, &maskError_}, {gateway_, &gatewayError_}};
    // Each handler keeps the address of the error member, not its present value, so it clears the
    // member itself. The address is copied into the lambda, which therefore outlives this local
    // array. The test on the pointer spares a full update on each keystroke when there is no
    // error.
    for (const auto &[field, error] : clearing) {
        connect(field, &FormField::edited, this, [this, error = error] {
            if (*error) {
                *error = nullptr;
                updateState();
            }
        });
    }
    connect(reload_, &QPushButton::clicked, this, &StaticIpForm::reloadSelectedAdapter);
    connect(apply_, &QPushButton::clicked, this, &StaticIpForm::applyStaticIpSettings);
    // Must follow the construction of all widgets, since retranslate() sets texts on them and ends
    // in updateState().
    retranslateNow();
}

StaticIpForm::~StaticIpForm() = default;

void StaticIpForm::setAdapters(const QList<NetshAdapter> &adapters)
{
    // The selection isn't checked against the new list. If it is missing there, the box shows the
    // placeholder while selected_ keeps its value.
    adapters_ = adapters;
    updateState();
}

void StaticIpForm::setUseStaticAddress(bool on)
{
    useStatic_ = on;
    updateState();
}

// The selection changes at once, before the answer arrives, so the box shows the new choice during
// the read. Reads are counted because a second one can start before the first has ended;
// isReading() stays true until the count is back at 0.
void StaticIpForm::loadAdapterConfig(const NetshAdapter &adapter)
{
    selected_ = adapter;
    ++pendingReads_;
    updateState();
    emit busyChanged();
    // The callback holds its own copy of the adapter, since the reference may point into adapters_
    // or selected_, and both can be replaced before the answer comes.
    tool_->readAdapterConfig(adapter.interfaceName, this,
                             [this, adapter](const std::optional<AdapterIpConfig> &config) {
                                 --pendingReads_;
                                 // An empty result means the read failed; the address from the
                                 // listing is then all there is to go on.
                                 if (config)
                                     fillFromConfiguration(*config);
                                 else
                                     fillFromAddress(adapter.address);
                                 updateState();
                                 emit busyChanged();
                             });
}

void StaticIpForm::fillFromConfiguration(const AdapterIpConfig &config)
{
    held_ = config;
    // The switch returns to the mode in force, which discards a choice the user made but didn't
    // apply.
    useStatic_ = !config.dhcpEnabled;
    address_->setText(config.ipAddress);
    mask_->setText(config.subnetMask.isEmpty() ? suggestSubnetMask(config.ipAddress) : config.subnetMask);
    gateway_->setText(config.defaultGateway.isEmpty() ? defaultGatewayFor(config.ipAddress) : config.defaultGateway);
    primaryDns_->setText(config.primaryDns.value_or(kDefaultPrimaryDns));
    secondaryDns_->setText(config.secondaryDns.value_or(kDefaultSecondaryDns));
    // The errors belonged to the replaced texts. In the wizard style they stay until the field is
    // edited or checked again.
    if (style_ == Style::settingsCard)
        addressError_ = maskError_ = gatewayError_ = nullptr;
}

// No configuration could be read: suggestions from the listed address; the
// held configuration and the switch stay as they were.
void StaticIpForm::fillFromAddress(const QString &address)
{
    address_->setText(address);
    mask_->setText(suggestSubnetMask(address));
    gateway_->setText(defaultGatewayFor(address));
    primaryDns_->setText(kDefaultPrimaryDns);
    secondaryDns_->setText(kDefaultSecondaryDns);
}

void StaticIpForm::reloadSelectedAdapter()
{
    // Does nothing before a first selection. Otherwise the answer overwrites whatever was typed in
    // the meantime.
    if (selected_)
        loadAdapterConfig(*selected_);
}

// The three checks all run (each sets or clears its own error), on the
// texts as typed.
bool StaticIpForm::validate()
{
    addressError_ = NetworkConfigService::isValidIpAddress(address_->text()) ? nullptr : "staticIp.invalidAddress";
    maskError_ = NetworkConfigService::isValidIpAddress(mask_->text()) ? nullptr : "staticIp.invalidMask";
    // The gateway may be left empty; it is checked only when something was typed.
    const QString gateway = gateway_->text();
    gatewayError_ =
        !gateway.isEmpty() && !NetworkConfigService::isValidIpAddress(gateway) ? "staticIp.invalidGateway" : nullptr;
    // Runs before the result is returned, so that all the errors found appear together and old
    // ones vanish.
    updateState();
    return !addressError_ && !maskError_ && !gatewayError_;
}

void StaticIpForm::applyStaticIpSettings()
{
    // A second press while a change is under way is ignored, so one form never has two changes
    // running.
    if (!selected_ || applying_)
        return;
    // The mode is fixed here, so the outcome is reported for what was sent even if the switch is
    // moved meanwhile. For DHCP the address fields aren't used, and wrong texts in them don't stop
    // the change.
    const bool staticAddress = useStatic_;
    if (staticAddress && !validate())
        return;
    // Set after the checks, so a refused input leaves Apply usable.
    applying_ = true;
    updateState();
    emit busyChanged();
    QPointer<StaticIpForm> self(this);
    // The tool is kept alive by the capture, and is the context of the
    // change, so a change that has started completes after the screen is
    // gone.
    std::shared_ptr<NetworkConfigService> tool = tool_;
    // A null error means success. The form is reached through the guarded pointer because this
    // callback can run after the form has been destroyed.
    auto done = [self, tool, staticAddress](std::exception_ptr error) {
        if (!self)
            return;
        // The busy state ends before the owner is told, so an owner that starts a new read from
        // its callback finds the form no longer applying.
        self->applying_ = false;
        self->updateState();
        emit self->busyChanged();
        if (!error) {
            if (self->onApplied)
                self->onApplied(staticAddress);
            return;
        }
        // Rethrowing is the way to get at the type behind an exception_ptr. Missing rights and
        // tool failures go to the owner, and other exceptions are reported as general screen
        // errors.
        try {
            std::rethrow_exception(error);
        } catch (const NetworkAdminRightsException &) {
            if (self->onAdminRightsMissing)
                self->onAdminRightsMissing();
        } catch (const NetworkConfigException &e) {
            if (self->onApplyFailed)
                self->onApplyFailed(e.message());
        } catch (...) {
            reportScreenError(std::current_exception());
        }
    };
    const QString name = selected_->interfaceName;
    if (!staticAddress) {
        tool->applyDhcp(name, tool.get(), std::move(done));
        return;
    }
    // An empty DNS field is replaced by its default here, without changing what the field shows,
    // so the tool doesn't receive an empty server.
    const QString primary = primaryDns_->text().isEmpty() ? kDefaultPrimaryDns : primaryDns_->text();
    const QString secondary = secondaryDns_->text().isEmpty() ? kDefaultSecondaryDns : secondaryDns_->text();
    tool->applyStaticIp(name, address_->text(), mask_->text(), gateway_->text(), primary, secondary, tool.get(), std::move(done));
}

void StaticIpForm::updateState()
{
    // The box is rebuilt on each update from adapters_ and selected_, which also brings its
    // placeholder into the current language.
    fillAdapterBox(adapterBox_, adapters_, selected_, text("staticIp.selectInterface"), !language().isEnglish());
    ring_->setVisible(style_ == Style::wizardPanel && isReading());
    // The details first appear after a configuration has been read. They then stay visible during
    // later reads, as held_ is never emptied.
    details_->setVisible(selected_ && held_);
    // The status line describes the configuration last read, while the switch below shows what the
    // user wants; the two differ until a change is applied and read back.
    const bool dhcp = held_ && held_->dhcpEnabled;
    statusText_->setText(text(dhcp ? "staticIp.usingDhcp" : "staticIp.usingStatic"));
    statusDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                                  .arg(colorName(dhcp ? colors::info : colors::success)));
    // Without the blocker setChecked() could emit toggled, which leads to setUseStaticAddress()
    // and back into this method.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(useStatic_);
    fields_->setVisible(useStatic_);
    dnsToggle_->setIcon(formSymbolIcon(dnsOpen_ ? FormSymbol::chevronUp : FormSymbol::chevronDown, colors::muted));
    dnsBox_->setVisible(dnsOpen_);
    // The error members hold text keys and are looked up here, so a shown error follows a change
    // of language. An empty string stands for no error.
    address_->setError(addressError_ ? text(addressError_) : QString());
    mask_->setError(maskError_ ? text(maskError_) : QString());
    gateway_->setError(gatewayError_ ? text(gatewayError_) : QString());
    apply_->setBusy(applying_);
}

void StaticIpForm::retranslate()
{
    adapterLabel_->setText(text("staticIp.adapter"));
    refresh_->setToolTip(text("staticIp.refreshAdapters"));
    switchLabel_->setText(text("staticIp.useStatic"));
    address_->setLabel(text("staticIp.address"));
    mask_->setLabel(text("staticIp.mask"));
    gateway_->setLabel(text("staticIp.gateway"));
    dnsToggle_->setText(text("staticIp.dns"));
    primaryDns_->setLabel(text("staticIp.primaryDns"));
    secondaryDns_->setLabel(text("staticIp.secondaryDns"));
    reload_->setText(text("staticIp.reload"));
    apply_->setLabel(text("staticIp.apply"));
    // Brings over the texts that depend on state: the status, the errors and the adapter box with
    // its text direction.
    updateState();
}

} // namespace app
