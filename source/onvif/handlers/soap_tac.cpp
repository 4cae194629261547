// The access control service: its operation table and handlers for access
// points and areas. Every access point and area is a record of the device
// model (onvif_access_be.h); enabling an access point only flips its bit
// and raises its event.

#include <cstddef>
#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_access_be.h"
#include "onvif/core/onvif_device.h"
#include "onvif/handlers/soap_ac_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_access.h"

namespace {

// Serves the access control operations by joining three parts for each one: the request element's
// name, a back-end function or record list, and the schema writer that builds the reply. The
// handlers hold no logic of their own beyond that choice; the shared soap_ac_ helpers take the
// parts and carry out the request. Macros generate the handlers that differ in nothing but their
// names. The handlers are local to the file and are reached through the table at the end, so a new
// operation needs both a handler and a table row.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// Describes a list to helpers that do not know its node type: where the head pointer lives, how
// far into a node the token lies, and how large a node is. The address of the head is stored, not
// its value, so entries added or removed at the front later on are still seen.
const soap_ac_list k_access_points = {(const void *const *)&g_onvif_cfg.model.access_points,
                                      offsetof(onvif_AccessPointNode, AccessPoint.token),
                                      sizeof(onvif_AccessPointNode)};
// The area list in the same form. The offset and the size must both come from the node type that
// the list really holds, since the casts hide a mismatch from the compiler.
const soap_ac_list k_areas = {(const void *const *)&g_onvif_cfg.model.areas, offsetof(onvif_AreaNode, Area.token),
                              sizeof(onvif_AreaNode)};

// Shortens soap_send_rly for this service: the argument that is not used here is fixed to null,
// and argv may be left out.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

int soap_tac_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // The capabilities writer is shared between services and learns which one is asked for through
    // this pointer.
    static const int svc = ONVIF_SVC_ACCESSCONTROL;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

/* Lists ------------------------------------------------------------------ */

#define TAC_PAGE(op, list)                                                          \
    int soap_tac_##op(SOAP_ARGS)                                                    \
    {                                                                               \
        SOAP_LOG_ENTRY();                                                           \
        return soap_ac_page(cln, msg, body, header, #op, list, build_tac_##op##_rly); \
    }
// One name drives three things. For GetAreas the macro defines soap_tac_GetAreas, looks for the
// request element "GetAreas" and answers with build_tac_GetAreas_rly, so a misspelt name fails to
// compile unless a writer of that name exists.
#define TAC_BY_TOKENS(op)                                                            \
    int soap_tac_##op(SOAP_ARGS)                                                     \
    {                                                                                \
        SOAP_LOG_ENTRY();                                                            \
        return soap_ac_by_tokens(cln, msg, body, header, #op, build_tac_##op##_rly); \
    }

// The full list and its Info variant walk the same records; the writer alone decides how much of
// each record is sent.
TAC_PAGE(GetAccessPointList, k_access_points)
TAC_PAGE(GetAccessPointInfoList, k_access_points)
TAC_PAGE(GetAreaList, k_areas)
TAC_PAGE(GetAreaInfoList, k_areas)
TAC_BY_TOKENS(GetAccessPoints)
TAC_BY_TOKENS(GetAccessPointInfo)
TAC_BY_TOKENS(GetAreas)
TAC_BY_TOKENS(GetAreaInfo)

/* Access points ------------------------------------------------------------ */

// The AccessPoint element of the operation with its AuthenticationProfileToken.
void read_access_point(XML_NODE *op, onvif_AccessPoint *ap)
{
    XML_NODE *n = xml_node_get(op, "AccessPoint");
    parse_tac_AccessPoint(n, ap);
    // Read after the general parser has run, so the value found here is the one that stays in the
    // record.
    rd_text(n, "AuthenticationProfileToken", ap->AuthenticationProfileToken, sizeof(ap->AuthenticationProfileToken));
}

void read_area(XML_NODE *op, onvif_Area *a)
{
    parse_tac_Area(xml_node_get(op, "Area"), a);
}

// The reader must match the record type that the back-end onvif_tac_ function takes:
// read_access_point for access points, read_area for areas. The back-end's name is derived from
// the operation, as is the writer's.
#define TAC_CREATE(op, read)                                                                               \
    int soap_tac_##op(SOAP_ARGS)                                                                           \
    {                                                                                                      \
        SOAP_LOG_ENTRY();                                                                                  \
        return soap_ac_create(cln, msg, body, header, #op, read, onvif_tac_##op, build_tac_##op##_rly);    \
    }
// Set and Modify share this form and the same reader. What sets them apart is the back-end picked
// by the name, for example onvif_tac_SetArea against onvif_tac_ModifyArea.
#define TAC_STORE(op, read)                                                                                \
    int soap_tac_##op(SOAP_ARGS)                                                                           \
    {                                                                                                      \
        SOAP_LOG_ENTRY();                                                                                  \
        return soap_ac_store(cln, msg, body, header, #op, read, onvif_tac_##op, build_tac_##op##_rly);     \
    }

TAC_CREATE(CreateAccessPoint, read_access_point)
TAC_STORE(SetAccessPoint, read_access_point)
TAC_STORE(ModifyAccessPoint, read_access_point)
TAC_CREATE(CreateArea, read_area)
TAC_STORE(SetArea, read_area)
TAC_STORE(ModifyArea, read_area)

int soap_tac_DeleteAccessPoint(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_by_token(cln, msg, body, header, "DeleteAccessPoint", onvif_tac_DeleteAccessPoint,
                            build_tac_DeleteAccessPoint_rly);
}

int soap_tac_GetAccessPointState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // No back-end is given because nothing is changed; the state comes from the writer.
    return soap_ac_by_token(cln, msg, body, header, "GetAccessPointState", nullptr, build_tac_GetAccessPointState_rly);
}

// Fixes the flag so that the two-argument back-end fits the callback used for operations on one
// token. The back-end's code is passed on unchanged.
int enable(const char *token) { return onvif_tac_SetAccessPointEnabled(token, true); }
int disable(const char *token) { return onvif_tac_SetAccessPointEnabled(token, false); }

int soap_tac_EnableAccessPoint(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_by_token(cln, msg, body, header, "EnableAccessPoint", enable, build_tac_EnableAccessPoint_rly);
}

int soap_tac_DisableAccessPoint(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_by_token(cln, msg, body, header, "DisableAccessPoint", disable, build_tac_DisableAccessPoint_rly);
}

/* Areas ------------------------------------------------------------------- */

int soap_tac_DeleteArea(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_by_token(cln, msg, body, header, "DeleteArea", onvif_tac_DeleteArea, build_tac_DeleteArea_rly);
}

} // namespace

// Ties request names to handlers. SOAP_OP_END closes the table and has to stay last, so new rows
// go above it.
const soap_op soap_tac_ops[] = {
    {"GetServiceCapabilities", soap_tac_GetServiceCapabilities, 0},
    {"GetAccessPointList", soap_tac_GetAccessPointList, 0},
    {"GetAccessPointInfoList", soap_tac_GetAccessPointInfoList, 0},
    {"GetAccessPoints", soap_tac_GetAccessPoints, 0},
    {"GetAccessPointInfo", soap_tac_GetAccessPointInfo, 0},
    {"CreateAccessPoint", soap_tac_CreateAccessPoint, 0},
    {"SetAccessPoint", soap_tac_SetAccessPoint, 0},
    {"ModifyAccessPoint", soap_tac_ModifyAccessPoint, 0},
    {"DeleteAccessPoint", soap_tac_DeleteAccessPoint, 0},
    {"GetAccessPointState", soap_tac_GetAccessPointState, 0},
    {"EnableAccessPoint", soap_tac_EnableAccessPoint, 0},
    {"DisableAccessPoint", soap_tac_DisableAccessPoint, 0},
    {"GetAreaList", soap_tac_GetAreaList, 0},
    {"GetAreaInfoList", soap_tac_GetAreaInfoList, 0},
    {"GetAreas", soap_tac_GetAreas, 0},
    {"GetAreaInfo", soap_tac_GetAreaInfo, 0},
    {"CreateArea", soap_tac_CreateArea, 0},
    {"SetArea", soap_tac_SetArea, 0},
    {"ModifyArea", soap_tac_ModifyArea, 0},
    {"DeleteArea", soap_tac_DeleteArea, 0},
    SOAP_OP_END,
};
