#pragma once
// The about page: the logo, the product name, the maker line, the installed
// version with its build number, and links to the web site, the
// documentation and support, opened by the system's default handler.

#include "screens/screen_style.h"

#include <QString>
#include <QWidget>

class QLabel;
class QSvgRenderer;

namespace app {

class UrlLauncher;
enum class Glyph;

// The horizontal logo (assets/images/app_logo_horizontal.svg beside the
// module), fitted into 200 x 78 with its proportions kept, centred. An
// asset that cannot be read leaves the box empty.
class AppLogo : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kBox{200, 78};
    explicit AppLogo(QWidget *parent = nullptr);
    static QString assetPath();
    bool isLoaded() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSvgRenderer *renderer_;
};

// The installed package's version and build number.
struct PackageInfo {
    QString version;
    QString buildNumber;
    // From the application's version "<version>+<build>".
    static PackageInfo current();
};

class AboutPage : public ScrollPage {
    Q_OBJECT
public:
    static constexpr char kWebsite[] = "https://www.quorvale.com";
    static constexpr char kDocumentation[] = "https://www.quorvale.com/docs";
    static constexpr char kSupport[] = "support@quorvale.com";

    // `launcher`: the host's when null.
    explicit AboutPage(QWidget *parent = nullptr, UrlLauncher *launcher = nullptr);

    // "Version 1.0.81 (Build 85)" (and the Arabic line), or empty before
    // the version is known or when it is empty.
    static QString versionLine(const PackageInfo &info, bool english);
    // "mailto:" for an address with "@", else the target itself.
    static QUrl linkAddress(const QString &target);
    void openLink(const QString &target);

    QLabel *versionLabel() const { return version_; }

private:
    QWidget *buildLinkRow(Glyph glyph, const QString &target, const QString &label);

    UrlLauncher *launcher_;
    QLabel *version_;
};

} // namespace app
