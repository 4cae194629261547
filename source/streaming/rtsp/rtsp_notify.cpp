// HTTP notification hooks: the form each hook receives.

#include "streaming/rtsp/rtsp_notify.h"

#include <arpa/inet.h>

#include <cstdio>

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtsp_session.h"

int rtsp_http_notify(RSUA *p_rua, int type)
{
    static const char *const calls[RTSP_NOTIFY_NUM] = {"connect", "play", "publish", "done"};
    if (type < 0 || type >= RTSP_NOTIFY_NUM || g_rtsp_cfg.notify.url[type][0] == '\0')
        return 1;

    char addr[INET6_ADDRSTRLEN] = "";
    if (p_rua->v6_peer)
        inet_ntop(AF_INET6, &p_rua->peer6.sin6_addr, addr, sizeof(addr));
    else
        inet_ntop(AF_INET, &p_rua->peer4.sin_addr, addr, sizeof(addr));
    char id[16];
    snprintf(id, sizeof(id), "%d", (int)rtsp_get_rua_index(p_rua));

    // Values are percent-encoded so that a URL with '&' or '=' cannot add
    // or change form fields. The leading "protocol=rtsp&" plus the separator
    // of the first field gives the "&&" that hook receivers already parse.
    char body[1024] = "protocol=rtsp&";
    const char *fields[][2] = {
        {"call", calls[type]}, {"addr", addr}, {"clientid", id}, {"url", p_rua->url}, {"name", p_rua->media.path},
    };
    for (const auto &f : fields) {
        if (http_form_add(body, sizeof(body), f[0], f[1]) < 0) {
            log_fn(LOG_LVL_ERROR, "notify body too long\r\n");
            return 0;
        }
    }

    HTTP_NOTIFY notify{};
    notify.notify_method = (int)g_rtsp_cfg.notify.method;
    for (int i = 0; i < RTSP_NOTIFY_NUM; i++)
        str_copy(notify.url[i], g_rtsp_cfg.notify.url[i]);
    return http_notify_handler(type, &notify, body) == 200;
}
