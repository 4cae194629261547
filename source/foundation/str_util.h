#pragma once
// Small text helpers shared by every server module: the bounded copy that
// fills fixed-size text fields, the bounded formatter that builds replies,
// URL decoding, and the two scanners that header and query parsing use.

#include <cstdarg>
#include <cstddef>

// Copies at most size - 1 characters of src into dst and always terminates
// (for size > 0). A null src gives an empty text. Returns the characters copied.
size_t str_copy(char *dst, size_t size, const char *src);
// The same for the first n characters of src (or up to its NUL, if earlier).
size_t str_copy_n(char *dst, size_t size, const char *src, size_t n);

template <size_t N>
inline size_t str_copy(char (&dst)[N], const char *src) { return str_copy(dst, N, src); }
template <size_t N>
inline size_t str_copy_n(char (&dst)[N], const char *src, size_t n) { return str_copy_n(dst, N, src, n); }

// Formats into buf; returns the characters written, or -1 when the text does
// not fit in size bytes (buf then holds the cut text, terminated) or on a
// format error. Callers that add up lengths must check for -1 first.
int buf_printf(char *buf, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int buf_vprintf(char *buf, int size, const char *fmt, va_list ap);

// URL decoding of n input characters: '+' -> blank, %XX -> byte. The output
// (at least n + 1 bytes) is terminated; returns its length.
int url_decode(char *out, const char *in, int n);

// Word kinds of str_next_word.
enum STR_WORD_KIND {
    STR_WORD_PLAIN = 0,      // a word
    STR_WORD_OR_DELIM = 1,   // a word, or a lone delimiter standing at the start
    STR_WORD_NUMBER = 2,     // a word of decimal digits (else the buffer stays empty)
    STR_WORD_DELIM_AFTER = 3 // a word, or the delimiter that follows it
};

// 1 for the delimiters of both scanners: blank, tab, CR, LF , : { } ( ) NUL ' " ? < > = ;
int str_is_delimiter(char c);

// Reads the next word of line[start, len) into word (size bytes). Blanks and
// tabs before it are skipped; "[...]" is taken whole without its brackets.
// *next receives the position after the word. Returns 1 when more text
// follows the word, else 0. A word that does not fit in the buffer is not
// copied and *next is moved past it, so a caller's loop always advances.
int str_next_word(const char *line, int start, int len, char *word, int size, int *next, int kind);

// Value of the item `name` in a list such as `a=1, b="x,y"; c&d=2`
// (name compared with case). Quoted values are copied without the quotes,
// cut to size - 1 characters. 1 when the name was found, else 0.
int str_get_param_value(const char *text, int len, const char *name, char *value, int size);

// Cuts the line that starts at p (len bytes, p[len] readable) as HTTP and
// RTSP messages need it: CR LF and LF LF are one two-byte line end, a lone CR
// or LF one byte; the end becomes terminators, and a line ending in ',' is
// joined with the next one. Returns the bytes taken with the line end, or -1
// for a line that runs into the end of len without a terminator behind it.
int str_line_cut(char *p, int len);
