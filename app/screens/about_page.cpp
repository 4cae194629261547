/*
 * Builds the page that shows the product's logo, name, version and contact links. The constructor
 * lays out two cards at once, while the version line starts hidden and is filled in on a later
 * turn of the event loop. A click on a link row goes through openLink(), which turns the shown
 * text into a URL and hands it to the launcher. Labels come from the text table below or the
 * shared ones, in the page's language.
 */
#include "screens/about_page.h"

#include "platform/current_host.h"
#include "screens/screen_icons.h"
#include "services/app_folders.h"
#include "services/language.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace app {

namespace {

// Each row holds the key, the English text and the Arabic text. In the version line, %1 is the
// version and %2 the build number; both languages need both marks, since versionLine() fills them
// the same way.
const TextTable kTexts{
    {"about.maker", "by Quorvale", "من Quorvale"},
    {"about.versionLine", "Version %1 (Build %2)", "الإصدار %1 (البناء %2)"},
    {"about.links", "Links", "الروابط"},
    {"about.website", "Website", "الموقع الإلكتروني"},
    {"about.documentation", "Documentation", "التوثيق"},
    {"about.support", "Support", "الدعم"},
};

// The module's assets: "data" beside the executable, the engine's asset
// folder, then the assets' own folders (as for the tray icon).
constexpr char kLogoRelativePath[] = "/data/app_assets/assets/images/app_logo_horizontal.svg";

// A row that runs `clicked` when pressed anywhere on it.
class LinkRow : public QWidget {
public:
    LinkRow(std::function<void()> clicked, QWidget *parent) : QWidget(parent), clicked_(std::move(clicked))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on the release, and only inside the row, so a press can still be called off by
        // dragging away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            clicked_();
    }

private:
    std::function<void()> clicked_;
};

} // namespace

// The widget takes its fixed size before the file is read, so the layout is the same with or
// without a logo. When the file cannot be opened, the renderer stays invalid and paintEvent()
// draws nothing.
AppLogo::AppLogo(QWidget *parent) : QWidget(parent), renderer_(new QSvgRenderer(this))
{
    setFixedSize(kBox);
    QFile file(assetPath());
    if (file.open(QIODevice::ReadOnly))
        renderer_->load(file.readAll());
}

QString AppLogo::assetPath()
{
    // The relative path begins with a slash because it is joined to the folder as it is.
    return exeFolder() + QLatin1String(kLogoRelativePath);
}

bool AppLogo::isLoaded() const
{
    return renderer_->isValid();
}

void AppLogo::paintEvent(QPaintEvent *)
{
    if (!renderer_->isValid())
        return;
    // The view box gives the drawing's proportions; without one the default size serves. An empty
    // size is not drawn, as it has no proportions to keep.
    QSizeF size = renderer_->viewBoxF().size();
    if (size.isEmpty())
        size = renderer_->defaultSize();
    if (size.isEmpty())
        return;
    // Fits the drawing into the box undistorted, and the target below centres it: in a 200x100
    // box, a 400x100 drawing becomes 200x50 and starts at (0, 25).
    size.scale(QSizeF(kBox), Qt::KeepAspectRatio);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    renderer_->render(&painter, target);
}

// Splits the application version at its first plus sign: "1.4.2+37" gives version "1.4.2" and
// build "37". Without a plus sign, the whole text is the version and the build number is empty.
PackageInfo PackageInfo::current()
{
    const QString full = QCoreApplication::applicationVersion();
    const qsizetype plus = full.indexOf(QLatin1Char('+'));
    if (plus < 0)
        return {full, QString()};
    return {full.left(plus), full.mid(plus + 1)};
}

