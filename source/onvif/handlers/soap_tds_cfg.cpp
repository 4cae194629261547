// The device service's scopes, users, remote user, hashing algorithm, relay
// outputs, storage configurations, geo location and certificate queries.

#include "onvif/handlers/soap_entry.h"

const soap_op soap_tds_cfg_ops[] = {
    SOAP_OP_END,
};
