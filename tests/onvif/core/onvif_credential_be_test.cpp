// Back-ends of the credential and schedule services on the model itself:
// paging past the ten items of one reply (a configuration file may hold
// more records than the services let a client create), the events of
// SetCredential, and the time-range check of schedules.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif/core/onvif_credential_be.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_schedule_be.h"

namespace {

// Calls the credential and schedule back-ends directly on the global model, with no server or
// client between. The fixture resets the model around each test and installs an observer that
// appends each event's topic to g_topics, so a test can compare which events came and in what
// order. The paging test feeds the reference from one reply into the next request; the other two
// store records through the Set calls, then look up the node to see what was kept.
std::vector<std::string> g_topics;

void observe(const onvif_event_message *m) { g_topics.push_back(m->Topic); }

class CredentialBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model is one global shared by the whole process, so records left by one test would
        // change the counts and pages of the next.
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_init_capabilities();
        g_topics.clear();
        onvif_set_event_observer(observe);
    }
    void TearDown() override
    {
        // Detached before the model is freed, so clean-up can add nothing to g_topics.
        onvif_set_event_observer(nullptr);
        onvif_free_cfg();
        onvif_reset_cfg();
    }
};

// Gives content and order in one string to compare; an empty page gives "".
std::string joined(const std::vector<onvif_CredentialInfo> &items)
{
    std::string s;
    for (const auto &i : items)
        s += (s.empty() ? "" : ",") + std::string(i.token);
    return s;
}

} // namespace

TEST_F(CredentialBackEnd, PagesHoldTenAndNameTheEleventh)
{
    for (int i = 0; i < 12; i++) {
        onvif_CredentialNode *n = onvif_add_Credential();
        ASSERT_NE(n, nullptr);
        // Replaces the token the list assigned. Numbering starts at k00, so the eleventh record is
        // k10.
        snprintf(n->Credential.token, sizeof(n->Credential.token), "k%02d", i);
    }
    onvif_page_request req{};
    onvif_info_page<onvif_CredentialInfo> page;
    ASSERT_EQ(onvif_tcr_GetCredentialInfoList(&req, &page), 0);
    EXPECT_EQ(page.items.size(), 10u);
    ASSERT_EQ(page.next.flags & 0x1, 0x1u);
    EXPECT_STREQ(page.next.NextStartReference, "k10");

    // Bit 0x2 marks StartReference as given. The start is inclusive: k10 opens the second page.
    req.flags = 0x2;
    strcpy(req.StartReference, page.next.NextStartReference);
    ASSERT_EQ(onvif_tcr_GetCredentialInfoList(&req, &page), 0);
    EXPECT_EQ(joined(page.items), "k10,k11");
    EXPECT_EQ(page.next.flags & 0x1, 0u);

    // A Limit that ends on the last record names nothing to follow.
    req.flags = 0x3;
    // Bit 0x1 in the flags makes Limit count; StartReference is still k10, so the two records are
    // k10 and k11.
    req.Limit = 2;
    ASSERT_EQ(onvif_tcr_GetCredentialInfoList(&req, &page), 0);
    EXPECT_EQ(page.next.flags & 0x1, 0u);

    strcpy(req.StartReference, "k1");   // names no record: no prefix match
    EXPECT_EQ(onvif_tcr_GetCredentialInfoList(&req, &page), ONVIF_ERR_InvalidStartReference);
    // The page still held two items from the call before, so a refused request must also empty it.
    EXPECT_TRUE(page.items.empty());
}

TEST_F(CredentialBackEnd, SetCredentialRaisesTheStateEventOnlyForAKnownToken)
{
    onvif_Credential c{};
    strcpy(c.token, "card");
    c.sizeCredentialIdentifier = 1;
    strcpy(c.CredentialIdentifier[0].Type.Name, "pt:Card");
    onvif_CredentialState s{};
    ASSERT_EQ(onvif_tcr_SetCredential(&c, &s), 0);
    EXPECT_EQ(g_topics, std::vector<std::string>{"tns1:Configuration/Credential/Changed"});
    onvif_CredentialNode *n = onvif_find_Credential("card");
    ASSERT_NE(n, nullptr);
    // The caller left this flag at zero; the back-end sets it while storing.
    EXPECT_EQ(n->Credential.CredentialIdentifier[0].used, 1u);

    g_topics.clear();
    s.Enabled = 1;
    ASSERT_EQ(onvif_tcr_SetCredential(&c, &s), 0);
    EXPECT_EQ(g_topics, (std::vector<std::string>{"tns1:Credential/State/Enabled",
                                                  "tns1:Configuration/Credential/Changed"}));
    // The node found before the second call shows the new state, so the record is updated in
    // place.
    EXPECT_EQ(n->State.Enabled, 1);
    EXPECT_EQ(onvif_list_count(g_onvif_cfg.Credentials), 1);

    c.token[0] = '\0';
    EXPECT_EQ(onvif_tcr_SetCredential(&c, &s), ONVIF_ERR_InvalidArgs);
}

TEST_F(CredentialBackEnd, TimeRangesCompareAsText)
{
    struct {
        const char *from, *until;   // until null: not given
        int result;
    } rows[] = {
        {"08:00:00", "17:30:00", 0},
        {"10:00:00", "10:00:00", ONVIF_ERR_InvalidArgVal},
        {"10:00:00", "09:59:59", ONVIF_ERR_InvalidArgVal},
        {"10:00:00", nullptr, 0},
        {"9:00:00", "10:00:00", ONVIF_ERR_InvalidArgVal},   // "1" sorts before "9"
    };
    for (const auto &r : rows) {
        onvif_Schedule s{};
        strcpy(s.token, "week");
        s.sizeSpecialDays = 1;
        s.SpecialDays[0].sizeTimeRange = 2;
        // A valid range without Until fills index 0, so the check has to go past the first entry
        // to reach the row's range.
        strcpy(s.SpecialDays[0].TimeRange[0].From, "00:00:00");
        onvif_TimeRange &t = s.SpecialDays[0].TimeRange[1];
        strcpy(t.From, r.from);
        if (r.until) {
            t.flags = 0x1;
            strcpy(t.Until, r.until);
        }
        EXPECT_EQ(onvif_tsc_check_time_ranges(&s), r.result) << r.from << " " << (r.until ? r.until : "-");
        EXPECT_EQ(onvif_tsc_SetSchedule(&s), r.result);
    }
    // Two rows are accepted, both under the token "week", so the second replaces the first.
    EXPECT_EQ(onvif_list_count(g_onvif_cfg.Schedules), 1);
    onvif_ScheduleNode *n = onvif_find_Schedule("week");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->State.Active, 0);   // SetSchedule leaves a new schedule inactive
    EXPECT_EQ(n->State.SpecialDay, 1);
}
