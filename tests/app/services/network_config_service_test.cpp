/*
 * Checks the IPv4 text helpers, the reading of adapters through `ip` and nmcli, and the nmcli
 * commands that change the settings. ToolFolder puts scripts ahead of the real tools on PATH, so
 * the service reaches either a wrapper that looks into a private namespace or a fake. The
 * operations finish through callbacks: await() runs the event loop until one arrives, and
 * applyResult() turns the error it carries into a text to compare. The change tests write the fake
 * nmcli first, run an operation, and then compare its result or the recorded calls in their order.
 */
#include "services/network_config_service.h"

#include "desktop_test.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace app {
// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// the type. Without it a failed match would print the object's bytes.
static void PrintTo(const NetshAdapter &a, std::ostream *out)
{
    *out << a.interfaceName.toStdString() << '=' << a.address.toStdString();
}
// An absent DNS server prints as "-", which keeps it apart from one that is present but empty.
static void PrintTo(const AdapterIpConfig &c, std::ostream *out)
{
    *out << c.ipAddress.toStdString() << '/' << c.subnetMask.toStdString() << " gw " << c.defaultGateway.toStdString()
         << " dns " << c.primaryDns.value_or(QStringLiteral("-")).toStdString() << ','
         << c.secondaryDns.value_or(QStringLiteral("-")).toStdString() << " dhcp " << c.dhcpEnabled;
}
} // namespace app

using app::AdapterIpConfig;
using app::NetshAdapter;
using app::NetworkConfigService;

