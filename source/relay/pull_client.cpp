// Maps a pull-client kind to its class.

#include "relay/pull_client.h"

#include "relay/mjpeg_client.h"
#include "relay/rtmp_client.h"
#include "relay/rtsp_client.h"
#include "relay/srt_client.h"

// Gives the caller a new idle client on the heap, theirs to delete, and null for any kind outside
// the four cases.
CPullClient *pull_client_new(int kind) {
    switch (kind) {
    case PULL_KIND_RTSP:
        return new CRtspClient();
    case PULL_KIND_MJPEG:
        return new CHttpMjpeg();
    case PULL_KIND_RTMP:
        return new CRtmpClient();
    case PULL_KIND_SRT:
        return new CSrtClient();
    default:
        return nullptr;
    }
}
