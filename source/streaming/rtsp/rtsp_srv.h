#pragma once
// The RTSP server: its sessions (RSUA) and tracks, start and stop, the task
// thread with its queue and one-second tick, the receive path and the
// request state machine.
//
// Threads: one receive thread (accept, TLS handshakes, all reads, cutting
// the byte streams), one task thread (every request, tick and close), the
// tick thread, and per playing session the media threads of the streaming
// side. Lock order, outermost first: g_rtsp.rx_lock (receive thread vs.
// closing a session) -> session pool / used-list mutexes -> a session's send
// lock (rsua_tx) -> its tls_lock. No lock is held while waiting on the task
// queue.

#include <netinet/in.h>
#include <pthread.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "streaming/rtsp/rtsp_cfg.h"

struct RTSP_MSG;
struct HTTP_CLN;
struct ssl_st;
struct ssl_ctx_st;
class CMediaProxy;
class CMediaPusher;
class CFileDemux;
class CScreenCapture;
class CWindowCapture;
class CVideoCapture;
class CAudioCapture;
class CAudioDecoder;
class CWAudioPlay;
struct RTSP_MC;

#define RTSP_MAX_SESSIONS 4
#define RTSP_RX_BUF_SIZE 2048
#define RTSP_SERVER_VERSION "V7.8"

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

struct ZQUEUE;

// The media record of a session: which media it carries, the rules in
// force and the source objects it holds references to. Zeroed with the session.
struct MEDIA_INFO {
    uint32_t flags;                 // MEDIA_F_*
    char path[260];                 // stream path with query, no leading '/'
    int64_t duration;               // ms, file sources
    int64_t position;               // ms, where PAUSE stopped or the last seek landed
    uint8_t video_index;            // monitor or video device index
    uint8_t audio_index;            // audio endpoint index
    VIDEO_RULE video;
    AUDIO_RULE audio;
    ZQUEUE *video_queue;
    ZQUEUE *audio_queue;
    pthread_t video_thread;
    pthread_t audio_thread;
    RTSP_BACKCHANNEL_CFG backchannel;
    ZQUEUE *meta_queue;
    pthread_t meta_thread;
    CMediaProxy *proxy;
    CMediaPusher *pusher;
    CFileDemux *file;               // owned
    char window_title[256];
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
};

// One media track of a session: transport, SDP lines and the RTP sender's state.
struct RSUA_TRACK {
    int rtp_fd;                     // -1 when none
    char control[64];               // "realvideo", "realaudio", "metadata", "audioback"
    int16_t setup;
    uint16_t client_port;           // for multicast the group port
    uint16_t server_port;
    uint16_t interleaved;           // RTP channel; RTCP uses channel + 1
    char mc_group[32];              // multicast group (also the send destination when not unicast)
    int pt_count;                   // 0 = track absent
    uint8_t pt[8];
    char sdp[8][500];               // a= lines; empty slots are skipped

    // RTP sender
    uint32_t seq;                   // next sequence number (16 bits used)
    uint32_t ssrc;
    uint32_t timestamp;             // of the last packet
    uint8_t payload_type;
    uint32_t packet_count;
    uint32_t octet_count;
    uint64_t last_sr_time;          // NTP time of the last sender report, us since 1900
    uint32_t octets_at_sr;
    uint32_t sr_sent;
    uint32_t replay_ntp_sec;
    uint32_t replay_ntp_frac;
    uint32_t replay_ext;            // byte 0 flags (C 0x80, E 0x40, D 0x20), byte 1 CSeq

    int rtcp_fd;                    // -1 when none
    uint8_t replay_flags;           // 0x20 discontinuity
    uint8_t replay_cseq;
    int crypto_seen;
    char crypto_suite[40];
    uint8_t srtp_key[46];           // master key and salt (30 bytes for the suites we offer)
    srtp_policy_t srtp_policy;
    srtp_t srtp;
};

// Digest state of a session: realm and nonce of the last 401 it was sent.
struct RSUA_DIGEST {
    char realm[128];
    char nonce[128];
};

// Received audio of the backchannel track (filled by the backchannel side).
struct RSUA_BC_AUDIO {
    void *rx_state;                 // depacketiser state with its frame buffer
    pthread_t rx_thread;
    std::mutex *lock;
    CAudioDecoder *decoder;
    CWAudioPlay *player;
    ZQUEUE *frames;
    int running;
    pthread_t play_thread;
};

// WebSocket receive state of a session carried by a WebSocket.
struct RSUA_WS {
    void *frame;                    // frame parser state
    uint8_t *buf;                   // 1 MiB receive buffer
    int buf_len;
};

