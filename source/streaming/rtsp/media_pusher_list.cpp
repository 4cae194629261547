#include "streaming/rtsp/media_pusher_list.h"

#include <cstdlib>

std::mutex g_pusher_lock;
RTSP_PUSHER *g_pusher_list = nullptr;

RTSP_PUSHER *media_add_pusher_cfg(int kind)
{
    RTSP_PUSHER *node = static_cast<RTSP_PUSHER *>(calloc(1, sizeof(RTSP_PUSHER)));
    if (!node)
        return nullptr;
    node->kind = kind;
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    RTSP_PUSHER **pp = &g_pusher_list;
    while (*pp)
        pp = &(*pp)->next;
    *pp = node;
    return node;
}

void media_free_pusher_list()
{
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    while (g_pusher_list) {
        RTSP_PUSHER *next = g_pusher_list->next;
        free(g_pusher_list);
        g_pusher_list = next;
    }
}
