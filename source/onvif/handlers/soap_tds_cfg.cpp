// The device service's scopes, users, remote user, hashing algorithm, relay
// outputs, storage configurations, geo location and certificate queries.
// Every check of an operation comes before its change, except where a
// partial result is the documented outcome (AddScopes, SetScopes and
// CreateUsers keep what was done before their failure).

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_discovery.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_deviceio_be.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_settings_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema_engine.h"


namespace {

// Results the handlers pass to soap_send_rly, where 0 stands for success. They are negative so
// that read_users can return either a count or one of these codes in the same int.
enum {
    ERR_TooManyScopes = -4065,
    ERR_FixedScope = -4064,
    ERR_NoScope = -4063,
    ERR_UsernameClash = -4056,
    ERR_WeakPassword = -4053,
    ERR_TooManyUsers = -4052,
    ERR_UsernameTooShort = -4050,
    ERR_UsernameMissing = -4049,
    ERR_FixedUser = -4048,
    ERR_NoConfig = -4078,
    ERR_RelayToken = -4015,
    ERR_TooManyEntries = -3943,
    ERR_Fixed = -3941,
};

// Limits the items accepted in one request, not the scope table. The handlers declare one element
// more, zero filled, so that even a full list of 100 ends with an empty item.
#define MAX_SCOPE_ITEMS 100
// A fixed-size row lets read_text_run treat the array as flat memory with a stride of 128 bytes.
// The arrays of 101 rows take 12928 bytes of stack in each scope handler that reads items.
typedef char scope_item[128];

// Returns null when either level is missing, so the loops that start from it simply run zero
// times. The node stays owned by the request tree.
XML_NODE *op_child(XML_NODE *body, const char *op, const char *child)
{
    XML_NODE *n = soap_op_node(body, op);
    return n ? xml_node_get(n, child) : nullptr;
}

// Reads the run of text elements `name` under the operation element into
// items (size bytes each, decoded), ended by an element without text.
// Returns the count, or -1 when there are more than max.
int read_text_run(XML_NODE *body, const char *op, const char *name, char *items, int size, int max)
{
    int n = 0;
    // An element without text ends the run, it is not skipped: "a", empty, "b" gives a count of 1.
    for (XML_NODE *e = op_child(body, op, name); e && e->text && e->text[0]; e = xml_node_next_same(e)) {
        // Tested before the write, so items never needs room for more than max entries. With a max
        // of 100 the 101st text gives -1, and exactly 100 are accepted.
        if (n == max)
            return -1;
        xml_decode_text(items + n * size, size, e->text);
        n++;
    }
    return n;
}

// Compares the whole text with case, and passes over free slots, which have an empty item. It
// takes no lock: its callers here already hold the discovery mutex, and a std::mutex must not be
// locked twice by one thread. The pointer leads into the shared table, so use it only under that
// lock.
onvif_scope *scope_find(const char *item)
{
    for (auto &s : g_onvif_cfg.model.scopes)
        if (s.item[0] && strcmp(s.item, item) == 0)
            return &s;
    return nullptr;
}

// Adds each item no slot holds as Configurable; -4065 when the table fills
// (what was added stays).
int scopes_add(const scope_item *items, int n)
{
    std::lock_guard<std::mutex> lock(onvif_discovery_mutex());
    for (int i = 0; i < n && items[i][0]; i++) {
        // A scope already present counts as success and keeps its type, so a fixed one stays
        // fixed. This also covers an item repeated in the request, since the first copy is stored
        // by then.
        if (scope_find(items[i]))
            continue;
        onvif_scope *s = onvif_get_idle_scope();
        if (!s)
            return ERR_TooManyScopes;
        s->type = 1;
        str_copy(s->item, items[i]);
    }
    return 0;
}

// Announces the changed scopes once the reply has gone out with result 0. By then the scope
// functions have returned and released their lock on the discovery mutex.
void hello_after(int sent)
{
    if (sent == 0)
        onvif_hello();
}

/* Scopes */

int soap_tds_GetScopes(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, build_tds_GetScopes_rly, nullptr, nullptr, header);
}

