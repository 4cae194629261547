/*
 * Keeps the process-wide singly linked list of pusher entries: additions go to the tail, a delete
 * takes the first match, and each operation holds g_pusher_lock.
 */
#include "streaming/rtsp/media_pusher_list.h"

#include <cstring>

#include <new>

std::mutex g_pusher_lock;
std::unique_ptr<RTSP_PUSHER> g_pusher_list;

RTSP_PUSHER *media_add_pusher_cfg(int kind)
{
    std::unique_ptr<RTSP_PUSHER> node(new (std::nothrow) RTSP_PUSHER{});
    if (!node)
        return nullptr;
    node->kind = kind;
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    std::unique_ptr<RTSP_PUSHER> *pp = &g_pusher_list;
    // pp stops on the null link itself, g_pusher_list when empty, so one assignment covers both
    // cases.
    while (*pp)
        pp = &(*pp)->next;
    *pp = std::move(node);
    return pp->get();
}

void media_free_pusher_list()
{
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    // One node at a time: a long list is not freed by recursion.
    while (g_pusher_list)
        g_pusher_list = std::move(g_pusher_list->next);
}

void media_del_pusher_cfg(const char *suffix, int kind)
{
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    for (std::unique_ptr<RTSP_PUSHER> *pp = &g_pusher_list; *pp; pp = &(*pp)->next) {
        // The next link is moved out before the old node is destroyed, so the tail survives.
        if ((*pp)->kind == kind && strcmp((*pp)->cfg.suffix, suffix) == 0) {
            *pp = std::move((*pp)->next);
            return;
        }
    }
}
