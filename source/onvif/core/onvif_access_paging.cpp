// Paging and token lists of the access-control services.

#include "onvif/core/onvif_access_paging.h"

#include <cstdlib>
#include <cstring>

#include "foundation/str_util.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

const void *next_of(const void *node) { return *(const void *const *)node; }
const char *token_of(const void *node, size_t off) { return (const char *)node + off; }

} // namespace

void onvif_read_page_request(XML_NODE *op, onvif_page_request *req)
{
    memset(req, 0, sizeof(*req));
    if (!op)
        return;
    char limit[32];
    if (rd_text(op, "Limit", limit, sizeof(limit))) {
        req->Limit = onvif_atoi(limit);
        req->flags |= 0x1;
    }
    if (rd_text(op, "StartReference", req->StartReference, sizeof(req->StartReference)) && req->StartReference[0])
        req->flags |= 0x2;
}

int onvif_page_by_reference(const void *head, size_t token_off, const onvif_page_request *req, int max,
                            onvif_page_take_fn take, void *arg, onvif_page_next *next)
{
    memset(next, 0, sizeof(*next));
    const void *n = head;
    if (req->flags & 0x2) {
        while (n && strcmp(token_of(n, token_off), req->StartReference) != 0)
            n = next_of(n);
        if (!n)
            return ONVIF_ERR_InvalidStartReference;
    }
    int taken = 0;
    for (; n; n = next_of(n)) {
        take(n, arg);
        taken++;
        bool by_limit = (req->flags & 0x1) && taken >= req->Limit;
        bool by_max = max > 0 && taken >= max;
        if (by_limit || by_max) {
            if (const void *following = next_of(n)) {
                str_copy(next->NextStartReference, token_of(following, token_off));
                next->flags |= 0x1;
            }
            break;
        }
    }
    return 0;
}

int onvif_page_position(const char *start_reference)
{
    long v = start_reference ? strtol(start_reference, nullptr, 10) : 0;
    return v < 0 ? 0 : v > 0x7fffffff ? 0x7fffffff : (int)v;
}

int onvif_read_token_run(XML_NODE *op, onvif_TokenList *out)
{
    memset(out, 0, sizeof(*out));
    int run = 0;
    for (XML_NODE *n = op ? xml_node_get(op, "Token") : nullptr; n; n = n->next) {
        if (!n->name || xml_name_cmp(n->name, "Token") != 0 || !n->text || !n->text[0])
            break;
        if (run < 10)
            xml_decode_text(out->Token[run], sizeof(out->Token[run]), n->text);
        run++;
    }
    return run;
}
