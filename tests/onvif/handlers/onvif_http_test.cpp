// Routing of requests on the ONVIF HTTP port of a running ozsvc, and the
// IP address filter seen from a peer in a network namespace.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "oz_http_peer.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "oz_time.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;

namespace {

const char *k_cfg = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <http_port>@PORT@</http_port>
  <need_auth>0</need_auth>
  <log_enable>0</log_enable>
</config>
)";

const char *k_soap =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<s:Body><GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body></s:Envelope>";

// A running ozsvc in a working folder of its own, on cfg.
struct Ozsvc {
    oztest::TempDir dir;
    int port = oztest::free_port();
    oztest::Child svc;
    explicit Ozsvc(const std::string &cfg)
    {
        oztest::onvif_workdir(dir, cfg, port);
        svc = oztest::start_ozsvc(dir, port);
    }
    bool ok() { return oztest::wait_for_port(port); }
};

bool reached_soap(const oztest::RunResult &r)
{
    // The SOAP entry always answers with a SOAP envelope; the file server
    // and the plain routes never do.
    return r.out.find("s:Envelope") != std::string::npos;
}

} // namespace

TEST(OnvifHttp, RequestsAreRoutedByUrlAndContent)
{
    if (!oztest::have_program("curl"))
        GTEST_SKIP() << "curl missing";
    Ozsvc oz(k_cfg);
    ASSERT_TRUE(oz.ok()) << oz.svc.output();
    std::string base = "http://127.0.0.1:" + std::to_string(oz.port);

    auto root = oztest::curl({base + "/"});
    EXPECT_NE(root.out.find("200"), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("ozsvc main page"), std::string::npos) << root.out;

    struct {
        const char *path;
        const char *content_type;
        bool soap;
    } rows[] = {
        {"/onvif/device_service", "application/soap+xml; charset=utf-8", true},
        {"/onvif/media_service", "text/xml", true},
        {"/onvif/device_service", "text/plain", false},       // not SOAP: the file server
        {"/onvif/snapshot/ProfileToken_1", "application/soap+xml", false},   // the snapshot route
        {"/onvif/SystemLog", "application/soap+xml", false},
    };
    for (auto &r : rows) {
        auto res = oztest::curl({"-X", "POST", "-H", std::string("Content-Type: ") + r.content_type,
                                 "--data-binary", k_soap, base + r.path});
        EXPECT_EQ(res.exit_code, 0) << r.path;
        EXPECT_EQ(reached_soap(res), r.soap) << r.path << " " << r.content_type << "\n" << res.out;
    }

    // A SOAP body sent chunked, as some SOAP stacks send it, is answered.
    auto chunked = oztest::curl({"-H", "Transfer-Encoding: chunked", "-H", "Content-Type: application/soap+xml",
                                 "--data-binary", k_soap, base + "/onvif/device_service"});
    EXPECT_NE(chunked.out.find("HTTP/1.1 200"), std::string::npos) << chunked.out;
    EXPECT_NE(chunked.out.find("GetSystemDateAndTimeResponse"), std::string::npos) << chunked.out;

    // Uploads that are too short are refused, never stored.
    auto upload = oztest::curl({"-X", "POST", "--data-binary", "abc", base + "/FirmwareUpgrade"});
    EXPECT_NE(upload.out.find("415"), std::string::npos) << upload.out;

    // An RTSP-over-HTTP GET goes to the RTSP side on the receive thread:
    // never to the file server. The RTSP side either opens a tunnel or
    // refuses it by closing the connection.
    auto tunnel = oztest::curl({"-H", "x-sessioncookie: abcdef", "-H", "Accept: application/x-rtsp-tunnelled",
                                "--max-time", "2", base + "/screenlive"});
    EXPECT_EQ(tunnel.out.find("ozsvc main page"), std::string::npos) << tunnel.out;
    EXPECT_EQ(tunnel.out.find("404"), std::string::npos) << tunnel.out;
    if (!tunnel.out.empty()) {
        EXPECT_NE(tunnel.out.find("application/x-rtsp-tunnelled"), std::string::npos) << tunnel.out;
    }

    // A keep-alive SOAP request leaves its connection open for the next one.
    std::string url = base + "/onvif/device_service";
    auto two = oztest::run({"curl", "-s", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects}\n", "-H", "Connection: keep-alive", "-H",
                            "Content-Type: application/soap+xml", "--data-binary", k_soap, url, url});
    EXPECT_EQ(two.out, "1\n0\n");
}

