#pragma once
// MPEG-2 transport stream demultiplexer of the SRT pull client: program
// association and program map sections, PES reassembly per elementary
// stream, and the elementary-stream callback with each PES payload.
//
// Every length read from the stream (adaptation field, pointer field,
// section length, descriptor loops, PES header) is checked against the
// bytes present; damaged input is skipped, never read past. A PES packet is
// delivered when the next one of its PID begins.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#define TS_PACKET_SIZE 188
#define TS_PES_MAX 0x200000          // reassembly buffer of one elementary stream
// Bounds on what a stream can make the parser hold: at most this many
// programs and streams in all, and a reassembly buffer only for the stream
// types the relay delivers (16 x 2 MiB at most).
#define TS_MAX_PROGRAMS 8
#define TS_MAX_STREAMS 16

// Stream types the relay knows.
enum {
    TS_TYPE_MPEG4_VIDEO = 0x10,
    TS_TYPE_AAC_ADTS = 0x0F,
    TS_TYPE_H264 = 0x1B,
    TS_TYPE_H265 = 0x24,
};

// One PES payload: data, length, stream type, PTS (33 bits, 90 kHz; -1 without one).
typedef void (*ts_es_cb)(uint8_t *data, int len, int stream_type, int64_t pts, void *user);

struct TS_STREAM {
    uint16_t pid;
    uint8_t type;
    bool started;
    std::vector<uint8_t> buf;       // TS_PES_MAX bytes for a delivered type, else empty
    int len;
};

struct TS_PROGRAM {
    uint16_t pmt_pid;
    std::vector<std::unique_ptr<TS_STREAM>> streams;
};

struct TS_PARSER {
    std::vector<std::unique_ptr<TS_PROGRAM>> programs;
    int streams = 0;                // in all programs
    ts_es_cb cb = nullptr;
    void *user = nullptr;
    std::mutex mutex;               // held while the callback runs
};

void ts_parser_init(TS_PARSER *p, ts_es_cb cb, void *user);
void ts_parser_free(TS_PARSER *p);
// Cuts len received bytes into transport packets (resynchronising on 0x47)
// and handles each; bytes of an incomplete last packet are discarded.
void ts_parser_parse_packet(TS_PARSER *p, const uint8_t *data, int len);
// One packet's payload for pid.
void ts_parser_parse_stream(TS_PARSER *p, uint16_t pid, int start, const uint8_t *data, int len);
void ts_parser_parse_pat(TS_PARSER *p, const uint8_t *data, int len);
void ts_parser_parse_program_map(TS_PARSER *p, TS_PROGRAM *prog, const uint8_t *data, int len);
void ts_parser_parse_pes(TS_PARSER *p, TS_STREAM *s, uint8_t *data, int len);

// ADTS (ISO/IEC 13818-7) frame header at data: 1 when valid, with its
// header length (7, or 9 with a CRC), the whole frame length, and the
// sample rate, channels and the 2-byte AudioSpecificConfig it implies.
struct ADTS_INFO {
    int header_len;
    int frame_len;
    int sample_rate;
    int channels;
    uint8_t config[2];
};
int ts_adts_parse(const uint8_t *data, int len, ADTS_INFO *info);
