#pragma once
// Everything on disk that belongs to the streaming server: the install
// layout, the server folder and its bundle, and the configuration files
// onvif.cfg, rtsp.cfg and onvifrun.cfg with the generated ONVIF/RTSP
// account. The server reads its files once at its own start; nothing here
// signals a running server.
//
// Layouts (tested beside the executable, in this order):
//   launcher:  "launcher.marker" or the bundle "svcmod.oznfold"; the server
//              folder is <local data>/OZSys/svc, unpacked from the bundle;
//              the configuration has mirror copies in the support folder
//   portable:  "portable.txt", or a "svcmod" folder in a writable exe folder
//   installed: otherwise; "svcmod" is copied once into the support folder

#include "services/app_exception.h"

#include <QObject>
#include <QString>

#include <optional>

namespace app {

APP_DECLARE_EXCEPTION(ConfigException);

struct OnvifCredentials {
    QString username;
    QString password;
    bool operator==(const OnvifCredentials &) const = default;
};

class ConfigService : public QObject {
    Q_OBJECT
public:
    // rtsp.cfg keeps this many bytes of a user name or password.
    static constexpr int kMaxAccountLength = 31;
    static constexpr int kMinGeneratedPasswordLength = 12;

    // The application-wide instance, created on first use.
    static ConfigService &instance();

    // `exeFolder`: where the layout markers and the bundle are looked for;
    // empty means the folder of the running executable.
    explicit ConfigService(const QString &exeFolder = QString(), QObject *parent = nullptr);

    // Decides the layout, puts the server module in place, then replaces a
    // placeholder account and makes sure of a second profile. Throws on any
    // failure, keeping what was set so far.
    void initialize();
    bool isInitialized() const { return initialized_; }

    QString dataDirectory() const { return dataDirectory_; }
    QString serviceDirectory() const { return serviceDirectory_; }
    QString configDirectory() const { return configDirectory_; }
    bool isPortable() const { return isPortable_; }
    bool isLauncherLayout() const { return isLauncherLayout_; }

    QString onvifConfigFile() const;
    QString rtspConfigFile() const;
    QString onvifRunConfigFile() const;
    QString mirrorOnvifConfigFile() const;
    QString mirrorRtspConfigFile() const;
    QString launcherPathFile() const;

    static bool isDirectoryWritable(const QString &folder);
    // The program the autostart entry starts, as saved in launcher.path
    // (launcher layout only; none outside it). A saved path that names no
    // program, or none saved, gives the default.
    std::optional<QString> readLauncherPath();
    void saveLauncherPath(const QString &path);
    // The running program.
    static QString defaultExecutablePath();
    // The local (not roaming) per-user data folder that holds OZSys/svc.
    static QString localAppDataFolder();

    void deployServiceModule(const QString &bundle, const QString &serviceFolder);
    void copyServiceModule();

    // Reading. A missing or empty file gives none; malformed XML throws.
    QString readOnvifConfig() const;
    QString readRtspConfig() const;
    // The account of the root's own first "user" in rtsp.cfg.
    std::optional<OnvifCredentials> readCredentials() const;
    std::optional<QString> readServerIp() const;
    std::optional<int> readHttpPort() const;
    std::optional<int> readRtspPort() const;
    // Where the server's readiness can be asked: the ONVIF HTTP port it
    // really listens on (http_port, else server_port, else 8000) and the
    // host from server_ip (127.0.0.1 when empty or missing).
    int serverHttpPort() const;
    QString serverProbeHost() const;
    std::optional<OnvifCredentials> takeGeneratedCredentials();

    // Writing: whole files, mode 0600 (they hold the account).
    void writeOnvifConfig(const QString &text);
    void writeRtspConfig(const QString &text);
    void deleteRuntimeConfig();
    // Throws ConfigException for a name or password longer than rtsp.cfg
    // keeps. Turns authentication on in both files.
    void saveCredentials(const QString &username, const QString &password);
    void saveServerIp(const QString &address);
    // The stream's video bitrate (rtsp.cfg: the video of the output rule
    // the server applies to "/screenlive") and the limit the first profile
    // reports (onvif.cfg's first bitrate_limit); false when neither file
    // has a place for it.
    bool saveBitrateLimit(int kbits);
    // The stream's video bitrate in rtsp.cfg, or none.
    std::optional<int> readStreamBitrate() const;
    // The stream's video bitrate in the server's default configuration, in
    // kbit/s.
    static int defaultStreamBitrate();
    // Launcher layout: the mirror copies and the working files brought into
    // line, the mirrors winning; what changed is carried into onvifrun.cfg,
    // so that the server's own saved state stays. Nothing is written when
    // they agree.
    void syncConfigFiles();

    void ensureCredentials();
    static OnvifCredentials generateCredentials();
    void ensureSecondProfile();
    void patchRuntimeConfig();

    // Replaces every match of `pattern` inside the first section that runs
    // from `start` to the end of the next `end`; unchanged when either
    // marker is missing.
    static QString replaceInSection(const QString &text, const QString &start, const QString &end,
                                    const QString &pattern, const QString &replacement);

private:
    void requireFolders() const;
    void patchRuntimeAccount(const OnvifCredentials &account);

    QString exeFolder_;
    std::optional<OnvifCredentials> pendingGeneratedCredentials_;
    QString dataDirectory_;
    QString serviceDirectory_;
    bool isPortable_ = false;
    bool isLauncherLayout_ = false;
    QString configDirectory_;
    std::optional<QString> launcherExecutablePath_;
    bool initialized_ = false;
};

} // namespace app
