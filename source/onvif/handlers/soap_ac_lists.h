#pragma once
// What the handlers of the access control and door control services share:
// a page of a list (Limit, StartReference), the records a run of Token
// elements names, the operations that name one object by its token, and
// the Create, Set and Modify operations that carry one record.

#include <cstddef>
#include <cstring>

#include "onvif/core/onvif_access_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"

// One list of the model as the list operations see it.
struct soap_ac_list {
    const void *const *head;   // the model's list head
    size_t token_off;          // offset of the token in a node
    size_t node_size;
};

// Get…List / Get…InfoList: the page the request asks for (at most MaxLimit
// entries, NextStartReference when more follow).
inline int soap_ac_page(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header, const char *op,
                        const soap_ac_list &l, soap_build_fn writer)
{
    onvif_page_request req;
    onvif_read_page_request(soap_op_node(body, op), &req);
    onvif_AccessControlPage page;
    int rc = onvif_ac_list_page(*l.head, l.token_off, l.node_size, &req, &page);
    int r = soap_send_rly(cln, msg, rc, writer, &page, nullptr, header);
    onvif_page_free_copies((void *)page.head);
    return r;
}

// Get… by tokens: at most MaxLimit tokens (ter:TooManyItems for more); the
// writer answers the records they name, in request order.
inline int soap_ac_by_tokens(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header, const char *op,
                             soap_build_fn writer)
{
    onvif_TokenList tokens;
    int n = onvif_read_token_list(soap_op_node(body, op), true, &tokens);
    return soap_send_rly(cln, msg, n < 0 ? n : 0, writer, &tokens, nullptr, header);
}

// Operations that name one object by their first Token child.
inline int soap_ac_by_token(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header, const char *op,
                            int (*change)(const char *token), soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "Token", token);
    int rc = change ? change(token) : 0;
    return soap_send_rly(cln, msg, rc, writer, token, nullptr, header);
}

// Create…, Set… and Modify…: the record the operation element carries
// (read from it by `read`), handed to the back-end. Create answers the
// token the back-end generated.
template <typename Rec>
int soap_ac_create(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header, const char *op,
                   void (*read)(XML_NODE *op_node, Rec *rec), int (*create)(const Rec *rec, char *token_out),
                   soap_build_fn writer)
{
    Rec rec;
    memset(&rec, 0, sizeof(rec));
    read(soap_op_node(body, op), &rec);
    char token[100] = "";
    int rc = create(&rec, token);
    return soap_send_rly(cln, msg, rc, writer, token, nullptr, header);
}

template <typename Rec>
int soap_ac_store(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header, const char *op,
                  void (*read)(XML_NODE *op_node, Rec *rec), int (*store)(const Rec *rec), soap_build_fn writer)
{
    Rec rec;
    memset(&rec, 0, sizeof(rec));
    read(soap_op_node(body, op), &rec);
    return soap_send_rly(cln, msg, store(&rec), writer, nullptr, nullptr, header);
}
