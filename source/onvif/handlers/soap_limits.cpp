// The limits of the values a request asks the device to keep. The records
// hold texts in fixed fields; a value longer than its field, or than its
// ONVIF type allows, is refused with the operation's fault before its
// handler runs, so the request changes nothing instead of keeping a cut
// text under a success.

#include <strings.h>

#include <cstring>

#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_settings_be.h"
#include "onvif/core/onvif_subscription.h"
#include "onvif/schema/onvif_schema_access.h"
#include "onvif/schema/onvif_schema_receiver.h"
#include "onvif/schema/onvif_schema_recording.h"
#include "onvif/handlers/soap_entry.h"

namespace {

// The one fault of these that no back-end answers itself.
enum { ERR_UsernameTooLong = -4054 };

// The longest text a record field holds (its size less the terminating NUL).
#define FIELD_MAX(T, m) ((int)sizeof(((T *)nullptr)->m) - 1)

// tt:Name, tt:ReferenceToken and their access-control twins (pt:Name,
// pt:ReferenceToken) are at most 64 characters.
constexpr int k_onvif_name_chars = 64;
constexpr int k_name_bytes = FIELD_MAX(onvif_profile, Name);

// The operations that keep what they are sent.
const char *const k_keeping_ops[] = {"Create", "Set", "Add", "Modify", "Configure", "Subscribe"};

struct text_limit {
    const char *ops;    // the operations ("A|B"), or null for every keeping one
    const char *name;   // local name of an element; "@name" an attribute;
                        // "*suffix" any element whose name ends so
    int chars;          // most characters (0: not counted)
    int bytes;          // most bytes of the decoded text
    int code;           // the fault
};

#define NAME_LIMIT(name) {nullptr, name, k_onvif_name_chars, k_name_bytes, ONVIF_ERR_InvalidArgVal}

// The first row whose operation and name match decides; rows of named
// operations stand before the rows for every operation.
constexpr text_limit k_limits[] = {
    // A host name is a DNS name, not a tt:Name.
    {"SetHostname", "Name", 0, FIELD_MAX(onvif_hostname_information, Name), ONVIF_ERR_InvalidHostname},
    {"SetDynamicDNS", "Name", 0, FIELD_MAX(onvif_DynamicDNSInformation, Name), ONVIF_ERR_InvalidArgVal},
    // Scope items are URIs without a schema limit: the device keeps 127 bytes.
    {"AddScopes", "ScopeItem", 0, FIELD_MAX(onvif_scope, item), ONVIF_ERR_InvalidArgVal},
    {"SetScopes", "Scopes", 0, FIELD_MAX(onvif_scope, item), ONVIF_ERR_InvalidArgVal},
    // Accounts: a cut name or password would be another account's.
    {"CreateUsers|SetUser", "Username", 0, FIELD_MAX(onvif_user, username), ERR_UsernameTooLong},
    {"SetRemoteUser", "Username", 0, FIELD_MAX(onvif_RemoteUser, Username), ERR_UsernameTooLong},
    {"SetRemoteUser", "Password", 0, FIELD_MAX(onvif_RemoteUser, Password), ONVIF_ERR_PasswordTooLong},
    {"CreateStorageConfiguration|SetStorageConfiguration", "UserName", 0,
     FIELD_MAX(onvif_StorageConfigurationData, UserName), ERR_UsernameTooLong},
    {"CreateStorageConfiguration|SetStorageConfiguration", "Password", 0,
     FIELD_MAX(onvif_StorageConfigurationData, Password), ONVIF_ERR_PasswordTooLong},
    // Addresses: a cut one names another place.
    {"CreateStorageConfiguration|SetStorageConfiguration", "LocalPath", 0,
     FIELD_MAX(onvif_StorageConfigurationData, LocalPath), ONVIF_ERR_InvalidArgVal},
    {"CreateStorageConfiguration|SetStorageConfiguration", "StorageUri", 0,
     FIELD_MAX(onvif_StorageConfigurationData, StorageUri), ONVIF_ERR_InvalidArgVal},
    {"CreateReceiver|ConfigureReceiver", "MediaUri", 0, FIELD_MAX(onvif_ReceiverConfiguration, MediaUri),
     ONVIF_ERR_InvalidArgVal},
    {"Subscribe", "Address", 0, FIELD_MAX(onvif_subscribe_req, consumer), ONVIF_ERR_InvalidArgVal},
    // Recording sources and tracks (tt:Description has no schema limit).
    {"CreateRecording|SetRecordingConfiguration", "SourceId", 0, FIELD_MAX(onvif_RecordingSourceInformation, SourceId),
     ONVIF_ERR_InvalidArgVal},
    {"CreateRecording|SetRecordingConfiguration", "Location", 0, FIELD_MAX(onvif_RecordingSourceInformation, Location),
     ONVIF_ERR_InvalidArgVal},
    {"CreateRecording|SetRecordingConfiguration", "Description", 0,
     FIELD_MAX(onvif_RecordingSourceInformation, Description), ONVIF_ERR_InvalidArgVal},
    {"CreateRecording|SetRecordingConfiguration", "Address", 0, FIELD_MAX(onvif_RecordingSourceInformation, Address),
     ONVIF_ERR_InvalidArgVal},
    {"CreateRecording|SetRecordingConfiguration", "Content", 0, FIELD_MAX(onvif_RecordingConfiguration, Content),
     ONVIF_ERR_InvalidArgVal},
    {"CreateTrack|SetTrackConfiguration", "Description", 0, FIELD_MAX(onvif_TrackConfiguration, Description),
     ONVIF_ERR_InvalidArgVal},
    // pt:Description of the access-control objects: 1024 characters, of
    // which the fields keep 1023 bytes.
    {nullptr, "Description", 1024, FIELD_MAX(onvif_Area, Description), ONVIF_ERR_InvalidArgVal},
    NAME_LIMIT("Name"),
    NAME_LIMIT("PresetName"),
    NAME_LIMIT("@token"),
    NAME_LIMIT("*Token"),
    // Names of analytics modules, rules and their parameters (xs:string):
    // a cut one names another module.
    {nullptr, "@Name", 0, FIELD_MAX(onvif_Config, Name), ONVIF_ERR_InvalidArgVal},
    // References of the access-control objects named otherwise.
    NAME_LIMIT("AreaFrom"),
    NAME_LIMIT("AreaTo"),
    NAME_LIMIT("Entity"),
};

// Room to decode one more character (an entity or a UTF-8 sequence) than
// the largest limit holds, so that a longer text shows.
constexpr int k_scratch = 1100;
constexpr bool limits_fit_scratch()
{
    for (const text_limit &l : k_limits)
        if (l.bytes + 9 > k_scratch)
            return false;
    return true;
}
static_assert(limits_fit_scratch(), "a limit beyond the scratch text");

const char *local_name(const char *name)
{
    const char *c = strchr(name, ':');
    return c ? c + 1 : name;
}

bool ends_with(const char *name, const char *suffix)
{
    const char *local = local_name(name);
    size_t n = strlen(local), s = strlen(suffix);
    return n >= s && strcasecmp(local + n - s, suffix) == 0;
}

// A name of the table ("*suffix" or a name) against a name of the request.
bool matches(const char *pattern, const char *name)
{
    return pattern[0] == '*' ? ends_with(name, pattern + 1) : xml_name_cmp(name, pattern) == 0;
}

// Whether the operation is one of the list "A|B".
bool names_op(const char *ops, const char *op)
{
    size_t n = strlen(op);
    for (const char *p = ops; *p;) {
        const char *end = strchr(p, '|');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && strncasecmp(p, op, n) == 0)
            return true;
        p += len + (end ? 1 : 0);
    }
    return false;
}

