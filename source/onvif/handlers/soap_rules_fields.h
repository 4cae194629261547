#pragma once
// Request reading shared by the credential, access rules and schedule
// handlers: the operation element's runs of same-named children, the paged
// Get request, token runs and single tokens.

#include <cstring>

#include "onvif/core/onvif_access_paging.h"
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
