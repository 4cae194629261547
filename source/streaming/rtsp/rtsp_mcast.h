#pragma once
// Multicast: when rtsp.cfg turns it on, the clients of one stream URL share
// one sender. The first session that describes the URL becomes the source
// of a table entry (its groups, ports and SSRCs are the stream's); later
// sessions describing exactly the same URL become members and copy them.
// Only the source runs a send thread; members receive from the groups.
//
// Table changes run on the RTSP task thread (DESCRIBE, SETUP, PLAY, close)
// under the multicast lock; lookups hold the used list's lock. Lock order:
// multicast lock -> used list -> pool.

#include <sys/socket.h>

#include <cstdint>

struct RSUA;

#define RTSP_MC_MAX 4
#define RTSP_MC_TTL 64

struct RTSP_MC {
    char path[512];                 // request URL of the source's DESCRIBE, with its query
    uint32_t source_index;          // pool index of the source session
    uint32_t count;                 // the source and every member
    int source_gone;                // the source gave up its role: nobody joins any more
};

// The pool of entries; 1 ok. Called by the server's start and stop.
int rmc_init();
void rmc_free();

// DESCRIBE with multicast on and a session that is not unicast: joins the
// live entry of the session's URL as a member (copying the source's
// groups, ports, SSRCs and SRTP keys), or becomes the source of a new one
// with fresh groups. A role the session held from an earlier DESCRIBE is
// given up first.
void rmc_get_idle(RSUA *p_rua);
// The entry a new client of the session's URL joins: same URL exactly,
// source still there. Null when none.
RTSP_MC *rmc_find(RSUA *p_rua);
// Gives up the source role; the count left in the entry (0 when none).
uint32_t rmc_release_source(RSUA *p_rua);
void rmc_release_member(RSUA *p_rua);
// Gives up whichever role the session holds (session close, new DESCRIBE).
void rmc_release(RSUA *p_rua);

// A member takes the source's current groups, ports, SSRCs and keys again
// (the source's SETUP may have moved its port). 1 when there is a source.
int rmc_refresh_member(RSUA *p_rua);
// The session whose packets a member receives, or null.
RSUA *rmc_source_of(RSUA *p_rua);

// 1 when the session's tracks are served by a group (multicast on in
// rtsp.cfg and the session not unicast).
int rsua_is_multicast(const RSUA *p_rua);

// A datagram socket joined to group on local's interface and bound to the
// group and port; -1 on failure (logged).
int rsua_init_mc_connection(const sockaddr *local, int port, const char *group);
