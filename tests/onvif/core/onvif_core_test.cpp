// The ONVIF task's timer list and its decision after each request, the
// lists' tokens, users and scopes, and the start and stop of the ONVIF side
// in a running ozsvc.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/http.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "oz_http_peer.h"
#include "oz_onvif_env.h"
#include "oz_test.h"

namespace {

int g_runs[4];

void count_cb(void *arg)
{
    g_runs[(intptr_t)arg]++;
}

// A callback that adds a timer while it runs: with the list's lock held
// during callbacks this would deadlock.
void rearm_cb(void *arg)
{
    g_runs[(intptr_t)arg]++;
    onvif_timer_add(0, 0, count_cb, (void *)3);
}

void wait_next_second()
{
    time_t t0 = time(nullptr);
    while (time(nullptr) == t0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

TEST(OnvifTimer, DueEntriesRunOnceAndOneShotsLeave)
{
    memset(g_runs, 0, sizeof(g_runs));
    onvif_timer_reset();

    ASSERT_EQ(onvif_timer_add(1, 0, count_cb, (void *)0), 1);
    ASSERT_EQ(onvif_timer_add(1, 0, count_cb, (void *)0), 1);
    ASSERT_EQ(onvif_timer_add(1, 1, count_cb, (void *)1), 1);
    ASSERT_EQ(onvif_timer_add(0, 0, rearm_cb, (void *)2), 1);

    onvif_timer_process();   // only the 0 s entry is due at once
    EXPECT_EQ(g_runs[2], 1);
    EXPECT_EQ(g_runs[0], 0);
    EXPECT_EQ(onvif_timer_count(), 4) << "the re-armed entry joined, the one-shot left";

    wait_next_second();
    onvif_timer_process();
    EXPECT_EQ(g_runs[0], 2) << "two one-shots due in one tick both run";
    EXPECT_EQ(g_runs[1], 1);
    EXPECT_EQ(g_runs[3], 1);
    EXPECT_EQ(onvif_timer_count(), 1) << "only the repeating entry stays";

    wait_next_second();
    onvif_timer_process();
    EXPECT_EQ(g_runs[1], 2);
}

TEST(OnvifTimer, PoolOf32)
{
    onvif_timer_reset();
    int added = 0;
    for (int i = 0; i < 40; i++)
        added += onvif_timer_add(0, 0, count_cb, (void *)0);
    EXPECT_EQ(added, ONVIF_TIMER_MAX);
    onvif_timer_process();
    EXPECT_EQ(onvif_timer_count(), 0);
    EXPECT_EQ(onvif_timer_add(0, 0, count_cb, (void *)0), 1) << "entries go back to the pool";
}

namespace {

// An HTTP server whose requests and close notices go, in order, to one
// worker that runs them as the ONVIF task does (onvif_run_request), with a
// front door that answers "/set" and then stays at work, as a handler that
// saves a change does, until the client's next request has been delivered.
struct TaskBench {
    HTTP_SRV srv{};
    int port = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<HTTP_CLN *, HTTP_MSG *>> items;
    bool stop = false;
    std::thread worker;
    std::atomic<int> delivered{0}, closed{0};

    static TaskBench *self;

    static void answer(HTTP_CLN *cln, const std::string &body)
    {
        std::string r = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: " + http_cln_reply_connection(cln) + "\r\n\r\n" + body;
        http_srv_cln_tx(cln, r.data(), (int)r.size());
    }
    static void process(HTTP_CLN *cln, HTTP_MSG *msg)
    {
        const std::string target = msg->request_target;
        if (target == "/none")
            return;
        answer(cln, target.substr(1));
        if (target == "/set") {
            const int seen = self->delivered;
            oztest::wait_until([&] { return self->delivered > seen; }, oztest::scaled(std::chrono::seconds(5)),
                               std::chrono::milliseconds(5));
        }
    }
    static int on_msg(HTTP_CLN *cln, HTTP_MSG *msg, void *)
    {
        if (msg)
            self->delivered++;
        std::lock_guard<std::mutex> g(self->m);
        self->items.emplace_back(cln, msg);
        self->cv.notify_one();
        return 1;
    }
    void run()
    {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            cv.wait(lk, [&] { return stop || !items.empty(); });
            if (items.empty())
                return;
            auto [cln, msg] = items.front();
            items.pop_front();
            lk.unlock();
            if (msg) {
                onvif_run_request(cln, msg);
            } else {
                closed++;
                http_free_used_cln(http_cln_server(cln), cln);
            }
            lk.lock();
        }
    }

    bool start()
    {
        static const onvif_front_door door = {nullptr, nullptr, process, nullptr, nullptr};
        self = this;
        oztest::http_pools();
        onvif_set_front_door(&door);
        port = oztest::free_port();
        if (http_srv_init(&srv, "127.0.0.1", (uint16_t)port, 4, 0, nullptr, nullptr, 0) != 1)
            return false;
        http_srv_set_msg_cb(&srv, on_msg, nullptr);
        worker = std::thread([this] { run(); });
        return true;
    }
    ~TaskBench()
    {
        if (worker.joinable()) {
            oztest::wait_until([&] { return closed == opened; });
            {
                std::lock_guard<std::mutex> g(m);
                stop = true;
            }
            cv.notify_one();
            worker.join();
            http_srv_stop(&srv);
        }
        onvif_set_front_door(nullptr);
    }
    int opened = 0;
};
TaskBench *TaskBench::self = nullptr;

} // namespace

// The task decides about the request it ran, not about what the connection
// holds by then: a client on one keep-alive connection that sends its next
// request as soon as a Set is answered gets that request answered, though
// the Set's handler was still at work when it came (it asked keep-alive or
// not); a request left unanswered, or one that did not ask for keep-alive,
// ends its connection.
TEST(OnvifTask, TheDecisionAfterARequestIsAboutThatRequest)
{
    TaskBench bench;
    ASSERT_TRUE(bench.start());
    const struct {
        const char *first;      // request line and headers, without the empty line
        const char *second;     // "" when none is sent
        const char *answers;    // the answer bodies, in order
        bool ends;              // the server ends the connection after them
    } cases[] = {
        {"GET /set HTTP/1.1\r\nConnection: keep-alive", "GET /get HTTP/1.1\r\nConnection: keep-alive", "set,get",
         false},
        {"GET /set HTTP/1.1\r\nConnection: keep-alive", "GET /get HTTP/1.1\r\nConnection: close", "set,get", true},
        {"GET /none HTTP/1.1\r\nConnection: keep-alive", "", "", true},
        {"GET /get HTTP/1.1", "", "get", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        int fd = oztest::tcp_connect(bench.port);
        ASSERT_GE(fd, 0);
        bench.opened++;
        std::string answers;
        oztest::send_all(fd, std::string(c.first) + "\r\n\r\n");
        std::string r = oztest::read_response(fd);
        if (!r.empty())
            answers = r.substr(r.find("\r\n\r\n") + 4);
        if (c.second[0]) {
            oztest::send_all(fd, std::string(c.second) + "\r\n\r\n");
            r = oztest::read_response(fd);
            answers += "," + (r.empty() ? std::string("(closed)") : r.substr(r.find("\r\n\r\n") + 4));
        }
        EXPECT_EQ(answers, c.answers);
        if (c.ends) {
            EXPECT_TRUE(oztest::closed_by_peer(fd, oztest::scaled(std::chrono::seconds(3)))) << "left open";
        }
        close(fd);
    }
}

TEST(OnvifLists, TokensSkipTakenOnesAndNeverRepeat)
{
    onvif_reset_cfg();
    onvif_profile *a = onvif_add_profile(0);
    ASSERT_NE(a, nullptr);
    strcpy(a->token, "ProfileToken_3");   // as a file could hold it
    onvif_profile *b = onvif_add_profile(0);
    EXPECT_STREQ(b->token, "ProfileToken_2");
    onvif_profile *c = onvif_add_profile(1);
    EXPECT_STREQ(c->token, "ProfileToken_4") << "a token already held is skipped";
    EXPECT_STREQ(c->Name, "ProfileName_4");
    EXPECT_EQ(onvif_find_profile("ProfileToken_4"), c);
    EXPECT_EQ(onvif_find_profile("profiletoken_4"), nullptr);
    EXPECT_EQ(onvif_find_profile(nullptr), nullptr);

    for (int i = 3; i < ONVIF_MAX_PROFILES; i++)
        ASSERT_NE(onvif_add_profile(0), nullptr);
    EXPECT_EQ(onvif_add_profile(0), nullptr) << "announced limit of profiles";

    auto *v = onvif_add_VideoSourceConfiguration(640, 480);
    EXPECT_STREQ(v->Configuration.token, "VideoSourceConfigurationToken_1");
    EXPECT_STREQ(v->Configuration.Name, "VideoSourceConfigurationName_1");
    EXPECT_EQ(v->Configuration.Bounds.width, 640);
}

TEST(OnvifLists, UsersAndScopes)
{
    onvif_reset_cfg();
    for (int i = 0; i < ONVIF_MAX_USERS; i++) {
        onvif_user u{};
        snprintf(u.username, sizeof(u.username), "user%d", i);
        ASSERT_EQ(onvif_add_user(&u), 0);
    }
    onvif_user extra{};
    strcpy(extra.username, "eleventh");
    EXPECT_EQ(onvif_add_user(&extra), ONVIF_ERR_TooManyUsers);
    onvif_user dup{};
    strcpy(dup.username, "user3");
    dup.level = 4;
    EXPECT_EQ(onvif_add_user(&dup), ONVIF_ERR_UsernameClash);
    EXPECT_EQ(onvif_find_user("USER3"), nullptr);

    EXPECT_EQ(onvif_add_scope("onvif://www.onvif.org/a", 1), 0);
    EXPECT_EQ(onvif_add_scope("onvif://www.onvif.org/a", 0), ONVIF_ERR_ScopeOverwrite);
    EXPECT_EQ(onvif_add_scope("", 0), ONVIF_ERR_ScopeOverwrite);
    for (int i = 1; i < ONVIF_MAX_SCOPES; i++) {
        char item[64];
        snprintf(item, sizeof(item), "onvif://s/%d", i);
        ASSERT_EQ(onvif_add_scope(item, 0), 0);
    }
    EXPECT_EQ(onvif_add_scope("onvif://one/more", 0), ONVIF_ERR_TooManyScopes);
}

// A console stop writes onvifrun.cfg; the next start reads it back into an
// equal model (its own save is the same file); a damaged onvifrun.cfg is set
// aside and onvif.cfg read instead.
TEST(OnvifStartStop, ConsoleStopSavesAndRestartReadsBack)
{
    if (!oztest::have_program("xmllint"))
        GTEST_SKIP() << "xmllint missing";
    std::string cfg = oztest::read_file(oztest::fixture("onvif_core/desktop_onvif.cfg"));
    cfg.replace(cfg.find("<http_port>8000</http_port>"), 27, "<http_port>@PORT@</http_port>");
    cfg.replace(cfg.find("<server_ip>192.168.1.100</server_ip>"), 36, "<server_ip></server_ip>");
    oztest::TempDir dir;
    int port = oztest::free_port();
    oztest::onvif_workdir(dir, cfg, port);

    std::string saved[2];
    for (int run = 0; run < 2; run++) {
        oztest::Child svc = oztest::start_ozsvc(dir, port);
        ASSERT_TRUE(oztest::wait_for_port(port)) << svc.output();
        svc.stop(SIGINT);
        saved[run] = oztest::read_file(dir.file("onvifrun.cfg"));
        ASSERT_FALSE(saved[run].empty()) << svc.output();
        auto lint = oztest::run({"xmllint", "--noout", dir.file("onvifrun.cfg")});
        EXPECT_EQ(lint.exit_code, 0) << lint.err;
        struct stat st;
        ASSERT_EQ(stat(dir.file("onvifrun.cfg").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(saved[0], saved[1]);
    EXPECT_NE(saved[0].find("<username>shield33</username>"), std::string::npos);
    EXPECT_NE(saved[0].find(std::string("<http_port>") + std::to_string(port) + "</http_port>"), std::string::npos);

    // A damaged run-time file: set aside, onvif.cfg read, nothing lost.
    oztest::write_file(dir.file("onvifrun.cfg"), "<config><http_port>1</http_port>");
    {
        oztest::Child svc = oztest::start_ozsvc(dir, port);
        ASSERT_TRUE(oztest::wait_for_port(port)) << "onvif.cfg was not read: " << svc.output();
        svc.stop(SIGINT);
    }
    EXPECT_EQ(oztest::read_file(dir.file("onvifrun.cfg.damaged")), "<config><http_port>1</http_port>");
    EXPECT_NE(oztest::read_file(dir.file("onvifrun.cfg")).find("<username>shield33</username>"), std::string::npos);
    EXPECT_NE(oztest::read_file(dir.file("vestrel-1.log")).find("is damaged"), std::string::npos);

    // A run-time file that cannot be written (its temporary name is taken by
    // a folder) is reported on the console and in the log; the old one stays.
    std::string before = oztest::read_file(dir.file("onvifrun.cfg"));
    oztest::run({"mkdir", "-p", dir.file("onvifrun.cfg.tmp/x")});
    {
        oztest::Child svc = oztest::start_ozsvc(dir, port);
        ASSERT_TRUE(oztest::wait_for_port(port)) << svc.output();
        svc.stop(SIGINT);
        EXPECT_NE(svc.output().find("Save config file onvifrun.cfg failed!!!\r\n"), std::string::npos) << svc.output();
    }
    EXPECT_EQ(oztest::read_file(dir.file("onvifrun.cfg")), before);
    EXPECT_NE(oztest::read_file(dir.file("vestrel-1.log")).find("stop_once, save config file onvifrun.cfg failed"),
              std::string::npos);
}
