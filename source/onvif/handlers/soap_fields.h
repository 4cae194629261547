#pragma once
// Reading request fields of an operation element, shared by the handler
// files of the media and device services.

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
