// Request authentication: who may call which operation, the WS-Security
// UsernameToken check and HTTP Digest with the device's challenge.
//
// Access follows the ONVIF default access classes: Administrator for users,
// security, network and system maintenance; Operator for actuation and
// configuration writes; User for reads, stream and snapshot addresses and
// events. A level number passes when it is not greater than the required
// one (Administrator 0 .. User 2); Anonymous and Extended pass nothing that
// needs credentials.
//
// Lock order: g_auth_lock is a leaf.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <map>
#include <utility>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "foundation/xs_time.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

const char k_realm[] = "tovarindesoft";
// UsernameToken Created may differ from the host clock by this much either
// way. The device clock is the host's (SetSystemDateAndTime does not move
// it), so a client that never synchronises with it keeps its own offset,
// and one that sends its local time marked as UTC is off by its zone (-12
// to +14 hours). Replays inside the window are refused by the memory
// below, not by the window.
constexpr int64_t k_created_window = 24 * 3600;
// Past SOAP_SEEN_TOKENS_MAX live tokens the oldest is forgotten and raises
// g_seen_floor.
constexpr size_t k_seen_max = SOAP_SEEN_TOKENS_MAX;

// An accepted token: its Created time and its password digest, which binds
// the nonce, the Created text and the password. A client may reuse a nonce
// with a new Created (a new digest); only the exact token is a replay.
using seen_token = std::pair<int64_t, std::array<unsigned char, SHA1_DIGEST_LEN>>;

// Where and when a token was first accepted. Some clients keep one nonce for
// a session and write Created to the millisecond, so requests in one
// millisecond carry the same token (a quick server answers such a client
// two or three times in one millisecond): repeats are taken from the same
// address within k_repeat_ms of the first, at most k_repeat_max of them.
// Taking them opens nothing to an eavesdropper: a TCP peer cannot send from
// an address it does not hold, and whoever holds the client's address and
// sees its plain HTTP within that second can take over the client's
// connection anyway.
constexpr uint64_t k_repeat_ms = 1000;
constexpr int k_repeat_max = 7;
struct peer_addr {
    uint8_t family = 0;   // 0: unknown, never matches
    uint8_t addr[16] = {};
    bool operator==(const peer_addr &o) const { return family && family == o.family && !memcmp(addr, o.addr, 16); }
};
struct seen_info {
    peer_addr peer;
    uint64_t  first_ms = 0;   // monotonic
    int       repeats = 0;
};

std::mutex           g_auth_lock;
HTTP_DIGEST_NONCES   g_nonces;              // Digest nonces and the answers taken on them
int                  g_stale_pending;       // the next challenge says stale=true
std::map<seen_token, seen_info> g_seen;    // ordered by Created: expiry takes from the front
int64_t              g_seen_floor = INT64_MIN;   // Created at or before this: maybe forgotten

// Operations open to everybody.
const char *const k_open_ops[] = {
    "GetCapabilities", "GetServices", "GetServiceCapabilities", "GetSystemDateAndTime",
    "GetEndpointReference", "GetWsdlUrl", "GetHostname",
};

