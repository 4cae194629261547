#pragma once
// What the five access-control services (access control, door control,
// credential, access rules, schedule) share when they answer from the
// model's lists: the two ways of paging a Get…List / Get…InfoList reply,
// the run of Token elements of the Get… operations that name their
// objects, and the copies a list reply is written from.
//
// The lists are the model's singly linked lists whose nodes begin with
// their next link (onvif_AccessPointNode, onvif_AreaNode, onvif_DoorNode,
// onvif_CredentialNode, onvif_AccessProfileNode, onvif_ScheduleNode,
// onvif_SpecialDayGroupNode, onvif_CredentialIdentifierItem). What the model
// keeps beside each schema record rides in the node: the access point's
// enabled bit (state 0x1), the door's DoorState and pending return, the
// credential's and the schedule's State. Functions here take the list head
// and the offset of the node's token (offsetof(onvif_DoorNode, Door.token)),
// never change a list, and run on the ONVIF task only.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/xml.h"
#include "onvif/schema/onvif_schema_access.h"

// MaxLimit that every access-control service announces: no reply carries
// more entries than this, and no request may name more tokens.
#define ONVIF_AC_MAX_LIMIT 10

// Faults every access-control service answers.
enum {
    ONVIF_ERR_InvalidArgs = -3987,
    ONVIF_ERR_TooManyItems = -4021,
    ONVIF_ERR_InvalidStartReference = -4022,
};

// The request of a paged Get.
struct onvif_page_request {
    uint32_t flags;               // 0x1 Limit given, 0x2 StartReference given
    int32_t  Limit;
    char     StartReference[256];
};

// Limit (the decimal value of its leading sign and digits) and StartReference
// (decoded like every request text, at most 255 characters) of the operation
// element; each counts as given
// when the element is there with text. A null element gives an empty request.
void onvif_read_page_request(XML_NODE *op, onvif_page_request *req);

// Where one page of a list lies.
struct onvif_page_span {
    const void *first;       // the page's first entry; null when the page is empty
    int         count;       // entries on the page, from first on in list order
    const void *following;   // the entry the next page starts with; null when
                             // the page reaches the end of the list
};

// Paging by reference. The page starts at the first entry whose token
// equals StartReference (ONVIF_ERR_InvalidStartReference when none does,
// also on an empty list) or at the head when none is given, and ends after
// Limit entries when Limit is given (a Limit of 0 or less still takes one
// entry), after `max` entries when max > 0, or at the end of the list.
// Returns 0 or ONVIF_ERR_InvalidStartReference.
int onvif_page_by_reference(const void *head, size_t token_off, const onvif_page_request *req, int max,
                            onvif_page_span *span);

// NextStartReference of a page: the following entry's token with its flag
// set, or the flag cleared and the text emptied when the page ends the list.
void onvif_page_next_reference(const onvif_page_span *span, size_t token_off, uint32_t *flags, uint32_t bit,
                               char *ref, size_t ref_size);

// Copies of the page's nodes (node_size bytes each), linked in page order,
// for a reply writer that walks a list to its end. Null for an empty page
// and when memory runs out (*err is then ONVIF_ERR_OutofMemory, else 0):
// a reply is never sent with entries silently missing. Free with
// onvif_page_free_copies.
void *onvif_page_copy(const onvif_page_span *span, size_t node_size, int *err);
void onvif_page_free_copies(void *head);

// Paging by position (GetWhitelist, GetBlacklist). StartReference is the
// position to start from, counted from 0 over the whole list: leading white
// space, an optional sign and the leading digits (no digits and a negative
// value read as 0). From there every entry that `pass` accepts is handed to
// `take` until Limit entries were taken (when Limit is given; a Limit of 0
// or less takes one) or the list ends; entries `pass` refuses count for
// nothing. A negative result of `take` ends the walk and is returned.
// When the walk stopped by Limit and an entry follows, NextStartReference is
// that entry's position ("%d") and `*flags` gets `bit`.
int onvif_page_by_position(const void *head, const onvif_page_request *req,
                           const std::function<bool(const void *node)> &pass,
                           const std::function<int(const void *node)> &take, uint32_t *flags, uint32_t bit, char *ref,
                           size_t ref_size);

// The run of Token elements of a Get… by tokens: from the first child of op
// named "Token" up to the first sibling that is not a Token or has no text,
// each token decoded and cut to 99 characters. At most ONVIF_AC_MAX_LIMIT are kept (the
// rest of the list is emptied); a longer run gives ONVIF_ERR_TooManyItems
// when `strict`, else the tokens after the tenth are ignored. Returns the
// number kept or ONVIF_ERR_TooManyItems.
int onvif_read_token_list(XML_NODE *op, bool strict, onvif_TokenList *list);

// The entries the tokens name, in request order: a token that names nothing
// is skipped, a token given twice yields its entry twice, at most `max`
// entries. Returns the number written to out.
int onvif_select_by_tokens(const onvif_TokenList *list, const void *head, size_t token_off, const void **out,
                           int max);

