#pragma once
// The host's network adapters, name servers and host name, as the ONVIF
// device reports them. Read-only: nothing here changes the host.

#include <cstddef>

#define SYSNET_MAX_ADDRS 16

struct SYSNET_ADDR {
    int  family;          // AF_INET or AF_INET6
    int  prefix;          // on-link prefix length
    int  dynamic;         // 1 when the address has a limited lifetime (DHCP, SLAAC)
    char text[64];
};

struct SYSNET_ADAPTER {
    char          name[64];    // interface name, used as the friendly name
    unsigned char mac[6];
    int           has_mac;
    int           mtu;
    int           up;          // administratively up and running
    int           loopback;
    int           dhcp4;       // an IPv4 address of it is dynamic
    int           dhcp6;       // an IPv6 global address of it is dynamic
    int           naddr;
    SYSNET_ADDR   addr[SYSNET_MAX_ADDRS];
};

// Fills at most max adapters in the kernel's interface order, each with its
// unicast addresses of the families asked for (AF_INET, AF_INET6 or
// AF_UNSPEC for both). Returns the count, or -1 when the table cannot be read.
int sysnet_adapters(SYSNET_ADAPTER *out, int max, int family);

// Name servers of the resolver configuration, in file order (numeric texts).
// Returns the count written (at most max).
int sysnet_dns_servers(char (*out)[64], int max);

// The host's name; an empty text when it cannot be read.
void sysnet_hostname(char *buf, size_t size);
