/*
 * Hands out fixed-size units from preallocated blocks and tracks which kind of list holds them.
 * pps_fl_pop unlinks a unit from the free list, pps_used_list_add may then put it in a used list,
 * pps_used_node takes it out and pps_fl_push returns it. The node state guards this cycle: NONE
 * after unlinking, FREE or USED while linked, and adding, removing and pushing refuse a unit in
 * the wrong state. A pool and its used lists share one block and its node headers, but each has
 * its own mutex, head and count.
 */
#include "foundation/pps.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/owned.h"

pps_ctx *net_buf = nullptr;
pps_ctx *zdrv_buf = nullptr;

namespace {

// The node header in front of every unit. It is padded to 16 bytes (and
// the unit size rounded up to 16) so that units holding pointers or
// 64-bit fields stay naturally aligned.
struct pps_node {
    uint32_t prev;
    uint32_t next;
    uint32_t state;
    uint32_t pad;
};

constexpr uint32_t k_align = 16;
// The context sits at the start of the block, so the first node has a non-zero offset and 0 can
// mean no node.
constexpr uint32_t k_ctx_size = (sizeof(pps_ctx) + k_align - 1) / k_align * k_align;

static_assert(sizeof(pps_node) == 16, "node header must keep units aligned");

pps_node *node_at(const pps_ctx *ctx, uint32_t off)
{
    return off == 0 ? nullptr : reinterpret_cast<pps_node *>(ctx->base + off);
}

// Does no checking: the pointer must already have passed pps_safe_node or classify.
uint32_t node_off_of_unit(const pps_ctx *ctx, const void *unit)
{
    return (uint32_t)((const char *)unit - ctx->base) - (uint32_t)sizeof(pps_node);
}

void *unit_of(const pps_ctx *ctx, uint32_t node_off)
{
    return node_off == 0 ? nullptr : ctx->base + node_off + sizeof(pps_node);
}

// Unit range check without logging: 1 on a unit, 0 outside, -1 inside but
// off a boundary (*quot/*rem describe where).
int classify(const pps_ctx *ctx, const void *ptr, uint64_t *quot, uint64_t *rem)
{
    if (ctx == nullptr || ptr == nullptr)
        return 0;
    const char *p = (const char *)ptr;
    const char *lo = ctx->base + ctx->low_offset;
    // hi is the start of the last unit, not the end of the block, so a pointer further into that
    // unit counts as outside.
    const char *hi = ctx->base + ctx->high_offset;
    if (p < lo || p > hi)
        return 0;
    uint64_t d = (uint64_t)(p - lo);
    *quot = d / ctx->unit_size;
    *rem = d % ctx->unit_size;
    return *rem == 0 ? 1 : -1;
}

// Links node_off into ctx's list at the head or the tail. Caller holds the lock.
void link_node(pps_ctx *ctx, uint32_t off, bool at_head)
{
    pps_node *n = node_at(ctx, off);
    if (ctx->head == 0) {
        n->prev = n->next = 0;
        ctx->head = ctx->tail = off;
    } else if (at_head) {
        n->prev = 0;
        n->next = ctx->head;
        node_at(ctx, ctx->head)->prev = off;
        ctx->head = off;
    } else {
        n->next = 0;
        n->prev = ctx->tail;
        node_at(ctx, ctx->tail)->next = off;
        ctx->tail = off;
    }
    ctx->node_num++;
}

void unlink_node(pps_ctx *ctx, uint32_t off)
{
    pps_node *n = node_at(ctx, off);
    if (n->prev != 0)
        node_at(ctx, n->prev)->next = n->next;
    else
        ctx->head = n->next;
    if (n->next != 0)
        node_at(ctx, n->next)->prev = n->prev;
    else
        ctx->tail = n->prev;
    // Cleared links and the NONE state mark the unit as being in no list, which pps_used_list_add
    // requires.
    n->prev = n->next = 0;
    n->state = PPS_NODE_NONE;
    ctx->node_num--;
}

int fl_push(pps_ctx *pool, void *unit, bool at_head, const char *fn)
{
    if (!pps_safe_node(pool, unit)) {
        log_func(LOG_LVL_WARN, fn, "unit ptr error!!!\r\n");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(pool->mutex);
    uint32_t off = node_off_of_unit(pool, unit);
    pps_node *n = node_at(pool, off);
    // Refusing a free unit catches a double release, which would otherwise link one node into the
    // list twice.
    if (n->state == PPS_NODE_FREE) {
        log_func(LOG_LVL_WARN, fn, "unit node %d already in freelist !!!\r\n",
                 (int)pps_get_index(pool, unit));
        return 0;
    }
    // Linking a unit that is still in a used list would splice two lists
    // together; it has to be removed from that list first.
    if (n->state == PPS_NODE_USED) {
        log_func(LOG_LVL_WARN, fn, "unit node %d still in a used list !!!\r\n",
                 (int)pps_get_index(pool, unit));
        return 0;
    }
    n->state = PPS_NODE_FREE;
    link_node(pool, off, at_head);
    pool->push_cnt++;
    return 1;
}

} // namespace

pps_ctx *pps_ctx_fl_init(uint32_t count, uint32_t size)
{
    // Both parts of the stride are multiples of 16, so each unit starts at a 16-byte offset. A
    // size of 2048 gives a stride of 2064; a size of 40 is rounded to 48 and gives 64.
    uint64_t unit = ((uint64_t)size + k_align - 1) / k_align * k_align;
    uint64_t stride = unit + sizeof(pps_node);
    uint64_t total = k_ctx_size + stride * count;
    // Offsets are 32-bit: a pool must fit in 4 GB.
    void *block = (count == 0 || total > UINT32_MAX) ? nullptr : calloc(1, (size_t)total);
    if (block == nullptr) {
        log_fn(LOG_LVL_ERROR, "memory malloc failed,len = %d\r\n",
               (int)(stride * count));
        return nullptr;
    }
    // calloc has zeroed the units; the context needs placement new because its mutex must be
    // constructed.
    pps_ctx *pool = new (block) pps_ctx{};
    pool->base = (char *)block;
    pool->unit_size = (uint32_t)stride;
    pool->low_offset = k_ctx_size + (uint32_t)sizeof(pps_node);
    pool->high_offset = pool->low_offset + (count - 1) * (uint32_t)stride;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t off = k_ctx_size + i * (uint32_t)stride;
        node_at(pool, off)->state = PPS_NODE_FREE;
        // Appending keeps address order, so the first pop returns index 0.
        link_node(pool, off, false);
    }
    return pool;
}

