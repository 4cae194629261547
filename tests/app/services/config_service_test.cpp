/*
 * Checks how the configuration service chooses its folder layout, unpacks the server bundle,
 * generates and saves the account, and keeps several XML files in agreement. The fixture's tests
 * lay files in temporary folders, call the service and read the files back. Values are read
 * through the xmllint program, so a separate parser judges the XML; raw text is compared where the
 * exact form counts. Tests that need given onvif.cfg and rtsp.cfg contents go through
 * initializeWith, and those about the server's runtime copy write that file only after initialize
 * has run.
 */
#include "services/app_exception.h"
#include "services/config_service.h"

#include "desktop_test.h"
#include "server_test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

using app::ConfigException;
using app::ConfigService;
using app::OnvifCredentials;
using oztest::readFile;
using oztest::writeFile;

namespace {

// One entry of a test archive. A name ending in / makes a folder, and data is then unused. The
// default mode is a plain file with rw-r--r--; the tests also use 0100755 for a program, 040755
// for a folder and 0120777 for a symbolic link, whose data is the link's target.
struct ZipItem {
    QByteArray name;
    QByteArray data;
    unsigned mode = 0100644;   // Unix mode with its type bits
};

// Builds the archive as made.zip in the given folder, reads it back and removes it, so the folder
// keeps no trace. The caller writes the bytes under the name it needs.
QByteArray makeZip(const QString &folder, const QList<ZipItem> &items)
{
    const QString path = folder + QStringLiteral("/made.zip");
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const ZipItem &item : items) {
        zip_int64_t index;
        if (item.name.endsWith('/')) {
            index = zip_dir_add(archive, item.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
            // zip_close. The items must therefore stay alive and unchanged until then.
            zip_source_t *source = zip_source_buffer(archive, item.data.constData(), item.data.size(), 0);
            index = zip_file_add(archive, item.name.constData(), source, ZIP_FL_ENC_UTF_8);
        }
        EXPECT_GE(index, 0) << item.name.constData();
        // The Unix mode sits in the upper 16 bits of the external attributes: 0100755 is 0x81ED
        // and becomes 0x81ED0000. Without this the entries would carry neither the execute bit nor
        // the link type that the tests depend on.
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, item.mode << 16);
    }
    // libzip writes the file here and not earlier, so it can be read back only after this call.
    EXPECT_EQ(zip_close(archive), 0);
    QByteArray bytes = readFile(path);
    QFile::remove(path);
    return bytes;
}

