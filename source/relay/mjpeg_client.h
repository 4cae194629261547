#pragma once
// CHttpMjpeg: the HTTP MJPEG pull client. One GET (http or https) whose
// answer is a multipart/x-mixed-replace body, one JPEG picture per part;
// each picture goes whole to the video callback. A first 401 is answered
// once with Digest, or Basic when the server offers only that; a second
// one ends the client. Answers sent with chunked transfer coding (as
// FFmpeg's HTTP server sends them) are taken too.
//
// Threads: the owner's (start, stop) and rx_thread.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/http.h"
#include "relay/pull_client.h"

// Largest picture (part body) taken; a Content-Length above it is refused.
#define MJPEG_MAX_PICTURE (8 * 1024 * 1024)
// Largest answer or part header.
#define MJPEG_MAX_HTTP_HEADER 8192

class CHttpMjpeg : public CPullClient {
public:
    CHttpMjpeg();
    ~CHttpMjpeg() override;

    bool start(const char *url, const char *user, const char *pass) override;
    void stop() override;
    PULL_STREAM_INFO stream_info() override;

    bool mjpeg_start(const char *url, const char *user, const char *pass);
    void mjpeg_stop();

    // ---- state (public for the tests) ----
    HTTP_REQ conn;
    std::atomic<bool> running{false};
    std::thread rx;
    bool header_done = false;
    bool chunked = false;
    char url[512] = "";
    char boundary[256] = "";
    std::vector<uint8_t> buf;       // received body bytes (de-chunked)
    size_t len = 0;
    int part_hdr_len = 0;
    long part_len = -1;             // -1 while the part header is not read
    // Chunked transfer coding.
    int chunk_state = 0;            // 0 size line, 1 data, 2 CR LF after data
    long chunk_left = 0;
    char chunk_line[32] = "";
    int chunk_line_len = 0;
    std::atomic<bool> streaming{false};

    void rx_thread();
    int mjpeg_conn();
    int mjpeg_send_request();
    int mjpeg_rx();
    int mjpeg_parse_header();
    int mjpeg_parse_part_header();
    int add_body(const uint8_t *data, int n);
    int cut_pictures();
};
