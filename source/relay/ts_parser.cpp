// MPEG-2 transport stream demultiplexer (ISO/IEC 13818-1): PAT, PMT, PES.

#include "relay/ts_parser.h"

#include <cstring>

#include "foundation/log.h"

// Takes transport stream packets apart and hands PES payloads to one callback.
// ts_parser_parse_packet finds the packets and ts_parser_parse_stream sorts them by PID: PID 0
// yields programs, a program's map PID yields its streams, and a stream's PID fills that stream's
// buffer. A PES is parsed only when the next one on its PID starts, so the last one gathered stays
// undelivered. ts_adts_parse stands apart and reads one AAC frame header for its caller.
void ts_parser_init(TS_PARSER *p, ts_es_cb cb, void *user)
{
    p->programs.clear();
    p->streams = 0;
    p->cb = cb;
    p->user = user;
}

void ts_parser_free(TS_PARSER *p)
{
    p->programs.clear();
    p->streams = 0;
}

static bool delivered_type(int type)
{
    return type == TS_TYPE_H264 || type == TS_TYPE_H265 || type == TS_TYPE_MPEG4_VIDEO || type == TS_TYPE_AAC_ADTS;
}

static TS_PROGRAM *find_program(TS_PARSER *p, uint16_t pmt_pid)
{
    for (auto &prog : p->programs)
        if (prog->pmt_pid == pmt_pid)
            return prog.get();
    return nullptr;
}

void ts_parser_parse_packet(TS_PARSER *p, const uint8_t *data, int len)
{
    int pos = 0;
    while (len - pos >= TS_PACKET_SIZE) {
        const uint8_t *pkt = data + pos;
        if (pkt[0] != 0x47) {
            // Out of step: move on byte by byte until a sync byte turns up.
            pos++;
            continue;
        }
        if (pkt[1] & 0x80)
            log_fn_limited(LOG_LVL_WARN, "transport error indicator: %u\r\n", 1u);
        int start = (pkt[1] >> 6) & 1;
        // The PID has 13 bits over two bytes: 0x41 0x00 is a payload start on PID 256.
        uint16_t pid = (uint16_t)(((pkt[1] & 0x1F) << 8) | pkt[2]);
        int afc = (pkt[3] >> 4) & 3;
        int off = 4;
        // One length byte plus that many bytes: a length of 7 puts the payload at 12 and leaves
        // 176 bytes. The length can reach 255, hence the test of off below.
        if (afc == 2 || afc == 3)
            off += 1 + pkt[4];
        if ((afc == 1 || afc == 3) && off < TS_PACKET_SIZE)
            ts_parser_parse_stream(p, pid, start, pkt + off, TS_PACKET_SIZE - off);
        pos += TS_PACKET_SIZE;
    }
}

// Skips the pointer field of a section that starts in this payload; false
// when it points past the payload.
static bool skip_pointer(int start, const uint8_t *&data, int &len)
{
    if (!start)
        return true;
    if (len < 1 || 1 + data[0] > len)
        return false;
    int n = 1 + data[0];
    data += n;
    len -= n;
    return true;
}

void ts_parser_parse_stream(TS_PARSER *p, uint16_t pid, int start, const uint8_t *data, int len)
{
    if (pid == 0) {
        if (skip_pointer(start, data, len))
            ts_parser_parse_pat(p, data, len);
        return;
    }
    for (auto &prog : p->programs) {
        if (prog->pmt_pid == pid) {
            if (skip_pointer(start, data, len))
                ts_parser_parse_program_map(p, prog.get(), data, len);
            return;
        }
        for (auto &s : prog->streams) {
            if (s->pid != pid)
                continue;
            if (s->buf.empty())
                return;     // a type the relay does not deliver
            if (start) {
                // The start of a new PES is what shows that the previous one is complete.
                if (s->started && s->len > 0)
                    ts_parser_parse_pes(p, s.get(), s->buf.data(), s->len);
                s->len = 0;
                s->started = true;
            } else if (!s->started) {
                // Joined in the middle of a PES: nothing is kept until the first start.
                return;
            }
            if (s->len + len > TS_PES_MAX) {
                log_fn_limited(LOG_LVL_WARN, "packet size(%d) is too big!!!\r\n",
                       s->len + len);
                return;
            }
            memcpy(s->buf.data() + s->len, data, (size_t)len);
            s->len += len;
            return;
        }
    }
}

// Section header common to PAT and PMT: table id and section length,
// checked against the bytes present. Returns the usable length of the
// section after its 3-byte header (CRC included), or -1.
static int section_len(const uint8_t *data, int len, int table_id, const char *fn)
{
    if (len < 3)
        return -1;
    if (data[0] != table_id) {
        log_func(LOG_LVL_DEBUG, fn, "table_id=%d\r\n", data[0]);
        return -1;
    }
    int slen = ((data[1] & 0x0F) << 8) | data[2];
    if (slen > len - 3)
        slen = len - 3;     // a section longer than this packet: read what is here
    return slen;
}

