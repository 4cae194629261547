// Recording and search back-ends over the default device model: the events
// of creations and deletions in their order, the hand-over of the Active
// job, the metadata filter, and the expiry of search sessions (the default
// life of a session that named none included).

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_recording_be.h"
#include "onvif/core/onvif_search_be.h"

namespace {

std::vector<std::string> g_events;

// "topic source-values... [data State]"
void observe(const onvif_event_message *m)
{
    std::string t = m->Topic;
    for (const onvif_SimpleItem *i = m->Message.Source.SimpleItem; i; i = i->next)
        t += std::string(" ") + i->Value;
    for (const onvif_SimpleItem *i = m->Message.Data.SimpleItem; i; i = i->next)
        t += std::string(" ") + i->Value;
    g_events.push_back(t);
}

class RecordingBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_init_cfg();   // RecordingToken_1 (VIDEO001, AUDIO001, META001), RecordingJobToken_1 Active
        g_events.clear();
        onvif_set_event_observer(observe);
    }
    void TearDown() override
    {
        onvif_set_event_observer(nullptr);
        onvif_search_free_all();
        onvif_free_cfg();
        onvif_reset_cfg();
    }
    static std::string make_job(const char *mode, int priority)
    {
        onvif_RecordingJob j{};
        strcpy(j.JobConfiguration.Mode, mode);
        j.JobConfiguration.Priority = priority;
        EXPECT_EQ(onvif_trc_CreateRecordingJob(&j), 0);
        return j.JobToken;
    }
    static std::string mode_of(const std::string &job)
    {
        return onvif_find_RecordingJob(job.c_str())->RecordingJob.JobConfiguration.Mode;
    }
};

TEST_F(RecordingBackEnd, CreationsAndDeletionsRaiseTheirEventsInOrder)
{
    onvif_RecordingRequest req{};
    ASSERT_EQ(onvif_trc_CreateRecording(&req), 0);
    const std::string r = req.RecordingToken;
    ASSERT_EQ(onvif_trc_DeleteRecording(""), 0);   // the first recording
    const std::vector<std::string> want = {
        "tns1:RecordingConfig/CreateRecording " + r,
        "tns1:RecordingConfig/CreateTrack " + r + " VIDEO001",
        "tns1:RecordingConfig/CreateTrack " + r + " AUDIO001",
        "tns1:RecordingConfig/CreateTrack " + r + " META001",
        "tns1:RecordingConfig/DeleteTrack RecordingToken_1 VIDEO001",
        "tns1:RecordingConfig/DeleteTrack RecordingToken_1 AUDIO001",
        "tns1:RecordingConfig/DeleteTrack RecordingToken_1 META001",
        "tns1:RecordingConfig/DeleteRecording RecordingToken_1",
    };
    EXPECT_EQ(g_events, want);
    EXPECT_STREQ(g_onvif_cfg.Recordings->RecordingToken, r.c_str());
}

TEST_F(RecordingBackEnd, ActiveJobHandsOverToTheLaterOfEqualPriorities)
{
    const std::string a = make_job("Idle", 3), b = make_job("Idle", 3);
    g_events.clear();
    ASSERT_EQ(onvif_trc_SetRecordingJobMode("RecordingJobToken_1", "Active"), 0);   // unchanged: no event
    EXPECT_TRUE(g_events.empty());
    ASSERT_EQ(onvif_trc_DeleteRecordingJob("RecordingJobToken_1"), 0);
    EXPECT_EQ(mode_of(a), "Idle");
    EXPECT_EQ(mode_of(b), "Active");
    EXPECT_EQ(g_events, std::vector<std::string>{"tns1:RecordingConfig/JobState " + b + " Active"});

    // A new Active job below the Active one's priority stays Idle; at the
    // same priority it takes over.
    g_events.clear();
    EXPECT_EQ(mode_of(make_job("Active", 2)), "Idle");
    const std::string c = make_job("Active", 3);
    EXPECT_EQ(mode_of(c), "Active");
    EXPECT_EQ(mode_of(b), "Idle");
}

