// The device service: its operation table, and the system group of
// handlers (capabilities and services, identity, date and time, reboot and
// factory default, logs and system addresses, firmware and restore uploads).
// Network settings and the scopes/users/storage group have files and
// operation tables of their own.

#include <cstring>
#include <ctime>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_discovery.h"
#include "onvif/core/onvif_event.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// The timer list calls back with one void pointer, so these wrappers drop it and call the
// discovery functions, which take no argument. They are registered by soap_schedule_hello and
// soap_schedule_bye below.
void hello_cb(void *) { onvif_hello(); }
void bye_cb(void *) { onvif_bye(); }

/* Writers of replies that have no codec writer: they read the model. */

int wr_device_information(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    const onvif_device_information &i = g_onvif_cfg.information;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetDeviceInformationResponse>\r\n");
    // The rows are written in array order, and the response type is a schema sequence, so
    // reordering the array would change the order a strict client checks.
    const struct { const char *tag; const char *text; } rows[] = {
        {"tds:Manufacturer", i.Manufacturer}, {"tds:Model", i.Model}, {"tds:FirmwareVersion", i.FirmwareVersion},
        {"tds:SerialNumber", i.SerialNumber}, {"tds:HardwareId", i.HardwareId}};
    for (const auto &r : rows) {
        so_elem(&o, r.tag, r.text);
        so_raw(&o, "\r\n");
    }
    so_raw(&o, "</tds:GetDeviceInformationResponse>\r\n");
    return so_end(&o);
}

// Joins two sources: mode, daylight setting and zone come from the stored configuration, while the
// UTC time is read from the clock as the reply is written.
int wr_system_date_time(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    time_t now = time(nullptr);
    struct tm t;
    // gmtime_r fills the local t, not the C library's shared buffer, so another thread converting
    // a time cannot change the fields before they are printed.
    gmtime_r(&now, &t);
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetSystemDateAndTimeResponse>\r\n<tds:SystemDateAndTime>\r\n");
    // The stored part has to come before UTCDateTime, because the schema type is a sequence with
    // the mode, daylight flag and zone first.
    SO_FRAG(&o, build_tt_SystemDateTime, &g_onvif_cfg.SystemDateTime);
    // struct tm counts years from 1900 and months from 0. For 5 March 2024 it holds 124, 2 and 5,
    // which are printed as 2024, 3 and 5.
    so_fmt(&o,
           "<tt:UTCDateTime>\r\n<tt:Time>\r\n<tt:Hour>%d</tt:Hour>\r\n<tt:Minute>%d</tt:Minute>\r\n"
           "<tt:Second>%d</tt:Second>\r\n</tt:Time>\r\n<tt:Date>\r\n<tt:Year>%d</tt:Year>\r\n"
           "<tt:Month>%d</tt:Month>\r\n<tt:Day>%d</tt:Day>\r\n</tt:Date>\r\n</tt:UTCDateTime>\r\n",
           t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    so_raw(&o, "</tds:SystemDateAndTime>\r\n</tds:GetSystemDateAndTimeResponse>\r\n");
    return so_end(&o);
}

int wr_system_reboot(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    return soap_text_rly(p_buf, mlen, "tds:SystemRebootResponse", "tds:Message", "Rebooting");
}

int wr_wsdl_url(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    return soap_text_rly(p_buf, mlen, "tds:GetWsdlUrlResponse", "tds:WsdlUrl", "http://www.onvif.org/");
}

int wr_endpoint_reference(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    return soap_text_rly(p_buf, mlen, "tds:GetEndpointReferenceResponse", "tds:GUID",
                         g_onvif_cfg.EndpointReference);
}

// Returns null alike for a missing operation, a missing child and a child without text, so callers
// need one test for their default. The text belongs to the request tree: it must not be freed or
// kept after the tree is gone.
const char *op_text(XML_NODE *body, const char *op, const char *child)
{
    XML_NODE *n = soap_op_node(body, op);
    n = n ? xml_node_get(n, child) : nullptr;
    return (n && n->text) ? n->text : nullptr;
}

/* System group handlers */

int soap_tds_GetServiceCapabilities(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    static const int svc = ONVIF_SVC_DEVICE;
    return soap_send_rly(cln, msg, 0, build_GetServiceCapabilities_rly, &svc, nullptr, header);
}

int soap_tds_GetDeviceInformation(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, wr_device_information, nullptr, nullptr, header);
}

