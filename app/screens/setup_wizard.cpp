/*
 * Walks the user through four setup steps (language, user details, application settings, network)
 * and stores the answers at the end. Each step's form is deleted when the step changes, so its
 * answers must reach the wizard's own fields first: locale and user details arrive through
 * callbacks, the rest through collectStepValues. The wizard's own storing waits for the last
 * button: finishSetup validates and collects, runFinishSequence stores copies as one change, and
 * on success reportAndRegister leads to completeFinish. step_ and finishing_ decide what the
 * buttons show and whether they act.
 */
#include "screens/setup_wizard.h"

#include "screens/app_settings_step.h"
#include "screens/card_frame.h"
#include "screens/language_step.h"
#include "screens/network_step.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/screen_style.h"
#include "screens/screen_errors.h"
#include "screens/screen_factories.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"
#include "screens/user_info_form.h"
#include "services/analytics_service.h"
#include "services/cloud_service.h"
#include "services/config_service.h"
#include "services/password_service.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"

#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

namespace app {

namespace {
// The pieces "Step " and " of " carry their own spaces because updateButtons joins them directly
// with the numbers: "Step " + "2" + " of " + "4".
const TextTable kTexts{
    {"wizard.title", "Setup Quorvale Sentrim", "إعداد Quorvale Sentrim"},
    {"wizard.step", "Step ", "الخطوة "},
    {"wizard.of", " of ", " من "},
    {"wizard.back", "Back", "السابق"},
    {"wizard.next", "Next", "التالي"},
    {"wizard.finish", "Finish Setup", "إنهاء الإعداد"},
};

// The shell shows the wizard through this factory.
const ScreenFactoryRegistration kWizardScreen(ScreenKind::setupWizard,
                                              [](QWidget *parent, const ScreenCallbacks &callbacks) -> QWidget * {
                                                  return new SetupWizard(UserInfoService::instance(),
                                                                         callbacks.onCompleted,
                                                                         callbacks.onLocaleChanged, parent);
                                              });
} // namespace

// Four numbered circles joined by three lines: completed steps filled with
// the accent and a check mark, the current one filled with an accent ring,
// later ones grey.
class StepIndicator : public QWidget {
public:
    explicit StepIndicator(QWidget *parent) : QWidget(parent) { setFixedHeight(44); }
    // Everything painted is derived from this zero-based index, so storing it and asking for a
    // repaint is enough.
    void setCurrent(int step)
    {
        current_ = step;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int n = SetupWizard::kStepCount;
        const qreal radius = 14;
        const qreal margin = radius + 4;
        // The first and last centres sit one margin from the edges and the rest are spaced evenly.
        // At width 400 the margin is 18 and the gap (400 - 36) / 3 = 121.3, so the centres are at
        // 18, 139.3, 260.7 and 382. The division needs at least two steps.
        const qreal gap = (width() - 2 * margin) / (n - 1);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        auto centre = [&](int i) {
            const qreal x = margin + gap * i;
            // Right to left, the same distance is measured from the right edge: at width 400 step
            // 0 moves from 18 to 382.
            return QPointF(rtl ? width() - x : x, height() / 2.0);
        };
        const QColor grey(0xE0, 0xE0, 0xE0);
        for (int i = 0; i + 1 < n; ++i) {
            p.setPen(QPen(i < current_ ? colors::accent : grey, 3));
            // The line runs from edge to edge of the circles, not between centres. The offset
            // changes sign right to left, where the next circle lies to the left.
            p.drawLine(centre(i) + QPointF(rtl ? -radius : radius, 0), centre(i + 1) - QPointF(rtl ? -radius : radius, 0));
        }
        QFont number = font();
        number.setBold(true);
        p.setFont(number);
        for (int i = 0; i < n; ++i) {
            const QPointF c = centre(i);
            const QRectF circle(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
            if (i == current_) {
                QColor ring = colors::accent;
                ring.setAlpha(90);
                // The pen is centred on the circle's edge, so the ring reaches 2 px beyond the
                // radius; the 4 px added to the margin leave room for it.
                p.setPen(QPen(ring, 4));
            } else {
                p.setPen(Qt::NoPen);
            }
            p.setBrush(i <= current_ ? colors::accent : grey);
            p.drawEllipse(circle);
            if (i < current_) {
                // Insetting the 28 px circle by 6 on each side leaves a 16 px square for the check
                // mark.
                const QRectF mark = circle.adjusted(6, 6, -6, -6);
                p.drawPixmap(mark.toRect(), formSymbolPixmap(FormSymbol::check, Qt::white, int(mark.width()),
                                                         devicePixelRatioF()));
            } else {
                p.setPen(i == current_ ? Qt::white : QColor(0x75, 0x75, 0x75));
                p.drawText(circle, Qt::AlignCenter, QString::number(i + 1));
            }
        }
    }

private:
    int current_ = 0;
};

// The order at the end matters: locale_ must be set before showStep, which hands it to the
// language step, and retranslateNow comes last to fill in the texts.
SetupWizard::SetupWizard(UserInfoService &userInfo, std::function<void()> onCompleted,
                         std::function<void(const QString &)> onLocaleChanged, QWidget *parent,
                         const WizardEnvironment &environment)
    : Localized<QWidget>(parent), userInfoService_(userInfo), onCompleted_(std::move(onCompleted)),
      onLocaleChanged_(std::move(onLocaleChanged)), environment_(environment), title_(makeHeading(this, TextStyle::title)),
      position_(makeSecondaryLabel(this)), indicator_(new StepIndicator(this)), body_(new QWidget(this)),
      back_(new QPushButton(this)), next_(new BusyButton(QString(), this, BusyButton::RingPlace::text))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(16);
    auto *header = new QHBoxLayout;
    header->addWidget(title_, 1);
    position_->setWordWrap(false);
    header->addWidget(position_);
    column->addLayout(header);
    column->addWidget(indicator_);
    // A long step (the network step with its panel open) scrolls between
    // the indicator and the buttons.
    auto *scroll = new QScrollArea(this);
    // Lets the body follow the size of the scroll area and of the step inside it; otherwise it
    // would keep its own size when steps are exchanged.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    body_->setObjectName(QStringLiteral("wizardBody"));
    // The rule is tied to the object name so that it does not spread to the widgets of the step
    // inside the body.
    body_->setStyleSheet(QStringLiteral("QWidget#wizardBody { background: transparent; }"));
    scroll->setWidget(body_);
    scroll->viewport()->setAutoFillBackground(false);
    auto *bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 8, 0);
    column->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    back_->setObjectName(QStringLiteral("wizardBack"));
    next_->setObjectName(QStringLiteral("wizardNext"));
    next_->setDefault(true);
    makeFilledButton(next_);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    buttons->addWidget(next_);
    column->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, &SetupWizard::previousStep);
    // The choice is made at each press from step_, so one connection serves both Next and Finish.
    connect(next_, &QPushButton::clicked, this, [this] {
        if (step_ == kStepCount - 1)
            finishSetup();
        else
            nextStep();
    });

    locale_ = SettingsService::instance().currentSettings().locale;
    AnalyticsService::instance().trackWizardStarted();
    showStep();
    retranslateNow();
}