struct RSUA {
    uint32_t flags;                 // RSUA_F_*
    uint32_t state;                 // RSUA_STATE
    int fd;                         // the TCP connection; -1 when none (tunnel, WebSocket)
    int v4_peer;
    int v6_peer;
    sockaddr_in peer4;
    sockaddr_in6 peer6;
    uint32_t cseq;                  // echoed by every response
    uint32_t last_active;           // steady-clock seconds of the last received data
    char sid[64];                   // session id
    char url[512];                  // URL of the current request
    char content_base[512];
    char rx_buf[RTSP_RX_BUF_SIZE + 4];
    int rx_len;
    int pkt_total;                  // pending interleaved packet that did not fit rx_buf
    int pkt_recv;
    uint8_t *pkt_buf;
    int range_clock;
    int64_t range_start;            // whole seconds (npt) or seconds since 1970 (clock)
    int64_t range_end;              // 0 = open
    int scale;                      // Scale x 100
    RSUA_TRACK track[RSUA_TRACK_NUM];
    pthread_t send_thread;
    pthread_t audio_thread;         // device audio thread
    MEDIA_INFO media;
    RSUA_DIGEST digest;
    uint32_t audio_rtp_ts;
    RSUA_BC_AUDIO bc;
    char tunnel_cookie[100];
    HTTP_CLN *tunnel_get;
    HTTP_CLN *tunnel_post;
    char *b64_buf;
    int b64_len;
    int b64_size;
    uint32_t replay_tick;           // ms tick when a replay send began
    int rate_control;
    int immediate;
    int frames_mode;                // 0 all, 1 predicted, 2 intra
    int frames_interval;
    pthread_t rtcp_thread;
    RSUA_WS ws;
    HTTP_CLN *ws_cln;
    ssl_st *ssl;
    std::mutex *tls_lock;           // every read and write of ssl holds it

    // Bookkeeping of the server core.
    uint32_t gen;                   // bumped at every take from the pool
    int closing;                    // ended by rtsp_stop_rua; the close is queued
    RTSP_MC *mc;                    // multicast entry of the session's role, or null
};

// Task queue messages.
enum RTSP_TASK_TYPE : uint32_t {
    RTSP_TASK_REQUEST = 1,
    RTSP_TASK_TICK = 2,
    RTSP_TASK_CLOSE = 3,
    RTSP_TASK_EXIT = 4,
};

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
    char ip4[64];                   // the address as printed in SDP and URLs
    char ip6[128];
    ssl_ctx_st *ssl_ctx;            // RTSPS only
    int port;
};

// ---- start and stop -------------------------------------------------------

// Reads rtsp.cfg from the working folder and starts the server when it
// parses. 1 when the server runs.
int rtsp_start();
// Starts the server from g_rtsp_cfg. 1 started, 0 failed.
int rtsp_start1();
void rtsp_stop();

// The RTSP port in use (after the start's defaults); 0 when rtsp.cfg was not read.
int rtsp_get_port();
int rtsp_get_rtsps_port();
const RTSP_LISTENER *rtsp_get_listener(int tls);

// ---- sessions ---------------------------------------------------------------

// Takes a free session (zeroed, in use, in the used list); null when all
// four are taken. Used by the TCP accept and by tunnels and WebSockets.
RSUA *rtsp_get_idle_rua();
uint32_t rtsp_get_rua_index(RSUA *p_rua);
RSUA *rtsp_get_rua_by_index(uint32_t index);

// Ends a session from a thread other than the task thread: shuts its
// connection and queues its close.
void rtsp_stop_rua(RSUA *p_rua);
// Closes and frees a session on the task thread and returns it to the pool.
void rtsp_close_rua(RSUA *p_rua);
// Releases everything a session holds (used by rtsp_close_rua).
void rtsp_free_rua(RSUA *p_rua);

// Posts a task message for the session (null for a tick); 0 when the queue is full.
int rtsp_post_task(RSUA *p_rua, uint32_t type, RTSP_MSG *msg);

// Steady-clock seconds, the unit of RSUA::last_active.
uint32_t rtsp_now_sec();

// ---- receive path -------------------------------------------------------------

// Consumes the session's receive buffer: requests go to the task queue,
// interleaved packets to rtsp_interleaved_rx. 1 ok, 0 end the session.
int rtsp_data_parser(RSUA *p_rua);
// Cuts one request out of the receive buffer: 1 posted, 0 incomplete, -1 error.
int rtsp_msg_parser(RSUA *p_rua);
// TLS write of a whole buffer; bytes written or -1.
int rsua_ssl_tx(RSUA *p_rua, const void *data, int len);
// Sends bytes whole on whatever carries the session (one sender at a time
// per session); bytes sent or -1.
int rsua_tx(RSUA *p_rua, const void *data, int len);

// ---- requests and responses ------------------------------------------------

