#pragma once
// CRtspClient: the RTSP pull client behind a media proxy. It connects to a
// remote RTSP server (plain TCP, TLS, RTSP over HTTP or over WebSocket),
// runs OPTIONS / DESCRIBE / SETUP / PLAY, receives the media interleaved in
// the connection or over UDP / multicast (SRTP removed where the SDP gave
// keys), rebuilds frames with the RTP depacketisers and hands them to its
// owner through the callbacks.
//
// Threads: the owner's (start, close, TEARDOWN, parameter sets), tcp_rx_thread
// (connection, dialogue, interleaved media, keep-alive) and, for UDP and
// multicast, udp_rx_thread. Callbacks follow the pull-client contract.
// Needs the RTSP message pool (rtsp_msg_pool_init) and the HTTP message
// pool (http_msg_buf_init) of the server.
//
// Lock order: dlg_mutex, the callback mutex, tx_mutex, a connection's TLS mutex.

#include <srtp2/srtp.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/http.h"
#include "foundation/net_util.h"
#include "foundation/ws.h"
#include "relay/pull_client.h"
#include "streaming/rtp/rtp_rx.h"
#include "streaming/rtsp/rtsp_msg.h"

// Flag word.
enum : uint32_t {
    RCUA_F_INTERLEAVED = 0x2,
    RCUA_F_MC_REQ = 0x4,
    RCUA_F_MC_USED = 0x8,
    RCUA_F_AUTH = 0x20,            // a challenge was received
    RCUA_F_DIGEST = 0x40,
    RCUA_F_BASIC = 0x80,           // the server offered Basic (no challenge usable else)
    RCUA_F_GET_PARAMETER = 0x100,
    RCUA_F_HTTP = 0x1000,
    RCUA_F_WS = 0x2000,
    RCUA_F_TLS = 0x4000,
    RCUA_F_401_SHIFT = 15,         // bits 15-17: consecutive 401 answers
    RCUA_F_401_MASK = 0x7 << 15,
};

// Dialogue states.
enum {
    RCUA_IDLE = 0,
    RCUA_OPTIONS = 1,
    RCUA_DESCRIBE = 2,
    RCUA_SETUP0 = 3,               // 3..6: SETUP of track 0..3 sent
    RCUA_PLAY = 7,
    RCUA_PLAYING = 8,
};

#define RCUA_TRACK_SRTP 0x2
#define RCUA_TRACKS 4
#define RCUA_VIDEO 0
#define RCUA_AUDIO 1

// Largest RTSP answer (header and body) the client reads: a camera's SDP
// with many attributes passes the 2 KB receive buffer, so the buffer grows
// up to this and no further.
#define RCUA_MAX_MSG (64 * 1024)
#define RCUA_RX_BUF 2048
#define RCUA_VIDEO_BUF (2 * 1024 * 1024)
#define RCUA_AUDIO_BUF 8192

struct RCUA_TRACK {
    uint32_t flags;                // RCUA_TRACK_SRTP
    int rtp_fd;
    int rtcp_fd;
    char control[128];
    uint16_t setup;
    uint16_t media_port;
    uint16_t client_port;
    uint16_t interleaved;
    char dest[32];
    int pt_count;                  // 0: the media is absent
    uint8_t pt[8];
    char lines[8][500];
    char crypto_suite[40];
    uint8_t key[100];
    int key_len;
    srtp_policy_t srtp_policy;
    srtp_t srtp;
};

class CRtspClient : public CPullClient {
public:
    CRtspClient();
    ~CRtspClient() override;

    // ---- the contract ----
    bool start(const char *url, const char *user, const char *pass) override;
    void stop() override { rtsp_close(); }
    void teardown() override { rtsp_teardown(); }
    PULL_STREAM_INFO stream_info() override;
    bool get_h264_params(PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) override;
    bool get_h265_params(PULL_PARAM_SET *vps, PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) override;
    int get_aac_config(uint8_t *buf, int cap) override;
    int get_mp4_fmtp(char *buf, int cap) override;
    void send_param_sets() override;