void pps_ctx_fl_free(pps_ctx *pool)
{
    if (pool == nullptr)
        return;
    // Counterpart of the placement new: the destructor ends the mutex, then free returns the whole
    // block, units included.
    pool->~pps_ctx();
    free(pool);
}

pps_ctx *pps_used_list_init(pps_ctx *pool)
{
    if (pool == nullptr)
        return nullptr;
    std::unique_ptr<pps_ctx> list = owned_new<pps_ctx>();
    if (list == nullptr)
        return nullptr;
    // The list copies the block's bounds, so unit checks and offsets work alike through it or the
    // pool. It owns no units.
    list->base = pool->base;
    list->low_offset = pool->low_offset;
    list->high_offset = pool->high_offset;
    list->unit_size = pool->unit_size;
    return list.release();
}

// The list has to be emptied first: units left in it keep the USED state, and pps_fl_push refuses
// them.
void pps_used_list_free(pps_ctx *list)
{
    delete list;
}

void *pps_fl_pop(pps_ctx *pool)
{
    if (pool == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(pool->mutex);
    uint32_t off = pool->head;
    if (off == 0)
        return nullptr;
    // The unit leaves with the state NONE and with whatever its last user left in it.
    unlink_node(pool, off);
    pool->pop_cnt++;
    return unit_of(pool, off);
}

// Pushing at the head makes the most recently returned unit the next one popped.
int pps_fl_push(pps_ctx *pool, void *unit)
{
    return fl_push(pool, unit, true, __func__);
}

int pps_fl_push_tail(pps_ctx *pool, void *unit)
{
    return fl_push(pool, unit, false, __func__);
}

int pps_used_list_add(pps_ctx *list, void *unit)
{
    if (!pps_safe_node(list, unit))
        return 0;
    std::lock_guard<std::recursive_mutex> guard(list->mutex);
    uint32_t off = node_off_of_unit(list, unit);
    pps_node *n = node_at(list, off);
    if (n->state != PPS_NODE_NONE)
        return 0;
    n->state = PPS_NODE_USED;
    link_node(list, off, false);
    return 1;
}

int pps_used_node(pps_ctx *list, void *unit)
{
    if (!pps_safe_node(list, unit))
        return 0;
    std::lock_guard<std::recursive_mutex> guard(list->mutex);
    if (list->head == 0) {
        log_fn(LOG_LVL_WARN, "used list is empty!!!\r\n");
        return 0;
    }
    uint32_t off = node_off_of_unit(list, unit);
    // USED tells that the unit is in some used list, not in which, so the caller must pass the one
    // that holds it; otherwise the wrong head, tail and count would change.
    if (node_at(list, off)->state != PPS_NODE_USED)
        return 0;
    unlink_node(list, off);
    return 1;
}

int pps_safe_node(pps_ctx *ctx, void *ptr)
{
    uint64_t q = 0, r = 0;
    int c = classify(ctx, ptr, &q, &r);
    // Only a pointer between two unit starts is logged. One outside the range gives a silent 0,
    // because net_buf_release uses this check to recognise heap buffers.
    if (c < 0) {
        log_fn(LOG_LVL_WARN,
               "unit ptr error,pps_ctx[0x%08x],ptr[0x%08x],low_offset[0x%08x],offset[0x%08x],like entry[%u]\r\n", (unsigned)(uintptr_t)ctx, (unsigned)(uintptr_t)ptr,
               ctx->low_offset, (unsigned)r, (unsigned)q);
        return 0;
    }
    return c;
}

uint32_t pps_get_index(pps_ctx *ctx, void *unit)
{
    uint64_t q = 0, r = 0;
    int c = classify(ctx, unit, &q, &r);
    if (c == 0) {
        log_fn(LOG_LVL_WARN, "unit ptr error!!!\r\n");
        return (uint32_t)-1;
    }
    if (c < 0) {
        pps_safe_node(ctx, unit);
        return (uint32_t)-1;
    }
    return (uint32_t)q;
}

void *pps_get_node_by_index(pps_ctx *ctx, uint32_t index)
{
    if (ctx == nullptr)
        return nullptr;
    // The index comes from outside: compare it with the unit count before
    // any multiplication, in 64-bit arithmetic.
    uint64_t count = ((uint64_t)ctx->high_offset - ctx->low_offset) / ctx->unit_size + 1;
    // With 24 units the bounds are 23 strides apart, so count is 24: index 23 passes and 24 is
    // refused.
    if ((uint64_t)index >= count) {
        log_fn(LOG_LVL_WARN, FIXED_INDEX_ERROR, index);
        return nullptr;
    }
    return ctx->base + ctx->low_offset + (uint64_t)index * ctx->unit_size;
}

void pps_wait_mutex(pps_ctx *ctx)
{
    if (ctx == nullptr) {
        log_fn(LOG_LVL_WARN, "pps_ctx == NULL!!!\r\n");
        return;
    }
    ctx->mutex.lock();
}

void pps_post_mutex(pps_ctx *ctx)
{
    if (ctx == nullptr) {
        log_fn(LOG_LVL_WARN, "pps_ctx == NULL!!!\r\n");
        return;
    }
    ctx->mutex.unlock();
}

void *pps_lookup_start(pps_ctx *ctx)
{
    return ctx == nullptr ? nullptr : unit_of(ctx, ctx->head);
}

void *pps_lookup_next(pps_ctx *ctx, void *unit)
{
    uint64_t q = 0, r = 0;
    if (unit == nullptr)
        return nullptr;
    if (classify(ctx, unit, &q, &r) != 1) {
        log_fn(LOG_LVL_WARN, "unit ptr error!!!\r\n");
        return nullptr;
    }
    // The link is read from the unit itself, so the successor must be fetched before the unit is
    // removed: pps_used_node zeroes the link, and a push replaces it with a free-list link.
    return unit_of(ctx, node_at(ctx, node_off_of_unit(ctx, unit))->next);
}

uint32_t pps_node_count(pps_ctx *ctx)
{
    return ctx == nullptr ? 0 : ctx->node_num;
}

int sys_buf_init()
{
    // Each pool is tested separately, so a call after a partial failure creates only the missing
    // one.
    if (net_buf == nullptr) {
        net_buf = pps_ctx_fl_init(NET_BUF_NUM, NET_BUF_SIZE);
        if (net_buf == nullptr) {
            log_fn(LOG_LVL_ERROR, "net_buf_init failed!!!\r\n");
            return 0;
        }
        log_fn(LOG_LVL_INFO, "num = %lu\r\n", (unsigned long)net_buf->node_num);
    }
    if (zdrv_buf == nullptr) {
        zdrv_buf = pps_ctx_fl_init(ZDRV_BUF_NUM, sizeof(HDR_ITEM));
        if (zdrv_buf == nullptr) {
            log_fn(LOG_LVL_ERROR, "zdrv_buf_init failed!!!\r\n");
            return 0;
        }
        log_fn(LOG_LVL_INFO, "num = %lu\r\n", (unsigned long)zdrv_buf->node_num);
    }
    return 1;
}

// Units of both pools must no longer be in use. Clearing the pointers lets sys_buf_init build the
// pools again.
void sys_buf_deinit()
{
    pps_ctx_fl_free(zdrv_buf);
    zdrv_buf = nullptr;
    pps_ctx_fl_free(net_buf);
    net_buf = nullptr;
}

void zdrv_list_free(pps_ctx *list)
{
    if (list == nullptr)
        return;
    pps_lock guard(list);
    void *unit = pps_lookup_start(list);
    while (unit != nullptr) {
        void *next = pps_lookup_next(list, unit);
        // The unlink has to come before the push, which refuses a unit in the USED state.
        pps_used_node(list, unit);
        HDR_ITEM *item = (HDR_ITEM *)unit;
        item->name[0] = '\0';
        // The value points into the message buffer, so it is dropped here, not freed.
        item->value = nullptr;
        pps_fl_push(zdrv_buf, unit);
        unit = next;
    }
}

void net_buf_release(void *buf)
{
    if (!buf)
        return;
    // Membership in the block decides how the buffer is released; a net_buf unit must not reach
    // free(), since it is only part of an allocation.
    if (net_buf && pps_safe_node(net_buf, buf))
        pps_fl_push(net_buf, buf);
    else
        free(buf);
}