const char kRtspWithAccount[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  <rtsp_port>8554</rtsp_port>\n  <user>\n"
    "    <username>%1</username>\n    <password>%2</password>\n  </user>\n</config>\n";

// Has a single profile, so that the service has a second one to add, and a frame rate of 12.5,
// which would show if a real number were rounded on its way into another file.
const char kOnvifOneProfile[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  <server_ip>10.0.0.5</server_ip>\n"
    "  <http_port>8080</http_port>\n  <user>\n    <username>admin</username>\n    <password>qerbo</password>\n"
    "  </user>\n  <profile>\n    <video_source><width>1920</width><height>1080</height></video_source>\n"
    "    <video_encoder><width>1920</width><height>1080</height><quality>4</quality>"
    "<framerate>12.5</framerate><bitrate_limit>2048</bitrate_limit><h264><gov_length>25</gov_length></h264>"
    "</video_encoder>\n    <stream_uri append_params=\"0\">rtsp://10.0.0.5:8554/screenlive</stream_uri>\n"
    "  </profile>\n</config>\n";

// An installed layout: an empty exe folder, private user folders.
class ConfigServiceTest : public testing::Test {
protected:
    // Only constructs the service: the tests put their files in place before they call initialize.
    void SetUp() override
    {
        service_ = std::make_unique<ConfigService>(exe_.path());
    }
    // Runs initialize with these working files in the installed layout.
    void initializeWith(const QByteArray &onvif, const QByteArray &rtsp)
    {
        QDir(exe_.path()).mkpath(QStringLiteral("svcmod"));
        writeFile(exe_.path() + QStringLiteral("/svcmod/onvif.cfg"), onvif);
        writeFile(exe_.path() + QStringLiteral("/svcmod/rtsp.cfg"), rtsp);
        // A writable exe folder that contains svcmod counts as portable, so the write permission
        // is taken away while initialize runs. It is given back afterwards so that files can be
        // placed there again and the temporary folder can be removed.
        QFile::setPermissions(exe_.path(), QFile::ReadOwner | QFile::ExeOwner);   // not portable
        service_->initialize();
        QFile::setPermissions(exe_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString onvif() const { return QString::fromUtf8(readFile(service_->onvifConfigFile())); }
    QString rtsp() const { return QString::fromUtf8(readFile(service_->rtspConfigFile())); }

    // Declared first, so the private folders outlive the service that works in them.
    oztest::PrivateUserFolders folders_;
    QTemporaryDir exe_;
    std::unique_ptr<ConfigService> service_;
};

// The values go in as they stand, so they must already be valid XML text. The two-argument arg()
// fills both places in one pass, so a %2 inside the user name would not be replaced.
QByteArray rtspAccount(const char *user, const char *password)
{
    return QString::fromLatin1(kRtspWithAccount).arg(QLatin1String(user), QLatin1String(password)).toUtf8();
}

// A missing node gives an empty string and not an error. Trimming removes the line feed xmllint
// prints, along with any white space around the value itself.
QString xpath(const QString &file, const QString &expression)
{
    const auto r = oztest::runCommand(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    return QString::fromUtf8(r.out).trimmed();
}

} // namespace

TEST_F(ConfigServiceTest, LayoutFollowsTheMarkersBesideTheProgram)
{
    // The first case shows the priority: the launcher marker wins over portable.txt. A name ending
    // in / becomes a folder, and svcmod.oznfold has to be a real archive because initialize
    // unpacks it; the others are empty files whose presence alone counts.
    struct Case {
        QStringList files;
        bool launcher, portable;
    } cases[] = {
        {{"launcher.marker", "portable.txt"}, true, false},
        {{"svcmod.oznfold"}, true, false},
        {{"portable.txt"}, false, true},
        {{"svcmod/"}, false, true},   // a writable exe folder with the module
        {{}, false, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir exe;
        for (const QString &f : c.files) {
            if (f.endsWith('/'))
                QDir(exe.path()).mkpath(f);
            else if (f == QLatin1String("svcmod.oznfold"))
                writeFile(exe.path() + '/' + f, makeZip(exe.path(), {{"ozsvc", "x", 0100755}}));
            else
                writeFile(exe.path() + '/' + f, "");
        }
        ConfigService service(exe.path());
        service.initialize();
        const QString what = c.files.join(',');
        EXPECT_EQ(service.isLauncherLayout(), c.launcher) << what.toStdString();
        EXPECT_EQ(service.isPortable(), c.portable) << what.toStdString();
        if (c.launcher)
            EXPECT_EQ(service.serviceDirectory(), folders_.dataHome() + QStringLiteral("/OZSys/svc"));
        else if (c.portable)
            EXPECT_EQ(service.dataDirectory(), exe.path() + QStringLiteral("/data"));
        else
            EXPECT_EQ(service.serviceDirectory(), folders_.supportFolder() + QStringLiteral("/svcmod"));
        // The launcher layout leaves its files in the shared data folder, where the next launcher
        // case would find them.
        QDir(folders_.dataHome() + QStringLiteral("/OZSys")).removeRecursively();
    }
}

TEST_F(ConfigServiceTest, BundleIsUnpackedOnlyWhenItsVersionChanges)
{
    const QString bundle = exe_.path() + QStringLiteral("/svcmod.oznfold");
    const QString target = folders_.dataHome() + QStringLiteral("/svc");
    writeFile(bundle, makeZip(exe_.path(), {{".bundle_version", "v1\n"},
                                            {"ozsvc", "program-1", 0100755},
                                            {"html/", "", 040755},
                                            {"html/main.html", "<html/>"}}));
    service_->deployServiceModule(bundle, target);
    EXPECT_EQ(readFile(target + QStringLiteral("/ozsvc")), "program-1");
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/ozsvc")).isExecutable());
    EXPECT_EQ(readFile(target + QStringLiteral("/html/main.html")), "<html/>");
    // The entry in the archive ends in a line feed and the file on disk does not: the version is
    // trimmed before it is stored.
    EXPECT_EQ(readFile(target + QStringLiteral("/.bundle_version")), "v1");
    // Only the owner may look into the folder that holds the account.
    EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // Same version (trailing white space does not count): left alone.
    writeFile(target + QStringLiteral("/.bundle_version"), "v1 \r\n");
    // onvif.cfg is not in the bundle, so it tells the two outcomes apart: it survives when the
    // folder is left alone and is gone once the folder has been wiped.
    writeFile(target + QStringLiteral("/onvif.cfg"), "edited");
    service_->deployServiceModule(bundle, target);
    EXPECT_EQ(readFile(target + QStringLiteral("/onvif.cfg")), "edited");

    // A new version wipes the folder first.
    writeFile(bundle, makeZip(exe_.path(), {{".bundle_version", "v2"}, {"ozsvc", "program-2", 0100755}}));
    service_->deployServiceModule(bundle, target);
    EXPECT_EQ(readFile(target + QStringLiteral("/ozsvc")), "program-2");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/onvif.cfg")));

    // Without a version entry the bundle's size is its version.
    const QByteArray unversioned = makeZip(exe_.path(), {{"ozsvc", "program-3", 0100755}});
    writeFile(bundle, unversioned);
    service_->deployServiceModule(bundle, target);
    // The size is stored as decimal text, so a bundle of 180 bytes would get the version 180. It
    // differs from the v2 on disk, which is why this bundle is unpacked at all.
    EXPECT_EQ(readFile(target + QStringLiteral("/.bundle_version")), QByteArray::number(unversioned.size()));
}

TEST_F(ConfigServiceTest, BundleEntriesThatLeaveTheFolderAreRefused)
{
    const QString bundle = exe_.path() + QStringLiteral("/svcmod.oznfold");
    // Two levels deep, so that ../escaped would land in deep/escaped, still inside the test's own
    // folders, where the loop looks for it.
    const QString target = folders_.dataHome() + QStringLiteral("/deep/svc");
    // Four ways out of the folder: a parent step at the start, one hidden behind a subfolder, an
    // absolute path and a symbolic link. In the first archive a harmless entry comes before the
    // bad one, and it must not be left behind either: a refused bundle leaves none of its entries.
    const QList<ZipItem> bad[] = {
        {{"ok", "1"}, {"../escaped", "x"}},
        {{"sub/../../escaped", "x"}},
        {{"/tmp/escaped-absolute", "x"}},
        {{"link", "/etc", 0120777}},
    };
    for (const QList<ZipItem> &items : bad) {
        writeFile(bundle, makeZip(exe_.path(), items));
        EXPECT_THROW(service_->deployServiceModule(bundle, target), ConfigException) << items.last().name.constData();
        EXPECT_FALSE(QFileInfo::exists(folders_.dataHome() + QStringLiteral("/deep/escaped")));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/ok")));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/link")));
    }
    writeFile(bundle, "not a zip archive");
    EXPECT_THROW(service_->deployServiceModule(bundle, target), ConfigException);
}

TEST_F(ConfigServiceTest, ThisBuildsBundleGivesARunnableServerWithAGeneratedAccount)
{
    QFile::copy(QStringLiteral(OZ_BIN_DIR "/svcmod.oznfold"), exe_.path() + QStringLiteral("/svcmod.oznfold"));
    service_->initialize();
    ASSERT_TRUE(service_->isLauncherLayout());
    const QString svc = service_->serviceDirectory();
    EXPECT_TRUE(QFileInfo(svc + QStringLiteral("/ozsvc")).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(svc + QStringLiteral("/libpelorix.so")));

    const auto generated = service_->takeGeneratedCredentials();
    ASSERT_TRUE(generated.has_value());
    EXPECT_FALSE(service_->takeGeneratedCredentials().has_value());   // handed out once
    // Lower-case letters followed by one digit from 1 to 9 written twice, such as falcon77; \1
    // stands for the digit just captured.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]+([1-9])\\1$")).match(generated->username).hasMatch());
    EXPECT_GE(generated->password.size(), ConfigService::kMinGeneratedPasswordLength);
    EXPECT_EQ(service_->readCredentials(), generated);

    // Both working files and both mirrors carry the account, with
    // authentication on; the files are the owner's alone.
    for (const QString &file : {service_->onvifConfigFile(), service_->rtspConfigFile(),
                                service_->mirrorOnvifConfigFile(), service_->mirrorRtspConfigFile()}) {
        EXPECT_EQ(xpath(file, QStringLiteral("string(/config/user[1]/username)")), generated->username)
            << file.toStdString();
        EXPECT_EQ(xpath(file, QStringLiteral("string(/config/user[1]/password)")), generated->password);
        EXPECT_EQ(xpath(file, QStringLiteral("string(/config/need_auth)")), QStringLiteral("1"));
        EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("count(/config/profile)")), QStringLiteral("2"));
    // The built-in accounts' factory passwords as well, from the unpacking on.
    const QString builtin = svc + QStringLiteral("/onvif_builtin_users.cfg");
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // Qt also reports the rights of the current user, as ReadUser and WriteUser. They are masked
    // out so that the comparison sees only the owner, group and other bits.
    EXPECT_EQ(QFileInfo(builtin).permissions() & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser), ownerOnly);
    // An older version left it readable by all.
    QFile::setPermissions(builtin, ownerOnly | QFile::ReadGroup | QFile::ReadOther);

    // A second instance finds the same folders and generates nothing more.
    ConfigService again(exe_.path());
    again.initialize();
    EXPECT_FALSE(again.takeGeneratedCredentials().has_value());
    EXPECT_EQ(again.readCredentials(), generated);
    // The bundle's version has not changed, so the rights cannot come from a new unpacking:
    // initialize has to narrow them on an existing file too.
    EXPECT_EQ(QFileInfo(builtin).permissions() & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser), ownerOnly);
}

