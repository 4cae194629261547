/*
 * Runs an update check as a chain of asynchronous steps: fetch the manifest, compare versions,
 * download the package, verify its SHA-256 and install it through pkexec. A shared Check carries
 * the network client, TLS settings, manifest and paths from step to step, and the callbacks keep
 * it alive. A step that cannot go on calls fail, which logs, sets the error state and calls
 * finish; finish releases the client and runs the caller's callback. state_ belongs to the
 * service, not to one check, and is announced through stateChanged.
 */
#include "services/update_service.h"

#include "platform/command_runner.h"
#include "platform/http_call.h"
#include "services/app_wide.h"
#include "services/json_file.h"
#include "services/side_log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>

#include <unistd.h>

namespace app {

namespace {

// An error raised by the check itself; logged as "Exception: <message>".
QString exceptionText(const QString &message)
{
    return QStringLiteral("Exception: ") + message;
}

// The running executable's "1.0.81+85" as "1.0.81.85".
QString versionWithBuild()
{
    const QString version = QCoreApplication::applicationVersion();
    const qsizetype plus = version.indexOf('+');
    if (plus < 0)
        return version;
    // A plus with nothing after it is dropped: "1.0.81+" gives "1.0.81", without a trailing dot.
    const QString build = version.mid(plus + 1);
    return build.isEmpty() ? version.left(plus) : version.left(plus) + '.' + build;
}

// The body as text by the charset of its Content-Type: UTF-8 for JSON
// without one, Latin-1 for anything else without one or with an unknown one.
QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray charset;
    const QList<QByteArray> parts = contentType.split(';');
    // Starts at 1 because part 0 is the media type. The name is matched without regard to case,
    // quotes around the value are removed, and the last charset wins if there are several.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (part.toLower().startsWith("charset="))
            charset = part.mid(8).trimmed().replace('"', QByteArray());
    }
    if (charset.isEmpty())
        charset = parts.value(0).trimmed().toLower() == "application/json" ? "utf-8" : "latin1";
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    return decoder.decode(body);
}

QString fileSha256(const QString &path)
{
    QFile file(path);
    // An empty result means the file could not be opened or read. A real hash is 64 lower-case hex
    // digits, which is why callers lower the manifest's checksum before comparing.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// An address as the log shows it: without user name and password.
QString loggable(const QString &address)
{
    return QUrl(address).toString(QUrl::RemoveUserInfo);
}

bool isHttps(const QString &address)
{
    const QUrl url(address);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

struct Manifest {
    QString version;
    QString installerUrl;
    QString checksum;
};

} // namespace

// State of one check, held by shared_ptr because it must outlast the function that started a
// request and last until its callback has run.
struct UpdateService::Check {
    std::unique_ptr<QNetworkAccessManager> network;
    QSslConfiguration tls;
    std::function<void()> done;
    Manifest manifest;
    QString folder;    // the private download folder
    QString package;   // the package in it
};

UpdateOptions UpdateOptions::defaults()
{
    UpdateOptions o;
    o.manifestUrl = OutsideServices::current().updateManifestUrl;
    o.installedVersion = versionWithBuild();
    o.temporaryFolder = QDir::tempPath();
    o.log = &writeUpdateLog;
    // _exit ends the process at once, without running destructors or exit handlers, so anything
    // that must be done has to come before this call.
    o.exitProgram = [] { ::_exit(0); };
    return o;
}

UpdateService &UpdateService::instance()
{
    return appWideInstance<UpdateService>();
}

UpdateService::UpdateService(QObject *parent, UpdateOptions options)
    : QObject(parent), options_(std::move(options))
{
}

int UpdateService::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split('.');
    const QStringList right = b.split('.');
    const qsizetype n = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < n; ++i) {
        const long long x = i < left.size() ? left[i].toLongLong() : 0;   // not a number: 0
        const long long y = i < right.size() ? right[i].toLongLong() : 0;
        // The first differing part decides. Clamping keeps the sign when a difference such as
        // 3000000000 does not fit an int.
        if (x != y)
            return (int)std::clamp(x - y, (long long)INT_MIN, (long long)INT_MAX);
    }
    return 0;
}

