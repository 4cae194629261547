// The ONVIF task's timer list, and the lists' tokens, users and scopes.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "onvif_core.h"
#include "onvif_device.h"
#include "onvif_lists.h"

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