TEST_F(ConfigServiceTest, OnlyPlaceholderOrFactoryAccountsAreReplaced)
{
    // The placeholder in either field is enough for a replacement, while the factory account
    // counts only as a pair: admin with another password, or qerbo under another name, is a user's
    // own choice and stays.
    struct Case {
        const char *user, *password;
        bool replaced;
    } cases[] = {
        {"__GENERATE_ON_FIRST_RUN__", "anything", true},
        {"viewer", "__GENERATE_ON_FIRST_RUN__", true},
        {"admin", "qerbo", true},
        {"admin", "secret", false},
        {"operator", "qerbo", false},
    };
    for (const Case &c : cases) {
        QTemporaryDir exe;
        QDir(exe.path()).mkpath(QStringLiteral("svcmod"));
        writeFile(exe.path() + QStringLiteral("/svcmod/rtsp.cfg"), rtspAccount(c.user, c.password));
        // The marker makes the service work on the files beside the program, so each case has its
        // own configuration and does not see the one before.
        writeFile(exe.path() + QStringLiteral("/portable.txt"), "");
        ConfigService service(exe.path());
        service.initialize();
        EXPECT_EQ(service.takeGeneratedCredentials().has_value(), c.replaced) << c.user << "/" << c.password;
        const auto now = service.readCredentials();
        ASSERT_TRUE(now.has_value());
        // A generated name ends in two digits, so it cannot equal any of the names in the table,
        // and comparing the name is enough to see whether the account was replaced.
        EXPECT_EQ(now->username == QLatin1String(c.user), !c.replaced);
    }
}

