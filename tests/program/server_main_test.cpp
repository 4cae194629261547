// The process start-up and the console stop of ozsvc: a stop signal at any
// moment of the start stops the process once; a port taken ends it; a
// network that comes after the start is served; strangers cannot flood
// its log.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oz_http_peer.h"
#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_rtp_reader.h"
#include "oz_screen_server.h"
#include "oz_test.h"
#include "oz_time.h"

using namespace std::chrono_literals;

namespace {

const char *k_cfg = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <server_ip>127.0.0.1</server_ip>
  <http_port>@PORT@</http_port>
  <log_enable>0</log_enable>
</config>
)";

} // namespace

// Started as a shell starts a background job (SIGINT inherited ignored),
// each of 100 starts gets SIGTERM at a random moment of its first 100 ms
// and ends by that signal. A lost signal would leave the process running:
// the time allowed is wide so that a loaded machine decides nothing (the
// benchmark figure is within 2 s).
TEST(ServerMain, AStopSignalDuringTheStartStopsTheProcess)
{
    // Discovery multicasts at the start: the starts run where nobody hears.
    if (!oztest::enter_private_netns())
        GTEST_SKIP() << "needs root for a network namespace";
    signal(SIGINT, SIG_IGN);    // inherited by every start below

    std::atomic<int> late{0}, wrong{0};
    std::vector<std::thread> runners;
    for (int r = 0; r < 4; r++) {
        runners.emplace_back([&, r] {
            oztest::TempDir dir;
            int port = oztest::free_port();
            oztest::onvif_workdir(dir, k_cfg, port);
            oztest::write_file(dir.file("rtsp.cfg"), "<config><serverip>127.0.0.1</serverip><rtsp_port>" +
                                                         std::to_string(oztest::free_port()) + "</rtsp_port></config>");
            std::mt19937 rng(1000 + r);
            for (int i = 0; i < 25; i++) {
                oztest::Child svc({oztest::bin_dir() + "/ozsvc"}, dir.path());
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 100000));
                int st = svc.stop(SIGTERM, 10s);
                if (st == -1)
                    late++;
                else if (!WIFSIGNALED(st) || WTERMSIG(st) != SIGTERM)
                    wrong++;
            }
        });
    }
    for (auto &t : runners)
        t.join();
    EXPECT_EQ(late.load(), 0) << "starts that ran on past the stop signal";
    EXPECT_EQ(wrong.load(), 0) << "starts that ended otherwise than by SIGTERM";
}

// The stop signals a shell leaves ignored (a background job's SIGINT and
// SIGQUIT) are given back their default before the shared libraries are set
// up, which takes tens of milliseconds: a probe library's initialiser finds
// them no longer ignored in ozsvc, and still ignored in another program.
TEST(ServerMain, InheritedIgnoredStopSignalsAreResetBeforeTheLibraries)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library does not come before the sanitizer's runtime";
#endif
    oztest::TempDir dir;
    auto ignored_at_load = [&](const std::string &program, const std::string &arg) {
        std::string out = dir.file("sigign");
        unlink(out.c_str());
        oztest::run({"sh", "-c", "trap '' INT QUIT; exec env LD_PRELOAD=\"$1\" OZ_SIG_PROBE_OUT=\"$2\" \"$3\" \"$4\"",
                     "sh", oztest::bin_dir() + "/liboz_sig_probe.so", out, program, arg},
                    "", 30s);
        std::string line = oztest::read_file(out);
        unsigned long long mask = line.size() > 7 ? std::stoull(line.substr(7), nullptr, 16) : ~0ull;
        return mask & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1)));
    };
    EXPECT_NE(ignored_at_load("/bin/true", ""), 0u) << "the probe sees what the shell left";
    EXPECT_EQ(ignored_at_load(oztest::bin_dir() + "/ozsvc", "-h"), 0u);
}