int soap_tds_AddScopes(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    scope_item items[MAX_SCOPE_ITEMS + 1] = {};
    int n = read_text_run(body, "AddScopes", "ScopeItem", items[0], sizeof(scope_item), MAX_SCOPE_ITEMS);
    // A count of -1 means the list was too long, and nothing is added then, although the first 100
    // items were read.
    int rc = n < 0 ? ERR_TooManyScopes : scopes_add(items, n);
    int sent = soap_send_rly(cln, msg, rc, build_tds_AddScopes_rly, nullptr, nullptr, header);
    hello_after(sent);
    return sent;
}

int soap_tds_SetScopes(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    scope_item items[MAX_SCOPE_ITEMS + 1] = {};
    int n = read_text_run(body, "SetScopes", "Scopes", items[0], sizeof(scope_item), MAX_SCOPE_ITEMS);
    // No count is passed, so the empty item at the end of the array is what marks the end of the
    // list.
    int rc = n < 0 ? ERR_TooManyScopes : onvif_tds_SetScopes(items);
    int sent = soap_send_rly(cln, msg, rc, build_tds_SetScopes_rly, nullptr, nullptr, header);
    hello_after(sent);
    return sent;
}

// Works in two passes under one lock: the first checks that each scope exists and is not fixed,
// the second clears them. One bad item therefore leaves the table unchanged, and no other holder
// of the mutex can alter it between the passes.
int remove_scopes(const scope_item *items, int n)
{
    std::lock_guard<std::mutex> lock(onvif_discovery_mutex());
    for (int i = 0; i < n; i++) {
        onvif_scope *s = scope_find(items[i]);
        if (!s)
            return ERR_NoScope;
        if (s->type == 0)
            return ERR_FixedScope;
    }
    for (int i = 0; i < n; i++)
        if (onvif_scope *s = scope_find(items[i]))
            memset(s, 0, sizeof(*s));
    return 0;
}

int soap_tds_RemoveScopes(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    scope_item items[MAX_SCOPE_ITEMS + 1] = {};
    int n = read_text_run(body, "RemoveScopes", "ScopeItem", items[0], sizeof(scope_item), MAX_SCOPE_ITEMS);
    int rc = n < 0 ? ERR_TooManyScopes : remove_scopes(items, n);
    // The writer is given the items from the request, not the table, because the removed scopes
    // are no longer there.
    int sent = soap_send_rly(cln, msg, rc, build_tds_RemoveScopes_rly, items, nullptr, header);
    hello_after(sent);
    return sent;
}

/* Users */

const char *level_name(int level)
{
    switch (level) {
    case ONVIF_LEVEL_ADMINISTRATOR: return "Administrator";
    case ONVIF_LEVEL_OPERATOR: return "Operator";
    case ONVIF_LEVEL_ANONYMOUS: return "Anonymous";
    case ONVIF_LEVEL_EXTENDED: return "Extended";
    default: return "User";
    }
}

// Walks the fixed user array and skips slots with an empty name, which is how delete_users leaves
// them. Passwords are not written to the reply.
int wr_users(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetUsersResponse>");
    for (const auto &u : g_onvif_cfg.users) {
        if (!u.username[0])
            continue;
        so_raw(&o, "<tds:User>");
        so_elem(&o, "tt:Username", u.username);
        so_elem(&o, "tt:UserLevel", level_name(u.level));
        so_raw(&o, "</tds:User>");
    }
    so_raw(&o, "</tds:GetUsersResponse>");
    return so_end(&o);
}

int soap_tds_GetUsers(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, wr_users, nullptr, nullptr, header);
}