// Runs one request on the task thread: 0 the session lives on, -1 closed.
int rtsp_process_request(RSUA *p_rua, RTSP_MSG *rx);
// Status line and common headers (Server, CSeq, Date, Session when set).
RTSP_MSG *rsua_build_response(RSUA *p_rua, const char *status);
// Status line, Server, CSeq and Date only.
RTSP_MSG *rsua_build_head(RSUA *p_rua, const char *status);
RTSP_MSG *rsua_build_options_response(RSUA *p_rua);
// 1 when the request's credentials pass; otherwise the 401 is sent and 0.
int rsua_build_security_response(RSUA *p_rua, RTSP_MSG *rx);
// Serialises and sends a response; a failed send ends the session.
// 1 sent, 0 failed.
int rsua_send_rtsp_msg(RSUA *p_rua, RTSP_MSG *tx);
// Builds "status" with the common head, sends and frees it. 1 sent.
int rsua_reply(RSUA *p_rua, const char *status);

// ---- RTSP over HTTP and over WebSocket -----------------------------------------------
// The entries the ONVIF HTTP side calls (rtsp_tunnel.h) stand beside these.

// Decoded tunnel or WebSocket bytes into the session's parsers; the bytes taken.
int rtsp_http_feed_rua(RSUA *p_rua, const uint8_t *data, int len);
void rtsp_ws_send_upgrade_required(HTTP_CLN *cln);
// Lets go of the connections carrying the session (at its freeing).
void rtsp_tunnel_detach(RSUA *p_rua);

// ---- audio backchannel --------------------------------------------------------------

// Describes track 3 (sendonly audio) from rtsp.cfg's backchannel element and
// the bce/bcsr/bcch query values.
void rsua_add_backchannel_track(RSUA *p_rua);
// Decoder, player, queue and playback thread; 1 ready (also when already).
int rtsp_bc_init_audio(RSUA *p_rua);
// Stops and frees all of that; no packet may arrive any more.
void rtsp_bc_free_audio(RSUA *p_rua);
// One RTP packet of the backchannel track.
void rtsp_bc_data_rx(RSUA *p_rua, uint8_t *pkt, int len);
// Receives the backchannel over UDP while RSUA_F_BC_RX is set.
void *rtsp_bc_udp_rx_thread(void *arg);

// ---- notification hooks -------------------------------------------------------

// Asks the hook of the event (RTSP_NOTIFY_TYPE); 1 allowed, 0 refused.
int rtsp_http_notify(RSUA *p_rua, int type);

// ---- media side (DESCRIBE, ANNOUNCE, SETUP, PLAY, interleaved data) -----------
// Each returns 1 when it answered, 0 when the session is to be closed
// without an answer; each sets the session state it leads to.
int rtsp_describe_req(RSUA *p_rua, RTSP_MSG *rx);
int rtsp_announce_req(RSUA *p_rua, RTSP_MSG *rx);
int rtsp_setup_req(RSUA *p_rua, RTSP_MSG *rx);
int rtsp_play_req(RSUA *p_rua, RTSP_MSG *rx);
// One interleaved packet with its 4-byte '$' header.
void rtsp_interleaved_rx(RSUA *p_rua, uint8_t *pkt, int len);

// The tracks a DESCRIBE lays out and the SDP that describes them.
void rsua_add_video_track(RSUA *p_rua);
// Audio track `index` from rule; dyn_pt is the payload type of codecs
// without a static one; direction is "recvonly" or "sendonly".
void rsua_add_audio_track(RSUA *p_rua, int index, const AUDIO_RULE *rule, int dyn_pt, const char *direction);
// Appends the SDP lines to tx; 0 when the peer's address family is unknown.
int rsua_build_sdp(RSUA *p_rua, RTSP_MSG *tx);
RTSP_MSG *rsua_build_descibe_response(RSUA *p_rua);
// A Transport value (changed in place) into the session flags and the
// track's channel or client port. 1 accepted, 0 refused.
int rtsp_parse_transport(RSUA *p_rua, char *transport, int track);
// A Range value (npt or clock) into range_start/range_end/range_clock. 1/0.
int rtsp_parse_range(RSUA *p_rua, const char *range);
RTSP_MSG *rsua_build_setup_response(RSUA *p_rua, int track);
RTSP_MSG *rsua_build_play_response(RSUA *p_rua);
// Datagram socket of the family with 2 MiB buffers (failures logged under
// name); -1 when there is none.
int rsua_udp_socket(int family, const char *name);
// UDP socket bound to local's address with port; -1 on failure (logged).
int rsua_init_udp_connection(const struct sockaddr *local, int port);
// 32 bits from the OS random source (ids, SSRCs, sequence starts, groups).
uint32_t rsua_rand32();