// A listener that cannot open (its port taken by another program) ends
// ozsvc with exit code 1, whichever side it belongs to, instead of leaving
// a process that serves nothing and looks alive to whoever watches it.
TEST(ServerMain, APortTakenEndsTheServerWithAnError)
{
    if (!oztest::enter_private_netns())
        GTEST_SKIP() << "needs root for a network namespace";
    for (const char *side : {"onvif", "rtsp"}) {
        SCOPED_TRACE(side);
        int taken_port = 0;
        int taken = oztest::listen_loopback(4, &taken_port);
        ASSERT_GE(taken, 0);
        bool onvif = strcmp(side, "onvif") == 0;
        int onvif_port = onvif ? taken_port : oztest::free_port();
        int rtsp_port = onvif ? oztest::free_port() : taken_port;
        oztest::TempDir dir;
        oztest::onvif_workdir(dir, "<config><http_port>@PORT@</http_port><log_enable>1</log_enable></config>",
                              onvif_port);
        oztest::write_file(dir.file("rtsp.cfg"),
                           "<config><rtsp_port>" + std::to_string(rtsp_port) + "</rtsp_port></config>");
        auto t0 = std::chrono::steady_clock::now();
        oztest::Child svc({oztest::bin_dir() + "/ozsvc"}, dir.path());
        int st = svc.stop(0, oztest::scaled(10s));   // no signal: waits for the end
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        std::cout << side << " port taken: ended after " << ms.count() << " ms\n";
        close(taken);
        ASSERT_NE(st, -1) << "still running with its port taken\n" << svc.output();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << "\n" << svc.output();
        EXPECT_NE(svc.output().find("cannot listen"), std::string::npos) << svc.output();
        EXPECT_NE(oztest::read_file(dir.file("vestrel-1.log")).find("cannot be opened"), std::string::npos);
    }
}