// The four addresses are built for each request from the connection it came in on, so clients on
// different interfaces or schemes can get different hosts and ports.
int soap_tds_GetSystemUris(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_SystemUris u;
    memset(&u, 0, sizeof(u));
    // Four low bits are set to go with the four addresses filled in below; an address added or
    // dropped here needs its bit changed too.
    u.flags = 0xF;
    soap_cln_url(cln, "/SystemLog", u.SystemLogUri, sizeof(u.SystemLogUri));
    soap_cln_url(cln, "/AccessLog", u.AccessLogUri, sizeof(u.AccessLogUri));
    soap_cln_url(cln, "/SupportInfo", u.SupportInfoUri, sizeof(u.SupportInfoUri));
    soap_cln_url(cln, "/SystemBackup", u.SystemBackupUri, sizeof(u.SystemBackupUri));
    return soap_send_rly(cln, msg, 0, build_tds_GetSystemUris_rly, &u, nullptr, header);
}

int soap_tds_GetCapabilities(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    // The numbers are also the indexes into services below and the value handed to the reply
    // writer, so both arrays must stay in step. "PTZ" gives 6, and services[6] is ONVIF_SVC_PTZ.
    static const onvif_enum_map categories[] = {
        {"All", 0}, {"Analytics", 1}, {"Device", 2}, {"Events", 3}, {"Imaging", 4}, {"Media", 5}, {"PTZ", 6},
        {nullptr, -1}};
    // The service each category needs offered (All and Device always are).
    static const int services[] = {0, ONVIF_SVC_ANALYTICS, 0, ONVIF_SVC_EVENT, ONVIF_SVC_IMAGING,
                                   ONVIF_SVC_MEDIA, ONVIF_SVC_PTZ};
    const char *text = op_text(body, "GetCapabilities", "Category");
    // A missing or empty Category counts as 0, the entry for All. A name the map does not hold
    // comes back negative and is refused below.
    int cat = (text && text[0]) ? onvif_enum_parse(categories, text) : 0;
    // The negative test must come first, since the value is used as an index right after it. A 0
    // in services skips the support check.
    if (cat < 0 || (services[cat] && !onvif_service_supported(&g_onvif_cfg.model.capabilities, services[cat]))) {
        soap_err_rly(cln, msg, "s:Receiver", "ter:ActionNotSupported", "ter:NoSuchService", "No Such Service",
                     nullptr, 400, "Bad Request");
        // The fault has already been sent on this connection, so the handler returns without
        // sending a second reply.
        return 0;
    }
    return soap_send_rly(cln, msg, 0, build_tds_GetCapabilities_rly, &cat, nullptr, header);
}

int soap_tds_GetSystemDateAndTime(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, wr_system_date_time, nullptr, nullptr, header);
}

