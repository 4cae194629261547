// The event service of a real ozsvc, in a network namespace of its own:
// the npm onvif client's event listener over keep-alive connections,
// PullMessages long polling, and Notify posts to consumers the test runs
// (one that answers, one that never answers and one that never even
// accepts) while the device keeps answering other requests.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oz_http_peer.h"
#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// Each test that is not skipped starts the service in a new work folder, talks to it over loopback
// and judges most answers by searching their text for expected pieces. The small builders make the
// XML and the HTTP bytes; one helper sends a single request on a closing connection, while tests
// about keep-alive or message headers hold the socket themselves. The fixture must start the
// service before subscribing, because the port is set there, and later requests address a
// subscription by the path cut from the subscribe answer. The consumer class receives posts on its
// own thread and shares the bodies with the test under a mutex.
std::string config(bool simulate)
{
    // The raw string is closed inside simulate_enable so that the flag can be spliced in as 1 or
    // 0, then opened again. @PORT@ stays in the text here; start hands this text and the port
    // number together to onvif_workdir.
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <server_ip>127.0.0.1</server_ip>
  <http_port>@PORT@</http_port>
  <need_auth>0</need_auth>
  <log_enable>0</log_enable>
  <event><simulate_enable>)") + (simulate ? "1" : "0") + R"(</simulate_enable></event>
  <network><DiscoveryMode>NonDiscoverable</DiscoveryMode></network>
</config>
)";
}

// Neither op nor header is escaped, so both must be finished XML, and they may use only the
// prefixes declared here or ones they declare themselves. An empty header leaves out the s:Header
// element altogether.
std::string envelope(const std::string &op, const std::string &header = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://www.w3.org/2005/08/addressing\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">" +
           (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + op + "</s:Body></s:Envelope>";
}

// Content-Length is the body's size in bytes; on a keep-alive connection it is what tells the
// receiver where this request ends and the next one may begin.
std::string http_post(int port, const std::string &path, const std::string &body, bool keep_alive)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + (keep_alive ? "keep-alive" : "close") + "\r\n\r\n" + body;
}

// One request on a connection of its own; the whole answer.
std::string call(int port, const std::string &path, const std::string &op)
{
    int fd = oztest::tcp_connect(port);
    // A failed connection gives an empty answer, so the caller's search for an expected text fails
    // and reports it.
    if (fd < 0)
        return "";
    oztest::send_all(fd, http_post(port, path, envelope(op), false));
    std::string r = oztest::read_response(fd, oztest::scaled(10s));
    close(fd);
    return r;
}

// Takes the first a and the first b after it. With "<x>12</x>", "<x>" and "</x>", p moves from 0
// to 3, e is 5, and the result is the two characters "12". A missing marker gives the same empty
// string as markers with nothing between them.
std::string between(const std::string &s, const std::string &a, const std::string &b)
{
    size_t p = s.find(a);
    if (p == std::string::npos)
        return "";
    p += a.size();
    size_t e = s.find(b, p);
    return e == std::string::npos ? "" : s.substr(p, e - p);
}

const char k_relay_token[] = "RelayOutputToken_1";

std::string relay_state(const char *state)
{
    return std::string("<tds:SetRelayOutputState><tds:RelayOutputToken>") + k_relay_token +
           "</tds:RelayOutputToken><tds:LogicalState>" + state + "</tds:LogicalState></tds:SetRelayOutputState>";
}

