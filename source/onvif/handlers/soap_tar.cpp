// The access rules service: access profiles, each a named set of access
// policies (a schedule and an entity). Records of the device model; nothing
// evaluates them.

#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_rules_crud.h"

namespace {

// The reader keeps ten policies; a profile with more is refused rather
// than cut.
int check_policies(XML_NODE *e)
{
    // Ten policies pass and eleven give the error. The limit has to follow the capacity of the
    // reader, because this check runs on the XML element, where the surplus entries can still be
    // counted.
    return soap_run_length(e, "AccessPolicy") > 10 ? ONVIF_ERR_MaxAccessPoliciesPerAccessProfile : 0;
}

// Everything the generic rule helpers need to know about access profiles: the element name, the
// list head, the member of the node that holds the record, the parser, the add and find functions,
// the error for a full list and the policy check. The values are positional, so their order must
// follow soap_rule_kind. The last two places are null because this kind supplies nothing for them.
const soap_rule_kind<onvif_AccessProfileNode, onvif_AccessProfile> k_profile{
    ONVIF_KIND_ACCESS_PROFILE, "AccessProfile", &g_onvif_cfg.AccessProfiles, &onvif_AccessProfileNode::AccessProfile,
    parse_tar_AccessProfile, onvif_add_AccessProfile, onvif_find_AccessProfile, ONVIF_ERR_MaxAccessProfiles,
    check_policies, nullptr, nullptr};

int soap_tar_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // Passed by address because the shared capabilities writer takes an untyped argument.
    static const int svc = ONVIF_SVC_ACCESSRULES;
    return soap_reply(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_tar_GetAccessProfileInfo(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Works from the kind constant and not from k_profile; the two must name the same kind.
    return soap_rule_info(SOAP_PASS, ONVIF_KIND_ACCESS_PROFILE, "GetAccessProfileInfo",
                          build_tar_GetAccessProfileInfo_rly);
}

int soap_tar_GetAccessProfileInfoList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Both list operations use the same page type; the back-end function and the writer make the
    // difference between short and full entries.
    return soap_page<onvif_ItemInfoList>(SOAP_PASS, onvif_tar_GetAccessProfileInfoList, "GetAccessProfileInfoList",
                          build_tar_GetAccessProfileInfoList_rly);
}

int soap_tar_GetAccessProfiles(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page_by_tokens<onvif_ItemInfoList>(SOAP_PASS, onvif_tar_GetAccessProfiles, "GetAccessProfiles",
                               build_tar_GetAccessProfiles_rly);
}

int soap_tar_GetAccessProfileList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page<onvif_ItemInfoList>(SOAP_PASS, onvif_tar_GetAccessProfileList, "GetAccessProfileList",
                          build_tar_GetAccessProfileList_rly);
}

int soap_tar_CreateAccessProfile(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Create, Modify, Set and Delete all take k_profile, so a change to the descriptor reaches the
    // four of them together.
    return soap_rule_create(SOAP_PASS, k_profile, "CreateAccessProfile", build_tar_CreateAccessProfile_rly);
}

int soap_tar_ModifyAccessProfile(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_modify(SOAP_PASS, k_profile, "ModifyAccessProfile", build_tar_ModifyAccessProfile_rly);
}

int soap_tar_SetAccessProfile(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_set(SOAP_PASS, k_profile, "SetAccessProfile", build_tar_SetAccessProfile_rly);
}

int soap_tar_DeleteAccessProfile(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_delete(SOAP_PASS, k_profile, "DeleteAccessProfile", build_tar_DeleteAccessProfile_rly);
}

} // namespace

// The handlers above are local to the file, and these rows are the way to them. SOAP_OP_END closes
// the table.
const soap_op soap_tar_ops[] = {
    {"GetServiceCapabilities", soap_tar_GetServiceCapabilities, 0},
    {"GetAccessProfileInfo", soap_tar_GetAccessProfileInfo, 0},
    {"GetAccessProfileInfoList", soap_tar_GetAccessProfileInfoList, 0},
    {"GetAccessProfiles", soap_tar_GetAccessProfiles, 0},
    {"GetAccessProfileList", soap_tar_GetAccessProfileList, 0},
    {"CreateAccessProfile", soap_tar_CreateAccessProfile, 0},
    {"ModifyAccessProfile", soap_tar_ModifyAccessProfile, 0},
    {"SetAccessProfile", soap_tar_SetAccessProfile, 0},
    {"DeleteAccessProfile", soap_tar_DeleteAccessProfile, 0},
    SOAP_OP_END};