// Returns 0 or a negative code for the reply. Both checks run before the stored settings are
// touched, so a refused request leaves the mode, daylight setting and zone as they were.
int set_system_date_time(XML_NODE *body)
{
    onvif_SetSystemDateAndTime_Request req;
    memset(&req, 0, sizeof(req));
    int rc = parse_tds_SetSystemDateAndTime(soap_op_node(body, "SetSystemDateAndTime"), &req);
    if (rc)
        return rc;
    onvif_SystemDateTime &dt = req.SystemDateTime;
    // Only type 0 needs a date and time in the request; with another type these fields are not
    // looked at.
    if (dt.DateTimeType == 0) {
        bool have = req.flags & 0x1;
        // The unsigned casts fold both ends of a range into one comparison. Month 0 becomes
        // 4294967295 and fails, month 12 becomes 11 and passes, and an hour of -1 fails in the
        // same way. Seconds go up to 61 to leave room for leap seconds.
        if (!have || (unsigned)req.Month - 1 > 11 || (unsigned)req.Day - 1 > 30 || (unsigned)req.Hour > 23 ||
            (unsigned)req.Minute > 59 || (unsigned)req.Second > 61)
            return -4084;
    }
    bool tz_given = (dt.flags & 0x1) && dt.TZ[0];
    // A POSIX zone string carries an offset, so one without a digit is refused: "CST-8" passes and
    // "CST" does not.
    if (tz_given && !strpbrk(dt.TZ, "0123456789"))
        return -4083;
    onvif_SystemDateTime &cur = g_onvif_cfg.SystemDateTime;
    cur.DaylightSavings = dt.DaylightSavings;
    cur.DateTimeType = dt.DateTimeType;
    // A request without a zone keeps the stored one, unlike the mode and daylight setting, which
    // are overwritten each time.
    if (tz_given) {
        str_copy(cur.TZ, dt.TZ);
        cur.flags |= 0x1;   // a stored zone is reported
    }
    char now[32];
    onvif_format_utc((int64_t)time(nullptr), now, sizeof(now));
    // The event is a side effect: if no message can be made, the new settings stay and the request
    // still succeeds.
    if (onvif_event_message *m = onvif_new_event_message("tns1:Monitoring/OperatingTime/LastClockSynchronization",
                                                         onvif_PropertyOperation_Changed, nullptr, nullptr, nullptr,
                                                         nullptr, "Status", now, nullptr, nullptr))
        onvif_put_event(m);
    return 0;
}

int soap_tds_SetSystemDateAndTime(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    int rc = set_system_date_time(body);
    return soap_send_rly(cln, msg, rc, build_tds_SetSystemDateAndTime_rly, nullptr, nullptr, header);
}

// Reboot and factory default change nothing; the announcements that a real
// device would make go out on the timer list, so the ONVIF task never sleeps.
int soap_tds_SystemReboot(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    // The reply goes out before the announcements are scheduled. The bye is due after 3 seconds
    // and the hello after 6, so listeners see the device leave and then return.
    int rc = soap_send_rly(cln, msg, 0, wr_system_reboot, nullptr, nullptr, header);
    soap_schedule_bye(3);
    soap_schedule_hello(6);
    return rc;
}

int soap_tds_SetSystemFactoryDefault(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    int rc = soap_send_rly(cln, msg, 0, build_tds_SetSystemFactoryDefault_rly, nullptr, nullptr, header);
    soap_schedule_hello(3);
    return rc;
}

int soap_tds_GetSystemLog(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    const char *type = op_text(body, "GetSystemLog", "LogType");
    // The comparison ignores case, and a missing or different LogType gets the system text.
    const char *text = (type && strcasecmp(type, "Access") == 0) ? "test access log" : "test system log";
    return soap_send_rly(cln, msg, 0, build_tds_GetSystemLog_rly, text, nullptr, header);
}

int soap_tds_GetServices(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    const char *inc = op_text(body, "GetServices", "IncludeCapability");
    // Capabilities are included only on an explicit "true" in either case; without the element the
    // value is 0.
    int include = (inc && strcasecmp(inc, "true") == 0) ? 1 : 0;
    return soap_send_rly(cln, msg, 0, build_tds_GetServices_rly, &include, nullptr, header);
}

int soap_tds_GetWsdlUrl(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, wr_wsdl_url, nullptr, nullptr, header);
}

int soap_tds_GetEndpointReference(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, wr_endpoint_reference, nullptr, nullptr, header);
}

// No firmware is ever taken: the client is told so instead of waiting.
int soap_tds_UpgradeSystemFirmware(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    // The nonzero code makes this a refusal, so there is no reply writer to pass.
    return soap_send_rly(cln, msg, -4019, nullptr, nullptr, nullptr, header);
}

