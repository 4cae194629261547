/*
 * Connects the RTSP server's table of relay operations to the media proxies and pushers. The
 * server holds a relay as an opaque pointer from proxy_get or pusher_get and hands it back to the
 * entries that take one, which cast it and forward the call. relay_install registers the table.
 */
#include "relay/relay_ops.h"

#include "relay/media_proxy.h"
#include "relay/media_pusher.h"
#include "streaming/rtsp/rtsp_relay.h"

// The cast checks nothing: p must come from proxy_get, as a pusher passed here would be used as a
// proxy.
static CMediaProxy *proxy(void *p) { return static_cast<CMediaProxy *>(p); }
static CMediaPusher *pusher(void *p) { return static_cast<CMediaPusher *>(p); }

// Static, so the address given to rtsp_set_relay_ops stays valid while the server runs. The
// designated initializers must keep the field order of RTSP_RELAY_OPS.
static const RTSP_RELAY_OPS k_relay_ops = {
    .proxy_get = [](const char *key, const RTSP_PROXY_CFG *cfg) -> void * { return media_get_proxy(key, cfg); },
    .proxy_free = media_free_proxy,
    .proxy_desc = [](void *p, RELAY_DESC *d) { proxy(p)->describe(d); },
    .proxy_fmtp =
        [](void *p, int medium, int pt, char *line) {
            if (medium == RELAY_VIDEO)
                proxy(p)->getVideoAuxSDPLine(line, pt);
            else
                proxy(p)->getAudioAuxSDPLine(line, pt);
        },
    .proxy_add_consumer = [](void *p, RELAY_CONSUMER *c) { proxy(p)->output.add_consumer(c); },
    .proxy_del_consumer = [](void *p, RELAY_CONSUMER *c) { proxy(p)->output.del_consumer(c); },

    .pusher_get = [](const char *key, const RTSP_PUSHER_CFG *cfg) -> void * { return media_get_pusher(key, cfg); },
    .pusher_free = media_free_pusher,
    .pusher_desc = [](void *p, RELAY_DESC *d) { pusher(p)->describe(d); },
    .pusher_fmtp =
        [](void *p, int medium, int pt, char *line) {
            if (medium == RELAY_VIDEO)
                pusher(p)->getVideoAuxSDPLine(line, pt);
            else
                pusher(p)->getAudioAuxSDPLine(line, pt);
        },
    .pusher_add_consumer = [](void *p, RELAY_CONSUMER *c) { pusher(p)->addConsumer(c); },
    .pusher_del_consumer = [](void *p, RELAY_CONSUMER *c) { pusher(p)->output.del_consumer(c); },
    .pusher_announce = [](void *p, const void *s, const RELAY_ANNOUNCE *a) { return pusher(p)->announce(s, a); },
    .pusher_unannounce = [](void *p, const void *s) { pusher(p)->unannounce(s); },
    .pusher_rx =
        [](void *p, int medium, uint8_t *pkt, int len) {
            // Whatever is neither video nor audio goes in as metadata here, while the fmtp entries
            // treat whatever is not video as audio.
            if (medium == RELAY_VIDEO)
                pusher(p)->videoDataRx(pkt, len);
            else if (medium == RELAY_AUDIO)
                pusher(p)->audioDataRx(pkt, len);
            else
                pusher(p)->metadataRx(pkt, len);
        },
    .pusher_start_udp = [](void *p, int vfd, int afd) { return pusher(p)->startUdp(vfd, afd); },
};

void relay_install() { rtsp_set_relay_ops(&k_relay_ops); }
