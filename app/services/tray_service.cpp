/*
 * Ties the tray icon, its menu and the main window together. Clicks and changes of the tray host
 * arrive through handlers set in initializeTray and lead to showMainWindow or to a new
 * trayAvailable_, which decides whether hiding removes the window or minimises it on the taskbar.
 * initialized_ gates status updates, so updateTrayStatus has no effect until initializeTray has
 * run. The callbacks given there run before the window itself is shown or hidden.
 */
#include "services/tray_service.h"

#include "platform/current_host.h"
#include "services/analytics_sink.h"
#include "services/app_exception.h"
#include "services/app_folders.h"
#include "services/language.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <QUuid>

namespace app {

namespace {
constexpr char kTitle[] = "Quorvale Sentrim";
// The module's assets beside it: "data", the engine's asset folder, then
// the assets' own folders.
constexpr char kIconRelativePath[] = "/data/app_assets/assets/images/app_logo_icon.ico";

const TextTable kTexts{
    {"tray.open", TrayService::kMenuItemLabel, "فتح Quorvale Sentrim"},
};
} // namespace

QString trayIconStateText(TrayIconState state)
{
    switch (state) {
    case TrayIconState::stopped: return QStringLiteral("TrayIconState.stopped");
    case TrayIconState::streaming: return QStringLiteral("TrayIconState.streaming");
    case TrayIconState::error: return QStringLiteral("TrayIconState.error");
    }
    return QString();
}

TrayIconState trayIconStateFor(StreamingStatus status)
{
    switch (status) {
    case StreamingStatus::stopped: return TrayIconState::stopped;
    case StreamingStatus::streaming: return TrayIconState::streaming;
    case StreamingStatus::error: return TrayIconState::error;
    }
    return TrayIconState::stopped;
}

TrayService &TrayService::instance()
{
    // The host is checked on each call, but the static service is built once and keeps references
    // to the tray and window of the host current at that first call.
    AppHost *host = currentHost();
    if (!host)
        throw StateError(QStringLiteral("TrayService needs the desktop program's host"));
    static TrayService service(host->trayIcon(), host->windowManager());
    return service;
}

TrayService::TrayService(TrayIcon &tray, WindowManager &window, QObject *parent)
    : QObject(parent), tray_(tray), window_(window), language_(&AppLocalizations::english())
{
}

QString TrayService::toolTipFor(TrayIconState state)
{
    switch (state) {
    case TrayIconState::stopped: return QStringLiteral("Quorvale Sentrim - Stopped");
    case TrayIconState::streaming: return QStringLiteral("Quorvale Sentrim - Streaming");
    case TrayIconState::error: return QStringLiteral("Quorvale Sentrim - Error");
    }
    return QString();
}

QString TrayService::trayIconPath()
{
    return exeFolder() + QLatin1String(kIconRelativePath);
}

QString TrayService::newTimeBasedUuid()
{
    // 100-ns intervals since 1582-10-15, the start of the Gregorian calendar.
    constexpr quint64 kGregorianOffset = 0x01B21DD213814000ULL;
    // Milliseconds times 10000 give 100-ns steps; the random 0 to 9999 fills the part below a
    // millisecond that the clock does not supply.
    const quint64 time = quint64(QDateTime::currentMSecsSinceEpoch()) * 10000ULL + kGregorianOffset +
                         QRandomGenerator::system()->bounded(10000);
    QRandomGenerator *random = QRandomGenerator::system();
    // 14 random bits under the fixed top bits 10, so the value lies between 0x8000 and 0xBFFF.
    const quint16 clockSeq = quint16(random->bounded(0x4000)) | 0x8000;   // variant 10
    uchar node[6];
    for (uchar &b : node)
        b = uchar(random->bounded(256));
    node[0] |= 0x01;   // multicast bit: a random node, not a network address
    // The time goes in as low 32, middle 16 and top 12 bits, with version 1 in the free top
    // nibble. For a time of exactly 0x01B21DD213814000 the text starts "13814000-1dd2-11b2-".
    return QUuid(uint(time & 0xFFFFFFFFULL), ushort((time >> 32) & 0xFFFF),
                 ushort(((time >> 48) & 0x0FFF) | 0x1000), uchar(clockSeq >> 8), uchar(clockSeq & 0xFF), node[0],
                 node[1], node[2], node[3], node[4], node[5])
        .toString(QUuid::WithoutBraces);
}

void TrayService::initializeTray(std::function<void()> onShow, std::function<void()> onHide)
{
    // A repeated call changes nothing and drops its callbacks, until destroyTray clears the flag.
    if (initialized_)
        return;
    onShow_ = std::move(onShow);
    onHide_ = std::move(onHide);
    window_.ensureInitialized();
    trayAvailable_ = tray_.initialize(newTimeBasedUuid(), QLatin1String(kTitle), trayIconPath(),
                                      toolTipFor(TrayIconState::stopped), false);
    // The tray keeps these handlers and may outlive the service; the QPointer turns null when the
    // service is destroyed, so a late event is ignored.
    QPointer<TrayService> self(this);
    tray_.setEventHandler([self](const QString &eventName) {
        if (self)
            self->onTrayEvent(eventName);
    });
    tray_.setAvailabilityHandler([self](bool available) {
        if (self)
            self->onTrayAvailability(available);
    });
    buildTrayMenu();
    initialized_ = true;
}

// A window left in the tray (or on the taskbar) at start is one the user
// has not opened: its hide step runs, so that nothing counts inactivity in
// a window nobody has seen.
void TrayService::presentAtStart(bool show, bool minimized)
{
    // With show false, no tray and minimized true, this goes to hideToTray, which runs the hide
    // step and minimises on the taskbar.
    if (show || (!trayAvailable_ && !minimized))
        showMainWindow();
    else
        hideToTray();
}

void TrayService::setLanguage(const AppLocalizations &language)
{
    // Compares addresses, not contents. The pointer is kept, so the language object must live as
    // long as the service uses it.
    if (&language == language_)
        return;
    language_ = &language;
    // Before initializeTray the choice is just stored; the first menu is then built from it.
    if (initialized_)
        buildTrayMenu();
}

void TrayService::onTrayAvailability(bool available)
{
    if (available == trayAvailable_)
        return;
    trayAvailable_ = available;
    // A window hidden to a tray that went away comes back as a taskbar
    // entry; the user opens it from there.
    if (!available && initialized_ && !window_.isVisible()) {
        // The taskbar entry is restored before minimising, since hideToTray had removed it and a
        // minimised window without one could not be reached. Neither callback runs here.
        window_.setSkipTaskbar(false);
        window_.minimize();
    }
}

void TrayService::onTrayEvent(const QString &eventName)
{
    if (eventName == QLatin1String("click") || eventName == QLatin1String("double-click"))
        showMainWindow();
    else if (eventName == QLatin1String("right-click"))
        tray_.popUpContextMenu();
}

void TrayService::buildTrayMenu()
{
    QPointer<TrayService> self(this);
    tray_.setContextMenu({TrayMenuItem{language_->text("tray.open"), true, [self] {
                                           if (self)
                                               self->showMainWindow();
                                       }}});
}

void TrayService::updateTrayStatus(TrayIconState state)
{
    // A status that arrives before initializeTray is dropped, not remembered. An unchanged state
    // ends here too, which spares the menu rebuild.
    if (!initialized_ || state == iconState_)
        return;
    iconState_ = state;
    tray_.setIcon(trayIconPath());
    tray_.setToolTip(toolTipFor(state));
    buildTrayMenu();
}

void TrayService::showMainWindow()
{
    if (onShow_)
        onShow_();
    // Undoes what hideToTray set, so that the shown window has its taskbar entry again.
    window_.setSkipTaskbar(false);
    window_.show();
    window_.focus();
}

void TrayService::hideToTray()
{
    if (onHide_)
        onHide_();
    // trayAvailable_ starts as false, so a call before initializeTray also minimises instead of
    // hiding.
    if (!trayAvailable_) {
        window_.setSkipTaskbar(false);
        window_.minimize();
        return;
    }
    window_.setSkipTaskbar(true);
    window_.hide();
}

void TrayService::minimizeToTray()
{
    sendAnalyticsEvent(QStringLiteral("app_minimized_to_tray"));
    hideToTray();
}

void TrayService::destroyTray()
{
    if (!initialized_)
        return;
    tray_.destroy();
    initialized_ = false;
}

} // namespace app