// Tells the client where to send the image and how long to wait. The delay and down time are
// constants that do not depend on the request, and no upgrade state is set up here.
int soap_tds_StartFirmwareUpgrade(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_StartFirmwareUpgrade_arg a;
    memset(&a, 0, sizeof(a));
    soap_cln_url(cln, "/FirmwareUpgrade", a.UploadUri, sizeof(a.UploadUri));
    a.UploadDelay = 5;
    a.ExpectedDownTime = 300;
    return soap_send_rly(cln, msg, 0, build_tds_StartFirmwareUpgrade_rly, &a, nullptr, header);
}

// Works like StartFirmwareUpgrade with its own upload path, but leaves UploadDelay out.
int soap_tds_StartSystemRestore(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *, XML_NODE *header)
{
    SOAP_LOG_ENTRY();
    onvif_StartSystemRestore_arg a;
    memset(&a, 0, sizeof(a));
    soap_cln_url(cln, "/SystemRestore", a.UploadUri, sizeof(a.UploadUri));
    a.ExpectedDownTime = 300;
    return soap_send_rly(cln, msg, 0, build_tds_StartSystemRestore_rly, &a, nullptr, header);
}

} // namespace

// Builds an address the client can reach, using the local side of its own connection. Declared
// outside the unnamed namespace, so other sources can link to it. The buffer must hold at least
// one byte, as a failure writes an empty string.
void soap_cln_url(HTTP_CLN *cln, const char *path, char *out, int size)
{
    sockaddr_storage local{}, peer{};
    // Starts empty so that the formatter gets a valid string even when there is no client or its
    // addresses cannot be read. 64 bytes are enough for the longest IPv6 text, 45 characters and a
    // terminator.
    char host[64] = "";
    if (cln && http_cln_local_addr(cln, &local, &peer))
        onvif_get_local_ip((const sockaddr *)&local, (const sockaddr *)&peer, host);
    // Scheme and port both follow this one flag, so an https address never carries the http port.
    // Without a client the result is plain http.
    bool tls = cln && (cln->flags & HTTP_CLN_TLS);
    unsigned port = tls ? g_onvif_rt.https_port : g_onvif_rt.http_port;
    if (onvif_format_url(out, size, tls ? "https" : "http", host, port, path) < 0)
        out[0] = '\0';
}

// The caller is not told when the timer list is full; the announcement is then dropped and only
// the log shows it.
void soap_schedule_hello(uint32_t after_secs)
{
    if (!onvif_timer_add(after_secs, 0, hello_cb, nullptr))
        log_fn(LOG_LVL_WARN, "no free timer entry\r\n");
}

// Has the same limits as the hello. A caller wanting both must give the bye the shorter delay, as
// the two entries are independent.
void soap_schedule_bye(uint32_t after_secs)
{
    if (!onvif_timer_add(after_secs, 0, bye_cb, nullptr))
        log_fn(LOG_LVL_WARN, "no free timer entry\r\n");
}

// The system group of the device service, in the order of comparison.
const soap_op soap_tds_ops[] = {
    {"GetServiceCapabilities", soap_tds_GetServiceCapabilities, 0},
    {"GetDeviceInformation", soap_tds_GetDeviceInformation, 0},
    {"GetSystemUris", soap_tds_GetSystemUris, 0},
    {"GetCapabilities", soap_tds_GetCapabilities, 0},
    {"GetSystemDateAndTime", soap_tds_GetSystemDateAndTime, 0},
    {"SetSystemDateAndTime", soap_tds_SetSystemDateAndTime, 0},
    {"SystemReboot", soap_tds_SystemReboot, 0},
    {"SetSystemFactoryDefault", soap_tds_SetSystemFactoryDefault, 0},
    {"GetSystemLog", soap_tds_GetSystemLog, 0},
    {"GetServices", soap_tds_GetServices, 0},
    {"GetWsdlUrl", soap_tds_GetWsdlUrl, 0},
    {"GetEndpointReference", soap_tds_GetEndpointReference, 0},
    {"UpgradeSystemFirmware", soap_tds_UpgradeSystemFirmware, 0},
    {"StartFirmwareUpgrade", soap_tds_StartFirmwareUpgrade, 0},
    {"StartSystemRestore", soap_tds_StartSystemRestore, 0},
    SOAP_OP_END,
};
