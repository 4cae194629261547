// Event subscriptions over the default device model, in process: filters
// applied as messages enter a pull point, the filter checks, the pool and
// queue bounds, waiting PullMessages requests, expiry, the lifetime a
// client asks for, and the sample events of simulate_enable.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http.h"
#include "onvif/core/onvif_codec_ctx.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_subscription.h"
#include "onvif/schema/onvif_schema_access.h"

namespace {

// What the fake front door was asked to answer.
struct pull_answer {
    // cln and index tell which connection and subscription were answered. A limit of 0 marks a
    // request ended without messages, whatever limit it had asked for.
    HTTP_CLN *cln;
    int index;
    int limit;
    std::string body;
};
// Global because the front door is a table of plain function pointers that cannot carry test
// state; SetUp empties it.
std::vector<pull_answer> g_answers;

// Stands in for the HTTP side and builds the real reply body. Building it takes the messages out
// of the pull point's queue, so calling this changes the subscription as a true answer would.
void record_answer(HTTP_CLN *cln, const onvif_PullMessages_arg *req)
{
    std::string body(40960, '\0');
    const onvif_codec_ctx ctx = onvif_codec_context(nullptr);
    int n = build_tev_PullMessages_rly(&ctx, body.data(), (int)body.size(), req);
    // A failed build gives an empty body, so a search for an expected value in it fails.
    body.resize(n > 0 ? n : 0);
    g_answers.push_back({cln, req->index, req->limit, body});
}

// Filled by position: the fourth entry is the one for answering PullMessages. The others stay null
// because these tests need no other hook.
const onvif_front_door k_door = {nullptr, nullptr, nullptr, record_answer, nullptr};

std::vector<std::string> g_seen;   // "topic|first source value|op"

// Notes the first source item alone, and an empty string if there is none. Bit 0x1 of flags says
// whether a property operation was set; without it -1 is written, so an unset operation differs
// from operation 0.
void observe(const onvif_event_message *m)
{
    const onvif_SimpleItem *s = m->Message.Source.SimpleItem;
    int op = (m->Message.flags & 0x1) ? m->Message.PropertyOperation : -1;
    g_seen.push_back(std::string(m->Topic) + "|" + (s ? s->Value : "") + "|" + std::to_string(op));
}

// The pair sn/sv becomes a source item and dn/dv an optional data item. The tests hand the result
// to onvif_put_event() and do not use or free it afterwards.
onvif_event_message *message(const char *topic, const char *sn, const char *sv, const char *dn = nullptr,
                             const char *dv = nullptr)
{
    return onvif_new_event_message(topic, onvif_PropertyOperation_Changed, sn, sv, nullptr, nullptr, dn, dv, nullptr,
                                   nullptr);
}

// Four messages of different kinds, each raised once.
void raise_four()
{
    onvif_put_event(message("tns1:Device/Trigger/Relay", "RelayToken", "RelayOutputToken_1", "LogicalState", "active"));
    onvif_put_event(message("tns1:Device/Trigger/DigitalInput", "InputToken", "DigitalInputToken_1", "LogicalState",
                            "true"));
    onvif_put_event(message("tns1:RuleEngine/MotionRegionDetector/Motion", "VideoSource", "VS_1", "State", "true"));
    onvif_event_ConfigurationProfile(g_onvif_cfg.model.profiles, onvif_PropertyOperation_Changed);
}

// Joins the last topic segments from oldest to newest, for example "Relay,Motion". The topic must
// contain a slash, as the search result is used unchecked.
std::string queued_topics(const onvif_subscription *s)
{
    std::string out;
    for (const onvif_pull_entry *e = s->head; e; e = e->next)
        out += std::string(out.empty() ? "" : ",") + (strrchr(e->msg->Topic, '/') + 1);
    return out;
}

class Subscriptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Free, reset and init in this order give each test the default model with nothing left
        // from the one before.
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_init_cfg();
        g_onvif_cfg.model.renew_interval = 60;
        g_onvif_rt.http_port = 8000;
        ASSERT_TRUE(onvif_subscription_init());
        // The event samples remember what they raised before, so they are put back to their first
        // state here.
        onvif_simulate_reset();
        onvif_set_front_door(&k_door);
        g_answers.clear();
        g_seen.clear();
    }
    void TearDown() override
    {
        // One test sets an observer; clearing it here keeps it from recording events of later
        // tests.
        onvif_set_event_observer(nullptr);
        onvif_free_pullpoint_queues();
        onvif_set_front_door(nullptr);
        onvif_free_cfg();
        onvif_reset_cfg();
    }

    // Creates a pull point through the service's own handler, so filters and lifetimes pass the
    // same checks as a client's. Returns null if refused, with the code in rc when asked for. A
    // lifetime of 0 means none is requested.
    static onvif_subscription *pull_point(const std::vector<const char *> &topics = {},
                                          const std::vector<const char *> &contents = {}, int *rc = nullptr,
                                          int lifetime = 0)
    {
        onvif_subscribe_req req{};
        // Bit 0x1 marks the filter as present. Without it the texts would not count, and an empty
        // request stays unfiltered.
        if (!topics.empty() || !contents.empty())
            req.flags |= 0x1;
        // Copied into fixed arrays without a length check, so a new case must fit both the number
        // of entries and the size of one.
        for (size_t i = 0; i < topics.size(); i++)
            strcpy(req.filter.TopicExpression[i], topics[i]);
        for (size_t i = 0; i < contents.size(); i++)
            strcpy(req.filter.MessageContent[i], contents[i]);
        if (lifetime) {
            // Bit 0x2 marks the lifetime as present, separately from its value.
            req.flags |= 0x2;
            req.lifetime = lifetime;
        }
        int r = onvif_tev_CreatePullPointSubscription(nullptr, &req);
        if (rc)
            *rc = r;
        return r == 0 ? req.unit : nullptr;
    }
};

} // namespace