// Reads the run of User elements; their count, or a negative code.
int read_users(XML_NODE *body, const char *op, onvif_user *users, int *given_pwd)
{
    int n = 0;
    for (XML_NODE *e = op_child(body, op, "User"); e; e = xml_node_next_same(e)) {
        if (n == ONVIF_MAX_USERS)
            return ERR_TooManyUsers;
        // The caller's array is not initialised, so each entry is cleared and given the user level
        // before parsing. An empty password afterwards means that none was given, which the next
        // step records.
        memset(&users[n], 0, sizeof(users[n]));
        users[n].level = ONVIF_LEVEL_USER;
        int rc = parse_tt_User(e, &users[n]);
        if (rc)
            return rc;
        given_pwd[n] = users[n].password[0] != '\0';
        n++;
    }
    return n;
}

// Checks and adds one account at a time, so accounts added before a failure stay. If the second of
// three names clashes, the first exists and the third is never looked at.
int create_users(XML_NODE *body)
{
    onvif_user req[ONVIF_MAX_USERS];
    int given[ONVIF_MAX_USERS];
    int n = read_users(body, "CreateUsers", req, given);
    if (n < 0)
        return n;
    for (int i = 0; i < n; i++) {
        // An empty name (or none) is the shortest of all: no account is
        // made of it, and the client hears so.
        if (strlen(req[i].username) <= 3)
            return ERR_UsernameTooShort;
        if (onvif_find_user(req[i].username))
            return ERR_UsernameClash;
        // An account without a password would let anybody in.
        if (!given[i])
            return ERR_WeakPassword;
        // These two are set here whatever the parser read, so an account made by a client can
        // later be changed or deleted.
        req[i].used = 1;
        req[i].fixed = 0;
        int rc = onvif_add_user(&req[i]);
        if (rc)
            return rc;
    }
    return 0;
}

int soap_tds_CreateUsers(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    int rc = create_users(body);
    return soap_send_rly(cln, msg, rc, build_tds_CreateUsers_rly, nullptr, nullptr, header);
}

// The first pass refuses the whole request if a name is unknown or belongs to a fixed account;
// only then does the second pass clear slots. No names at all is a success that changes nothing.
int delete_users(XML_NODE *body)
{
    char names[ONVIF_MAX_USERS + 1][64] = {};
    int n = read_text_run(body, "DeleteUsers", "Username", names[0], sizeof(names[0]), ONVIF_MAX_USERS);
    if (n < 0)
        return ERR_TooManyUsers;
    for (int i = 0; i < n; i++) {
        onvif_user *u = onvif_find_user(names[i]);
        if (!u)
            return ERR_UsernameMissing;
        if (u->fixed)
            return ERR_FixedUser;
    }
    for (int i = 0; i < n; i++)
        if (onvif_user *u = onvif_find_user(names[i]))
            memset(u, 0, sizeof(*u));
    return 0;
}

int soap_tds_DeleteUsers(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    int rc = delete_users(body);
    return soap_send_rly(cln, msg, rc, build_tds_DeleteUsers_rly, nullptr, nullptr, header);
}

// Accounts are matched by name, so a name cannot be changed here. All entries are checked before
// the first is altered, and one unknown or fixed account leaves the others as they were.
int set_users(XML_NODE *body)
{
    onvif_user req[ONVIF_MAX_USERS];
    int given[ONVIF_MAX_USERS];
    int n = read_users(body, "SetUser", req, given);
    if (n < 0)
        return n;
    for (int i = 0; i < n; i++) {
        onvif_user *u = onvif_find_user(req[i].username);
        if (!u)
            return ERR_UsernameMissing;
        if (u->fixed)
            return ERR_FixedUser;
    }
    for (int i = 0; i < n; i++) {
        onvif_user *u = onvif_find_user(req[i].username);
        // Without a Password element the account keeps its password.
        if (given[i])
            str_copy(u->password, req[i].password);
        // The level is always taken from the request. read_users starts from the user level, so an
        // entry that gives none sets the account to that level.
        u->level = req[i].level;
    }
    return 0;
}

int soap_tds_SetUser(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    int rc = set_users(body);
    return soap_send_rly(cln, msg, rc, build_tds_SetUser_rly, nullptr, nullptr, header);
}