TEST_F(RecordingBackEnd, MetadataFilterReadsTrackTokens)
{
    onvif_FindMetadataResultNode meta{}, video{};
    strcpy(meta.TrackToken, "META001");
    strcpy(video.TrackToken, "VIDEO001");
    const struct {
        const char *filter;
        int meta, video;
    } cases[] = {
        {"boolean(//Track[TrackToken = \"META001\"])", 1, 0},
        {"not boolean(//Track[TrackToken = \"META001\"])", 0, 1},
        {"boolean(//Track[TrackToken = \"META001\"]) or boolean(//Track[TrackToken = \"VIDEO001\"])", 1, 1},
        {"boolean(//Track[TrackToken = \"META001\"]) and boolean(//Track[TrackToken = \"VIDEO001\"])", 0, 0},
        {"boolean(//Track[TrackToken = \"meta001\"])", 0, 0},
        {"boolean(//Track[TrackToken = \"META001\"]", 0, 0},   // unbalanced
        {"boolean(//Track)", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(onvif_tse_match_metadata_filter(c.filter, &meta), c.meta) << c.filter;
        EXPECT_EQ(onvif_tse_match_metadata_filter(c.filter, &video), c.video) << c.filter;
    }
}

TEST_F(RecordingBackEnd, SearchSessionsEndByTheirKeepAliveOrTheDefault)
{
    onvif_search_free_all();
    onvif_FindRecordings none{}, ten{}, long_lived{};
    ten.KeepAliveTime = 10;
    long_lived.KeepAliveTime = 1000;
    char t_none[100], t_ten[100], t_long[100];
    ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &none, t_none), 0);
    ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &ten, t_ten), 0);
    ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &long_lived, t_long), 0);
    onvif_search_session *s_none = onvif_find_search_session(t_none);
    ASSERT_NE(s_none, nullptr);
    EXPECT_EQ(s_none->keep_alive, ONVIF_SEARCH_DEFAULT_KEEPALIVE);

    onvif_search_sweep();
    EXPECT_EQ(onvif_search_count(), 3);
    // Both due at one tick: both go; the long-lived one stays.
    s_none->created -= ONVIF_SEARCH_DEFAULT_KEEPALIVE;
    onvif_find_search_session(t_ten)->created -= 10;
    onvif_find_search_session(t_long)->created -= 999;
    onvif_search_sweep();
    EXPECT_EQ(onvif_find_search_session(t_none), nullptr);
    EXPECT_EQ(onvif_find_search_session(t_ten), nullptr);
    EXPECT_NE(onvif_find_search_session(t_long), nullptr);

    // The cap: a Find beyond it gets an error code and no token.
    char t[100];
    onvif_FindEvents events{};
    while (onvif_search_count() < ONVIF_SEARCH_MAX_SESSIONS)
        ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_EVENTS, &events, t), 0);
    strcpy(t, "x");
    EXPECT_LT(onvif_search_open(ONVIF_SEARCH_EVENTS, &events, t), 0);
    EXPECT_STREQ(t, "");
}

// Who holds a search: tokens are random, a session ends only for its own
// account or an Administrator, a keep-alive is capped, and an Administrator
// finding every slot taken by lower levels still gets one.
TEST_F(RecordingBackEnd, SearchSessionsBelongToTheirAccount)
{
    onvif_search_free_all();
    const onvif_search_caller viewer{"viewer", ONVIF_LEVEL_USER}, other{"other", ONVIF_LEVEL_USER},
        oper{"oper", ONVIF_LEVEL_OPERATOR}, admin{"admin", ONVIF_LEVEL_ADMINISTRATOR};
    onvif_FindRecordings hog{};
    hog.KeepAliveTime = 596 * 3600;   // PT596H
    char a[100], b[100];
    ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &hog, a, viewer), 0);
    ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &hog, b, viewer), 0);
    EXPECT_EQ(onvif_find_search_session(a)->keep_alive, ONVIF_SEARCH_MAX_KEEPALIVE);
    const std::regex shape("SearchToken_[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_STRNE(a, b);

    int64_t end = 0;
    EXPECT_EQ(onvif_tse_EndSearch(a, &end, other), ONVIF_ERR_InvalidToken);
    EXPECT_EQ(onvif_tse_EndSearch(a, &end, oper), ONVIF_ERR_InvalidToken);
    EXPECT_EQ(onvif_tse_EndSearch(a, &end, onvif_search_caller{"", -1}), ONVIF_ERR_InvalidToken);
    EXPECT_NE(onvif_find_search_session(a), nullptr);
    EXPECT_EQ(onvif_tse_EndSearch(a, &end, viewer), 0);
    EXPECT_EQ(onvif_tse_EndSearch(b, &end, admin), 0);
    EXPECT_EQ(onvif_search_count(), 0);

    // Every slot taken by a User: another User is refused, an Administrator
    // takes the oldest; once Administrators hold them all, it is refused too.
    std::vector<std::string> held;
    char t[100];
    while (onvif_search_count() < ONVIF_SEARCH_MAX_SESSIONS) {
        ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &hog, t, viewer), 0);
        held.push_back(t);
    }
    EXPECT_LT(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &hog, t, other), 0);
    ASSERT_EQ(onvif_search_open(ONVIF_SEARCH_RECORDINGS, &hog, t, admin), 0);
    EXPECT_EQ(onvif_find_search_session(held[0].c_str()), nullptr);
    EXPECT_NE(onvif_find_search_session(held[1].c_str()), nullptr);
    EXPECT_EQ(onvif_search_count(), ONVIF_SEARCH_MAX_SESSIONS);
    while (onvif_search_open(ONVIF_SEARCH_RECORDINGS, &hog, t, admin) == 0) {
    }
    EXPECT_EQ(onvif_search_count(), ONVIF_SEARCH_MAX_SESSIONS);
    onvif_search_free_all();
}

} // namespace