// Each case: the filter of a pull point and the messages of raise_four()
// it keeps, in the order they were raised.
TEST_F(Subscriptions, FiltersSelectMessagesAsTheyEnterThePullPoint)
{
    // Both conditions sit in one predicate, so the same item must carry this name and this value.
    const char *input_and = R"(boolean((//tt:SimpleItem[@Name="InputToken" and @Value="DigitalInputToken_1"])))";
    // The name comes from the input message and the value from the relay message. No single item
    // has both, so "and" keeps nothing, while "or" keeps both messages.
    const char *cross_and = R"(boolean(//tt:SimpleItem[@Name="InputToken" and @Value="RelayOutputToken_1"]))";
    const char *cross_or = R"(boolean(//tt:SimpleItem[@Name="InputToken" or @Value="RelayOutputToken_1"]))";
    // Two tests joined by "and" outside the brackets may be met by different items of one message:
    // Relay has a RelayToken and a LogicalState, DigitalInput just the latter. A topic filter and
    // a content filter work as alternatives: Motion passes by topic and DigitalInput by content.
    struct {
        const char *what;
        std::vector<const char *> topics, contents;
        const char *kept;
    } cases[] = {
        {"no filter", {}, {}, "Relay,DigitalInput,Motion,Profile"},
        {"topic, sub-tree", {"tns1:Device//."}, {}, "Relay,DigitalInput"},
        {"topic, prefix", {"tns1:Device/*"}, {}, "Relay,DigitalInput"},
        {"topic, case counts", {"tns1:device/Trigger/Relay"}, {}, ""},
        {"topic, alternatives", {"tns1:Device/Trigger/Relay|tns1:RuleEngine//."}, {}, "Relay,Motion"},
        {"topic, written over lines", {"\n    tns1:Device/Trigger/Relay\n  "}, {}, "Relay"},
        {"content, name and value", {}, {input_and}, "DigitalInput"},
        {"content, name and value in two messages", {}, {cross_and}, ""},
        {"content, name or value", {}, {cross_or}, "Relay,DigitalInput"},
        {"content, element item", {}, {R"(boolean(//tt:ElementItem[@Name="Configuration"]))"}, "Profile"},
        {"content, not", {}, {R"(not(boolean(//tt:SimpleItem[@Name="RelayToken"])))"}, "DigitalInput,Motion,Profile"},
        {"content, or of two tests",
         {},
         {R"(boolean(//tt:SimpleItem[@Name="RelayToken"]) or boolean(//tt:SimpleItem[@Name="RuleName"]))"},
         "Relay"},
        {"content, and of two tests",
         {},
         {R"(boolean(//tt:SimpleItem[@Name="RelayToken"]) and boolean(//tt:SimpleItem[@Name="LogicalState"]))"},
         "Relay"},
        {"topic and content: either one", {"tns1:RuleEngine//."}, {input_and}, "DigitalInput,Motion"},
        {"two topic entries", {"tns1:Device/Trigger/Relay", "tns1:Configuration/Profile"}, {}, "Relay,Profile"},
    };
    for (const auto &c : cases) {
        // Created before the messages are raised, because the filter works as a message enters the
        // queue and nothing earlier is kept.
        onvif_subscription *s = pull_point(c.topics, c.contents);
        ASSERT_NE(s, nullptr) << c.what;
        raise_four();
        EXPECT_EQ(queued_topics(s), c.kept) << c.what;
        // Ended before the next case, so that each round has a single subscription.
        onvif_free_subscription(s);
    }
    EXPECT_EQ(onvif_subscription_count(), 0);
}