// An event consumer: accepts every post and keeps its body (answering
// 200), or, when silent, accepts and neither reads nor answers.
class Consumer {
public:
    explicit Consumer(bool silent) : silent_(silent)
    {
        // Listening begins before the thread does, so port() is valid once the object exists, and
        // a connection made before the first poll waits in the backlog.
        fd_ = oztest::listen_loopback(16, &port_);
        // Started in the constructor's body because run uses held_, lock_ and bodies_, which are
        // declared after thread_ and would not exist yet in the initializer list.
        thread_ = std::thread([this] { run(); });
    }
    ~Consumer()
    {
        // The order matters: run must have ended before held_ is read without a lock and before
        // the listening socket it polls is closed.
        stop_ = true;
        thread_.join();
        for (int fd : held_)
            close(fd);
        close(fd_);
    }
    int port() const { return port_; }
    // Returns a copy, so the caller can search the bodies without keeping run from storing the
    // next one.
    std::vector<std::string> bodies()
    {
        std::lock_guard<std::mutex> g(lock_);
        return bodies_;
    }
    // Counts posts, not occurrences: a body that holds the text twice adds one.
    size_t count_with(const std::string &text)
    {
        auto b = bodies();
        return (size_t)std::count_if(b.begin(), b.end(),
                                     [&](const std::string &s) { return s.find(text) != std::string::npos; });
    }
    // (Waits at most scaled(limit).)
    bool wait_for(const std::string &text, size_t n, std::chrono::milliseconds limit)
    {
        auto end = steady::now() + oztest::scaled(limit);
        while (count_with(text) < n && steady::now() < end)
            std::this_thread::sleep_for(50ms);
        // Counts once more after the loop, so a post that arrived during the last sleep still
        // counts.
        return count_with(text) >= n;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms limit lets the loop look at stop_ again when nobody connects; without it
            // the destructor's join could wait forever.
            if (poll(&p, 1, 100) <= 0)
                continue;
            // SOCK_CLOEXEC keeps programs run by the test, such as xmllint, from inheriting the
            // connection; a copy held there would keep it open after close here.
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            if (silent_) {
                // The descriptor is kept, since closing it would show the device a finished
                // connection instead of a consumer that stays silent.
                held_.push_back(c);
                continue;
            }
            std::string req = oztest::read_response(c);
            size_t e = req.find("\r\n\r\n");
            oztest::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            close(c);
            std::lock_guard<std::mutex> g(lock_);
            // The body is stored after the answer went out, so the device can be done with a post
            // before the test sees it; tests therefore wait for a count. A request without a blank
            // line is stored as an empty body and still counts in bodies().size().
            bodies_.push_back(e == std::string::npos ? "" : req.substr(e + 4));
        }
    }
    bool silent_;
    int fd_ = -1, port_ = 0;
    // Set by the destructor's thread and read by run, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> held_;
    // Guards bodies_ only; held_ belongs to run until the thread is joined.
    std::mutex lock_;
    std::vector<std::string> bodies_;
};

class EventsE2E : public ::testing::Test {
protected:
    // A skip in SetUp also keeps GoogleTest from running the test body, so the tests need not
    // check for these programs again.
    void SetUp() override
    {
        for (const char *p : {"node", "xmllint"})
            if (!oztest::have_program(p))
                GTEST_SKIP() << p << " missing";
        if (!oztest::enter_private_netns())
            GTEST_SKIP() << "needs root to make a network namespace";
    }
    // The same port goes into the work folder and to the service, and the wait at the end keeps a
    // test from connecting before anything listens.
    void start(bool simulate)
    {
        port_ = oztest::free_port();
        oztest::onvif_workdir(dir_, config(simulate), port_);
        svc_ = oztest::start_ozsvc(dir_, port_);
        ASSERT_TRUE(oztest::wait_for_port(port_)) << svc_.output();
    }
    // The path of a subscription's reference address ("/event_service/N").
    std::string subscribe(const std::string &op)
    {
        std::string r = call(port_, "/onvif/event_service", op);
        std::string addr = between(r, "<wsa:Address>", "</wsa:Address>");
        size_t p = addr.find("/event_service/");
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; callers check for the empty string instead.
        EXPECT_NE(p, std::string::npos) << r;
        return p == std::string::npos ? "" : addr.substr(p);
    }
    // Declared before svc_ and so destroyed after it: the folder outlasts the object of the
    // service that works in it.
    oztest::TempDir dir_;
    int port_ = 0;
    oztest::Child svc_;
};

} // namespace

