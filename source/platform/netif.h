#pragma once
// What the server needs to know about the machine's network: its
// interface addresses, the route towards a destination and the default
// gateway. Linux implementation: getifaddrs and rtnetlink.

#include <sys/socket.h>

#include <vector>

struct netif_addr {
    int ifindex;
    int prefix_len;            // on-link prefix length
    bool loopback;
    bool multicast;            // the interface carries multicast
    sockaddr_storage addr;     // AF_INET or AF_INET6, port 0
};

// Unicast addresses of the interfaces that are up and running, grouped by
// interface in index order, loopback interfaces last. `family` AF_UNSPEC
// for both. false when the list cannot be read.
bool netif_list_addrs(int family, std::vector<netif_addr> &out);

// The route the kernel would use towards dest: its output interface and,
// when the kernel names one, the preferred source address (else family 0).
// false when there is no route (or it cannot be asked).
bool netif_route_get(const sockaddr *dest, int *ifindex, sockaddr_storage *src);

// Text of the gateway of the first IPv4 default route of the main table
// (written into out, at most size - 1 characters); false when none.
bool netif_default_gateway4(char *out, size_t size);

// A watch on the machine's interfaces: a descriptor that turns readable
// when a link or an IPv4 address comes, goes or changes (rtnetlink). -1
// when none can be made (the caller then looks again now and then).
int netif_watch_open();
// Reads what waits on the watch without blocking; the caller then lists
// the interfaces again.
void netif_watch_drain(int fd);
void netif_watch_close(int fd);
