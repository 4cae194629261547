// Start-up defaults: what the configuration file left empty is filled so
// that a device started from an empty file still answers every service.
// This file holds the device's identity, clock, accounts and scopes and the
// order in which the areas (one file each) are filled.

#include "onvif/core/onvif_defaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_analytics.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/schema/onvif_schema_engine.h"

// Completes g_onvif_cfg at start-up, with onvif_init_cfg as the driver and the other functions as
// its steps. Device information, accounts and scopes are filled only when their ONVIF_CFG_GIVEN
// flag is clear, whereas the time zone and daylight switch are taken from the host each time. The
// area initialisers follow in a fixed order, because later ones refer to objects made by earlier
// ones. Linking of default profiles comes after them, then the TLS versions and the replay
// timeout.
void onvif_host_timezone(time_t t, char *tz, size_t size, int *daylight)
{
    tm local{};
    localtime_r(&t, &local);
    long off = local.tm_gmtoff;
    *daylight = 0;
    if (local.tm_isdst > 0) {
        // For a host two hours ahead in summer, 7200 becomes 3600 and the text is "<UTC+01:00>-1"
        // with daylight 1.
        off -= 3600;   // the zone is named by its standard-time offset
        *daylight = 1;
    }
    int h = (int)(off / 3600);
    // Minutes come from the absolute offset, because the remainder of a negative number would be
    // negative. The trailing number is the hour with its sign turned, as POSIX zone texts count
    // hours west of UTC.
    int m = (int)((off < 0 ? -off : off) % 3600 / 60);
    snprintf(tz, size, h > 0 ? "<UTC+%02d:%02d>%d" : "<UTC%02d:%02d>%d", h, m, -h);
}

int onvif_load_builtin_users(const char *path)
{
    FILE *fp = fopen(path, "rb");
    if (!fp)
        return 0;
    std::vector<char> buf;
    char chunk[4096];
    size_t n;
    // Keeps at most 65536 bytes, which is sixteen full chunks; the next chunk is read but dropped,
    // and the loop ends.
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0 && buf.size() < 65536)
        buf.insert(buf.end(), chunk, chunk + n);
    fclose(fp);
    if (buf.empty())
        return 0;
    // The text is terminated, but the terminator is left out of the length given to the parser.
    buf.push_back('\0');
    XML_NODE *root = xxx_zxml_parse(buf.data(), (int)buf.size() - 1);
    if (!root) {
        log_fn(LOG_LVL_ERROR, "%s is not well-formed\r\n", path);
        return 0;
    }
    int added = 0;
    for (XML_NODE *u = root->f_child; u; u = u->next) {
        if (xml_name_cmp(u->name, "user") != 0)
            continue;
        onvif_user rec{};
        XML_NODE *name = xml_node_get(u, "username");
        XML_NODE *pass = xml_node_get(u, "password");
        XML_NODE *level = xml_node_get(u, "userlevel");
        // An entry without a name is skipped, and the remaining ones are still read.
        if (!name || !name->text)
            continue;
        xml_decode_text(rec.username, sizeof(rec.username), name->text);
        if (pass && pass->text)
            xml_decode_text(rec.password, sizeof(rec.password), pass->text);
        rec.level = level && level->text ? onvif_parse_user_level(level->text) : ONVIF_LEVEL_USER;
        rec.used = 1;
        rec.fixed = 1;
        // Counts only the accounts that onvif_add_user accepted, so the result can be lower than
        // the number of entries in the file.
        if (onvif_add_user(&rec) == 0)
            added++;
    }
    xml_node_free(root);
    return added;
}

void onvif_init_scopes()
{
    static const char *const items[] = {
        "onvif://www.onvif.org/location/country/china",
        "onvif://www.onvif.org/type/video_encoder",
        "onvif://www.onvif.org/name/IP-Camera",
        "onvif://www.onvif.org/hardware/HI3518C",
    };
    for (const char *it : items)
        onvif_add_scope(it, 0);
}

void onvif_init_cfg()
{
    onvif_cfg &c = g_onvif_cfg;
    // A reference already present is kept, so clients go on seeing the same device.
    if (!c.EndpointReference[0])
        onvif_get_uuid(c.EndpointReference);

    if (!onvif_flag(ONVIF_CFG_GIVEN_INFO)) {
        str_copy(c.information.Manufacturer, "Tovarindesoft");
        str_copy(c.information.Model, "IPCamera");
        str_copy(c.information.FirmwareVersion, "1.0");
        str_copy(c.information.SerialNumber, "708192");
        str_copy(c.information.HardwareId, "1.0");
    }

    int dst = 0;
    onvif_host_timezone(time(nullptr), c.SystemDateTime.TZ, sizeof(c.SystemDateTime.TZ), &dst);
    c.SystemDateTime.DaylightSavings = dst;
    c.SystemDateTime.flags |= 0x1;
    if (!onvif_flag(ONVIF_CFG_GIVEN_DATETIME))
        c.SystemDateTime.DateTimeType = 1;

    if (!onvif_flag(ONVIF_CFG_GIVEN_USER))
        onvif_load_builtin_users(ONVIF_BUILTIN_USERS_FILE);
    if (!onvif_flag(ONVIF_CFG_GIVEN_SCOPE))
        onvif_init_scopes();

    // Must be read before onvif_init_media, which makes the default profiles; afterwards the list
    // would no longer show whether it started empty.
    const bool factory_profiles = !c.model.profiles;
    onvif_init_media();
    onvif_init_analytics();
    onvif_init_ptz();
    onvif_init_audio_output();
    onvif_init_access_control();
    onvif_init_device_io();
    onvif_init_recording();
    onvif_init_access_rules();
    // The default profiles are made here: they take the PTZ, metadata and
    // analytics configurations once these exist.
    if (factory_profiles)
        onvif_link_default_configurations();
    onvif_security_cfg &sec = c.security;
    // The list is filled only if all four slots are empty. One configured version is enough to
    // leave the other slots as they are.
    if (!sec.tlsversion[0][0] && !sec.tlsversion[1][0] && !sec.tlsversion[2][0] && !sec.tlsversion[3][0]) {
        const char *versions[] = {"1.0", "1.1", "1.2", "1.3"};
        for (int i = 0; i < 4; i++)
            str_copy(sec.tlsversion[i], versions[i]);
    }

    if (c.replay_session_timeout <= 0)
        c.replay_session_timeout = 60;
}
