/*
 * Exercises fixed-size unit pools, whose units move between a pool's free list and used lists
 * built on that pool. A unit is popped from the free list, may join a used list, and must leave
 * that list again before a push takes it back. Refused calls return 0, null or an index of -1, and
 * several also write a log line, so the fixture pairs a small pool with an open log. The last test
 * uses the global shared pools instead, with their own init and deinit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "oz_test.h"
#include "foundation/pps.h"

namespace {

// Opens the server log in a temporary folder at TRACE so that a test can
// look for the warning lines the pools write.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // log_text() looks in dir_, so the process has to be in that folder before log_init()
        // creates the file.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        ASSERT_EQ(log_init(), 0);
        log_set_level(LOG_LVL_TRACE);
        pool_ = pps_ctx_fl_init(24, 40);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override
    {
        pps_ctx_fl_free(pool_);
        log_close();
        // The level is global and outlives the fixture, so TRACE must not leak into later tests.
        log_set_level(LOG_LVL_ERROR);
    }
    std::string log_text() { return oztest::read_file(dir_.file("vestrel-1.log")); }

    oztest::TempDir dir_;
    pps_ctx *pool_ = nullptr;
};

} // namespace

TEST_F(PoolTest, PopAllThenPushBackReturnsHeadFirst)
{
    std::vector<void *> units;
    std::set<void *> distinct;
    for (int i = 0; i < 24; i++) {
        void *u = pps_fl_pop(pool_);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(pps_get_index(pool_, u), (uint32_t)i);   // address order
        EXPECT_EQ(pps_get_node_by_index(pool_, i), u);
        // The unit size of 40 is no multiple of 16, so units have to lie further apart than their
        // size for all 24 to be aligned.
        EXPECT_EQ((uintptr_t)u % 16, 0u);
        units.push_back(u);
        distinct.insert(u);
    }
    EXPECT_EQ(distinct.size(), 24u);
    EXPECT_EQ(pps_fl_pop(pool_), nullptr);
    EXPECT_EQ(pps_node_count(pool_), 0u);

    EXPECT_EQ(pps_fl_push(pool_, units[5]), 1);
    EXPECT_EQ(pps_fl_push(pool_, units[9]), 1);
    EXPECT_EQ(pps_fl_push_tail(pool_, units[1]), 1);
    // Head pushes come back last in, first out, and the tail push after them: 5, 9 and tail 1 pop
    // as 9, 5, 1.
    EXPECT_EQ(pps_fl_pop(pool_), units[9]);
    EXPECT_EQ(pps_fl_pop(pool_), units[5]);
    EXPECT_EQ(pps_fl_pop(pool_), units[1]);
    EXPECT_EQ(pps_fl_pop(pool_), nullptr);
    // Only pops that yield a unit count: 24 + 3 = 27, without the two that found the list empty.
    EXPECT_EQ(pool_->pop_cnt, 27u);
    EXPECT_EQ(pool_->push_cnt, 3u);
}

TEST_F(PoolTest, MisuseIsRefused)
{
    void *u = pps_fl_pop(pool_);
    ASSERT_NE(u, nullptr);
    uint32_t idx = pps_get_index(pool_, u);
    EXPECT_EQ(pps_fl_push(pool_, u), 1);
    EXPECT_EQ(pps_fl_push(pool_, u), 0);   // twice
    EXPECT_NE(log_text().find("pps_fl_push, unit node " + std::to_string(idx) + " already in freelist !!!\r\n"),
              std::string::npos);

    // A push goes to the head, so this pop hands out the unit just returned: v and u are the same
    // pointer.
    void *v = pps_fl_pop(pool_);
    EXPECT_EQ(pps_fl_push(pool_, (char *)v + 4), 0);   // into the middle of a unit
    EXPECT_NE(log_text().find("pps_safe_node, unit ptr error,pps_ctx["), std::string::npos);
    EXPECT_NE(log_text().find("],like entry[" + std::to_string(pps_get_index(pool_, v)) + "]"), std::string::npos);
    int outside = 0;
    EXPECT_EQ(pps_fl_push(pool_, &outside), 0);
    EXPECT_EQ(pps_get_index(pool_, &outside), (uint32_t)-1);
    EXPECT_EQ(pps_get_index(pool_, (char *)v + 1), (uint32_t)-1);

    // A unit still in a used list must not be pushed: it would splice the
    // used list into the free list.
    pps_ctx *used = pps_used_list_init(pool_);
    ASSERT_EQ(pps_used_list_add(used, v), 1);
    EXPECT_EQ(pps_used_list_add(used, v), 0);            // already in a list
    EXPECT_EQ(pps_fl_push(pool_, v), 0);
    EXPECT_EQ(pps_fl_push_tail(pool_, v), 0);
    EXPECT_NE(log_text().find("still in a used list"), std::string::npos);
    // The refused pushes must leave the used list intact, with v still its only unit.
    EXPECT_EQ(pps_node_count(used), 1u);
    EXPECT_EQ(pps_lookup_start(used), v);
    void *free_unit = pps_fl_pop(pool_);
    EXPECT_EQ(pps_used_list_add(used, u), 0);            // u is in the free list
    EXPECT_EQ(pps_used_node(used, free_unit), 0);        // not in a used list
    EXPECT_EQ(pps_used_node(used, v), 1);
    EXPECT_EQ(pps_used_node(used, v), 0);
    EXPECT_NE(log_text().find("pps_used_node, used list is empty!!!\r\n"), std::string::npos);
    EXPECT_EQ(pps_fl_push(pool_, v), 1);
    pps_used_list_free(used);
}

TEST_F(PoolTest, IndexFromOutsideIsChecked)
{
    // With 24 units, 23 is the last valid index. Of the wrapping indexes below, 0x10000000 times a
    // stride that is a multiple of 16 gives 0 in 32 bits, the same offset as index 0, so a check
    // on the wrapped offset would accept it.
    EXPECT_NE(pps_get_node_by_index(pool_, 23), nullptr);
    EXPECT_EQ(pps_get_node_by_index(pool_, 24), nullptr);
    EXPECT_NE(log_text().find("pps_get_node_by_index, index [24]error!!!\r\n"), std::string::npos);
    // Indexes whose product with the stride wraps in 32 bits.
    for (uint32_t idx : {0x80000000u, 0xffffffffu, 0x10000000u, 0x0e38e38fu})
        EXPECT_EQ(pps_get_node_by_index(pool_, idx), nullptr) << idx;
}

// A walker removes units from a used list while it holds the list's mutex.
TEST_F(PoolTest, WalkAndRemoveUnderLock)
{
    pps_ctx *used = pps_used_list_init(pool_);
    std::vector<void *> units;
    for (int i = 0; i < 6; i++) {
        units.push_back(pps_fl_pop(pool_));
        ASSERT_EQ(pps_used_list_add(used, units.back()), 1);
    }
    {
        pps_lock lock(used);
        void *u = pps_lookup_start(used);
        int i = 0;
        while (u != nullptr) {
            // Read before the removal, because the push relinks u into the free list and the walk
            // could not go on from it.
            void *next = pps_lookup_next(used, u);
            EXPECT_EQ(u, units[i]);
            if (i % 2 == 0) {
                EXPECT_EQ(pps_used_node(used, u), 1);
                EXPECT_EQ(pps_fl_push(pool_, u), 1);
            }
            u = next;
            i++;
        }
        EXPECT_EQ(i, 6);
    }
    std::vector<void *> left;
    for (void *u = pps_lookup_start(used); u != nullptr; u = pps_lookup_next(used, u))
        left.push_back(u);
    EXPECT_EQ(left, (std::vector<void *>{units[1], units[3], units[5]}));
    // Six units were popped and positions 0, 2 and 4 went back: 24 - 6 + 3 = 21.
    EXPECT_EQ(pps_node_count(pool_), 24u - 3u);
    pps_used_list_free(used);
}

TEST(SysBuf, SharedPoolsAndHeaderListFree)
{
    ASSERT_EQ(sys_buf_init(), 1);
    pps_ctx *first = net_buf;
    ASSERT_EQ(sys_buf_init(), 1);   // made only once
    EXPECT_EQ(net_buf, first);
    EXPECT_EQ(pps_node_count(net_buf), (uint32_t)NET_BUF_NUM);
    EXPECT_EQ(pps_node_count(zdrv_buf), (uint32_t)ZDRV_BUF_NUM);
    char *buf = (char *)pps_fl_pop(net_buf);
    memset(buf, 0x5a, NET_BUF_SIZE);   // a whole unit is usable
    EXPECT_EQ(pps_fl_push(net_buf, buf), 1);

    pps_ctx *headers = pps_used_list_init(zdrv_buf);
    static char value[] = "v";
    for (int i = 0; i < 5; i++) {
        HDR_ITEM *h = (HDR_ITEM *)pps_fl_pop(zdrv_buf);
        snprintf(h->name, sizeof(h->name), "H%d", i);
        // This is static storage shared by all five items, so freeing the list must return the
        // units without releasing what value points to.
        h->value = value;
        ASSERT_EQ(pps_used_list_add(headers, h), 1);
    }
    EXPECT_EQ(pps_node_count(zdrv_buf), (uint32_t)ZDRV_BUF_NUM - 5);
    zdrv_list_free(headers);
    EXPECT_EQ(pps_node_count(headers), 0u);
    EXPECT_EQ(pps_node_count(zdrv_buf), (uint32_t)ZDRV_BUF_NUM);
    HDR_ITEM *h = (HDR_ITEM *)pps_fl_pop(zdrv_buf);   // returned cleared
    EXPECT_EQ(h->name[0], '\0');
    EXPECT_EQ(h->value, nullptr);
    pps_fl_push(zdrv_buf, h);
    pps_used_list_free(headers);
    // One deinit undoes both inits, as the calls are not counted.
    sys_buf_deinit();
    EXPECT_EQ(net_buf, nullptr);
}
