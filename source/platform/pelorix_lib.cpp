#include "platform/pelorix_lib.h"

#include "platform/xscreen.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Folder of /proc/self/exe with "/libpelorix.so" appended; 0 when unknown.
int library_path(char *path, size_t size)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return 0;
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (!slash)
        return 0;
    *slash = '\0';
    static const char name[] = "/libpelorix.so";
    if (strlen(exe) + sizeof(name) > size)
        return 0;
    strcpy(path, exe);
    strcat(path, name);
    return 1;
}

} // namespace

int pelorix_load(PELORIX_LIB *lib)
{
    memset(lib, 0, sizeof(*lib));
    char path[PATH_MAX];
    if (!xs_has_shm() || !library_path(path, sizeof(path)))
        return 0;
    lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle)
        return 0;
    lib->init_monitor = (wgc_init_monitor_fn)dlsym(lib->handle, "wgc_init_monitor");
    lib->init_window = (wgc_init_window_fn)dlsym(lib->handle, "wgc_init_window");
    lib->uninit = (wgc_uninit_fn)dlsym(lib->handle, "wgc_uninit");
    lib->start = (wgc_start_fn)dlsym(lib->handle, "wgc_start");
    lib->set_callback = (wgc_set_callback_fn)dlsym(lib->handle, "wgc_set_callback");
    lib->set_event_callback = (wgc_set_event_callback_fn)dlsym(lib->handle, "wgc_set_event_callback");
    lib->set_frame_rate = (wgc_set_frame_rate_fn)dlsym(lib->handle, "wgc_set_frame_rate");
    lib->frame_instant = (wgc_frame_instant_fn)dlsym(lib->handle, "wgc_frame_instant");
    return 1;
}

void pelorix_unload(PELORIX_LIB *lib)
{
    if (lib->handle)
        dlclose(lib->handle);
    memset(lib, 0, sizeof(*lib));
}

void *pelorix_monitor_handle(int index)
{
    return (void *)(intptr_t)(index + 1);
}

void *pelorix_window_handle(unsigned long id)
{
    return (void *)(uintptr_t)id;
}
