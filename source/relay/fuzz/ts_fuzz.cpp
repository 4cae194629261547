// libFuzzer target for the MPEG-TS demultiplexer and the SRT client's
// elementary-stream splitting (NAL units, ADTS frames): any bytes, cut
// into receive chunks as SRT delivers them.
#include <cstdint>
#include <cstdlib>

#include "relay/srt_client.h"
#include "relay/ts_parser.h"

static volatile uint32_t g_sink;

static void touch(uint8_t *d, int len, const PULL_TIME *, void *)
{
    if (len < 0)
        abort();
    uint32_t s = 0;
    for (int i = 0; i < len; i++)
        s += d[i];     // every delivered byte must be readable
    g_sink = s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CSrtClient *client = [] {
        CSrtClient *c = new CSrtClient();
        c->set_video_cb(touch);
        c->set_audio_cb(touch);
        return c;
    }();
    // A fresh demultiplexer per input; the client's kept parameter sets may stay.
    ts_parser_free(&client->ts);
    ts_parser_init(&client->ts, &CSrtClient::srt_es_rx, client);
    size_t chunk = size > 0 ? 188 + data[0] % 1300 : 1316;
    for (size_t i = 0; i < size; i += chunk)
        ts_parser_parse_packet(&client->ts, data + i, (int)(size - i < chunk ? size - i : chunk));
    ADTS_INFO ai;
    ts_adts_parse(data, (int)size, &ai);
    return 0;
}