namespace {

// A folder put first on PATH for fake or wrapped tools.
class ToolFolder {
public:
    // The folder goes in front of the old PATH, so a tool that is not added here is still found in
    // its usual place.
    ToolFolder()
    {
        saved_ = qgetenv("PATH");
        qputenv("PATH", dir_.path().toLocal8Bit() + ':' + saved_);
    }
    ~ToolFolder() { qputenv("PATH", saved_); }
    QString path() const { return dir_.path(); }
    void add(const QString &name, const QString &script)
    {
        const QString file = dir_.path() + '/' + name;
        oztest::writeFile(file, script.toUtf8());
        // A PATH search takes only executable files, so the script needs the execute bit.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

// Runs one asynchronous operation of the tool to its end.
template <typename Result, typename Start>
Result await(Start start)
{
    // Stays empty until the callback runs, whether that happens inside start() or later from the
    // event loop; the wait below covers both.
    std::optional<Result> result;
    start([&result](const Result &r) { result = r; });
    // After 15 seconds without a callback the failure is recorded here and the caller gets a
    // default-constructed Result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 15000));
    return result.value_or(Result());
}

// The text of a change's failure, "" for success.
template <typename Start>
QString applyResult(Start start)
{
    // A null pointer means success and is also the default value, so a timeout gives an empty text
    // too; the expectation inside await() is what reports it.
    const std::exception_ptr error = await<std::exception_ptr>(start);
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const app::AppException &e) {
        return e.text();
    }
    return QStringLiteral("?");
}

// True only for a program that started, ended by itself within ten seconds and returned 0; a crash
// or a timeout counts as failure.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST(NetworkConfigAddressTest, AddressesAndMasksAreCheckedStrictly)
{
    struct Case {
        const char *text;
        bool address;
        bool mask;
    } cases[] = {
        {"192.0.2.10", true, false},   {"0.0.0.0", true, true},      {"255.255.255.255", true, true},
        {"255.255.240.0", true, true}, {"255.0.255.0", true, false}, {"255.255.255.1", true, false},
        {"010.0.0.1", false, false},   {"1.2.3.00", false, false},   {"256.1.1.1", false, false},
        {"1.2.3", false, false},       {"1.2.3.4.5", false, false},  {"1.2.3.-4", false, false},
        {" 1.2.3.4", false, false},    {"1.2.3.4 ", false, false},   {"1.2.3.1234", false, false},
        {"", false, false},            {"1..2.3", false, false},     {"+1.2.3.4", false, false},
        {"١.٢.٣.٤", false, false},
    };
    // A lenient number conversion would read 010 as 10 and +1 as 1; these are refused, as are
    // surrounding blanks and Arabic-Indic digits, which fromUtf8() hands over intact.
    for (const Case &c : cases) {
        EXPECT_EQ(NetworkConfigService::isValidIpAddress(QString::fromUtf8(c.text)), c.address) << c.text;
        EXPECT_EQ(NetworkConfigService::isValidSubnetMask(QString::fromUtf8(c.text)), c.mask) << c.text;
    }
}

TEST(NetworkConfigAddressTest, MasksFromPrefixesAndClasses)
{
    const std::pair<int, const char *> prefixes[] = {
        {24, "255.255.255.0"}, {20, "255.255.240.0"}, {0, "0.0.0.0"}, {32, "255.255.255.255"}, {33, "255.255.255.0"}};
    for (const auto &p : prefixes)
        EXPECT_EQ(NetworkConfigService::prefixLengthToMask(p.first), QLatin1String(p.second)) << p.first;
    const char *classful[][2] = {{"10.0.0.5", "255.0.0.0"},        {"172.16.0.5", "255.255.0.0"},
                                 {"192.168.1.5", "255.255.255.0"}, {"127.0.0.1", "255.255.255.0"},
                                 {"x.1.1.1", "255.255.255.0"},     {"1.2.3", "255.255.255.0"}};
    for (const auto &c : classful)
        EXPECT_EQ(NetworkConfigService::classfulSubnetMask(QLatin1String(c[0])), QLatin1String(c[1])) << c[0];
}

// Adapters in a network namespace made here, read through `ip` wrapped to
// look into it; a fake nmcli answers the DNS question.
TEST(NetworkConfigReadTest, ReadsAdaptersOfANamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    // Found as an absolute path before ToolFolder changes PATH. The wrapper below is itself called
    // ip, so a bare name inside it would call the wrapper again.
    const QString ip =
        QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    ASSERT_FALSE(ip.isEmpty());
    // Namespace names are shared by the whole machine; the process id keeps runs at the same time
    // apart.
    const QString ns = QStringLiteral("oz33-%1").arg(::getpid());
    ASSERT_TRUE(run(ip, {QStringLiteral("netns"), QStringLiteral("add"), ns}));
    // Deletes the namespace however the test ends, since a failed ASSERT returns early. The veth
    // pair inside goes with it.
    struct Cleanup {
        QString ip, ns;
        ~Cleanup() { run(ip, {QStringLiteral("netns"), QStringLiteral("del"), ns}); }
    } cleanup{ip, ns};
    // ozv0 has two addresses with different prefixes, which shows which one each operation picks,
    // and it holds the default route. ozv1 has one address with a limited lifetime, as a lease
    // gives, and no gateway.
    const QStringList setup[] = {
        {"link", "set", "lo", "up"},
        {"link", "add", "ozv0", "type", "veth", "peer", "name", "ozv1"},
        {"addr", "add", "192.0.2.10/24", "dev", "ozv0"},
        {"addr", "add", "192.0.2.20/25", "dev", "ozv0"},
        {"addr", "add", "198.51.100.7/26", "dev", "ozv1", "valid_lft", "3600", "preferred_lft", "3600"},
        {"link", "set", "ozv0", "up"},
        {"link", "set", "ozv1", "up"},
        {"route", "add", "default", "via", "192.0.2.1", "dev", "ozv0"},
    };
    for (const QStringList &step : setup)
        ASSERT_TRUE(run(ip, QStringList{QStringLiteral("-n"), ns} + step)) << step.join(' ').toStdString();

    ToolFolder tools;
    // exec replaces the shell, so the service sees the exit code of ip itself, and "$@" passes
    // each argument on unchanged.
    tools.add(QStringLiteral("ip"), QStringLiteral("#!/bin/sh\nexec '%1' -n '%2' \"$@\"\n").arg(ip, ns));
    // The sixth argument is the device name. For another device the fake exits with 10, and the
    // test expects a config without DNS servers from that, not a failed read.
    tools.add(QStringLiteral("nmcli"), QStringLiteral("#!/bin/sh\n"
                                                      "[ \"$6\" = ozv0 ] || exit 10\n"
                                                      "printf 'IP4.DNS[1]:192.0.2.53\\nIP4.DNS[2]:192.0.2.54\\n'\n"));
    NetworkConfigService service;
    // ozv0 is listed once in spite of its two addresses, with the one added first, 192.0.2.10.
    const auto adapters = await<QList<NetshAdapter>>([&](auto done) { service.listAdapters(nullptr, done); });
    // In the system's order, which the kernel chooses; never the loopback.
    EXPECT_THAT(adapters, testing::UnorderedElementsAre(NetshAdapter{QStringLiteral("ozv0"), QStringLiteral("192.0.2.10")},
                                                        NetshAdapter{QStringLiteral("ozv1"), QStringLiteral("198.51.100.7")}));

    using Config = std::optional<AdapterIpConfig>;
    const Config first =
        await<Config>([&](auto done) { service.readAdapterConfig(QStringLiteral("ozv0"), nullptr, done); });
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (AdapterIpConfig{QStringLiteral("192.0.2.20"), QStringLiteral("255.255.255.128"),
                                       QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.53"),
                                       QStringLiteral("192.0.2.54"), false}));
    const Config second =
        await<Config>([&](auto done) { service.readAdapterConfig(QStringLiteral("ozv1"), nullptr, done); });
    ASSERT_TRUE(second.has_value());
    // A /26 leaves 128 + 64 = 192 in the last part. A missing gateway is an empty string, whereas
    // missing DNS servers are nullopt.
    EXPECT_EQ(*second, (AdapterIpConfig{QStringLiteral("198.51.100.7"), QStringLiteral("255.255.255.192"), QString(),
                                        std::nullopt, std::nullopt, true}));   // a leased address
    // An unknown adapter gives no config, and its address reads as an empty text; neither call
    // reports an error.
    EXPECT_FALSE(
        await<Config>([&](auto done) { service.readAdapterConfig(QStringLiteral("nosuch0"), nullptr, done); }));
    EXPECT_EQ(
        await<QString>([&](auto done) { service.readAdapterAddress(QStringLiteral("nosuch0"), nullptr, done); }),
        QString());
}

TEST(NetworkConfigReadTest, FailingListGivesNoAdapters)
{
    ToolFolder tools;
    // The list has no way to report an error, so a tool that exits with 1 looks like a machine
    // without adapters.
    tools.add(QStringLiteral("ip"), QStringLiteral("#!/bin/sh\nexit 1\n"));
    NetworkConfigService service;
    EXPECT_TRUE(await<QList<NetshAdapter>>([&](auto done) { service.listAdapters(nullptr, done); }).isEmpty());
}

// A fake nmcli records every call (one argument per line, then "--") and
// answers the profile question; its change commands exit with the code and
// error text the test sets.
class NetworkConfigChangeTest : public testing::Test {
protected:
    // May be called again in one test to change the outcomes; it replaces the script but leaves
    // the recorded calls in place. The first arg() call fills in the two paths %1 and %2, the next
    // two the exit codes %3 and %4.
    void fakeNmcli(int modifyExit = 0, const QString &modifyError = QString(), int reapplyExit = 0)
    {
        oztest::writeFile(errorText(), modifyError.toUtf8());
        // Only the modify call whose fifth argument is ipv4.method takes the chosen outcome; the
        // DNS changes succeed. The profile name comes out as `Office\: wired`, with the colon
        // escaped as in nmcli's terse output, so the service has to undo the escape before it uses
        // the name.
        tools_.add(QStringLiteral("nmcli"),
                   QStringLiteral("#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" -- >> '%1'\n"
                                  "case \"$1 $2\" in\n"
                                  "  '-t -f') printf 'GENERAL.CONNECTION:Office\\\\: wired\\n'; exit 0;;\n"
                                  "  'connection modify') [ \"$5\" = ipv4.method ] || exit 0\n"
                                  "     cat '%2' >&2; exit %3;;\n"
                                  "  'device reapply') exit %4;;\n"
                                  "esac\n")
                       .arg(calls(), errorText())
                       .arg(modifyExit)
                       .arg(reapplyExit));
    }
    QString calls() const { return tools_.path() + QStringLiteral("/calls"); }
    QString errorText() const { return tools_.path() + QStringLiteral("/error"); }
    QStringList recorded() const
    {
        // Each call ends with "--", so the split leaves an empty last entry, which is dropped. An
        // empty argument stays visible as an empty line within its entry.
        QStringList commands = QString::fromUtf8(oztest::readFile(calls())).split(QStringLiteral("--\n"));
        commands.removeAll(QString());
        return commands;
    }

