// onvif.cfg / onvifrun.cfg reading: the whole file parsed, then the rows
// of onvif_cfg_table.cpp taken from the root's children (whatever the
// root's name), names compared ignoring case and namespace prefixes.

#include "onvif/core/onvif_cfgfile.h"

#include <cstdio>
#include <vector>

#include "foundation/log.h"
#include "foundation/xml_option.h"
#include "onvif/core/onvif_cfg_table.h"
#include "onvif/core/onvif_device.h"

int onvif_parse_cfg(char *text, int len)
{
    return xml_options_parse(text, len, &g_onvif_cfg, onvif_cfg_rows, XML_NAMES_LOCAL);
}

int onvif_load_cfg(const char *path)
{
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        log_fn(LOG_LVL_ERROR, "open file(%s) failed\r\n", path);
        return 0;
    }
    fseek(fp, 0, SEEK_END);
    long size = ftell(fp);
    fseek(fp, 0, SEEK_SET);
    if (size <= 0) {
        fclose(fp);
        return 0;
    }
    std::vector<char> buf((size_t)size + 1);
    size_t rlen = fread(buf.data(), 1, (size_t)size, fp);
    fclose(fp);
    if (rlen == 0) {
        log_fn(LOG_LVL_ERROR, "rlen=%d, len=%d\r\n", (int)rlen, (int)size);
        return 0;
    }
    buf[rlen] = '\0';
    return onvif_parse_cfg(buf.data(), (int)rlen);
}
