#pragma once
// Media sources of RTSP sessions and the frame queues that carry their
// frames to RTP.
//
// Every session that asks for media (DESCRIBE to play, ANNOUNCE to publish)
// gets one source chosen by its stream path: a relay, a pushed stream, a
// local device (screen, window, video device, audio endpoint), the ONVIF
// replay file or a media file of the media folder. Device sources are
// shared by reference count between sessions; a file source belongs to its
// session.
//
// Once PLAY has started a session, its media send thread runs one send loop
// for the source. Frames go through one bounded queue per medium to one
// consumer thread each (video, audio, metadata), which stamps them and hands
// them to the packetisers. Live and relay sources never wait on a full
// queue (the frame is dropped, so a paused or slow session cannot hold up
// a capture shared with others); a file source waits, which paces the read.
//
// The module's files: rtsp_media.cpp (source choice, rules, relay sources,
// SDP pieces), rtsp_media_device.cpp, rtsp_media_file.cpp (the sources) and
// rtsp_media_send.cpp (queues and send threads).

#include <cstdint>

#include "streaming/rtsp/rtsp_session.h"

struct RTSP_PROXY;
struct RTSP_PUSHER;

#define MEDIA_FRAME_HEADROOM 64     // room for RTP headers written in front of a frame
#define MEDIA_QUEUE_LIVE 8          // queue capacity of live sources
// Relays: a source may hand over many frames at once (a PES of a dozen AAC
// frames, an RTP packet of several, a stalled connection catching up); the
// queue takes such a burst whole instead of dropping most of it.
#define MEDIA_QUEUE_RELAY 64
#define MEDIA_QUEUE_FILE 30         // queue capacity of file sources
#define MEDIA_FMTP_SIZE 500         // a=fmtp line buffer
#define MEDIA_HELD_MAX 16384        // units without a slice held for the picture they belong to

// Item of a frame queue, copied by value.
struct MEDIA_FRAME {
    uint8_t *block;                 // allocation: MEDIA_FRAME_HEADROOM bytes, then the frame
    uint8_t *data;                  // block + MEDIA_FRAME_HEADROOM; null with length 0 = end marker
    int32_t length;
    int32_t samples;                // audio: samples in the frame, 0 = not given
    int32_t pace;                   // 1: wait one frame interval after sending it
    uint32_t epoch;                 // MEDIA_INFO::read_epoch when it was put
    int64_t instant_us;             // capture instant (monotonic clock), 0 = stamp when sent
    uint32_t rtp_ts;                // relays: the RTP time the relay gave the frame
    int32_t has_ts;                 // 1: rtp_ts holds it
};

// ---- sources -----------------------------------------------------------------

// What a source choice gave: no such stream, a source ready to describe,
// a relay whose source is not known yet or a capture whose first picture
// is still being made (rtsp_media_poll until it is), or a proxy whose
// source is known to be down (no stream for now).
enum { RTSP_MEDIA_NONE = 0, RTSP_MEDIA_READY = 1, RTSP_MEDIA_WAIT = 2, RTSP_MEDIA_DOWN = 3 };
// A relay source is waited for at most this long (ms), and an on-demand
// RTMP or SRT source that reports its media one by one this much longer.
#define RTSP_RELAY_WAIT_MS 5000
#define RTSP_RELAY_SLOW_MS 2000

// Chooses and opens the source of a session from its request URL
// (RTSP_MEDIA_*). Never waits: a relay source still connecting gives
// RTSP_MEDIA_WAIT with its reference taken, and so does a screen or window
// capture that is making its first picture.
int rtsp_media_init(RSUA *p_rua);
// Asks a waiting source again at now_ms (monotonic). A starting capture as
// rtsp_media_device_poll; a relay source: RTSP_MEDIA_READY
// once its media are known (the rules taken), RTSP_MEDIA_WAIT while they may
// still come, RTSP_MEDIA_NONE when the wait ended without them and
// RTSP_MEDIA_DOWN at once when its source is known to be down (the
// reference let go, logged).
int rtsp_media_poll(RSUA *p_rua, uint64_t now_ms);
// Releases what rtsp_media_init took (capture references, file source,
// relay references); called when the session is freed.
void rtsp_media_free(RSUA *p_rua);

// Path with query of an RTSP URL into a 512-byte buffer; true when the URL
// has a host part.
bool rtsp_url_split_path(const char *url, char *path);
// True when path is a device path; fills the media flags, device indices
// and window title.
bool rtsp_media_parse_device_path(RSUA *p_rua, const char *path);
// Device index named by text ("", "3", "=Name"); kind 0 video device, 1
// audio endpoint. -1 for a name too long to be one.
int rtsp_media_device_index(const char *text, int kind);
bool rtsp_media_window_title(const char *text, char *title);
// Monitors (0), video capture devices (1) or audio endpoints (2); at most 8.
int rtsp_media_get_device_nums(int kind);

