/*
 * Binds the libavformat calls needed for file playback at run time, so the program starts without
 * the library. The first request opens the shared object and fills a static table symbol by
 * symbol. Its outcome, table or null, is kept for the life of the process, so a failed load is not
 * tried again.
 */
#include "streaming/media/avformat_lib.h"

extern "C" {
#include <libavutil/macros.h>
}

#include <cstdio>

#include "foundation/log.h"
#include "platform/dyn_lib.h"

namespace {

// The major version the server was built against: its ABI is the one the
// declarations above describe.
constexpr const char k_file[] = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

template <typename F>
bool bind(void *lib, const char *symbol, F *out, char *why, int why_size)
{
    *out = reinterpret_cast<F>(dyn_lib_sym(lib, symbol));
    if (!*out)
        snprintf(why, (size_t)why_size, "%s has no %s", k_file, symbol);
    return *out != nullptr;
}

const AVF_LIB *load(char *why, int why_size)
{
    static AVF_LIB api;
    void *lib = dyn_lib_open(k_file, why, why_size);
    // The chain stops at the first failure, so why keeps the reason for that one; a partly filled
    // table is not handed out.
    bool ok = lib && bind(lib, "avformat_open_input", &api.open_input, why, why_size) &&
              bind(lib, "avformat_find_stream_info", &api.find_stream_info, why, why_size) &&
              bind(lib, "avformat_close_input", &api.close_input, why, why_size) &&
              bind(lib, "av_read_frame", &api.read_frame, why, why_size) &&
              bind(lib, "av_seek_frame", &api.seek_frame, why, why_size) &&
              bind(lib, "avio_feof", &api.at_eof, why, why_size);
    return ok ? &api : nullptr;
}

} // namespace

const AVF_LIB *avf_lib()
{
    static char why[512];
    // Static initialisation runs once even with concurrent callers, and load fills why before the
    // next static reads it.
    static const AVF_LIB *api = load(why, (int)sizeof(why));
    // Said once: every later file fails the same way.
    static const bool told =
        api || (log_fn(LOG_LVL_ERROR, "file playback needs %s (package libavformat59): %s\r\n", k_file, why), true);
    (void)told;
    return api;
}
