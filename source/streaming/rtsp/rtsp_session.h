#pragma once
// RTSP sessions (RSUA) and the state every part of the RTSP server shares:
// the session records with their tracks and media, the pool of four, the
// task queue whose thread runs every request and close, the listeners, and
// the send path of whatever carries a session (TCP, TLS, HTTP tunnel,
// WebSocket). The threads and the lock order are stated in rtsp_srv.h.
//
// Each unit of the pool holds a constructed record from the pool's start to
// its end. Taking a unit and closing a session make its record afresh
// (destroyed and constructed again, its generation kept), so a record owns
// what it allocates: buffers, the backchannel's decoder and player and the
// file source through unique_ptr, its threads as std::thread, all joined
// before the record is made afresh. Capture objects are not owned: a
// session holds one reference of a shared object of the capture tables.

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/pps.h"
#include "foundation/zqueue.h"
#include "streaming/media/audio_capture.h"
#include "streaming/media/audio_codec.h"
#include "streaming/media/file_demux.h"
#include "streaming/rtp/rtp.h"
#include "streaming/rtp/rtp_rx.h"
#include "streaming/rtsp/rtsp_cfg.h"

struct RTSP_MSG;
struct HTTP_CLN;
struct ssl_st;
struct ssl_ctx_st;
class CMediaProxy;
class CMediaPusher;
class CScreenCapture;
class CWindowCapture;
class CVideoCapture;
struct RTSP_MC;

// At most four sessions at a time. A session whose connection ended gives
// its slot back at once, while its record is still being taken apart on
// the task thread (threads joined, capture let go); the pool has a spare
// record for each slot so that such a clean-up never holds a new session
// back. Records are taken lowest index first, so the UDP port blocks of
// indexes 0..3 (udp_base_port + 8 x index) serve as long as no closed
// session is still being taken apart.
#define RTSP_MAX_SESSIONS 4
#define RTSP_POOL_UNITS (2 * RTSP_MAX_SESSIONS)
// When all four slots are taken, a session that has not settled gives way
// to a new connection (rtsp_get_idle_rua states the rule); one that has
// been in for longer than this many seconds goes before any younger one.
#define RTSP_TRUST_GRACE 2
#define RTSP_RX_BUF_SIZE 2048
#define RTSP_TASK_QUEUE_LEN 16
#define RTSP_SESSION_TIMEOUT 60
// Connections at the receive thread's door (rtsp_rx): a TLS handshake must
// be done within RTSP_TLS_ACCEPT_MS; a client refused for want of a session
// gets its 453 once its first request is in, or after RTSP_REFUSE_WAIT_MS,
// and its connection is closed RTSP_DOOR_LINGER_MS later at most. At most
// RTSP_DOOR_MAX connections wait there; beyond that the longest waiting is
// answered at once.
#define RTSP_TLS_ACCEPT_MS 5000
#define RTSP_REFUSE_WAIT_MS 2000
#define RTSP_DOOR_LINGER_MS 1000
#define RTSP_DOOR_MAX 64
#define RTSP_SOCK_BUF 0x200000
#define RTSP_BC_FRAME_BUF 8192

// Session states.
enum RSUA_STATE : uint32_t {
    RSUA_STATE_NEW = 0,
    RSUA_STATE_DESCRIBED = 2,
    RSUA_STATE_ANNOUNCED = 3,
    RSUA_STATE_SETUP = 4,
    RSUA_STATE_PLAYING = 7,
    RSUA_STATE_PAUSED = 8,
    RSUA_STATE_RECORDING = 9,
};

