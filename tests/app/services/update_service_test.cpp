/*
 * Runs whole update checks against a local HTTPS server, from fetching the manifest through
 * version comparison, download and checksum to installation by a pkexec script placed first on
 * PATH. The certificates are made once and shared by the fixture's tests, while the folders, PATH
 * and random package are set up for each test. A test starts a server, since the manifest needs
 * its address, adds the routes and then calls check, which builds a service and waits for it to
 * finish. The outcome is left in state_, failures_ and exited_ besides the returned log lines. As
 * failures_ grows with each check, a test that runs several and reads it clears it in between.
 */
#include "services/update_service.h"

#include "desktop_test.h"
#include "qt_printers.h"
#include "local_http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>


using app::UpdateService;
using app::UpdateState;

namespace {

// A test CA made by openssl, a server certificate it signs for 127.0.0.1,
// one it signs for another host, and a self-signed one for 127.0.0.1.
struct TestCertificates {
    // Keys and certificates live here as files and are read on demand, so the folder has to last
    // as long as the suite.
    QTemporaryDir dir;
    bool ok = false;

    TestCertificates()
    {
        // Options common to all four certificates: a new P-256 key, stored without a passphrase so
        // that openssl does not stop to ask for one, and two days of validity.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                             QStringLiteral("-days"), QStringLiteral("2")};
        // The CA comes first because leaf signs with ca.crt and ca.key. The first failure skips
        // the rest and leaves ok false, which SetUp turns into a failed assertion.
        ok = openssl(QStringList{"req", "-x509", "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=Update Test CA",
                                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"} + ec) &&
             leaf("good", "127.0.0.1", "IP:127.0.0.1", true, ec) &&
             leaf("other", "updates.example.net", "DNS:updates.example.net", true, ec) &&
             leaf("stray", "127.0.0.1", "IP:127.0.0.1", false, ec);
    }
    // Runs in dir, so bare names such as ca.key resolve there. A missing openssl, a run of over 30
    // seconds or a non-zero exit code gives false.
    bool openssl(const QStringList &arguments)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), arguments);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }
    // Makes name.key and name.crt in one call. With signedByCa false, the certificate is signed by
    // its own key; otherwise the test CA becomes its issuer. The san text is what the host check
    // goes by, so it needs its "IP:" or "DNS:" prefix.
    bool leaf(const char *name, const char *cn, const char *san, bool signedByCa, const QStringList &ec)
    {
        QStringList args{"req", "-x509", "-keyout", QString::fromLatin1(name) + ".key", "-out",
                         QString::fromLatin1(name) + ".crt", "-subj", QStringLiteral("/CN=") + cn, "-addext",
                         QStringLiteral("subjectAltName=") + san, "-addext", "basicConstraints=critical,CA:FALSE"};
        if (signedByCa)
            args << "-CA" << "ca.crt" << "-CAkey" << "ca.key";
        return openssl(args + ec);
    }
    QSslCertificate certificate(const char *name) const
    {
        return QSslCertificate(oztest::readFile(dir.filePath(QString::fromLatin1(name) + ".crt")));
    }
    QSslKey key(const char *name) const
    {
        // QSslKey is told the algorithm by its caller, so this has to match the ec keys made
        // above.
        return QSslKey(oztest::readFile(dir.filePath(QString::fromLatin1(name) + ".key")), QSsl::Ec);
    }
};

// Gives lower-case hex. The manifest may use upper case, which one test relies on.
QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// An HTTPS update server, a fake pkexec on PATH that records its arguments
// and copies the package it is handed, and a service aimed at both with
// the test CA as its only trusted root.
class UpdateServiceTest : public testing::Test {
protected:
    // Made once for the suite, because it starts openssl four times and the tests only read the
    // result.
    static void SetUpTestSuite() { certificates_ = new TestCertificates; }
    static void TearDownTestSuite() { delete certificates_; }

