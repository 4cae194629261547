#pragma once
// Device settings back-ends: network interface, host name, protocols, DNS,
// NTP, gateway, zero configuration, discovery scopes and the IP address
// filter. They change the device model only (no adapter, resolver or route of
// the host is touched), run on the ONVIF task and check before they change,
// except where a step says that earlier changes stay.

#include "onvif/core/onvif_device.h"

enum {
    ONVIF_ERR_InvalidHostname = -4086,
    ONVIF_ERR_InvalidNetworkInterface = -4070,
    ONVIF_ERR_InvalidMtuValue = -4069,
    ONVIF_ERR_NotScanAvailable = -4007,
    ONVIF_ERR_IPFilterListIsFull = -3974,
    ONVIF_ERR_NoIPv4Address = -3973,
    ONVIF_ERR_NoIPv6Address = -3972,
};

#define ONVIF_MAX_MTU 1530

// The interface with that token, or null.
onvif_NetworkInterfaceNode *onvif_find_NetworkInterface(const char *token);

// Stores the given parts of a SetNetworkInterfaces request (read by
// parse_tds_SetNetworkInterfaces). 0 (reboot set to 1), -4070, -4069, -4092,
// -4091.
int onvif_tds_SetNetworkInterfaces(const onvif_NetworkInterface *req, int *reboot);

// Replaces the Configurable scopes by the items (up to the first empty one,
// at most 100); Fixed scopes stay, duplicates are skipped. 0, or -4065 once
// no slot is left (the items added before stay).
int onvif_tds_SetScopes(const char (*items)[128]);

// The IP address filter. Entries must be numeric addresses of their family
// with prefixes of 0-32 (IPv4) and 0-128 (IPv6): -4092 / -4091 otherwise.
int onvif_tds_SetIPAddressFilter(const onvif_IPAddressFilter *req);     // whole filter replaced
int onvif_tds_AddIPAddressFilter(const onvif_IPAddressFilter *req);     // 0, -3974 (earlier adds stay)
int onvif_tds_RemoveIPAddressFilter(const onvif_IPAddressFilter *req);  // 0, -3973, -3972 (nothing removed)

// Host name: letters, digits, '-' and '.'; null or empty only while the
// device offers HostnameFromDHCP. 0 or -4086.
int onvif_tds_SetHostname(const char *name);
void onvif_tds_SetHostnameFromDHCP(int from_dhcp);

// Stores the named protocols. Refuses (-3983) a request that would leave no
// ONVIF server serving requests (HTTP and HTTPS both off or not running).
int onvif_tds_SetNetworkProtocols(const onvif_NetworkProtocols *req);
// Applies the HTTP and HTTPS Enabled values of the request to the serving
// switches of the running servers; called after the reply went out.
void onvif_tds_apply_serving(const onvif_NetworkProtocols *req);

void onvif_tds_SetNetworkDefaultGateway(const onvif_NetworkGateway *req);
void onvif_tds_SetDNS(const onvif_DNSInformation *req);
void onvif_tds_SetNTP(const onvif_NTPInformation *req);
void onvif_tds_SetDynamicDNS(const onvif_DynamicDNSInformation *req);
int onvif_tds_SetZeroConfiguration(const char *token, int enabled);    // 0, -4070
