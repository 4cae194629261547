// libFuzzer target for the HTTP request parser: the bytes a client sends on
// a server connection, cut into messages the way the receive threads cut
// them (message start, header end, Content-Length or the chunked coding, the
// body; a chunked body walked in two steps as it may arrive), then every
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

// A chunked body behind a header of hlen bytes at body - hlen: walked once
// whole and once in two steps (the same result either way), decoded into a
// message and read. True when it was complete; *coded is its coded length.
static bool read_chunked(char *body, int avail, int hlen, int *coded)
{
    HTTP_CHUNK_WALK whole{}, split{};
    int r = http_chunks_walk(body, avail, &whole, HTTP_MAX_CONTENT_LEN);
    int cut = avail > 0 ? (unsigned char)body[avail - 1] % (avail + 1) : 0;
    int r1 = http_chunks_walk(body, cut, &split, HTTP_MAX_CONTENT_LEN);
    int r2 = r1 == 0 ? http_chunks_walk(body, avail, &split, HTTP_MAX_CONTENT_LEN) : r1;
    if (r2 != r || (r == 1 && (split.pos != whole.pos || split.size != whole.size)))
        abort();
    if (r != 1)
        return false;
    if (whole.pos > avail || whole.size > whole.pos)
        abort();
    HTTP_MSG *msg = http_get_msg_buf(hlen + whole.size + 1);
    if (!msg)
        return false;
    memcpy(msg->msg_buf, body - hlen, (size_t)hlen);
    msg->msg_buf[hlen] = '\0';
    if (http_msg_parse_part1(msg->msg_buf, hlen, msg) != hlen)
        abort();
    std::vector<char> coded_copy(body, body + whole.pos);
    if (http_chunks_decode(coded_copy.data(), whole.pos, coded_copy.data()) != whole.size ||
        http_chunks_decode(body, whole.pos, msg->msg_buf + hlen) != whole.size ||
        memcmp(coded_copy.data(), msg->msg_buf + hlen, (size_t)whole.size) != 0)
        abort();   // decoded in place or into another buffer alike
    msg->ctt_len = whole.size;
    msg->msg_buf[hlen + whole.size] = '\0';
    http_msg_parse_part2(msg->msg_buf + hlen, whole.size, msg);
    read_request(msg);
    http_msg_buf_free(msg);
    *coded = whole.pos;
    return true;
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
        if (clen < 0 || clen > HTTP_MAX_CONTENT_LEN || (msg->chunked && (clen || msg->refuse)))
            abort();
        if (msg->chunked && msg->ctt_type != CTT_RTSP_TUNNELLED) {
            const bool whole = read_chunked(p + hlen, len - pos - hlen, hlen, &clen);
            http_msg_buf_free(msg);
            if (!whole)
                break;
            pos += hlen + clen;
            continue;
        }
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