TEST_F(ConfigServiceTest, AccountIsTheRootsOwnNotAProxys)
{
    // The proxy has a user element of its own that stands before the root's, so taking the first
    // <user> in the text would change the wrong one. The proxy's value has to come through
    // untouched.
    initializeWith(QByteArray(),
                   "<config><proxy><suffix>cam</suffix><user>remote</user><pass>x</pass></proxy>"
                   "<user><username>__GENERATE_ON_FIRST_RUN__</username><password>p</password></user></config>");
    const auto generated = service_->takeGeneratedCredentials();
    ASSERT_TRUE(generated.has_value());
    EXPECT_EQ(xpath(service_->rtspConfigFile(), QStringLiteral("string(/config/proxy/user)")), QStringLiteral("remote"));
    EXPECT_EQ(xpath(service_->rtspConfigFile(), QStringLiteral("string(/config/user/username)")), generated->username);
}

TEST_F(ConfigServiceTest, SecondProfileIsInsertedOnceAndCountsProfilesWithAttributes)
{
    writeFile(exe_.path() + QStringLiteral("/dummy"), "");
    // initialize adds the missing profile by itself, so the counts below already read 2 before
    // ensureSecondProfile is called here.
    initializeWith(kOnvifOneProfile, rtspAccount("viewer", "secret"));
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("count(/config/profile)")), QStringLiteral("2"));
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("string(/config/profile[2]/stream_uri)")),
              QStringLiteral("rtsp://10.0.0.5:8554/screenlive"));
    // The stream address is the same as in the first profile, but the second has its own GOP
    // length: 15 where the first says 25.
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("string(/config/profile[2]//gov_length)")),
              QStringLiteral("15"));
    service_->ensureSecondProfile();
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("count(/config/profile)")), QStringLiteral("2"));

    // With a token attribute the plain text <profile> does not occur at all, so a count of that
    // text would find none and add a profile that is not needed.
    writeFile(service_->onvifConfigFile(), "<config><profile token=\"a\"></profile><profile token=\"b\"></profile></config>");
    service_->ensureSecondProfile();
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("count(/config/profile)")), QStringLiteral("2"));
}