// A laptop whose autostart runs before its network is up: ozsvc starts with
// loopback alone and answers there; once an address comes, it serves it at
// once, discovery answers a Probe on it naming that address, and the
// addresses it gives there (service addresses, stream descriptions) name it
// too.
TEST(ServerMain, StartsWithoutANetworkAndServesTheOneThatComes)
{
    std::string modules = oztest::source_dir() + "/tests/node/node_modules";
    for (const char *p : {"node", "curl", "ffmpeg", "ffprobe", "ip"})
        if (!oztest::have_program(p))
            GTEST_SKIP() << p << " missing";
    if (access((modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing";
    oztest::NetnsPair ns("nonet");
    if (!ns.ok())
        GTEST_SKIP() << "needs root to make network namespaces";

    oztest::TempDir dir;
    oztest::onvif_workdir(dir, "<config><http_port>8000</http_port><need_auth>0</need_auth></config>", 8000);
    oztest::write_file(dir.file("rtsp.cfg"), "<config><rtsp_port>8554</rtsp_port></config>");
    auto clip = oztest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                             "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             dir.file("clip.mp4")});
    ASSERT_EQ(clip.exit_code, 0) << clip.err;
    oztest::Child svc({"ip", "netns", "exec", ns.a(), oztest::bin_dir() + "/ozsvc"}, dir.path());
    bool local = false;
    const auto up_by = std::chrono::steady_clock::now() + oztest::scaled(30s);
    while (!local && svc.running() && std::chrono::steady_clock::now() < up_by) {
        std::string code = oztest::curl({"-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:8000/"}, ns.a()).out;
        local = !code.empty() && code != "000";
        if (!local)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(local) << svc.output();

    ASSERT_TRUE(ns.link("192.0.2.1/24", "192.0.2.2/24"));
    auto t0 = std::chrono::steady_clock::now();
    const std::string xaddr = "http://192.0.2.1:8000/onvif/device_service";
    std::string seen;
    while (std::chrono::steady_clock::now() - t0 < oztest::scaled(30s) &&
           seen.find("XADDRS " + xaddr) == std::string::npos)
        seen = oztest::run({"ip", "netns", "exec", ns.b(), "node", oztest::fixture("onvif_core/wsd_peer.js"), modules,
                            "probe"},
                           "", 15s)
                   .out;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::cout << "probe answered on the new address after " << ms.count() << " ms\n";
    EXPECT_NE(seen.find("XADDRS " + xaddr + "\n"), std::string::npos) << seen << svc.output();

    auto caps = oztest::curl({"-H", "Content-Type: application/soap+xml", "--data-binary",
                              "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                              "<s:Body><GetCapabilities xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body>"
                              "</s:Envelope>",
                              xaddr},
                             ns.b());
    EXPECT_NE(caps.out.find("<tt:XAddr>" + xaddr + "</tt:XAddr>"), std::string::npos) << caps.out;
    // ffprobe prints the description it was given.
    auto sdp = oztest::run({"ip", "netns", "exec", ns.b(), "ffprobe", "-v", "verbose", "-rtsp_transport", "tcp",
                            "rtsp://192.0.2.1:8554/clip.mp4"},
                           "", 30s);
    EXPECT_NE(sdp.err.find("c=IN IP4 192.0.2.1"), std::string::npos) << sdp.err;
}

// Four players hold the four sessions; 1000 more connections come, as a
// hostile peer sends them: RTSP requests (refused, 453), garbage and
// hang-ups on the RTSP port, broken SOAP, garbage, a bad WebSocket upgrade
// and a missing file on the ONVIF port. What they write in the log (at
// WARN) is a first line and a count per kind, not a line each.
TEST(ServerMain, StrangersCannotFloodTheLog)
{
    oztest::ScreenServer server;
    ASSERT_TRUE(server.ok()) << server.output();
    std::vector<std::unique_ptr<oztest::RtspConn>> players;
    for (int i = 0; i < 4; i++) {
        players.push_back(std::make_unique<oztest::RtspConn>(server.rtsp_port()));
        ASSERT_EQ(oztest::rtsp_open(*players.back(), server.url("screenlive")).status, 200) << i;
        ASSERT_EQ(players.back()->request("PLAY", server.url("screenlive/")).status, 200) << i;
    }
    auto lines = [&] {
        std::string log = server.log();
        return std::count(log.begin(), log.end(), '\n');
    };
    const long before = lines();
    const std::string soap = "<?xml version=\"1.0\"?><s:Envelope><s:Body></x>";
    const std::vector<std::pair<bool, std::string>> kinds = {
        {true, "OPTIONS " + server.url("screenlive") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
        {true, "FOO " + server.url("screenlive") + " RTSP/1.0\r\nCSeq: 2\r\n\r\n"},
        {true, std::string("\x17\x03garbage\x00\xff\r\n\r\n", 15)},
        {true, ""},
        {false, "POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nContent-Type: application/soap+xml\r\n"
                "Content-Length: " + std::to_string(soap.size()) + "\r\n\r\n" + soap},
        {false, "GET /websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: a2V5\r\nSec-WebSocket-Version: 13\r\n\r\n"},
        {false, "GET /no-such-file.html HTTP/1.1\r\nHost: x\r\n\r\n"},
        {false, "\x01\x02junk\r\n\r\n"},
    };
    std::atomic<int> refused{0};
    std::vector<std::thread> peers;
    for (int t = 0; t < 4; t++) {
        peers.emplace_back([&, t] {
            for (int i = t; i < 1000; i += 4) {
                const auto &[rtsp, text] = kinds[i % kinds.size()];
                int fd = oztest::tcp_connect(rtsp ? server.rtsp_port() : server.http_port());
                if (fd < 0)
                    continue;
                oztest::send_all(fd, text);
                // Each waits for the server to end the connection: the
                // listen queue would otherwise turn the flood into SYN
                // retries, a second each.
                shutdown(fd, SHUT_WR);
                std::string got = oztest::read_until_close(fd, 2s);
                if (i % kinds.size() < 2)
                    refused += got.rfind("RTSP/1.0 453", 0) == 0;
                close(fd);
            }
        });
    }
    for (auto &p : peers)
        p.join();
    EXPECT_EQ(refused.load(), 250);
    // The last lines of a connection are written as it ends.
    std::this_thread::sleep_for(500ms);
    const long added = lines() - before;
    EXPECT_LT(added, 50) << server.log();
    for (auto &p : players)
        EXPECT_EQ(p->request("GET_PARAMETER", server.url("screenlive/")).status, 200);
}
