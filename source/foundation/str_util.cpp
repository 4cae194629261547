/*
 * Copies, formats, decodes and scans text in buffers the caller supplies. str_line_cut splits a
 * message into lines in place; within a line, str_next_word steps from word to word through the
 * position it hands back, and str_get_param_value uses it to walk name=value items, with
 * read_value finding the bounds of each value. Nothing is kept between calls.
 */
#include "foundation/str_util.h"

#include <cstdio>
#include <cstring>

size_t str_copy(char *dst, size_t size, const char *src)
{
    if (dst == nullptr || size == 0)
        return 0;
    if (src == nullptr) {
        dst[0] = '\0';
        return 0;
    }
    // Room for the NUL is taken off first: "hello" into 4 bytes becomes "hel" and 3 is returned,
    // the copied length rather than the source's.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

size_t str_copy_n(char *dst, size_t size, const char *src, size_t n)
{
    if (dst == nullptr || size == 0)
        return 0;
    if (src == nullptr) {
        dst[0] = '\0';
        return 0;
    }
    // At most n bytes of src are read, so it may be a slice without a NUL.
    size_t len = strnlen(src, n < size - 1 ? n : size - 1);
    memcpy(dst, src, len);
    dst[len] = '\0';
    return len;
}

int buf_vprintf(char *buf, int size, const char *fmt, va_list ap)
{
    if (buf == nullptr || size <= 0)
        return -1;
    int n = vsnprintf(buf, (size_t)size, fmt, ap);
    // vsnprintf returns the length of the full text without its NUL, so n equal to size already
    // means a cut: "abcd" does not fit a size of 4.
    if (n < 0 || n >= size)
        return -1;
    return n;
}

int buf_printf(char *buf, int size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = buf_vprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A '%' is decoded only when more than two input characters remain at it;
// one or two hexadecimal digits are taken, as a two-character hex scan does.
int url_decode(char *out, const char *in, int n)
{
    // out needs n + 1 bytes. o never passes i, so decoding in place works.
    int o = 0;
    for (int i = 0; i < n; i++) {
        char c = in[i];
        if (c == '+') {
            out[o++] = ' ';
        } else if (c == '%' && n - i > 2 && hex_value(in[i + 1]) >= 0) {
            // "%41" gives 'A'; "%4G" gives the byte 4, and the G follows as text. "%00" puts a NUL
            // inside the output, so callers need the returned length to see what comes after it.
            int v = hex_value(in[i + 1]);
            int d = hex_value(in[i + 2]);
            if (d >= 0) {
                v = v * 16 + d;
                i += 2;
            } else {
                i += 1;
            }
            out[o++] = (char)v;
        } else {
            out[o++] = c;
        }
    }
    out[o] = '\0';
    return o;
}

// The NUL counts as a delimiter, which stops scans at the end of a string; '&', '[' and ']' do not
// count.
int str_is_delimiter(char c)
{
    switch (c) {
    case ' ': case '\t': case '\r': case '\n': case ',': case ':':
    case '{': case '}': case '(': case ')': case '\0': case '\'':
    case '"': case '?': case '<': case '>': case '=': case ';':
        return 1;
    default:
        return 0;
    }
}

static int more_follows(const char *line, int pos, int len)
{
    return pos < len && line[pos] != '\0';
}

int str_next_word(const char *line, int start, int len, char *word, int size, int *next, int kind)
{
    // The result tells whether text follows, not whether a word was found; an empty word is the
    // sign of the latter. When only blanks remain, *next is left as the caller set it.
    if (size > 0)
        word[0] = '\0';
    int i = start;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (i >= len || line[i] == '\0')
        return 0;

    int wbeg = i, wend;   // the word's text [wbeg, wend)
    int after;            // position after the word
    const char *close = nullptr;
    // Brackets protect the delimiters inside them: "[::1]:554" gives the word "::1" and *next 5,
    // the colon before the port. Without a closing bracket, '[' is an ordinary character.
    if (line[i] == '[')
        close = (const char *)memchr(line + i, ']', (size_t)(len - i));
    if (close != nullptr) {
        wbeg = i + 1;
        wend = (int)(close - line);
        after = wend + 1;
        while (after < len && !str_is_delimiter(line[after]))
            after++;
        // Text glued to "]" belongs to the word, as it would without brackets.
        if (after > wend + 1)
            wend = after;
    } else {
        while (i < len && !str_is_delimiter(line[i]))
            i++;
        wend = after = i;
    }

    int wlen = wend - wbeg;
    if (wlen >= size) {
        // Too long to copy: step over it so that the caller's loop advances.
        *next = after;
        return more_follows(line, after, len);
    }

    *next = after;
    // With no word in front of it, the delimiter itself is returned: "=5" gives "=" and *next 1.
    if (kind == STR_WORD_OR_DELIM && wlen == 0 && after < len) {
        if (size > 1) {
            word[0] = line[after];
            word[1] = '\0';
        }
        *next = after + 1;
        return more_follows(line, after + 1, len);
    }
    if (kind == STR_WORD_NUMBER) {
        for (int k = wbeg; k < wend; k++)
            if (line[k] < '0' || line[k] > '9')
                return more_follows(line, after, len);
    }
    // The delimiter replaces the word before it: "abc=1" gives "=" and *next 4.
    if (kind == STR_WORD_DELIM_AFTER && after < len && line[after] != '\0' &&
        str_is_delimiter(line[after]) && size > 1) {
        word[0] = line[after];
        word[1] = '\0';
        *next = after + 1;
        return more_follows(line, after + 1, len);
    }
    memcpy(word, line + wbeg, (size_t)wlen);
    word[wlen] = '\0';
    return more_follows(line, after, len);
}

static int skip_blanks(const char *t, int i, int len)
{
    while (i < len && (t[i] == ' ' || t[i] == '\t'))
        i++;
    return i;
}

static char at(const char *t, int i, int len)
{
    return i < len ? t[i] : '\0';
}

static int is_item_end(char c)
{
    return c == '\0' || c == '&' || c == ',' || c == ';';
}

// Reads a value at t[i] (quoted or bare). On success *vbeg/*vlen give its
// text and the result is the position after it; -1 when malformed.
static int read_value(const char *t, int i, int len, int *vbeg, int *vlen)
{
    if (at(t, i, len) == '"') {
        // Separators inside quotes are part of the value; a backslash has no special meaning.
        const char *q = (const char *)memchr(t + i + 1, '"', (size_t)(len - i - 1 > 0 ? len - i - 1 : 0));
        if (q == nullptr)
            return -1;
        *vbeg = i + 1;
        *vlen = (int)(q - (t + i + 1));
        return (int)(q - t) + 1;
    }
    // A bare value runs up to the separator, so blanks before the separator stay in the value.
    int b = i;
    while (i < len && t[i] != '\0' && t[i] != ',' && t[i] != '&' && t[i] != ';')
        i++;
    *vbeg = b;
    *vlen = i - b;
    return i;
}

int str_get_param_value(const char *text, int len, const char *name, char *value, int size)
{
    if (text == nullptr || name == nullptr || value == nullptr || size <= 0)
        return 0;
    value[0] = '\0';
    char word[256];
    int pos = 0;
    // Each pass handles one item and moves pos past its separator. Looking for nonce in realm="x",
    // nonce=abc, the first pass skips realm and its quoted value, and the second matches and
    // copies abc.
    while (pos < len && text[pos] != '\0') {
        int next = pos;
        int wstart = skip_blanks(text, pos, len);
        if (wstart >= len || text[wstart] == '\0')
            return 0;
        str_next_word(text, pos, len, word, sizeof(word), &next, STR_WORD_OR_DELIM);
        if (next == pos)
            return 0;
        if (word[0] == '\0' && next - wstart >= (int)sizeof(word))
            return 0;   // a word longer than 255 characters ends the search
        int i = skip_blanks(text, next, len);
        char c = at(text, i, len);
        // Names compare with case. A name without "=" is found too, with an empty value, so a
        // result of 1 does not promise text.
        if (strcmp(word, name) == 0) {
            if (c == '\0' || c == ',' || c == ';')
                return 1;
            if (c != '=')
                return 0;
            i = skip_blanks(text, i + 1, len);
            int vb, vl;
            int end = read_value(text, i, len, &vb, &vl);
            if (end < 0)
                return 0;
            if (at(text, i, len) != '"' && !is_item_end(at(text, end, len)))
                return 0;
            str_copy_n(value, (size_t)size, text + vb, (size_t)vl);
            return 1;
        }
        // A separator standing alone is an empty item: in "a=1,,b=2" the second comma arrives here
        // and the search goes on.
        if (word[0] != '\0' && word[1] == '\0' && (word[0] == '&' || word[0] == ',' || word[0] == ';')) {
            pos = next;
            continue;
        }
        if (c == '&' || c == ',' || c == ';') {
            pos = i + 1;
        } else if (c == '=') {
            i = skip_blanks(text, i + 1, len);
            int vb, vl;
            int end = read_value(text, i, len, &vb, &vl);
            if (end < 0)
                return 0;
            end = skip_blanks(text, end, len);
            char sep = at(text, end, len);
            if (!is_item_end(sep) || sep == '\0')
                return 0;
            pos = end + 1;
        } else if (c == '\0') {
            return 0;
        } else {
            return 0;
        }
    }
    return 0;
}

int str_line_cut(char *p, int len)
{
    int i = 0;
    for (;;) {
        while (i < len && p[i] != '\r' && p[i] != '\n')
            i++;
        // Without a line end the text is complete only if p[len] is NUL, so that byte must be
        // readable; -1 means the line is still unfinished.
        if (i >= len)
            return p[len] == '\0' ? len : -1;
        int end = 1;
        if (i + 1 < len && ((p[i] == '\r' && p[i + 1] == '\n') || (p[i] == '\n' && p[i + 1] == '\n')))
            end = 2;
        // A line that ends in a comma continues on the next one, so its break becomes blanks: "A:
        // x,\r\n y\r\n" stays one line and gives 11.
        if (i > 0 && p[i - 1] == ',') {
            memset(p + i, ' ', end);
            i += end;
            continue;
        }
        // The line end is overwritten, which terminates the line, and the start of the next line
        // is returned: "A: 1\r\nB" gives 6.
        memset(p + i, '\0', end);
        return i + end;
    }
}