int soap_tds_GetRemoteUser(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    // This is a copy, so clearing the password below keeps it out of the reply without erasing the
    // stored one.
    onvif_RemoteUser ru = g_onvif_cfg.RemoteUser;
    ru.flags = ru.Username[0] ? 0x1 : 0;
    memset(ru.Password, 0, sizeof(ru.Password));
    return soap_send_rly(cln, msg, 0, build_tds_GetRemoteUser_rly, &ru, nullptr, header);
}

int soap_tds_SetRemoteUser(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_RemoteUser &ru = g_onvif_cfg.RemoteUser;
    XML_NODE *r = op_child(body, "SetRemoteUser", "RemoteUser");
    // A request without a RemoteUser element removes the stored remote user, including its
    // password.
    if (!r) {
        memset(&ru, 0, sizeof(ru));
    } else {
        // The old name is cleared first so that an element without a Username cannot leave it in
        // place, and the flag below is then 0.
        ru.Username[0] = '\0';
        rd_text(r, "Username", ru.Username, sizeof(ru.Username));
        rd_text(r, "Password", ru.Password, sizeof(ru.Password));
        const char *d = xml_path_text(r, "UseDerivedPassword");
        ru.UseDerivedPassword = d && strcasecmp(d, "true") == 0;
        ru.flags = ru.Username[0] ? 0x1 : 0;
    }
    return soap_send_rly(cln, msg, 0, build_tds_SetRemoteUser_rly, nullptr, nullptr, header);
}

int soap_tds_SetHashingAlgorithm(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    char alg[32] = "";
    if (XML_NODE *op = soap_op_node(body, "SetHashingAlgorithm"))
        rd_text(op, "Algorithm", alg, sizeof(alg));
    // Both bits are cleared first, so the request replaces the earlier choice instead of adding to
    // it. The two searches are independent: "MD5,SHA-256" sets both bits and "SHA-256" only its
    // own.
    g_onvif_cfg.flags &= ~(uint32_t)(ONVIF_CFG_MD5 | ONVIF_CFG_SHA256);
    if (strstr(alg, "MD5"))
        g_onvif_cfg.flags |= ONVIF_CFG_MD5;
    if (strstr(alg, "SHA-256"))
        g_onvif_cfg.flags |= ONVIF_CFG_SHA256;
    // Keeps at least one algorithm enabled when the request names neither.
    if (!(g_onvif_cfg.flags & (ONVIF_CFG_MD5 | ONVIF_CFG_SHA256)))
        g_onvif_cfg.flags |= ONVIF_CFG_MD5;
    str_copy(g_onvif_cfg.model.capabilities.device.HashingAlgorithms, alg);
    return soap_send_rly(cln, msg, 0, build_tds_SetHashingAlgorithm_rly, nullptr, nullptr, header);
}

/* Relay outputs */

int soap_tds_GetRelayOutputs(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, soap_relay_outputs_rly, "tds", nullptr, header);
}

int soap_tds_SetRelayOutputSettings(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "SetRelayOutputSettings");
    char token[100] = "";
    onvif_RelayOutputSettings props;
    // Properties are read into a zeroed local and copied over as a whole, so an element left out
    // is reset and does not keep its former value.
    memset(&props, 0, sizeof(props));
    if (op) {
        rd_text(op, "RelayOutputToken", token, sizeof(token));
        parse_tt_RelayOutputSettings(xml_node_get(op, "Properties"), &props);
    }
    // An empty token, left when the operation or its token is missing, takes the same path as an
    // unknown one and gives the relay token error.
    onvif_RelayOutputNode *r = onvif_find_RelayOutput(token);
    if (r)
        r->RelayOutput.Properties = props;
    return soap_send_rly(cln, msg, r ? 0 : ERR_RelayToken, build_tds_SetRelayOutputSettings_rly, nullptr, nullptr,
                         header);
}

