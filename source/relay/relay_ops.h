#pragma once
// Hands the relays to the RTSP server: the operations table the server
// reaches proxies and pushers through. Install before the RTSP server
// starts.

void relay_install();