AboutPage::AboutPage(QWidget *parent, UrlLauncher *launcher) : ScrollPage(parent), launcher_(launcher)
{
    setObjectName(QStringLiteral("aboutPage"));
    // A launcher passed in takes precedence over the host's. With neither, the page still shows
    // its links, but clicking them does nothing. The page keeps a plain pointer, so the launcher
    // must stay valid as long as the rows can be clicked.
    if (!launcher_ && currentHost())
        launcher_ = &currentHost()->urlLauncher();
    header()->setText(textFor(this, "nav.about"));

    Card *product = addCard();
    QVBoxLayout *body = product->body();
    body->setContentsMargins(24, 24, 24, 24);
    body->addWidget(new AppLogo(product), 0, Qt::AlignHCenter);
    auto *name = new QLabel(QStringLiteral("Quorvale Sentrim"), product);
    setTextStyle(name, TextStyle::title);
    body->addWidget(name, 0, Qt::AlignHCenter);
    auto *maker = new QLabel(textFor(this, "about.maker"), product);
    body->addWidget(maker, 0, Qt::AlignHCenter);
    version_ = new QLabel(product);
    version_->setObjectName(QStringLiteral("versionLine"));
    setTextStyle(version_, TextStyle::caption);
    version_->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::muted)));
    // Hidden until its text is known, so no empty line shows in the meantime.
    version_->hide();
    body->addWidget(version_, 0, Qt::AlignHCenter);

    Card *links = addCard();
    auto *heading = new QLabel(textFor(this, "about.links"), links);
    setTextStyle(heading, TextStyle::subtitle);
    links->body()->addWidget(heading);
    links->body()->addWidget(buildLinkRow(Glyph::web, QLatin1String(kWebsite), textFor(this, "about.website")));
    links->body()->addWidget(
        buildLinkRow(Glyph::docs, QLatin1String(kDocumentation), textFor(this, "about.documentation")));
    links->body()->addWidget(buildLinkRow(Glyph::mail, QLatin1String(kSupport), textFor(this, "about.support")));
    finish();

    // The package information comes after the page is shown.
    QTimer::singleShot(0, this, [this] {
        const AppLocalizations *language = appLocalizationsOf(this);
        // When no localizations are found, the flag is false and the Arabic line is used.
        const QString line = versionLine(PackageInfo::current(), language && language->isEnglish());
        version_->setText(line);
        version_->setVisible(!line.isEmpty());
    });
}

// An empty version gives an empty line, which the constructor takes as the sign to keep the label
// hidden. "1.4.2" and "37" give "Version 1.4.2 (Build 37)" in English.
QString AboutPage::versionLine(const PackageInfo &info, bool english)
{
    if (info.version.isEmpty())
        return QString();
    if (english)
        return AppLocalizations::english().text("about.versionLine").arg(info.version, info.buildNumber);
    // The numbers keep their own order inside the Arabic line.
    return AppLocalizations::arabic().text("about.versionLine").arg(isolated(info.version), isolated(info.buildNumber));
}

QWidget *AboutPage::buildLinkRow(Glyph glyph, const QString &target, const QString &label)
{
    // The target is captured by value, because the click comes long after the reference passed in
    // has ended. The page is only the first parent: adding the row to a card's layout moves it
    // there.
    auto *row = new LinkRow([this, target] { openLink(target); }, this);
    row->setObjectName(QStringLiteral("link:") + target);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(4, 6, 4, 6);
    line->setSpacing(12);
    auto *icon = new QLabel(row);
    // Drawn for the screen's pixel ratio, so the 20-pixel icon stays sharp on scaled displays.
    icon->setPixmap(glyphPixmap(glyph, colors::info, 20, devicePixelRatioF()));
    line->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new QLabel(label, row);
    QFont semiBold = name->font();
    semiBold.setWeight(QFont::DemiBold);
    name->setFont(semiBold);
    // Each line hugs the start side, whatever the direction of its text.
    texts->addWidget(name, 0, Qt::AlignLeft);
    auto *address = new QLabel(target, row);
    setTextStyle(address, TextStyle::caption);
    address->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(colors::info)));
    // Qt mirrors AlignLeft in a right-to-left layout, so this is the right edge on an Arabic page.
    texts->addWidget(address, 0, Qt::AlignLeft);
    line->addLayout(texts, 1);
    return row;
}

// An @ sign alone decides: "name@host" becomes "mailto:name@host", and a target without one is
// used as it stands. A web address containing @ would therefore be treated as mail.
QUrl AboutPage::linkAddress(const QString &target)
{
    const QString address = target.contains(QLatin1Char('@')) ? QStringLiteral("mailto:") + target : target;
    return QUrl(address, QUrl::TolerantMode);
}

void AboutPage::openLink(const QString &target)
{
    const QUrl url = linkAddress(target);
    if (!url.isValid() || !launcher_)
        return;
    // Whether it opened is not shown.
    launcher_->launchUrl(url);
}

} // namespace app