int soap_tds_SetRelayOutputState(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_SetRelayOutputState_Request req;
    memset(&req, 0, sizeof(req));
    parse_tds_SetRelayOutputState(soap_op_node(body, "SetRelayOutputState"), &req);
    // The relay is switched before the reply is sent; an unknown token reaches no relay and is
    // answered with an error.
    onvif_RelayOutputNode *r = onvif_find_RelayOutput(req.RelayOutputToken);
    if (r)
        onvif_relay_set_state(r, req.LogicalState);
    return soap_send_rly(cln, msg, r ? 0 : ERR_RelayToken, build_tds_SetRelayOutputState_rly, nullptr, nullptr,
                         header);
}

/* Storage configurations */

onvif_StorageConfiguration *storage_find(const char *token)
{
    onvif_StorageConfiguration *s = g_onvif_cfg.model.storage_cfg;
    while (s && strcmp(s->token, token) != 0)
        s = s->next;
    return s;
}

int wr_storage_configurations(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetStorageConfigurationsResponse>");
    for (const onvif_StorageConfiguration *s = g_onvif_cfg.model.storage_cfg; s; s = s->next) {
        // The start tag is left open here because the token attribute has to be written before the
        // closing bracket.
        so_raw(&o, "<tds:StorageConfigurations");
        so_attr(&o, "token", s->token);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tds_StorageConfiguration, &s->Data);
        so_raw(&o, "</tds:StorageConfigurations>");
    }
    so_raw(&o, "</tds:GetStorageConfigurationsResponse>");
    return so_end(&o);
}

int soap_tds_GetStorageConfigurations(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, wr_storage_configurations, nullptr, nullptr, header);
}

// The buffer is emptied before the operation is looked up, so callers may pass it uninitialised
// and still compare a valid string when the node is missing.
void read_token(XML_NODE *body, const char *op, char *token, int size)
{
    token[0] = '\0';
    if (XML_NODE *n = soap_op_node(body, op))
        rd_text(n, "Token", token, size);
}

int soap_tds_GetStorageConfiguration(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_TokenRequest req;
    read_token(body, "GetStorageConfiguration", req.Token, sizeof(req.Token));
    return soap_send_rly(cln, msg, 0, build_tds_GetStorageConfiguration_rly, &req, nullptr, header);
}

int soap_tds_CreateStorageConfiguration(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    // Keeps its value between calls but starts at 1 in each process, which is why the loop below
    // also checks the list.
    static unsigned counter = 1;
    char token[100] = "";
    auto *s = (onvif_StorageConfiguration *)onvif_node_alloc(sizeof(onvif_StorageConfiguration));
    if (s) {
        // The node is filled and named while still outside the list, so storage_find compares the
        // new token with other entries only. If token 1 is taken, the loop goes on to 2 and leaves
        // the counter at 3.
        parse_tds_StorageConfiguration(op_child(body, "CreateStorageConfiguration", "StorageConfiguration"), &s->Data);
        do
            buf_printf(s->token, sizeof(s->token), "StorageConfigurationToken_%u", counter++);
        while (storage_find(s->token));
        onvif_list_append(&g_onvif_cfg.model.storage_cfg, s);
        str_copy(token, s->token);
    }
    return soap_send_rly(cln, msg, 0, build_tds_CreateStorageConfiguration_rly, token, nullptr, header);
}

int soap_tds_SetStorageConfiguration(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    XML_NODE *sc = op_child(body, "SetStorageConfiguration", "StorageConfiguration");
    char token[100] = "";
    if (sc)
        rd_text(sc, "@token", token, sizeof(token));
    onvif_StorageConfiguration *s = storage_find(token);
    int rc = ERR_NoConfig;
    if (s) {
        // The new data is built in a zeroed local and then assigned, so it replaces the old data
        // completely. The token stays, and references to it remain valid.
        onvif_StorageConfigurationData d;
        memset(&d, 0, sizeof(d));
        parse_tds_StorageConfiguration(xml_node_get(sc, "Data"), &d);
        s->Data = d;
        rc = 0;
    }
    return soap_send_rly(cln, msg, rc, build_tds_SetStorageConfiguration_rly, nullptr, nullptr, header);
}

