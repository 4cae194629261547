#pragma once
// Create, Modify, Set, Delete and the Get operations of the access rules
// and schedule services, written once for access profiles, schedules and
// special day groups. A kind names its list, reader, adder, limits and
// reply writers; the handlers of each service are one line over these.

#include <cstdlib>
#include <memory>

#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_schedule_be.h"
#include "onvif/handlers/soap_rules_fields.h"
#include "onvif/schema/onvif_schema_schedule.h"

template <class Node, class Rec>
struct soap_rule_kind {
    int kind;                                   // onvif_rule_kind
    const char *elem;                           // the record's element in requests ("Schedule")
    Node **head;
    Rec Node::*rec;
    int (*parse)(XML_NODE *, Rec *);
    Node *(*add)();
    Node *(*find)(const char *);
    int err_max;                                // no room for a new record
    // What the reader would cut: 0 or the fault of a request that holds more
    // than one record can; then checks of the record itself (0: none).
    int (*check_run)(XML_NODE *elem);
    int (*check)(const Rec *);
    // Stores a record over the node (null: a plain copy).
    void (*store)(Node *, const Rec *);
};

template <class Node, class Rec>
void soap_rule_store(const soap_rule_kind<Node, Rec> &k, Node *n, const Rec *r)
{
    if (k.store)
        k.store(n, r);
    else
        n->*k.rec = *r;
}

// The record element of the operation read whole; code is the first
// failed check of its runs and content.
template <class Node, class Rec>
std::unique_ptr<Rec> soap_rule_read(const soap_rule_kind<Node, Rec> &k, XML_NODE *body, const char *op, int *code)
{
    auto r = std::make_unique<Rec>();
    XML_NODE *o = soap_op_node(body, op);
    XML_NODE *e = o ? xml_node_get(o, k.elem) : nullptr;
    k.parse(e, r.get());
    *code = k.check_run ? k.check_run(e) : 0;
    return r;
}

template <class Node, class Rec>
int soap_rule_create(SOAP_ARGS, const soap_rule_kind<Node, Rec> &k, const char *op, soap_build_fn writer,
                     void (*after)(Node *) = nullptr)
{
    int code = 0;
    auto r = soap_rule_read(k, body, op, &code);
    if (!code && r->token[0])
        code = ONVIF_ERR_InvalidArgVal;
    if (!code && k.check)
        code = k.check(r.get());
    Node *n = nullptr;
    if (!code && (!onvif_rule_room(k.kind) || !(n = k.add())))
        code = k.err_max;
    if (!code) {
        str_copy(r->token, (n->*k.rec).token);
        soap_rule_store(k, n, r.get());
        if (after)
            after(n);
        onvif_rule_ConfigurationEvent(k.kind, (n->*k.rec).token, false);
    }
    return soap_reply(cln, msg, header, code, writer, n ? (n->*k.rec).token : "");
}

template <class Node, class Rec>
int soap_rule_modify(SOAP_ARGS, const soap_rule_kind<Node, Rec> &k, const char *op, soap_build_fn writer)
{
    int code = 0;
    auto r = soap_rule_read(k, body, op, &code);
    Node *n = r->token[0] ? k.find(r->token) : nullptr;
    if (!n)
        code = ONVIF_ERR_NotFound;
    if (!code && k.check)
        code = k.check(r.get());
    if (!code) {
        soap_rule_store(k, n, r.get());
        onvif_rule_ConfigurationEvent(k.kind, (n->*k.rec).token, false);
    }
    return soap_reply(cln, msg, header, code, writer);
}

template <class Node, class Rec>
int soap_rule_set(SOAP_ARGS, const soap_rule_kind<Node, Rec> &k, const char *op, soap_build_fn writer)
{
    int code = 0;
    auto r = soap_rule_read(k, body, op, &code);
    if (!code && !r->token[0])
        code = ONVIF_ERR_InvalidArgs;
    if (!code && k.check)
        code = k.check(r.get());
    Node *n = code ? nullptr : k.find(r->token);
    if (!code && !n && (!onvif_rule_room(k.kind) || !(n = k.add())))
        code = k.err_max;
    if (!code) {
        soap_rule_store(k, n, r.get());
        onvif_rule_ConfigurationEvent(k.kind, (n->*k.rec).token, false);
    }
    return soap_reply(cln, msg, header, code, writer);
}

template <class Node, class Rec>
int soap_rule_delete(SOAP_ARGS, const soap_rule_kind<Node, Rec> &k, const char *op, soap_build_fn writer)
{
    char token[100];
    Node *n = soap_op_field(body, op, "Token", token) ? k.find(token) : nullptr;
    if (n) {
        onvif_rule_ConfigurationEvent(k.kind, (n->*k.rec).token, true);
        for (Node **pp = k.head; *pp; pp = &(*pp)->next) {
            if (*pp == n) {
                *pp = n->next;
                free(n);
                break;
            }
        }
    }
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, writer);
}

// Get…Info: information items of the named records.
inline int soap_rule_info(SOAP_ARGS, int kind, const char *op, soap_build_fn writer)
{
    onvif_TokenList tokens = soap_token_run(body, op);
    onvif_info_page<onvif_ItemInfo> page;
    onvif_rule_info_by_tokens(kind, &tokens, &page);
    auto l = soap_page_list<onvif_ItemInfoList>(page);
    return soap_reply(cln, msg, header, 0, writer, &l);
}