// RSUA::flags
enum : uint32_t {
    RSUA_F_USED = 0x1,
    RSUA_F_INTERLEAVED = 0x2,       // RTP over the RTSP connection
    RSUA_F_UNICAST = 0x4,
    RSUA_F_SENDING = 0x8,           // media send thread runs (PLAY) or recording
    RSUA_F_BC_RX = 0x10,            // backchannel UDP receive thread runs
    RSUA_F_RTCP_RX = 0x20,          // RTCP receive thread runs
    RSUA_F_PAUSED = 0x40,
    RSUA_F_RANGE = 0x100,           // the last Range header was valid
    RSUA_F_BACKCHANNEL = 0x400,
    RSUA_F_BC_AUDIO = 0x800,        // backchannel audio output initialised
    RSUA_F_REPLAY = 0x1000,         // the client required onvif-replay
    RSUA_F_SCALE = 0x2000,
    RSUA_F_MC_MEMBER = 0x4000,
    RSUA_F_MC_SOURCE = 0x8000,
    RSUA_F_MC_RELEASED = 0x10000,
    RSUA_F_SRTP = 0x20000,
    RSUA_F_TLS = 0x40000,
};

// MEDIA_INFO::flags
enum : uint32_t {
    MEDIA_F_AUDIO = 0x1,
    MEDIA_F_VIDEO = 0x2,
    MEDIA_F_METADATA = 0x4,
    MEDIA_F_FILE = 0x8,
    MEDIA_F_DEVICE = 0x10,
    MEDIA_F_SCREEN = 0x20,
    MEDIA_F_WINDOW = 0x40,
    MEDIA_F_PROXY = 0x80,
    MEDIA_F_PUSHER = 0x100,
    MEDIA_F_PUBLISHER = 0x200,      // bound as its pusher's publisher (ANNOUNCE)
    MEDIA_F_REPLAY = 0x400,
    MEDIA_F_ANNOUNCED = 0x800,
    MEDIA_F_SEEK = 0x1000,
    MEDIA_F_VIDEO_THREAD = 0x2000,
    MEDIA_F_AUDIO_THREAD = 0x4000,
    MEDIA_F_META_THREAD = 0x8000,
};

// Track indices and their control names.
enum { RSUA_TRACK_VIDEO = 0, RSUA_TRACK_AUDIO = 1, RSUA_TRACK_METADATA = 2, RSUA_TRACK_BACKCHANNEL = 3,
       RSUA_TRACK_NUM = 4 };

// The media record of a session: which media it carries, the rules in
// force, the source it holds and the frame queues with their consumer
// threads (rtsp_media.h). Made afresh with the session.
struct MEDIA_INFO {
    uint32_t flags;                 // MEDIA_F_*
    char path[260];                 // stream path with query, no leading '/'
    int64_t duration;               // ms, file sources
    int64_t position;               // ms, where PAUSE stopped or the last seek landed (atomic access)
    uint8_t video_index;            // monitor or video device index
    uint8_t audio_index;            // audio endpoint index
    VIDEO_RULE video;
    AUDIO_RULE audio;
    ZQUEUE *video_queue;
    ZQUEUE *audio_queue;
    std::thread video_thread;
    std::thread audio_thread;
    RTSP_BACKCHANNEL_CFG backchannel;
    ZQUEUE *meta_queue;
    std::thread meta_thread;
    CMediaProxy *proxy;
    CMediaPusher *pusher;
    std::unique_ptr<CFileDemux> file;
    char window_title[256];
    // One reference each of a shared capture object (freeInstance drops it).
    CVideoCapture *video_capture;
    CAudioCapture *audio_capture;
    CScreenCapture *screen_capture;
    CWindowCapture *window_capture;
    // Seeks of a file source: PLAY bumps seek_epoch when its Range lies in
    // the file; the file loop sets read_epoch to it once it has moved there.
    // Frames carry the read_epoch they were read under, so the consumers can
    // drop what was read ahead of a seek.
    uint32_t seek_epoch;
    uint32_t read_epoch;
    // H.264/H.265 units that came without a picture (parameter sets, SEI,
    // delimiters), kept for the frame they belong to (touched by the
    // session's video producer only).
    std::vector<uint8_t> video_held;
    // A relay source being waited for (rtsp_media_poll): monotonic ms when
    // the wait began (0: none) and when the source became known (0: not yet).
    uint64_t relay_wait_ms;
    uint64_t relay_known_ms;
    // A screen or window capture making its first picture: monotonic ms
    // when the wait for it began (0: none; rtsp_media_device_poll).
    uint64_t picture_wait_ms;
};

