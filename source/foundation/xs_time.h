#pragma once
// XML Schema times as ONVIF and the RTSP Range header write them.

#include <cstdint>

// xs:dateTime -> seconds since 1970; 1 on success (or null text), 0 on failure.
// Without a zone the text is the host's local time.
int parse_xs_dateTime(const char *s, int64_t *p_time);
// xs:duration -> seconds; 1 on success (or null text), 0 on failure.
int parse_xs_duration(const char *s, int32_t *p_secs);
// Seconds since 1970 -> "YYYY-MM-DDThh:mm:ssZ" (buffer of at least 24 bytes).
void onvif_format_utc(int64_t t, char *buf, int size);
