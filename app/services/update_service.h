#pragma once
// Checks once per run, 30 s after initialize, whether a newer version of the
// program is published. The manifest (latest.json: "version", "installerUrl",
// "checksum") and the package come over verified HTTPS only; the package
// lands in a private folder, its SHA-256 must match the manifest's, and it
// is checked again just before it is handed over. The package is installed
// with dpkg through pkexec (polkit asks the user for the administrator
// password); once it is installed the program ends itself. A refused or
// failed installation leaves the running version and is told to the user
// (installFailed). Every step goes to update.log.

#include "services/outside_services.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

namespace app {

struct CommandResult;

enum class UpdateState { idle, checking, available, upToDate, error };

struct UpdateOptions {
    QString manifestUrl;
    // The running program's version: "<version>.<build>".
    QString installedVersion;
    // Trusted roots; empty: the system's.
    QList<QSslCertificate> caCertificates;
    int firstCheckDelayMs = 30000;
    int manifestTimeoutMs = 15000;
    int downloadTimeoutMs = 600000;
    // Where the private download folder is made.
    QString temporaryFolder;
    // Receives every log line (update.log by default).
    std::function<void(const QString &)> log;
    // Ends the program at once once the installation is handed over.
    std::function<void()> exitProgram;

    // The program's own: manifest address from the outside services,
    // version from the executable, update.log, _exit(0).
    static UpdateOptions defaults();
};

class UpdateService : public QObject {
    Q_OBJECT
public:
    static constexpr char kPackageName[] = "quorvale-sentrim-update.deb";
    // How long the installation may take, the password dialog included.
    static constexpr int kInstallLimitMs = 15 * 60 * 1000;

    static UpdateService &instance();
    explicit UpdateService(QObject *parent = nullptr, UpdateOptions options = UpdateOptions::defaults());

    // Once: schedules the check.
    void initialize();
    bool isInitialized() const { return initialized_; }
    UpdateState state() const { return state_; }

    // One check; `done` runs when it has ended (unless the program ended).
    void checkForUpdates(std::function<void()> done = {});

    // Negative when `a` is older than `b`, 0 when equal, positive when newer.
    static int compareVersions(const QString &a, const QString &b);

signals:
    void stateChanged(app::UpdateState state);
    // The update was downloaded but not installed; `reason` says why (in
    // the services' English, as errors are).
    void installFailed(const QString &reason);

private:
    struct Check;
    void setUpdateState(UpdateState state);
    void fetchManifest(const std::shared_ptr<Check> &check);
    void download(const std::shared_ptr<Check> &check);
    void handOver(const std::shared_ptr<Check> &check);
    static QString installFailure(const CommandResult &r, const QString &errorOutput);
    void fail(const std::shared_ptr<Check> &check, const QString &errorText);
    void finish(const std::shared_ptr<Check> &check);

    UpdateOptions options_;
    UpdateState state_ = UpdateState::idle;
    bool initialized_ = false;
};

} // namespace app