// One media track of a session: transport, SDP lines and the RTP sender.
struct RSUA_TRACK {
    int rtp_fd = -1;                // -1 when none
    char control[64];               // "realvideo", "realaudio", "metadata", "audioback"
    char setup_url[512];            // the URL the client set the track up with (its RTP-Info url)
    int16_t setup;
    uint16_t client_port;           // for multicast the group port
    uint16_t server_port;
    char mc_group[32];              // multicast group (also the send destination when not unicast)
    int pt_count;                   // 0 = track absent
    uint8_t pt[8];
    char sdp[8][500];               // a= lines; empty slots are skipped
    RTP_TRACK rtp;                  // the RTP sender: numbering, channel, reports, SRTP session

    int rtcp_fd = -1;               // -1 when none
    uint8_t replay_flags;           // 0x20 discontinuity
    uint8_t replay_cseq;
    int crypto_seen;
    char crypto_suite[40];
    uint8_t srtp_key[46];           // master key and salt (30 bytes for the suites we offer)
    srtp_policy_t srtp_policy;
};

// Digest state of a session: realm and nonce of the last 401 it was sent.
struct RSUA_DIGEST {
    char realm[128];
    char nonce[128];
};

// The depacketiser of the backchannel with its frame buffer.
struct RTSP_BC_RX {
    RTP_RX_INFO info;
    uint8_t buf[RTSP_BC_FRAME_BUF];
};

// Received audio of the backchannel track (rtsp_backchannel.h): packets ->
// depacketiser -> decoder -> queue -> player. `lock` orders the decoding
// against the chain's freeing.
struct RSUA_BC_AUDIO {
    std::unique_ptr<RTSP_BC_RX> rx_state;
    std::thread rx_thread;          // UDP receive thread
    std::mutex lock;
    std::unique_ptr<CAudioDecoder> decoder;
    std::unique_ptr<CWAudioPlay> player;    // null when the PC has no speakers
    ZQUEUE *frames;                 // decoded AVFrame references
    int running;
    std::thread play_thread;
};

// A DESCRIBE whose answer waits for its relay source (rtsp_describe): what
// the answer needs of the request, kept while other requests are served.
struct RSUA_DEFER {
    int active;
    uint32_t cseq;
    char url[512];
};

// WebSocket receive state of a session carried by a WebSocket.
struct RSUA_WS {
    std::unique_ptr<uint8_t[]> buf; // 1 MiB receive buffer
    int buf_len;
};

struct RSUA {
    // RSUA_F_*: shared with the session's threads and read by the receive
    // thread and the tick, so every access is atomic.
    std::atomic<uint32_t> flags;
    std::atomic<uint32_t> state;    // RSUA_STATE (read by the receive thread)
    int fd = -1;                    // the TCP connection; -1 when none (tunnel, WebSocket)
    int v4_peer;
    int v6_peer;
    sockaddr_in peer4;
    sockaddr_in6 peer6;
    uint32_t cseq;                  // echoed by every response
    uint32_t last_active;           // steady-clock seconds of the last received data
    uint64_t active_ms;             // the same on the monotonic ms clock (atomic access)
    char sid[64];                   // session id
    char url[512];                  // URL of the current request
    char content_base[512];
    char rx_buf[RTSP_RX_BUF_SIZE + 4];
    int rx_len;
    int pkt_total;                  // pending interleaved packet that did not fit rx_buf
    int pkt_recv;
    std::unique_ptr<uint8_t[]> pkt_buf;
    int range_clock;
    int64_t range_start;            // whole seconds (npt) or seconds since 1970 (clock)
    int64_t range_end;              // 0 = open
    int scale;                      // Scale x 100 (atomic access: read by the pacing threads)
    RSUA_TRACK track[RSUA_TRACK_NUM];
    std::thread send_thread;        // the media send thread PLAY starts
    std::thread audio_thread;       // device audio thread (started by the send thread)
    MEDIA_INFO media;
    RSUA_DIGEST digest;
    RSUA_DEFER defer;               // task thread
    uint32_t audio_rtp_ts;
    RSUA_BC_AUDIO bc;
    char tunnel_cookie[100];
    HTTP_CLN *tunnel_get;
    HTTP_CLN *tunnel_post;
    std::unique_ptr<char[]> b64_buf;
    int b64_len;
    int b64_size;
    uint32_t replay_tick;           // ms tick when a replay send began (atomic access)
    int rate_control;
    int immediate;
    int frames_mode;                // 0 all, 1 predicted, 2 intra
    int frames_interval;
    std::thread rtcp_thread;
    RSUA_WS ws;
    HTTP_CLN *ws_cln;
    ssl_st *ssl;
    std::mutex tls_lock;            // every read and write of ssl holds it

