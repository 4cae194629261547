// The installed relay operations.

#include "streaming/rtsp/rtsp_relay.h"

#include <atomic>

// Publishes the relay table through one atomic pointer; the table is not copied and must outlive
// its users.
static std::atomic<const RTSP_RELAY_OPS *> g_relay_ops{nullptr};

void rtsp_set_relay_ops(const RTSP_RELAY_OPS *ops) { g_relay_ops = ops; }

const RTSP_RELAY_OPS *rtsp_relay_ops() { return g_relay_ops.load(); }