TEST_F(EventsE2E, NpmEventListenerSeesSamplesRelayAndConfigurationEvents)
{
    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    if (access((node_modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing (scripts/install-deps.sh installs it)";
    start(true);
    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_events_client.js", node_modules,
                          std::to_string(port_)},
                         "", 60s);
    ASSERT_EQ(r.exit_code, 0) << r.err << "\n" << svc_.output();
    auto f = soaptest::facts_of(r.out);
    EXPECT_EQ(f["samples"], "DigitalInput,Relay") << "the samples of a new pull point";
    EXPECT_EQ(f["relay"], "inactive,active,inactive") << "each change, then the return of the active relay";
    // A missing fact reads as an empty string, which atoi turns into 0, so the lower bound fails
    // too when the client reported nothing.
    int back = atoi(f["relayReturnMs"].c_str());
    EXPECT_GT(back, 3000) << "the relay returns about 5 s after it was set active";
    EXPECT_LT(back, 7500);
    EXPECT_EQ(f["encoderEventToken"], f["encoderToken"]);
    // Fewer connections than requests means that at least one connection carried more than one
    // request.
    EXPECT_LT(atoi(f["connections"].c_str()), atoi(f["requests"].c_str())) << "pulls reuse keep-alive connections";
}

// A PullMessages with Timeout PT10S waits on a keep-alive connection: an
// event answers it at the next tick, and without one it is answered when
// less than 2 s remain, on the same connection, which stays open past
// the 5 s idle limit while it waits.
TEST_F(EventsE2E, PullMessagesWaitsForAnEventOrItsTimeout)
{
    // Simulation is off because a simulated event could answer the second pull, which has to see
    // nothing until its timeout.
    start(false);
    std::string sub = subscribe("<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT60S"
                                "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>");
    ASSERT_FALSE(sub.empty());
    std::string pull = envelope("<tev:PullMessages><tev:Timeout>PT10S</tev:Timeout><tev:MessageLimit>10"
                                "</tev:MessageLimit></tev:PullMessages>");
    int fd = oztest::tcp_connect(port_);
    ASSERT_GE(fd, 0);

    auto t0 = steady::now();
    oztest::send_all(fd, http_post(port_, sub, pull, true));
    std::this_thread::sleep_for(2s);
    // Goes over a connection of its own, since fd is taken up by the waiting pull.
    call(port_, "/onvif/device_service", relay_state("inactive"));
    auto event = steady::now();
    std::string first = oztest::read_response(fd, oztest::scaled(15s));
    double waited = std::chrono::duration<double>(steady::now() - t0).count();
    EXPECT_NE(first.find("tns1:Device/Trigger/Relay"), std::string::npos) << first;
    EXPECT_NE(first.find("Connection: keep-alive"), std::string::npos) << first;
    EXPECT_GT(waited, 1.9);
    // From the answer to the relay change: a tick is a second, the rest is
    // the machine's load.
    EXPECT_LT(steady::now() - event, oztest::scaled(3s)) << "answered at the tick after the event";

    t0 = steady::now();
    oztest::send_all(fd, http_post(port_, sub, pull, true));
    std::string second = oztest::read_response(fd, oztest::scaled(15s));
    waited = std::chrono::duration<double>(steady::now() - t0).count();
    EXPECT_NE(second.find("<tev:PullMessagesResponse>"), std::string::npos) << second;
    // Also shows that the relay event handed out by the first pull is not delivered again.
    EXPECT_EQ(second.find("NotificationMessage"), std::string::npos) << second;
    // The earliest timeout answer is due at 10 - 2 = 8 s, which leaves a second of margin. This
    // bound is not scaled, because load can only make the answer later.
    EXPECT_GT(waited, 7.0) << "nothing happened: the timeout answers";
    // Answered when less than 2 s of the 10 s remain, at a tick.
    EXPECT_LT(steady::now() - t0, 8s + oztest::scaled(3s));
    close(fd);
}

// Push subscribers get wsnt:Notify posts that xmllint accepts; a consumer
// that never answers and one that never accepts do not hold back the
// device or the other consumer; Unsubscribe stops the posts.
TEST_F(EventsE2E, NotifyReachesConsumersAndSlowOnesHoldNothingBack)
{
    start(true);
    Consumer good(false), silent(true);
    int stalled_port = 0;
    int stalled = oztest::listen_loopback(0, &stalled_port);   // never accepts: connects beyond its backlog hang
    ASSERT_GE(stalled, 0);
    auto subscribe_to = [&](int consumer_port) {
        return subscribe("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>http://127.0.0.1:" +
                         std::to_string(consumer_port) +
                         "/notify</a:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>PT120S"
                         "</wsnt:InitialTerminationTime></wsnt:Subscribe>");
    };

    std::string good_sub = subscribe_to(good.port());
    ASSERT_FALSE(good_sub.empty());
    ASSERT_TRUE(good.wait_for("tns1:Device/Trigger/Relay", 1, 5s)) << "the samples of Subscribe";
    ASSERT_TRUE(good.wait_for("tns1:Device/Trigger/DigitalInput", 1, 5s));
    // The waits above have proved that at least one body is stored, so index 0 exists.
    std::string notify = good.bodies()[0];
    std::string file = dir_.file("notify.xml");
    oztest::write_file(file, notify);
    auto lint = oztest::run({"xmllint", "--noout", file});
    EXPECT_EQ(lint.exit_code, 0) << lint.err << notify;
    EXPECT_NE(notify.find("<wsnt:Notify>"), std::string::npos) << notify;
    EXPECT_NE(notify.find("NotificationConsumer/Notify"), std::string::npos) << notify;

    ASSERT_FALSE(subscribe_to(silent.port()).empty());
    ASSERT_FALSE(subscribe_to(stalled_port).empty());
    // Taken after the samples arrived, so that they are not counted among the ten changes below.
    size_t before = good.count_with("tns1:Device/Trigger/Relay");

    // Ten relay changes while GetSystemDateAndTime is asked again and again.
    std::vector<double> ms;
    // Even i sets inactive and odd i active, so the state alternates and ends active at i = 9.
    // Only the date request is timed, not the relay call before it.
    for (int i = 0; i < 10; i++) {
        call(port_, "/onvif/device_service", relay_state(i % 2 ? "active" : "inactive"));
        auto t = steady::now();
        std::string r = call(port_, "/onvif/device_service", "<tds:GetSystemDateAndTime/>");
        ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - t).count());
        EXPECT_NE(r.find("GetSystemDateAndTimeResponse"), std::string::npos) << r;
    }
    std::sort(ms.begin(), ms.end());
    std::cout << "[ figure ] GetSystemDateAndTime while Notify posts go to a silent and a stalled consumer: median "
              << ms[ms.size() / 2] << " ms, max " << ms.back() << " ms\n";
    RecordProperty("GetSystemDateAndTimeMaxMs", (int)ms.back());
    // Checks the slowest of the ten, since a median would hide a single request that was held up.
    EXPECT_LT(ms.back(), (double)oztest::scaled(2000ms).count()) << "no request waits for a consumer";
    // With one relay post before the loop this waits for 1 + 10 = 11 posts that name the topic.
    EXPECT_TRUE(good.wait_for("tns1:Device/Trigger/Relay", before + 10, 5s))
        << "the answering consumer gets every change: " << good.count_with("tns1:Device/Trigger/Relay") - before;

    auto unsub = call(port_, good_sub, "<wsnt:Unsubscribe/>");
    EXPECT_NE(unsub.find("UnsubscribeResponse"), std::string::npos) << unsub;
    // A post the device sent off before it took the Unsubscribe (the
    // simulated inputs change on their own) may still be on its way on a
    // loaded machine: the count is taken once none came for a while.
    size_t after = good.bodies().size();
    auto quiet_since = steady::now(), settle_end = quiet_since + oztest::scaled(5s);
    // Each new post restarts the quiet period: one noticed at 200 ms moves its end to about 500
    // ms, unscaled. settle_end bounds the loop if posts never stop.
    while (steady::now() - quiet_since < oztest::scaled(300ms) && steady::now() < settle_end) {
        std::this_thread::sleep_for(50ms);
        if (size_t n = good.bodies().size(); n != after) {
            after = n;
            quiet_since = steady::now();
        }
    }
    // Whatever state the relay is in, at least one of these two calls changes it, so there is an
    // event that a live subscription would have been sent.
    call(port_, "/onvif/device_service", relay_state("inactive"));
    call(port_, "/onvif/device_service", relay_state("active"));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(good.bodies().size(), after) << "no posts after Unsubscribe";
    // The fault shows that the subscription itself is gone, not merely that its posts have
    // stopped.
    auto again = call(port_, good_sub, "<wsnt:Unsubscribe/>");
    EXPECT_NE(again.find("ResourceUnknownFault"), std::string::npos) << again;
    // Kept open until here, because closing it earlier would turn hanging connects into refused
    // ones.
    close(stalled);
}

