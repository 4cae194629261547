// Paging and token lists of the access-control services.

#include "onvif/core/onvif_access_paging.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/str_util.h"

namespace {

// The only part of a model node this code relies on: casting to it is valid because every list
// node begins with its next link. The copies made for a page are linked through the same field.
struct list_node {
    list_node *next;
};

const list_node *node(const void *p) { return (const list_node *)p; }

const char *token_of(const void *n, size_t token_off) { return (const char *)n + token_off; }

// Limit is taken as C's atoi reads it, without its overflow: leading white
// space, a sign and the leading digits, clamped to the int range.
int32_t read_leading_int(const char *text)
{
    long v = strtol(text, nullptr, 10);
    // Where long has 64 bits, "3000000000" parses whole and is clamped here to 2147483647; a plain
    // cast would turn it negative.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int32_t)v;
}

// Whether a walk that has taken `taken` entries stops here.
bool page_full(const onvif_page_request *req, int taken, int max)
{
    // The count already includes the entry just taken, so a Limit of 0 or less stops the walk at
    // one entry. With Limit 50 and max 10 the second test ends it at ten.
    if ((req->flags & 0x1) && taken >= req->Limit)
        return true;
    return max > 0 && taken >= max;
}

// The first entry whose token equals `token` exactly.
const list_node *find_token(const void *head, size_t token_off, const char *token)
{
    for (const list_node *n = node(head); n; n = n->next)
        if (strcmp(token_of(n, token_off), token) == 0)
            return n;
    return nullptr;
}

} // namespace

void onvif_read_page_request(XML_NODE *op, onvif_page_request *req)
{
    memset(req, 0, sizeof(*req));
    if (const char *limit = xml_child_text(op, "Limit")) {
        // A text without leading digits, such as "abc", reads as 0 yet still counts as given, so
        // the page holds one entry.
        req->Limit = read_leading_int(limit);
        req->flags |= 0x1;
    }
    if (const char *ref = xml_child_text(op, "StartReference")) {
        xml_decode_text(req->StartReference, sizeof(req->StartReference), ref);
        req->flags |= 0x2;
    }
}

int onvif_page_by_reference(const void *head, size_t token_off, const onvif_page_request *req, int max,
                            onvif_page_span *span)
{
    *span = onvif_page_span{};
    const list_node *start = node(head);
    if (req->flags & 0x2) {
        start = find_token(head, token_off, req->StartReference);
        if (!start)
            return ONVIF_ERR_InvalidStartReference;
    }
    if (!start)
        return 0;
    span->first = start;
    const list_node *n = start;
    for (;;) {
        span->count++;
        // Tested before the limit, so a list of exactly ten entries with max 10 ends here and
        // announces no next page.
        if (!n->next)
            return 0;   // the page reaches the end: nothing follows
        if (page_full(req, span->count, max)) {
            span->following = n->next;
            return 0;
        }
        n = n->next;
    }
}

void onvif_page_next_reference(const onvif_page_span *span, size_t token_off, uint32_t *flags, uint32_t bit,
                               char *ref, size_t ref_size)
{
    if (span->following) {
        str_copy(ref, ref_size, token_of(span->following, token_off));
        *flags |= bit;
    } else {
        if (ref_size)
            ref[0] = '\0';
        *flags &= ~bit;
    }
}

void *onvif_page_copy(const onvif_page_span *span, size_t node_size, int *err)
{
    *err = 0;
    list_node *head = nullptr;
    // Points at the link the next copy goes into: first head, then the last copy's next. That
    // keeps list order without a special case for the first node.
    list_node **tail = &head;
    const list_node *n = node(span->first);
    for (int i = 0; i < span->count && n; i++, n = n->next) {
        list_node *copy = (list_node *)malloc(node_size);
        if (!copy) {
            onvif_page_free_copies(head);
            *err = ONVIF_ERR_OutofMemory;
            return nullptr;
        }
        memcpy(copy, n, node_size);
        // The copied link still points into the model's list. Clearing it ends the chain here, so
        // that a failure on the next node or the final free never reaches the model's own nodes.
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

void onvif_page_free_copies(void *head)
{
    list_node *n = (list_node *)head;
    while (n) {
        // Read before the free, since the link lies inside the node being released.
        list_node *next = n->next;
        free(n);
        n = next;
    }
}

int onvif_page_by_position(const void *head, const onvif_page_request *req,
                           const std::function<bool(const void *node)> &pass,
                           const std::function<int(const void *node)> &take, uint32_t *flags, uint32_t bit, char *ref,
                           size_t ref_size)
{
    *flags &= ~bit;
    if (ref_size)
        ref[0] = '\0';
    int32_t skip = (req->flags & 0x2) ? read_leading_int(req->StartReference) : 0;
    if (skip < 0)
        skip = 0;   // a position before the head is the head
    const list_node *n = node(head);
    int pos = 0;
    // A position beyond the end leaves n null: nothing is taken and the result is 0 without a next
    // reference.
    for (; n && pos < skip; n = n->next)
        pos++;
    int taken = 0;
    // pos moves on for refused entries too, so it stays the position in the whole list.
    for (; n; n = n->next, pos++) {
        if (pass && !pass(n))
            continue;
        if (int rc = take(n); rc < 0)
            return rc;
        taken++;
        if (page_full(req, taken, 0)) {
            if (n->next) {
                // With Limit 2 and entry 1 refused, entries 0 and 2 are taken and the reference is
                // "3". Entry 3 is not tested against pass, so the next page may turn out empty.
                snprintf(ref, ref_size, "%d", pos + 1);
                *flags |= bit;
            }
            break;
        }
    }
    return 0;
}

int onvif_read_token_list(XML_NODE *op, bool strict, onvif_TokenList *list)
{
    memset(list, 0, sizeof(*list));
    XML_NODE *t = xml_node_get(op, "Token");
    int kept = 0;
    for (; t; t = t->next) {
        if (t->kind != XML_KIND_ELEMENT || xml_name_cmp(t->name, "Token") != 0 || !t->text || !t->text[0])
            break;
        // Checked before storing, so ten tokens pass even when strict and only an eleventh is
        // refused or dropped.
        if (kept == ONVIF_AC_MAX_LIMIT) {
            if (strict) {
                memset(list, 0, sizeof(*list));
                return ONVIF_ERR_TooManyItems;
            }
            break;
        }
        xml_decode_text(list->Token[kept++], sizeof(list->Token[0]), t->text);
    }
    return kept;
}

int onvif_select_by_tokens(const onvif_TokenList *list, const void *head, size_t token_off, const void **out,
                           int max)
{
    int n = 0;
    // The first empty slot ends the tokens, which holds because onvif_read_token_list clears the
    // list before filling it.
    for (int i = 0; i < ONVIF_AC_MAX_LIMIT && list->Token[i][0] && n < max; i++)
        if (const void *e = find_token(head, token_off, list->Token[i]))
            out[n++] = e;
    return n;
}
