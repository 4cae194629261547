/*
 * Shows the four connection values as rows, each with a copy button, and reads them again on
 * request. The private fields hold the truth: a read or a toggle changes them first, then
 * showValues brings the widgets in line. Reading is put off to the event loop, between a loading
 * state and a second showValues. Copying takes the raw value() of a row, never the dots or dash
 * that shownValue puts on screen.
 */
#include "screens/onvif_connection_card.h"

#include "screens/card_frame.h"
#include "screens/form_symbols.h"
#include "screens/screen_style.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "services/config_service.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

const TextTable kTexts{
    {"connection.title", "ONVIF Connection Details", "تفاصيل اتصال ONVIF"},
    {"connection.address", "IP Address", "عنوان IP"},
    {"connection.port", "Port", "المنفذ"},
    {"connection.username", "Username", "اسم المستخدم"},
    {"connection.password", "Password", "كلمة المرور"},
    {"connection.refresh", "Refresh", "تحديث"},
    {"connection.copy", "Copy", "نسخ"},
    {"connection.show", "Show password", "إظهار كلمة المرور"},
    {"connection.hide", "Hide password", "إخفاء كلمة المرور"},
};

// An empty hidden password looks like one of eight characters, while a set one gets a dot for each
// UTF-16 unit.
constexpr int kHiddenEmptyDots = 8;
const QChar kDot(0x2022);

QToolButton *makeSymbolButton(const QIcon &icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(icon);
    button->setAutoRaise(true);
    return button;
}

} // namespace

