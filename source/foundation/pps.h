#pragma once
// Fixed-unit pools. A pool is one block holding its context and `count`
// units, each behind a small node header; units move between the pool's
// free list and any number of used lists over the same block. A unit is in
// at most one list at a time (its node state says which kind), and can be
// named by its index. Links are offsets from the block start, so 0 = none.
//
// Lock order: a used list's mutex may be held while the pool's free-list
// mutex is taken (zdrv_list_free does), never the other way round. Both are
// re-entrant, so a walker holding a used list may remove units from it.

#include <cstdint>
#include <mutex>

struct pps_ctx {
    char *base;          // block start; offsets count from here
    uint32_t head;       // first node of this list, 0 = empty
    uint32_t tail;       // last node
    uint32_t node_num;   // nodes in this list
    uint32_t low_offset; // first unit of the block
    uint32_t high_offset;// last unit of the block
    uint32_t unit_size;  // stride between two units (unit + node header, aligned)
    std::recursive_mutex mutex;
    uint32_t pop_cnt;    // units taken from this list
    uint32_t push_cnt;   // units returned to this list
};

// Node states.
enum { PPS_NODE_NONE = 0, PPS_NODE_FREE = 1, PPS_NODE_USED = 2 };

// A pool of `count` zeroed units of `size` bytes, all in its free list.
pps_ctx *pps_ctx_fl_init(uint32_t count, uint32_t size);
// Frees a pool (no used list over it may remain).
void pps_ctx_fl_free(pps_ctx *pool);

// A used list over the pool's units with its own mutex.
pps_ctx *pps_used_list_init(pps_ctx *pool);
void pps_used_list_free(pps_ctx *list);

// Takes the head unit of the free list (null when empty).
void *pps_fl_pop(pps_ctx *pool);
// Returns a unit to the head / tail of the free list. 0 (with a warning)
// for a pointer that is not a unit, a unit already free, or a unit still in
// a used list (it must be removed with pps_used_node first).
int pps_fl_push(pps_ctx *pool, void *unit);
int pps_fl_push_tail(pps_ctx *pool, void *unit);

// Appends a unit that is in no list to a used list. 1/0.
int pps_used_list_add(pps_ctx *list, void *unit);
// Unlinks a unit from the used list it is in. 1/0.
int pps_used_node(pps_ctx *list, void *unit);

// 1 when ptr is a unit of the block (in range and on a unit boundary).
int pps_safe_node(pps_ctx *ctx, void *ptr);
// Index of a unit from 0, or (uint32_t)-1 for a pointer that is not a unit.
uint32_t pps_get_index(pps_ctx *ctx, void *unit);
// The unit at index, or null when index >= the unit count (indexes come
// from outside, e.g. URL paths). Takes no lock and looks at no state.
void *pps_get_node_by_index(pps_ctx *ctx, uint32_t index);

// Walking a list: hold the mutex, start at pps_lookup_start, go on with
// pps_lookup_next (null at the end). The current unit may be removed with
// pps_used_node once its successor has been fetched.
void pps_wait_mutex(pps_ctx *ctx);
void pps_post_mutex(pps_ctx *ctx);
void *pps_lookup_start(pps_ctx *ctx);
void *pps_lookup_next(pps_ctx *ctx, void *unit);
// Units in the list (read without the lock).
uint32_t pps_node_count(pps_ctx *ctx);

// RAII form of pps_wait_mutex / pps_post_mutex.
class pps_lock {
public:
    explicit pps_lock(pps_ctx *ctx) : ctx_(ctx) { pps_wait_mutex(ctx_); }
    ~pps_lock() { pps_post_mutex(ctx_); }
    pps_lock(const pps_lock &) = delete;
    pps_lock &operator=(const pps_lock &) = delete;
private:
    pps_ctx *ctx_;
};

// The header (and body) item of HTTP and RTSP messages: a unit of zdrv_buf.
struct HDR_ITEM {
    char name[32];   // header name, NUL-terminated; empty for a body item
    char *value;     // value text inside the message buffer
};

#define NET_BUF_SIZE 2048
#define NET_BUF_NUM 24
#define ZDRV_BUF_NUM 192

// The process-wide pools: 2048-byte network buffers and header items.
extern pps_ctx *net_buf;
extern pps_ctx *zdrv_buf;

// Creates net_buf and zdrv_buf (each only if it does not exist yet).
// 1 when both exist afterwards.
int sys_buf_init();
void sys_buf_deinit();

// Returns every item of a used list over zdrv_buf to zdrv_buf.
void zdrv_list_free(pps_ctx *list);
// Releases a message buffer: a net_buf unit goes back to its pool, any
// other (larger) buffer was taken from the heap. Null is ignored.
void net_buf_release(void *buf);