// onvifrun.cfg in the forms the server writes at a stop.
const char kRuntimeConfig[] =
    "<config>\r\n<server_ip>10.0.0.5</server_ip>\r\n<need_auth>0</need_auth>\r\n<user>\r\n<fixed>true</fixed>\r\n"
    "<username>admin</username>\r\n<password>qerbo</password>\r\n<userlevel>Administrator</userlevel>\r\n</user>\r\n"
    "<profile token=\"ProfileToken_1\" fixed=\"true\">\r\n<Name>MainStream</Name>\r\n"
    "<stream_uri append_params=\"0\">rtsp://10.0.0.5:8554/screenlive</stream_uri>\r\n</profile>\r\n"
    "<VideoSources token=\"VideoSourceToken_1\"><Framerate>25.0</Framerate><Resolution><Width>1920</Width>"
    "<Height>1080</Height></Resolution></VideoSources>\r\n"
    "<VideoSourceConfigurations token=\"VideoSourceConfigurationToken_1\"><tt:Bounds x=\"0\" y=\"0\" "
    "width=\"1920\" height=\"1080\"/></VideoSourceConfigurations>\r\n"
    "<VideoEncoderConfigurations token=\"VideoEncoderConfigurationToken_1\" GovLength=\"25\"><tt:Width>1920"
    "</tt:Width><tt:Height>1080</tt:Height><tt:Quality>4.00</tt:Quality><tt:FrameRateLimit>25.0"
    "</tt:FrameRateLimit><tt:BitrateLimit>2048</tt:BitrateLimit></VideoEncoderConfigurations>\r\n"
    "<VideoEncoderConfigurations token=\"VideoEncoderConfigurationToken_2\" GovLength=\"15\"><tt:Width>1280"
    "</tt:Width><tt:Height>720</tt:Height><tt:Quality>3.00</tt:Quality><tt:FrameRateLimit>10.0"
    "</tt:FrameRateLimit><tt:BitrateLimit>512</tt:BitrateLimit></VideoEncoderConfigurations>\r\n</config>\r\n";

