#pragma once
// Request reading shared by the credential, access rules and schedule
// handlers: the operation element's runs of same-named children, the paged
// Get request, token runs and single tokens.

#include <cstring>

#include "foundation/str_util.h"
#include "onvif/core/onvif_access_paging.h"
#include "onvif/core/onvif_credential_be.h"
#include "onvif/handlers/soap_fields.h"

#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header
#define SOAP_PASS cln, msg, body, header

inline int soap_reply(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer,
                      const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// Length of the run of consecutive children named `name` that starts at
// the first such child of parent (the reader keeps only the first ten).
inline int soap_run_length(XML_NODE *parent, const char *name)
{
    int n = 0;
    for (XML_NODE *c = parent ? xml_node_get(parent, name) : nullptr; c && c->name && xml_name_cmp(c->name, name) == 0;
         c = c->next)
        n++;
    return n;
}

inline onvif_page_request soap_page_request(XML_NODE *body, const char *op)
{
    onvif_page_request r;
    onvif_read_page_request(soap_op_node(body, op), &r);
    return r;
}

inline onvif_TokenList soap_token_run(XML_NODE *body, const char *op)
{
    onvif_TokenList t;
    onvif_read_token_list(soap_op_node(body, op), false, &t);   // tokens after the tenth are ignored
    return t;
}

// The reply argument of a page or selection: the codec's list record
// (onvif_ItemInfoList, onvif_CredentialInfoList, onvif_CredentialList).
template <class List, class Item>
List soap_page_list(const onvif_info_page<Item> &p)
{
    List l{};
    l.flags = p.next.flags;
    str_copy(l.NextStartReference, p.next.NextStartReference);
    l.count = (int)p.items.size();
    l.items = p.items.data();
    return l;
}

// Get… by tokens through a back-end of that shape.
template <class List, class Item>
int soap_page_by_tokens(SOAP_ARGS, void (*be)(const onvif_TokenList *, onvif_info_page<Item> *), const char *op,
                        soap_build_fn writer)
{
    onvif_TokenList tokens = soap_token_run(body, op);
    onvif_info_page<Item> page;
    be(&tokens, &page);
    auto l = soap_page_list<List>(page);
    return soap_reply(cln, msg, header, 0, writer, &l);
}

// Get…List and Get…InfoList through a paging back-end.
template <class List, class Item>
int soap_page(SOAP_ARGS, int (*be)(const onvif_page_request *, onvif_info_page<Item> *), const char *op,
              soap_build_fn writer)
{
    onvif_page_request req = soap_page_request(body, op);
    onvif_info_page<Item> page;
    int code = be(&req, &page);
    auto l = soap_page_list<List>(page);
    return soap_reply(cln, msg, header, code, writer, &l);
}
