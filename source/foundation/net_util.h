#pragma once
// Network helpers: the addresses the server advertises, name resolution,
// a connect with a time-out and the server's wall clock.

#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdint>

// A resolved host: the last IPv4 and the last IPv6 answer (port 0).
struct NET_ADDR {
    uint32_t has_ipv4;
    uint32_t has_ipv6;
    sockaddr_in ipv4;
    sockaddr_in6 ipv6;
};

#define IF_ADDR_TEXT_LEN 65

struct IFINFO_ENTRY {
    uint16_t family;      // AF_INET or AF_INET6
    uint16_t prefix_len;  // on-link prefix length
    char addr[IF_ADDR_TEXT_LEN];
};

// Caller-sized buffer: the count, then the entries.
struct IFINFO_TABLE {
    uint32_t count;
    IFINFO_ENTRY entries[1];
};

// 1 for 127.x.x.x and ::1.
int is_loopback_addr(const sockaddr *addr);
// 1 when the first n bits of the raw addresses a and b (4 or 16 bytes) agree.
int addr_prefix_match(const void *a, const void *b, int n);

// Every unicast address of every interface that is up, loopback last.
// *size: capacity in bytes in, bytes needed out. 1 fitted, 0 did not fit
// (count and the entries that fit are written), -1 no memory.
int get_ifinfo_table(IFINFO_TABLE *table, uint32_t *size);
// Address of the interface the system routes dest through (same family). 1/0.
int get_route_if_ip(const sockaddr *dest, sockaddr_storage *out);
// Fills addr (family set by the caller: AF_INET or AF_INET6) with the
// default-route interface address, else the first interface address of
// that family. 1/0.
int get_default_if_addr(sockaddr_storage *addr);
// Text of the first default gateway that is not "0.0.0.0", or "". Shared
// static buffer: callers copy it at once.
const char *get_default_gateway();
// The same lookup under the name the ONVIF side uses.
const char *get_first_if_ipv4();

// Resolves a host name or literal; kind 0 stream/TCP, 1 datagram/UDP.
// 1, or 0 when it does not resolve or the kind is neither.
int get_address_by_name(const char *host, int kind, NET_ADDR *out);
// A blocking TCP socket connected within timeout_ms, or -1: no socket is
// ever 0. (A family other than IPv4/IPv6 is also -1.)
int tcp_connect_timeout(const sockaddr *addr, int timeout_ms);
// Bytes written to a TCP socket that the peer has not yet acknowledged
// (-1 when that cannot be told): a peer that stopped reading leaves them.
int tcp_unacked_bytes(int fd);

struct sys_timeval {
    uint32_t sec;
    uint32_t usec;
};
// Wall clock with microsecond steps that never jumps after the first call:
// the system time of the first call advanced on the monotonic clock.
int sys_gettimeofday(sys_timeval *tv);
// The same clock at an instant of the monotonic clock (sys_monotonic_us),
// for times stamped when something happened rather than when it is sent.
int sys_timeval_at(uint64_t monotonic_us, sys_timeval *tv);
// Milliseconds and microseconds on the monotonic clock, for intervals.
uint64_t sys_monotonic_ms();
uint64_t sys_monotonic_us();
// now - then on a wrapping seconds clock, 0 when `then` is later: a stamp
// another thread made after `now` was read is no age at all, not a
// wrapped-round one.
inline uint32_t sys_age_sec(uint32_t now, uint32_t then)
{
    return (int32_t)(now - then) > 0 ? now - then : 0;
}