void ts_parser_parse_pat(TS_PARSER *p, const uint8_t *data, int len)
{
    int slen = section_len(data, len, 0, __func__);
    // Five bytes of fixed fields and the CRC make 9; a section length of 13 leaves room for one
    // 4-byte entry.
    if (slen < 9)
        return;
    // After the header: transport_stream_id (2), version (1), section numbers (2); CRC (4) at the end.
    int n = (slen - 9) / 4;
    const uint8_t *e = data + 8;
    for (int i = 0; i < n; i++, e += 4) {
        uint16_t program = (uint16_t)(e[0] << 8 | e[1]);
        uint16_t pid = (uint16_t)(((e[2] & 0x1F) << 8) | e[3]);
        // Program 0 names the network information PID, not a program map.
        if (program == 0)
            continue;
        // A PAT repeats every few hundred milliseconds: only a new program
        // map PID makes a program.
        if (find_program(p, pid) || p->programs.size() >= TS_MAX_PROGRAMS)
            continue;
        auto prog = std::make_unique<TS_PROGRAM>();
        prog->pmt_pid = pid;
        p->programs.push_back(std::move(prog));
    }
}

void ts_parser_parse_program_map(TS_PARSER *p, TS_PROGRAM *prog, const uint8_t *data, int len)
{
    int slen = section_len(data, len, 2, __func__);
    // Nine fixed bytes plus the CRC; this also keeps data[10] and data[11] inside the payload.
    if (slen < 13)
        return;
    int info_len = ((data[10] & 0x0F) << 8) | data[11];
    int pos = 12 + info_len;                 // first elementary-stream entry
    int end = 3 + slen - 4;                  // CRC excluded
    // With a section length of 18 and no descriptors, pos is 12 and end is 17: exactly one 5-byte
    // entry.
    while (pos + 5 <= end) {
        const uint8_t *e = data + pos;
        uint8_t type = e[0];
        uint16_t pid = (uint16_t)(((e[1] & 0x1F) << 8) | e[2]);
        int es_info = ((e[3] & 0x0F) << 8) | e[4];
        pos += 5 + es_info;
        if (pos > end)
            break;
        bool known = false;
        for (auto &s : prog->streams)
            known = known || s->pid == pid;
        if (known || p->streams >= TS_MAX_STREAMS)
            continue;
        auto s = std::make_unique<TS_STREAM>();
        s->pid = pid;
        s->type = type;
        s->started = false;
        s->len = 0;
        // Other types are listed without a buffer, and ts_parser_parse_stream takes the empty
        // buffer as the sign to ignore their data.
        if (delivered_type(type)) {
            try {
                s->buf.assign(TS_PES_MAX, 0);
            } catch (...) {
                // The stream is not listed yet, so the next repeat of the table tries again.
                return;
            }
        }
        p->streams++;
        log_fn(LOG_LVL_INFO, "add stream, pid: %d, stream type: %d (%X)\r\n", pid, type,
               type);
        prog->streams.push_back(std::move(s));
    }
}

void ts_parser_parse_pes(TS_PARSER *p, TS_STREAM *s, uint8_t *data, int len)
{
    if (len < 6)
        return;
    uint8_t sid = data[3];
    int pes_len = data[4] << 8 | data[5];
    switch (sid) {
    // These stream ids have no PTS flags or header length, so the fields read below would be
    // payload bytes.
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
        return;
    default:
        break;
    }
    if (len < 9)
        return;
    int flags = data[7];
    int hdr_len = data[8];
    if (9 + hdr_len > len)
        return;
    int64_t pts = -1;
    if ((flags & 0x80) && hdr_len >= 5) {
        // The 33 bits lie in five bytes with marker bits between them: hex 21 00 05 BF 21 gives
        // 65536 + 24448 + 16 = 90000, one second.
        const uint8_t *t = data + 9;
        pts = (int64_t)(((uint64_t)(t[0] & 0x0E) << 29) | ((uint64_t)t[1] << 22) |
                        ((uint64_t)(t[2] & 0xFE) << 14) | ((uint64_t)t[3] << 7) | (t[4] >> 1));
    }
    uint8_t *payload = data + 9 + hdr_len;
    int plen = len - 9 - hdr_len;
    if (pes_len != 0) {
        // The length counts from after its own field: 1000 with 5 bytes of header data leaves 992.
        // A length of 0 means unbounded, and all that was gathered is used.
        int declared = pes_len - 3 - hdr_len;
        if (declared < 0)
            return;
        if (declared < plen)
            plen = declared;    // padding after the packet
    }
    if (plen <= 0)
        return;
    // Held during the callback, which therefore must not call back into this function. The payload
    // points into the stream's buffer, which the next PES overwrites.
    std::lock_guard<std::mutex> g(p->mutex);
    if (p->cb)
        p->cb(payload, plen, s->type, pts, p->user);
}

int ts_adts_parse(const uint8_t *d, int len, ADTS_INFO *info)
{
    static const int k_rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000, 7350};
    if (len < 7 || d[0] != 0xFF || (d[1] & 0xF0) != 0xF0)
        return 0;
    int protection_absent = d[1] & 1;
    int profile = (d[2] >> 6) & 3;
    int fi = (d[2] >> 2) & 0x0F;
    int ch = ((d[2] & 1) << 2) | (d[3] >> 6);
    int frame_len = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5);
    int hlen = protection_absent ? 7 : 9;
    // k_rates has 13 entries, so an index above 12 is refused, as is a frame shorter than its own
    // header.
    if (fi > 12 || frame_len < hlen)
        return 0;
    info->header_len = hlen;
    info->frame_len = frame_len;
    info->sample_rate = k_rates[fi];
    info->channels = ch;
    int aot = profile + 1;
    // Five bits of object type, four of rate index, four of channels: type 2, index 3 (48000 Hz)
    // and 2 channels give 0x11 0x90.
    info->config[0] = (uint8_t)(aot << 3 | fi >> 1);
    info->config[1] = (uint8_t)((fi & 1) << 7 | ch << 3);
    return 1;
}
