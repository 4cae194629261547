// WS-Discovery: the matching rules, the messages on the wire (in a private
// network namespace, over loopback multicast) and a running ozsvc found by
// the npm onvif client across a veth pair.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/xml.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_discovery.h"
#include "onvif/core/onvif_lists.h"
#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"

namespace {

// A macro rather than a constant, so that it joins with the string literal beside it at compile
// time: WSD "rfc2396" becomes one full rule URI, and WSD "Probe" an action URI.
#define WSD "http://schemas.xmlsoap.org/ws/2005/04/discovery/"

// Tests refer to these by position: entry 0 must open the built scope list and entry 1 must appear
// in the Hello. None is a Profile scope, which lets the tests tell configured scopes from the
// device's fixed ones.
const char *const k_scopes[] = {
    "onvif://www.onvif.org/type/video_encoder",
    "onvif://www.onvif.org/name/IP-Camera",
    "onvif://www.onvif.org/location/country/china",
};

// Resets the configuration first, so scopes left by an earlier test cannot satisfy a match. A
// failed ASSERT here returns from this helper alone; the calling test goes on, with the failure
// recorded.
void model_with_scopes()
{
    onvif_reset_cfg();
    for (const char *s : k_scopes)
        ASSERT_EQ(onvif_add_scope(s, 0), 0);
    // Stored as the bare UUID. The wire tests expect it with "urn:uuid:" in front, both in the
    // Hello and as the address a Resolve has to name.
    strcpy(g_onvif_cfg.EndpointReference, "5f0c3a8e-1b2d-4c6e-9a7f-0123456789ab");
}

// Takes the text by value because the parser is given a writable pointer. The tree is freed here,
// and just whether there was a root is reported.
bool well_formed(std::string text)
{
    XML_NODE *root = xxx_zxml_parse(text.data(), (int)text.size());
    if (root)
        xml_node_free(root);
    return root != nullptr;
}

} // namespace