// Operations reserved to an Administrator: users, security, network and
// system maintenance (and the secrets among the reads).
const char *const k_admin_ops[] = {
    // users and access policy
    "GetUsers", "CreateUsers", "DeleteUsers", "SetUser", "GetRemoteUser", "SetRemoteUser",
    "GetAccessPolicy", "SetAccessPolicy", "SetHashingAlgorithm",
    // system maintenance
    "SystemReboot", "SetSystemFactoryDefault", "UpgradeSystemFirmware", "StartFirmwareUpgrade",
    "StartSystemRestore", "RestoreSystem", "GetSystemBackup", "GetSystemLog", "GetSystemUris",
    "GetSystemSupportInformation", "SetSystemDateAndTime",
    // discovery and scopes
    "SetScopes", "AddScopes", "RemoveScopes", "SetDiscoveryMode", "SetRemoteDiscoveryMode",
    "SetDPAddresses",
    // network
    "SetNetworkInterfaces", "SetHostname", "SetHostnameFromDHCP", "SetNetworkProtocols",
    "SetNetworkDefaultGateway", "SetDNS", "SetDynamicDNS", "SetNTP", "SetZeroConfiguration",
    "SetIPAddressFilter", "AddIPAddressFilter", "RemoveIPAddressFilter", "ScanAvailableDot11Networks",
    "SetDot1XConfiguration", "CreateDot1XConfiguration", "DeleteDot1XConfiguration",
    // storage, geo location
    "CreateStorageConfiguration", "SetStorageConfiguration", "DeleteStorageConfiguration",
    "SetGeoLocation", "DeleteGeoLocation",
    // certificates of the device service
    "CreateCertificate", "LoadCertificates", "LoadCertificateWithPrivateKey", "DeleteCertificates",
    "SetCertificatesStatus", "GetCertificateInformation", "SetClientCertificateMode", "LoadCACertificates",
    "GetPkcs10Request",
};

// Event operations: a User may subscribe and pull.
const char *const k_user_event_ops[] = {
    "CreatePullPointSubscription", "PullMessages", "Subscribe", "Unsubscribe", "Renew",
    "SetSynchronizationPoint", "Seek",
};

bool name_in(const char *op, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (xml_name_cmp(op, list[i]) == 0)
            return true;
    return false;
}
#define NAME_IN(op, list) name_in((op), (list), sizeof(list) / sizeof((list)[0]))

// The name without its namespace prefix.
const char *local_name(const char *op)
{
    const char *c = strchr(op, ':');
    return c ? c + 1 : op;
}

const onvif_user *user_for(const char *name, int level)
{
    for (const auto &u : g_onvif_cfg.users) {
        if (!u.username[0] || strcmp(u.username, name) != 0)
            continue;
        return u.level <= level ? &u : nullptr;
    }
    return nullptr;
}

// 1 when Created is a time inside the window around now (into *t).
int token_created_ok(const char *created, int64_t now, int64_t *t)
{
    return parse_xs_dateTime(created, t) && *t >= now - k_created_window && *t <= now + k_created_window;
}

peer_addr peer_of(const struct sockaddr_storage *ss)
{
    peer_addr p;
    if (!ss)
        return p;
    if (ss->ss_family == AF_INET) {
        p.family = AF_INET;
        memcpy(p.addr, &((const sockaddr_in *)ss)->sin_addr, 4);
    } else if (ss->ss_family == AF_INET6) {
        p.family = AF_INET6;
        memcpy(p.addr, &((const sockaddr_in6 *)ss)->sin6_addr, 16);
    }
    return p;
}

// 1 when the token (Created t, password digest) was not accepted before, or
// is a repeat taken from the same peer soon after; it is remembered until
// its Created leaves the window. Only looked at (remember 0), it passes
// when it was not accepted before, and nothing is remembered. A token at or
// before the floor is refused: its twin may have been forgotten to make room.
int token_fresh(int64_t t, const unsigned char *digest, int64_t now, const peer_addr &peer, int remember)
{
    seen_token tok{t, {}};
    memcpy(tok.second.data(), digest, SHA1_DIGEST_LEN);
    uint64_t now_ms = sys_monotonic_ms();
    std::lock_guard<std::mutex> g(g_auth_lock);
    while (!g_seen.empty() && g_seen.begin()->first.first < now - k_created_window)
        g_seen.erase(g_seen.begin());
    if (t <= g_seen_floor)
        return 0;
    if (!remember)
        return g_seen.count(tok) ? 0 : 1;
    auto [it, added] = g_seen.try_emplace(tok, seen_info{peer, now_ms, 0});
    if (!added) {
        seen_info &s = it->second;
        if (s.repeats >= k_repeat_max || !(s.peer == peer) || now_ms - s.first_ms > k_repeat_ms)
            return 0;
        s.repeats++;
        return 1;
    }
    if (g_seen.size() > k_seen_max) {
        g_seen_floor = std::max(g_seen_floor, g_seen.begin()->first.first);
        g_seen.erase(g_seen.begin());
    }
    return 1;
}