// A filter is checked when the subscription is made, and a refusal must leave the pool untouched.
TEST_F(Subscriptions, BadFiltersAreRefusedAndTakeNoUnit)
{
    // 130 nested brackets are balanced, so the refusal comes from the depth and not from a missing
    // bracket.
    std::string deep = "boolean(" + std::string(130, '(') + std::string(130, ')') + ")";
    // A name of 200 characters without quotes, longer than the expression reader accepts.
    std::string long_token = "boolean(//tt:SimpleItem[@Name=" + std::string(200, 'x') + "])";
    // The valid topic among the bad ones shows that a refusal does not stop the next good request.
    // The content rows cover an unclosed bracket, an empty name, a bracket closed by the wrong
    // kind and a stray closing one.
    struct {
        std::vector<const char *> topics, contents;
        int rc;
    } cases[] = {
        {{"tns1"}, {}, ONVIF_ERR_InvalidTopicExpression},
        {{"tns1:Device//."}, {}, 0},
        {{}, {"boolean((//tt:SimpleItem[@Name=\"InputToken\"]"}, ONVIF_ERR_InvalidMessageContentExpression},
        {{}, {"boolean(//tt:SimpleItem[@Name=\"\"])"}, ONVIF_ERR_InvalidMessageContentExpression},
        {{}, {"boolean(//tt:SimpleItem[@Name=\"a\")]"}, ONVIF_ERR_InvalidMessageContentExpression},
        {{}, {"]"}, ONVIF_ERR_InvalidMessageContentExpression},
        {{}, {deep.c_str()}, ONVIF_ERR_InvalidMessageContentExpression},
        {{}, {long_token.c_str()}, ONVIF_ERR_InvalidMessageContentExpression},
    };
    for (const auto &c : cases) {
        int rc = -1;
        onvif_subscription *s = pull_point(c.topics, c.contents, &rc);
        EXPECT_EQ(rc, c.rc) << (c.topics.empty() ? c.contents[0] : c.topics[0]);
        // One subscription after success and none after refusal; the successful one is freed
        // before the next round.
        EXPECT_EQ(onvif_subscription_count(), rc == 0 ? 1 : 0);
        if (s)
            onvif_free_subscription(s);
    }
}

// Both limits are tested in one run, but they act differently: a full pool refuses the newcomer, a
// full queue drops its oldest message.
TEST_F(Subscriptions, PoolAndQueueRefuseBeyondTheirSizes)
{
    std::vector<onvif_subscription *> all;
    for (int i = 0; i < ONVIF_MAX_SUBSCRIPTIONS; i++)
        all.push_back(pull_point());
    ASSERT_EQ(onvif_subscription_count(), ONVIF_MAX_SUBSCRIPTIONS);
    int rc = 0;
    EXPECT_EQ(pull_point({}, {}, &rc), nullptr);
    EXPECT_EQ(rc, ONVIF_ERR_ResourceUnknown);

    // The number of an ended subscription is given out again.
    onvif_free_subscription(all[5]);
    // all[5] points to an ended subscription from here on, so the new one is kept in its own
    // variable.
    onvif_subscription *again = pull_point();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(onvif_subscription_index(again), 5);
    // The address given to the client ends in the subscription's number, which is how later
    // requests find it.
    EXPECT_NE(strstr(again->reference, "/event_service/5"), nullptr) << again->reference;

    // 25 messages: every pull point keeps the newest 20.
    for (int i = 0; i < 25; i++) {
        char token[16];
        snprintf(token, sizeof token, "m%d", i);
        onvif_put_event(message("tns1:Device/Trigger/Relay", "RelayToken", token));
    }
    EXPECT_EQ(onvif_pull_queue_count(0), ONVIF_PULL_QUEUE_MAX);
    // m0 to m4 were pushed out by the last five of 25 messages, so m5 is the oldest left.
    EXPECT_STREQ(all[0]->head->msg->Message.Source.SimpleItem->Value, "m5");
}

