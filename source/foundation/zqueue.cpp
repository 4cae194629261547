/*
 * A bounded first-in, first-out queue of fixed-size items, kept in one memory block: the header,
 * then a ring of slots. Items are copied in and out bytewise under the lock, and two condition
 * variables wake waiting producers and consumers. With ZQUEUE_NO_LOCK the lock, the waiting and
 * the refusal count are all bypassed.
 */
#include "foundation/zqueue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/log.h"

namespace {

// The header size is rounded up to a multiple of 16, so the slots start 16-byte aligned relative
// to the block: 200 would become 208.
constexpr uint32_t k_header = (sizeof(ZQUEUE) + 15) / 16 * 16;

char *slot(ZQUEUE *q, uint32_t n)
{
    return (char *)q + q->item_offset + (size_t)n * q->item_size;
}

// The slots advance on their own rather than as count mod capacity, so the
// order stays right when the counts wrap past 2^32 whatever the capacity.
void store(ZQUEUE *q, const void *item)
{
    memcpy(slot(q, q->put_slot), item, q->item_size);
    q->put_slot = q->put_slot + 1 == q->capacity ? 0 : q->put_slot + 1;
    q->put_count++;
}

void take(ZQUEUE *q, void *item)
{
    memcpy(item, slot(q, q->get_slot), q->item_size);
    q->get_slot = q->get_slot + 1 == q->capacity ? 0 : q->get_slot + 1;
    q->get_count++;
}

// One slot stays unused: capacity 4 holds 3 items. The unsigned difference survives a wrap, so
// put_count 1 and get_count 4294967295 still give 2.
bool full(const ZQUEUE *q) { return q->put_count - q->get_count >= q->capacity - 1; }
bool empty(const ZQUEUE *q) { return q->put_count == q->get_count; }

} // namespace

ZQUEUE *zqueue_create(uint32_t capacity, uint32_t item_size, uint32_t flags)
{
    // The product is taken in 64 bits so that an oversized request is refused instead of wrapping
    // to a small block.
    uint64_t total = k_header + (uint64_t)capacity * item_size;
    // A queue of capacity 1 could never hold an item.
    void *mem = (capacity < 2 || item_size == 0 || total > UINT32_MAX) ? nullptr : calloc(1, (size_t)total);
    if (mem == nullptr) {
        log_fn(LOG_LVL_ERROR, "malloc ZQUEUE fail\r\n");
        return nullptr;
    }
    ZQUEUE *q = new (mem) ZQUEUE{};
    q->flags = flags;
    q->capacity = capacity;
    q->item_size = item_size;
    q->item_offset = k_header;
    return q;
}

void zqueue_delete(ZQUEUE *q)
{
    if (q == nullptr)
        return;
    // The object was built by placement new in calloc memory, so it is destroyed by hand and
    // released with free. No thread may still be waiting in put or get.
    q->~ZQUEUE();
    free(q);
}

int zqueue_put(ZQUEUE *q, const void *item)
{
    if (q == nullptr || item == nullptr)
        return 0;
    if (q->flags & ZQUEUE_NO_LOCK) {
        if (full(q))
            return 0;
        store(q, item);
        return 1;
    }
    std::unique_lock<std::mutex> lock(q->lock);
    // Tested again after every wakeup, since a wait can end spuriously or another producer may
    // have taken the slot.
    while (full(q)) {
        if (!(q->flags & ZQUEUE_PUT_WAIT)) {
            q->refused++;
            return 0;
        }
        q->not_full.wait(lock);
    }
    store(q, item);
    q->not_empty.notify_one();
    return 1;
}

int zqueue_get(ZQUEUE *q, void *item)
{
    if (q == nullptr || item == nullptr)
        return 0;
    if (q->flags & ZQUEUE_NO_LOCK) {
        if (empty(q))
            return 0;
        take(q, item);
        return 1;
    }
    std::unique_lock<std::mutex> lock(q->lock);
    while (empty(q)) {
        if (!(q->flags & ZQUEUE_GET_WAIT))
            return 0;
        q->not_empty.wait(lock);
    }
    take(q, item);
    q->not_full.notify_one();
    return 1;
}

// Copies the oldest item without removing it. An empty queue gives 0 at once, even with
// ZQUEUE_GET_WAIT.
int zqueue_peek(ZQUEUE *q, void *item)
{
    if (q == nullptr || item == nullptr)
        return 0;
    std::unique_lock<std::mutex> lock(q->lock, std::defer_lock);
    if (!(q->flags & ZQUEUE_NO_LOCK))
        lock.lock();
    if (empty(q))
        return 0;
    memcpy(item, slot(q, q->get_slot), q->item_size);
    return 1;
}

uint32_t zqueue_count(ZQUEUE *q)
{
    if (q == nullptr)
        return 0;
    std::unique_lock<std::mutex> lock(q->lock, std::defer_lock);
    if (!(q->flags & ZQUEUE_NO_LOCK))
        lock.lock();
    // Other threads may change the count as soon as the lock is released.
    return q->put_count - q->get_count;
}