// A probe's type list is matched by local name: the prefix is not checked and letter case does not
// count.
TEST(OnvifDiscoveryMatch, TypesNameTheDeviceWithAnyPrefixAndCase)
{
    // An empty or blank list asks for no type in particular and so matches. Entries are
    // alternatives: the display type fails alone, but passes once tds:Device follows it, even
    // after two spaces. The last row shows that the whole name is compared, since a trailing X is
    // enough to fail.
    const struct {
        const char *types;
        int match;
    } cases[] = {
        {"", 1},
        {"   ", 1},
        {"dn:NetworkVideoTransmitter", 1},
        {"tds:Device", 1},
        {"DN:networkvideotransmitter", 1},
        {"NetworkVideoTransmitter", 1},
        {"tdn:NetworkVideoDisplay", 0},
        {"tdn:NetworkVideoDisplay  tds:Device", 1},
        {"dn:NetworkVideoTransmitterX", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onvif_probe_match_types(c.types), c.match) << "'" << c.types << "'";
}

// Runs the same scopes through different MatchBy rules, because the rule alone can turn a match
// into a miss.
TEST(OnvifDiscoveryMatch, ScopesFollowTheMatchByRule)
{
    model_with_scopes();
    // "…/ty" shows the difference between the rules: as a byte prefix it matches
    // "…/type/video_encoder", while rfc2396 compares whole path segments and refuses it. Under
    // rfc2396 scheme and host ignore case, the path does not, and a ".." segment is refused. When
    // several scopes are requested they must all match, so one unknown entry spoils the list. An
    // unknown rule matches nothing.
    const struct {
        const char *match_by;
        const char *scopes;
        int match;
    } cases[] = {
        {"", "", 1},
        {"", "onvif://www.onvif.org/type", 1},
        {"", "onvif://www.onvif.org/ty", 1},   // the device's own rule: byte prefix
        {"ScopeMatchByPrefix", "onvif://www.onvif.org/type", 1},
        {"ScopeMatchByExact", "onvif://www.onvif.org/type", 0},
        {"ScopeMatchByExact", "onvif://www.onvif.org/name/IP-Camera", 1},
        {WSD "rfc2396", "onvif://www.onvif.org/type", 1},
        {WSD "rfc2396", "ONVIF://WWW.onvif.org/type/", 1},
        {WSD "rfc2396", "onvif://www.onvif.org/ty", 0},
        {WSD "rfc2396", "onvif://www.onvif.org/Type", 0},
        {WSD "rfc2396", "onvif://www.onvif.org/type/../name", 0},
        {WSD "rfc2396", "onvif://www.onvif.org", 1},
        {WSD "strcmp0", "onvif://www.onvif.org/name/IP-Camera", 1},
        {WSD "strcmp0", "onvif://www.onvif.org/name", 0},
        {"", "onvif://www.onvif.org/Profile/Streaming", 0},   // only the fixed list has it
        {"", "onvif://www.onvif.org/type onvif://www.onvif.org/name", 1},
        {"", "onvif://www.onvif.org/type onvif://elsewhere", 0},
        {WSD "ldap", "onvif://www.onvif.org/type", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onvif_probe_match_scopes(c.match_by, c.scopes), c.match) << c.match_by << " | " << c.scopes;

    // Support is asked separately from matching, because an unsupported rule is answered with a
    // fault and a plain mismatch with silence. Rule names are case-sensitive, as the lower-case
    // spelling at the end shows.
    EXPECT_TRUE(onvif_probe_rule_supported(WSD "rfc2396"));
    EXPECT_TRUE(onvif_probe_rule_supported(WSD "strcmp0"));
    EXPECT_TRUE(onvif_probe_rule_supported("ScopeMatchByNone"));
    EXPECT_FALSE(onvif_probe_rule_supported(WSD "ldap"));
    EXPECT_FALSE(onvif_probe_rule_supported(WSD "uuid"));
    EXPECT_FALSE(onvif_probe_rule_supported("scopematchbyexact"));
}

// The built list is the configured scopes followed by the device's fixed ones, separated by spaces
// and escaped for XML.
TEST(OnvifDiscoveryMatch, ScopeListAddsTheFixedScopesOnceAndEscapes)
{
    model_with_scopes();
    // Added with a raw ampersand, so that the escaping seen in the list must come from the builder
    // and not from the input.
    ASSERT_EQ(onvif_add_scope("onvif://www.onvif.org/name/A&B", 0), 0);
    char buf[4096];
    int n = onvif_build_discovery_scopes(buf, sizeof(buf) - 1);
    ASSERT_GT(n, 0);
    std::string list(buf, (size_t)n);
    // rfind with position 0 is a starts-with test: the configured scopes come before the fixed
    // ones.
    EXPECT_EQ(list.rfind(k_scopes[0], 0), 0u) << list;
    // Searching again from one past the first hit finds a second copy, which would appear if the
    // fixed list repeated a scope the configuration already holds.
    size_t first = list.find("type/video_encoder");
    EXPECT_EQ(list.find("type/video_encoder", first + 1), std::string::npos) << "held scope repeated: " << list;
    EXPECT_NE(list.find(" onvif://www.onvif.org/Profile/M"), std::string::npos);
    EXPECT_NE(list.find("name/A&amp;B"), std::string::npos);
    // 40 bytes is exactly the length of the first scope, so the rest cannot fit. The result must
    // be -1 rather than a shortened list that looks complete.
    EXPECT_EQ(onvif_build_discovery_scopes(buf, 40), -1) << "a list that does not fit is refused, not cut";
}

/* ------------------------------------------------------------------ */
/* On the wire: a private namespace, multicast over loopback            */
/* ------------------------------------------------------------------ */

namespace {

// Expects a dotted IPv4 literal, as inet_pton resolves no host names. The port is given in host
// order and converted here.
sockaddr_in addr_of(const char *ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Opens a bound UDP socket that the caller must close, or returns -1 when the bind fails. Port 0
// lets the kernel choose a free one, which suits a client that just waits for replies.
int udp_socket(const char *ip, int port, bool join)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Has to be set before bind: the group listener uses the same UDP port as the device's
    // discovery socket, and without address reuse on both the second bind would fail.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = addr_of(ip, port);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    if (join) {
        // The membership names the loopback interface explicitly, so group traffic is received
        // there whatever the routing table says.
        ip_mreq m{};
        inet_pton(AF_INET, ONVIF_WSD_GROUP, &m.imr_multiaddr);
        inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
    }
    return fd;
}

// Every datagram arriving within the wait.
std::vector<std::string> receive_all(int fd, int wait_ms)
{
    std::vector<std::string> got;
    // A fixed end time, so that arriving datagrams do not extend the wait. The call uses its whole
    // window even after the expected message is in, and that is how the tests notice a surplus
    // answer.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        // Recomputed on each round, since poll takes a relative time. The cast drops fractions, so
        // less than a millisecond left counts as over.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        pollfd p{fd, POLLIN, 0};
        // A time-out and a poll error both end the collection and return what has arrived so far,
        // possibly nothing.
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return got;
        char buf[16384];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 0)
            got.emplace_back(buf, (size_t)n);
    }
}