int soap_tds_DeleteStorageConfiguration(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    char token[100];
    read_token(body, "DeleteStorageConfiguration", token, sizeof(token));
    int rc = ERR_NoConfig;
    // pp points at the link that leads to the current node, either the list head or a next field.
    // Unlinking is then one assignment, with no special case for the first node.
    for (onvif_StorageConfiguration **pp = &g_onvif_cfg.model.storage_cfg; *pp; pp = &(*pp)->next) {
        if (strcmp((*pp)->token, token) == 0) {
            onvif_StorageConfiguration *s = *pp;
            *pp = s->next;
            free(s);
            rc = 0;
            // Leaving the loop here is required, since the loop step would otherwise go on from a
            // link whose node has changed.
            break;
        }
    }
    return soap_send_rly(cln, msg, rc, build_tds_DeleteStorageConfiguration_rly, nullptr, nullptr, header);
}

/* Geo location */

int soap_tds_GetGeoLocation(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, build_tds_GetGeoLocation_rly, nullptr, nullptr, header);
}

void free_locations(onvif_Location *l)
{
    while (l) {
        // The link is read before free, because the node may not be touched afterwards.
        onvif_Location *next = l->next;
        free(l);
        l = next;
    }
}

// Reads the run of Location elements into a new list; its length, or -1
// when memory ran out (the list is freed).
int read_locations(XML_NODE *body, const char *op, onvif_Location **out)
{
    *out = nullptr;
    int n = 0;
    for (XML_NODE *e = op_child(body, op, "Location"); e; e = xml_node_next_same(e)) {
        auto *l = (onvif_Location *)onvif_node_alloc(sizeof(onvif_Location));
        if (!l)
            continue;   // an entry without memory is skipped
        parse_tt_LocationEntity(e, &l->Location);
        onvif_list_append(out, l);
        n++;
    }
    return n;
}

int soap_tds_SetGeoLocation(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_Location *list;
    int n = read_locations(body, "SetGeoLocation", &list);
    int rc = 0;
    // The number given is compared with the limit alone, since the new list replaces the old one.
    // With a limit of 1, two locations are refused and the stored list stays.
    if (n > g_onvif_cfg.model.capabilities.device.GeoLocationEntries) {
        free_locations(list);
        rc = ERR_TooManyEntries;
    } else {
        // The model takes over the new list, so it must not be freed here. A request without
        // locations leaves the model with an empty one.
        free_locations(g_onvif_cfg.model.locations);
        g_onvif_cfg.model.locations = list;
    }
    return soap_send_rly(cln, msg, rc, build_tds_SetGeoLocation_rly, nullptr, nullptr, header);
}

// Entity and Token must both match. It returns the address of the link, not the node, so
// delete_locations can unlink through it; the address is invalid once the node that contains it is
// freed.
onvif_Location **location_find(const onvif_LocationEntity *e)
{
    for (onvif_Location **pp = &g_onvif_cfg.model.locations; *pp; pp = &(*pp)->next)
        if (strcmp((*pp)->Location.Entity, e->Entity) == 0 && strcmp((*pp)->Location.Token, e->Token) == 0)
            return pp;
    return nullptr;
}

// Checks the whole request before freeing anything, so one unknown or fixed location keeps them
// all. The given list is only read and stays with the caller.
int delete_locations(const onvif_Location *given)
{
    for (const onvif_Location *g = given; g; g = g->next) {
        onvif_Location **pp = location_find(&g->Location);
        if (!pp)
            return ERR_NoConfig;
        if ((*pp)->Location.Fixed)
            return ERR_Fixed;
    }
    for (const onvif_Location *g = given; g; g = g->next) {
        // Searched again, not remembered from the first pass, because removing a neighbour may
        // have freed the node holding the link. A location given twice is simply not found the
        // second time.
        if (onvif_Location **pp = location_find(&g->Location)) {
            onvif_Location *l = *pp;
            *pp = l->next;
            free(l);
        }
    }
    return 0;
}

int soap_tds_DeleteGeoLocation(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_Location *given;
    read_locations(body, "DeleteGeoLocation", &given);
    int rc = delete_locations(given);
    // The parsed list only served as search keys, so it is freed whether or not the deletion
    // succeeded.
    free_locations(given);
    return soap_send_rly(cln, msg, rc, build_tds_DeleteGeoLocation_rly, nullptr, nullptr, header);
}