// The account of the request being handled (the ONVIF task only).
soap_caller g_caller = {{0}, -1};

void set_caller(const onvif_user *u)
{
    str_copy(g_caller.name, u->username);
    g_caller.level = u->level;
}

} // namespace

int soap_auth_exempt(const char *op)
{
    return op && NAME_IN(op, k_open_ops) ? 1 : 0;
}

int soap_auth_level(const char *op, int service)
{
    if (!op)
        return ONVIF_LEVEL_ADMINISTRATOR;
    if (soap_auth_exempt(op))
        return -1;
    if (service == ONVIF_SVC_SECURITY || NAME_IN(op, k_admin_ops))
        return ONVIF_LEVEL_ADMINISTRATOR;
    if (NAME_IN(op, k_user_event_ops))
        return ONVIF_LEVEL_USER;
    const char *n = local_name(op);
    if (strncasecmp(n, "Get", 3) == 0 || strncasecmp(n, "Find", 4) == 0)
        return ONVIF_LEVEL_USER;
    return ONVIF_LEVEL_OPERATOR;
}

int soap_auth_challenges(char *out, int size)
{
    // One challenge per enabled algorithm, MD5 first, on one fresh nonce.
    static const struct { uint32_t flag; const char *algorithm; } k_offers[] = {
        {ONVIF_CFG_MD5, "MD5"}, {ONVIF_CFG_SHA256, "SHA-256"}};
    HTTP_AUTH_INFO challenge{};
    str_copy(challenge.auth_realm, k_realm);
    str_copy(challenge.auth_qop, "auth");
    int stale;
    {
        std::lock_guard<std::mutex> g(g_auth_lock);
        stale = g_stale_pending;
        g_stale_pending = 0;
        if (!http_nonce_make(&g_nonces, challenge.auth_nonce, sizeof(challenge.auth_nonce), http_now_sec())) {
            log_fn_limited(LOG_LVL_ERROR, "no nonce\r\n");
            out[0] = '\0';
            return 0;
        }
    }
    out[0] = '\0';
    int n = 0;
    for (const auto &o : k_offers) {
        if (!onvif_flag(o.flag))
            continue;
        int m = http_auth_challenge_line(out + n, size - n, &challenge, o.algorithm, stale);
        if (m < 0) {
            out[n] = '\0';
            break;
        }
        n += m;
    }
    return n;
}

int soap_http_digest_check(HTTP_MSG *msg, int level, const onvif_user **who)
{
    HTTP_AUTH_INFO rx;
    memset(&rx, 0, sizeof(rx));
    if (!http_auth_header_parse(msg, &rx))
        return 0;
    const onvif_user *u = user_for(rx.auth_name, level);
    if (!u || !http_auth_uri_match(rx.auth_uri, msg->request_target))
        return 0;
    const char *method = msg->first_word[0] ? msg->first_word : "POST";
    std::lock_guard<std::mutex> g(g_auth_lock);
    int r = http_nonce_check(&g_nonces, &rx, k_realm, method, u->password, http_now_sec());
    if (r == HTTP_NONCE_STALE)
        g_stale_pending = 1;
    if (r != HTTP_NONCE_OK)
        return 0;
    if (who)
        *who = u;
    return 1;
}

