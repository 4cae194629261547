/*
 * Finds where the server's files live, puts the server folder in place and reads and edits its XML
 * configuration. initialize() picks one of three layouts, launcher, portable or installed, and has
 * to run before the configuration readers and writers, which check for the server folder. In the
 * launcher layout each configuration file has a mirror that is read first and written along with
 * the working file. Edits go to onvif.cfg and rtsp.cfg, and their values are then patched as text
 * into onvifrun.cfg if it exists. Failed configuration reads and writes surface as
 * ConfigException; a failed runtime patch deletes onvifrun.cfg instead.
 */
#include "services/config_service.h"

#include "platform/autostart_entry.h"
#include "platform/safe_file.h"
#include "platform/server_bundle.h"
#include "services/app_folders.h"
#include "services/config_document.h"
#include "services/log_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>

namespace app {

namespace {

constexpr char kLauncherMarker[] = "launcher.marker";
constexpr char kBundleName[] = "svcmod.oznfold";
constexpr char kPortableMarker[] = "portable.txt";
constexpr char kModuleFolder[] = "svcmod";
constexpr char kBundleVersionFile[] = ".bundle_version";
constexpr char kWriteTestFile[] = ".tavrix_write_test";
// ensureCredentials() replaces an account whose name or password still has this text.
constexpr char kPlaceholder[] = "__GENERATE_ON_FIRST_RUN__";
constexpr char kFactoryUser[] = "admin";
constexpr char kFactoryPassword[] = "qerbo";
constexpr char kDefaultStreamUri[] = "rtsp://192.168.1.100:554/screenlive";
constexpr char kBuiltinUsersFile[] = "onvif_builtin_users.cfg";

// generateCredentials() draws an index below 20 for this list and the next, so both must keep at
// least 20 entries.
const char *const kUserWords[] = {"shield", "guard",  "keeper", "warden", "sentry", "patrol", "falcon",
                                  "hawk",   "eagle",  "titan",  "armor",  "fort",   "castle", "tower",
                                  "beacon", "ranger", "scout",  "hunter", "shadow", "storm"};
const char *const kPasswordWords[] = {"defend", "protect", "secure", "guard",  "watch",  "shield", "patrol",
                                      "monitor", "detect", "alert",  "block",  "verify", "scan",   "track",
                                      "lock",    "cover",  "sweep",  "check",  "inspect", "control"};
// Characters that follow the password word: no look-alikes (0/O, 1/l/I).
constexpr char kPasswordTail[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

const QFileDevice::Permissions kSecretFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString join(const QString &folder, const char *name)
{
    return folder + '/' + QLatin1String(name);
}

QString readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConfigException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

void writeSecretFile(const QString &path, const QString &text)
{
    if (!writeFileAtomically(path, text.toUtf8(), kSecretFileMode))
        throw ConfigException(QStringLiteral("Cannot write %1").arg(path));
}

// Text of the first file of the pair that exists and is not empty, mirror
// first; the working file even when empty; else "".
QString readPreferred(const QString &mirror, const QString &working)
{
    if (!mirror.isEmpty() && QFileInfo::exists(mirror)) {
        const QString text = readWholeFile(mirror);
        if (!text.isEmpty())
            return text;
    }
    if (QFileInfo::exists(working))
        return readWholeFile(working);
    return QString();
}

std::optional<int> parseInteger(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    // Surrounding blanks are allowed: " 554 " gives 554. An empty text, "80a" or a number beyond
    // int gives none.
    const int value = text->trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString xmlEscape(const QString &text)
{
    return text.toHtmlEscaped();   // & < > " as entities; the file is UTF-8
}

// Every match of `re` between `from` and `to` replaced by what `make`
// returns for it; the result is inserted as it is.
QString replaceMatches(const QString &text, qsizetype from, qsizetype to, const QRegularExpression &re,
                       const std::function<QString(const QRegularExpressionMatch &)> &make)
{
    QString out;
    qsizetype last = 0;
    // The view is cut at `to` so that no match reaches past the section, while starting at the
    // offset `from` keeps the match positions valid for the whole text. With "a1b2c3", from 2, to
    // 4 and digits replaced by X, the match is at 3 and the result is "a1bXc3".
    auto it = re.globalMatch(QStringView(text).left(to), from);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += make(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

using Maker = std::function<QString(const QRegularExpressionMatch &)>;

QString replaceAll(const QString &text, const QString &pattern, const Maker &make)
{
    return replaceMatches(text, 0, text.size(), QRegularExpression(pattern), make);
}

// The section from the first `start` to the end of the next `end`.
bool findSection(const QString &text, const QString &start, const QString &end, qsizetype &from, qsizetype &to)
{
    from = text.indexOf(start);
    if (from < 0)
        return false;
    // The end is searched from the start mark on, so an earlier end mark is ignored. In x[a]y the
    // marks [ and ] give from 1 and to 4, `to` being one past the section.
    const qsizetype e = text.indexOf(end, from);
    if (e < 0)
        return false;
    to = e + end.size();
    return true;
}

QString replaceInSectionWith(const QString &text, const QString &start, const QString &end,
                             const QString &pattern, const Maker &make)
{
    qsizetype from = 0;
    qsizetype to = 0;
    if (!findSection(text, start, end, from, to))
        return text;
    return replaceMatches(text, from, to, QRegularExpression(pattern), make);
}

// The value goes in as it is, so a backslash followed by a digit in a password is not taken for a
// reference to a group, as it would be in a replacement string.
Maker literal(const QString &value)
{
    return [value](const QRegularExpressionMatch &) { return value; };
}

// group 1 + value + group 2
Maker between(const QString &value)
{
    // The pattern must have two groups around the part to replace; with groups A and B and the
    // value 1920, the text A1280B becomes A1920B.
    return [value](const QRegularExpressionMatch &m) { return m.captured(1) + value + m.captured(2); };
}

bool isWholeNumber(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\d+$"));
    return re.match(text).hasMatch();
}

bool isDecimalNumber(const QString &text)
{
    // 12 and 12.5 pass; "12.", ".5" and "-1" do not.
    static const QRegularExpression re(QStringLiteral("^\\d+(\\.\\d+)?$"));
    return re.match(text).hasMatch();
}

// A real number in the form the server writes it: whole numbers get the
// decimals appended ("10" -> "10.0"), a number with decimals stays as it is.
std::optional<QString> realForm(const std::optional<QString> &value, const char *decimals)
{
    if (!value || !isDecimalNumber(value->trimmed()))
        return std::nullopt;
    // With ".0", 25 becomes 25.0 and 12.5 is kept; with ".00", 3 becomes 3.00.
    const QString v = value->trimmed();
    return isWholeNumber(v) ? v + QLatin1String(decimals) : v;
}

std::optional<QString> wholeForm(const std::optional<QString> &value)
{
    // 25.0 or an empty text gives none, and the patch then leaves that value of the runtime copy
    // alone.
    if (!value || !isWholeNumber(value->trimmed()))
        return std::nullopt;
    return value->trimmed();
}

std::optional<QString> childText(const QDomElement &scope, const char *name)
{
    if (scope.isNull())
        return std::nullopt;
    const QDomElement e = ConfigDocument::firstIn(scope, QLatin1String(name));
    if (e.isNull())
        return std::nullopt;
    return ConfigDocument::text(e);
}

// The values of one profile that the runtime copy repeats.
struct ProfileValues {
    // A value that is missing or unusable stays empty, and its replacement is skipped. The frame
    // rate and quality are kept as read, since realForm() checks them when they are written.
    std::optional<QString> bitrate, framerate, width, height, gov, quality;
};

ProfileValues profileValues(const QDomElement &profile, bool sourceFirst)
{
    ProfileValues v;
    const QDomElement encoder = ConfigDocument::firstIn(profile, QStringLiteral("video_encoder"));
    const QDomElement source = ConfigDocument::firstIn(profile, QStringLiteral("video_source"));
    v.bitrate = wholeForm(childText(encoder, "bitrate_limit"));
    v.framerate = childText(encoder, "framerate");
    v.gov = wholeForm(childText(encoder, "gov_length"));
    v.quality = childText(encoder, "quality");
    // The first profile takes its size from video_source, with video_encoder filling in whichever
    // element is missing; the second reads video_encoder alone. The fallback looks at whether the
    // element exists, before wholeForm() checks the text.
    if (sourceFirst) {
        v.width = childText(source, "width");
        v.height = childText(source, "height");
    }
    if (!v.width)
        v.width = childText(encoder, "width");
    if (!v.height)
        v.height = childText(encoder, "height");
    v.width = wholeForm(v.width);
    v.height = wholeForm(v.height);
    return v;
}

// Rows for one profile's source and encoder configurations.
QString patchProfileSections(QString text, const ProfileValues &v, int n)
{
    // A section runs from the first mention of the token to the next closing tag of its list, so
    // the number n decides which configuration is changed: 1 for the first profile, 2 for the
    // second.
    const QString source = QStringLiteral("VideoSourceConfigurationToken_%1").arg(n);
    const QString encoder = QStringLiteral("VideoEncoderConfigurationToken_%1").arg(n);
    const QString sourceEnd = QStringLiteral("</VideoSourceConfigurations>");
    const QString encoderEnd = QStringLiteral("</VideoEncoderConfigurations>");
    // Width and height change as a pair or not at all, so that the copy does not end up with a
    // mixed resolution.
    const bool size = v.width && v.height;
    if (size)
        text = replaceInSectionWith(text, source, sourceEnd, QStringLiteral("width=\"\\d+\" height=\"\\d+\""),
                                    literal(QStringLiteral("width=\"%1\" height=\"%2\"").arg(*v.width, *v.height)));
    if (v.bitrate)
        text = replaceInSectionWith(text, encoder, encoderEnd, QStringLiteral("<tt:BitrateLimit>\\d+</tt:BitrateLimit>"),
                                    literal(QStringLiteral("<tt:BitrateLimit>%1</tt:BitrateLimit>").arg(*v.bitrate)));
    if (const auto f = realForm(v.framerate, ".0"))
        text = replaceInSectionWith(text, encoder, encoderEnd,
                                    QStringLiteral("<tt:FrameRateLimit>[\\d.]+</tt:FrameRateLimit>"),
                                    literal(QStringLiteral("<tt:FrameRateLimit>%1</tt:FrameRateLimit>").arg(*f)));
    if (size) {
        text = replaceInSectionWith(text, encoder, encoderEnd, QStringLiteral("<tt:Width>\\d+</tt:Width>"),
                                    literal(QStringLiteral("<tt:Width>%1</tt:Width>").arg(*v.width)));
        text = replaceInSectionWith(text, encoder, encoderEnd, QStringLiteral("<tt:Height>\\d+</tt:Height>"),
                                    literal(QStringLiteral("<tt:Height>%1</tt:Height>").arg(*v.height)));
    }
    if (v.gov)
        text = replaceInSectionWith(text, encoder, encoderEnd, QStringLiteral("GovLength=\"\\d+\""),
                                    literal(QStringLiteral("GovLength=\"%1\"").arg(*v.gov)));
    if (const auto q = realForm(v.quality, ".00"))
        text = replaceInSectionWith(text, encoder, encoderEnd, QStringLiteral("<tt:Quality>[\\d.]+</tt:Quality>"),
                                    literal(QStringLiteral("<tt:Quality>%1</tt:Quality>").arg(*q)));
    return text;
}

// The address is appended without escaping, so the caller must pass it as it stands in XML text;
// ensureSecondProfile() takes it straight from the file. The block has no line feed at either end,
// which the insertion relies on.
QString secondProfileBlock(const QString &streamUri)
{
    return QStringLiteral("  <profile>\n"
                          "    <video_source>\n"
                          "      <width>1280</width>\n"
                          "      <height>720</height>\n"
                          "    </video_source>\n"
                          "    <video_encoder>\n"
                          "      <width>1280</width>\n"
                          "      <height>720</height>\n"
                          "      <quality>3</quality>\n"
                          "      <session_timeout>10</session_timeout>\n"
                          "      <framerate>10</framerate>\n"
                          "      <encoding_interval>1</encoding_interval>\n"
                          "      <bitrate_limit>512</bitrate_limit>\n"
                          "      <encoding>H264</encoding>\n"
                          "      <h264>\n"
                          "        <gov_length>15</gov_length>\n"
                          "        <h264_profile>Baseline</h264_profile>\n"
                          "      </h264>\n"
                          "    </video_encoder>\n"
                          "    <audio_source/>\n"
                          "    <stream_uri append_params=\"0\">") +
           streamUri + QStringLiteral("</stream_uri>\n  </profile>");
}

// Sets the account in the root's own first "user" and switches
// authentication on; false when the document has no such user.
bool writeAccount(ConfigDocument &doc, const OnvifCredentials &account)
{
    const QDomElement user = ConfigDocument::firstChild(doc.root(), QStringLiteral("user"));
    if (user.isNull())
        return false;
    const QDomElement name = ConfigDocument::firstChild(user, QStringLiteral("username"));
    const QDomElement password = ConfigDocument::firstChild(user, QStringLiteral("password"));
    // A missing username or password element is not added; the rest is still set and the result is
    // true.
    if (!name.isNull())
        doc.setText(name, account.username);
    if (!password.isNull())
        doc.setText(password, account.password);
    doc.setRootValue(QStringLiteral("need_auth"), QStringLiteral("1"));
    return true;
}

} // namespace

ConfigService &ConfigService::instance()
{
    static ConfigService service;
    return service;
}

ConfigService::ConfigService(const QString &exeFolder, QObject *parent) : QObject(parent), exeFolder_(exeFolder) {}

// ---- layout and folders ----------------------------------------------------

QString ConfigService::localAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString ConfigService::defaultExecutablePath()
{
    return QCoreApplication::applicationFilePath();
}

void ConfigService::initialize()
{
    const QString exe = exeFolder_.isEmpty() ? exeFolder() : exeFolder_;
    const QDir exeDir(exe);
    // Either file marks the launcher layout, which takes precedence over the other two.
    isLauncherLayout_ = exeDir.exists(QLatin1String(kLauncherMarker)) || exeDir.exists(QLatin1String(kBundleName));
    isPortable_ = false;
    if (!isLauncherLayout_) {
        // portable.txt decides alone. Otherwise a server folder beside the program counts as
        // portable only when the program's folder can be written, because the data folder is
        // created there.
        if (exeDir.exists(QLatin1String(kPortableMarker)))
            isPortable_ = true;
        else if (QFileInfo(join(exe, kModuleFolder)).isDir())
            isPortable_ = isDirectoryWritable(exe);
    }

    // Everything after this branch builds its paths from the data and server folders set here.
    if (isLauncherLayout_) {
        dataDirectory_ = appSupportFolder();
        serviceDirectory_ = localAppDataFolder() + QStringLiteral("/OZSys/svc");
        deployServiceModule(join(exe, kBundleName), serviceDirectory_);
    } else if (isPortable_) {
        dataDirectory_ = exe + QStringLiteral("/data");
        if (!QDir().mkpath(dataDirectory_))
            throw ConfigException(QStringLiteral("Cannot create %1").arg(dataDirectory_));
        serviceDirectory_ = join(exe, kModuleFolder);
    } else {
        dataDirectory_ = appSupportFolder();
        serviceDirectory_ = join(dataDirectory_, kModuleFolder);
        // An existing server folder is kept, because it holds the configuration as edited by
        // earlier runs; the copy is made when there is none.
        if (!QFileInfo(serviceDirectory_).isDir())
            copyServiceModule();
    }

    // The built-in accounts' file holds the factory passwords: its owner's
    // only, however the server folder came (an unpacking, a copy, an older
    // version that left it readable by all).
    QFile::setPermissions(join(serviceDirectory_, kBuiltinUsersFile), kSecretFileMode);

    // configDirectory_ must be set before syncConfigFiles(), which builds the mirror paths from
    // it.
    if (isLauncherLayout_) {
        configDirectory_ = appSupportFolder();
        syncConfigFiles();
    } else {
        configDirectory_ = dataDirectory_;
    }
    initialized_ = true;
    // Both steps edit the stored configuration and do nothing when the account is already a
    // personal one or two profiles exist, so each start can repeat them.
    ensureCredentials();
    ensureSecondProfile();
}

void ConfigService::requireFolders() const
{
    // The test is the server folder and not initialized_, because syncConfigFiles() reaches
    // patchRuntimeConfig() and the readers while initialize() has not set that flag yet.
    requireInitialized(!serviceDirectory_.isEmpty(), "ConfigService");
}

QString ConfigService::onvifConfigFile() const { return serviceDirectory_ + QStringLiteral("/onvif.cfg"); }
QString ConfigService::rtspConfigFile() const { return serviceDirectory_ + QStringLiteral("/rtsp.cfg"); }
QString ConfigService::onvifRunConfigFile() const { return serviceDirectory_ + QStringLiteral("/onvifrun.cfg"); }
// The mirrors are read and written in the launcher layout alone; the other layouts work directly
// on the server's files.
QString ConfigService::mirrorOnvifConfigFile() const { return configDirectory_ + QStringLiteral("/onvif.cfg"); }
QString ConfigService::mirrorRtspConfigFile() const { return configDirectory_ + QStringLiteral("/rtsp.cfg"); }
QString ConfigService::launcherPathFile() const { return configDirectory_ + QStringLiteral("/launcher.path"); }

bool ConfigService::isDirectoryWritable(const QString &folder)
{
    const QString path = join(folder, kWriteTestFile);
    QFile file(path);
    // Creating a real file also catches what permission bits do not show, such as a read-only
    // volume.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write("test", 4) == 4;
    file.close();
    // The removal stands first so that the test file is deleted even after a failed write; a file
    // that cannot be deleted counts as not writable.
    return QFile::remove(path) && written;
}

std::optional<QString> ConfigService::readLauncherPath()
{
    if (!isLauncherLayout_)
        return std::nullopt;
    QString path;
    QFile file(launcherPathFile());
    if (file.open(QIODevice::ReadOnly))
        path = QString::fromUtf8(file.readAll()).trimmed();
    // A program moved or removed since it was saved would leave the login
    // start pointing nowhere.
    if (!isStartableProgram(path))
        path = defaultExecutablePath();
    launcherExecutablePath_ = path;
    return path;
}

void ConfigService::saveLauncherPath(const QString &path)
{
    if (!isLauncherLayout_)
        return;
    launcherExecutablePath_ = path;
    writeFileAtomically(launcherPathFile(), path.toUtf8());
}

void ConfigService::deployServiceModule(const QString &bundlePath, const QString &serviceFolder)
{
    // launcher.marker can select this layout without a bundle; the server folder then stays as it
    // is.
    if (!QFileInfo::exists(bundlePath))
        return;
    const QByteArray archive = [&] {
        QFile file(bundlePath);
        if (!file.open(QIODevice::ReadOnly))
            throw ConfigException(QStringLiteral("Cannot read %1: %2").arg(bundlePath, file.errorString()));
        return file.readAll();
    }();
    ServerBundle bundle;
    try {
        // The whole archive is decoded before the old folder is touched, so a damaged bundle
        // throws while the installed server is still in place.
        bundle = ServerBundle::decode(archive);
    } catch (const BundleError &e) {
        throw ConfigException(QString::fromUtf8(e.what()));
    }
    const BundleEntry *versionEntry = bundle.find(QLatin1String(kBundleVersionFile));
    // A bundle without a version entry is told apart by its size: 1048576 bytes give the version
    // "1048576".
    const QString version = versionEntry ? QString::fromLatin1(versionEntry->data).trimmed()
                                         : QString::number(archive.size());

    const QString marker = join(serviceFolder, kBundleVersionFile);
    QFile installed(marker);
    if (installed.open(QIODevice::ReadOnly) && QString::fromUtf8(installed.readAll()).trimmed() == version)
        return;
    // Windows refuses to delete an open file, so the marker is closed before the folder goes.
    installed.close();

    QDir folder(serviceFolder);
    // The old folder is removed whole so that files missing from the new bundle do not linger.
    // That includes the working configuration, which syncConfigFiles() writes back from the
    // mirrors.
    if (folder.exists() && !folder.removeRecursively())
        throw ConfigException(QStringLiteral("Cannot delete the server folder %1").arg(serviceFolder));
    try {
        bundle.unpackInto(serviceFolder);
    } catch (const BundleError &e) {
        throw ConfigException(QString::fromUtf8(e.what()));
    }
    // For a bundle without a version entry this file holds the size, and without it the next start
    // would unpack again.
    if (!writeFileAtomically(marker, version.toUtf8()))
        throw ConfigException(QStringLiteral("Cannot write %1").arg(marker));
    // The folder holds the account in its configuration: only its owner may
    // look inside.
    QFile::setPermissions(serviceFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void ConfigService::copyServiceModule()
{
    const QString source = join(exeFolder_.isEmpty() ? exeFolder() : exeFolder_, kModuleFolder);
    if (!QFileInfo(source).isDir())
        return;
    const std::function<void(const QString &, const QString &)> copyFolder = [&](const QString &from,
                                                                                  const QString &to) {
        if (!QDir().mkpath(to))
            throw ConfigException(QStringLiteral("Cannot create %1").arg(to));
        const QFileInfoList items =
            QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &item : items) {
            const QString target = to + '/' + item.fileName();
            // Links are skipped before the folder test, as isDir() follows them and a link to a
            // parent folder would recurse without end.
            if (item.isSymLink())
                continue;
            if (item.isDir()) {
                copyFolder(item.absoluteFilePath(), target);
            } else if (item.isFile()) {
                // QFile::copy() refuses to overwrite, so an existing target goes first.
                QFile::remove(target);
                if (!QFile::copy(item.absoluteFilePath(), target))
                    throw ConfigException(QStringLiteral("Cannot copy %1").arg(item.absoluteFilePath()));
            }
        }
    };
    copyFolder(source, serviceDirectory_);
}

// ---- reading ---------------------------------------------------------------

QString ConfigService::readOnvifConfig() const
{
    requireFolders();
    // Outside the launcher layout the mirror's path is passed as empty, which makes
    // readPreferred() go straight to the working file. No file at all gives an empty text, which
    // the callers take as not configured.
    return readPreferred(isLauncherLayout_ ? mirrorOnvifConfigFile() : QString(), onvifConfigFile());
}

QString ConfigService::readRtspConfig() const
{
    requireFolders();
    return readPreferred(isLauncherLayout_ ? mirrorRtspConfigFile() : QString(), rtspConfigFile());
}

std::optional<OnvifCredentials> ConfigService::readCredentials() const
{
    // Malformed XML throws from ConfigDocument, while a missing file, user, name or password gives
    // none. Elements that are present but empty give an account with empty texts.
    const QString text = readRtspConfig();
    if (text.isEmpty())
        return std::nullopt;
    const ConfigDocument doc(text, QStringLiteral("rtsp.cfg"));
    // The root's own accounts: a proxy's "user" names a remote account.
    const QDomElement user = ConfigDocument::firstChild(doc.root(), QStringLiteral("user"));
    if (user.isNull())
        return std::nullopt;
    const QDomElement name = ConfigDocument::firstChild(user, QStringLiteral("username"));
    const QDomElement password = ConfigDocument::firstChild(user, QStringLiteral("password"));
    if (name.isNull() || password.isNull())
        return std::nullopt;
    return OnvifCredentials{ConfigDocument::text(name), ConfigDocument::text(password)};
}

std::optional<QString> ConfigService::readServerIp() const
{
    const QString text = readOnvifConfig();
    if (text.isEmpty())
        return std::nullopt;
    return ConfigDocument(text, QStringLiteral("onvif.cfg")).firstText(QStringLiteral("server_ip"));
}

std::optional<int> ConfigService::readHttpPort() const
{
    const QString text = readOnvifConfig();
    if (text.isEmpty())
        return std::nullopt;
    return parseInteger(ConfigDocument(text, QStringLiteral("onvif.cfg")).firstText(QStringLiteral("http_port")));
}

std::optional<int> ConfigService::readRtspPort() const
{
    const QString text = readRtspConfig();
    if (text.isEmpty())
        return std::nullopt;
    return parseInteger(ConfigDocument(text, QStringLiteral("rtsp.cfg")).firstText(QStringLiteral("rtsp_port")));
}

int ConfigService::serverHttpPort() const
{
    constexpr int kServerDefault = 8000;
    const QString text = readOnvifConfig();
    if (text.isEmpty())
        return kServerDefault;
    const ConfigDocument doc(text, QStringLiteral("onvif.cfg"));
    // The first of the two elements that exists decides, even if its text is unusable: http_port
    // "abc" with server_port 9000 gives 8000, and so does http_port 0. server_port counts when
    // http_port is absent.
    for (const char *name : {"http_port", "server_port"}) {
        const auto value = doc.firstText(QLatin1String(name));
        if (!value)
            continue;
        const auto port = parseInteger(value);
        return port && *port > 0 && *port <= 65535 ? *port : kServerDefault;
    }
    return kServerDefault;
}

QString ConfigService::serverProbeHost() const
{
    const auto ip = readServerIp();
    return ip && !ip->trimmed().isEmpty() ? ip->trimmed() : QStringLiteral("127.0.0.1");
}

std::optional<OnvifCredentials> ConfigService::takeGeneratedCredentials()
{
    // Copied out before the reset, so the pair is handed over once and a second call gets none.
    auto pair = pendingGeneratedCredentials_;
    pendingGeneratedCredentials_.reset();
    return pair;
}

// ---- writing ---------------------------------------------------------------

void ConfigService::writeOnvifConfig(const QString &text)
{
    requireFolders();
    writeSecretFile(onvifConfigFile(), text);
    if (isLauncherLayout_)
        writeSecretFile(mirrorOnvifConfigFile(), text);
    // Last, because the patch reads the configuration back through readOnvifConfig(), which
    // prefers the mirror; run before the mirror is written, it would carry the old values.
    patchRuntimeConfig();
}

void ConfigService::writeRtspConfig(const QString &text)
{
    requireFolders();
    writeSecretFile(rtspConfigFile(), text);
    // readRtspConfig() prefers the mirror too, so without this write later readers would miss the
    // edit and the next syncConfigFiles() would undo it.
    if (isLauncherLayout_)
        writeSecretFile(mirrorRtspConfigFile(), text);
    patchRuntimeConfig();
}

void ConfigService::deleteRuntimeConfig()
{
    requireFolders();
    const QString path = onvifRunConfigFile();
    // A file left behind would still win over onvif.cfg, so a failed removal throws; having no
    // file is fine.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw ConfigException(QStringLiteral("Cannot delete %1").arg(path));
}

void ConfigService::saveCredentials(const QString &username, const QString &password)
{
    // The limit counts UTF-8 bytes, so an é takes two. It is tested before the first write, so a
    // refused account changes no file.
    if (username.toUtf8().size() > kMaxAccountLength || password.toUtf8().size() > kMaxAccountLength)
        throw ConfigException(QStringLiteral("User name and password may have at most %1 characters")
                                  .arg(kMaxAccountLength));
    const OnvifCredentials account{username, password};
    const QString onvif = readOnvifConfig();
    if (!onvif.isEmpty()) {
        ConfigDocument doc(onvif, QStringLiteral("onvif.cfg"));
        if (writeAccount(doc, account))
            writeOnvifConfig(doc.toString());
    }
    const QString rtsp = readRtspConfig();
    if (!rtsp.isEmpty()) {
        ConfigDocument doc(rtsp, QStringLiteral("rtsp.cfg"));
        if (writeAccount(doc, account))
            writeRtspConfig(doc.toString());
    }
    // patchRuntimeConfig(), run by the writes above, does not carry the account, so it is patched
    // apart.
    patchRuntimeAccount(account);
}

// The server prefers onvifrun.cfg to onvif.cfg: its first account and its
// authentication switch follow the new account too.
void ConfigService::patchRuntimeAccount(const OnvifCredentials &account)
{
    const QString path = onvifRunConfigFile();
    if (!QFileInfo::exists(path))
        return;
    try {
        QString text = readWholeFile(path);
        const QString start = QStringLiteral("<user>");
        const QString end = QStringLiteral("</user>");
        // The section ends at the first closing user tag, so further accounts in the copy are left
        // alone. The texts are escaped because this edit works on raw XML, where a plain & or an
        // opening angle bracket in a password would break the file.
        text = replaceInSectionWith(text, start, end, QStringLiteral("<username>[^<]*</username>"),
                                    literal(QStringLiteral("<username>%1</username>").arg(xmlEscape(account.username))));
        text = replaceInSectionWith(text, start, end, QStringLiteral("<password>[^<]*</password>"),
                                    literal(QStringLiteral("<password>%1</password>").arg(xmlEscape(account.password))));
        text = replaceAll(text, QStringLiteral("<need_auth>[^<]*</need_auth>"),
                          literal(QStringLiteral("<need_auth>1</need_auth>")));
        writeSecretFile(path, text);
    } catch (...) {
        // A copy that could not be brought up to date is removed, so the server does not go on
        // with the old account.
        QFile::remove(path);
    }
}

void ConfigService::saveServerIp(const QString &address)
{
    const QString onvif = readOnvifConfig();
    if (onvif.isEmpty())
        return;
    ConfigDocument doc(onvif, QStringLiteral("onvif.cfg"));
    const QDomElement ip = doc.first(QStringLiteral("server_ip"));
    if (!ip.isNull())
        doc.setText(ip, address);
    const int port = readRtspPort().value_or(554);
    const QString uri = QStringLiteral("rtsp://%1:%2/screenlive").arg(address).arg(port);
    const QDomNodeList uris = doc.root().elementsByTagName(QStringLiteral("stream_uri"));
    for (int i = 0; i < uris.size(); ++i)
        doc.setText(uris.at(i).toElement(), uri);
    writeOnvifConfig(doc.toString());

    const QString rtsp = readRtspConfig();
    if (rtsp.isEmpty())
        return;
    ConfigDocument rdoc(rtsp, QStringLiteral("rtsp.cfg"));
    const QDomElement rip = rdoc.first(QStringLiteral("serverip"));
    if (!rip.isNull())
        rdoc.setText(rip, address);
    writeRtspConfig(rdoc.toString());
}

namespace {

constexpr char kStreamPath[] = "screenlive";

// Whether the server applies an output rule with this url pattern to
// `path`: an empty pattern matches every path, "*.ext" a suffix, anything
// else a part of the path.
bool outputRuleMatches(const QString &pattern, const QString &path)
{
    if (pattern.isEmpty())
        return true;
    // "*.live" leaves the suffix ".live", and the path must be longer than it, so a path that is
    // just the suffix does not match. A pattern such as "screen" matches screenlive as a part of
    // it, with case counting.
    if (pattern.startsWith(QLatin1String("*.")))
        return path.size() > pattern.size() - 1 && path.endsWith(pattern.mid(1));
    return path.contains(pattern);
}

// The output rule the server applies to the stream, or a null element.
QDomElement streamOutputRule(const ConfigDocument &rtsp)
{
    for (QDomElement o = rtsp.root().firstChildElement(QStringLiteral("output")); !o.isNull();
         o = o.nextSiblingElement(QStringLiteral("output"))) {
        const QDomElement url = ConfigDocument::firstChild(o, QStringLiteral("url"));
        // A rule without a url element is handled as an empty pattern and so matches. The search
        // stops at the first match, so a general rule placed first hides the later ones.
        if (outputRuleMatches(url.isNull() ? QString() : ConfigDocument::text(url).trimmed(),
                              QLatin1String(kStreamPath)))
            return o;
    }
    return QDomElement();
}

} // namespace

bool ConfigService::saveBitrateLimit(int kbits)
{
    bool stored = false;
    const QString rtsp = readRtspConfig();
    if (!rtsp.isEmpty()) {
        ConfigDocument doc(rtsp, QStringLiteral("rtsp.cfg"));
        QDomElement rule = streamOutputRule(doc);
        if (!rule.isNull()) {
            // Missing video and bitrate elements are added to the matching rule. The elements are
            // handles into the tree of `doc`, so the text written below contains them.
            QDomElement video = ConfigDocument::firstChild(rule, QStringLiteral("video"));
            if (video.isNull())
                video = rule.appendChild(rule.ownerDocument().createElement(QStringLiteral("video"))).toElement();
            QDomElement bitrate = ConfigDocument::firstChild(video, QStringLiteral("bitrate"));
            if (bitrate.isNull())
                bitrate = video.appendChild(video.ownerDocument().createElement(QStringLiteral("bitrate"))).toElement();
            doc.setText(bitrate, QString::number(kbits));
            writeRtspConfig(doc.toString());
            stored = true;
        }
    }
    const QString onvif = readOnvifConfig();
    if (onvif.isEmpty())
        return stored;
    ConfigDocument doc(onvif, QStringLiteral("onvif.cfg"));
    const QDomElement limit = doc.first(QStringLiteral("bitrate_limit"));
    // Here an element is changed if present and not added. The file is written in either case,
    // which also refreshes the runtime copy.
    if (!limit.isNull()) {
        doc.setText(limit, QString::number(kbits));
        stored = true;
    }
    writeOnvifConfig(doc.toString());
    return stored;
}

int ConfigService::defaultStreamBitrate()
{
    // Taken from config/rtsp.cfg when the build is configured.
    return OZ_DEFAULT_STREAM_KBITS;
}

std::optional<int> ConfigService::readStreamBitrate() const
{
    const QString rtsp = readRtspConfig();
    if (rtsp.isEmpty())
        return std::nullopt;
    const ConfigDocument doc(rtsp, QStringLiteral("rtsp.cfg"));
    const QDomElement rule = streamOutputRule(doc);
    const QDomElement video = rule.isNull() ? QDomElement() : ConfigDocument::firstChild(rule, QStringLiteral("video"));
    const QDomElement bitrate = video.isNull() ? QDomElement() : ConfigDocument::firstChild(video, QStringLiteral("bitrate"));
    if (bitrate.isNull())
        return std::nullopt;
    return parseInteger(ConfigDocument::text(bitrate));
}

// The launcher layout keeps the user's configuration in mirrors that
// survive a new unpacking of the server bundle. onvifrun.cfg is not
// deleted here: it holds what ONVIF clients changed, which the server
// saves there; the values of the program's own edits are carried into it
// instead.
void ConfigService::syncConfigFiles()
{
    if (!isLauncherLayout_)
        return;
    bool changed = false;
    const auto sync = [&changed](const QString &mirror, const QString &working) {
        if (QFileInfo::exists(mirror)) {
            const QString text = readWholeFile(mirror);
            // A mirror with text wins over a working file that is missing or differs; an empty
            // mirror changes nothing. Equal texts are not rewritten, so `changed` tells whether
            // the server's files got new content.
            if (!text.isEmpty() && (!QFileInfo::exists(working) || readWholeFile(working) != text)) {
                writeSecretFile(working, text);
                changed = true;
            }
        } else if (QFileInfo::exists(working)) {
            // Without a mirror yet, it starts as a copy of the working file. This does not set
            // `changed`, as the server's file keeps its content.
            const QString text = readWholeFile(working);
            if (!text.isEmpty())
                writeSecretFile(mirror, text);
        }
    };
    sync(mirrorOnvifConfigFile(), onvifConfigFile());
    sync(mirrorRtspConfigFile(), rtspConfigFile());
    if (!changed)
        return;
    patchRuntimeConfig();
    // The account is read back after both files agree, since patchRuntimeConfig() leaves it out.
    if (const std::optional<OnvifCredentials> account = readCredentials())
        patchRuntimeAccount(*account);
}

// ---- generated account and second profile ----------------------------------

OnvifCredentials ConfigService::generateCredentials()
{
    QRandomGenerator *random = QRandomGenerator::system();   // the OS random source
    const QString userWord = QLatin1String(kUserWords[random->bounded(20)]);
    const QString passwordWord = QLatin1String(kPasswordWords[random->bounded(20)]);
    // The upper bound is excluded, so the digit is 1 to 9. It is written twice: falcon and 7 give
    // falcon77.
    const int a = random->bounded(1, 10);
    const int b = random->bounded(1, 10);
    OnvifCredentials pair;
    pair.username = userWord + QString::number(a) + QString::number(a);
    pair.password = passwordWord + QString::number(b) + QString::number(b);
    const int tailSize = int(sizeof kPasswordTail) - 1;
    // A short password is filled up with random characters to the minimum length; one that is long
    // enough already gets none.
    while (pair.password.size() < kMinGeneratedPasswordLength)
        pair.password += QLatin1Char(kPasswordTail[random->bounded(tailSize)]);
    return pair;
}

void ConfigService::ensureCredentials()
{
    const auto stored = readCredentials();
    if (!stored)
        return;
    // One placeholder in either field is enough, while the factory account counts when both fields
    // match, so a user who kept the name with a password of their own is left alone.
    const bool placeholder = stored->username == QLatin1String(kPlaceholder) ||
                             stored->password == QLatin1String(kPlaceholder);
    const bool factory = stored->username == QLatin1String(kFactoryUser) &&
                         stored->password == QLatin1String(kFactoryPassword);
    if (!placeholder && !factory)
        return;
    const OnvifCredentials pair = generateCredentials();
    saveCredentials(pair.username, pair.password);
    // Set after the save, so a pair that could not be stored is not offered through
    // takeGeneratedCredentials().
    pendingGeneratedCredentials_ = pair;
    logQuietly(LogLevel::info, QStringLiteral("[ConfigService] Generated new secure ONVIF/RTSP credentials. "
                                              "Check the application to view them."));
}

void ConfigService::ensureSecondProfile()
{
    const QString text = readOnvifConfig();
    if (text.isEmpty())
        return;
    const ConfigDocument doc(text, QStringLiteral("onvif.cfg"));
    int profiles = 0;
    for (QDomElement e = doc.root().firstChildElement(QStringLiteral("profile")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("profile")))
        ++profiles;
    if (profiles >= 2)
        return;
    static const QRegularExpression uriPattern(QStringLiteral("<stream_uri[^>]*>([^<]+)</stream_uri>"));
    const QRegularExpressionMatch m = uriPattern.match(text);
    // The captured text is still escaped as in the file, which is the form secondProfileBlock()
    // needs.
    const QString uri = m.hasMatch() ? m.captured(1) : QLatin1String(kDefaultStreamUri);
    const QString close = QStringLiteral("</profile>");
    const qsizetype at = text.indexOf(close);
    if (at < 0)
        return;
    const qsizetype split = at + close.size();
    // Inserted as text right behind the first profile, so the rest of the file keeps its own
    // spacing, which a pass through ConfigDocument would change.
    const QString updated = text.left(split) + '\n' + secondProfileBlock(uri) + text.mid(split);
    // writeOnvifConfig() is not used, because it patches onvifrun.cfg, and a patch replaces values
    // in sections that exist but cannot add a profile. The copy is deleted instead, so that the
    // server starts from onvif.cfg.
    writeSecretFile(onvifConfigFile(), updated);
    if (isLauncherLayout_)
        writeSecretFile(mirrorOnvifConfigFile(), updated);
    deleteRuntimeConfig();
}

QString ConfigService::replaceInSection(const QString &text, const QString &start, const QString &end,
                                        const QString &pattern, const QString &replacement)
{
    qsizetype from = 0;
    qsizetype to = 0;
    if (!findSection(text, start, end, from, to))
        return text;
    QString section = text.mid(from, to - from);
    // The replacement is a regular expression replacement here, so \1 and the like insert captured
    // groups, unlike in replaceInSectionWith(). The section is cut out first, so ^ and $ refer to
    // its own ends.
    section.replace(QRegularExpression(pattern), replacement);
    return text.left(from) + section + text.mid(to);
}

void ConfigService::patchRuntimeConfig()
{
    requireFolders();
    const QString runPath = onvifRunConfigFile();
    // Without a runtime copy the server reads onvif.cfg itself, and there is nothing to carry
    // over.
    if (!QFileInfo::exists(runPath))
        return;
    try {
        const QString onvif = readOnvifConfig();
        if (onvif.isEmpty())
            return;
        const ConfigDocument doc(onvif, QStringLiteral("onvif.cfg"));
        QList<QDomElement> profiles;
        for (QDomElement e = doc.root().firstChildElement(QStringLiteral("profile")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("profile")))
            profiles.append(e);
        // Without a profile this element is null, its values are all none and the replacements
        // below that use them are skipped.
        const QDomElement p1 = doc.first(QStringLiteral("profile"));
        const ProfileValues v1 = profileValues(p1, true);
        const std::optional<QString> streamUri = childText(p1, "stream_uri");
        const std::optional<QString> serverIp = doc.firstText(QStringLiteral("server_ip"));

        QString text = readWholeFile(runPath);
        if (const auto f = realForm(v1.framerate, ".0")) {
            text = replaceAll(text, QStringLiteral("<Framerate>[\\d.]+</Framerate>"),
                              literal(QStringLiteral("<Framerate>%1</Framerate>").arg(*f)));
            text = replaceAll(text, QStringLiteral("<trt:MaxFramerate>[\\d.]+</trt:MaxFramerate>"),
                              literal(QStringLiteral("<trt:MaxFramerate>%1</trt:MaxFramerate>").arg(*f)));
        }
        if (v1.width && v1.height) {
            // The width goes first and the height pattern matches whatever width stands before it,
            // so the second pass works on the result of the first. \s* admits the line breaks and
            // indentation between the tags.
            text = replaceAll(text, QStringLiteral("(<Resolution>\\s*<Width>)\\d+(</Width>)"), between(*v1.width));
            text = replaceAll(text, QStringLiteral("(<Resolution>\\s*<Width>\\d+</Width>\\s*<Height>)\\d+(</Height>)"),
                              between(*v1.height));
            text = replaceAll(text, QStringLiteral("(<trt:MaxResolution>\\s*<tt:Width>)\\d+(</tt:Width>)"),
                              between(*v1.width));
            text = replaceAll(text,
                              QStringLiteral("(<trt:MaxResolution>\\s*<tt:Width>\\d+</tt:Width>\\s*<tt:Height>)\\d+(</tt:Height>)"),
                              between(*v1.height));
        }
        text = patchProfileSections(text, v1, 1);
        if (profiles.size() >= 2) {
            const QDomElement e2 = ConfigDocument::firstIn(profiles.at(1), QStringLiteral("video_encoder"));
            if (!e2.isNull())
                text = patchProfileSections(text, profileValues(profiles.at(1), false), 2);
        }
        if (serverIp)
            text = replaceAll(text, QStringLiteral("<server_ip>[^<]+</server_ip>"),
                              literal(QStringLiteral("<server_ip>%1</server_ip>").arg(xmlEscape(*serverIp))));
        // Each filled stream_uri in the copy gets the first profile's address, and its attributes
        // are replaced by append_params 0 along with it. The address was decoded when it was read,
        // so it is escaped again.
        if (streamUri)
            text = replaceAll(text, QStringLiteral("<stream_uri[^>]*>[^<]+</stream_uri>"),
                              literal(QStringLiteral("<stream_uri append_params=\"0\">%1</stream_uri>")
                                          .arg(xmlEscape(*streamUri))));
        // Written in one go at the end, so an exception on the way leads to the removal below and
        // not to a half-patched copy.
        writeSecretFile(runPath, text);
    } catch (...) {
        // The server then starts again from onvif.cfg.
        QFile::remove(runPath);
    }
}

} // namespace app
