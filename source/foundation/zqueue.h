#pragma once
// Bounded first-in first-out queue of fixed-size items copied in and out.
// A queue of capacity C holds at most C - 1 items.

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum {
    ZQUEUE_PUT_WAIT = 0x1, // a put waits while the queue is full
    ZQUEUE_GET_WAIT = 0x2, // a get waits while the queue is empty
    ZQUEUE_NO_LOCK = 0x4,  // no locking at all (one thread, or callers lock)
};

struct ZQUEUE {
    uint32_t flags;
    uint32_t capacity;
    uint32_t item_size;
    uint32_t get_count;   // items taken so far
    uint32_t put_count;   // items stored so far
    uint32_t item_offset; // start of the item area from the allocation start
    uint32_t refused;     // puts that found the queue full and did not wait
    uint32_t get_slot;    // slot of the oldest item
    uint32_t put_slot;    // slot the next item goes to
    std::mutex lock;
    std::condition_variable not_empty;
    std::condition_variable not_full;
};

ZQUEUE *zqueue_create(uint32_t capacity, uint32_t item_size, uint32_t flags);
// Frees the queue; no thread may wait on it any more. Null is ignored.
void zqueue_delete(ZQUEUE *q);
// Copies item in. 1, or 0 when full (without ZQUEUE_PUT_WAIT) or on null arguments.
int zqueue_put(ZQUEUE *q, const void *item);
// Copies the oldest item out. 1, or 0 when empty (without ZQUEUE_GET_WAIT).
int zqueue_get(ZQUEUE *q, void *item);
// Copies the oldest item out without removing it. 1, or 0 when empty.
int zqueue_peek(ZQUEUE *q, void *item);
// Items held now.
uint32_t zqueue_count(ZQUEUE *q);