// Builds a Probe by pasting its arguments in unescaped, so a caller that wants a special character
// must pass it escaped. Empty types leave out the Types element, and an empty match_by leaves out
// the attribute. The addressing prefix is "w", unlike the "wsa" of the device's answers, so the
// device cannot rely on fixed prefixes.
std::string probe(const std::string &msg_id, const std::string &types, const std::string &match_by,
                  const std::string &scopes)
{
    std::string s = "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
                    "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:d=\"" WSD "\">"
                    "<e:Header><w:MessageID>" + msg_id + "</w:MessageID><w:Action>" WSD "Probe</w:Action>"
                    "</e:Header><e:Body><d:Probe>";
    if (!types.empty())
        s += "<d:Types>" + types + "</d:Types>";
    if (!scopes.empty() || !match_by.empty()) {
        s += "<d:Scopes";
        if (!match_by.empty())
            s += " MatchBy=\"" + match_by + "\"";
        s += ">" + scopes + "</d:Scopes>";
    }
    return s + "</d:Probe></e:Body></e:Envelope>";
}

// Asks for the device holding one endpoint address. The address is pasted in as given, so it must
// carry the "urn:uuid:" prefix to name this device.
std::string resolve(const std::string &msg_id, const std::string &address)
{
    return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:d=\"" WSD "\">"
           "<e:Header><w:MessageID>" + msg_id + "</w:MessageID></e:Header><e:Body><d:Resolve>"
           "<w:EndpointReference><w:Address>" + address + "</w:Address></w:EndpointReference>"
           "</d:Resolve></e:Body></e:Envelope>";
}

// Returns the id of the request that an answer belongs to, which is how tests pair the two. The
// text stays escaped as on the wire, and a message without the element gives an empty string.
std::string relates_to(const std::string &m)
{
    size_t a = m.find("<wsa:RelatesTo>"), b = m.find("</wsa:RelatesTo>");
    // 15 is the length of the opening tag "<wsa:RelatesTo>".
    return a == std::string::npos || b == std::string::npos ? "" : m.substr(a + 15, b - a - 15);
}

// Counts messages that contain the part, not occurrences: a message holding it twice still adds
// one.
int count_with(const std::vector<std::string> &msgs, const std::string &part)
{
    int n = 0;
    for (const auto &m : msgs)
        n += m.find(part) != std::string::npos;
    return n;
}

// Must agree with the server_ip and http_port that SetUp puts in the configuration.
const char k_xaddr[] = "<d:XAddrs>http://127.0.0.1:8080/onvif/device_service</d:XAddrs>";

// The device core's discovery running in this process's private namespace,
// a group listener and a client socket that sends to the group.
class OnvifDiscoveryWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before any socket is opened, because a socket belongs to the namespace it was
        // created in. A skip leaves SetUp at once, but gtest still runs TearDown.
        if (!oztest::enter_private_netns())
            GTEST_SKIP() << "needs root to make a network namespace";
        model_with_scopes();
        strcpy(g_onvif_cfg.server_ip, "127.0.0.1");
        g_onvif_rt.http_port = 8080;
        // Opened before discovery starts, so that the Hello sent at the start is not missed.
        group_ = udp_socket("0.0.0.0", ONVIF_WSD_PORT, true);
        client_ = udp_socket("127.0.0.1", 0, false);
        ASSERT_GE(group_, 0);
        ASSERT_GE(client_, 0);
    }
    void TearDown() override
    {
        // Also runs after tests that stopped discovery themselves, so stopping twice has to be
        // harmless.
        onvif_stop_discovery();
        for (int fd : {group_, client_})
            if (fd >= 0)
                close(fd);
    }
    // Sends to the multicast group, so the datagram reaches the device and also group_. Tests
    // reading group_ will therefore find the client's own requests among the device's messages.
    void send(const std::string &msg)
    {
        sockaddr_in to = addr_of(ONVIF_WSD_GROUP, ONVIF_WSD_PORT);
        ASSERT_EQ(sendto(client_, msg.data(), msg.size(), 0, (sockaddr *)&to, sizeof(to)), (ssize_t)msg.size());
    }
    // Separate from SetUp so that a test decides when the Hello goes out. A discovery_fd of zero
    // or more is the sign that discovery is running.
    void start()
    {
        onvif_start_discovery();
        ASSERT_GE(g_onvif_rt.discovery_fd, 0);
    }
    // -1 marks a socket that was not opened, which TearDown relies on when SetUp skipped or failed
    // early.
    int group_ = -1, client_ = -1;
};

} // namespace

