#pragma once
// WS-Discovery (the 2005/04 protocol over the IPv4 group 239.255.255.250,
// UDP 3702): one socket read by a thread of its own that answers Probe and
// Resolve and joins the group on the machine's interfaces as they come (a
// network that is not up yet when the server starts is served once it is);
// Hello on each interface joined and after a few device operations, Bye at
// stop and before a reboot. Every message names the device service on the
// address its receivers reach.
//
// The thread reads the scope table, DiscoveryMode and EndpointReference
// while the ONVIF task may change them: the task holds
// onvif_discovery_mutex() while it changes any of the three. Messages are
// composed under that mutex and sent after it is released; it is a leaf
// (nothing else is locked while it is held), and onvif_hello/onvif_bye take
// it themselves, so callers must not hold it when they call them.

#include <netinet/in.h>
#include <stdint.h>

#include <mutex>

#define ONVIF_WSD_PORT 3702
#define ONVIF_WSD_GROUP "239.255.255.250"

std::mutex &onvif_discovery_mutex();

// Opens the socket and starts the thread (which sends Hello). Without a
// socket nothing starts and the HTTP side runs on.
void onvif_start_discovery();
// Bye, then the thread ends and the socket closes. Safe to call twice.
void onvif_stop_discovery();

// The socket: bound to the any-address on port 3702, telling the interface
// each datagram came in on. The discovery thread joins the group on the
// interfaces that carry multicast (only the one holding server_ip, when
// that names an address of this machine) as they come and go, and sends
// Hello on each one it joins. -1 on failure (logged).
int onvif_probe_init();

// Where a datagram came in: its interface and the local address it reached
// (0 and the any-address when unknown).
struct wsd_arrival {
    int     ifindex;
    in_addr local;
};

// Handles one datagram that waits, without blocking.
// 0 nothing or handled, -1 receive error.
int onvif_probe_net_rx(int fd);
// Handles one datagram (len bytes, writable, buf[len] must exist). Answers
// name the device service on the address of the interface that holds the
// sender's network, else on the address the datagram reached.
void onvif_probe_parse(int fd, char *buf, int len, const sockaddr_in *from, const wsd_arrival *in = nullptr);

// 1 when a Probe's Types text names this device (no types: 1).
int onvif_probe_match_types(const char *types);
// 1 when every scope of a Probe's Scopes text matches a scope of the table
// under the MatchBy rule (no scopes: 1). An unsupported rule gives 0.
int onvif_probe_match_scopes(const char *match_by, const char *scopes);
// 1 when the device answers Probes with this MatchBy value.
int onvif_probe_rule_supported(const char *match_by);

// ProbeMatches to the sender, then to the group (on the interface the Probe
// came in on): bytes sent to the group, or -1 when nothing was sent to it
// (NonDiscoverable, a fault, no match).
int onvif_probe_rly(const char *msg_id, int fd, const sockaddr_in *to, const char *match_by,
                    const char *scopes, const wsd_arrival *in = nullptr);
// The MatchingRuleNotSupported fault, to the sender only.
void onvif_probe_err_rly(int fd, const sockaddr_in *to, const char *msg_id);
// ResolveMatches to the sender when addr names this device: bytes sent, or -1.
int onvif_resolve_rly(const char *msg_id, int fd, const sockaddr_in *to, const char *addr,
                      const wsd_arrival *in = nullptr);

// The answers to one sender are limited: a Probe or Resolve sent to the
// device's own address (or one with a forged sender) would otherwise buy
// several times its size in answers, to the sender and to the group. Each
// sender address gets at most ONVIF_WSD_PEER_RATE answers a second, after a
// first ONVIF_WSD_PEER_BURST at once; Probes that come to the group count
// alike (the same flood costs every host of the network). The senders are
// kept in a table of ONVIF_WSD_PEER_SLOTS; a newcomer takes the place of
// one that has used none of its allowance (nothing is lost by forgetting
// it), and while every place is held by a sender still over its allowance,
// a newcomer is not answered. Used by the discovery thread alone.
#define ONVIF_WSD_PEER_RATE  10
#define ONVIF_WSD_PEER_BURST 10
#define ONVIF_WSD_PEER_SLOTS 64
// 1 when an answer to this sender may go out at now_ms (monotonic), and
// counts it.
int onvif_wsd_peer_admit(in_addr sender, uint64_t now_ms);
// Forgets every sender (at each start).
void onvif_wsd_peers_reset();

// To the group on every interface joined, each naming its own address.
void onvif_hello();
void onvif_bye();

// The scope list of Hello and ProbeMatches (XML-escaped, blank-separated)
// into buf; the bytes written, or -1 when it does not fit.
int onvif_build_discovery_scopes(char *buf, int size);
