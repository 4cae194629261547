#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "oz_test.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        log_set_level(LOG_LVL_ERROR);
        ASSERT_EQ(log_init(), 0);
    }
    void TearDown() override
    {
        log_close();
        log_set_level(LOG_LVL_ERROR);
    }
    std::string file(int n) { return oztest::read_file(dir_.file("vestrel-" + std::to_string(n) + ".log")); }
    bool exists(int n) { return access(dir_.file("vestrel-" + std::to_string(n) + ".log").c_str(), F_OK) == 0; }
    long size(int n)
    {
        struct stat st;
        return stat(dir_.file("vestrel-" + std::to_string(n) + ".log").c_str(), &st) == 0 ? (long)st.st_size : -1;
    }

    oztest::TempDir dir_;
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    return out;
}

} // namespace

TEST_F(LogTest, LevelsAndPrefix)
{
    EXPECT_EQ(log_print(LOG_LVL_WARN, "%s, dropped\r\n", "f"), 0);
    EXPECT_EQ(log_print(LOG_LVL_ERROR, "%s, kept %d\r\n", "f", 4), 11);
    EXPECT_GT(log_print(LOG_LVL_FATAL, "%s, fatal\r\n", "f"), 0);
    EXPECT_EQ(log_print(6, "%s, never\r\n", "f"), 0);
    EXPECT_EQ(log_print(-1, "%s, never\r\n", "f"), 0);
    log_set_level(LOG_LVL_TRACE);
    EXPECT_GT(log_print(LOG_LVL_TRACE, "%s, trace\r\n", "f"), 0);
    std::vector<std::string> lines = lines_of(file(1));
    ASSERT_EQ(lines.size(), 3u);
    std::regex prefix(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] : \[(ERROR|FATAL|TRACE)\] f, .*$)");
    for (const std::string &l : lines)
        EXPECT_TRUE(std::regex_match(l, prefix)) << l;
    EXPECT_NE(lines[0].find("[ERROR] f, kept 4"), std::string::npos);
    EXPECT_NE(lines[1].find("[FATAL] f, fatal"), std::string::npos);

    // The prefix carries the local time of the line.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char day[16];
    strftime(day, sizeof(day), "[%Y-%m-%d", &tm);
    EXPECT_EQ(lines[0].substr(0, 11), day);
}

// log_fn names the function it is written from, log_func the one it is given
// (a helper logging for its caller), both in front of the message.
static int written_from_here()
{
    return log_fn(LOG_LVL_ERROR, "kept %d\r\n", 5);
}

TEST_F(LogTest, LinesNameTheirFunction)
{
    EXPECT_EQ(written_from_here(), (int)strlen("written_from_here, kept 5\r\n"));
    EXPECT_GT(log_func(LOG_LVL_ERROR, "caller", "for %s\r\n", "it"), 0);
    EXPECT_EQ(log_fn(LOG_LVL_WARN, "dropped\r\n"), 0);
    std::vector<std::string> lines = lines_of(file(1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] : [ERROR] written_from_here, kept 5"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] : [ERROR] caller, for it"), std::string::npos) << lines[1];
}

TEST_F(LogTest, ClosedLogWritesNothing)
{
    log_close();
    EXPECT_EQ(log_print(LOG_LVL_FATAL, "%s, after close\r\n", "f"), 0);
    EXPECT_TRUE(exists(1));
    EXPECT_EQ(file(1), "");
}

// 1024 KB per file; the current file is always the first, the full one
// moves up a number, and the third full file is dropped.
TEST_F(LogTest, RotatesOverThreeFiles)
{
    const std::string pad(90, 'x');
    int seq = 0;
    auto ino = [&](int n) {
        struct stat st;
        return stat(dir_.file("vestrel-" + std::to_string(n) + ".log").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto write_until_rotated = [&](int file_no) {
        // Writes numbered lines until another file takes the name file_no.
        ino_t before = ino(file_no);
        while (seq < 200000 && ino(file_no) == before)
            log_print(LOG_LVL_ERROR, "%s, %07d %s\r\n", "rot", seq++, pad.c_str());
    };
    write_until_rotated(2);
    std::string f2 = file(2);
    EXPECT_GE(f2.size(), 1024u * 1024u);
    EXPECT_LT(f2.size(), 1024u * 1024u + 200u);   // only the crossing line goes past
    EXPECT_EQ(size(1), 0);
    EXPECT_FALSE(exists(3));
    write_until_rotated(3);
    EXPECT_EQ(file(3), f2);
    write_until_rotated(3);   // the first file's lines are dropped now
    EXPECT_NE(file(3), f2);
    log_print(LOG_LVL_ERROR, "%s, %07d %s\r\n", "rot", seq++, pad.c_str());

    // No line lost or repeated from the oldest kept file to the newest.
    std::regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] : \[ERROR\] rot, (\d{7}) x+$)");
    int count = 0, next = -1;
    for (int f : {3, 2, 1})
        for (const std::string &l : lines_of(file(f))) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
            int n = std::stoi(m[1]);
            if (next >= 0) {
                EXPECT_EQ(n, next);
            }
            next = n + 1;
            count++;
        }
    EXPECT_EQ(next, seq);
    EXPECT_GT(count, 2 * 7000);   // two full files of some 137-byte lines
}

