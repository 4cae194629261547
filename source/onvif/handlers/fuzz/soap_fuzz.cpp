// libFuzzer target for the SOAP envelope and the operation readers: a
// request body POSTed to a service's path (the first byte picks the service
// and whether the device asks for credentials), handled by the request
// entry as the ONVIF task handles it: the envelope, the operation, the
// credentials (WS-Security or Digest) and the handler, which reads the
// operation's arguments, acts on the device model and answers. The model
// starts afresh for every input; answers are built whole and their sends
// fail on a connection without a socket. PullMessages is left out: it keeps
// its connection beyond the request, for a server this harness does not run.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/http.h"
#include "foundation/pps.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_subscription.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema.h"

namespace {

HTTP_SRV g_srv;
HTTP_CLN g_cln;

bool setup_once()
{
    sys_buf_init();
    if (!http_msg_buf_init(HTTP_MSG_POOL_NUM))
        return false;
    g_srv.sfd = g_srv.sfd6 = -1;
    g_srv.saddr.ipv4.sin_family = AF_INET;
    g_cln.cfd = -1;
    g_cln.p_srv = &g_srv;
    g_cln.is_ipv4 = 1;
    g_cln.peer_v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.9", &g_cln.peer_v4.sin_addr);
    g_cln.ref_count = 1;
    g_cln.ref_mutex = std::make_unique<std::mutex>();
    onvif_subscription_init();
    return true;
}

// The device as the ONVIF start leaves it (without its servers).
void fresh_device(bool need_auth)
{
    if (onvif_subscription_count() > 0) {   // the pool is costly to make: only when used
        onvif_free_pullpoint_queues();
        onvif_subscription_init();
    }
    onvif_timer_reset();
    onvif_reset_cfg();
    onvif_init_cfg();
    if (need_auth)
        g_onvif_cfg.flags |= ONVIF_CFG_NEED_AUTH;
    g_onvif_rt.http_port = 8000;
    onvif_init_network();
    onvif_link_default_configurations();
    onvif_init_capabilities();
    soap_auth_reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup_once();
    if (!ready || size < 1 || size > 256 * 1024)
        return 0;
    std::string body((const char *)data + 1, size - 1);
    if (body.find("PullMessages") != std::string::npos)
        return 0;
    fresh_device(data[0] & 0x80);
    const char *path = onvif_service_path(1 + (data[0] & 0x7F) % ONVIF_SVC_COUNT);

    std::string head = std::string("POST ") + path +
                       " HTTP/1.1\r\nHost: 192.0.2.1:8000\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    HTTP_MSG *msg = http_get_msg_buf((int)(head.size() + body.size() + 1));
    if (!msg)
        return 0;
    memcpy(msg->msg_buf, head.data(), head.size());
    msg->msg_buf[head.size()] = '\0';
    if (http_msg_parse_part1(msg->msg_buf, (int)head.size(), msg) == (int)head.size()) {
        char *b = msg->msg_buf + head.size();
        memcpy(b, body.data(), body.size());
        b[body.size()] = '\0';
        http_msg_parse_part2(b, (int)body.size(), msg);
        soap_process_request(&g_cln, msg);
    }
    http_msg_buf_free(msg);
    return 0;
}
