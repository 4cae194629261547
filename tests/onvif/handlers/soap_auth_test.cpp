// The WS-Security UsernameToken rule in process: which tokens pass, which
// are replays, and what the Created window admits.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <string>

#include "soap_fixture.h"
#include "foundation/http.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "onvif/core/onvif_device.h"
#include "onvif/handlers/soap_entry.h"

using namespace soaptest;

namespace {

// xs:dateTime (UTC) of a moment, so that tokens meant to share a Created
// share it even across a second boundary.
std::string at(time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

class UsernameToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_reset_cfg();
        onvif_user &u = g_onvif_cfg.users[0];
        u.used = 1;
        str_copy(u.username, "viewer");
        str_copy(u.password, "view-pw");
        u.level = ONVIF_LEVEL_USER;
        soap_auth_reset();
    }
    void TearDown() override
    {
        soap_auth_reset();
        onvif_reset_cfg();
    }
    // 1 when the Security header passes for a User-level operation sent
    // from peer (none: an unknown address).
    static int check(const std::string &security, const sockaddr_storage *peer = nullptr)
    {
        std::string text = security;
        XML_NODE *root = xxx_zxml_parse(text.data(), (int)text.size());
        if (!root)
            return -1;
        int ok = soap_check_username_token(root, ONVIF_LEVEL_USER, peer);
        xml_node_free(root);
        return ok;
    }
    static sockaddr_storage addr(const char *ip)
    {
        sockaddr_storage ss{};
        if (strchr(ip, ':')) {
            auto *a = (sockaddr_in6 *)&ss;
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, ip, &a->sin6_addr);
        } else {
            auto *a = (sockaddr_in *)&ss;
            a->sin_family = AF_INET;
            inet_pton(AF_INET, ip, &a->sin_addr);
        }
        return ss;
    }
};

} // namespace

// A session in the manner of a client library that keeps one nonce and
// writes a fresh Created for every request, then the replays and windows.
TEST_F(UsernameToken, NonceReuseReplayAndWindow)
{
    const time_t now = time(nullptr), hour = 3600;
    const struct {
        const char *what;
        const char *nonce;
        time_t created;   // seconds from now
        int expect;
    } steps[] = {
        {"first request", "session-nonce", 0, 1},
        {"same nonce, Created +1 s", "session-nonce", 1, 1},
        {"same nonce, Created +2 s", "session-nonce", 2, 1},
        {"same nonce, Created +3 s", "session-nonce", 3, 1},
        {"the +2 s token again", "session-nonce", 2, 0},
        {"the first token again", "session-nonce", 0, 0},
        {"another nonce, same Created", "other-nonce", 2, 1},
        {"23 hours behind", "behind", -23 * hour, 1},
        {"23 hours behind, again", "behind", -23 * hour, 0},
        {"23 hours ahead", "ahead", 23 * hour, 1},
        {"25 hours behind", "far-behind", -25 * hour, 0},
        {"25 hours ahead", "far-ahead", 25 * hour, 0},
    };
    for (const auto &s : steps)
        EXPECT_EQ(check(username_token("viewer", "view-pw", s.nonce, at(now + s.created))), s.expect) << s.what;

    // A refused token leaves nothing behind: the right one still passes once.
    std::string created = at(now + 5);
    EXPECT_EQ(check(username_token("viewer", "wrong", "late", created)), 0);
    EXPECT_EQ(check(username_token("viewer", "view-pw", "late", created)), 1);
    EXPECT_EQ(check(username_token("viewer", "view-pw", "late", created)), 0);
}

// The memory is bounded: once the oldest token is forgotten to make room,
// it (and anything as old) is refused rather than accepted a second time;
// newer tokens go on passing.
TEST_F(UsernameToken, ForgottenTokensAreNotReplayable)
{
    const time_t now = time(nullptr);
    std::string oldest = username_token("viewer", "view-pw", "oldest", at(now - 3600));
    std::string old_twin = username_token("viewer", "view-pw", "old-twin", at(now - 3600));
    ASSERT_EQ(check(oldest), 1);
    for (int i = 0; i < SOAP_SEEN_TOKENS_MAX; i++)
        ASSERT_EQ(check(username_token("viewer", "view-pw", "fill-" + std::to_string(i), at(now))), 1) << i;
    EXPECT_EQ(check(oldest), 0);
    EXPECT_EQ(check(old_twin), 0);
    EXPECT_EQ(check(username_token("viewer", "view-pw", "fresh", at(now + 1))), 1);
}

// Credentials on a request that needs none (an open operation, or any with
// authentication off) make the connection trusted when they pass, and only
// then; the token is only looked at, so the client may send it again with a
// request that needs it.
TEST_F(UsernameToken, PassingCredentialsOnAnOpenRequestTrustTheConnection)
{
    const std::string now = at(time(nullptr));
    auto note = [](const std::string &token) {
        std::string text = envelope("<tds:GetSystemDateAndTime/>", token);
        XML_NODE *root = xxx_zxml_parse(text.data(), (int)text.size());
        HTTP_CLN cln{};
        if (root)
            soap_auth_note(&cln, nullptr, root);
        xml_node_free(root);
        return http_cln_is_trusted(&cln);
    };
    EXPECT_FALSE(note(username_token("viewer", "wrong", "n1", now)));
    EXPECT_FALSE(note(username_token("nobody", "view-pw", "n1", now)));
    const std::string good = username_token("viewer", "view-pw", "n1", now);
    EXPECT_TRUE(note(good));
    EXPECT_EQ(check(good), 1);     // still good once for a request that needs it
    EXPECT_FALSE(note(good));      // then a replay, which trusts nobody
}

// A client that keeps one nonce and writes Created to the millisecond sends
// the exact token again when requests fall into one millisecond: repeats
// pass from the same address within a second, a few of them. From another
// address, beyond those few, later, or with no address known, it is a replay.
TEST_F(UsernameToken, RepeatsFromTheSamePeerWithinASecond)
{
    const sockaddr_storage client = addr("192.0.2.10"), other = addr("192.0.2.11"), client6 = addr("2001:db8::10");
    const std::string created = at(time(nullptr));
    auto token = [&](const char *nonce) { return username_token("viewer", "view-pw", nonce, created); };

    EXPECT_EQ(check(token("ms-nonce"), &client), 1);
    EXPECT_EQ(check(token("ms-nonce"), &other), 0) << "another address";
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(check(token("ms-nonce"), &client), 1) << "the same address at once, repeat " << i;
    EXPECT_EQ(check(token("ms-nonce"), &client), 0) << "beyond the repeats a client can make";

    EXPECT_EQ(check(token("v6-nonce"), &client6), 1);
    EXPECT_EQ(check(token("v6-nonce"), &client), 0) << "another family";

    EXPECT_EQ(check(token("no-peer")), 1);
    EXPECT_EQ(check(token("no-peer")), 0) << "no address known";

    EXPECT_EQ(check(token("late-nonce"), &client), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(check(token("late-nonce"), &client), 0) << "more than a second later";
}
