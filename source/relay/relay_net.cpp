// Connections and URLs of the pull clients.

#include "relay/relay_net.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/log.h"
#include "foundation/str_util.h"

// Turns a source url into its parts and carries bytes over the resulting connection, plain or TLS.
// A client parses the url, opens the connection, then alternates waiting and reading, while writes
// may come in between. The calls share the HTTP_REQ: opening sets its socket, and a non-null ssl
// sends reads and writes through OpenSSL under ssl_mutex. Parsing and opening answer 1 or 0,
// whereas the wait, read and write calls answer -1 when there is no socket.
int relay_url_parse(const char *url, RELAY_URL *out)
{
    memset(out, 0, sizeof(*out));
    if (!url)
        return 0;
    const char *colon = strchr(url, ':');
    if (!colon || colon - url >= (int)sizeof(out->scheme))
        return 0;
    str_copy_n(out->scheme, url, (size_t)(colon - url));
    const char *rest = colon + 1;
    for (int i = 0; i < 2 && *rest == '/'; i++)
        rest++;
    size_t alen = strcspn(rest, "/?");
    if (strlen(rest + alen) >= sizeof(out->path))
        return 0;
    str_copy(out->path, rest + alen);
    char authority[512];
    if (alen >= sizeof(authority))
        return 0;
    str_copy_n(authority, rest, alen);

    char *hostpart = authority;
    // The last @ ends the user info, so a password may hold an unescaped one.
    char *at = strrchr(authority, '@');
    if (at) {
        *at = '\0';
        // Split before decoding, so that an escaped colon in the user name does not count as the
        // separator.
        char *c = strchr(authority, ':');
        if (c)
            *c = '\0';
        char dec[512];
        url_decode(dec, authority, (int)strlen(authority));
        str_copy(out->user, dec);
        if (c) {
            url_decode(dec, c + 1, (int)strlen(c + 1));
            str_copy(out->pass, dec);
        }
        hostpart = at + 1;
    }
    const char *portp = nullptr;
    // An IPv6 address has colons of its own, so it must stand in brackets for the port to be
    // found.
    if (hostpart[0] == '[') {
        char *end = strchr(hostpart, ']');
        if (!end || end - hostpart - 1 >= (int)sizeof(out->host))
            return 0;
        str_copy_n(out->host, hostpart + 1, (size_t)(end - hostpart - 1));
        if (end[1] == ':')
            portp = end + 2;
        else if (end[1] != '\0')
            return 0;
    } else {
        char *c = strchr(hostpart, ':');
        if (c) {
            *c = '\0';
            portp = c + 1;
        }
        if (strlen(hostpart) >= sizeof(out->host))
            return 0;
        str_copy(out->host, hostpart);
    }
    // Without a port, or with nothing after the colon, port stays 0 and the caller has to choose
    // the default.
    if (portp && *portp) {
        char *end = nullptr;
        long p = strtol(portp, &end, 10);
        if (*end != '\0' || p < 1 || p > 65535)
            return 0;
        out->port = (int)p;
    }
    return 1;
}

int relay_conn_open(HTTP_REQ *req, NET_ADDR *addr, int timeout_ms, const char *fn)
{
    NET_ADDR na;
    if (!get_address_by_name(req->host, 0, &na) || (!na.has_ipv4 && !na.has_ipv6)) {
        log_func(LOG_LVL_ERROR, fn, "invalid host: %s\r\n", req->host);
        return 0;
    }
    if (addr)
        *addr = na;
    int fd;
    // IPv4 is preferred when the name has both; IPv6 is not tried after a failed IPv4 connect.
    if (na.has_ipv4) {
        sockaddr_in a = na.ipv4;
        a.sin_port = htons((uint16_t)req->port);
        fd = tcp_connect_timeout((sockaddr *)&a, timeout_ms);
    } else {
        sockaddr_in6 a = na.ipv6;
        a.sin6_port = htons((uint16_t)req->port);
        fd = tcp_connect_timeout((sockaddr *)&a, timeout_ms);
    }
    if (fd < 0) {
        log_func(LOG_LVL_ERROR, fn, "%s:%d connect fail!!!\r\n", req->host, (int)req->port);
        return 0;
    }
    req->cfd = fd;
    int size = 0x200000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0)
        log_func(LOG_LVL_WARN, fn, "setsockopt SO_RCVBUF error!\r\n");
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) < 0)
        log_func(LOG_LVL_WARN, fn, "setsockopt SO_SNDBUF error!\r\n");
    if ((req->flags & HTTP_REQ_HTTPS) && !http_cln_ssl_conn(req, timeout_ms))
        return 0;
    return 1;
}

int relay_conn_wait(HTTP_REQ *req, int ms)
{
    if (req->cfd < 0)
        return -1;
    if (req->ssl) {
        std::lock_guard<std::mutex> g(*req->ssl_mutex);
        // Bytes OpenSSL has already decrypted no longer show on the socket, so poll alone could
        // wait while data is at hand.
        if (SSL_pending(req->ssl) > 0)
            return 1;
    }
    pollfd p = {req->cfd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    // A signal counts as a wait without data, so the caller's loop simply comes round again.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

int relay_conn_read(HTTP_REQ *req, char *buf, int len)
{
    if (req->cfd < 0)
        return -1;
    if (req->ssl) {
        std::lock_guard<std::mutex> g(*req->ssl_mutex);
        int n = SSL_read(req->ssl, buf, len);
        if (n > 0)
            return n;
        int e = SSL_get_error(req->ssl, n);
        ERR_clear_error();
        // Readable ciphertext need not yield application data yet, for example with half a TLS
        // record; the distinct code keeps this apart from 0, the peer's orderly close.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return RELAY_READ_AGAIN;
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    int n;
    do {
        n = (int)recv(req->cfd, buf, (size_t)len, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

int relay_conn_write(HTTP_REQ *req, const char *data, int len)
{
    if (req->cfd < 0)
        return -1;
    int off = 0;
    while (off < len) {
        if (req->ssl) {
            int n, e;
            {
                // Held for one attempt only, so a reader on another thread gets its turn between
                // retries.
                std::lock_guard<std::mutex> g(*req->ssl_mutex);
                n = SSL_write(req->ssl, data + off, len - off);
                e = n > 0 ? SSL_ERROR_NONE : SSL_get_error(req->ssl, n);
                ERR_clear_error();
            }
            if (n > 0) {
                off += n;
            } else if (e == SSL_ERROR_WANT_READ) {
                // TLS needs input before it can send; the pause leaves time for it to arrive.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else if (e != SSL_ERROR_WANT_WRITE) {
                break;
            }
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        int n = (int)send(req->cfd, data + off, (size_t)(len - off), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        off += n;
    }
    // A count below len means the connection failed part way.
    return off;
}
