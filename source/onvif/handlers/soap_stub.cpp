// Interim request handling: every SOAP request is answered with the
// ActionNotSupported fault and the plain GET routes with 404, until the
// service dispatchers and their handlers take these entry points over.

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/http.h"
#include "foundation/log.h"
#include "onvif/core/onvif_device.h"
#include "onvif/handlers/soap_entry.h"
#include "foundation/str_util.h"

namespace {

// Answers HTTP requests on behalf of the device while no real service handler is attached. The
// entry points at the bottom choose a status and pass through soap_http_err_rly, which adds the
// digest challenge lines when authentication is configured, and send_reply then writes the head
// and the body to the client. The challenge is shared state: soap_http_err_rly sends it out and
// soap_http_digest_check compares against it, so both take g_challenge_lock before they create or
// read it.
std::mutex g_challenge_lock;
HTTP_AUTH_INFO g_challenge;   // realm, qop and nonce of the device's challenge

const char *reply_ctt(HTTP_MSG *msg)
{
    // The reply takes over the request's Content-Type; a null message, a missing header or an
    // empty value falls back to the SOAP 1.2 type.
    HDR_ITEM *h = msg ? http_msg_find_header(msg, "Content-Type") : nullptr;
    return (h && h->value && h->value[0]) ? h->value : "application/soap+xml";
}

int send_reply(HTTP_CLN *cln, HTTP_MSG *msg, int status, const char *reason, const char *challenge,
               const char *body, int len)
{
    char head[1024];
    int n = buf_printf(head, sizeof(head),
                       "HTTP/1.1 %d %s\r\nServer: Tovarinde onvif server %s\r\nContent-Type: %s\r\n"
                       "Content-Length: %d\r\n%sConnection: %s\r\n\r\n",
                       status, reason, "V11.3", reply_ctt(msg), body ? len : 0, challenge,
                       (cln->flags & HTTP_CLN_KEEPALIVE) ? "keep-alive" : "close");
    if (n < 0)
        return -1;
    log_print(LOG_LVL_DEBUG, "TX >> %s\r\n", head);
    // A short send counts as a failure, because the client would be left with a cut head and no
    // way to find the body.
    if (http_srv_cln_tx(cln, head, n) != n)
        return -1;
    if (body && len > 0 && http_srv_cln_tx(cln, body, len) != len)
        return -1;
    // The result counts body bytes alone, so a reply without a body returns 0 and a failure
    // returns -1.
    return body ? len : 0;
}

void ensure_challenge()
{
    // An empty nonce marks a challenge not yet made. Once made it is kept, so that a client's
    // answer can be checked against the nonce an earlier reply carried. The caller must hold
    // g_challenge_lock.
    if (!g_challenge.auth_nonce[0]) {
        str_copy(g_challenge.auth_realm, "tovarindesoft");
        str_copy(g_challenge.auth_qop, "auth");
        http_auth_new_nonce(g_challenge.auth_nonce, sizeof(g_challenge.auth_nonce));
    }
}

const char *method_name(HTTP_MSG *msg)
{
    return msg->first_word[0] ? msg->first_word : "GET";
}

} // namespace

int soap_http_rly(HTTP_CLN *cln, HTTP_MSG *msg, const char *body, int len)
{
    return send_reply(cln, msg, 200, "OK", "", body, len);
}

int soap_http_err_rly(HTTP_CLN *cln, HTTP_MSG *msg, int status, const char *reason, const char *body,
                      int len)
{
    char challenge[512] = "";
    if (onvif_flag(ONVIF_CFG_NEED_AUTH)) {
        std::lock_guard<std::mutex> g(g_challenge_lock);
        ensure_challenge();
        int n = 0;
        if (onvif_flag(ONVIF_CFG_MD5))
            n = buf_printf(challenge, sizeof(challenge),
                           "WWW-Authenticate: Digest algorithm=MD5,realm=\"%s\",qop=\"%s\",nonce=\"%s\"\r\n",
                           g_challenge.auth_realm, g_challenge.auth_qop, g_challenge.auth_nonce);
        // n is where the second line starts: 0 if MD5 is off, otherwise the length of the MD5
        // line, so with both flags on the client gets two challenges with one nonce. A negative n
        // would point before the buffer, hence the test.
        if (n >= 0 && onvif_flag(ONVIF_CFG_SHA256))
            buf_printf(challenge + n, (int)sizeof(challenge) - n,
                       "WWW-Authenticate: Digest algorithm=SHA-256,realm=\"%s\",qop=\"%s\",nonce=\"%s\"\r\n",
                       g_challenge.auth_realm, g_challenge.auth_qop, g_challenge.auth_nonce);
    }
    return send_reply(cln, msg, status, reason, challenge, body, len);
}

int soap_http_digest_check(HTTP_MSG *msg, int level)
{
    HTTP_AUTH_INFO rx{};
    if (!http_auth_header_parse(msg, &rx))
        return 0;
    for (auto &u : g_onvif_cfg.users) {
        if (!u.username[0] || strcmp(u.username, rx.auth_name) != 0)
            continue;
        // A larger number means fewer rights: for an operation of level 2, a user of level 1 goes
        // on to the digest check and a user of level 3 is refused. The first user with a matching
        // name decides.
        if (u.level > level)
            return 0;
        std::lock_guard<std::mutex> g(g_challenge_lock);
        ensure_challenge();
        return http_auth_digest_check(&rx, &g_challenge, method_name(msg), u.password);
    }
    return 0;
}

void soap_process_request(HTTP_CLN *cln, HTTP_MSG *msg)
{
    static const char fault[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:ter=\"http://www.onvif.org/ver10/error\">\r\n"
        "<s:Body>\r\n<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode>"
        "<s:Value>ter:ActionNotSupported</s:Value></s:Subcode></s:Code>"
        "<s:Reason><s:Text xml:lang=\"en\">Action Not Implemented</s:Text></s:Reason></s:Fault>"
        "</s:Body>\r\n</s:Envelope>\r\n";
    log_print(LOG_LVL_DEBUG, "%s, reason : %s\r\n", "soap_err_rly", "Action Not Implemented");
    // The length leaves out the literal's closing zero byte, which must not be counted in
    // Content-Length.
    soap_http_err_rly(cln, msg, 400, "Bad Request", fault, (int)sizeof(fault) - 1);
}

static void not_found(HTTP_CLN *cln, HTTP_MSG *msg)
{
    soap_http_err_rly(cln, msg, 404, "Not Found", nullptr, 0);
}

void onvif_GetSnapshot(HTTP_CLN *cln, HTTP_MSG *msg) { not_found(cln, msg); }
void soap_GetHttpSystemLog(HTTP_CLN *cln, HTTP_MSG *msg) { not_found(cln, msg); }
void soap_GetHttpAccessLog(HTTP_CLN *cln, HTTP_MSG *msg) { not_found(cln, msg); }
void soap_GetSupportInfo(HTTP_CLN *cln, HTTP_MSG *msg) { not_found(cln, msg); }
void soap_GetSystemBackup(HTTP_CLN *cln, HTTP_MSG *msg) { not_found(cln, msg); }
void soap_system_restored() {}