TEST_F(ConfigServiceTest, RuntimeCopyFollowsOnvifCfgInTheServersForms)
{
    initializeWith(kOnvifOneProfile, rtspAccount("viewer", "secret"));
    const QString run = service_->onvifRunConfigFile();
    // Placed after initialize, so the save that follows is the first to carry values into it.
    writeFile(run, kRuntimeConfig);
    // The & checks the escaping: the raw text must hold &amp; while xmllint gives back the plain
    // character. The host inside the stream address has to follow as well, with the port 8554 and
    // the path kept.
    service_->saveServerIp(QStringLiteral("198.51.100.7&x"));
    const QString text = QString::fromUtf8(readFile(run));
    // Looked up in the raw text because the form of the numbers counts. Quality is 4 in onvif.cfg
    // and must read 4.00 here, and 12.5 takes the place of the former 25.0. The last fragment is
    // the second encoder, which must come out as it went in.
    struct Expect {
        const char *fragment;
    } present[] = {
        {"<Framerate>12.5</Framerate>"},   // a real number keeps its form
        {"<tt:FrameRateLimit>12.5</tt:FrameRateLimit><tt:BitrateLimit>2048"},
        {"<tt:Quality>4.00</tt:Quality>"},
        {"width=\"1920\" height=\"1080\""},
        {"<server_ip>198.51.100.7&amp;x</server_ip>"},
        {"<stream_uri append_params=\"0\">rtsp://198.51.100.7&amp;x:8554/screenlive</stream_uri>"},
        {"GovLength=\"15\"><tt:Width>1280</tt:Width><tt:Height>720</tt:Height><tt:Quality>3.00</tt:Quality>"
         "<tt:FrameRateLimit>10.0</tt:FrameRateLimit><tt:BitrateLimit>512"},
    };
    for (const Expect &e : present)
        EXPECT_TRUE(text.contains(QLatin1String(e.fragment))) << e.fragment << "\n" << text.toStdString();
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("string(/config/profile[2]/stream_uri)")),
              QStringLiteral("rtsp://198.51.100.7&x:8554/screenlive"));
    EXPECT_EQ(xpath(service_->rtspConfigFile(), QStringLiteral("string(/config/user/username)")),
              QStringLiteral("viewer"));

    // A malformed onvif.cfg: the runtime copy goes, so the server starts from onvif.cfg.
    writeFile(service_->onvifConfigFile(), "<config><profile>");
    // Rewrites rtsp.cfg with its own text: any write through the service also brings the runtime
    // copy up to date, and that step now meets an onvif.cfg it cannot parse.
    service_->writeRtspConfig(rtsp());
    EXPECT_FALSE(QFileInfo::exists(run));
    // No runtime copy: none is made.
    writeFile(service_->onvifConfigFile(), kOnvifOneProfile);
    service_->saveBitrateLimit(1024);
    EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("string(/config/profile[1]//bitrate_limit)")),
              QStringLiteral("1024"));
    EXPECT_FALSE(QFileInfo::exists(run));
}

TEST_F(ConfigServiceTest, SavedAccountReachesAllThreeFilesAndTooLongIsRefused)
{
    initializeWith(kOnvifOneProfile, rtspAccount("viewer", "secret"));
    const QString run = service_->onvifRunConfigFile();
    writeFile(run, kRuntimeConfig);
    // The password contains the characters that have a meaning in XML. Reading it back unchanged
    // from all three files shows that each one was escaped correctly on writing.
    service_->saveCredentials(QStringLiteral("night_guard"), QStringLiteral("p<&>\"w"));
    for (const QString &file : {service_->onvifConfigFile(), service_->rtspConfigFile(), run}) {
        EXPECT_EQ(xpath(file, QStringLiteral("string(/config/user[1]/username)")), QStringLiteral("night_guard"))
            << file.toStdString();
        EXPECT_EQ(xpath(file, QStringLiteral("string(/config/user[1]/password)")), QStringLiteral("p<&>\"w"));
        EXPECT_EQ(xpath(file, QStringLiteral("string(/config/need_auth)")), QStringLiteral("1"));
    }

    const QByteArray before = readFile(service_->rtspConfigFile());
    // 31 characters is the limit for both fields: 32 throws and 31 passes. Each call breaks the
    // rule in one field only, so both checks are exercised.
    EXPECT_THROW(service_->saveCredentials(QString(32, 'u'), QStringLiteral("pw12")), ConfigException);
    EXPECT_THROW(service_->saveCredentials(QStringLiteral("user"), QString(32, 'p')), ConfigException);
    EXPECT_NO_THROW(service_->saveCredentials(QString(31, 'u'), QString(31, 'p')));
    EXPECT_NE(readFile(service_->rtspConfigFile()), before);
}

