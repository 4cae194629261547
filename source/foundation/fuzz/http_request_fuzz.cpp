// libFuzzer target for the HTTP request parser: the bytes a client sends on
// a server connection, cut into messages the way the receive threads cut
// them (message start, header end, Content-Length, the body), then every
// reader the request handlers apply to a request: header lookups, the
// content, the Authorization value and its Digest check, the digest-uri
// match and the log masking.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/http.h"
#include "foundation/pps.h"

static void read_request(HTTP_MSG *msg)
{
    for (const char *name : {"Host", "Content-Type", "Connection", "Sec-WebSocket-Key", "x-sessioncookie",
                             "Authorization", "Content-Length"})
        http_msg_header_value(msg, name);
    const char *url = http_msg_url(msg);
    if (strlen(url) >= sizeof(msg->request_target))
        abort();
    char *body = http_get_ctt(msg);
    if (body && strlen(body) > (size_t)msg->ctt_len)
        abort();

    HTTP_AUTH_INFO rx{};
    if (http_auth_header_parse(msg, &rx)) {
        for (char *f : {rx.auth_name, rx.auth_uri, rx.auth_qop, rx.auth_nonce, rx.auth_cnonce, rx.auth_realm,
                        rx.auth_algorithm, rx.auth_ncstr, rx.auth_response})
            (void)strlen(f);   // each field terminated within its width
        HTTP_AUTH_INFO srv{};
        strcpy(srv.auth_realm, "tovarindesoft");
        strcpy(srv.auth_nonce, "0123456789ABCDEF");
        http_auth_digest_check(&rx, &srv, msg->first_word, "pw");
        http_auth_uri_match(rx.auth_uri, url);
        static HTTP_DIGEST_NONCES nonces;
        http_nonce_check(&nonces, &rx, "tovarindesoft", msg->first_word, "pw", 1000);
    }
    std::vector<char> masked(strlen(msg->msg_buf) + 1);
    http_log_mask(msg->msg_buf, masked.data(), (int)masked.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        sys_buf_init();
        return http_msg_buf_init(HTTP_MSG_POOL_NUM) != 0;
    }();
    if (!ready || size > HTTP_MAX_CONTENT_LEN)
        return 0;
    std::vector<char> in(data, data + size);
    in.push_back('\0');
    int pos = 0, len = (int)size;
    while (len - pos >= 16 && http_is_msg_start(in.data() + pos)) {
        char *p = in.data() + pos;
        int hlen = http_find_header_end(p, len - pos);
        if (hlen <= 0)
            break;
        if (hlen > len - pos)
            abort();
        HTTP_MSG *msg = http_get_msg_buf(hlen + 1);
        if (!msg)
            break;
        memcpy(msg->msg_buf, p, (size_t)hlen);
        msg->msg_buf[hlen] = '\0';
        if (http_msg_parse_part1(msg->msg_buf, hlen, msg) != hlen) {
            http_msg_buf_free(msg);
            break;
        }
        int clen = msg->ctt_len;
        if (clen < 0 || clen > HTTP_MAX_CONTENT_LEN)
            abort();
        if (msg->ctt_type == CTT_RTSP_TUNNELLED || clen > len - pos - hlen) {
            read_request(msg);   // delivered on its header alone, or left waiting for its body
            http_msg_buf_free(msg);
            break;
        }
        http_msg_buf_free(msg);
        // Received whole: parsed again in a message with room for the body.
        msg = http_get_msg_buf(hlen + clen + 1);
        if (!msg)
            break;
        memcpy(msg->msg_buf, p, (size_t)hlen);
        msg->msg_buf[hlen] = '\0';
        if (http_msg_parse_part1(msg->msg_buf, hlen, msg) != hlen)
            abort();   // the same header parsed differently
        char *body = msg->msg_buf + hlen;
        memcpy(body, p + hlen, (size_t)clen);
        body[clen] = '\0';
        http_msg_parse_part2(body, clen, msg);
        read_request(msg);
        http_msg_buf_free(msg);
        pos += hlen + clen;
    }
    return 0;
}
