// Access points, areas and doors of the device model, and the list pages
// of the access control and door control services.

#include "onvif/core/onvif_access_be.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"

namespace {

// "tns1:Configuration/<kind>/Changed" or ".../Removed" with the record's
// token as its one source item.
void config_event(const char *kind, bool removed, const char *source, const char *token)
{
    std::string topic = std::string("tns1:Configuration/") + kind + (removed ? "/Removed" : "/Changed");
    onvif_put_event(onvif_new_event_message(topic.c_str(),
                                            removed ? onvif_PropertyOperation_Deleted : onvif_PropertyOperation_Changed,
                                            source, token, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// What differs between access points and areas in the four changes: the
// list, the adder, where the record and its token sit, the limit and its
// fault, the event's kind and source name, and how a request lands on a
// record (an access point keeps its enabled bit).
template <typename Node, typename Rec>
struct ac_kind {
    Node **head;
    Node *(*add)();
    Rec Node::*rec;
    int max;
    int max_err;
    const char *event_kind;
    const char *event_source;
};

template <typename Node, typename Rec>
Node *find(const ac_kind<Node, Rec> &k, const char *token)
{
    for (Node *n = *k.head; n; n = n->next)
        if (strcmp((n->*k.rec).token, token) == 0)
            return n;
    return nullptr;
}

// A new record at the tail holding the request under `token` (null: the
// generated one). ONVIF_ERR at the limit or without memory.
template <typename Node, typename Rec>
int add(const ac_kind<Node, Rec> &k, const Rec *req, const char *token, char *token_out)
{
    if (onvif_list_count(*k.head) >= k.max)
        return k.max_err;
    Node *n = k.add();
    if (!n)
        return k.max_err;
    Rec copy = *req;
    str_copy(copy.token, token ? token : (n->*k.rec).token);
    n->*k.rec = copy;
    if (token_out)
        str_copy(token_out, 100, copy.token);
    config_event(k.event_kind, false, k.event_source, copy.token);
    return 0;
}

template <typename Node, typename Rec>
int create(const ac_kind<Node, Rec> &k, const Rec *req, char *token_out)
{
    if (req->token[0])
        return ONVIF_ERR_InvalidArgVal;
    return add(k, req, nullptr, token_out);
}

template <typename Node, typename Rec>
int set(const ac_kind<Node, Rec> &k, const Rec *req, bool may_add)
{
    if (!req->token[0])
        return ONVIF_ERR_InvalidArgVal;
    Node *n = find(k, req->token);
    if (!n)
        return may_add ? add(k, req, req->token, nullptr) : ONVIF_ERR_NotFound;
    n->*k.rec = *req;
    config_event(k.event_kind, false, k.event_source, req->token);
    return 0;
}

template <typename Node, typename Rec>
int remove(const ac_kind<Node, Rec> &k, const char *token)
{
    if (!token || !token[0])
        return ONVIF_ERR_InvalidArgs;
    Node *n = find(k, token);
    if (!n)
        return ONVIF_ERR_NotFound;
    // The event goes out first so that it still carries the token.
    config_event(k.event_kind, true, k.event_source, token);
    onvif_unlink_node(k.head, n);
    free(n);
    return 0;
}

const ac_kind<onvif_AccessPointNode, onvif_AccessPoint> k_access_points = {
    &g_onvif_cfg.model.access_points, onvif_add_AccessPoint, &onvif_AccessPointNode::AccessPoint,
    ONVIF_MAX_ACCESS_POINTS, ONVIF_ERR_MaxAccessPoints, "AccessPoint", "AccessPointToken"};

const ac_kind<onvif_AreaNode, onvif_Area> k_areas = {
    &g_onvif_cfg.model.areas, onvif_add_Area, &onvif_AreaNode::Area,
    ONVIF_MAX_AREAS, ONVIF_ERR_MaxAreas, "Area", "AreaToken"};

const ac_kind<onvif_DoorNode, onvif_Door> k_doors = {
    &g_onvif_cfg.model.doors, onvif_add_Door, &onvif_DoorNode::Door,
    ONVIF_MAX_DOORS, ONVIF_ERR_MaxDoors, "Door", "DoorToken"};

} // namespace

int onvif_ac_list_page(const void *head, size_t token_off, size_t node_size, const onvif_page_request *req,
                       onvif_AccessControlPage *page)
{
    memset(page, 0, sizeof(*page));
    onvif_page_span span;
    if (int rc = onvif_page_by_reference(head, token_off, req, ONVIF_AC_MAX_LIMIT, &span))
        return rc;
    int err = 0;
    page->head = onvif_page_copy(&span, node_size, &err);
    if (err)
        return err;
    onvif_page_next_reference(&span, token_off, &page->flags, 0x1, page->NextStartReference,
                              sizeof(page->NextStartReference));
    return 0;
}

int onvif_tac_CreateAccessPoint(const onvif_AccessPoint *req, char *token_out)
{
    return create(k_access_points, req, token_out);
}

int onvif_tac_SetAccessPoint(const onvif_AccessPoint *req)
{
    return set(k_access_points, req, true);
}

int onvif_tac_ModifyAccessPoint(const onvif_AccessPoint *req)
{
    return set(k_access_points, req, false);
}

int onvif_tac_DeleteAccessPoint(const char *token)
{
    return remove(k_access_points, token);
}

int onvif_tac_SetAccessPointEnabled(const char *token, bool enabled)
{
    onvif_AccessPointNode *n = token ? find(k_access_points, token) : nullptr;
    if (!n)
        return ONVIF_ERR_NotFound;
    if (enabled)
        n->state |= 0x1;
    else
        n->state &= ~0x1u;
    onvif_event_AccessPointEnabled(n);
    return 0;
}

int onvif_tac_CreateArea(const onvif_Area *req, char *token_out)
{
    return create(k_areas, req, token_out);
}

int onvif_tac_SetArea(const onvif_Area *req)
{
    return set(k_areas, req, true);
}

int onvif_tac_ModifyArea(const onvif_Area *req)
{
    return set(k_areas, req, false);
}

int onvif_tac_DeleteArea(const char *token)
{
    return remove(k_areas, token);
}

int onvif_tdc_CreateDoor(const onvif_Door *req, char *token_out)
{
    return create(k_doors, req, token_out);
}

int onvif_tdc_SetDoor(const onvif_Door *req)
{
    return set(k_doors, req, true);
}

int onvif_tdc_ModifyDoor(const onvif_Door *req)
{
    return set(k_doors, req, false);
}

int onvif_tdc_DeleteDoor(const char *token)
{
    return remove(k_doors, token);
}
