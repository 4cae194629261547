// libFuzzer target for the text scanners and decoders that read outside
// input (header lines, query strings, Authorization values, base64).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/base64.h"
#include "foundation/str_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the word buffer size and kind, the rest is the line.
    int wsize = 1 + data[0] % 40;
    int kind = (data[0] >> 6) & 3;
    std::vector<char> line(data + 1, data + size);
    line.push_back('\0');
    int len = (int)size - 1;

    std::vector<char> word((size_t)wsize);
    int pos = 0;
    for (int rounds = 0;; rounds++) {
        int next = pos;
        int more = str_next_word(line.data(), pos, len, word.data(), wsize, &next, kind);
        if (!more)
            break;
        // A word read moves the position on, or callers loop for ever; only
        // an empty word standing at a delimiter leaves it (the caller steps
        // over that delimiter itself).
        if (next < pos || next > len || rounds > 2 * len + 2)
            abort();
        if (next == pos) {
            if (word[0] != '\0')
                abort();
            next = pos + 1;
        }
        pos = next;
    }

    char value[16];
    for (const char *name : {"realm", "nonce", "w", "a"})
        str_get_param_value(line.data(), len, name, value, sizeof(value));

    std::vector<char> decoded((size_t)len + 1);
    if (url_decode(decoded.data(), line.data(), len) > len)
        abort();
    unsigned char bytes[8];
    base64_decode(line.data(), len, bytes, sizeof(bytes));
    return 0;
}