// Messages leave in the order they came, and those beyond the limit stay for the next request.
TEST_F(Subscriptions, PullMessagesTakesTheOldestUpToItsLimit)
{
    onvif_subscription *s = pull_point();
    for (const char *t : {"a", "b", "c", "d", "e"})
        onvif_put_event(message("tns1:Device/Trigger/Relay", "RelayToken", t));
    // The fields are the subscription number, the time-out in seconds and the message limit.
    onvif_PullMessages_arg req{onvif_subscription_index(s), 10, 2};
    record_answer(nullptr, &req);
    const std::string &body = g_answers.back().body;
    size_t a = body.find("Value=\"a\""), b = body.find("Value=\"b\"");
    EXPECT_NE(a, std::string::npos) << body;
    EXPECT_NE(b, std::string::npos) << body;
    // "a" standing before "b" in the reply shows that the oldest comes first.
    EXPECT_LT(a, b);
    EXPECT_EQ(body.find("Value=\"c\""), std::string::npos);
    // Five were queued and two taken.
    EXPECT_EQ(onvif_pull_queue_count(onvif_subscription_index(s)), 3);
}

// A waiting PullMessages is answered by the check when a message is queued,
// when less than 2 s of its time-out remain, without messages when another
// request replaces it or its subscription ends; its connection is released.
TEST_F(Subscriptions, WaitingPullMessagesIsAnsweredOnce)
{
    // No real connections: they serve as identities to compare and as something that can be marked
    // as parked.
    HTTP_CLN first{}, second{}, third{};
    onvif_subscription *s = pull_point();
    int n = onvif_subscription_index(s);
    onvif_PullMessages_arg req{n, 10, 5};

    ASSERT_EQ(onvif_pull_park(&first, &req), 0);
    EXPECT_TRUE(http_cln_is_parked(&first));
    onvif_subscription_timer();
    EXPECT_TRUE(g_answers.empty()) << "nothing queued, time left";

    onvif_put_event(message("tns1:Device/Trigger/Relay", "RelayToken", "x"));
    // Queuing a message does not answer by itself; the timer finds the message and the waiting
    // request together.
    onvif_subscription_timer();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].cln, &first);
    EXPECT_EQ(g_answers[0].limit, 5);
    EXPECT_NE(g_answers[0].body.find("Value=\"x\""), std::string::npos);
    EXPECT_FALSE(http_cln_is_parked(&first));
    onvif_subscription_timer();
    EXPECT_EQ(g_answers.size(), 1u) << "answered once";

    ASSERT_EQ(onvif_pull_park(&first, &req), 0);
    onvif_put_event(message("tns1:Device/Trigger/Relay", "RelayToken", "y"));
    // "y" is queued and the first request still waits when the second arrives. Ending the first
    // with limit 0 leaves "y" in the queue for its successor, so no message goes to a connection
    // that has been given up.
    ASSERT_EQ(onvif_pull_park(&second, &req), 0);
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[1].cln, &first);
    EXPECT_EQ(g_answers[1].limit, 0) << "a replaced request gets no messages";
    EXPECT_EQ(onvif_pull_queue_count(n), 1) << "and takes none away";

    // The second request is still waiting and "y" still queued; ending the subscription answers it
    // without messages.
    onvif_free_subscription(s);
    ASSERT_EQ(g_answers.size(), 3u);
    EXPECT_EQ(g_answers[2].cln, &second);
    EXPECT_EQ(g_answers[2].limit, 0);
    // The number no longer names a subscription, so a request for it cannot be parked.
    EXPECT_EQ(onvif_pull_park(&third, &req), ONVIF_ERR_ResourceUnknown);

    onvif_subscription *t = pull_point();
    // A time-out of 1 s is already under the 2 s limit, so the first tick answers although nothing
    // was queued.
    onvif_PullMessages_arg quick{onvif_subscription_index(t), 1, 5};
    ASSERT_EQ(onvif_pull_park(&third, &quick), 0);
    onvif_subscription_timer();
    ASSERT_EQ(g_answers.size(), 4u) << "a 1 s time-out is answered at the first tick";
    EXPECT_EQ(g_answers[3].body.find("NotificationMessage"), std::string::npos);
}

// One subscription without a requested lifetime and one of 1 s, so that just the second should
// end.
TEST_F(Subscriptions, ExpiredSubscriptionEndsAtTheTick)
{
    onvif_subscription *keep = pull_point();
    pull_point({}, {}, nullptr, 1);
    onvif_subscription_timer();
    ASSERT_EQ(onvif_subscription_count(), 2) << "a new subscription outlives the tick that follows it";
    // Bounds the wait at 3 s, so a subscription that does not expire fails the test instead of
    // hanging it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (onvif_subscription_count() == 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Expiry happens in the timer, which the test has to call itself; time passing is not
        // enough.
        onvif_subscription_timer();
    }
    EXPECT_EQ(onvif_subscription_count(), 1) << "the one of 1 s ends within its second";
    EXPECT_EQ(onvif_get_subscription_by_index(onvif_subscription_index(keep)), keep);
}