SetupWizard::~SetupWizard() = default;

// Going back neither validates nor collects. Values collected by an earlier Next stay in the
// wizard's fields until that step is collected again.
void SetupWizard::previousStep()
{
    if (step_ == 0 || finishing_)
        return;
    --step_;
    showStep();
}

void SetupWizard::nextStep()
{
    if (step_ >= kStepCount - 1 || finishing_ || !validateCurrentStep())
        return;
    // Collecting and reporting must come before the step changes: showStep deletes the form, and
    // the reported name and index are those of the step just completed.
    collectStepValues();
    AnalyticsService::instance().trackWizardStepCompleted(wizardStepNames[step_], step_);
    ++step_;
    showStep();
}

// Each form judges its own input, and the language step has nothing to check. A missing form or an
// unexpected step number gives false, which keeps the wizard where it is.
bool SetupWizard::validateCurrentStep()
{
    switch (step_) {
    case 0: return true;
    case 1: return userInfoForm_ && userInfoForm_->validateUserInfoStep();
    case 2: return appSettingsStep_ && appSettingsStep_->validateAppSettingsStep();
    case 3: return networkStep_ && networkStep_->validateNetworkStep();
    }
    return false;
}

// Needs the current form to be alive. Steps 0 and 1 are absent because their callbacks have
// already updated locale_ and userInfo_.
void SetupWizard::collectStepValues()
{
    if (step_ == 2 && appSettingsStep_) {
        onvifUsername_ = appSettingsStep_->onvifUsername();
        onvifPassword_ = appSettingsStep_->onvifPassword();
        passwordProtection_ = appSettingsStep_->protectionEnabled();
        appPassword_ = appSettingsStep_->appPassword();
    } else if (step_ == 3 && networkStep_) {
        serverAddress_ = networkStep_->serverAddress();
    }
}

