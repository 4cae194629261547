#pragma once
// Paging and token lists shared by the access-control services (access
// control, door control, credential, access rules, schedule): the request
// of a paged Get, the walk by reference over a model list, the walk by
// position of the white and black lists, and the run of Token children of
// the Get operations that name their objects.

#include <cstddef>

#include "foundation/xml.h"
#include "onvif/schema/onvif_schema.h"
#include "onvif/schema/onvif_schema_access.h"

enum { ONVIF_ERR_InvalidStartReference = -4022, ONVIF_ERR_TooManyItems = -4021 };

// Items a paged info or record reply holds at most.
#define ONVIF_PAGE_MAX 10

typedef struct onvif_page_request {
    onvif_record_flags flags;   // 0x1 Limit, 0x2 StartReference (given with text)
    int  Limit;
    char StartReference[100];
} onvif_page_request;

// The continuation of a walk: NextStartReference when flags bit 0.
typedef struct onvif_page_next {
    onvif_record_flags flags;
    char NextStartReference[100];
} onvif_page_next;

// Limit (leading decimal digits) and StartReference (99 characters) of the
// operation element op (null: neither given).
void onvif_read_page_request(XML_NODE *op, onvif_page_request *req);

// Paging by reference over a list whose nodes begin with their next link
// and hold their token text at token_off. The walk starts at the node whose
// token equals a given StartReference (none: ONVIF_ERR_InvalidStartReference,
// nothing taken) or at the head, hands each node to take(node, arg) and stops
// after Limit nodes when Limit is given (0 or less: after one), after max
// nodes (0: no maximum) or at the end. When it stopped early, next names the
// node that follows.
typedef void (*onvif_page_take_fn)(const void *node, void *arg);
int onvif_page_by_reference(const void *head, size_t token_off, const onvif_page_request *req, int max,
                            onvif_page_take_fn take, void *arg, onvif_page_next *next);

// The entry a StartReference of the white and black lists names: a decimal
// position (leading space, sign and digits; no digits or a negative value
// read as 0).
int onvif_page_position(const char *start_reference);

// The run of Token children of op: from the first child named "Token",
// each following sibling while it is named "Token" and has text (99
// characters kept). At most 10 are kept in out (the rest empty); returns
// the length of the whole run.
int onvif_read_token_run(XML_NODE *op, onvif_TokenList *out);
