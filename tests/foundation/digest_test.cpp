#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "oz_test.h"

namespace {

// Inputs of every length around the 64-byte block boundary (and a few
// longer ones), filled with a pattern that is not periodic in 64.
std::vector<std::string> generated_inputs()
{
    std::vector<int> lens;
    for (int n = 0; n <= 130; n++)
        lens.push_back(n);
    for (int n : {191, 192, 193, 1000, 4095, 4097})
        lens.push_back(n);
    std::vector<std::string> out;
    uint32_t x = 12345;
    for (int n : lens) {
        std::string s(n, '\0');
        for (char &c : s) {
            x = x * 1103515245u + 12345u;
            c = (char)(x >> 16);
        }
        out.push_back(s);
    }
    return out;
}

std::string hex(const unsigned char *d, int n)
{
    char buf[2 * 64 + 1];
    digest_to_hex(d, n, buf);
    return buf;
}

// Hex digest of every file as `openssl dgst -r` prints it ("<hex> *<file>").
std::map<std::string, std::string> openssl_digests(const std::string &alg, const std::vector<std::string> &files)
{
    std::vector<std::string> argv = {"openssl", "dgst", "-" + alg, "-r"};
    argv.insert(argv.end(), files.begin(), files.end());
    oztest::RunResult r = oztest::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    std::string h, f;
    while (in >> h >> f)
        out[f.substr(f[0] == '*' ? 1 : 0)] = h;
    return out;
}

} // namespace

TEST(Digest, MatchesOpensslOverManyLengths)
{
    ASSERT_TRUE(oztest::have_program("openssl"));
    oztest::TempDir dir;
    std::vector<std::string> inputs = generated_inputs();
    std::vector<std::string> files;
    for (size_t i = 0; i < inputs.size(); i++) {
        files.push_back(dir.file("in" + std::to_string(i)));
        oztest::write_file(files.back(), inputs[i]);
    }
    auto md5 = openssl_digests("md5", files);
    auto sha1 = openssl_digests("sha1", files);
    auto sha256 = openssl_digests("sha256", files);
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string &s = inputs[i];
        unsigned char d[32];
        // Fed in uneven pieces, so that updates straddle block boundaries.
        md5_ctx m;
        md5_init(&m);
        for (size_t p = 0; p < s.size(); p += 7)
            md5_update(&m, s.data() + p, (uint32_t)std::min<size_t>(7, s.size() - p));
        md5_update(&m, "", 0);
        md5_final(&m, d);
        EXPECT_EQ(hex(d, 16), md5[files[i]]) << "md5 length " << s.size();

        sha1_ctx s1;
        sha1_init(&s1);
        for (size_t p = 0; p < s.size(); p += 63)
            sha1_update(&s1, s.data() + p, (uint32_t)std::min<size_t>(63, s.size() - p));
        sha1_final(&s1, d);
        EXPECT_EQ(hex(d, 20), sha1[files[i]]) << "sha1 length " << s.size();

        sha256_ctx s2;
        sha256_init(&s2);
        sha256_update(&s2, s.data(), (uint32_t)s.size());
        sha256_final(&s2, d);
        EXPECT_EQ(hex(d, 32), sha256[files[i]]) << "sha256 length " << s.size();

        sha256_digest(s.data(), (uint32_t)s.size(), d);
        EXPECT_EQ(hex(d, 32), sha256[files[i]]) << "one-shot sha256 length " << s.size();
    }
}

// RFC 4231's test cases 1, 2 and 6 (a key longer than the block, hashed
// first), and an empty key, whose MAC is that of a zero-filled block.
TEST(Digest, HmacSha256MatchesRfc4231)
{
    const struct {
        std::string key, data, mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto &c : cases) {
        unsigned char mac[SHA256_DIGEST_LEN];
        hmac_sha256(c.key.data(), (uint32_t)c.key.size(), c.data.data(), (uint32_t)c.data.size(), mac);
        EXPECT_EQ(hex(mac, SHA256_DIGEST_LEN), c.mac) << c.data;
    }
}

// The WebSocket handshake example of RFC 6455 section 1.3.
TEST(Digest, WebSocketAcceptValue)
{
    std::string key = std::string("dGhlIHNhbXBsZSBub25jZQ==") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char d[20];
    sha1_digest(key.data(), (uint32_t)key.size(), d);
    char out[64];
    ASSERT_EQ(base64_encode(d, 20, out, sizeof(out)), 28);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Base64, MatchesCoreutilsBothWays)
{
    ASSERT_TRUE(oztest::have_program("base64"));
    oztest::TempDir dir;
    for (const std::string &s : generated_inputs()) {
        // Every remainder mod 3 near the start, the 64-byte boundaries and long inputs.
        size_t len = s.size();
        if (!(len <= 8 || (len >= 62 && len <= 66) || (len >= 127 && len <= 130) || len >= 1000))
            continue;
        std::string path = dir.file("in");
        oztest::write_file(path, s);
        oztest::RunResult r = oztest::run({"base64", "-w0", path});
        ASSERT_EQ(r.exit_code, 0);
        std::vector<char> text(4 * (s.size() + 2) / 3 + 2);
        int n = base64_encode((const unsigned char *)s.data(), (int)s.size(), text.data(), (int)text.size());
        EXPECT_EQ(std::string(text.data(), n), r.out) << "length " << s.size();

        // Decoding into an exactly sized buffer gives the bytes back.
        std::vector<unsigned char> back(s.size() + 1);
        int m = base64_decode(r.out.c_str(), (int)r.out.size(), back.data(), (int)s.size());
        ASSERT_EQ(m, (int)s.size()) << r.out;
        EXPECT_EQ(std::string((char *)back.data(), m), s);
    }
}

TEST(Base64, EdgeCases)
{
    char out[16];
    EXPECT_EQ(base64_encode((const unsigned char *)"abc", 3, out, 4), 0);   // no room for the NUL
    EXPECT_EQ(base64_encode((const unsigned char *)"abc", 3, out, 5), 4);
    EXPECT_EQ(base64_encode((const unsigned char *)"", 0, out, 1), 0);
    EXPECT_STREQ(out, "");

    struct Case { const char *text; int size; int result; const char *bytes; } cases[] = {
        {"YWJj", 16, 3, "abc"},
        {"YW\r\nJj", 16, 3, "abc"},      // line breaks inside a group are skipped
        {"YQ==", 1, 1, "a"},             // padded input into an exactly sized output
        {"YWI=", 2, 2, "ab"},
        {"YWJj", 2, -1, ""},             // output full while input is left
        {"YQ==YWI=", 16, 3, "aab"},      // '=' ends a group and the next one starts
        {"Y\xc3\xa9Q==", 16, 1, "a"},    // bytes above 0x7f are skipped
        {"", 4, 0, ""},
    };
    for (const Case &c : cases) {
        unsigned char buf[16] = {};
        int n = base64_decode(c.text, (int)strlen(c.text), buf, c.size);
        EXPECT_EQ(n, c.result) << c.text;
        if (n > 0) {
            EXPECT_EQ(std::string((char *)buf, n), c.bytes) << c.text;
        }
    }
    // The length limit and a NUL both end the input.
    unsigned char buf[8];
    EXPECT_EQ(base64_decode("YWJjYWJj", 4, buf, sizeof(buf)), 3);
    EXPECT_EQ(base64_decode("YWJj\0YWJj", 9, buf, sizeof(buf)), 3);
}