// Follows one run from start to stop: a single Hello, one Probe answered both to its sender and to
// the group, and a single Bye.
TEST_F(OnvifDiscoveryWire, HelloAtStartProbeAnsweredTwiceByeAtStop)
{
    start();
    auto hello = receive_all(group_, 500);
    ASSERT_EQ(count_with(hello, "<d:Hello>"), 1);
    // Safe to index because the count above found a Hello; it is also expected to be the first
    // datagram on the group.
    const std::string &h = hello[0];
    EXPECT_TRUE(well_formed(h)) << h;
    EXPECT_NE(h.find("urn:uuid:5f0c3a8e-1b2d-4c6e-9a7f-0123456789ab"), std::string::npos);
    EXPECT_NE(h.find(k_xaddr), std::string::npos) << h;
    EXPECT_NE(h.find(k_scopes[1]), std::string::npos);
    EXPECT_EQ(h.find('\n'), std::string::npos);

    // An echoed MessageID comes from the network: it goes out escaped.
    send(probe("uuid:a&amp;b&lt;c", "", "", ""));
    auto direct = receive_all(client_, 500);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_TRUE(well_formed(direct[0])) << direct[0];
    EXPECT_EQ(relates_to(direct[0]), "uuid:a&amp;b&lt;c");
    EXPECT_NE(direct[0].find("<d:ProbeMatch><wsa:EndpointReference>"), std::string::npos);
    EXPECT_NE(direct[0].find(k_xaddr), std::string::npos);
    // Counted by content, because the client's own Probe was sent to the group and is in this
    // batch too.
    auto on_group = receive_all(group_, 300);
    EXPECT_EQ(count_with(on_group, "<d:ProbeMatches>"), 1) << "the match also goes to the group";

    onvif_stop_discovery();
    EXPECT_EQ(g_onvif_rt.discovery_fd, -1);
    auto bye = receive_all(group_, 500);
    ASSERT_EQ(count_with(bye, "<d:Bye>"), 1);
    // The Bye is expected to be the last message heard on the group.
    EXPECT_TRUE(well_formed(bye.back()));
}

// Each Probe ends in one of three ways: a match, a fault for a rule the device does not know, or
// silence. Silence is hard to test alone, so a final Probe that must be answered shows that the
// device got through the earlier ones.
TEST_F(OnvifDiscoveryWire, ProbesAreAnsweredFaultedOrIgnored)
{
    start();
    receive_all(group_, 200);
    // The ldap row carries a scope the device holds and still faults, so the rule is checked
    // before the scope. ScopeMatchByExact with a partial scope is a known rule that does not
    // match, hence silence. All rows come from one sender, so a much longer table would run into
    // the per-sender allowance tested below.
    const struct {
        const char *types, *match_by, *scopes;
        const char *outcome;   // "match", "fault" or "none"
    } cases[] = {
        {"dn:NetworkVideoTransmitter", "", "", "match"},
        {"TDS:device", "", "", "match"},
        {"tdn:NetworkVideoDisplay", "", "", "none"},
        {"", WSD "ldap", "onvif://www.onvif.org/type", "fault"},
        {"", WSD "rfc2396", "onvif://www.onvif.org/type", "match"},
        {"", WSD "strcmp0", "onvif://www.onvif.org/name/IP-Camera", "match"},
        {"", "ScopeMatchByExact", "onvif://www.onvif.org/type", "none"},
        {"", "", "onvif://www.onvif.org/Profile/G", "none"},
        {"", "http://example.invalid/very/long/matching/rule/that/is/not/known", "x", "fault"},
    };
    // Numbers the rows case-0 to case-8. The checking loop restarts it and must walk the table in
    // the same order.
    int n = 0;
    for (const auto &c : cases)
        send(probe("case-" + std::to_string(n++), c.types, c.match_by, c.scopes));
    // Not parseable and without an id, so no answer can be tied to it; the sentinel after it shows
    // that the device survived.
    send("<not xml");
    send(probe("sentinel", "", "", ""));   // handled in order: after every case

    // Keyed by request id, so the order in which answers arrive does not matter.
    std::map<std::string, std::string> answers;
    for (const std::string &m : receive_all(client_, 1500))
        answers[relates_to(m)] = m;
    // Without this, a device that had died would pass for a correct "none" in several rows.
    ASSERT_TRUE(answers.count("sentinel")) << "the device stopped answering";
    n = 0;
    for (const auto &c : cases) {
        std::string id = "case-" + std::to_string(n++);
        // Absence is tested first, so that indexing the map does not create an empty entry for an
        // id that got no answer. Anything neither fault nor match becomes "other" and fails the
        // comparison.
        std::string outcome = !answers.count(id)                                               ? "none"
                              : answers[id].find("d:MatchingRuleNotSupported") != std::string::npos ? "fault"
                              : answers[id].find("<d:ProbeMatches>") != std::string::npos           ? "match"
                                                                                                    : "other";
        EXPECT_EQ(outcome, c.outcome) << id << " " << c.types << " " << c.match_by << " " << c.scopes;
        if (answers.count(id)) {
            EXPECT_TRUE(well_formed(answers[id])) << answers[id];
        }
    }
}

