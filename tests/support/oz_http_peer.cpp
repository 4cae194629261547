/*
 * Runs an HTTP server inside the test process, gives tests plain loopback sockets to talk to it,
 * and makes certificates for its HTTPS mode. The library hands each event to on_msg with the
 * HttpTestServer as user pointer; on_msg passes messages to the test's handler, which can answer
 * through respond(). On the client side a test connects, sends raw bytes and reads with helpers
 * that differ only in when they stop. Certificates must exist before the server that is given
 * their paths is built.
 */
#include "oz_http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "oz_test.h"
#include "foundation/pps.h"

namespace oztest {

void http_pools()
{
    // Static, so servers built later, or on several threads at once, share one set of pools; a
    // second caller waits until the first has finished making them.
    static std::once_flag once;
    std::call_once(once, [] {
        sys_buf_init();
        http_msg_buf_init(HTTP_MSG_POOL_NUM);
    });
}

HttpTestServer::HttpTestServer(Handler h, int capacity, bool https, const std::string &cert,
                               const std::string &key)
    : handler_(std::move(h))
{
    http_pools();
    // Another process may take a free port before the server binds it, so a failed start is tried
    // again on a new one, five times at most. After that ok() is false and port() still gives the
    // last number tried.
    for (int tries = 0; tries < 5 && !ok_; tries++) {
        port_ = free_port();
        ok_ = http_srv_init(&srv_, "127.0.0.1", (uint16_t)port_, capacity, https ? 1 : 0, cert.c_str(),
                            key.c_str(), 0) == 1;
    }
    if (ok_)
        http_srv_set_msg_cb(&srv_, on_msg, this);
}

HttpTestServer::~HttpTestServer()
{
    // A server that failed to start has nothing to stop. Members outlive this body, so handler_ is
    // still valid for callbacks that arrive while the server stops.
    if (ok_)
        http_srv_stop(&srv_);
}

int HttpTestServer::on_msg(HTTP_CLN *cln, HTTP_MSG *msg, void *user)
{
    auto *self = static_cast<HttpTestServer *>(user);
    if (!msg) {
        self->closes_++;
        http_free_used_cln(cln->p_srv, cln);
        return 1;
    }
    return self->handler_(cln, msg);
}

int HttpTestServer::respond(HTTP_CLN *cln, HTTP_MSG *msg, int status, const std::string &body,
                            const std::string &extra_headers)
{
    // Read before msg is freed below. Without a message the connection is closed after the answer.
    bool keep = msg && strcmp(http_cln_reply_connection(cln), "keep-alive") == 0;
    // Status 200 with body "ok" gives "HTTP/1.1 200 X", Content-Length 2 and so on; the reason
    // text is a fixed X. Each line in extra_headers must bring its own CRLF, or it runs into the
    // Connection header.
    std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n" + extra_headers + "Connection: " + (keep ? "keep-alive" : "close") + "\r\n\r\n" + body;
    http_msg_buf_free(msg);
    http_srv_cln_tx(cln, r.data(), (int)r.size());
    if (!keep)
        http_free_used_cln(cln->p_srv, cln);
    return 1;
}

int tcp_connect(int port)
{
    // Close-on-exec keeps the socket out of programs the test starts; a copy held there would keep
    // the connection open after the test closes its own.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. A short send only moves off forward, and the loop sends
        // the rest.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += (size_t)n;
    }
}

// One poll and one recv. Timeout, close and error all give false, so callers can't tell them
// apart. The idle time starts anew with each call, so a slow but steady peer can hold a reading
// loop far longer than idle.
static bool read_some(int fd, std::string &out, std::chrono::milliseconds idle)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, (int)idle.count()) <= 0)
        return false;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
        return false;
    out.append(buf, (size_t)n);
    return true;
}

std::string read_until_close(int fd, std::chrono::milliseconds idle)
{
    std::string out;
    while (read_some(fd, out, idle)) {
    }
    return out;
}

bool closed_by_peer(int fd, std::chrono::milliseconds within)
{
    // A fixed deadline, unlike the idle time of the other reads: a peer that keeps sending can't
    // push it back. A reset counts as closed too, since recv then fails.
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0)
            return false;
        char buf[4096];
        if (recv(fd, buf, sizeof(buf), 0) <= 0)
            return true;
    }
}

// The result may be longer than n, because a read takes whatever has arrived; it is shorter after
// a close or timeout.
std::string read_n(int fd, size_t n, std::chrono::milliseconds idle)
{
    std::string out;
    while (out.size() < n && read_some(fd, out, idle)) {
    }
    return out;
}

std::string read_response(int fd, std::chrono::milliseconds idle)
{
    std::string out;
    for (;;) {
        // The text is parsed again after each read, as header and body may come in pieces. For
        // "HTTP/1.1 200 X", "Content-Length: 2" and body "ok", e is 33, so the answer is whole at
        // 33 + 4 + 2 = 39 bytes. Without a length the header alone completes it.
        size_t e = out.find("\r\n\r\n");
        if (e != std::string::npos) {
            size_t len = 0;
            size_t cl = out.find("Content-Length:");
            if (cl != std::string::npos && cl < e)
                len = std::stoul(out.substr(cl + 15));
            if (out.size() >= e + 4 + len)
                return out;
        }
        if (!read_some(fd, out, idle))
            return out;
    }
}

} // namespace oztest

namespace oztest {

static bool openssl_ok(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, "", std::chrono::seconds(30)).exit_code == 0;
}

static bool make_leaf(const std::string &dir, const std::string &name, const std::string &cn,
                      const std::string &san)
{
    // The names are added at signing through this file, since openssl x509 by default does not
    // take extensions over from the request. ca.pem and ca.key must already be in dir.
    std::string ext = dir + "/" + name + ".ext";
    write_file(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n");
    return openssl_ok({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj", "/CN=" + cn}) &&
           openssl_ok({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/ca.pem", "-CAkey",
                       dir + "/ca.key", "-CAcreateserial", "-out", dir + "/" + name + ".pem", "-days", "2",
                       "-extfile", ext});
}

bool make_test_certs(const std::string &dir, TestCerts *out)
{
    if (!openssl_ok({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj",
                     "/CN=ozsvc test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;
    // The second certificate has the same CA, so a client that trusts ca.pem can refuse it for its
    // name alone. Out is written only when every step has worked.
    if (!make_leaf(dir, "srv", "localhost", "DNS:localhost,IP:127.0.0.1") ||
        !make_leaf(dir, "other", "other.example", "DNS:other.example"))
        return false;
    *out = {dir + "/ca.pem", dir + "/srv.pem", dir + "/srv.key", dir + "/other.pem", dir + "/other.key"};
    return true;
}

} // namespace oztest
