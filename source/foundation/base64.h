#pragma once
// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).

// Encodes len bytes into out (size bytes, NUL-terminated). Returns the
// characters written, or 0 when the text and its NUL do not fit.
int base64_encode(const unsigned char *data, int len, char *out, int size);
// Decodes at most len characters of text (stopping at a NUL) into out.
// Characters outside the alphabet are skipped and '=' ends a group of four.
// Returns the bytes written, or -1 when out is full while input is left.
int base64_decode(const char *text, int len, unsigned char *out, int size);