    void SetUp() override
    {
        ASSERT_TRUE(certificates_->ok) << "openssl could not make the test certificates";
        QDir().mkpath(bin());
        QDir().mkpath(temporary());
        writeFakePkexec(0, QString());
        savedPath_ = qgetenv("PATH");
        // The script's folder goes first, so it is found before a real pkexec; the rest of PATH
        // stays for the tools the script calls, such as cp.
        qputenv("PATH", bin().toLocal8Bit() + ':' + savedPath_);
        // 300 * 1024 gives the 307200 bytes quoted in the expected log. The array starts
        // uninitialized and the loop fills it with random bytes, so in practice only an intact
        // download matches the checksum.
        package_ = QByteArray(300 * 1024, Qt::Uninitialized);
        for (char &c : package_)
            c = (char)QRandomGenerator::global()->generate();
    }
    void TearDown() override { qputenv("PATH", savedPath_); }

    QString bin() const { return dir_.path() + QStringLiteral("/bin"); }
    QString temporary() const { return dir_.path() + QStringLiteral("/tmp"); }
    QString recorded() const { return dir_.path() + QStringLiteral("/pkexec.args"); }
    // The script copies the package here while it runs, because the service deletes its own
    // download folder afterwards.
    QString handed() const { return dir_.path() + QStringLiteral("/handed.deb"); }