// RTSP_MEDIA_* as rtsp_media_init: a screen or window capture that has
// just started gives RTSP_MEDIA_WAIT until its first picture is out.
int rtsp_media_device_init(RSUA *p_rua);
// A new DESCRIBE of a session lets its media go before it opens them again:
// the screen or window capture the session held keeps one more reference
// across that (keep before, let_go after), so describing the same stream
// again finds it running, with its picture, instead of closing it and
// starting it anew.
struct MEDIA_KEEP {
    CScreenCapture *screen = nullptr;
    int index = 0;
    CWindowCapture *window = nullptr;
    char title[256] = "";
};
void rtsp_media_device_keep(RSUA *p_rua, MEDIA_KEEP *k);
void rtsp_media_device_let_go(MEDIA_KEEP *k);
// Asks again whether the first picture of a starting capture is out:
// RTSP_MEDIA_WAIT while it may still come, RTSP_MEDIA_READY once it is or
// the wait is over (the stream then starts with a later picture).
int rtsp_media_device_poll(RSUA *p_rua, uint64_t now_ms);
bool rtsp_media_device_screen_init(RSUA *p_rua);
bool rtsp_media_device_window_init(RSUA *p_rua);
bool rtsp_media_device_video_init(RSUA *p_rua);
bool rtsp_media_device_audio_init(RSUA *p_rua);

// Complete a session's rules from a source's own values.
void rtsp_media_fill_video_rule(RSUA *p_rua, int codec, double framerate, int width, int height);
void rtsp_media_fill_audio_rule(RSUA *p_rua, int codec, int samplerate, int channels);
// The session's rule: the first matching output of rtsp.cfg, then the
// stream address over it.
void rtsp_media_video_rule(RSUA *p_rua);
void rtsp_media_audio_rule(RSUA *p_rua);

// Stream-address parameters over a session's transport flags (t=, p=) and
// rules; 0 when the path has no query.
int rtsp_parse_url_transport(RSUA *p_rua);
int rtsp_parse_url_video(RSUA *p_rua);
int rtsp_parse_url_audio(RSUA *p_rua);

bool rtsp_media_file_init(RSUA *p_rua, const char *name);
bool rtsp_media_replay_init(RSUA *p_rua);
// True when name is a plain file name that exists in the media folder.
bool rtsp_media_file_exists(const char *name);
// A paused file source resumes from where its demultiplexer stood.
void rtsp_keep_file_position(RSUA *p_rua);
// RTSP_MEDIA_* as rtsp_media_init.
int rtsp_media_proxy_init(RSUA *p_rua, RTSP_PROXY *node);
bool rtsp_media_pusher_init(RSUA *p_rua, RTSP_PUSHER *node);
// A publishing session lets go of its pusher's input (before its RTP
// sockets close); nothing for other sessions.
void rtsp_media_unpublish(RSUA *p_rua);

// The track's "a=fmtp:" line (at most 499 characters) into a 500-byte
// buffer, or an empty text.
void rtsp_media_get_video_fmtp(RSUA *p_rua, int payload_type, char *line);
void rtsp_media_get_audio_fmtp(RSUA *p_rua, int payload_type, char *line);

// Folder of media files (default: the working folder).
void rtsp_media_set_dir(const char *dir);

// ---- frame queues and send threads ---------------------------------------------

// The per-session media send thread that PLAY starts.
void rtsp_media_send_thread(RSUA *p_rua);

void rtsp_media_video_start(RSUA *p_rua, int capacity);
void rtsp_media_audio_start(RSUA *p_rua, int capacity);
void rtsp_media_metadata_start(RSUA *p_rua, int capacity);
// A null or empty frame puts the end marker. The queues of file sources
// make the put wait while they are full; other queues drop the frame.
void rtsp_media_video_put(RSUA *p_rua, const uint8_t *data, int len, int pace);
void rtsp_media_audio_put(RSUA *p_rua, const uint8_t *data, int len, int samples, int pace);
void rtsp_media_metadata_put(RSUA *p_rua, const uint8_t *data, int len);
void rtsp_media_video_stop(RSUA *p_rua);
void rtsp_media_audio_stop(RSUA *p_rua);
void rtsp_media_metadata_stop(RSUA *p_rua);
void rtsp_media_clear_queue(ZQUEUE *queue);

// The consumer threads of the three media.
void rtsp_media_video_thread(RSUA *p_rua);
void rtsp_media_audio_thread(RSUA *p_rua);
void rtsp_media_metadata_thread(RSUA *p_rua);

void rtsp_media_file_send(RSUA *p_rua);
// PLAY with a valid Range: the seek goes pending; when its start lies in a
// file source, the frames read ahead of it are dropped from now on.
void rtsp_media_seek_request(RSUA *p_rua);
void rtsp_media_proxy_send(RSUA *p_rua);
void rtsp_media_pusher_send(RSUA *p_rua);
void rtsp_media_device_send(RSUA *p_rua);
void rtsp_media_device_screen_send(RSUA *p_rua);
void rtsp_media_device_window_send(RSUA *p_rua);
void rtsp_media_device_video_send(RSUA *p_rua);
void rtsp_media_device_audio_send(RSUA *p_rua);
// The device audio thread a device send with video starts.
void rtsp_media_device_audio_thread(RSUA *p_rua);

// Frame callbacks handed to the sources.
void rtsp_media_file_frame_cb(uint8_t *data, int len, int type, int samples, int pace, void *user);
void rtsp_media_relay_frame_cb(uint8_t *data, int len, int type, uint32_t ts, void *user);
void rtsp_media_video_frame_cb(uint8_t *data, int len, int info, void *user);
void rtsp_media_audio_frame_cb(uint8_t *data, int len, int samples, void *user);

// The generated metadata document for the time text (UTC, with "Z") into
// buf; its length, or -1 when it does not fit.
int rtsp_media_metadata_doc(char *buf, int size, const char *utc_time);