// The answers and faults of the event service, operation by operation.
TEST_F(EventsE2E, EventServiceAnswersAndRefuses)
{
    start(false);
    std::string sub = subscribe("<tev:CreatePullPointSubscription/>");
    // The exact number matters: the rows below count on subscription 0 being live and on number 7
    // being free.
    ASSERT_EQ(sub, "/event_service/0");
    // Names the subscription in the message header, so a request to the general service path can
    // still reach it.
    std::string to = "<a:To>http://127.0.0.1:" + std::to_string(port_) + sub + "</a:To>";
    // The rows run in order against one service: the renewals and the synchronization point need
    // the subscription alive, the first Unsubscribe ends it, and the last row expects the fault
    // that follows.
    struct {
        const char *what, *path;
        std::string header;
        const char *op, *expect;
    } cases[] = {
        {"topic set", "/onvif/event_service", "", "<tev:GetEventProperties/>", "<wsnt:TopicExpressionDialect>"},
        {"capabilities", "/onvif/event_service", "", "<tev:GetServiceCapabilities/>", "WSPullPointSupport=\"true\""},
        {"Subscribe without consumer", "/onvif/event_service", "",
         "<wsnt:Subscribe><wsnt:InitialTerminationTime>PT10S</wsnt:InitialTerminationTime></wsnt:Subscribe>",
         "ter:MissingAttr"},
        {"Subscribe, short topic filter", "/onvif/event_service", "",
         "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>http://127.0.0.1:9/</a:Address></wsnt:ConsumerReference>"
         "<wsnt:Filter><wsnt:TopicExpression>tns1</wsnt:TopicExpression></wsnt:Filter></wsnt:Subscribe>",
         "wsntw:InvalidTopicExpressionFault"},
        {"Renew without time", "/onvif/event_service", to, "<wsnt:Renew/>", "ter:MissingAttr"},
        {"Renew by wsa:To", "/onvif/event_service", to,
         "<wsnt:Renew><wsnt:TerminationTime>PT1M</wsnt:TerminationTime></wsnt:Renew>", "<wsnt:RenewResponse>"},
        {"PullMessages of no subscription", "/onvif/event_service", "",
         "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout></tev:PullMessages>", "wsrf-rw:ResourceUnknownFault"},
        {"PullMessages of a free number", "/event_service/7", "",
         "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout></tev:PullMessages>", "wsrf-rw:ResourceUnknownFault"},
        {"synchronization point", sub.c_str(), "", "<tev:SetSynchronizationPoint/>",
         "<tev:SetSynchronizationPointResponse />"},
        {"Unsubscribe by path", sub.c_str(), "", "<wsnt:Unsubscribe/>", "<wsnt:UnsubscribeResponse />"},
        {"Unsubscribe again", sub.c_str(), "", "<wsnt:Unsubscribe/>", "wsrf-rw:ResourceUnknownFault"},
    };
    for (const auto &c : cases) {
        int fd = oztest::tcp_connect(port_);
        ASSERT_GE(fd, 0);
        oztest::send_all(fd, http_post(port_, c.path, envelope(c.op, c.header), false));
        std::string r = oztest::read_response(fd, 10s);
        close(fd);
        EXPECT_NE(r.find(c.expect), std::string::npos) << c.what << "\n" << r;
        std::string file = dir_.file("answer.xml");
        // Cuts off the HTTP headers. Without a blank line find gives npos, and npos + 4 wraps to
        // 3; min then keeps the start within r, so an empty answer gives substr(0) instead of an
        // exception.
        oztest::write_file(file, r.substr(std::min(r.size(), r.find("\r\n\r\n") + 4)));
        // Faults are checked as well as normal answers: every row must return well-formed XML.
        EXPECT_EQ(oztest::run({"xmllint", "--noout", file}).exit_code, 0) << c.what;
    }
}