// Sixteen connections that say nothing and twenty that send a byte every
// 3 s cannot shut the ONVIF port: a real client's requests keep being
// answered within 12 s while they stay open.
TEST(OnvifHttp, SilentAndTricklingClientsCannotShutThePort)
{
    if (!oztest::have_program("curl"))
        GTEST_SKIP() << "curl missing";
    Ozsvc oz(k_cfg);
    ASSERT_TRUE(oz.ok()) << oz.svc.output();
    const int port = oz.port;
    std::vector<int> idle, trickle;
    for (int i = 0; i < 16; i++)
        idle.push_back(oztest::tcp_connect(port));
    for (int i = 0; i < 20; i++)
        trickle.push_back(oztest::tcp_connect(port));
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const std::string req = "POST /onvif/device_service HTTP/1.1\r\nContent-Type: application/soap+xml\r\n";
        for (size_t i = 0; !done; i++) {
            for (int fd : trickle)
                oztest::send_all(fd, req.substr(i % req.size(), 1));
            for (int t = 0; t < 30 && !done; t++)
                std::this_thread::sleep_for(100ms);
        }
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service";
    auto start = std::chrono::steady_clock::now();
    int answered = 0;
    while (std::chrono::steady_clock::now() - start < 13s) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = oztest::run({"curl", "-s", "--max-time", "12", "-H", "Content-Type: application/soap+xml",
                              "--data-binary", k_soap, url},
                             "", 20s);
        EXPECT_NE(r.out.find("GetSystemDateAndTimeResponse"), std::string::npos) << r.out << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 12s);
        answered++;
        std::this_thread::sleep_for(1500ms);
    }
    done = true;
    feeder.join();
    EXPECT_GE(answered, 3);
    for (int fd : idle)
        close(fd);
    for (int fd : trickle)
        close(fd);
}

// A SOAP request on a keep-alive connection (as raw bytes), its answer.
std::string soap_round(int fd, const std::string &body)
{
    oztest::send_all(fd, "POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n"
                         "Content-Type: application/soap+xml\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
    return oztest::read_response(fd);
}

// Sixteen strangers keep calling an operation open to everybody
// (GetSystemDateAndTime without credentials, keep-alive, every 2 s; each
// calls again when it is closed). A client with credentials is answered
// every time on a fresh connection, and one that keeps polling on its
// connection keeps it: the strangers are closed after their answers while
// the pool is crowded, and give way when it is full.
TEST(OnvifHttp, AnonymousPollersGiveWayToAClientWithCredentials)
{
    Ozsvc oz(soaptest::k_auth_cfg);
    ASSERT_TRUE(oz.ok()) << oz.svc.output();
    const int port = oz.port;
    const std::string gsdt = "<tds:GetSystemDateAndTime/>";
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> strangers;
    for (int i = 0; i < 16; i++) {
        strangers.emplace_back([&] {
            while (!stop) {
                int fd = oztest::tcp_connect(port);
                calls++;
                for (;;) {
                    std::string r = soap_round(fd, soaptest::envelope(gsdt));
                    if (r.find("GetSystemDateAndTimeResponse") == std::string::npos ||
                        r.find("Connection: close") != std::string::npos)
                        break;
                    for (int t = 0; t < 20 && !stop; t++)
                        std::this_thread::sleep_for(100ms);
                    if (stop)
                        break;
                }
                close(fd);
            }
        });
    }
    std::this_thread::sleep_for(3s);
    std::atomic<int> n{0};
    auto token = [&] {
        return soaptest::username_token("viewer", "view-pw", "probe-" + std::to_string(++n), soaptest::utc_now());
    };
    // The poller calls on its connection every 1.5 s from its own thread,
    // so its pauses stay well within the keep-alive idle limit however long
    // the fresh connections take on a loaded machine; its first call goes
    // at once, so it holds credentials before its grace ends.
    std::atomic<bool> poll_stop{false};
    std::atomic<int> polled{0};
    std::thread poller([&] {
        int fd = oztest::tcp_connect(port);
        while (!poll_stop) {
            std::string r = soap_round(fd, soaptest::envelope(gsdt, token()));
            EXPECT_NE(r.find("GetSystemDateAndTimeResponse"), std::string::npos) << r;
            EXPECT_NE(r.find("Connection: keep-alive"), std::string::npos) << r;
            polled++;
            for (int t = 0; t < 15 && !poll_stop; t++)
                std::this_thread::sleep_for(100ms);
        }
        close(fd);
    });
    int answered = 0;
    for (auto t_end = std::chrono::steady_clock::now() + 12s; std::chrono::steady_clock::now() < t_end;) {
        auto t0 = std::chrono::steady_clock::now();
        int fd = oztest::tcp_connect(port);
        std::string r = soap_round(fd, soaptest::envelope(gsdt, token()));
        close(fd);
        // The bound is wide for a loaded machine; a refused client is never answered.
        EXPECT_NE(r.find("GetSystemDateAndTimeResponse"), std::string::npos) << r;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, oztest::scaled(3s));
        answered++;
        std::this_thread::sleep_for(1500ms);
    }
    poll_stop = true;
    poller.join();
    stop = true;
    for (auto &t : strangers)
        t.join();
    EXPECT_GE(polled.load(), 5);
    EXPECT_GE(answered, 5);
    EXPECT_GT(calls.load(), 16) << "the strangers kept their connections";
}