// The current time is passed in, which keeps the expected seconds fixed.
TEST(SubscriptionLifetime, InitialTerminationTimeAsDurationOrDateTime)
{
    const int64_t now = 1700000000;   // 2023-11-14T22:13:20Z
    // A date gives the distance from now: 22:14:50 less 22:13:20 is 90. Zero, negative, past and
    // unreadable values all give 0, so the caller cannot tell them apart.
    struct {
        const char *text;
        int32_t secs;
    } cases[] = {
        {"PT30S", 30}, {"PT1H", 3600}, {"P1D", 86400}, {"-PT5S", 0}, {"PT0S", 0},
        {"2023-11-14T22:14:50Z", 90}, {"2023-11-14T22:13:20Z", 0}, {"2020-01-01T00:00:00Z", 0},
        {"soon", 0}, {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onvif_initial_termination(c.text, now), c.secs) << c.text;
}

// The samples of one topic expression: the messages raised, as
// "topic|first source value|property operation" (-1: none).
TEST_F(Subscriptions, TopicSamplesFollowTheExpression)
{
    // Adds to the two default access points, so that a sample raised for every one differs visibly
    // from a sample raised for the first.
    onvif_AccessPointNode *extra = onvif_add_AccessPoint();   // three access points
    ASSERT_NE(extra, nullptr);
    const char *ap1 = g_onvif_cfg.model.access_points->AccessPoint.token;
    const char *door1 = g_onvif_cfg.model.doors->Door.token;
    const char *door2 = g_onvif_cfg.model.doors->next->Door.token;
    const char *vs = g_onvif_cfg.model.v_src->token;
    std::string relay = g_onvif_cfg.model.relay_outputs->RelayOutput.token;
    std::string input = g_onvif_cfg.model.digital_inputs->DigitalInput.token;
    // Set after the model is changed, so that events from adding the access point are not
    // recorded.
    onvif_set_event_observer(observe);
    // Builds the same text as observe(), so the two formats have to change together.
    auto one = [](const std::string &topic, const std::string &src, int op) {
        return topic + "|" + src + "|" + std::to_string(op);
    };
    // The order of rows matters: DoorAlarm is asked for twice, first giving operation 2 for one
    // door and then operation 0 for both, because state is kept between calls. An empty or unknown
    // topic falls back to the input and relay samples. The prefix is taken over as asked, as the
    // "xx:" row shows.
    struct {
        const char *expr;
        std::vector<std::string> raised;
    } cases[] = {
        {"tns1:VideoSource/MotionAlarm", {one("tns1:VideoSource/MotionAlarm", vs, 0)}},
        {"xx:VideoSource/MotionAlarm", {one("xx:VideoSource/MotionAlarm", vs, 0)}},
        {"", {one("tns1:Device/Trigger/DigitalInput", input, 0), one("tns1:Device/Trigger/Relay", relay, 0)}},
        {"tns1:No/Such/Topic",
         {one("tns1:Device/Trigger/DigitalInput", input, 0), one("tns1:Device/Trigger/Relay", relay, 0)}},
        {"tns1:Configuration/Door/Removed", {one("tns1:Configuration/Door/Removed", "testtoken", 0)}},
        {"tns1:AccessControl/AccessGranted/Credential", {one("tns1:AccessControl/AccessGranted/Credential", ap1, 0)}},
        {"tns1:AccessControl/AccessGranted/Identifier",
         {one("tns1:AccessControl/AccessGranted/Identifier", ap1, -1),
          one("tns1:AccessControl/AccessGranted/Identifier", g_onvif_cfg.model.access_points->next->AccessPoint.token,
              -1),
          one("tns1:AccessControl/AccessGranted/Identifier", extra->AccessPoint.token, -1)}},
        {"tns1:Door/State/DoorAlarm", {one("tns1:Door/State/DoorAlarm", door1, 2)}},
        {"tns1:Door/State/DoorAlarm", {one("tns1:Door/State/DoorAlarm", door1, 0), one("tns1:Door/State/DoorAlarm", door2, 0)}},
        {"tns1:Door/State/DoorMode", {one("tns1:Door/State/DoorMode", door1, 0), one("tns1:Door/State/DoorMode", door2, 0)}},
    };
    for (const auto &c : cases) {
        g_seen.clear();
        // Raises its messages before it returns, so the record can be compared at once without
        // waiting.
        onvif_simulate_topic_event(c.expr);
        EXPECT_EQ(g_seen, c.raised) << c.expr;
    }
}