/* Certificates: read only, from the key store. */

int build_certificates_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetCertificatesResponse>");
    for (const onvif_CertificateNode *c = g_onvif_cfg.Certificates; c; c = c->next) {
        so_raw(&o, "<tds:NvtCertificate><tt:CertificateID>");
        so_text(&o, c->Certificate.CertificateID);
        so_raw(&o, "</tt:CertificateID><tt:Certificate><tt:Data>");
        // A certificate without content is still listed, with an empty Data element, as the text
        // pointer may be null.
        so_text(&o, c->Certificate.CertificateContent.text ? c->Certificate.CertificateContent.text : "");
        so_raw(&o, "</tt:Data></tt:Certificate></tds:NvtCertificate>");
    }
    so_raw(&o, "</tds:GetCertificatesResponse>");
    return so_end(&o);
}

// Walks the same list as the certificate reply, so both name the same IDs in the same order. The
// status is the constant true for each entry.
int build_certificates_status_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetCertificatesStatusResponse>");
    for (const onvif_CertificateNode *c = g_onvif_cfg.Certificates; c; c = c->next) {
        so_raw(&o, "<tds:CertificateStatus><tt:CertificateID>");
        so_text(&o, c->Certificate.CertificateID);
        so_raw(&o, "</tt:CertificateID><tt:Status>true</tt:Status></tds:CertificateStatus>");
    }
    so_raw(&o, "</tds:GetCertificatesStatusResponse>");
    return so_end(&o);
}

int soap_tds_GetCertificates(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, build_certificates_rly, nullptr, nullptr, header);
}

int soap_tds_GetCertificatesStatus(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, build_certificates_status_rly, nullptr, nullptr, header);
}

} // namespace

// The handlers are in an unnamed namespace, so this table is how other sources reach them. A new
// operation needs a row before SOAP_OP_END, which closes the table because no length is exported
// with it.
const soap_op soap_tds_cfg_ops[] = {
    {"GetScopes", soap_tds_GetScopes, 0},
    {"AddScopes", soap_tds_AddScopes, 0},
    {"SetScopes", soap_tds_SetScopes, 0},
    {"RemoveScopes", soap_tds_RemoveScopes, 0},
    {"GetUsers", soap_tds_GetUsers, 0},
    {"CreateUsers", soap_tds_CreateUsers, 0},
    {"DeleteUsers", soap_tds_DeleteUsers, 0},
    {"SetUser", soap_tds_SetUser, 0},
    {"GetRemoteUser", soap_tds_GetRemoteUser, 0},
    {"SetRemoteUser", soap_tds_SetRemoteUser, 0},
    {"SetHashingAlgorithm", soap_tds_SetHashingAlgorithm, 0},
    {"GetRelayOutputs", soap_tds_GetRelayOutputs, 0},
    {"SetRelayOutputSettings", soap_tds_SetRelayOutputSettings, 0},
    {"SetRelayOutputState", soap_tds_SetRelayOutputState, 0},
    {"GetStorageConfigurations", soap_tds_GetStorageConfigurations, 0},
    {"GetStorageConfiguration", soap_tds_GetStorageConfiguration, 0},
    {"CreateStorageConfiguration", soap_tds_CreateStorageConfiguration, 0},
    {"SetStorageConfiguration", soap_tds_SetStorageConfiguration, 0},
    {"DeleteStorageConfiguration", soap_tds_DeleteStorageConfiguration, 0},
    {"GetGeoLocation", soap_tds_GetGeoLocation, 0},
    {"SetGeoLocation", soap_tds_SetGeoLocation, 0},
    {"DeleteGeoLocation", soap_tds_DeleteGeoLocation, 0},
    {"GetCertificates", soap_tds_GetCertificates, 0},
    {"GetCertificatesStatus", soap_tds_GetCertificatesStatus, 0},
    SOAP_OP_END,
};