// In non-discoverable mode the device keeps quiet on Hello, Probe and Bye, yet still answers a
// Resolve that names its own address.
TEST_F(OnvifDiscoveryWire, ResolveAnsweredEvenWhenNonDiscoverable)
{
    start();
    receive_all(group_, 200);
    {
        // The mode changes while discovery is running, so the write takes discovery's own mutex.
        // The braces release it before onvif_hello() is called.
        std::lock_guard<std::mutex> lk(onvif_discovery_mutex());
        g_onvif_cfg.network.DiscoveryMode = 1;
    }
    // Asks for a Hello explicitly; the count at the end of the test shows that none went out.
    onvif_hello();
    send(probe("p1", "", "", ""));
    send(resolve("r-other", "urn:uuid:00000000-0000-4000-8000-000000000000"));
    send(resolve("r-ours", "urn:uuid:5f0c3a8e-1b2d-4c6e-9a7f-0123456789ab"));

    auto direct = receive_all(client_, 800);
    ASSERT_EQ(direct.size(), 1u) << "only our Resolve is answered";
    const std::string &m = direct[0];
    EXPECT_EQ(relates_to(m), "r-ours");
    EXPECT_NE(m.find("<d:ResolveMatch><wsa:EndpointReference>"), std::string::npos);
    EXPECT_NE(m.find(k_xaddr), std::string::npos);
    // The answer to a Resolve gives the address without the list of scopes.
    EXPECT_EQ(m.find("<d:Scopes>"), std::string::npos);
    EXPECT_TRUE(well_formed(m));

    onvif_stop_discovery();
    auto group = receive_all(group_, 300);
    // Stopping must not send a Bye either. The client's Probe is in this batch, but contains none
    // of the three strings.
    EXPECT_EQ(count_with(group, "<d:Hello>") + count_with(group, "<d:Bye>") + count_with(group, "ProbeMatches"), 0);
}

// A flood of Probes sent to the device's own address from one sender buys
// about its allowance in answers, to it and to the group; another sender
// is answered meanwhile.
TEST_F(OnvifDiscoveryWire, AFloodOfProbesFromOneSenderIsAnsweredWithinItsAllowance)
{
    start();
    receive_all(group_, 200);
    // Four times the burst leaves a wide gap between what the sender is allowed and what it asks
    // for, so the few answers refilled during the test do not blur the result.
    const int flood = 4 * ONVIF_WSD_PEER_BURST;
    sockaddr_in device = addr_of("127.0.0.1", ONVIF_WSD_PORT);
    for (int i = 0; i < flood; i++) {
        std::string m = probe("flood-" + std::to_string(i), "", "", "");
        ASSERT_EQ(sendto(client_, m.data(), m.size(), 0, (sockaddr *)&device, sizeof(device)), (ssize_t)m.size());
    }
    // A second loopback address, not just a second port, because the allowance is kept by IP
    // address.
    int other = udp_socket("127.0.0.2", 0, false);
    ASSERT_GE(other, 0);
    std::string m = probe("other", "", "", "");
    ASSERT_EQ(sendto(other, m.data(), m.size(), 0, (sockaddr *)&device, sizeof(device)), (ssize_t)m.size());

    auto direct = receive_all(client_, 1000);
    auto on_group = receive_all(group_, 300);
    // At least the first burst; far fewer than were asked for (the rest of
    // the allowance comes at ONVIF_WSD_PEER_RATE a second).
    EXPECT_GE((int)direct.size(), ONVIF_WSD_PEER_BURST);
    EXPECT_LT((int)direct.size(), flood);
    EXPECT_LT(count_with(on_group, "<d:ProbeMatches>"), flood);
    // Its answer waited in the socket's buffer while the other two sockets were being read.
    EXPECT_EQ(receive_all(other, 500).size(), 1u) << "another sender is answered";
    close(other);
}