OnvifConnectionCard::OnvifConnectionCard(ConfigService &config, QWidget *parent)
    : Localized<QFrame>(parent), config_(config), card_(new CardFrame(this)), ring_(new ProgressRing(this)),
      refresh_(makeSymbolButton(glyphIcon(Glyph::refresh, colors::muted), this)), rows_(new QWidget(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);
    refresh_->setObjectName(QStringLiteral("connectionRefresh"));
    card_->addTrailingWidget(refresh_);
    card_->content()->addWidget(ring_, 0, Qt::AlignHCenter);
    auto *grid = new QGridLayout(rows_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    card_->content()->addWidget(rows_);
    // All four rows must exist before showValues runs, since it uses the labels and buttons in
    // widgets_ and toggle_ without a null check.
    for (Row row : {Row::address, Row::port, Row::username, Row::password})
        buildRow(row);
    connect(refresh_, &QToolButton::clicked, this, &OnvifConnectionCard::loadConnectionDetails);
    retranslateNow();
    showValues();
    // The first read runs from the event loop, so the card shows its
    // loading state first, like every later refresh.
    QTimer::singleShot(0, this, &OnvifConnectionCard::loadConnectionDetails);
}

// The number of the enum value is both the grid line and the index into widgets_. A new Row
// therefore needs a larger array, an entry in each loop over the rows and a case in value() and
// rowLabel().
void OnvifConnectionCard::buildRow(Row row)
{
    auto *grid = static_cast<QGridLayout *>(rows_->layout());
    const int r = static_cast<int>(row);
    RowWidgets &w = widgets_[r];
    w.label = new QLabel(rows_);
    w.value = new QLabel(rows_);
    w.value->setObjectName(QStringLiteral("connectionValue"));
    QFont mono(QStringLiteral("Consolas"));
    // The hint lets Qt pick another fixed-width font where Consolas is not installed.
    mono.setStyleHint(QFont::Monospace);
    w.value->setFont(mono);
    w.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    w.value->setStyleSheet(QStringLiteral("QLabel#connectionValue { border: 1px solid #D0D0D0; border-radius: 4px; "
                                          "padding: 4px 8px; background: #FAFAFA; }"));
    w.copy = makeSymbolButton(formSymbolIcon(FormSymbol::copy, colors::muted), rows_);
    grid->addWidget(w.label, r, 0);
    grid->addWidget(w.value, r, 1);
    // Only the password row fills column 2; the copy buttons sit in column 3 of every row and so
    // stay in one line.
    if (row == Row::password) {
        toggle_ = makeSymbolButton(glyphIcon(Glyph::eye, colors::muted), rows_);
        grid->addWidget(toggle_, r, 2);
        connect(toggle_, &QToolButton::clicked, this, [this] { setPasswordShown(!passwordShown_); });
    }
    grid->addWidget(w.copy, r, 3);
    // The row is captured by value, because the parameter is gone by the time of a click.
    connect(w.copy, &QToolButton::clicked, this, [this, row] { copyConnectionValue(row); });
}

// Shows the loading state, then reads from a zero timer so that the event loop gets a turn in
// between. The reads run on the GUI thread. With the card as its context, the timer's callback is
// dropped if the card is destroyed first.
void OnvifConnectionCard::loadConnectionDetails()
{
    loading_ = true;
    showValues();
    QTimer::singleShot(0, this, [this] {
        try {
            // All three reads land in locals before a field is touched, so when the last one
            // throws, the address and port also stay as they were.
            const std::optional<QString> address = config_.readServerIp();
            const int port = config_.serverHttpPort();
            const std::optional<OnvifCredentials> account = config_.readCredentials();
            address_ = address.value_or(QString());
            port_ = port;
            // Without an account both texts become empty, which shows as a dash and eight dots and
            // turns their copy buttons off.
            username_ = account ? account->username : QString();
            password_ = account ? account->password : QString();
        } catch (const std::exception &) {
            // A failed read keeps what the card showed.
        }
        // Stands after the try block, so the ring also goes away when a read failed.
        loading_ = false;
        showValues();
    });
}

void OnvifConnectionCard::setPasswordShown(bool shown)
{
    passwordShown_ = shown;
    showValues();
}

QString OnvifConnectionCard::value(Row row) const
{
    switch (row) {
    case Row::address: return address_;
    // Never empty, so the port can be copied even before the first read, when it is kDefaultPort.
    case Row::port: return QString::number(port_);
    case Row::username: return username_;
    case Row::password: return password_;
    }
    return QString();
}

// A password "abcde" gives five dots while hidden and the text itself once shown. An empty one
// gives eight dots while hidden and "-" once shown, as an empty address does.
QString OnvifConnectionCard::shownValue(Row row) const
{
    const QString v = value(row);
    if (row == Row::password && !passwordShown_)
        return QString(v.isEmpty() ? kHiddenEmptyDots : v.size(), kDot);
    return v.isEmpty() ? QStringLiteral("-") : v;
}

QToolButton *OnvifConnectionCard::copyButton(Row row) const
{
    return widgets_[static_cast<int>(row)].copy;
}

// Call this after every change of loading_, passwordShown_ or one of the four values; nothing else
// updates the value boxes. While loading, the refresh button is hidden, so a second click cannot
// queue another read.
void OnvifConnectionCard::showValues()
{
    ring_->setVisible(loading_);
    refresh_->setVisible(!loading_);
    rows_->setVisible(!loading_);
    for (Row row : {Row::address, Row::port, Row::username, Row::password}) {
        const RowWidgets &w = widgets_[static_cast<int>(row)];
        w.value->setText(shownValue(row));
        // Asks the raw value, because the shown text is never empty.
        w.copy->setEnabled(!value(row).isEmpty());
    }
    toggle_->setIcon(glyphIcon(passwordShown_ ? Glyph::eyeOff : Glyph::eye, colors::muted));
    toggle_->setToolTip(text(passwordShown_ ? "connection.hide" : "connection.show"));
}

QString OnvifConnectionCard::rowLabel(Row row) const
{
    switch (row) {
    case Row::address: return text("connection.address");
    case Row::port: return text("connection.port");
    case Row::username: return text("connection.username");
    case Row::password: return text("connection.password");
    }
    return QString();
}

// Copies the real password even while it is hidden. The method is public, so it checks for an
// empty value itself instead of relying on the disabled button, and then leaves the clipboard as
// it was.
void OnvifConnectionCard::copyConnectionValue(Row row)
{
    const QString v = value(row);
    if (v.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(v);
    const QString label = rowLabel(row);
    // The row's label stands first in the English sentence and in the middle of the Arabic one, so
    // each is put together separately.
    const QString title = language().isEnglish() ? label + QStringLiteral(" copied to clipboard")
                                                 : QStringLiteral("تم نسخ ") + label + QStringLiteral(" إلى الحافظة");
    showInfoBar(window(), InfoBarSeverity::success, title);
}

// Only captions and tooltips depend on the language; the values, the dots and the dash read the
// same in both and are left alone.
void OnvifConnectionCard::retranslate()
{
    card_->setTitle(text("connection.title"));
    refresh_->setToolTip(text("connection.refresh"));
    for (Row row : {Row::address, Row::port, Row::username, Row::password}) {
        const RowWidgets &w = widgets_[static_cast<int>(row)];
        w.label->setText(rowLabel(row));
        w.copy->setToolTip(text("connection.copy"));
    }
    // toggle_ is null until the password row is built.
    if (toggle_)
        toggle_->setToolTip(text(passwordShown_ ? "connection.hide" : "connection.show"));
}

} // namespace app
