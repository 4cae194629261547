/*
 * Wraps dlopen and dlsym: symbols are bound at load time, so an unresolved function fails the
 * open, not a later call.
 */
#include "platform/dyn_lib.h"

#include <dlfcn.h>

#include <cstdio>

void *dyn_lib_open(const char *name, char *why, int why_size)
{
    void *lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib && why && why_size > 0) {
        const char *e = dlerror();
        snprintf(why, (size_t)why_size, "%s", e ? e : "not loadable");
    }
    return lib;
}

void *dyn_lib_sym(void *lib, const char *symbol)
{
    return lib ? dlsym(lib, symbol) : nullptr;
}