// A request is answered or its connection ends: one left hanging would
// keep its unit for good, since a connection with a request outstanding is
// exempt from every time limit. A POST to the SOAP address with no body,
// with authentication off, is such a request.
TEST(OnvifHttp, ARequestIsAnsweredOrItsConnectionEnds)
{
    Ozsvc oz(k_cfg);
    ASSERT_TRUE(oz.ok()) << oz.svc.output();
    int fd = oztest::tcp_connect(oz.port);
    std::string r = soap_round(fd, "");
    EXPECT_TRUE(!r.empty() || oztest::closed_by_peer(fd, oztest::scaled(3s))) << "left hanging";
    close(fd);
}

// At DEBUG a 10 MB request is logged by its start and its length: the log
// files stay near their 1 MB limit and are readable by their owner only.
TEST(OnvifHttp, AHugeRequestAtDebugLeavesTheLogSmallAndPrivate)
{
    if (!oztest::have_program("curl"))
        GTEST_SKIP() << "curl missing";
    std::string cfg = k_cfg;
    cfg.replace(cfg.find("<log_enable>0</log_enable>"), 26, "<log_enable>1</log_enable><log_level>1</log_level>");
    Ozsvc oz(cfg);
    ASSERT_TRUE(oz.ok()) << oz.svc.output();
    const oztest::TempDir &dir = oz.dir;
    const int port = oz.port;
    std::string body = k_soap;
    body.insert(body.find("<s:Body>"), "<!--" + std::string(10 * 1024 * 1024, 'p') + "-->");
    oztest::write_file(dir.file("big.xml"), body);
    auto r = oztest::run({"curl", "-s", "--max-time", "30", "-H", "Content-Type: application/soap+xml",
                          "--data-binary", "@" + dir.file("big.xml"),
                          "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service"},
                         "", 40s);
    EXPECT_NE(r.out.find("GetSystemDateAndTimeResponse"), std::string::npos) << r.out.substr(0, 200);
    int files = 0;
    for (int n = 1; n <= 3; n++) {
        struct stat st;
        std::string f = dir.file("vestrel-" + std::to_string(n) + ".log");
        if (stat(f.c_str(), &st) != 0)
            continue;
        files++;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        EXPECT_LT(st.st_size, 1024 * 1024 + 8 * 1024) << f;
    }
    EXPECT_GE(files, 1);
    std::string log = oztest::read_file(dir.file("vestrel-1.log"));
    EXPECT_NE(log.find("bytes in all]"), std::string::npos);
}

TEST(OnvifHttp, IpFilterRefusesADeniedPeer)
{
    if (getuid() != 0 || !oztest::have_program("curl") || !oztest::have_program("ip"))
        GTEST_SKIP() << "needs root, ip and curl";
    oztest::Netns ns("onvifcore", "198.51.100.1/24", "198.51.100.2/24");
    ASSERT_TRUE(ns.ok());

    std::string cfg = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <http_port>@PORT@</http_port>
  <need_auth>0</need_auth>
  <log_enable>0</log_enable>
  <IPAddressFilter>
    <tt:Type>Deny</tt:Type>
    <tt:IPv4Address>
      <tt:Address>198.51.100.2</tt:Address>
      <tt:PrefixLength>32</tt:PrefixLength>
    </tt:IPv4Address>
  </IPAddressFilter>
</config>
)";
    oztest::TempDir dir;
    int port = oztest::free_port();
    oztest::onvif_workdir(dir, cfg, port);
    oztest::Child svc = oztest::start_ozsvc(dir, port);
    ASSERT_TRUE(oztest::wait_for_port(port)) << svc.output();

    auto local = oztest::curl({"http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_NE(local.out.find("ozsvc main page"), std::string::npos) << local.out;

    auto denied = oztest::curl({"http://198.51.100.1:" + std::to_string(port) + "/"}, ns.name());
    EXPECT_NE(denied.exit_code, 0);
    EXPECT_TRUE(denied.out.empty()) << "a refused peer gets no answer at all: " << denied.out;
}
