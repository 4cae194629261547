#pragma once
// Reading request fields of an operation element and answering, shared by
// the handler files of the services.

#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema_engine.h"

// The decoded text of a field of the operation element, cut to the buffer
// (tokens and names: 99 characters); 1 when the element is there with text.
template <int N>
int soap_op_field(XML_NODE *body, const char *op, const char *field, char (&out)[N])
{
    out[0] = '\0';
    XML_NODE *n = soap_op_node(body, op);
    return n ? rd_text(n, field, out, N) : 0;
}

// The token selector of Get and options requests: ConfigurationToken and
// ProfileToken with their given-flags (0x1, 0x2; a flag only for a token
// with text).
inline onvif_ConfigurationRequest soap_cfg_request(XML_NODE *body, const char *op)
{
    onvif_ConfigurationRequest r{};
    if (soap_op_field(body, op, "ConfigurationToken", r.ConfigurationToken))
        r.flags |= 0x1;
    if (soap_op_field(body, op, "ProfileToken", r.ProfileToken))
        r.flags |= 0x2;
    return r;
}

// A handler's answer without a reply action (soap_send_rly).
inline int soap_answer(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer,
                       const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// GetServiceCapabilities of a service (its ONVIF_SVC_ number).
inline int soap_service_capabilities(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int service)
{
    return soap_answer(cln, msg, header, 0, build_GetServiceCapabilities_rly, &service);
}
