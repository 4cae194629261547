// libFuzzer target for the RTSP pull client's receive side: the byte-stream
// demultiplexer (RTSP text, interleaved packets, garbage), the answer
// parser and the dialogue's handlers with their SDP readers. The first
// byte picks the dialogue state the answer arrives in.
#include <cstdint>
#include <cstring>

#include "foundation/http.h"
#include "relay/rtsp_client.h"
#include "streaming/rtsp/rtsp_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        http_msg_buf_init(HTTP_MSG_POOL_NUM);
        return rtsp_msg_pool_init(8) != 0;
    }();
    if (!ready || size < 1)
        return 0;
    CRtspClient c;
    c.state = data[0] % 9;
    c.flags |= (data[0] & 0x80) ? RCUA_F_WS : 0;
    c.track[0].setup = 1;
    size_t pos = 1;
    // Fed in pieces as reads would give them, through the same paths.
    while (pos < size) {
        size_t n = size - pos;
        if (n > 1500)
            n = 1500;
        int room = (int)c.rx.size() - 1 - c.rx_len;
        if ((int)n > room)
            n = (size_t)room;
        if (n == 0)
            break;
        memcpy(c.rx.data() + c.rx_len, data + pos, n);
        c.rx_len += (int)n;
        c.rx[(size_t)c.rx_len] = '\0';
        pos += n;
        if (c.rx_len >= 4 && c.rtsp_tcp_data_rx() < 0 && !c.is_ws())
            break;
    }
    c.rtsp_close();
    return 0;
}
