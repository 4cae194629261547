#pragma once
// Whole files: read in one go, and replaced in one go so that a reader (the
// next start, the desktop program, which edits the same files) never meets
// half of one.

#include <string>

// The whole file into *out; false when it cannot be opened or read.
bool file_read_all(const char *path, std::string *out);
// Replaces the file with text through "<path>.tmp" beside it: made 0600
// before any byte is written (the files written so hold passwords), synced,
// then renamed over the old file. On any failure the old file stays, the
// temporary is removed and the failure is logged.
bool file_replace_private(const char *path, const std::string &text);
