/*
 * Answers questions about capture sources straight from the sound server and the X display,
 * keeping no state between calls. Window selection works on a list the caller has already fetched.
 */
#include "streaming/media/capture_enum.h"

#include "foundation/fixed_text.h"
#include "foundation/log.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxEndpoints = 64;

} // namespace

int audio_endpoints(std::vector<PAUD_ENDPOINT> &list)
{
    list.resize(kMaxEndpoints);
    int n = paud_list(list.data(), kMaxEndpoints);
    // Clamped so that the resize below cannot add blank entries; a negative result empties the
    // list and is passed on to the caller.
    if (n > kMaxEndpoints)
        n = kMaxEndpoints;
    list.resize(n > 0 ? n : 0);
    return n;
}

void audio_list_devices()
{
    std::vector<PAUD_ENDPOINT> list;
    printf(FIXED_CON_AUDIO_DEVICES);
    if (audio_endpoints(list) < 0) {
        log_fn(LOG_LVL_ERROR, FIXED_DEVICE_COLLECTION_FAILED, -1L);
        return;
    }
    for (size_t i = 0; i < list.size(); i++)
        printf(FIXED_CON_DEVICE_ENTRY, (int)i, list[i].description);
}

int screen_monitor_count()
{
    DESK_RECT mons[8];
    return xs_open() ? xs_monitors(mons, 8) : 0;
}

bool screen_monitor_size(int index, int *width, int *height)
{
    DESK_RECT mons[8];
    // Without a display n is 0, so the range test below refuses any index.
    int n = xs_open() ? xs_monitors(mons, 8) : 0;
    if (index < 0 || index >= n)
        return false;
    *width = mons[index].width;
    *height = mons[index].height;
    return true;
}

int window_qualifies(const XS_WINDOW *w)
{
    return (w->flags & XS_WIN_VIEWABLE) &&
           !(w->flags & (XS_WIN_MINIMISED | XS_WIN_TOOL | XS_WIN_OTHER_DESKTOP)) &&
           w->width > 0 && w->height > 0 && w->title[0] != '\0';
}

int window_find(const XS_WINDOW *list, int n, const char *title)
{
    // Only the prefix is compared: "term" finds "Terminal", and an empty title matches the first
    // qualifying window.
    size_t len = strlen(title);
    for (int i = 0; i < n; i++)
        if (window_qualifies(&list[i]) && strncasecmp(list[i].title, title, len) == 0)
            return i;
    return -1;
}