void UpdateService::setUpdateState(UpdateState state)
{
    // Stored before the signal, so a slot that asks state() gets the new value.
    state_ = state;
    emit stateChanged(state);
}

void UpdateService::initialize()
{
    if (initialized_)
        return;
    initialized_ = true;
    options_.log(QStringLiteral("Update service initialized — scheduling check in %1s")
                     .arg(options_.firstCheckDelayMs / 1000));
    // With this as context object, the timer does nothing if the service is destroyed before it
    // fires.
    QTimer::singleShot(options_.firstCheckDelayMs, this, [this] {
        options_.log(QStringLiteral("Timer fired — running startup update check"));
        checkForUpdates();
    });
}

void UpdateService::checkForUpdates(std::function<void()> done)
{
    // An early call also schedules the startup check, which then runs later in addition to this
    // one.
    if (!initialized_)
        initialize();
    // The state stays available while a package is downloaded and installed, so a further call
    // returns here, with its callback run at once, and does not start a second download.
    if (state_ == UpdateState::available) {
        if (done)
            done();
        return;
    }
    setUpdateState(UpdateState::checking);
    auto check = std::make_shared<Check>();
    check->done = std::move(done);
    check->network = std::make_unique<QNetworkAccessManager>();
    check->tls = QSslConfiguration::defaultConfiguration();
    // Given roots replace the system's instead of adding to them, so a server certified by a
    // system root alone is then refused.
    if (!options_.caCertificates.isEmpty())
        check->tls.setCaCertificates(options_.caCertificates);
    check->tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    fetchManifest(check);
}

void UpdateService::fail(const std::shared_ptr<Check> &check, const QString &errorText)
{
    // The state is set before finish, so the caller's callback already finds error. A step that
    // calls this must return right after it, since the check is over.
    options_.log(QStringLiteral("ERROR: ") + errorText);
    setUpdateState(UpdateState::error);
    finish(check);
}

// May run once per check: release leaves network null, so a second call would use a null pointer.
void UpdateService::finish(const std::shared_ptr<Check> &check)
{
    // The client goes once the reply that called us has returned.
    check->network.release()->deleteLater();
    if (check->done)
        check->done();
}

void UpdateService::fetchManifest(const std::shared_ptr<Check> &check)
{
    // The current time in the query makes each address new, so a cache does not answer with an old
    // manifest. The configured address must not have a query of its own, as "?v=" is simply
    // appended.
    const QString address =
        options_.manifestUrl + QStringLiteral("?v=") + QString::number(QDateTime::currentMSecsSinceEpoch());
    options_.log(QStringLiteral("Fetching ") + loggable(address));
    // This failure comes before any request, so the callback runs before checkForUpdates returns.
    if (!isHttps(options_.manifestUrl))
        return fail(check, exceptionText(QStringLiteral("The update manifest address is not an HTTPS address")));
    QNetworkRequest request{QUrl(address)};
    request.setSslConfiguration(check->tls);
    sendHttp(*check->network, request, "GET", QByteArray(), options_.manifestTimeoutMs, this,
             [this, check](const HttpResult &r) {
                 if (!r.answered())
                     return fail(check, r.errorText);
                 if (r.status != 200)
                     return fail(check, exceptionText(QStringLiteral("HTTP %1 fetching latest.json").arg(r.status)));
                 QJsonParseError parseError;
                 // The JSON parser takes UTF-8 only, so the body is first decoded by its own
                 // charset and then encoded again.
                 const QJsonDocument document =
                     QJsonDocument::fromJson(decodeBody(r.body, r.contentType).toUtf8(), &parseError);
                 if (parseError.error != QJsonParseError::NoError)
                     return fail(check, QStringLiteral("FormatException: ") + parseError.errorString());
                 if (!document.isObject())
                     return fail(check, exceptionText(QStringLiteral("latest.json is not a JSON object")));
                 const QJsonObject json = document.object();
                 Manifest &m = check->manifest;
                 try {
                     m.version = optionalString(json, QStringLiteral("version"));
                     m.installerUrl = optionalString(json, QStringLiteral("installerUrl"));
                     m.checksum = optionalString(json, QStringLiteral("checksum"));
                 } catch (const JsonTypeError &e) {
                     return fail(check, exceptionText(QStringLiteral("Invalid latest.json — \"%1\" is not a text").arg(e.key)));
                 }
                 options_.log(QStringLiteral("Remote version: ") + m.version);
                 options_.log(QStringLiteral("Installer URL: ") + loggable(m.installerUrl));
                 if (m.version.isEmpty() || m.installerUrl.isEmpty())
                     return fail(check, exceptionText(QStringLiteral("Invalid latest.json — missing version or installerUrl")));
                 const QString installed = options_.installedVersion;
                 options_.log(QStringLiteral("Installed version: ") + installed);
                 if (compareVersions(m.version, installed) <= 0) {
                     options_.log(QStringLiteral("App is up-to-date"));
                     setUpdateState(UpdateState::upToDate);
                     return finish(check);
                 }
                 options_.log(QStringLiteral("Update available: ") + installed + QStringLiteral(" -> ") + m.version);
                 // Announced before the checksum and address are looked at: a newer version with
                 // an unusable manifest entry shows as available and then as error.
                 setUpdateState(UpdateState::available);
                 // Nothing unverified is installed: no checksum, no download.
                 if (m.checksum.isEmpty())
                     return fail(check, exceptionText(QStringLiteral("Invalid latest.json — missing checksum")));
                 if (!isHttps(m.installerUrl))
                     return fail(check, exceptionText(QStringLiteral("The installer address is not an HTTPS address")));
                 download(check);
             });
}