// A new run starts a new first file and keeps the earlier ones, one number
// up; a run that wrote nothing (its log switched off) leaves them in place.
TEST_F(LogTest, AStartKeepsThePreviousRunsLog)
{
    log_print(LOG_LVL_ERROR, "%s, run one\r\n", "f");
    ASSERT_EQ(log_init(), 0);
    log_print(LOG_LVL_ERROR, "%s, run two\r\n", "f");
    ASSERT_EQ(log_init(), 0);
    log_close();                  // a run with the log switched off
    ASSERT_EQ(log_init(), 0);
    log_print(LOG_LVL_ERROR, "%s, run four\r\n", "f");
    EXPECT_NE(file(1).find("run four"), std::string::npos) << file(1);
    EXPECT_NE(file(2).find("run two"), std::string::npos) << file(2);
    EXPECT_NE(file(3).find("run one"), std::string::npos) << file(3);
}

// The log shows requests and settings: only its owner may read it, also
// when a file of the name was left with a wider mode. A message longer than
// a line's limit is cut with its full length noted, so even a huge one
// carries the file only a few KB past its size limit.
TEST_F(LogTest, FilesAreOwnerOnlyAndHugeMessagesAreCut)
{
    log_close();
    oztest::write_file(dir_.file("vestrel-1.log"), "old");
    ASSERT_EQ(chmod(dir_.file("vestrel-1.log").c_str(), 0644), 0);
    ASSERT_EQ(log_init(), 0);
    struct stat kept;
    ASSERT_EQ(stat(dir_.file("vestrel-2.log").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0600u);
    EXPECT_EQ(file(2), "old");
    std::string huge(10 * 1024 * 1024, 'b');
    for (int i = 0; i < 3; i++)
        EXPECT_GT(log_print(LOG_LVL_ERROR, "%s, body %s\r\n", "big", huge.c_str()), 0);
    log_print(LOG_LVL_ERROR, "%s, after\r\n", "big");
    struct stat st;
    ASSERT_EQ(stat(dir_.file("vestrel-1.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LT(st.st_size, 4 * (LOG_LINE_MAX + 100));
    std::vector<std::string> lines = lines_of(file(1));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("big, body bbbb"), std::string::npos);
    EXPECT_NE(lines[0].find(" ...[cut, " + std::to_string(huge.size() + 12) + " bytes in all]"), std::string::npos)
        << lines[0].substr(lines[0].size() - 60);
    EXPECT_LT(lines[0].size(), (size_t)LOG_LINE_MAX + 100);
    EXPECT_NE(lines[3].find("big, after"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave)
{
    log_set_level(LOG_LVL_DEBUG);
    std::vector<std::thread> t;
    for (int k = 0; k < 4; k++)
        t.emplace_back([k] {
            for (int i = 0; i < 500; i++)
                log_print(LOG_LVL_DEBUG, "%s, thread %d line %d end\r\n", "conc", k, i);
        });
    for (auto &th : t)
        th.join();
    std::regex line(R"(^\[[^\]]+\] : \[DEBUG\] conc, thread \d line \d+ end$)");
    std::vector<std::string> lines = lines_of(file(1));
    EXPECT_EQ(lines.size(), 2000u);
    for (const std::string &l : lines)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(LogTest, NumberedNames)
{
    struct Case { const char *base; int n; const char *name; } cases[] = {
        {"vestrel.log", 1, "vestrel-1.log"},
        {"vestrel.log", 3, "vestrel-3.log"},
        {"x", 2, "x-2.log"},
        {"x.", 1, "x-1.log"},
        {"a.b.txt", 3, "a.b-3.txt"},
    };
    for (const Case &c : cases) {
        char dst[256];
        log_numbered_name(c.base, c.n, dst);
        EXPECT_STREQ(dst, c.name) << c.base;
    }
}

// A message a peer can repeat at will: the first one is written, the rest
// of its window only counted, and the count comes out with the first one
// after the window; another call site has a limit of its own.
TEST_F(LogTest, RepeatedMessagesAreLimited)
{
    LOG_LIMIT lim, other;
    const uint64_t t0 = 1000000;
    for (int i = 0; i < 500; i++)
        log_func_limited(&lim, t0 + (uint64_t)i, LOG_LVL_ERROR, "peer_rx", "bad packet %d\r\n", i);
    log_func_limited(&other, t0, LOG_LVL_ERROR, "other_rx", "other %d\r\n", 1);
    std::string text = file(1);
    EXPECT_NE(text.find("peer_rx, bad packet 0\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad packet 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("other_rx, other 1"), std::string::npos);

    log_func_limited(&lim, t0 + LOG_LIMIT_MS, LOG_LVL_ERROR, "peer_rx", "bad packet %d\r\n", 777);
    text = file(1);
    EXPECT_NE(text.find("peer_rx, the message below came 499 more times in the last 10 s\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("peer_rx, bad packet 777"), std::string::npos);
    // Below the log's level nothing is written or counted.
    LOG_LIMIT quiet;
    EXPECT_EQ(log_func_limited(&quiet, t0, LOG_LVL_WARN, "peer_rx", "x\r\n"), 0);
    EXPECT_EQ(quiet.held.load(), 0u);
    // A log opened afresh starts every limit afresh: a message whose window
    // is still open is written again, once.
    log_func_limited(&lim, t0 + LOG_LIMIT_MS + 1, LOG_LVL_ERROR, "peer_rx", "bad packet %d\r\n", 778);
    ASSERT_EQ(log_init(), 0);
    log_func_limited(&lim, t0 + LOG_LIMIT_MS + 2, LOG_LVL_ERROR, "peer_rx", "bad packet %d\r\n", 779);
    log_func_limited(&lim, t0 + LOG_LIMIT_MS + 3, LOG_LVL_ERROR, "peer_rx", "bad packet %d\r\n", 780);
    text = file(1);
    EXPECT_EQ(text.find("more times"), std::string::npos) << text;
    EXPECT_NE(text.find("peer_rx, bad packet 779\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad packet 780"), std::string::npos) << text;
}
