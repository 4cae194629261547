/*
 * Tests a bounded first-in, first-out queue that copies fixed-size items in and out. The first
 * cases run on one thread and check the usable capacity, refusals and counter wrap. The later ones
 * use threads to check that a full or empty queue blocks when its wait flags are set, and that
 * items are neither lost nor doubled. The put, get and refused counters are read straight from the
 * queue, so those checks run while no other thread is using it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/zqueue.h"

TEST(ZQueue, HoldsCapacityLessOneAndRefusesWithoutWait)
{
    ZQUEUE *q = zqueue_create(8, sizeof(int), 0);
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(zqueue_put(q, &i), 1);
    int x = 99;
    // Seven of the eight places are filled, so this put is turned away and counted in refused; 99
    // must not show up among the items read back below.
    EXPECT_EQ(zqueue_put(q, &x), 0);
    EXPECT_EQ(q->refused, 1u);
    EXPECT_EQ(zqueue_count(q), 7u);
    int out = -1;
    // Peek copies the oldest item but leaves it queued: the first get below still returns 0.
    EXPECT_EQ(zqueue_peek(q, &out), 1);
    EXPECT_EQ(out, 0);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(zqueue_get(q, &out), 1);
        EXPECT_EQ(out, i);
    }
    EXPECT_EQ(zqueue_get(q, &out), 0);   // empty, no wait flag
    EXPECT_EQ(zqueue_peek(q, &out), 0);
    EXPECT_EQ(zqueue_put(nullptr, &x), 0);
    EXPECT_EQ(zqueue_put(q, nullptr), 0);
    EXPECT_EQ(zqueue_get(q, nullptr), 0);
    zqueue_delete(q);
    zqueue_delete(nullptr);
    EXPECT_EQ(zqueue_create(1, 4, 0), nullptr);   // could never hold an item
}

TEST(ZQueue, NoLockFlagIgnoresWaitFlags)
{
    // Capacity 3 leaves room for two items, so the third put meets a full queue.
    ZQUEUE *q = zqueue_create(3, 128, ZQUEUE_NO_LOCK | ZQUEUE_PUT_WAIT | ZQUEUE_GET_WAIT);
    char item[128] = "token";
    EXPECT_EQ(zqueue_put(q, item), 1);
    EXPECT_EQ(zqueue_put(q, item), 1);
    EXPECT_EQ(zqueue_put(q, item), 0);   // full: returns instead of waiting
    char out[128];
    EXPECT_EQ(zqueue_get(q, out), 1);
    EXPECT_STREQ(out, "token");
    EXPECT_EQ(zqueue_get(q, out), 1);
    EXPECT_EQ(zqueue_get(q, out), 0);    // empty: returns instead of waiting
    zqueue_delete(q);
}

// Items keep their order when the counts wrap past 2^32, also for a
// capacity that is not a power of two.
TEST(ZQueue, OrderSurvivesCountWrap)
{
    ZQUEUE *q = zqueue_create(5, sizeof(int), 0);
    // The counts start seven short of 2^32, so the seventh put, in the third round, wraps
    // put_count to 0. A slot taken as count % 5 would be 0 both for UINT32_MAX and for the wrapped
    // 0, and item 7 would overwrite item 6.
    q->put_count = q->get_count = UINT32_MAX - 6;
    int next_in = 0, next_out = 0;
    for (int round = 0; round < 10; round++) {
        for (int k = 0; k < 3; k++, next_in++)
            ASSERT_EQ(zqueue_put(q, &next_in), 1);
        for (int k = 0; k < 3; k++) {
            int v = -1;
            ASSERT_EQ(zqueue_get(q, &v), 1);
            EXPECT_EQ(v, next_out++);
        }
    }
    EXPECT_LT(q->put_count, 100u);   // wrapped
    zqueue_delete(q);
}

// A put into a full queue with the put-wait flag blocks until a get makes
// room; a get with the get-wait flag blocks until a put.
TEST(ZQueue, WaitFlagsBlockUntilTheOtherSide)
{
    // Capacity 2 holds a single item, so the second put has to wait.
    ZQUEUE *q = zqueue_create(2, sizeof(int), ZQUEUE_PUT_WAIT | ZQUEUE_GET_WAIT);
    int one = 1, two = 2, out = 0;
    ASSERT_EQ(zqueue_put(q, &one), 1);
    std::atomic<bool> put_done{false};
    std::thread putter([&] {
        zqueue_put(q, &two);
        put_done = true;
    });
    // The pause gives the putter time to reach the full queue. If that thread starts late the
    // check still passes, so a slow machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(put_done);
    EXPECT_EQ(zqueue_get(q, &out), 1);
    EXPECT_EQ(out, 1);
    putter.join();
    EXPECT_EQ(zqueue_get(q, &out), 1);
    EXPECT_EQ(out, 2);

    std::atomic<int> got{0};
    std::thread getter([&] {
        int v = 0;
        zqueue_get(q, &v);
        got = v;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got, 0);
    int three = 3;
    EXPECT_EQ(zqueue_put(q, &three), 1);
    getter.join();
    EXPECT_EQ(got, 3);
    zqueue_delete(q);
}

// Several producers and consumers through a small blocking queue: every
// item arrives exactly once. (Also run under ThreadSanitizer.)
TEST(ZQueue, ManyProducersAndConsumersLoseNothing)
{
    constexpr int producers = 4, consumers = 3, per_producer = 20000;
    struct Item {
        uint32_t producer;
        uint32_t seq;
    };
    ZQUEUE *q = zqueue_create(16, sizeof(Item), ZQUEUE_PUT_WAIT | ZQUEUE_GET_WAIT);
    std::vector<std::vector<uint8_t>> seen(producers, std::vector<uint8_t>(per_producer, 0));
    // Holds the last seq plus one, for each consumer and producer; 0 means nothing has been seen
    // yet.
    std::vector<std::vector<uint32_t>> last(consumers, std::vector<uint32_t>(producers, 0));
    std::atomic<int> duplicates{0}, out_of_order{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; c++) {
        threads.emplace_back([&, c] {
            // Each consumer marks its own table, so the threads share no table until the merge.
            std::vector<std::vector<uint8_t>> mine(producers, std::vector<uint8_t>(per_producer, 0));
            for (;;) {
                Item it{};
                zqueue_get(q, &it);
                // The stop mark has to be tested before producer is used as an index.
                if (it.producer == UINT32_MAX)
                    break;
                if (mine[it.producer][it.seq]++)
                    duplicates++;
                // One consumer sees each producer's items in order.
                if (it.seq + 1 <= last[c][it.producer])
                    out_of_order++;
                last[c][it.producer] = it.seq + 1;
            }
            // Static, so the consumer threads running this lambda lock the same mutex.
            static std::mutex merge;
            std::lock_guard<std::mutex> g(merge);
            for (int p = 0; p < producers; p++)
                for (int s = 0; s < per_producer; s++)
                    seen[p][s] += mine[p][s];
        });
    }
    std::vector<std::thread> prod;
    for (int p = 0; p < producers; p++)
        prod.emplace_back([&, p] {
            for (int s = 0; s < per_producer; s++) {
                Item it{(uint32_t)p, (uint32_t)s};
                ASSERT_EQ(zqueue_put(q, &it), 1);
            }
        });
    // Producers are joined first, so the stop items queue up behind the real ones. Each consumer
    // leaves after taking one, hence one per consumer.
    for (auto &t : prod)
        t.join();
    for (int c = 0; c < consumers; c++) {
        Item stop{UINT32_MAX, 0};
        zqueue_put(q, &stop);
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(out_of_order, 0);
    int missing = 0;
    // A sum of 0 is a lost item. A sum of 2 may be one item handed to two consumers, which the
    // duplicates counter cannot see because it looks at one consumer's table.
    for (auto &v : seen)
        for (uint8_t n : v)
            missing += n != 1;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(q->put_count, q->get_count);
    EXPECT_EQ(q->refused, 0u);
    zqueue_delete(q);
}