// Only the current step's form exists; it is made anew on every visit.
void SetupWizard::showStep()
{
    // The old form is destroyed at once, so showStep must not be called from a step's own
    // callback, whose object would vanish while its code is running.
    if (current_)
        delete current_;
    QWidget *step = nullptr;
    switch (step_) {
    case 0:
        step = languageStep_ = new LanguageStep(locale_, [this](const QString &code) { onWizardLocaleSelected(code); },
                                                body_);
        break;
    case 1:
        // The form starts from userInfo_ and reports changes back into it, so details entered
        // earlier reappear when the user returns to this step.
        step = userInfoForm_ =
            new UserInfoForm(userInfo_, [this](const UserInfo &info) { userInfo_ = info; }, body_);
        break;
    case 2:
        step = appSettingsStep_ = new AppSettingsStep(environment_.exeFolder, body_);
        break;
    case 3:
        step = networkStep_ = new NetworkStep(environment_.exeFolder, body_);
        break;
    }
    current_ = step;
    body_->layout()->addWidget(step);
    step->show();
    indicator_->setCurrent(step_);
    updateButtons();
}

// The choice is kept in locale_ and handed to the callback here; the wizard writes it to the
// settings in the finish sequence.
void SetupWizard::onWizardLocaleSelected(const QString &code)
{
    locale_ = code;
    if (languageStep_)
        languageStep_->setLocale(code);
    // The callback may destroy the wizard, so members are touched afterwards only if this pointer
    // is still set.
    QPointer<SetupWizard> self(this);
    if (onLocaleChanged_)
        onLocaleChanged_(code);
    AnalyticsService::instance().trackWizardLocaleChanged(code);
    if (self)
        self->refreshLanguage();
}

// Finish Setup. While the sequence runs the button is busy, so a second
// press cannot start a second sequence; after a failure it can be pressed
// again and the whole sequence runs again.
void SetupWizard::finishSetup()
{
    if (finishing_ || step_ != kStepCount - 1 || !networkStep_ || !networkStep_->validateNetworkStep())
        return;
    collectStepValues();
    AnalyticsService::instance().trackWizardStepCompleted(wizardStepNames[step_], step_);
    // Set before updateButtons, which reads it to disable Back and make the other button busy. It
    // is cleared again only when storing fails.
    finishing_ = true;
    updateButtons();
    runFinishSequence();
}