    // Bookkeeping of the server core.
    uint32_t gen;                   // bumped at every take from the pool
    int closing;                    // ended by rtsp_stop_rua; the close is queued
    RTSP_MC *mc;                    // multicast entry of the session's role, or null
    int slot;                       // holds one of the four session slots (under rx_lock)
    uint32_t take_seq;              // order of the takes, for the oldest (under rx_lock)
    uint64_t taken_ms;              // monotonic ms of the take (under rx_lock)
    uint32_t settled;               // authenticated, or set up when no login is asked;
                                    // such a session never gives way (atomic access)
    // Refused for want of a slot (it gave way, or came by a tunnel or a
    // WebSocket when the four were taken): until this monotonic ms its next
    // request is answered 453 and the session closed; then it is closed
    // with a 453 of its own. 0: not refused (atomic access).
    uint64_t refuse_until_ms;
    uint32_t answers;               // responses sent (task thread)
};

// Task queue messages.
enum RTSP_TASK_TYPE : uint32_t {
    RTSP_TASK_REQUEST = 1,
    RTSP_TASK_TICK = 2,
    RTSP_TASK_CLOSE = 3,
    RTSP_TASK_EXIT = 4,
    RTSP_TASK_POLL = 5,             // DESCRIBEs wait for a relay source or a first picture
    RTSP_TASK_RENEW = 6,            // the live encoding changed (rtsp_live.h)
};

// While a DESCRIBE waits for its relay source or first picture the timer
// posts a poll this often (ms), and at once when woken (rtsp_wake_timer);
// otherwise only the one-second tick.
#define RTSP_DEFER_POLL_MS 200

struct RTSP_TASK_MSG {
    uint32_t index;                 // session index in the pool
    uint32_t type;                  // RTSP_TASK_TYPE
    RTSP_MSG *msg;                  // requests only; owned by the item
    uint32_t gen;                   // RSUA::gen when posted: a message for an
                                    // earlier use of the unit is dropped
};

struct RTSP_LISTENER {
    int v4_on;
    int v6_on;
    sockaddr_in addr4;
    sockaddr_in6 addr6;
    int fd4;                        // -1 when none
    int fd6;
    char ip4[64];                   // the start-up banner's address (rsua_local_host)
    char ip6[128];
    ssl_ctx_st *ssl_ctx;            // RTSPS only
    int port;
};

// RTSP_SERVER::flags
enum : uint32_t {
    RTSP_SRV_STARTED = 0x1,
    RTSP_SRV_TASK_RUN = 0x200,
    RTSP_SRV_RX_RUN = 0x400,
};

struct RTSP_SERVER {
    std::atomic<uint32_t> flags;
    ZQUEUE *task_q;
    pps_ctx *rua_fl;                // the four sessions
    pps_ctx *rua_ul;                // sessions in use
    char banner[64];                // value of every Server header
    std::thread rx_thread;
    std::thread task_thread;
    std::thread timer_thread;
    std::mutex timer_mutex;
    std::condition_variable timer_cv;
    bool timer_stop;
    std::atomic<int> deferred;      // DESCRIBEs waiting for a relay source
    int wake_fd;                    // eventfd that ends the receive thread's poll
    uint32_t session_timeout;       // seconds
    RTSP_LISTENER rtsp;
    RTSP_LISTENER rtsps;
    // Held by the receive thread while it reads a session and by whoever
    // shuts or closes a session's socket, so that a socket is never closed
    // (and its number reused) under a read.
    std::recursive_mutex rx_lock;
    // One per session: a response from the task thread and RTP from a media
    // thread must not interleave their bytes on one connection.
    std::mutex tx_lock[RTSP_POOL_UNITS];
    // Sessions holding a slot, and the take counter (under rx_lock).
    uint32_t live;
    uint32_t take_seq;
    // Sessions may be taken and looked up: the pools exist and the stop has
    // not begun (under rx_lock). Tunnels and WebSockets arrive on the ONVIF
    // HTTP threads, which run before the RTSP start and after its stop.
    bool sessions_open;
};

