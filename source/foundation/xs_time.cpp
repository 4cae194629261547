/*
 * Converts between seconds since 1970 and the XML Schema texts for dates and durations. The date
 * parser picks a scanf pattern by the separators present, then goes through mktime for texts
 * without a zone and timegm for the others. The duration parser scans by hand, with fixed lengths
 * for months and years.
 */
#include "foundation/xs_time.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

void onvif_format_utc(int64_t t, char *buf, int size)
{
    time_t tt = (time_t)t;
    struct tm tm;
    if (!gmtime_r(&tt, &tm)) {
        if (size > 0)
            buf[0] = '\0';
        return;
    }
    snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int parse_xs_dateTime(const char *s, int64_t *p_time)
{
    // Success without a value: *p_time is not written, so a caller passing null must have set it
    // beforehand.
    if (!s)
        return 1;
    const char *fmt;
    // The three forms are 2024-01-02T03:04:05, 20240102T03:04:05 and 20240102T030405; the field
    // widths split digits that have no separator.
    if (strchr(s, '-'))
        fmt = "%d-%d-%dT%d:%d:%d%31s";
    else if (strchr(s, ':'))
        fmt = "%4d%2d%2dT%d:%d:%d%31s";
    else
        fmt = "%4d%2d%2dT%2d%2d%2d%31s";
    int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    char rest[32] = "";
    int n = sscanf(s, fmt, &year, &mon, &day, &hour, &min, &sec, rest);
    if (n < 6)
        return 0;
    // With this, 0001-01-01T00:00:00Z gives 0.
    if (year == 1)
        year = 1970;

    const char *r = rest;
    if (*r == '.') {
        r++;
        while (*r >= '0' && *r <= '9')
            r++;
    }
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    if (*r == '\0') {
        // No zone: the host's local time.
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        // A failed conversion is a failure, not a time of -1.
        if (t == (time_t)-1 && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
            return 0;
        *p_time = (int64_t)t;
        return 1;
    }
    if (*r == '+' || *r == '-') {
        // An offset ahead of UTC is subtracted: 12:00:00+05:30 becomes 06:30:00 UTC. Without a
        // colon, +0530 is read as 530 and split into 5 and 30.
        int sign = (*r == '-') ? -1 : 1;
        int oh = 0, om = 0;
        if (strlen(r) >= 4 && r[3] == ':') {
            if (sscanf(r + 1, "%d:%d", &oh, &om) < 1)
                return 0;
        } else {
            int v = atoi(r + 1);
            oh = v / 100;
            om = v % 100;
        }
        // Normalised by timegm below: subtracting may leave fields out of range.
        tm.tm_min -= sign * om;
        tm.tm_hour -= sign * oh;
    }
    // -1 is also the valid result for 1969-12-31T23:59:59Z, so errno has to tell the two apart.
    errno = 0;
    time_t t = timegm(&tm);
    if (t == (time_t)-1 && errno != 0)
        return 0;
    *p_time = (int64_t)t;
    return 1;
}

// The result is zeroed first, so it reads 0 after any failure. A year counts as 12 months and a
// month as 30 days: P1Y is 360 days, P1DT2H is 93600 seconds.
int parse_xs_duration(const char *s, int32_t *p_secs)
{
    *p_secs = 0;
    if (!s)
        return 1;
    int sign = 1;
    if (*s == '-') {
        sign = -1;
        s++;
    }
    if (*s != 'P')
        return 0;
    s++;
    int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    int in_time = 0;
    while (*s) {
        if (*s == 'T') {
            if (in_time)
                return 0;
            in_time = 1;
            s++;
            continue;
        }
        // strtoll would accept blanks and a sign, so a digit is demanded first.
        if (*s < '0' || *s > '9')
            return 0;
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(s, &end, 10);
        // This cap on each number also keeps the 64-bit total below from overflowing.
        if (errno != 0 || v > INT32_MAX)
            return 0;
        s = end;
        if (*s == '.') {
            // The fraction is read and dropped; the number becomes the seconds.
            if (!in_time)
                return 0;
            s++;
            if (*s < '0' || *s > '9')
                return 0;
            while (*s >= '0' && *s <= '9')
                s++;
            if (*s != 'S')
                return 0;
            sec = v;
            break;
        }
        char des = *s;
        if (!des)
            return 0;
        s++;
        // M means months before the T and minutes after it.
        if (!in_time) {
            if (des == 'Y') y = v;
            else if (des == 'M') mo = v;
            else if (des == 'D') d = v;
            else return 0;
        } else {
            if (des == 'H') h = v;
            else if (des == 'M') mi = v;
            else if (des == 'S') sec = v;
            else return 0;
        }
    }
    // 64-bit arithmetic; a value beyond int32 is refused rather than wrapped.
    int64_t total = ((((y * 12 + mo) * 30 + d) * 24 + h) * 60 + mi) * 60 + sec;
    total *= sign;
    // P69Y (2146176000 seconds) still fits; P70Y does not.
    if (total > INT32_MAX || total < INT32_MIN)
        return 0;
    *p_secs = (int32_t)total;
    return 1;
}