void UpdateService::download(const std::shared_ptr<Check> &check)
{
    // A folder only this user can enter: nobody can swap the package
    // between its check and its installation.
    QTemporaryDir folder(options_.temporaryFolder + QStringLiteral("/quorvale-sentrim-update-XXXXXX"));
    if (!folder.isValid())
        return fail(check, exceptionText(QStringLiteral("Cannot create a download folder: ") + folder.errorString()));
    // The local folder object goes at the end of this function while the download is still
    // running; with automatic removal on, it would take the package with it. The later steps
    // delete the folder themselves.
    folder.setAutoRemove(false);
    check->folder = folder.path();
    check->package = folder.filePath(QLatin1String(kPackageName));
    options_.log(QStringLiteral("Downloading package to ") + check->package);

    // Shared by the two handlers below, which write to it after this function has returned.
    // NewOnly makes the open fail if the file already exists.
    auto file = std::make_shared<QFile>(check->package);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(check, exceptionText(QStringLiteral("Cannot write ") + check->package));
    QNetworkRequest request{QUrl(check->manifest.installerUrl)};
    request.setSslConfiguration(check->tls);
    QNetworkReply *reply = check->network->get(request);
    auto writeFailed = std::make_shared<bool>(false);
    // Data goes to disk as it arrives, so the package is not collected in memory. A short write
    // only sets the flag; the finished handler turns it into an error.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, file, writeFailed] {
        const QByteArray chunk = reply->readAll();
        if (file->write(chunk) != chunk.size())
            *writeFailed = true;
    });
    auto timedOut = std::make_shared<bool>(false);
    // Limits the whole transfer, not the pause between chunks. As a child of the reply it goes
    // away with it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        // abort makes the reply emit finished, so timedOut has to be set before it for the handler
        // below to see the cause.
        reply->abort();
    });
    timer->start(options_.downloadTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, check, reply, file, writeFailed, timedOut] {
        reply->deleteLater();
        // Takes what readyRead has not delivered yet, before the file is flushed and measured.
        const QByteArray rest = reply->readAll();
        if (file->write(rest) != rest.size())
            *writeFailed = true;
        const bool flushed = file->flush();
        const qint64 size = file->size();
        file->close();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The order picks the real cause: a timeout comes first because the abort would otherwise
        // read as a cancelled request, and status 0 means that no HTTP answer came. A transfer
        // that breaks off after status 200 passes this chain and is stopped by the checksum below.
        QString error;
        if (*timedOut)
            error = QStringLiteral("TimeoutException after %1 s downloading package").arg(options_.downloadTimeoutMs / 1000);
        else if (status == 0)
            error = reply->errorString();
        else if (status != 200)
            error = exceptionText(QStringLiteral("HTTP %1 downloading package").arg(status));
        else if (*writeFailed || !flushed)
            error = exceptionText(QStringLiteral("Cannot write ") + check->package);
        if (!error.isEmpty()) {
            QDir(check->folder).removeRecursively();
            return fail(check, error);
        }
        options_.log(QStringLiteral("Downloaded %1 bytes").arg(size));
        const QString actual = fileSha256(check->package);
        options_.log(QStringLiteral("Expected checksum: ") + check->manifest.checksum);
        options_.log(QStringLiteral("Actual checksum:   ") + actual);
        // The empty test covers a file that could not be read back.
        if (actual.isEmpty() || actual != check->manifest.checksum.toLower()) {
            QDir(check->folder).removeRecursively();
            return fail(check, exceptionText(QStringLiteral("Checksum mismatch — download corrupted")));
        }
        options_.log(QStringLiteral("Checksum verified"));
        handOver(check);
    });
}