    // Writes a script that ends with exitCode and, if error is not empty, prints it to stderr. The
    // text lands between single quotes in the shell code, so it must not contain one. Calling this
    // again replaces the earlier script.
    void writeFakePkexec(int exitCode, const QString &error)
    {
        // The empty loop walks through the arguments and leaves the last one, the package path, in
        // the variable that cp then uses.
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "printf '%s\\n' \"$@\" > '%1'\n"
                                              "for last; do :; done\n"
                                              "cp \"$last\" '%2'\n"
                                              "[ -n '%3' ] && echo '%3' >&2\n"
                                              "exit %4\n")
                                   .arg(recorded(), handed(), error)
                                   .arg(exitCode);
        oztest::writeFile(bin() + QStringLiteral("/pkexec"), script.toUtf8());
        // Without the execute permission, the search along PATH would pass over the script.
        QFile::setPermissions(bin() + QStringLiteral("/pkexec"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The name decides how the handshake ends: "good" is accepted, "other" belongs to another
    // host, and "stray" lacks the CA's signature.
    std::unique_ptr<oztest::LocalHttpServer> server(const char *certificate)
    {
        return std::make_unique<oztest::LocalHttpServer>(certificates_->certificate(certificate),
                                                         certificates_->key(certificate));
    }

    // The handlers run after this call has returned, so they keep their own copies of the manifest
    // and the package. Routes match on the path alone, as the service adds a query to the manifest
    // address.
    void serveManifest(oztest::LocalHttpServer &s, const QByteArray &json)
    {
        s.route("GET", QStringLiteral("/latest.json"), [json](const oztest::HttpRequest &) {
            return oztest::HttpResponse{200, "application/json", json};
        });
        // A lambda cannot capture a member by value directly, so the package goes through a local.
        const QByteArray package = package_;
        s.route("GET", QStringLiteral("/pkg.deb"), [package](const oztest::HttpRequest &) {
            return oztest::HttpResponse{200, "application/vnd.debian.binary-package", package};
        });
    }

    QByteArray manifest(const oztest::LocalHttpServer &s, const QString &checksum, const char *version = "1.0.82")
    {
        return "{\"version\":\"" + QByteArray(version) + "\",\"installerUrl\":\"" + s.baseUrl().toLatin1() +
               "/pkg.deb\",\"checksum\":\"" + checksum.toLatin1() + "\"}";
    }

    // One check against `s`; returns the log lines.
    QStringList check(const oztest::LocalHttpServer &s, int manifestTimeoutMs = 15000)
    {
        // Declared before the service, so it outlives the callback that appends to it.
        QStringList lines;
        app::UpdateOptions options;
        options.manifestUrl = s.baseUrl() + QStringLiteral("/latest.json");
        options.installedVersion = QStringLiteral("1.0.81.85");
        options.caCertificates = {certificates_->certificate("ca")};
        options.manifestTimeoutMs = manifestTimeoutMs;
        options.temporaryFolder = temporary();
        options.log = [&lines](const QString &line) { lines << line; };
        // Only notes the request to quit, so the test process goes on and can look at the result.
        options.exitProgram = [this] { exited_ = true; };
        UpdateService service(nullptr, options);
        QObject::connect(&service, &UpdateService::installFailed, [this](const QString &why) { failures_ << why; });
        bool done = false;
        // The callback comes on failure as well as on success. The 20 seconds allowed below exceed
        // the default manifest limit of 15, so a stalled fetch ends as the service's own error
        // first.
        service.checkForUpdates([&done] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        state_ = service.state();
        return lines;
    }

    static TestCertificates *certificates_;
    QTemporaryDir dir_;
    QByteArray savedPath_;
    QByteArray package_;
    bool exited_ = false;
    UpdateState state_ = UpdateState::idle;
    QStringList failures_;
};

TestCertificates *UpdateServiceTest::certificates_ = nullptr;

} // namespace

TEST_F(UpdateServiceTest, GoodManifestDownloadsAndInstallsThroughPolkit)
{
    auto s = server("good");
    // The checksum is sent in upper case, to show that the comparison ignores case.
    serveManifest(*s, manifest(*s, sha256Hex(package_).toUpper()));
    const QStringList lines = check(*s);

    EXPECT_TRUE(exited_);
    EXPECT_TRUE(failures_.isEmpty());
    // A finished installation does not move the state on: it stays at available while the program
    // is asked to exit.
    EXPECT_EQ(state_, UpdateState::available);
    // The private folder was used, and goes once the package is installed.
    EXPECT_TRUE(QDir(temporary()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    const QString installed = QString::fromUtf8(oztest::readFile(recorded()));
    // The script records one argument per line, so index 2 is the package path after dpkg and
    // "-i". The folder has a varying part, so only its beginning and end can be checked.
    const QString package = installed.section('\n', 2, 2);
    EXPECT_TRUE(package.startsWith(temporary() + QStringLiteral("/quorvale-sentrim-update-"))) << installed.toStdString();
    EXPECT_TRUE(package.endsWith(QStringLiteral("/quorvale-sentrim-update.deb")));
    // The copy was taken when pkexec ran, so equality shows that the file was complete by then.
    EXPECT_EQ(oztest::readFile(handed()), package_);

    // Expects whichever dpkg PATH offers, or the fixed path where none is found, so the test does
    // not need dpkg installed.
    QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    if (dpkg.isEmpty())
        dpkg = QStringLiteral("/usr/bin/dpkg");
    EXPECT_EQ(installed, dpkg + QStringLiteral("\n-i\n") + package + '\n');

    // A check before initialize initializes first.
    ASSERT_EQ(lines.size(), 14) << lines.join(QStringLiteral(" / ")).toStdString();
    // This line comes from the implied initialize and names the default delay, yet the requested
    // check runs at once.
    EXPECT_EQ(lines[0], QStringLiteral("Update service initialized — scheduling check in 30s"));
    EXPECT_TRUE(lines[1].startsWith(s->baseUrl().prepend(QStringLiteral("Fetching ")) + QStringLiteral("/latest.json?v=")));
    const QString checksum = sha256Hex(package_);
    // The log quotes the manifest's checksum as it was sent, in upper case, and the computed one
    // in lower case.
    EXPECT_EQ(lines.mid(2), (QStringList{
                                QStringLiteral("Remote version: 1.0.82"),
                                QStringLiteral("Installer URL: ") + s->baseUrl() + QStringLiteral("/pkg.deb"),
                                QStringLiteral("Installed version: 1.0.81.85"),
                                QStringLiteral("Update available: 1.0.81.85 -> 1.0.82"),
                                QStringLiteral("Downloading package to ") + package,
                                QStringLiteral("Downloaded 307200 bytes"),
                                QStringLiteral("Expected checksum: ") + checksum.toUpper(),
                                QStringLiteral("Actual checksum:   ") + checksum,
                                QStringLiteral("Checksum verified"),
                                QStringLiteral("Installing through pkexec: ") + package,
                                QStringLiteral("pkexec: exit=0 stdout= stderr="),
                                QStringLiteral("Update installed - exiting app"),
                            }));
    // The manifest address carries the cache breaker.
    EXPECT_FALSE(s->requests()[0].query.queryItemValue(QStringLiteral("v")).isEmpty());
}

TEST_F(UpdateServiceTest, BadChecksumDeletesTheDownload)
{
    auto s = server("good");
    // A well-formed digest of other data, so the check fails on the comparison and not on the
    // format.
    serveManifest(*s, manifest(*s, sha256Hex("something else")));
    const QStringList lines = check(*s);
    EXPECT_EQ(lines.last(), QStringLiteral("ERROR: Exception: Checksum mismatch — download corrupted"));
    EXPECT_EQ(state_, UpdateState::error);
    EXPECT_TRUE(QDir(temporary()).isEmpty());
    // The script writes this file whenever it runs, so its absence means that pkexec was never
    // started.
    EXPECT_FALSE(QFile::exists(recorded()));
    EXPECT_FALSE(exited_);
}

// Polkit's refusal, a dismissed password dialog, a failed installation or
// no pkexec at all: the program goes on with its version and says why.
TEST_F(UpdateServiceTest, RefusedOrFailedInstallationKeepsTheProgramAndSaysWhy)
{
    // Exit codes 126 and 127 are pkexec's own answers, for a dismissed dialog and a refusal.
    // Another code is taken as a failed installation: 1 is named in the message, and the stderr
    // text follows as details.
    struct Case {
        int exitCode;
        const char *error;
        const char *reason;
    } cases[] = {
        {126, "", "The administrator password was not given."},
        {127, "Error executing command as another user: Not authorized", "Not authorized to install the update."},
        {1, "dpkg: error processing archive", "The package could not be installed (exit code 1).\nDetails: dpkg: error processing archive"},
    };
    for (const Case &c : cases) {
        writeFakePkexec(c.exitCode, QLatin1String(c.error));
        // Each round adds one reason, so without this the second comparison would find two.
        failures_.clear();
        auto s = server("good");
        serveManifest(*s, manifest(*s, sha256Hex(package_)));
        const QStringList lines = check(*s);
        EXPECT_EQ(failures_, QStringList{QLatin1String(c.reason)});
        EXPECT_EQ(lines.last(), QStringLiteral("ERROR: Exception: ") + QLatin1String(c.reason));
        EXPECT_EQ(state_, UpdateState::error);
        EXPECT_FALSE(exited_);
        EXPECT_TRUE(QDir(temporary()).isEmpty()) << c.exitCode;
    }
    QFile::remove(bin() + QStringLiteral("/pkexec"));
    // Deleting the script is not enough, since a real pkexec could be found further along PATH.
    // The search is therefore cut down to the now empty folder.
    qputenv("PATH", bin().toLocal8Bit());
    failures_.clear();
    auto s = server("good");
    serveManifest(*s, manifest(*s, sha256Hex(package_)));
    check(*s);
    // Put back before the ASSERT below, which leaves the test at once when it fails.
    qputenv("PATH", bin().toLocal8Bit() + ':' + savedPath_);
    ASSERT_EQ(failures_.size(), 1);
    EXPECT_TRUE(failures_[0].startsWith(QStringLiteral("pkexec (polkit) is needed to install updates, and it could not be run: ")))
        << failures_[0].toStdString();
    EXPECT_FALSE(exited_);
}

TEST_F(UpdateServiceTest, UntrustedCertificatesAreRefused)
{
    // Each certificate fails on one point: "other" has the CA's signature but names another host,
    // while "stray" names the right address but signed itself.
    for (const char *certificate : {"other", "stray"}) {
        auto s = server(certificate);
        serveManifest(*s, manifest(*s, sha256Hex(package_)));
        const QStringList lines = check(*s);
        // The lines are the initialization, the fetch and the error, so the check ends before any
        // manifest is read.
        ASSERT_EQ(lines.size(), 3) << certificate << lines.join(QStringLiteral(" / ")).toStdString();
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("ERROR: SSL handshake failed"))) << lines[2].toStdString();
        EXPECT_EQ(state_, UpdateState::error);
        EXPECT_TRUE(QDir(temporary()).isEmpty());
    }
}

TEST_F(UpdateServiceTest, ManifestProblemsEndTheCheck)
{
    struct Case {
        const char *name;
        // Takes the server as a parameter, because a manifest that holds its address can only be
        // built once the loop has started it.
        std::function<void(oztest::LocalHttpServer &)> serve;
        UpdateState state;
        QString lastLine;
    };
    const QString checksum = sha256Hex(package_);
    const Case cases[] = {
        {"same version", [&](oztest::LocalHttpServer &s) { serveManifest(s, manifest(s, checksum, "1.0.81")); },
         UpdateState::upToDate, QStringLiteral("App is up-to-date")},
        {"no installer", [&](oztest::LocalHttpServer &s) { serveManifest(s, R"({"version":"2.0"})"); },
         UpdateState::error, QStringLiteral("ERROR: Exception: Invalid latest.json — missing version or installerUrl")},
        {"no checksum", [&](oztest::LocalHttpServer &s) { serveManifest(s, manifest(s, QString())); },
         UpdateState::error, QStringLiteral("ERROR: Exception: Invalid latest.json — missing checksum")},
        {"plain http installer",
         [&](oztest::LocalHttpServer &s) {
             // The version is newer and a checksum is present, so the plain http address is the
             // one thing left to refuse.
             serveManifest(s, R"({"version":"2.0","installerUrl":"http://127.0.0.1:1/p.deb","checksum":"00"})");
         },
         UpdateState::error, QStringLiteral("ERROR: Exception: The installer address is not an HTTPS address")},
        {"version not a text", [&](oztest::LocalHttpServer &s) { serveManifest(s, R"({"version":2})"); },
         UpdateState::error, QStringLiteral("ERROR: Exception: Invalid latest.json — \"version\" is not a text")},
        {"missing manifest", [](oztest::LocalHttpServer &) {}, UpdateState::error,
         QStringLiteral("ERROR: Exception: HTTP 404 fetching latest.json")},
    };
    for (const Case &c : cases) {
        auto s = server("good");
        c.serve(*s);
        const QStringList lines = check(*s);
        EXPECT_EQ(state_, c.state) << c.name;
        EXPECT_EQ(lines.last(), c.lastLine) << c.name;
        EXPECT_EQ(s->requests().size(), 1) << c.name;   // the package is never fetched
    }

    auto silent = server("good");
    silent->route("GET", QStringLiteral("/latest.json"), [](const oztest::HttpRequest &) {
        return oztest::HttpResponse{200, "application/json", {}, true};
    });
    // This response leaves the service waiting, so the check ends through the 300 ms limit passed
    // here instead of the usual 15000.
    const QStringList lines = check(*silent, 300);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("ERROR: TimeoutException"))) << lines.last().toStdString();
    EXPECT_EQ(state_, UpdateState::error);
}

TEST_F(UpdateServiceTest, InitializeSchedulesOneCheck)
{
    auto s = server("good");
    // The offered version equals the installed one, so the check ends at upToDate with no download
    // or installation.
    serveManifest(*s, manifest(*s, sha256Hex(package_), "1.0.81.85"));
    QStringList lines;
    app::UpdateOptions options;
    // Puts a user name and password into the address, so that the last check can look for the
    // password in the log.
    options.manifestUrl = s->baseUrl().replace(QStringLiteral("//"), QStringLiteral("//user:s3cret@")) +
                          QStringLiteral("/latest.json");
    options.installedVersion = QStringLiteral("1.0.81.85");
    options.caCertificates = {certificates_->certificate("ca")};
    // The log gives whole seconds, so 100 ms appears there as "0s".
    options.firstCheckDelayMs = 100;
    options.log = [&lines](const QString &line) { lines << line; };
    UpdateService service(nullptr, options);
    service.initialize();
    // The second call has to do nothing: it adds no log line and, as the request count shows, no
    // second check.
    service.initialize();
    EXPECT_EQ(lines, QStringList{QStringLiteral("Update service initialized — scheduling check in 0s")});
    // The timer starts this check, so there is no callback to wait for and the state is polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.state() == UpdateState::upToDate; }, 10000));
    EXPECT_EQ(lines[1], QStringLiteral("Timer fired — running startup update check"));
    EXPECT_EQ(s->requests().size(), 1);
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("s3cret")));   // user info stays out of the log
}

TEST(UpdateVersionTest, ComparesPartByPart)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    } cases[] = {
        {"1.0.81", "1.0.81.85", -1}, {"1.0.82", "1.0.81.85", 1}, {"1.0.81.85", "1.0.81.85", 0},
        {"1.0.x", "1.0.0", 0},       {"2", "1.99.99", 1},        {"1.0.81.0", "1.0.81", 0},
    };
    for (const Case &c : cases) {
        const int r = UpdateService::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Reduces the result to -1, 0 or 1, so the test depends only on its sign: a result of -3
        // gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}
