#pragma once
// In-process HTTP server and raw TCP peers for the HTTP tests.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "foundation/http.h"
#include "oz_time.h"

namespace oztest {

// Makes the shared pools and the HTTP message pool (once per process).
void http_pools();

// An HTTP_SRV on 127.0.0.1 with a handler for each complete message. The
// connection-closed notice (null message) is counted and the owner's
// reference dropped, as the server's owner does.
class HttpTestServer {
public:
    // Gets one message (ownership passes); returns as the message callback does.
    using Handler = std::function<int(HTTP_CLN *, HTTP_MSG *)>;

    explicit HttpTestServer(Handler h, int capacity = 16, bool https = false, const std::string &cert = "",
                            const std::string &key = "");
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }
    HTTP_SRV *srv() { return &srv_; }
    int closes() const { return closes_.load(); }

    // Sends "HTTP/1.1 <status>" with the body, frees msg and, unless the
    // connection stays open after the answer (http_cln_reply_connection),
    // drops it as the ONVIF side does.
    static int respond(HTTP_CLN *cln, HTTP_MSG *msg, int status, const std::string &body,
                       const std::string &extra_headers = "");

private:
    static int on_msg(HTTP_CLN *cln, HTTP_MSG *msg, void *user);
    Handler handler_;
    HTTP_SRV srv_{};
    int port_ = 0;
    bool ok_ = false;
    std::atomic<int> closes_{0};
};

// A connected TCP socket to 127.0.0.1:port, or -1.
int tcp_connect(int port);
void send_all(int fd, const std::string &data);
// The reads below wait for the next bytes at most `idle` (by default a
// scaled 3 s, oz_time.h).
// Reads until the peer closes or nothing came for `idle`.
std::string read_until_close(int fd, std::chrono::milliseconds idle = scaled(std::chrono::seconds(3)));
// True once the peer has closed (what it sent before is dropped); false
// when it is still open after `within`.
bool closed_by_peer(int fd, std::chrono::milliseconds within);
// Reads until `n` bytes came, the peer closed or nothing came for `idle`.
std::string read_n(int fd, size_t n, std::chrono::milliseconds idle = scaled(std::chrono::seconds(3)));
// Reads one HTTP response (header and Content-Length body).
std::string read_response(int fd, std::chrono::milliseconds idle = scaled(std::chrono::seconds(3)));

} // namespace oztest

namespace oztest {

// A test CA and two server certificates signed by it, made with the
// openssl program in dir: `cert`/`key` for DNS:localhost and IP:127.0.0.1,
// `other_cert`/`other_key` for DNS:other.example only.
struct TestCerts {
    std::string ca, cert, key, other_cert, other_key;
};
bool make_test_certs(const std::string &dir, TestCerts *out);

} // namespace oztest
