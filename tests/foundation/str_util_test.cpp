/*
 * Checks bounded copying and printing, URL decoding, and the readers for words and parameters on
 * short literal inputs. Table rows pair an input with the expected text and count, and a loop runs
 * the call and prints the input when a row fails. The next_word helper gathers the output
 * parameters of str_next_word into a Word so that they can be compared field by field. The
 * position it reports is where the next call starts, so progress along a line is tested as well as
 * the words.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/str_util.h"

TEST(StrCopy, CutsAndTerminates)
{
    // Four bytes hold three characters and the NUL, so "abcdef" becomes "abc" and the result is 3,
    // the number copied, not the 6 of the source.
    char small[4];
    EXPECT_EQ(str_copy(small, "abcdef"), 3u);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(str_copy(small, nullptr), 0u);
    EXPECT_STREQ(small, "");
    char buf[8];
    EXPECT_EQ(str_copy_n(buf, "abcdef", 2), 2u);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(str_copy_n(buf, "ab", 5), 2u);   // stops at the source's NUL
    EXPECT_STREQ(buf, "ab");
}

TEST(BufPrintf, ReportsOverflowAsMinusOne)
{
    char buf[6];
    EXPECT_EQ(buf_printf(buf, sizeof(buf), "%d", 12345), 5);
    EXPECT_STREQ(buf, "12345");
    // Six digits and the NUL need seven bytes and buf has six. The result is -1, and the last byte
    // must still be a terminator.
    EXPECT_EQ(buf_printf(buf, sizeof(buf), "%d", 123456), -1);
    EXPECT_EQ(buf[5], '\0');
    EXPECT_EQ(buf_printf(buf, 0, "x"), -1);
}

TEST(UrlDecode, PlusPercentAndShortEscapes)
{
    struct Case { const char *in; const char *out; } cases[] = {
        {"a%20b+c", "a b c"},
        {"%41%42", "AB"},
        {"100%", "100%"},      // nothing follows the '%'
        {"x%4", "x%4"},        // only two characters remain at the '%'
        {"%zz1", "%zz1"},      // no hexadecimal digit
        {"%4g1", "\x04g1"},    // one digit is enough
    };
    for (const Case &c : cases) {
        char out[32];
        int n = url_decode(out, c.in, (int)strlen(c.in));
        // The text is built from the returned length, so this comparison does not depend on a
        // terminator in out.
        EXPECT_EQ(std::string(out, n), c.out) << c.in;
        EXPECT_EQ(n, (int)strlen(c.out)) << c.in;
    }
}

namespace {

struct Word {
    std::string word;
    int more;
    int next;
};

// size is what str_next_word is told and must not exceed the 256 bytes of buf; a small one
// provokes words that do not fit.
Word next_word(const char *line, int start, int kind, int size = 64)
{
    char buf[256];
    int next = -1;
    int more = str_next_word(line, start, (int)strlen(line), buf, size, &next, kind);
    return {buf, more, next};
}

} // namespace

TEST(StrNextWord, Kinds)
{
    struct Case {
        const char *line;
        int kind;
        const char *word;
        int more;
        int next;
    } cases[] = {
        {"GET /x RTSP/1.0", STR_WORD_PLAIN, "GET", 1, 3},
        {"  \tCSeq: 2", STR_WORD_PLAIN, "CSeq", 1, 7},
        {"42abc", STR_WORD_NUMBER, "", 0, 5},
        {"42", STR_WORD_NUMBER, "42", 0, 2},
        {"42 x", STR_WORD_NUMBER, "42", 1, 2},
        {"[fe80::1]:554", STR_WORD_PLAIN, "fe80::1", 1, 9},
        {"[fe80::1", STR_WORD_PLAIN, "[fe80", 1, 5},   // no ']': an ordinary character
        {",rest", STR_WORD_OR_DELIM, ",", 1, 1},
        {",rest", STR_WORD_PLAIN, "", 1, 0},
        {"name=value", STR_WORD_DELIM_AFTER, "=", 1, 5},
        {"name", STR_WORD_DELIM_AFTER, "name", 0, 4},
        {"   ", STR_WORD_PLAIN, "", 0, -1},
    };
    // next is the index just past what was consumed: three blanks and the four letters of CSeq
    // give 7, and the brackets around fe80::1 count, giving 9. A plain read that starts at a
    // delimiter stays at 0, so a caller must take the delimiter with another kind to get on.
    for (const Case &c : cases) {
        Word w = next_word(c.line, 0, c.kind);
        EXPECT_EQ(w.word, c.word) << c.line;
        EXPECT_EQ(w.more, c.more) << c.line;
        EXPECT_EQ(w.next, c.next) << c.line;
    }
}

// A word that does not fit must still move the position on, or a caller
// reading words in a loop never ends.
TEST(StrNextWord, OverlongWordAdvances)
{
    std::string line = std::string(300, 'x') + " tail";
    Word w = next_word(line.c_str(), 0, STR_WORD_PLAIN, 16);
    EXPECT_EQ(w.word, "");
    EXPECT_EQ(w.next, 300);
    EXPECT_EQ(w.more, 1);
    EXPECT_EQ(next_word(line.c_str(), w.next, STR_WORD_PLAIN).word, "tail");

    std::string br = "[" + std::string(100, 'a') + "]";
    w = next_word(br.c_str(), 0, STR_WORD_PLAIN, 16);
    EXPECT_EQ(w.next, (int)br.size());
    EXPECT_EQ(w.more, 0);

    // Reading every word of a line of over-long words terminates.
    std::string many;
    for (int i = 0; i < 50; i++)
        many += std::string(40, 'a' + i % 26) + " ";
    int pos = 0, rounds = 0;
    // A round can pass one 40-letter word, which cannot fit in 8 bytes. A position that stands
    // still fails a fatal assertion, so the test stops instead of hanging.
    for (;;) {
        char buf[8];
        int next = pos;
        int more = str_next_word(many.c_str(), pos, (int)many.size(), buf, sizeof(buf), &next, STR_WORD_PLAIN);
        if (!more)
            break;
        ASSERT_GT(next, pos);
        pos = next;
        ASSERT_LT(++rounds, 100);
    }
    EXPECT_LE(rounds, 50);
}

TEST(StrGetParamValue, DigestAndQueryLists)
{
    const char *digest = "username=\"admin\", realm=\"a,b\", nonce=x, qop=auth, uri=\"/onvif/device_service\"";
    struct Case {
        const char *text;
        const char *name;
        int size;
        int found;
        const char *value;
    } cases[] = {
        {digest, "nonce", 64, 1, "x"},
        {digest, "realm", 64, 1, "a,b"},
        {digest, "uri", 64, 1, "/onvif/device_service"},
        {digest, "username", 64, 1, "admin"},
        {digest, "stale", 64, 0, ""},
        {digest, "Nonce", 64, 0, ""},           // names compare with case
        {"w=640&h=360", "h", 64, 1, "360"},
        {"w=640&h=360", "w", 3, 1, "64"},
        {"w=640; flag; h = 2", "flag", 64, 1, ""},
        {"w=640; flag; h = 2", "h", 64, 1, "2"},
        {"a=\"unterminated", "a", 64, 0, ""},
        {"a=\"q\" junk, b=1", "b", 64, 0, ""},  // a quoted value must end its item
        {"", "a", 64, 0, ""},
    };
    for (const Case &c : cases) {
        // A size of 3 cuts 640 to 64 and still counts as found. The buffer is compared only after
        // a hit, so its content after a miss is left open.
        char value[64] = "sentinel";
        int r = str_get_param_value(c.text, (int)strlen(c.text), c.name, value, c.size);
        EXPECT_EQ(r, c.found) << c.text << " / " << c.name;
        if (c.found) {
            EXPECT_STREQ(value, c.value) << c.text << " / " << c.name;
        }
    }
}

// A name of 300 characters ends the search with 0 although a=2 follows it, whereas an over-long
// value is merely cut.
TEST(StrGetParamValue, OverlongWordEndsSearch)
{
    std::string text = std::string(300, 'k') + "=1, a=2";
    char value[16];
    EXPECT_EQ(str_get_param_value(text.c_str(), (int)text.size(), "a", value, sizeof(value)), 0);
}