TEST_F(ConfigServiceTest, ProbeTargetIsWhereTheServerListens)
{
    // http_port is asked first and server_port when that is absent; a port of 0 or none at all
    // gives 8000. Without an address, or with an empty one, the server is asked on loopback.
    struct Case {
        const char *onvif;
        int port;
        const char *host;
    } cases[] = {
        {"<config><server_ip>10.0.0.5</server_ip><http_port>8081</http_port></config>", 8081, "10.0.0.5"},
        {"<config><server_ip></server_ip><server_port>8082</server_port></config>", 8082, "127.0.0.1"},
        {"<config><http_port>0</http_port></config>", 8000, "127.0.0.1"},
        {"<config/>", 8000, "127.0.0.1"},
    };
    initializeWith(QByteArray(), QByteArray());
    for (const Case &c : cases) {
        // The file changes behind the service's back, with no new initialize, so both getters have
        // to read it again at each call.
        writeFile(service_->onvifConfigFile(), c.onvif);
        EXPECT_EQ(service_->serverHttpPort(), c.port) << c.onvif;
        EXPECT_EQ(service_->serverProbeHost(), QLatin1String(c.host)) << c.onvif;
    }
}

TEST(ConfigServiceSection, ReplacesOnlyInsideTheFirstSection)
{
    // The section runs from the first [S to the next E]. Both elements inside it change, while the
    // one before, the one after and the second section stay. Without the start marker the text
    // comes back as it was.
    const QString text = QStringLiteral("<a>1</a>[S<a>2</a><a>3</a>E]<a>4</a>[S<a>5</a>E]");
    EXPECT_EQ(ConfigService::replaceInSection(text, QStringLiteral("[S"), QStringLiteral("E]"),
                                              QStringLiteral("<a>\\d</a>"), QStringLiteral("<a>x</a>")),
              QStringLiteral("<a>1</a>[S<a>x</a><a>x</a>E]<a>4</a>[S<a>5</a>E]"));
    EXPECT_EQ(ConfigService::replaceInSection(text, QStringLiteral("[missing"), QStringLiteral("E]"),
                                              QStringLiteral("<a>\\d</a>"), QStringLiteral("x")),
              text);
}

// The stream's bitrate goes into the output rule the server applies to
// "/screenlive" (the first whose url matches it), and the first profile
// reports it as its limit.
TEST_F(ConfigServiceTest, StreamQualityReachesTheStreamsOutputRuleAndTheProfile)
{
    // "other" does not match screenlive, but an output without a url matches any stream. "*.live"
    // does not match, while "live" and "screen" do because they are part of the name. Where the
    // matching output lacks a bitrate, or even the whole video element, it is created.
    struct Case {
        const char *outputs;
        const char *expected;   // xpath of the bitrate that must read 1536, empty: none changed
    } cases[] = {
        {"<output><url>screenlive</url><video><codec>H264</codec><bitrate>4000</bitrate></video></output>",
         "/config/output[1]/video/bitrate"},
        {"<output><url>other</url><video><bitrate>300</bitrate></video></output>"
         "<output><video><bitrate>4000</bitrate></video></output>",
         "/config/output[2]/video/bitrate"},
        {"<output><url>*.live</url><video/></output><output><url>live</url><video><codec>H264</codec></video></output>",
         "/config/output[2]/video/bitrate"},
        {"<output><url>screen</url></output>", "/config/output[1]/video/bitrate"},
        {"<output><url>other</url><video><bitrate>300</bitrate></video></output>", ""},
    };
    for (const Case &c : cases) {
        const QByteArray rtspCfg = QByteArray("<?xml version=\"1.0\"?>\n<config><user><username>viewer</username>"
                                              "<password>secret</password></user>") + c.outputs + "</config>\n";
        initializeWith(kOnvifOneProfile, rtspCfg);
        // True also for the last case, where no output matches: the first profile took the value,
        // and one place is enough.
        EXPECT_TRUE(service_->saveBitrateLimit(1536)) << c.outputs;
        EXPECT_EQ(xpath(service_->onvifConfigFile(), QStringLiteral("string(/config/profile[1]//bitrate_limit)")),
                  QStringLiteral("1536"));
        // The first character of an empty string is its terminating zero, so this tells the cases
        // with an expected place from the one without.
        if (*c.expected) {
            EXPECT_EQ(xpath(service_->rtspConfigFile(), QStringLiteral("string(%1)").arg(QLatin1String(c.expected))),
                      QStringLiteral("1536")) << c.outputs;
            EXPECT_EQ(service_->readStreamBitrate(), 1536);
        } else {
            EXPECT_FALSE(rtsp().contains(QStringLiteral("1536"))) << c.outputs;
        }
        EXPECT_EQ(xpath(service_->rtspConfigFile(), QStringLiteral("string(/config/user/username)")),
                  QStringLiteral("viewer"));
    }
    // Nowhere to put it.
    initializeWith(QByteArray("<?xml version=\"1.0\"?>\n<config><profile/></config>\n"),
                   QByteArray("<?xml version=\"1.0\"?>\n<config/>\n"));
    // The profile has no encoder and rtsp.cfg has no output, so neither file can take the value
    // and the result is false.
    EXPECT_FALSE(service_->saveBitrateLimit(1024));
}

