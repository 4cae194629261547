#pragma once
// Addresses the ONVIF device gives out (service XAddrs, the host of stream
// and snapshot addresses), the device UUID maker and the name maps of a few
// ONVIF enumerations.

#include <sys/socket.h>

#include <cstddef>
#include <mutex>

struct HTTP_CLN;
struct HTTP_SRV;
struct onvif_IPAddressFilter;

// Service numbers are onvif_service_id of the codec (onvif_schema.h).

#define ONVIF_XADDR_LEN 256

// The path of a service ("/onvif/device_service" for unknown numbers).
const char *onvif_service_path(int svc);

// Host text (at most 63 characters) that URLs given to the peer carry:
// server_ip, else the connection's local address, else the interface that
// holds the peer's network, else the default-route address or loopback.
char *onvif_get_local_ip(const sockaddr *local, const sockaddr *peer, char *buf);
// Copies into buf the address of the first interface whose network holds
// the peer; leaves buf unchanged when none does.
void onvif_get_if_ip_by_peer(const sockaddr *peer, char *buf);

// The XAddr of a service into out (ONVIF_XADDR_LEN bytes). local and peer
// are the request connection's addresses, or both null (discovery, events
// without a request), in which case the listening servers decide the host
// and, with IPv6 on, a second blank-separated IPv6 address follows.
char *onvif_get_service_xaddr(int svc, int over_https, const sockaddr *local,
                              const sockaddr *peer, char *out);
// The same for a request connection (null: no connection).
char *onvif_cln_service_xaddr(HTTP_CLN *cln, int svc, char *out);
// The form the reply writers call: the connection's local address as text
// and port (null/empty when there is no connection).
void onvif_get_service_xaddr(int service, int tls, const char *local_addr, unsigned short local_port,
                             char *out, int size);

// Writes "scheme://host:port" plus path with the host bracketed exactly when
// it is an IPv6 literal. Returns the length, or -1 when it did not fit.
int onvif_format_url(char *out, int size, const char *scheme, const char *host,
                     unsigned port, const char *path);
// 1 when the text is an IPv6 literal.
int onvif_is_ipv6_literal(const char *host);

// 1 when the host text names this machine: "localhost", the configured
// server_ip, the host name, or an address of a loopback or up interface.
int onvif_host_is_local(const char *host);
// 1 when a stream address names a stream of this server's RTSP (or RTSPS)
// listener: its scheme is rtsp (rtsps), its port that of the listener (554
// and 322 when none is written), its host this machine; the path with its
// query ("/" when it has none) goes into path (size bytes). 0 otherwise.
int onvif_own_stream_path(const char *uri, char *path, int size);

// A new random (version 4) UUID text into buf (100 bytes), or into a
// static buffer that the next call overwrites when buf is null.
char *onvif_get_uuid(char *buf);

// Name maps of ONVIF enumerations (names compared ignoring case).
int onvif_parse_video_encoding(const char *name);    // JPEG 0, MPEG4 1, H264/H265 2, else -1
int onvif_parse_audio_encoding(const char *name);    // G711 0, G726 1, AAC 2, else -1
int onvif_parse_user_level(const char *name);        // Administrator 0 .. Extended 4, else 2
int onvif_parse_lock_physical_state(const char *name); // Unknown 0, Locked 1, Unlocked 2, Fault 3
const char *onvif_get_door_mode_str(int mode);       // 1..7 by name, else "Unknown"
int onvif_parse_parity_bit(const char *name);        // None 0 .. Extended 5, else 0
int onvif_parse_receiver_mode(const char *name);     // AutoConnect 0 .. NeverConnect 2, else 3
const char *onvif_user_level_str(int level);         // level names as the configuration writes them

// Guards the device's IP address filter between the task's changes and the
// receive threads' checks (a leaf lock: nothing else is taken under it).
extern std::mutex g_onvif_ip_filter_mutex;
// 1 accept, 0 refuse the peer by the device's IP address filter (the HTTP
// servers' connection filter; user data unused).
int onvif_ip_filter_check(HTTP_SRV *srv, const sockaddr *peer, void *user);
// The same decision for an explicit filter (testable without the model).
int onvif_ip_filter_match(const onvif_IPAddressFilter *filter, const sockaddr *peer);

// Splits an HTTP(S) address: host (128 bytes, without brackets), port
// (80/443 by default), https flag and path (256 bytes). 1 success, 0 failure.
int onvif_parse_xaddr_(const char *xaddr, char *host, int *port, int *https, char *path);
