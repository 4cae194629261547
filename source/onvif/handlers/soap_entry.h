#pragma once
// ONVIF request handling: the SOAP entry with its service routing and
// operation tables, request authentication, the reply and fault senders,
// the device error code table and the plain GET routes.
//
// Adding a service or an operation: write the handlers (soap_handler_fn)
// in the service's own file, list them in a `const soap_op soap_<svc>_ops[]`
// table ended by SOAP_OP_END, declare the table below and name it in the
// service table of soap_entry.cpp (k_op_tables). A service may have several
// tables (the device service has one per group of operations).

#include <cstdint>

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "onvif/schema/onvif_schema.h"

/*************************************************************************
 * Handlers and operation tables
 *************************************************************************/

// Every SOAP handler: (connection, request, Body element, first Header
// element or null). It logs its own name at DEBUG, reads the operation
// element (soap_op_node), works on the device model and answers exactly
// once through soap_send_rly (or one of the senders below). The result is
// informational; the entry ignores it.
typedef int (*soap_handler_fn)(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header);

// Who may call an operation when authentication is on. BY_NAME (the zero
// value) lets soap_auth_level decide from the operation's name.
enum soap_access {
    SOAP_ACC_BY_NAME = 0,
    SOAP_ACC_OPEN,        // no credentials needed
    SOAP_ACC_USER,        // reads, stream and snapshot addresses, events
    SOAP_ACC_OPERATOR,    // actuation and configuration writes
    SOAP_ACC_ADMIN,       // users, security, network, system maintenance
};

struct soap_op {
    const char     *name;     // operation element name, compared with xml_name_cmp
    soap_handler_fn fn;
    int             access;   // soap_access
};
#define SOAP_OP_END { nullptr, nullptr, 0 }

// Operation tables of the services (each in its service's file).
extern const soap_op soap_tds_ops[];        // device: system, time, capabilities
extern const soap_op soap_tds_cfg_ops[];    // device: scopes, users, relays, storage, geo, certificates
extern const soap_op soap_tds_net_ops[];    // device: network settings
extern const soap_op soap_trt_ops[];        // media
extern const soap_op soap_tr2_ops[];        // media2
extern const soap_op soap_tptz_ops[];       // PTZ
extern const soap_op soap_timg_ops[];       // imaging
extern const soap_op soap_tmd_ops[];        // device IO
extern const soap_op soap_tev_ops[];        // events
extern const soap_op soap_trc_ops[];        // recording
extern const soap_op soap_tse_ops[];        // search
extern const soap_op soap_trp_ops[];        // replay
extern const soap_op soap_tcr_ops[];        // credential
extern const soap_op soap_tar_ops[];        // access rules
extern const soap_op soap_tsc_ops[];        // schedule
extern const soap_op soap_tan_ops[];        // analytics
extern const soap_op soap_trv_ops[];        // receiver
extern const soap_op soap_tpv_ops[];        // provisioning
extern const soap_op soap_tth_ops[];        // thermal
extern const soap_op soap_tac_ops[];        // access control
extern const soap_op soap_tdc_ops[];        // door control
extern const soap_op soap_tas_ops[];        // advanced security

// Answers a PullMessages request that waited for events (the front door's
// pull answer, called on the ONVIF task).
void soap_tev_answer_pull(HTTP_CLN *cln, const onvif_PullMessages_arg *req);

// Every handler logs its own name at DEBUG on entry.
#define SOAP_LOG_ENTRY() log_print(LOG_LVL_DEBUG, "%s\r\n", __func__)

// The first child of the Body named op (the operation element), or null.
XML_NODE *soap_op_node(XML_NODE *body, const char *op);

/*************************************************************************
 * Entry and routing
 *************************************************************************/

// Parses the SOAP envelope, authenticates and dispatches it. Answers once;
// a body that is not a SOAP envelope with an operation gets no answer.
void soap_process_request(HTTP_CLN *cln, HTTP_MSG *msg);
// The service number whose dispatcher a request target selects, or 0.
int soap_route_service(const char *target);
// 1 when the operation element (the Body's first child) belongs to the
// device service namespace.
int soap_is_device_ns(XML_NODE *body);
// 0 when every value an operation that keeps what it is sent (Create, Set,
// Add, Modify, Configure, Subscribe) carries fits the ONVIF type and the
// field that keeps it; else the code of the fault to answer instead of
// running the handler (names and tokens: 64 characters).
int soap_check_text_limits(XML_NODE *op);

/*************************************************************************
 * Authentication
 *************************************************************************/

// The onvif_user_level a caller needs at least for an operation of a
// service (-1: open to everybody), from the operation's name.
int soap_auth_level(const char *op, int service);
// 1 when the operation needs no credentials.
int soap_auth_exempt(const char *op);
// 1 may proceed; 0 refused, and the NotAuthorized fault has been sent.
// Credentials that pass make the connection trusted (soap_auth_note).
int soap_auth_check(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *envelope, const char *op, int level);
// A request that needs no credentials (an open operation, or any operation
// with authentication off) may still carry them: when they pass for any
// user, the connection is trusted, so its client keeps its place in the
// HTTP server's pool against strangers. Nothing else follows from them.
void soap_auth_note(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *envelope);
// 1 when the Security element carries a valid UsernameToken of a user of
// at least the level, Created within a day of the host clock and not
// accepted before (a nonce may come again with a new Created). The exact
// token is taken again from the same peer address within a second of its
// first acceptance, up to 7 times (a client that sends several requests in
// one millisecond); a null peer never repeats. who (may be null) gets the
// user on success.
int soap_check_username_token(XML_NODE *security, int level, const struct sockaddr_storage *peer = nullptr,
                              const onvif_user **who = nullptr);