// Everything is stored in its order as one change of the server's files
// (a server that runs is stopped around it), then the wizard reports and
// registers. The values are copied: the wizard may be gone when the change
// runs.
void SetupWizard::runFinishSequence()
{
    ConfigService *config = environment_.config ? environment_.config : &ConfigService::instance();
    // Captured as a plain pointer, like config, so both services must outlive the change even if
    // the wizard does not.
    UserInfoService *users = &userInfoService_;
    const std::optional<UserInfo> userInfo = userInfo_;
    const QString username = onvifUsername_;
    const QString password = onvifPassword_;
    const bool protection = passwordProtection_;
    const QString appPassword = appPassword_;
    const std::optional<QString> serverAddress = serverAddress_;
    const QString locale = locale_;
    // Name only the local copies in here: using a member would make [=] capture this instead of a
    // copy.
    auto store = [=] {
        SettingsService &settings = SettingsService::instance();
        if (userInfo)
            users->saveUserInfo(*userInfo);
        // The account is written only when both parts are present; otherwise the stored one is
        // left as it is.
        if (!username.isEmpty() && !password.isEmpty())
            config->saveCredentials(username, password);
        if (protection && !appPassword.isEmpty()) {
            // Throwing skips all that follows, so protection is not switched on and setup is not
            // marked completed. User details and account may already be stored by then; another
            // run writes them again.
            if (!PasswordService::instance().setPassword(appPassword))
                throw StateError(QStringLiteral("The application password was not stored"));
            settings.setPasswordEnabled(true);
        }
        if (serverAddress && !serverAddress->isEmpty())
            config->saveServerIp(*serverAddress);
        settings.setLocale(locale);
        // Kept last, so that an exception from any earlier step leaves setup unfinished.
        settings.markSetupWizardCompleted();
    };
    QPointer<SetupWizard> self(this);
    StreamingState::instance().changeServerFiles(store, [self](std::exception_ptr error) {
        if (!self)
            return;
        if (error) {
            reportScreenError(error);
            self->finishing_ = false;
            self->updateButtons();
            return;
        }
        self->reportAndRegister();
    });
}

// Runs after everything is stored. Without user details the wizard completes at once; otherwise it
// waits for the registration callback, which carries no result, so completion does not depend on
// the outcome.
void SetupWizard::reportAndRegister()
{
    AnalyticsService::instance().trackWizardCompleted(locale_);
    if (!userInfo_) {
        completeFinish();
        return;
    }
    CloudRegistration details;
    details.companyName = userInfo_->companyName;
    details.locale = locale_;
    details.locationAddress = userInfo_->locationAddress;
    details.machineFingerprint = machineFingerprint();
    details.name = userInfo_->name;
    details.phoneNumber = userInfo_->phoneNumber;
    QPointer<SetupWizard> self(this);
    CloudService::instance().registerUser(details, [self] {
        if (self)
            self->completeFinish();
    });
}

// finishing_ stays true here, so the buttons do not come back to life after a successful finish.
void SetupWizard::completeFinish()
{
    if (onCompleted_)
        onCompleted_();
}

// The SHA-256 of "id|host" as 64 hex digits. The separator keeps the two parts distinct: "ab" and
// "c" differ from "a" and "bc". Renaming the host changes the result, and where the platform
// offers no machine id it rests on the host name alone.
QString SetupWizard::machineFingerprint()
{
    const QByteArray source = QSysInfo::machineUniqueId() + '|' + QSysInfo::machineHostName().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha256).toHex());
}

// Rebuilds the whole button row and position text from step_, finishing_ and the language, so it
// must be called after any of them changes.
void SetupWizard::updateButtons()
{
    back_->setVisible(step_ > 0);
    back_->setEnabled(!finishing_);
    const bool last = step_ == kStepCount - 1;
    const bool rtl = language().layoutDirection() == Qt::RightToLeft;
    // Back points against the reading direction, so right to left it takes the forward arrow, and
    // Next takes the back arrow.
    back_->setIcon(formSymbolIcon(rtl ? FormSymbol::arrowForward : FormSymbol::arrowBack, colors::muted));
    next_->setLabel(text(last ? "wizard.finish" : "wizard.next"));
    next_->setIdleIcon(last ? QIcon() : formSymbolIcon(rtl ? FormSymbol::arrowBack : FormSymbol::arrowForward, Qt::white));
    // The arrow stands after the text: at the end of the button.
    next_->setLayoutDirection(rtl ? Qt::LeftToRight : Qt::RightToLeft);
    next_->setBusy(finishing_);
    position_->setText(text("wizard.step") + QString::number(step_ + 1) + text("wizard.of") +
                       QString::number(kStepCount));
}

// Texts that depend on the step are left to updateButtons, which also turns the arrows when the
// reading direction changes.
void SetupWizard::retranslate()
{
    title_->setText(text("wizard.title"));
    back_->setText(text("wizard.back"));
    updateButtons();
}

} // namespace app
