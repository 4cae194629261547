#pragma once
// A system library loaded at run time by its file name (the loader's own
// search rules), for what only some streams need.

// The library, loaded once and kept; nullptr when it does not load, with
// the loader's reason in why.
void *dyn_lib_open(const char *name, char *why, int why_size);
// An entry point of a library from dyn_lib_open; nullptr when missing.
void *dyn_lib_sym(void *lib, const char *symbol);