    // ---- for the owner ----
    void rtsp_init();
    // Transfer mode of the owner's relay settings: 0 TCP, 1 UDP, 2 multicast.
    void rtsp_set_transfer(int mode);
    int rtsp_start_url(const char *url, const char *user, const char *pass);
    int rtsp_start(const char *url, const char *host, int port, const char *user, const char *pass);
    int rtsp_close();
    // TEARDOWN without waiting for the answer (state back to idle).
    void rtsp_teardown();
    int rtsp_send_h264_params();
    int rtsp_send_h265_params();
    int rtsp_get_h264_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len);
    int rtsp_get_h265_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len, uint8_t *vps, int *vps_len);

    // ---- state (read by the owner after event 3; written by the receive thread) ----
    std::atomic<uint32_t> flags{0};
    std::atomic<int> state{RCUA_IDLE};
    int fd = -1;                   // RTSP socket of plain TCP and rtsps (conn.cfd)
    NET_ADDR server{};
    uint32_t keepalive_time = 0;
    uint32_t cseq = 0;
    char sid[64] = "";
    char req_url[300] = "";
    char user_agent[64] = "";
    int session_timeout = 60;
    std::vector<char> rx;          // receive buffer (RCUA_RX_BUF, grows to RCUA_MAX_MSG for RTSP text)
    int rx_len = 0;
    std::vector<uint8_t> big;      // an interleaved packet larger than what is buffered
    int big_len = 0;
    RCUA_TRACK track[RCUA_TRACKS];
    HTTP_AUTH_INFO auth{};
    int video_codec = 0;           // VIDEO_CODEC
    int audio_codec = 0;           // AUDIO_CODEC
    int sample_rate = 8000;
    int audio_clock = 8000;        // RTP clock of the audio track (G.722: 8000 for 16000 Hz)
    int channels = 1;
    int g726_bits = 0;
    uint8_t aac_config[64] = {};
    int aac_config_len = 0;
    HTTP_REQ conn;                 // RTSP connection (direct), or the tunnel's GET side
    HTTP_REQ post_conn;                 // the tunnel's POST side
    HTTP_REQ ws;                   // the WebSocket connection
    WS_FRAME ws_frame{};
    std::vector<uint8_t> ws_buf;
    char full_url[360] = "";
    char host[128] = "";
    char path[200] = "";
    int port = 554;

    std::mutex dlg_mutex;          // dialogue state, CSeq and session between the receive thread and the owner
    std::mutex tx_mutex;           // one message at a time on the connection; the connections' lifetime
    int nodata_threshold = 10;
    int conn_timeout = 5;
    int width = 0;
    int height = 0;
    RTP_RX_INFO vinfo{};
    RTP_RX_INFO ainfo{};
    std::vector<uint8_t> vbuf;
    std::vector<uint8_t> abuf;

    std::atomic<bool> running{false};
    std::thread tcp_thread;
    std::thread udp_thread;

    // ---- internal steps (public for the tests) ----
    void tcp_rx_thread();
    void udp_rx_thread();
    int rtsp_client_start();
    int rtsp_send_first_options();
    int rtsp_over_http_start();
    int rtsp_over_ws_start();
    int rtsp_over_tcp_rx();
    int rtsp_over_ws_rx();
    int rtsp_tcp_data_rx();
    int rtsp_ws_data_process();
    int rtsp_udp_rx();
    int rtsp_msg_parser();
    int rtsp_handle_msg(RTSP_MSG *msg);
    int rtsp_answer_request(RTSP_MSG *msg);
    int rtsp_auth_retry(RTSP_MSG *msg);
    int rtsp_describe_res(RTSP_MSG *msg);
    int rtsp_setup_res(RTSP_MSG *msg, int i);
    int rtsp_play_res(RTSP_MSG *msg);
    int rtsp_get_transport(RTSP_MSG *msg, int i);
    void rtsp_get_video_codec();
    void rtsp_get_audio_codec();
    void rtsp_get_mp4_config();
    void rtsp_get_aac_config();
    int rtsp_get_crypto(int i);
    int create_inbound_srtp(int i);
    int rtsp_setup_channel(int i);
    int rtsp_setup_next(int from);
    void rtsp_init_media();
    int rtsp_send_state_request();
    void rtsp_interleaved_rx(uint8_t *pkt, int len);
    void rtsp_rtp_rx(uint8_t *pkt, int len, int i);
    void rtsp_notify(int evt) { post(evt); }
    static void on_video(uint8_t *data, int len, uint32_t ts, uint16_t seq, void *user);
    static void on_audio(uint8_t *data, int len, uint32_t ts, uint16_t seq, void *user);
    int send_text(const char *text, int len);
    int send_msg(RTSP_MSG *msg);
    void close_tracks();
    void close_conns();
    bool from_server(const sockaddr_storage *from);
    bool is_ws() const { return (flags & RCUA_F_WS) != 0; }
};

// Request builders: a message from the pool with its first line and headers,
// or null when the pool is exhausted (logged).
RTSP_MSG *rcua_build_options(CRtspClient *c);
RTSP_MSG *rcua_build_describe(CRtspClient *c);
RTSP_MSG *rcua_build_setup(CRtspClient *c, int i);
RTSP_MSG *rcua_build_play(CRtspClient *c);
RTSP_MSG *rcua_build_get_parameter(CRtspClient *c);
RTSP_MSG *rcua_build_teardown(CRtspClient *c);
int rcua_send_rtsp_msg(CRtspClient *c, RTSP_MSG *msg);
// The client's Authorization header for a request of method.
void rtsp_add_auth_line(CRtspClient *c, RTSP_MSG *msg, const char *method);

// SDP readers for the proxy and the RTSP server's SDP builder.
int rcua_get_sdp_fmtp(CRtspClient *c, const char *name, int *pt, char *params, int size);
int rcua_get_sdp_audio_fmtp(CRtspClient *c, int *pt, char *params, int size);
int rcua_get_h264_sprop(CRtspClient *c, int *pt, char *out, int size);
int rcua_get_h265_sprop(CRtspClient *c, int *pt, int *don, char *vps, int vsize, char *sps, int ssize, char *pps,
                        int psize);
int rcua_get_aac_fmtp(CRtspClient *c, int *pt, int *sizelength, int *indexlength, int *indexdeltalength,
                      char *config, int size);

int rcua_init_udp_connection(uint16_t port, int family);
int rcua_init_mc_connection(uint16_t port, const char *group);

// The next local port pair of the process-wide allocator (30000, 30002, ...).
uint16_t rcua_next_port();
// Converts hexadecimal text into bytes; -1 when a character is no digit or out is too small.
int rcua_hex_to_bytes(const char *hex, uint8_t *out, int size);
