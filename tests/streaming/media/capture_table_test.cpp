// The tables of shared capture objects: references, and retiring an object
// whose source went away so that the next session makes a new one.

#include "streaming/media/capture_table.h"

#include <gtest/gtest.h>

namespace {

struct Obj : CCaptureLost {
    int m_nRefCnt = 0;
    int id = 0;
    int *destroyed = nullptr;
    ~Obj() { ++*destroyed; }
};

TEST(CaptureTable, ARetiredObjectLeavesItsSlotAndGoesWithItsLastReference)
{
    CAPTURE_TABLE<Obj> t;
    int made = 0, destroyed = 0;
    auto take = [&](int index) {
        return capture_table_take(t, index, [&] {
            auto o = std::make_unique<Obj>();
            o->id = ++made;
            o->destroyed = &destroyed;
            return o;
        });
    };
    EXPECT_EQ(take(8), nullptr);
    Obj *a = take(0);
    ASSERT_EQ(take(0), a);
    EXPECT_EQ(capture_table_refs(t, a), 2);

    EXPECT_TRUE(a->markLost());
    EXPECT_FALSE(a->markLost()) << "said once";
    EXPECT_TRUE(a->isLost());
    capture_table_retire(t, 0, a);
    Obj *b = take(0);
    ASSERT_NE(b, a) << "the next session opens the source again";
    EXPECT_EQ(b->id, 2);
    EXPECT_FALSE(b->isLost());
    capture_table_retire(t, 0, a);
    EXPECT_EQ(take(0), b) << "retiring an object twice leaves its successor alone";
    capture_table_drop(t, 0, b);

    capture_table_drop(t, 0, a);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(b->m_nRefCnt, 1) << "the old object's references are its own";
    capture_table_drop(t, 0, a);
    EXPECT_EQ(destroyed, 1);
    capture_table_drop(t, 0, b);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(take(0)->id, 3);
    capture_table_drop(t, 0, t.slot[0].get());
}

// The thread that sees a loss marks the object first and retires it a
// moment later; a session asking in between gets a new object too.
TEST(CaptureTable, ALostObjectNotYetRetiredIsNotHandedOut)
{
    CAPTURE_TABLE<Obj> t;
    int made = 0, destroyed = 0;
    auto take = [&] {
        return capture_table_take(t, 3, [&] {
            auto o = std::make_unique<Obj>();
            o->id = ++made;
            o->destroyed = &destroyed;
            return o;
        });
    };
    Obj *a = take();
    ASSERT_TRUE(a->markLost());
    Obj *b = take();
    ASSERT_NE(b, a);
    EXPECT_FALSE(b->isLost());
    capture_table_retire(t, 3, a);     // the late retire leaves the new one in place
    EXPECT_EQ(take(), b);
    capture_table_drop(t, 3, a);
    EXPECT_EQ(destroyed, 1);
    capture_table_drop(t, 3, b);
    capture_table_drop(t, 3, b);
    EXPECT_EQ(destroyed, 2);
}

} // namespace
