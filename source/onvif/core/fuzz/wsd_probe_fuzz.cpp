// libFuzzer target for WS-Discovery: a datagram as it arrives on the
// discovery socket, handled as the discovery thread handles it (Probe,
// Resolve, anything else) by a device with scopes and an endpoint; the
// first byte chooses the discovery mode. The answers are built whole and
// their sends fail on the socket that is not there.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_discovery.h"
#include "onvif/core/onvif_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        onvif_reset_cfg();
        for (const char *s : {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/name/IP-Camera",
                              "onvif://www.onvif.org/location/country/china"})
            onvif_add_scope(s, 0);
        strcpy(g_onvif_cfg.EndpointReference, "5f0c3a8e-1b2d-4c6e-9a7f-0123456789ab");
        g_onvif_cfg.flags |= ONVIF_CFG_HTTP;
        g_onvif_rt.http_port = 8000;
        return true;
    }();
    if (!ready || size < 1)
        return 0;
    g_onvif_cfg.network.DiscoveryMode = data[0] & 1;
    std::vector<char> buf(data + 1, data + size);
    buf.push_back('\0');
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(3702);
    inet_pton(AF_INET, "192.0.2.9", &from.sin_addr);
    wsd_arrival in{};
    in.ifindex = 1;
    inet_pton(AF_INET, "192.0.2.1", &in.local);
    onvif_probe_parse(-1, buf.data(), (int)size - 1, &from, &in);
    return 0;
}