// Tests the limiter directly with times passed in as milliseconds, so refilling is exact and needs
// no sleeping.
TEST(OnvifDiscoveryLimit, EachSenderHasItsAllowanceInABoundedTable)
{
    onvif_wsd_peers_reset();
    auto ip = [](uint32_t n) { return in_addr{htonl(0xC0000200u + n)}; };   // 192.0.2.n
    const uint64_t t = 1000000;
    // The time in which one answer is earned back; a rate of 10 a second, for instance, would give
    // 100 ms.
    const uint64_t step = 1000 / ONVIF_WSD_PEER_RATE;
    // Asks until the first refusal and returns how many were admitted, which empties the sender's
    // allowance. The cap of 100 ends the loop if the limiter should fail to refuse.
    auto burst = [&](in_addr a, uint64_t now) {
        int n = 0;
        while (onvif_wsd_peer_admit(a, now) && n < 100)
            n++;
        return n;
    };
    EXPECT_EQ(burst(ip(1), t), ONVIF_WSD_PEER_BURST);
    EXPECT_EQ(burst(ip(2), t), ONVIF_WSD_PEER_BURST) << "one sender's flood costs another nothing";
    EXPECT_EQ(burst(ip(1), t + step), 1);
    // The sender was emptied at t + step, so nine steps have passed and nine answers are back.
    EXPECT_EQ(burst(ip(1), t + 10 * step), 9);
    // Twenty more steps would earn twenty, but the allowance stops at the burst size.
    EXPECT_EQ(burst(ip(1), t + 30 * step), ONVIF_WSD_PEER_BURST) << "whole again after a quiet while";

    // Every place held by a sender over its allowance: a newcomer waits.
    onvif_wsd_peers_reset();
    // One admission each leaves these senders short of a whole allowance, so none of their places
    // can be reused yet. The addresses start at ip(10) and must stay clear of ip(200), the
    // newcomer.
    for (uint32_t i = 0; i < ONVIF_WSD_PEER_SLOTS; i++)
        ASSERT_TRUE(onvif_wsd_peer_admit(ip(10 + i), t));
    EXPECT_FALSE(onvif_wsd_peer_admit(ip(200), t));
    // One step later each sender has earned back the single answer it used, so a place can be
    // given away.
    EXPECT_TRUE(onvif_wsd_peer_admit(ip(200), t + step)) << "a sender back within its allowance gives way";
    // ... and the one forgotten starts with a whole allowance, as before.
    EXPECT_EQ(burst(ip(10), t + step), ONVIF_WSD_PEER_BURST);
}

/* ------------------------------------------------------------------ */
/* ozsvc found by the npm onvif client across a veth pair               */
/* ------------------------------------------------------------------ */

