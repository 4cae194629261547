#pragma once
// libavformat, loaded when a file is first played rather than at start:
// the library and the many it pulls in are only needed for file playback,
// and loading them delays every start of the server.

extern "C" {
#include <libavformat/avformat.h>
}

// The entry points the file source uses, with libavformat's own types.
struct AVF_LIB {
    decltype(&avformat_open_input) open_input;
    decltype(&avformat_find_stream_info) find_stream_info;
    decltype(&avformat_close_input) close_input;
    decltype(&av_read_frame) read_frame;
    decltype(&av_seek_frame) seek_frame;
    decltype(&avio_feof) at_eof;
};

// Loads the library on the first call (any thread); nullptr when it or an
// entry point is missing, logged once with the reason.
const AVF_LIB *avf_lib();
