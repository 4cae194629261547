// The door control service: its operation table and handlers for doors,
// their states and the door commands. Doors are records of the device
// model (onvif_access_be.h); a command only changes the door's DoorMode and
// raises its event.

#include <cstddef>
#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_access_be.h"
#include "onvif/core/onvif_device.h"
#include "onvif/handlers/soap_ac_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_door.h"

namespace {

#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// Describes the door list to the generic helpers: where its head pointer is, where the token lies
// within a node, and how large a node is. The address of the head is stored, not its value, so
// doors added or removed later are seen.
const soap_ac_list k_doors = {(const void *const *)&g_onvif_cfg.model.doors, offsetof(onvif_DoorNode, Door.token),
                              sizeof(onvif_DoorNode)};

// Puts the arguments in the order soap_send_rly expects. Writers that need no data leave argv at
// null.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

int soap_tdc_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    static const int svc = ONVIF_SVC_DOORCONTROL;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

/* Lists ------------------------------------------------------------------ */

int soap_tdc_GetDoorList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // GetDoorList and GetDoorInfoList page over the same records and differ only in the request
    // name and the writer.
    return soap_ac_page(cln, msg, body, header, "GetDoorList", k_doors, build_tdc_GetDoorList_rly);
}

int soap_tdc_GetDoorInfoList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_page(cln, msg, body, header, "GetDoorInfoList", k_doors, build_tdc_GetDoorInfoList_rly);
}

int soap_tdc_GetDoors(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_by_tokens(cln, msg, body, header, "GetDoors", build_tdc_GetDoors_rly);
}

int soap_tdc_GetDoorInfo(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_by_tokens(cln, msg, body, header, "GetDoorInfo", build_tdc_GetDoorInfo_rly);
}

int soap_tdc_GetDoorState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // The null stands where DeleteDoor passes its model function: this operation only reads, so
    // there is nothing to run on the door before the reply.
    return soap_ac_by_token(cln, msg, body, header, "GetDoorState", nullptr, build_tdc_GetDoorState_rly);
}

/* Door configuration ------------------------------------------------------- */

void read_door(XML_NODE *op, onvif_Door *d)
{
    parse_tdc_Door(xml_node_get(op, "Door"), d);
}

int soap_tdc_CreateDoor(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_create(cln, msg, body, header, "CreateDoor", read_door, onvif_tdc_CreateDoor,
                          build_tdc_CreateDoor_rly);
}

int soap_tdc_SetDoor(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // SetDoor and ModifyDoor share the helper and the reader; what differs is the model function
    // that applies the door.
    return soap_ac_store(cln, msg, body, header, "SetDoor", read_door, onvif_tdc_SetDoor, build_tdc_SetDoor_rly);
}

int soap_tdc_ModifyDoor(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_store(cln, msg, body, header, "ModifyDoor", read_door, onvif_tdc_ModifyDoor,
                         build_tdc_ModifyDoor_rly);
}

int soap_tdc_DeleteDoor(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_ac_by_token(cln, msg, body, header, "DeleteDoor", onvif_tdc_DeleteDoor, build_tdc_DeleteDoor_rly);
}

/* Door commands ------------------------------------------------------------ */

int soap_tdc_AccessDoor(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_AccessDoor req;
    memset(&req, 0, sizeof(req));
    // A parse error becomes the reply code and the command is not run. Of the parsed request, only
    // the token reaches the model.
    int rc = parse_tdc_AccessDoor(soap_op_node(body, "AccessDoor"), &req);
    if (rc == 0)
        rc = onvif_tdc_door_command(req.Token, ONVIF_DOOR_ACCESS);
    return send(cln, msg, header, rc, build_tdc_AccessDoor_rly);
}

// Common body of the commands that take only a token. The result of the model call is used
// directly as the reply code.
int door_command(SOAP_ARGS, const char *op, onvif_door_command command, soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "Token", token);
    return send(cln, msg, header, onvif_tdc_door_command(token, command), writer);
}

// Generates one handler per command from the operation name. LockDoor yields the function
// soap_tdc_LockDoor, the request name "LockDoor" and the writer build_tdc_LockDoor_rly, so the
// name must be spelled exactly as in the request and the writer.
#define TDC_COMMAND(op, command)                                                         \
    int soap_tdc_##op(SOAP_ARGS)                                                         \
    {                                                                                    \
        SOAP_LOG_ENTRY();                                                                \
        return door_command(cln, msg, body, header, #op, command, build_tdc_##op##_rly); \
    }

// AccessDoor is not in this group because it parses its request into a struct of its own. A
// command added here also needs a row in soap_tdc_ops to be reachable.
TDC_COMMAND(LockDoor, ONVIF_DOOR_LOCK)
TDC_COMMAND(UnlockDoor, ONVIF_DOOR_UNLOCK)
TDC_COMMAND(DoubleLockDoor, ONVIF_DOOR_DOUBLE_LOCK)
TDC_COMMAND(BlockDoor, ONVIF_DOOR_BLOCK)
TDC_COMMAND(LockDownDoor, ONVIF_DOOR_LOCK_DOWN)
TDC_COMMAND(LockDownReleaseDoor, ONVIF_DOOR_LOCK_DOWN_RELEASE)
TDC_COMMAND(LockOpenDoor, ONVIF_DOOR_LOCK_OPEN)
TDC_COMMAND(LockOpenReleaseDoor, ONVIF_DOOR_LOCK_OPEN_RELEASE)

} // namespace

// Pairs each request name with its handler. SOAP_OP_END closes the table in place of a count, so
// new rows go above it.
const soap_op soap_tdc_ops[] = {
    {"GetServiceCapabilities", soap_tdc_GetServiceCapabilities, 0},
    {"GetDoorList", soap_tdc_GetDoorList, 0},
    {"GetDoorInfoList", soap_tdc_GetDoorInfoList, 0},
    {"GetDoors", soap_tdc_GetDoors, 0},
    {"GetDoorInfo", soap_tdc_GetDoorInfo, 0},
    {"GetDoorState", soap_tdc_GetDoorState, 0},
    {"CreateDoor", soap_tdc_CreateDoor, 0},
    {"SetDoor", soap_tdc_SetDoor, 0},
    {"ModifyDoor", soap_tdc_ModifyDoor, 0},
    {"DeleteDoor", soap_tdc_DeleteDoor, 0},
    {"AccessDoor", soap_tdc_AccessDoor, 0},
    {"LockDoor", soap_tdc_LockDoor, 0},
    {"UnlockDoor", soap_tdc_UnlockDoor, 0},
    {"DoubleLockDoor", soap_tdc_DoubleLockDoor, 0},
    {"BlockDoor", soap_tdc_BlockDoor, 0},
    {"LockDownDoor", soap_tdc_LockDownDoor, 0},
    {"LockDownReleaseDoor", soap_tdc_LockDownReleaseDoor, 0},
    {"LockOpenDoor", soap_tdc_LockOpenDoor, 0},
    {"LockOpenReleaseDoor", soap_tdc_LockOpenReleaseDoor, 0},
    SOAP_OP_END,
};
