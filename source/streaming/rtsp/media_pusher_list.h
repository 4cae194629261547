#pragma once
// The process-wide list of pusher entries (streams pushed to the server):
// nodes made from rtsp.cfg and by ANNOUNCE, in order, under one lock.

#include <memory>
#include <mutex>

#include "streaming/rtsp/rtsp_rules.h"

class CMediaPusher;

enum : uint32_t { RTSP_PUSHER_OUTPUT = 0x1 };
enum : int { RTSP_PUSH_TCP = 0, RTSP_PUSH_UDP = 1, RTSP_PUSH_RTSP = 2, RTSP_PUSH_OTHER = -1 };

struct RTSP_PUSHER_CFG {
    uint32_t flags;         // RTSP_PUSHER_OUTPUT
    char suffix[256];
    int transfer;           // RTSP_PUSH_*
    char ip[64];
    int vport;
    int aport;
    RTSP_RULES media;       // the pushed stream as described in rtsp.cfg
    RTSP_RULES output;
};

enum { MEDIA_PUSHER_FROM_ANNOUNCE = 0, MEDIA_PUSHER_FROM_CFG = 1 };

// Each node owns the next one; g_pusher_list owns the first.
struct RTSP_PUSHER {
    std::unique_ptr<RTSP_PUSHER> next;
    int kind;                   // MEDIA_PUSHER_FROM_*
    RTSP_PUSHER_CFG cfg;
    CMediaPusher *pusher;       // made by the RTSP start
};

// Every walk or change of the list holds this lock.
extern std::mutex g_pusher_lock;
extern std::unique_ptr<RTSP_PUSHER> g_pusher_list;

// A zeroed node of the kind appended at the end of the list; null when
// memory is short. The caller fills its configuration under the lock.
RTSP_PUSHER *media_add_pusher_cfg(int kind);
// Unlinks and frees the first node of that suffix and kind (its pusher
// released before); nothing when there is none.
void media_del_pusher_cfg(const char *suffix, int kind);
// Unlinks and frees every node (their pushers must be released before).
void media_free_pusher_list();