    ToolFolder tools_;
    NetworkConfigService service_;
};

TEST_F(NetworkConfigChangeTest, DhcpAndStaticSettingsRunTheseCommands)
{
    fakeNmcli();
    // The device name has a space in it; if it were split on the way to nmcli, it would be
    // recorded as two lines.
    const QString lookup = QStringLiteral("-t\n-f\nGENERAL.CONNECTION\ndevice\nshow\neth 0\n");
    const QString reapply = QStringLiteral("device\nreapply\neth 0\n");
    const QString profile = QStringLiteral("connection\nmodify\nid\nOffice: wired\n");

    // Going to DHCP empties the fixed address and gateway in the command that sets auto, then
    // empties the DNS list and accepts the servers of the lease again. The reapply comes last
    // because it brings the changed profile onto the device.
    EXPECT_EQ(applyResult([&](auto done) { service_.applyDhcp(QStringLiteral("eth 0"), nullptr, done); }), QString());
    EXPECT_EQ(recorded(),
              (QStringList{lookup, profile + QStringLiteral("ipv4.method\nauto\nipv4.addresses\n\nipv4.gateway\n\n"),
                           profile + QStringLiteral("ipv4.dns\n\nipv4.ignore-auto-dns\nno\n"), reapply}));

    // The fake appends to this file, so it is removed to compare the next operation alone.
    QFile::remove(calls());
    EXPECT_EQ(applyResult([&](auto done) {
                  service_.applyStaticIp(QStringLiteral("eth 0"), QStringLiteral("192.0.2.10"),
                                         QStringLiteral("255.255.255.0"), QStringLiteral("192.0.2.1"),
                                         QStringLiteral("192.0.2.53"), QStringLiteral("192.0.2.54"), nullptr, done);
              }),
              QString());
    EXPECT_EQ(recorded(),
              (QStringList{lookup,
                           profile +
                               QStringLiteral("ipv4.method\nmanual\nipv4.addresses\n192.0.2.10/24\nipv4.gateway\n192.0.2.1\n"),
                           profile + QStringLiteral("ipv4.dns\n192.0.2.53\n"),
                           profile + QStringLiteral("+ipv4.dns\n192.0.2.54\n"), reapply}));

    // No gateway: cleared; an empty primary DNS skips both DNS commands.
    QFile::remove(calls());
    EXPECT_EQ(applyResult([&](auto done) {
                  service_.applyStaticIp(QStringLiteral("eth 0"), QStringLiteral("198.51.100.7"),
                                         QStringLiteral("255.255.255.192"), QString(), QString(),
                                         QStringLiteral("192.0.2.54"), nullptr, done);
              }),
              QString());
    EXPECT_EQ(recorded(),
              (QStringList{lookup,
                           profile +
                               QStringLiteral("ipv4.method\nmanual\nipv4.addresses\n198.51.100.7/26\nipv4.gateway\n\n"),
                           reapply}));
}

TEST_F(NetworkConfigChangeTest, RefusalsAndErrors)
{
    const char *admin = "NetworkAdminRightsException: Administrator privileges required";
    // Each row runs through both operations. The privilege text, exit 1 without a text, the exit 4
    // row and a failed reapply after accepted changes all end as missing rights; the exit 2 row
    // keeps nmcli's own text behind a prefix that names the operation.
    struct Case {
        int modifyExit;
        const char *modifyError;
        int reapplyExit;
        const char *dhcp;
        const char *staticIp;
    } cases[] = {
        {1, "Error: Failed to modify connection 'Office: wired': Insufficient privileges", 0, admin, admin},
        {1, "", 0, admin, admin},
        {4, "Error: Not authorized to control networking.", 0, admin, admin},
        {2, "Error: invalid property 'ipv4.method'", 0,
         "NetworkConfigException: Failed to set DHCP: Error: invalid property 'ipv4.method'",
         "NetworkConfigException: Failed to set IP address: Error: invalid property 'ipv4.method'"},
        {0, "", 1, admin, admin},
    };
    for (const Case &c : cases) {
        fakeNmcli(c.modifyExit, QString::fromUtf8(c.modifyError), c.reapplyExit);
        EXPECT_EQ(applyResult([&](auto done) { service_.applyDhcp(QStringLiteral("eth0"), nullptr, done); }),
                  QString::fromUtf8(c.dhcp));
        EXPECT_EQ(applyResult([&](auto done) {
                      service_.applyStaticIp(QStringLiteral("eth0"), QStringLiteral("192.0.2.10"),
                                             QStringLiteral("255.255.255.0"), QString(), QString(), QString(),
                                             nullptr, done);
                  }),
                  QString::fromUtf8(c.staticIp));
    }
}

TEST_F(NetworkConfigChangeTest, InvalidInputRunsNothing)
{
    fakeNmcli();
    // Each row spoils one field and keeps those named before it valid, so the message shows which
    // check refused it.
    const char *cases[][4] = {
        {"192.0.2.010", "255.255.255.0", "", "NetworkConfigException: Invalid IP address"},
        {"192.0.2.10", "255.0.255.0", "", "NetworkConfigException: Invalid subnet mask"},
        {"192.0.2.10", "255.255.255.0", "192.0.2.1;reboot", "NetworkConfigException: Invalid default gateway"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(applyResult([&](auto done) {
                      service_.applyStaticIp(QStringLiteral("eth0"), QLatin1String(c[0]), QLatin1String(c[1]),
                                             QLatin1String(c[2]), QString(), QString(), nullptr, done);
                  }),
                  QLatin1String(c[3]));
    }
    // The fake creates this file on its first call, so its absence proves that not even the
    // profile lookup ran.
    EXPECT_FALSE(QFile::exists(calls()));

    // No nmcli at all.
    const QByteArray path = qgetenv("PATH");
    // Hides the fake as well as a real nmcli. The earlier PATH returns as soon as the operation
    // has ended, before the result is compared.
    qputenv("PATH", QByteArray("/nonexistent"));
    const QString result = applyResult([&](auto done) { service_.applyDhcp(QStringLiteral("eth0"), nullptr, done); });
    qputenv("PATH", path);
    EXPECT_EQ(result, QStringLiteral("NetworkConfigException: NetworkManager (nmcli) is needed to change the network "
                                     "settings, and it is not installed."));
}
