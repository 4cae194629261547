#pragma once
// Entry points of the ONVIF request handling that the ONVIF task's router
// calls: the SOAP entry, the plain GET routes and the raw HTTP senders.

#include "foundation/http.h"

// Parses the SOAP envelope, authenticates and dispatches it; always answers.
void soap_process_request(HTTP_CLN *cln, HTTP_MSG *msg);

// 200 with the body (or none); the request's Content-Type is echoed.
int soap_http_rly(HTTP_CLN *cln, HTTP_MSG *msg, const char *body, int len);
// An error status with its reason phrase; carries the Digest challenges
// while authentication is on.
int soap_http_err_rly(HTTP_CLN *cln, HTTP_MSG *msg, int status, const char *reason,
                      const char *body, int len);
// 1 when the request's Authorization passes HTTP Digest (computed with the
// request's own method) for a user of at least the given level.
int soap_http_digest_check(HTTP_MSG *msg, int level);

// Plain GET routes.
void onvif_GetSnapshot(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetHttpSystemLog(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetHttpAccessLog(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetSupportInfo(HTTP_CLN *cln, HTTP_MSG *msg);
void soap_GetSystemBackup(HTTP_CLN *cln, HTTP_MSG *msg);
// After an accepted SystemRestore upload: the device announces itself again.
void soap_system_restored();