const text_limit *limit_of(const char *op, const char *name, bool attribute)
{
    for (const text_limit &l : k_limits) {
        if ((l.name[0] == '@') != attribute || (l.ops && !names_op(l.ops, op)))
            continue;
        if (matches(attribute ? l.name + 1 : l.name, name))
            return &l;
    }
    return nullptr;
}

// Whether the text, decoded, stays within the limit.
bool fits(const char *text, const text_limit &l)
{
    char decoded[k_scratch];
    int len = xml_decode_text(decoded, l.bytes + 9, text);
    if (len > l.bytes)
        return false;
    if (!l.chars)
        return true;
    int chars = 0;
    for (int i = 0; i < len; i++)
        chars += ((unsigned char)decoded[i] & 0xC0) != 0x80;
    return chars <= l.chars;
}

int check_attributes(const char *op, XML_NODE *node)
{
    for (XML_NODE *a = node->f_attr; a; a = a->next) {
        const text_limit *l = a->name && a->text ? limit_of(op, a->name, true) : nullptr;
        if (l && !fits(a->text, *l))
            return l->code;
    }
    return 0;
}

int check_node(const char *op, XML_NODE *node)
{
    if (int code = check_attributes(op, node))
        return code;
    for (XML_NODE *c = node->f_child; c; c = c->next) {
        if (!c->name)
            continue;
        const text_limit *l = c->text ? limit_of(op, c->name, false) : nullptr;
        if (l && !fits(c->text, *l))
            return l->code;
        // An element item carries a fragment of any schema as it stands:
        // only its own name is the device's.
        int code = xml_name_cmp(c->name, "ElementItem") == 0 ? check_attributes(op, c) : check_node(op, c);
        if (code)
            return code;
    }
    return 0;
}

} // namespace

int soap_check_text_limits(XML_NODE *op)
{
    if (!op || !op->name)
        return 0;
    const char *name = local_name(op->name);
    bool keeping = false;
    for (const char *prefix : k_keeping_ops)
        keeping = keeping || strncasecmp(name, prefix, strlen(prefix)) == 0;
    return keeping ? check_node(name, op) : 0;
}