extern RTSP_SERVER g_rtsp;

// ---- the pool ----------------------------------------------------------------------

// Makes the pool of four sessions with their used list (records
// constructed in place); 1/0. rtsp_session_pool_free destroys the records
// (every session closed before) and frees the pool.
int rtsp_session_pool_init();
void rtsp_session_pool_free();

// Takes a free session (made afresh, in use, in the used list, holding a
// slot); when all four slots are taken, the session that has been least
// useful gives way to it (rtsp_session.cpp states the rule), else the
// result is null. Used by the receive thread's door and by tunnels and
// WebSockets.
RSUA *rtsp_get_idle_rua();
// For a carrier that cannot wait at the receive thread's door (an HTTP
// tunnel, a WebSocket) when no slot is to be had: a session without a slot,
// refused (RSUA::refuse_until_ms), so that the client's first request is
// answered 453. Null when no spare unit is free either.
RSUA *rtsp_get_refused_rua();
// Gives the session's slot back (once); done as soon as its end is seen.
void rsua_release_slot(RSUA *p_rua);
uint32_t rtsp_get_rua_index(RSUA *p_rua);
RSUA *rtsp_get_rua_by_index(uint32_t index);
// Returns a closed session to the pool, its record made afresh.
void rtsp_put_rua(RSUA *p_rua);

// ---- the task queue ------------------------------------------------------------------

// Posts a task message for the session (null for a tick); 0 when the queue is full.
int rtsp_post_task(RSUA *p_rua, uint32_t type, RTSP_MSG *msg);
// Wakes the timer thread, which then polls the waiting DESCRIBEs.
void rtsp_wake_timer();
// Ends a session from a thread other than the task thread: shuts its
// connection and queues its close.
void rtsp_stop_rua(RSUA *p_rua);

// ---- what every part uses ------------------------------------------------------------

// Session flags once a session has threads: they are shared with them.
inline std::atomic<uint32_t> &rsua_flags(RSUA *p_rua) { return p_rua->flags; }

// Steady-clock seconds, the unit of RSUA::last_active.
uint32_t rtsp_now_sec();
// The session has received data now (any thread that reads for it).
void rsua_touch(RSUA *p_rua);
// 32 bits from the OS random source (ids, SSRCs, sequence starts, groups).
uint32_t rsua_rand32();
// A fresh random session id.
void rsua_new_sid(RSUA *p_rua);

const RTSP_LISTENER *rtsp_get_listener(int tls);
// The listener the session came in on.
const RTSP_LISTENER *rsua_listener(RSUA *p_rua);
// The address (text, at most size - 1 characters) the session's client
// reached, as descriptions give it: the local address of its connection,
// which follows the interfaces of the moment; the listener's text when the
// connection cannot tell.
void rsua_local_host(RSUA *p_rua, int family, char *out, int size);

// Starts fn(p_rua) as *t; a failure is logged and leaves *t empty. 1/0.
int rsua_start_thread(std::thread *t, void (*fn)(RSUA *), RSUA *p_rua);
// Waits for *t when it was started and not yet waited for.
void rsua_join_thread(std::thread *t);

// ---- sending on the session's carrier --------------------------------------------------

// TLS write of a whole buffer; bytes written or -1.
int rsua_ssl_tx(RSUA *p_rua, const void *data, int len);
// Sends bytes whole on whatever carries the session (one sender at a time
// per session); bytes sent or -1.
int rsua_tx(RSUA *p_rua, const void *data, int len);