// The launcher layout's mirrors win over the working files, and what they
// change reaches the server's saved state, which stays: ONVIF clients'
// changes are kept there.
TEST_F(ConfigServiceTest, LauncherMirrorsAreCarriedIntoTheSavedStateWhichStays)
{
    writeFile(exe_.path() + QStringLiteral("/launcher.marker"), "");
    service_->initialize();
    ASSERT_TRUE(service_->isLauncherLayout());
    // The marker stands alone, with no bundle to unpack, so the test makes the service folder and
    // its files by itself.
    QDir().mkpath(service_->serviceDirectory());
    writeFile(service_->onvifConfigFile(), kOnvifOneProfile);
    writeFile(service_->rtspConfigFile(), rtspAccount("viewer", "secret"));
    const QString run = service_->onvifRunConfigFile();
    // The added scope is found in no other file, so it survives only if the saved state is edited
    // in place; deleting it or building it anew from onvif.cfg would lose it.
    const QByteArray saved = QByteArray(kRuntimeConfig).replace("</config>", "<scope>onvif://client/change</scope></config>");
    writeFile(run, saved);

    // Working files and mirrors agree after the first sync: nothing is
    // written, the saved state is left as the server wrote it.
    service_->syncConfigFiles();
    ASSERT_EQ(readFile(service_->mirrorOnvifConfigFile()), QByteArray(kOnvifOneProfile));
    // The saved state still says 25.0 frames where onvif.cfg says 12.5. That it is byte for byte
    // the same shows that a sync which changes no working file does not merge anything either.
    EXPECT_EQ(readFile(run), saved);

    // A mirror edited (or a bundle unpacked anew): the working file follows,
    // and the saved state takes the new values and keeps the client's.
    writeFile(service_->mirrorOnvifConfigFile(),
              QByteArray(kOnvifOneProfile).replace("<server_ip>10.0.0.5</server_ip>", "<server_ip>198.51.100.9</server_ip>"));
    // The onvif.cfg mirror still names admin, so the new name in the saved state can only have
    // come from rtsp.cfg. That makes rtsp.cfg the source of the account, as onvif.cfg is of the
    // address.
    writeFile(service_->mirrorRtspConfigFile(), rtspAccount("night_guard", "n3w pass"));
    service_->syncConfigFiles();
    EXPECT_TRUE(onvif().contains(QStringLiteral("<server_ip>198.51.100.9</server_ip>")));
    EXPECT_TRUE(rtsp().contains(QStringLiteral("<username>night_guard</username>")));
    const QString text = QString::fromUtf8(readFile(run));
    EXPECT_TRUE(text.contains(QStringLiteral("<server_ip>198.51.100.9</server_ip>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<username>night_guard</username>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<scope>onvif://client/change</scope>")));
}
