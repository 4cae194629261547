/*
 * Exercises the linked list from one thread, then with four threads appending at once. The blocks
 * come from malloc and belong to the list once added, so z_list_free releases them with the nodes.
 * The contents helper takes the list's mutex itself, so it must not be called by a thread that
 * already holds it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zlist.h"

namespace {

char *dup(const char *s)
{
    char *p = (char *)malloc(strlen(s) + 1);
    strcpy(p, s);
    return p;
}

std::vector<std::string> contents(z_list *l)
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(l->mutex);
    for (z_list_node *n = l->first; n != nullptr; n = n->next)
        out.push_back((const char *)n->data);
    return out;
}

} // namespace

// The list owns its data: freeing it frees every block (checked by the
// ASan build for leaks and double frees).
TEST(ZList, AppendUnlinkAndFree)
{
    z_list *l = z_list_create();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(z_list_add_back(l, nullptr), 0);
    char x = 0;
    EXPECT_EQ(z_list_add_back(nullptr, &x), 0);
    for (const char *s : {"a", "b", "c", "d"})
        ASSERT_EQ(z_list_add_back(l, dup(s)), 1);
    EXPECT_EQ(z_list_count(l), 4);
    EXPECT_EQ(contents(l), (std::vector<std::string>{"a", "b", "c", "d"}));
    {
        // The caller holds the lock around z_list_unlink. The data pointers are read beforehand,
        // and the blocks are freed here because the list no longer reaches them.
        std::lock_guard<std::mutex> g(l->mutex);
        z_list_node *first = l->first, *last = l->last;
        void *fd = first->data, *ld = last->data;
        z_list_unlink(l, first);
        z_list_unlink(l, last);
        free(fd);
        free(ld);
    }
    EXPECT_EQ(contents(l), (std::vector<std::string>{"b", "c"}));
    // contents follows only the next links, so the back link is checked separately.
    EXPECT_EQ(l->last->prev, l->first);
    EXPECT_EQ(z_list_count(nullptr), 0);
    z_list_free(l);
    z_list_free(nullptr);
}

TEST(ZList, ConcurrentAppends)
{
    z_list *l = z_list_create();
    std::vector<std::thread> t;
    for (int i = 0; i < 4; i++)
        t.emplace_back([l] {
            for (int k = 0; k < 2000; k++)
                z_list_add_back(l, malloc(8));
        });
    for (auto &th : t)
        th.join();
    EXPECT_EQ(z_list_count(l), 8000);
    // Counting backwards catches a prev link lost between threads, which a right total of 4 * 2000
    // would hide.
    int back = 0;
    for (z_list_node *n = l->last; n != nullptr; n = n->prev)
        back++;
    EXPECT_EQ(back, 8000);
    z_list_free(l);
}