namespace {

std::string node_modules()
{
    return oztest::source_dir() + "/tests/node/node_modules";
}

// The script is run with the module directory and then a command: "listen" stays up and prints
// group traffic, "probe" searches once and ends.
std::string peer_script()
{
    return oztest::fixture("onvif_core/wsd_peer.js");
}

// Polls the child's collected output every 50 ms. Most callers ignore the result and let the
// assertions judge the captured text, which then also shows up in the failure message.
bool wait_output(oztest::Child &c, const std::string &part, std::chrono::milliseconds t)
{
    return oztest::wait_until([&] { return c.output().find(part) != std::string::npos; }, t,
                              std::chrono::milliseconds(50));
}

// run_device() fills in @MODE@ itself; @PORT@ is left in the text that goes to onvif_workdir()
// together with port 8000.
const char k_cfg[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n"
                     "  <http_port>@PORT@</http_port>\n  <need_auth>0</need_auth>\n  <log_enable>0</log_enable>\n"
                     "  <network>\n    <DiscoveryMode>@MODE@</DiscoveryMode>\n  </network>\n</config>\n";

// hello_seen and bye_seen are snapshots of the same growing listener output, so bye_seen also
// contains whatever was heard earlier. The silent case relies on this to rule out a Hello over the
// whole run.
struct DeviceRun {
    std::string hello_seen, probe_out, bye_seen;
};

// What a discoverable device must send is awaited to a scaled deadline, and
// its probe asked again until it is answered; a device that must stay
// silent is given the unscaled windows.
DeviceRun run_device(const oztest::NetnsPair &ns, const char *mode)
{
    using std::chrono::milliseconds;
    const bool heard = std::string(mode) == "Discoverable";
    auto window = [heard](milliseconds t) { return heard ? oztest::scaled(t) : t; };
    DeviceRun r;
    oztest::TempDir dir;
    std::string cfg = k_cfg;
    // 6 is the length of "@MODE@".
    cfg.replace(cfg.find("@MODE@"), 6, mode);
    oztest::onvif_workdir(dir, cfg, 8000);

    // The listener must report READY before the device starts, or the Hello could pass unheard. If
    // it does not, the empty result makes the caller's checks fail.
    oztest::Child listener({"ip", "netns", "exec", ns.b(), "node", peer_script(), node_modules(), "listen",
                            "192.0.2.2"});
    if (!wait_output(listener, "READY", oztest::scaled(milliseconds(5000))))
        return r;
    oztest::Child dev({"ip", "netns", "exec", ns.a(), oztest::bin_dir() + "/ozsvc"}, dir.path());
    // curl prints 000 when it got no HTTP response, so any real status, even an error, shows that
    // the server is up.
    oztest::wait_until([&] {   // until the device's HTTP side answers
        auto c = oztest::curl({"-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:8000/"}, ns.a());
        return !c.out.empty() && c.out != "000";
    }, oztest::scaled(milliseconds(10000)));
    wait_output(listener, "d:Hello>", window(milliseconds(2000)));
    r.hello_seen = listener.output();
    const std::vector<std::string> probe = {"ip", "netns", "exec", ns.b(), "node",
                                            peer_script(), node_modules(), "probe"};
    auto answered = [](const oztest::RunResult &p) { return p.out.find("XADDRS") != std::string::npos; };
    // A discoverable device may be probed several times, since one lost datagram should not fail
    // the test. For a silent one a single search must run to its end, so that its closing count
    // can be read.
    if (heard)
        r.probe_out = oztest::run_until(probe, answered, oztest::scaled(milliseconds(30000))).out;
    else
        r.probe_out = oztest::run(probe, "", oztest::scaled(milliseconds(15000))).out;
    // SIGINT lets the device shut down in order, which is when its Bye is sent; the listener is
    // read after that.
    dev.stop(SIGINT);
    wait_output(listener, "d:Bye>", window(milliseconds(1000)));
    r.bye_seen = listener.output();
    return r;
}

} // namespace

TEST(OnvifDiscoveryDevice, OnvifClientFindsTheDeviceAcrossTheLink)
{
    if (!oztest::have_program("node") || access((node_modules() + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "node or the npm onvif client missing";
    oztest::NetnsPair ns("core12", "192.0.2.1/24", "192.0.2.2/24");
    if (!ns.ok())
        GTEST_SKIP() << "needs root to make network namespaces";

    DeviceRun on = run_device(ns, "Discoverable");
    EXPECT_NE(on.hello_seen.find("<d:XAddrs>http://192.0.2.1:8000/onvif/device_service</d:XAddrs>"),
              std::string::npos)
        << on.hello_seen;
    EXPECT_NE(on.probe_out.find("XADDRS http://192.0.2.1:8000/onvif/device_service"), std::string::npos)
        << on.probe_out;
    EXPECT_NE(on.bye_seen.find("<d:Bye>"), std::string::npos) << on.bye_seen;

    DeviceRun off = run_device(ns, "NonDiscoverable");
    // "DONE 0" shows that the search ran to its end and found nothing, which a script that failed
    // to start would not print.
    EXPECT_NE(off.probe_out.find("DONE 0"), std::string::npos) << off.probe_out;
    EXPECT_EQ(off.bye_seen.find("<d:Hello>"), std::string::npos);
    EXPECT_EQ(off.bye_seen.find("<d:Bye>"), std::string::npos);
}
