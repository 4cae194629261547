/*
 * Encodes bytes as padded base64 text and decodes it back, into buffers the caller supplies with
 * their size. The encoder checks the room for its whole result before writing; the decoder checks
 * before each byte, so a failed decode may leave earlier bytes in the output. Encoding reports
 * failure as 0, decoding as -1.
 */
#include "foundation/base64.h"

static const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_encode(const unsigned char *data, int len, char *out, int size)
{
    if (len < 0 || out == nullptr || (data == nullptr && len > 0))
        return 0;
    long need = 4L * ((len + 2) / 3);
    // One byte is kept for the terminator: 3 input bytes make 4 characters, so size must be at
    // least 5.
    if (size - 1 < need)
        return 0;
    int o = 0;
    int i = 0;
    for (; i + 2 < len; i += 3) {
        unsigned v = (unsigned)data[i] << 16 | (unsigned)data[i + 1] << 8 | data[i + 2];
        out[o++] = k_alphabet[v >> 18 & 63];
        out[o++] = k_alphabet[v >> 12 & 63];
        out[o++] = k_alphabet[v >> 6 & 63];
        out[o++] = k_alphabet[v & 63];
    }
    // One or two bytes are left: "a" (0x61) gives indices 24 and 16, then padding, hence "YQ==".
    if (i < len) {
        unsigned v = (unsigned)data[i] << 16;
        if (i + 1 < len)
            v |= (unsigned)data[i + 1] << 8;
        out[o++] = k_alphabet[v >> 18 & 63];
        out[o++] = k_alphabet[v >> 12 & 63];
        out[o++] = i + 1 < len ? k_alphabet[v >> 6 & 63] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    return o;
}

static int b64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Padding is looked at before the room: "YQ==" fills a 1-byte output
// exactly and its "==" must not count as input left over.
int base64_decode(const char *text, int len, unsigned char *out, int size)
{
    if (text == nullptr || out == nullptr)
        return -1;
    int o = 0;
    int phase = 0;       // characters of the current group seen
    unsigned prev = 0;   // six bits of the previous character
    for (int i = 0; i < len && text[i] != '\0'; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '=') {
            // Padding ends a group, so joined encodings decode in sequence: "YQ==Yg==" gives "ab".
            phase = 0;
            continue;
        }
        int v = b64_value(c);
        // Line breaks and other characters outside the alphabet are skipped without moving phase.
        if (v < 0)
            continue;
        if (phase != 0 && o >= size)
            return -1;
        switch (phase) {
        case 0:
            break;
        case 1:
            // For "YQ", 24 << 2 is 96 and 16 >> 4 is 1, together 97, the letter "a".
            out[o++] = (unsigned char)(prev << 2 | (unsigned)v >> 4);
            break;
        case 2:
            out[o++] = (unsigned char)((prev & 0x0f) << 4 | (unsigned)v >> 2);
            break;
        case 3:
            out[o++] = (unsigned char)((prev & 0x03) << 6 | (unsigned)v);
            break;
        }
        prev = (unsigned)v;
        phase = (phase + 1) & 3;
    }
    return o;
}
