#pragma once
// The process-wide list of pusher entries (streams pushed to the server):
// nodes made from rtsp.cfg and by ANNOUNCE, in order, under one lock.

#include <mutex>

#include "streaming/rtsp/rtsp_cfg.h"

class CMediaPusher;

enum { MEDIA_PUSHER_FROM_ANNOUNCE = 0, MEDIA_PUSHER_FROM_CFG = 1 };

struct RTSP_PUSHER {
    RTSP_PUSHER *next;
    int kind;                   // MEDIA_PUSHER_FROM_*
    RTSP_PUSHER_CFG cfg;
    CMediaPusher *pusher;       // made by the RTSP start
};

// Every walk or change of the list holds this lock.
extern std::mutex g_pusher_lock;
extern RTSP_PUSHER *g_pusher_list;

// A zeroed node of the kind appended at the end of the list; null when
// memory is short. The caller fills its configuration.
RTSP_PUSHER *media_add_pusher_cfg(int kind);
// Unlinks and frees every node (their pushers must be released before).
void media_free_pusher_list();