// The package is installed through pkexec, so that polkit asks the user
// for the administrator password (a normal user cannot install packages).
// The running program ends once the installation has succeeded; a refused
// or failed installation leaves it running, and the user is told why.
void UpdateService::handOver(const std::shared_ptr<Check> &check)
{
    options_.log(QStringLiteral("Installing through pkexec: ") + check->package);
    // Checked again right before it leaves our hands.
    if (fileSha256(check->package) != check->manifest.checksum.toLower()) {
        QDir(check->folder).removeRecursively();
        return fail(check, exceptionText(QStringLiteral("Checksum mismatch — download corrupted")));
    }
    // Searches this process's PATH for the full path; the fixed path serves when the search finds
    // nothing.
    QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    if (dpkg.isEmpty())
        dpkg = QStringLiteral("/usr/bin/dpkg");
    CommandOptions options;
    // The password dialog waits for the user.
    options.timeoutMs = kInstallLimitMs;
    // Owned by the service in case it goes first; otherwise the callback frees it with
    // deleteLater, because the runner may still be in use while it calls back.
    auto *runner = new CommandRunner(this);
    runner->run(QStringLiteral("pkexec"), {dpkg, QStringLiteral("-i"), check->package}, options, this,
                [this, check, runner](const CommandResult &r) {
                    runner->deleteLater();
                    const QString out = r.outputText().trimmed();
                    // A command that never started has no error output, so the runner's own error
                    // text takes its place.
                    const QString err = r.started ? r.errorOutputText().trimmed() : r.errorText;
                    options_.log(QStringLiteral("pkexec: exit=%1 stdout=%2 stderr=%3").arg(r.exitCode).arg(out, err));
                    if (r.succeeded()) {
                        // Cleaned up before exitProgram because the default one does not return.
                        // finish below is reached only when options_ holds an exitProgram that
                        // does.
                        QDir(check->folder).removeRecursively();
                        options_.log(QStringLiteral("Update installed - exiting app"));
                        options_.exitProgram();
                        finish(check);
                        return;
                    }
                    QDir(check->folder).removeRecursively();
                    const QString reason = installFailure(r, err);
                    // By the time installFailed is emitted, the state is error and the check's
                    // callback has run.
                    fail(check, exceptionText(reason));
                    emit installFailed(reason);
                });
}

// Why the installation did not happen, as the user reads it.
QString UpdateService::installFailure(const CommandResult &r, const QString &errorOutput)
{
    // The order matters: an exit code tells something only about a command that started and ended
    // in time. Exit code 1 with error output, for example, falls through to the general text with
    // a "Details:" line.
    if (!r.started)
        return QStringLiteral("pkexec (polkit) is needed to install updates, and it could not be run: ") + r.errorText;
    if (r.timedOut)
        return QStringLiteral("The installation did not end in time.");
    // pkexec's own codes: the dialog dismissed, or the user not allowed.
    if (r.exitCode == 126)
        return QStringLiteral("The administrator password was not given.");
    if (r.exitCode == 127)
        return QStringLiteral("Not authorized to install the update.");
    QString reason = QStringLiteral("The package could not be installed (exit code %1).").arg(r.exitCode);
    if (!errorOutput.isEmpty())
        reason += QStringLiteral("\nDetails: ") + errorOutput;
    return reason;
}

} // namespace app
