// Parameter sets and AAC configuration kept by the RTMP and SRT clients.

#include "relay/pull_kept.h"

#include <cstring>

// Hands stream configuration from the receive thread to the owner without a lock, through atomic
// lengths. A writer stores the bytes before the length and a reader loads the length before
// copying, so a nonzero length vouches for the bytes. The first parameter set of each type stays,
// because a later one finds its length already set.
void PULL_KEPT::keep(int which, const uint8_t *unit, int n, bool with_start_code)
{
    // A bare 20-byte unit is kept as 24 bytes, so a bare unit may have at most 252.
    int total = with_start_code ? n : n + 4;
    if (len[which] != 0 || n <= 0 || total > PULL_PARAM_SET_MAX)
        return;
    PULL_PARAM_SET &s = set[which];
    int off = 0;
    if (!with_start_code) {
        static const uint8_t sc[4] = {0, 0, 0, 1};
        memcpy(s.data, sc, 4);
        off = 4;
    }
    memcpy(s.data + off, unit, (size_t)n);
    s.len = total;
    len[which] = total;
}

void PULL_KEPT::keep_aac(const uint8_t *cfg, int n)
{
    if (n <= 0 || n > (int)sizeof(aac))
        return;
    memcpy(aac, cfg, (size_t)n);
    aac_len = n;
}

static bool copy_set(const PULL_PARAM_SET &src, int n, PULL_PARAM_SET *out)
{
    if (n <= 0)
        return false;
    if (out) {
        memcpy(out->data, src.data, (size_t)n);
        out->len = n;
    }
    return true;
}

bool PULL_KEPT::h264(PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) const
{
    int sl = len[PULL_SPS], pl = len[PULL_PPS];
    return sl > 0 && pl > 0 && copy_set(set[PULL_SPS], sl, sps) && copy_set(set[PULL_PPS], pl, pps);
}

bool PULL_KEPT::h265(PULL_PARAM_SET *vps, PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) const
{
    int vl = len[PULL_VPS];
    return vl > 0 && h264(sps, pps) && copy_set(set[PULL_VPS], vl, vps);
}

int PULL_KEPT::aac_config(uint8_t *buf, int cap) const
{
    int n = aac_len;
    if (n <= 0 || n > cap)
        return 0;
    memcpy(buf, aac, (size_t)n);
    return n;
}