// The UsernameToken check; remember 0 only looks (the token stays good for
// a request that needs it).
static int username_token_ok(XML_NODE *security, int level, const struct sockaddr_storage *peer,
                             const onvif_user **who, int remember)
{
    XML_NODE *tok = security ? xml_node_get(security, "UsernameToken") : nullptr;
    if (!tok)
        return 0;
    const char *name_raw = xml_child_text(tok, "Username");
    const char *pwd = xml_child_text(tok, "Password");
    const char *nonce_b64 = xml_child_text(tok, "Nonce");
    const char *created = xml_child_text(tok, "Created");
    if (!name_raw || !pwd || !nonce_b64 || !created)
        return 0;
    const char *type = xml_attr_value(xml_node_get(tok, "Password"), "Type");
    if (!type || !type[0])
        return 0;

    char name[100];
    xml_decode_text(name, sizeof(name), name_raw);
    const onvif_user *u = user_for(name, level);
    if (!u)
        return 0;

    unsigned char nonce[200];
    int nlen = base64_decode(nonce_b64, (int)strlen(nonce_b64), nonce, sizeof(nonce));
    if (nlen <= 0)
        return 0;
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, nonce, (uint32_t)nlen);
    sha1_update(&ctx, created, (uint32_t)strlen(created));
    sha1_update(&ctx, u->password, (uint32_t)strlen(u->password));
    unsigned char dig[SHA1_DIGEST_LEN];
    sha1_final(&ctx, dig);
    char expect[64];
    base64_encode(dig, sizeof(dig), expect, sizeof(expect));
    if (strcmp(expect, pwd) != 0)
        return 0;

    // A token is good once, and only near the host's time.
    int64_t t = 0, now = (int64_t)time(nullptr);
    if (!token_created_ok(created, now, &t)) {
        log_fn_limited(LOG_LVL_WARN, "Created out of range\r\n");
        return 0;
    }
    if (!token_fresh(t, dig, now, peer_of(peer), remember)) {
        log_fn_limited(LOG_LVL_WARN, "token replayed\r\n");
        return 0;
    }
    if (who)
        *who = u;
    return 1;
}

int soap_check_username_token(XML_NODE *security, int level, const struct sockaddr_storage *peer,
                              const onvif_user **who)
{
    return username_token_ok(security, level, peer, who, 1);
}

// Credentials passed on the connection: it keeps its place in the pool.
static void trust(HTTP_CLN *cln)
{
    if (cln)
        http_cln_set_trusted(cln);
}

// The Security element of a SOAP envelope, or null.
static XML_NODE *soap_security(XML_NODE *envelope)
{
    XML_NODE *hdr = envelope ? xml_node_get(envelope, "Header") : nullptr;
    return hdr ? xml_node_get(hdr, "Security") : nullptr;
}

// A token is only looked at here: a client may send the same token with its
// next request, one that needs it. A Digest answer is spent as usual (a
// client answers each request afresh).
void soap_auth_note(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *envelope)
{
    XML_NODE *sec = soap_security(envelope);
    if ((sec && username_token_ok(sec, ONVIF_LEVEL_USER, nullptr, nullptr, 0)) ||
        (!sec && msg && http_msg_header_value(msg, "Authorization") && soap_http_digest_check(msg, ONVIF_LEVEL_USER)))
        trust(cln);
}

int soap_auth_check(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *envelope, const char *op, int level)
{
    if (level < 0) {
        soap_auth_note(cln, msg, envelope);
        return 1;
    }
    int status = 401;
    XML_NODE *sec = soap_security(envelope);
    const onvif_user *who = nullptr;
    if (sec) {
        status = 400;
        struct sockaddr_storage local, peer;
        bool have_peer = cln && http_cln_local_addr(cln, &local, &peer);
        if (soap_check_username_token(sec, level, have_peer ? &peer : nullptr, &who)) {
            set_caller(who);
            trust(cln);
            return 1;
        }
    }
    if (soap_http_digest_check(msg, level, &who)) {
        set_caller(who);
        trust(cln);
        return 1;
    }
    log_print(LOG_LVL_DEBUG, "%s\r\n", op);
    soap_err_rly(cln, msg, "s:Sender", "ter:NotAuthorized", nullptr, "Sender not Authorized", nullptr, status,
                 "Not Authorized");
    return 0;
}

const soap_caller *soap_current_caller()
{
    return &g_caller;
}

void soap_caller_reset()
{
    g_caller = soap_caller{};
    g_caller.level = -1;
}

void soap_auth_reset()
{
    std::lock_guard<std::mutex> g(g_auth_lock);
    g_seen.clear();
    g_seen_floor = INT64_MIN;
    http_nonce_reset(&g_nonces);
    g_stale_pending = 0;
}