// 1 when the request's Authorization passes HTTP Digest (computed with the
// request's own method, digest-uri naming the target) for a user of at
// least the given level. A right answer to a nonce that is no longer good
// for it (too old, or spent: see HTTP_DIGEST_NONCES) fails and marks the
// next challenge stale. who (may be null) gets the user on success.
int soap_http_digest_check(HTTP_MSG *msg, int level, const onvif_user **who = nullptr);

// The account a request was accepted for, set by the authentication before
// the handler runs (the ONVIF task only). While authentication is off, or
// for an operation open to everybody, the name is empty and the level -1:
// callers are not told apart then.
struct soap_caller {
    char name[100];
    int  level;   // onvif_user_level, -1 none
};
const soap_caller *soap_current_caller();
// Forgets the caller (the entry, before each request).
void soap_caller_reset();
// Accepted UsernameTokens remembered against replay; past this many whose
// Created is still accepted, every token as old as the one forgotten is refused.
#define SOAP_SEEN_TOKENS_MAX 8192
// Forgets the UsernameTokens seen and the Digest nonces (tests).
void soap_auth_reset();
// The WWW-Authenticate lines of the device's Digest challenge (MD5 and/or
// SHA-256 as the settings enable) on a fresh nonce into out; stale=true
// once after a right answer to a nonce no longer good. Returns the length.
int soap_auth_challenges(char *out, int size);

/*************************************************************************
 * Replies and faults
 *************************************************************************/

// Replies grow as their writers need, up to this size.
#define SOAP_RLY_MAX_SIZE (64 * 1024 * 1024)
#define SOAP_FAULT_ACTION "http://www.w3.org/2005/08/addressing/soap/fault"

// The reply of a handler: a non-zero code becomes its fault; else the
// writer's body inside the envelope (a negative writer result becomes that
// code's fault). The writer runs with the device's codec context for the
// connection; one that runs out of space runs again with twice the space
// (so it must change nothing until it succeeds). 0 sent (a fault
// included), -4096 sending failed.
int soap_send_rly(HTTP_CLN *cln, HTTP_MSG *msg, int code, soap_build_fn writer, const void *argv,
                  const char *action, XML_NODE *header);
// XML declaration, envelope start tag and the reply Header into buf
// (size bytes). Returns the length, or -1 when it did not fit.
int soap_build_envelope_head(char *buf, int size, const char *action, XML_NODE *header);

// 200 with the body (or none); the request's Content-Type is echoed.
int soap_http_rly(HTTP_CLN *cln, HTTP_MSG *msg, const char *body, int len);
// An error status with its reason phrase; carries the Digest challenges
// while authentication is on.
int soap_http_err_rly(HTTP_CLN *cln, HTTP_MSG *msg, int status, const char *reason,
                      const char *body, int len);
int soap_err_rly(HTTP_CLN *cln, HTTP_MSG *msg, const char *code, const char *subcode,
                 const char *subcode2, const char *reason, const char *action, int status,
                 const char *status_text);
int soap_not_implemented_rly(HTTP_CLN *cln, HTTP_MSG *msg);
// The fault of a device error code (not-implemented outside the table).
int soap_err_code_rly(HTTP_CLN *cln, HTTP_MSG *msg, int code);

// A reply writer whose argument is the name of one empty response element.
int soap_empty_elem_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *name);

// One row of the device error code table.
struct soap_fault_info {
    const char *code;
    const char *subcode;
    const char *subcode2;   // null: none
    const char *reason;
    int         with_action; // the fault carries the addressing fault action
};
// The row of a device error code (-4096..-3891), or null.
const soap_fault_info *soap_fault_lookup(int code);

/*************************************************************************
 * Plain GET routes
 *************************************************************************/

void onvif_GetSnapshot(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetHttpSystemLog(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetHttpAccessLog(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetSupportInfo(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetSystemBackup(HTTP_CLN *cln, HTTP_MSG *msg);
// The level a plain route needs (system log and backup routes: Administrator).
int soap_route_level(const char *target);
// After an accepted SystemRestore upload: the device announces itself again
// (Hello 3 s later, through the timer list).
void soap_system_restored();

/*************************************************************************
 * Device service helpers shared by its handler files
 *************************************************************************/

// "scheme://host:port/path" for this connection (https and its port over
// TLS, IPv6 hosts bracketed) into out (256 bytes).
void soap_cln_url(HTTP_CLN *cln, const char *path, char *out, int size);
// The GetRelayOutputs answer of the device ("tds") or device IO ("tmd")
// service; argv is that prefix.
int soap_relay_outputs_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
// Hello and Bye of WS-Discovery, scheduled on the timer list.
void soap_schedule_hello(uint32_t after_secs);
void soap_schedule_bye(uint32_t after_secs);
