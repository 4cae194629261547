// The ONVIF configuration file. The reader takes the root's children by
// name (ignoring case and namespace prefixes), in a fixed order so that every
// configuration exists before the first profile refers to it; list items
// must stand next to each other. Texts are held decoded in the model; the
// writer escapes them again, so a value reads back as it was.

#include "onvif/core/onvif_cfgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"

namespace {

// Both accessors reach one global: M() is the model member inside C(). A value stored by one read_
// function is therefore in place at once for the functions after it, and the save_ functions write
// out that same state.
onvif_cfg &C() { return g_onvif_cfg; }
onvif_model &M() { return g_onvif_cfg.model; }

/* ---------------------------------------------------------------- */
/* Reading values                                                    */
/* ---------------------------------------------------------------- */

// The first child matching by the name rule, or null.
XML_NODE *child(XML_NODE *parent, const char *name)
{
    // A null parent is accepted so that lookups can be chained. profile_video_encoder relies on
    // this: without an h264 element it still asks that missing node for gov_length and simply gets
    // null.
    if (!parent)
        return nullptr;
    // Direct children are searched, not deeper levels, and the first match wins. A second element
    // of the same name is seen by for_list but not by the functions that read a single section.
    for (XML_NODE *n = parent->f_child; n; n = n->next)
        if (n->kind == XML_KIND_ELEMENT && xml_name_cmp(n->name, name) == 0)
            return n;
    return nullptr;
}

// An element with empty text counts the same as a missing one. This is why an empty element in the
// file leaves the value already held in the configuration, instead of blanking it.
const char *text_of(XML_NODE *n)
{
    return (n && n->text && n->text[0]) ? n->text : nullptr;
}

// Text of the first matching child (null when missing or without text).
const char *child_text(XML_NODE *parent, const char *name)
{
    return text_of(child(parent, name));
}

// Unlike text_of, this hands back an empty attribute value as it stands. Callers for which empty
// means "not given", such as bind_ref and read_profile, have to test the first character
// themselves.
const char *attr_text(XML_NODE *n, const char *name)
{
    if (!n)
        return nullptr;
    for (XML_NODE *a = n->f_attr; a; a = a->next)
        if (xml_name_cmp(a->name, name) == 0)
            return a->text;
    return nullptr;
}

// Copies at most max characters of the decoded text; 1 when taken.
bool take_text(const char *t, char *dst, int max)
{
    // With null text dst keeps its content. Defaults and generated tokens survive a missing
    // element through this, so callers fill them in first and call this afterwards.
    if (!t)
        return false;
    // The limit counts characters without the terminator, while the decoder is given the buffer
    // size. A 100-byte token field is therefore passed as 99, and a max equal to the field size
    // would write one byte too far.
    xml_decode_text(dst, max + 1, t);
    return true;
}

// Because child_text turns empty text into null, the result is false for an empty element as well
// as for a missing one. read_users, read_remote_user and profile_video_encoder use that to reject
// a record without its key value.
bool take_child_text(XML_NODE *parent, const char *name, char *dst, int max)
{
    return take_text(child_text(parent, name), dst, max);
}

// Digits are taken until the first other character, so "80abc" gives 80. Missing text and text
// without leading digits both give 0, and a caller that must tell 0 from "not given" has to check
// the text first.
long leading_int(const char *t)
{
    return t ? strtol(t, nullptr, 10) : 0;
}

double leading_real(const char *t)
{
    return t ? strtod(t, nullptr) : 0.0;
}

// The word true in any letter case is the one accepted spelling; "1" and "yes" are false, as is
// null. It covers the TRUE and FALSE that TF writes.
bool is_true(const char *t)
{
    return t && strcasecmp(t, "true") == 0;
}

// Items of a list: the first child that matches by the name rule, then its
// following siblings while they match (name rule, or exact spelling).
template <typename Fn>
void for_list(XML_NODE *root, const char *name, bool exact, Fn fn)
{
    XML_NODE *n = child(root, name);
    // In exact mode the spelling of the first match decides for the whole list. If the first
    // element that fits by the name rule is "User", a search for "user" reads nothing, even when a
    // "user" element follows it.
    if (!n || (exact && strcmp(n->name, name) != 0))
        return;
    for (; n; n = n->next) {
        // Nodes that are not elements, lying between two items, are passed over and do not end the
        // run.
        if (n->kind != XML_KIND_ELEMENT)
            continue;
        // The first element with another name ends the list. From Doors, Doors, Areas, Doors the
        // first two are read and the last one is not reached, which is why the writer puts out
        // each list in one piece.
        if (exact ? strcmp(n->name, name) != 0 : xml_name_cmp(n->name, name) != 0)
            break;
        // The callback has no way to end the loop, since a return in it just moves on to the next
        // item. read_slots keeps a marker of its own for that reason.
        fn(n);
    }
}

/* ---------------------------------------------------------------- */
/* Root singles                                                      */
/* ---------------------------------------------------------------- */

enum value_kind { V_TEXT, V_PORT, V_SWITCH, V_INT };

// One row ties a root element to its storage, and kind decides which of the other members count.
// The type behind offset must agree with kind: a char array of at least max + 1 bytes for V_TEXT,
// 16 bits for V_PORT and 32 bits for V_INT. The compiler cannot check this, as read_singles writes
// through a cast pointer.
struct single_row {
    const char *name;
    value_kind  kind;
    int         max;          // V_TEXT: characters kept
    size_t      offset;       // field of onvif_cfg
    uint32_t    flag;         // V_SWITCH: bit of onvif_cfg.flags
};

#define CFG_FIELD(f) offsetof(onvif_cfg, f)

// The table order, not the order in the file, decides between rows that share a field. server_port
// and http_port both fill http_port, so with 80 in the first and 8080 in the second the result is
// 8080. Switch rows leave the offset at 0 because they act on the flags word.
const single_row k_singles[] = {
    {"server_ip", V_TEXT, 127, CFG_FIELD(server_ip), 0},
    {"server_port", V_PORT, 0, CFG_FIELD(http_port), 0},
    {"http_enable", V_SWITCH, 0, 0, ONVIF_CFG_HTTP},
    {"http_port", V_PORT, 0, CFG_FIELD(http_port), 0},
    {"https_enable", V_SWITCH, 0, 0, ONVIF_CFG_HTTPS},
    {"https_port", V_PORT, 0, CFG_FIELD(https_port), 0},
    {"cert_file", V_TEXT, 255, CFG_FIELD(cert_file), 0},
    {"key_file", V_TEXT, 255, CFG_FIELD(key_file), 0},
    {"http_max_users", V_INT, 0, CFG_FIELD(http_max_users), 0},
    {"ipv6_enable", V_SWITCH, 0, 0, ONVIF_CFG_IPV6},
    {"need_auth", V_SWITCH, 0, 0, ONVIF_CFG_NEED_AUTH},
    {"log_enable", V_SWITCH, 0, 0, ONVIF_CFG_LOG},
    {"log_level", V_INT, 0, CFG_FIELD(log_level), 0},
    {"snapshot", V_TEXT, 255, CFG_FIELD(snapshot), 0},
    {"EndpointReference", V_TEXT, 63, CFG_FIELD(EndpointReference), 0},
};

void set_flag(uint32_t &word, uint32_t bit, bool on)
{
    // The bit is cleared as well as set, so a 0 in the file can turn off something that was on by
    // default.
    word = on ? (word | bit) : (word & ~bit);
}

void read_singles(XML_NODE *root)
{
    char *base = (char *)&C();
    for (const single_row &r : k_singles) {
        // A missing or empty element skips the row, and the value from before the parse stays in
        // force.
        const char *t = child_text(root, r.name);
        if (!t)
            continue;
        switch (r.kind) {
        case V_TEXT:
            take_text(t, base + r.offset, r.max);
            break;
        // The low 16 bits are what the field can hold: 8080 is stored unchanged, while 65616 would
        // be stored as 80.
        case V_PORT:
            *(uint16_t *)(base + r.offset) = (uint16_t)(leading_int(t) & 0xFFFF);
            break;
        case V_INT:
            *(int32_t *)(base + r.offset) = (int32_t)leading_int(t);
            break;
        // Just the lowest bit of the number counts, so 1 is on and 0 is off, and 2 is off too. A
        // word such as "true" has no leading digits, reads as 0 and switches the flag off.
        case V_SWITCH:
            set_flag(C().flags, r.flag, (leading_int(t) & 1) != 0);
            break;
        }
    }
    // Tested after the loop, so the default name is used when neither the file nor the earlier
    // state supplied one.
    if (!C().snapshot[0])
        str_copy(C().snapshot, "snapshot.jpg");
}

/* ---------------------------------------------------------------- */
/* Sections                                                          */
/* ---------------------------------------------------------------- */

void read_information(XML_NODE *root)
{
    XML_NODE *n = child(root, "information");
    if (!n)
        return;
    // The presence of the section sets the flag, even if each of its children is missing. Children
    // that are missing leave the earlier text in their field.
    C().flags |= ONVIF_CFG_GIVEN_INFO;
    onvif_device_information &i = C().information;
    take_child_text(n, "Manufacturer", i.Manufacturer, 63);
    take_child_text(n, "Model", i.Model, 63);
    take_child_text(n, "FirmwareVersion", i.FirmwareVersion, 63);
    take_child_text(n, "SerialNumber", i.SerialNumber, 63);
    take_child_text(n, "HardwareId", i.HardwareId, 63);
}

void read_users(XML_NODE *root)
{
    for_list(root, "user", true, [](XML_NODE *n) {
        // Starting from a zeroed record keeps an entry without a password at an empty one, rather
        // than carrying over that of the user before it.
        onvif_user u{};
        XML_NODE *fixed = child(n, "fixed");
        // A user counts as fixed unless the file gives some text other than true. A missing or
        // empty element therefore means 1, and FALSE, as written by save_users, means 0.
        u.fixed = (!fixed || !text_of(fixed) || is_true(text_of(fixed))) ? 1 : 0;
        // This return leaves the callback, not the loop: an entry without a name is dropped, does
        // not set ONVIF_CFG_GIVEN_USER, and the next user element is still read.
        if (!take_child_text(n, "username", u.username, 99))
            return;
        take_child_text(n, "password", u.password, 99);
        const char *level = child_text(n, "userlevel");
        // A missing or empty userlevel selects ONVIF_LEVEL_ADMINISTRATOR. Text that is there is
        // translated by onvif_parse_user_level, the counterpart of the onvif_user_level_str call
        // in save_users.
        u.level = level ? onvif_parse_user_level(level) : ONVIF_LEVEL_ADMINISTRATOR;
        u.used = 1;
        C().flags |= ONVIF_CFG_GIVEN_USER;
        onvif_add_user(&u);
    });
}

void read_remote_user(XML_NODE *root)
{
    XML_NODE *n = child(root, "RemoteUser");
    if (!n)
        return;
    onvif_RemoteUser &r = C().RemoteUser;
    // The name decides whether there is a remote user at all. save_remote_user writes the section
    // even when the name is empty, and such a section is ignored again here.
    if (!take_child_text(n, "Username", r.Username, 99))
        return;
    // Bit 0x1 records that a user name was taken from the file, and is set after that has
    // succeeded.
    r.flags |= 0x1;
    take_child_text(n, "Password", r.Password, 99);
    r.UseDerivedPassword = is_true(child_text(n, "UseDerivedPassword"));
}

void read_datetime(XML_NODE *root)
{
    XML_NODE *n = child(root, "SystemDateTime");
    if (!n)
        return;
    C().flags |= ONVIF_CFG_GIVEN_DATETIME;
    onvif_SystemDateTime &d = C().SystemDateTime;
    const char *type = child_text(n, "DateTimeType");
    // NTP in any letter case gives 1. Any other word, and a missing element, gives 0.
    d.DateTimeType = (type && strcasecmp(type, "NTP") == 0) ? 1 : 0;
    d.DaylightSavings = is_true(child_text(n, "DaylightSavings"));
    XML_NODE *tz = child(n, "TimeZone");
    if (tz) {
        // The bit follows the TimeZone element and not its content. If TZ inside it is missing or
        // empty, the bit is set and the former TZ text stays.
        d.flags |= 0x1;
        take_child_text(tz, "TZ", d.TZ, 127);
    }
}

void read_network(XML_NODE *root)
{
    XML_NODE *n = child(root, "network");
    if (!n)
        return;
    onvif_network &net = C().network;
    // The parser is given the network element itself, because save_network writes the protocol
    // entries straight into it without an enclosing element. The child lookup merely tests that
    // there is at least one.
    if (child(n, "NetworkProtocols") && parse_tds_NetworkProtocols(n, &net.NetworkProtocols) == 0)
        net.flags |= ONVIF_NET_GIVEN_PROTOCOLS;
    // The "given" bit is set only after the parser has returned 0. A section that is missing or
    // was refused leaves the bit as it was, and the same holds for the NTP, gateway and dynamic
    // DNS sections below.
    if (XML_NODE *d = child(n, "DNSInformation"); d && parse_tt_DNSInformation(d, &net.DNSInformation) == 0)
        net.flags |= ONVIF_NET_GIVEN_DNS;
    if (XML_NODE *d = child(n, "NTPInformation"); d && parse_tt_NTPInformation(d, &net.NTPInformation) == 0)
        net.flags |= ONVIF_NET_GIVEN_NTP;
    // No parser is called here, so presence alone sets the bit. A child that is missing reads as
    // false and overwrites the former value.
    if (XML_NODE *h = child(n, "HostnameInformation")) {
        net.flags |= ONVIF_NET_GIVEN_HOSTNAME;
        net.HostnameInformation.FromDHCP = is_true(child_text(h, "FromDHCP"));
        net.HostnameInformation.RebootNeeded = is_true(child_text(h, "RebootNeeded"));
    }
    if (XML_NODE *g = child(n, "NetworkGateway"); g && parse_tt_NetworkGateway(g, &net.NetworkGateway) == 0)
        net.flags |= ONVIF_NET_GIVEN_GATEWAY;
    if (const char *mode = child_text(n, "DiscoveryMode")) {
        net.flags |= ONVIF_NET_GIVEN_DISCOVERY;
        // NonDiscoverable gives 1 and any other text gives 0. Without the element neither the mode
        // nor its bit is touched.
        net.DiscoveryMode = strcasecmp(mode, "NonDiscoverable") == 0 ? 1 : 0;
    }
    if (XML_NODE *d = child(n, "DynamicDNSInformation");
        d && parse_tt_DynamicDNSInformation(d, &net.DynamicDNSInformation) == 0)
        net.flags |= ONVIF_NET_GIVEN_DYNDNS;
    // The interface token and the Enabled word are the parts taken back; the rest of the record
    // keeps what it held. A missing Enabled switches it off, whereas a missing token keeps the
    // former one.
    if (XML_NODE *z = child(n, "ZeroConfiguration")) {
        net.flags |= ONVIF_NET_GIVEN_ZEROCONF;
        take_child_text(z, "InterfaceToken", net.ZeroConfiguration.InterfaceToken, 99);
        net.ZeroConfiguration.Enabled = is_true(child_text(z, "Enabled"));
    }
}

void read_hashing(XML_NODE *root)
{
    XML_NODE *n = child(root, "HashingAlgorithm");
    if (!n)
        return;
    const char *md5 = attr_text(n, "md5"), *sha = attr_text(n, "sha256");
    bool md5_on = md5 && leading_int(md5) != 0, sha_on = sha && leading_int(sha) != 0;
    // Once the section is present, at least one algorithm ends up on. With md5="0" and sha256="0"
    // MD5 is chosen; with sha256="1" alone MD5 is turned off. Without the section the function has
    // returned before this and both flags stay.
    if (!md5_on && !sha_on)
        md5_on = true;
    set_flag(C().flags, ONVIF_CFG_MD5, md5_on);
    set_flag(C().flags, ONVIF_CFG_SHA256, sha_on);
}

// A token attribute replaces the generated token; an empty reader result
// keeps the generated token and name.
void keep_generated(char *token, const char *gen_token, char *name, const char *gen_name)
{
    // The copy size is fixed at 100, so the buffers passed as token and name must be at least that
    // large. A null name is allowed for records that have none.
    if (!token[0])
        str_copy(token, 100, gen_token);
    if (name && !name[0])
        str_copy(name, 100, gen_name);
}

void read_video_source(XML_NODE *n)
{
    // The size is a placeholder that gives the new source complete defaults; the real values are
    // stored by onvif_vs_set further down. When no source can be added this item is skipped, and
    // the list goes on.
    onvif_VideoSource *s = onvif_add_VideoSource(1280, 720);
    if (!s)
        return;
    take_text(attr_text(n, "token"), s->token, 99);
    // The defaults are fetched first because onvif_vs_set takes rate, width and height together.
    // Whichever of them the file does not give is put back unchanged.
    float fr = onvif_vs_framerate(s);
    int w = onvif_vs_width(s), h = onvif_vs_height(s);
    if (const char *t = child_text(n, "Framerate"))
        fr = (float)leading_real(t);
    if (XML_NODE *r = child(n, "Resolution")) {
        // The record starts zeroed, so a Resolution element stands for both sides at once; the
        // default width or height is not mixed with a value from the file.
        onvif_VideoResolution res{};
        parse_tt_VideoResolution(r, &res);
        w = res.Width;
        h = res.Height;
    }
    if (XML_NODE *m = child(n, "VideoSourceModes")) {
        char gen[100];
        // The mode record is replaced as a whole below, which would lose the generated token. It
        // is put aside here and restored by keep_generated if the file has none.
        str_copy(gen, s->VideoSourceMode.token);
        onvif_VideoSourceMode mode{};
        parse_trt_VideoSourceMode(m, &mode);
        s->VideoSourceMode = mode;
        keep_generated(s->VideoSourceMode.token, gen, nullptr, nullptr);
    }
    // Stored after the mode has been replaced, so the values of Framerate and Resolution, or else
    // the defaults, have the last word whatever the mode record carries.
    onvif_vs_set(s, fr, w, h);
    if (XML_NODE *i = child(n, "ImagingSettings")) {
        // Zeroing first keeps defaults of the new source from showing through where the file
        // leaves a setting out. The options below are treated the same way.
        s->ImagingSettings = onvif_ImagingSettings20{};
        parse_tt_ImagingSettings20(i, &s->ImagingSettings);
    }
    if (XML_NODE *i = child(n, "ImagingOptions")) {
        s->ImagingOptions = onvif_ImagingOptions20{};
        parse_tt_ImagingOptions20(i, &s->ImagingOptions);
    }
    take_child_text(n, "CurrentPresetToken", s->CurrentPresetToken, 99);
    // The flag changes only when the element is there, and an element without text then reads as
    // false.
    if (XML_NODE *t = child(n, "ThermalSupport"))
        s->thermal_support = is_true(text_of(t));
    // The options stay the defaults (they are not saved); the configurations
    // replace them as a whole, the cooler word excepted (the reader leaves it).
    if (s->thermal) {
        if (XML_NODE *t = child(n, "ThermalConfiguration")) {
            onvif_ThermalConfiguration c{};
            c.CoolerFlags = s->thermal->Configuration.CoolerFlags;
            parse_tth_Configuration(t, &c);
            s->thermal->Configuration = c;
        }
        if (XML_NODE *r = child(n, "RadiometryConfiguration")) {
            onvif_RadiometryConfiguration c{};
            parse_tth_RadiometryConfiguration(r, &c);
            s->thermal->RadiometryConfiguration = c;
        }
    }
}

// Reads a record with the codec's reader into a node made by the adder,
// keeping the generated token (and name) when the file has none; a use
// count in the file is never taken over (profiles count it up).
template <typename R, typename Parse>
void parse_into(R &rec, XML_NODE *n, Parse parse)
{
    // Token and name are saved before the record is overwritten. Both go through 100-byte buffers,
    // so a record type used with this template must not need longer ones.
    char token[100], name[100] = "";
    str_copy(token, rec.token);
    // These checks are made at compile time, so one template serves records with and without a
    // Name or a UseCount. A record with neither still needs a token member.
    if constexpr (requires { rec.Name; })
        str_copy(name, rec.Name);
    // Parsing goes into a zeroed record that then replaces the old one entirely. Defaults set by
    // the adder are lost unless the caller saves them, as read_vec does with the multicast part.
    // The parser's result is not looked at, so whatever it managed to read is kept.
    R fresh{};
    parse(n, &fresh);
    rec = fresh;
    if (!rec.token[0])
        str_copy(rec.token, token);
    if constexpr (requires { rec.Name; })
        if (!rec.Name[0])
            str_copy(rec.Name, name);
    if constexpr (requires { rec.UseCount; })
        rec.UseCount = 0;
}

void read_vsc(XML_NODE *n)
{
    auto *c = onvif_add_VideoSourceConfiguration(1280, 720);
    if (!c)
        return;
    parse_into(c->Configuration, n, parse_tt_VideoSourceConfiguration);
    // The list of available sources is rebuilt with the one source this configuration names. That
    // has to follow parse_into, since SourceToken comes from the file.
    c->Options.sizeVideoSourceTokensAvailable = 1;
    str_copy(c->Options.VideoSourceTokensAvailable[0], c->Configuration.SourceToken);
}

int video_encoding_number(const char *enc)
{
    // MP4V-ES is answered here as 1, the same number profile_video_encoder assigns, and other
    // names are passed on to onvif_parse_video_encoding.
    return strcasecmp(enc, "MP4V-ES") == 0 ? 1 : onvif_parse_video_encoding(enc);
}

void read_vec(XML_NODE *n)
{
    auto *c = onvif_add_VideoEncoderConfiguration(nullptr);
    if (!c)
        return;
    // parse_into would wipe the multicast defaults of the new node. They are kept here and put
    // back when the parsed record does not carry bit 0x2, the sign that the file had multicast
    // data.
    onvif_MulticastConfiguration mc = c->Configuration.Multicast;
    parse_into(c->Configuration, n, parse_tt_VideoEncoder2Configuration);
    onvif_VideoEncoder2Configuration &v = c->Configuration;
    if (!(v.flags & 0x2))
        v.Multicast = mc;
    // The number is derived from the text after each read and not taken from the file, so the two
    // cannot disagree.
    v.encoding = video_encoding_number(v.Encoding);
    // This and the session timeout are read apart from the main parser, matching save_vec, which
    // writes them after the built fragment. A missing interval becomes 0.
    v.EncodingInterval = (int)leading_int(child_text(n, "EncodingInterval"));
    int secs = 0;
    // The timeout is a duration here, as save_vec writes it: PT60S gives 60 seconds. A text that
    // cannot be parsed leaves the value as it was. The profile's own video_encoder section uses a
    // plain number instead.
    if (const char *t = child_text(n, "SessionTimeout"); t && parse_xs_duration(t, &secs))
        v.SessionTimeout = secs;
}

void read_audio_source(XML_NODE *n)
{
    onvif_AudioSource *a = onvif_add_AudioSource();
    if (!a)
        return;
    take_text(attr_text(n, "token"), a->token, 99);
    // Without a Channels element 0 is handed to the setter.
    onvif_as_set_channels(a, (int)leading_int(child_text(n, "Channels")));
}

void read_asc(XML_NODE *n)
{
    auto *c = onvif_add_AudioSourceConfiguration();
    if (c)
        parse_into(c->Configuration, n, parse_tt_AudioSourceConfiguration);
}

int audio_encoding_number(const char *enc)
{
    // The three names tested here are the encoder names used by the version 2 records, mapped to
    // 0, 1 and 2. Other spellings fall through to onvif_parse_audio_encoding.
    if (strcasecmp(enc, "PCMU") == 0)
        return 0;
    if (strcasecmp(enc, "G726") == 0)
        return 1;
    if (strcasecmp(enc, "MP4A-LATM") == 0)
        return 2;
    return onvif_parse_audio_encoding(enc);
}

void read_aec(XML_NODE *n)
{
    auto *c = onvif_add_AudioEncoderConfiguration(nullptr);
    if (!c)
        return;
    parse_into(c->Configuration, n, parse_tt_AudioEncoder2Configuration);
    // As with video, the number follows from the text just read, so it has to be computed after
    // parse_into has replaced the record.
    c->Configuration.encoding = audio_encoding_number(c->Configuration.Encoding);
    int secs = 0;
    if (const char *t = child_text(n, "SessionTimeout"); t && parse_xs_duration(t, &secs))
        c->Configuration.SessionTimeout = secs;
}

void read_adc(XML_NODE *n)
{
    auto *c = onvif_add_AudioDecoderConfiguration();
    if (!c)
        return;
    parse_into(c->Configuration, n, parse_tt_AudioDecoderConfiguration);
    // Options are parsed over the ones the adder set up, without zeroing them first, which differs
    // from how parse_into treats the configuration itself.
    if (XML_NODE *o = child(n, "Options"))
        parse_tt_AudioDecoderConfigurationOptions(o, &c->Options);
    for_list(n, "Options2", false, [c](XML_NODE *o) {
        // calloc matters here: next must be null for the list to end, and the two integer lists
        // must start out empty. Once linked, the node belongs to the configuration. When memory
        // runs out just this one entry is dropped.
        auto *e = (onvif_AudioEncoder2ConfigurationOptions *)calloc(1, sizeof(onvif_AudioEncoder2ConfigurationOptions));
        if (!e)
            return;
        take_child_text(o, "Encoding", e->Encoding, 31);
        e->encoding = audio_encoding_number(e->Encoding);
        parse_tt_IntList(child(o, "BitrateList"), &e->BitrateList);
        parse_tt_IntList(child(o, "SampleRateList"), &e->SampleRateList);
        // The new entry goes to the tail, so Options2 keeps the order of the file. save_adc walks
        // the list from its head, and the order therefore survives any number of saves and loads.
        auto **pp = &c->Options2;
        while (*pp)
            pp = &(*pp)->next;
        *pp = e;
    });
}

void read_osd(XML_NODE *n)
{
    if (auto *o = onvif_add_OSDConfiguration())
        parse_into(o->OSD, n, parse_tt_OSDConfiguration);
}

void read_metadata(XML_NODE *n)
{
    auto *c = onvif_add_MetadataConfiguration();
    if (c)
        parse_into(c->Configuration, n, parse_tt_MetadataConfiguration);
}

void read_mask(XML_NODE *n)
{
    if (auto *m = onvif_add_Mask())
        parse_into(m->Mask, n, parse_tr2_Mask);
}

void read_va(XML_NODE *n)
{
    if (auto *c = onvif_add_VideoAnalyticsConfiguration())
        parse_into(c->Configuration, n, parse_tt_VideoAnalyticsConfiguration);
}

void read_aoc(XML_NODE *n)
{
    auto *c = onvif_add_AudioOutputConfiguration();
    if (!c)
        return;
    parse_into(c->Configuration, n, parse_tt_AudioOutputConfiguration);
    if (XML_NODE *o = child(n, "Options"))
        parse_tt_AudioOutputConfigurationOptions(o, &c->Options);
}

void read_ptz_node(XML_NODE *n)
{
    auto *node = onvif_add_PTZNode();
    if (!node)
        return;
    parse_into(node->PTZNode, n, parse_tt_PTZNode);
    // Set after parse_into, because that replaces the flags word along with the rest of the
    // record.
    node->PTZNode.flags |= 0x1;   // a name, generated or read
}

void read_ptz_cfg(XML_NODE *n)
{
    if (auto *c = onvif_add_PTZConfiguration())
        parse_into(c->Configuration, n, parse_tt_PTZConfiguration);
}

void read_audio_output(XML_NODE *n)
{
    // A token is all an audio output has in the file; save_audio_output writes it as an attribute
    // of an otherwise empty element.
    if (auto *a = onvif_add_AudioOutput())
        take_text(attr_text(n, "token"), a->token, 99);
}

void read_video_output(XML_NODE *n)
{
    if (auto *v = onvif_add_VideoOutput())
        parse_into(v->VideoOutput, n, parse_tt_VideoOutput);
}

void read_voc(XML_NODE *n)
{
    if (auto *c = onvif_add_VideoOutputConfiguration())
        parse_into(c->Configuration, n, parse_tt_VideoOutputConfiguration);
}

void read_relay_output(XML_NODE *n)
{
    auto *r = onvif_add_RelayOutput();
    if (!r)
        return;
    parse_into(r->RelayOutput, n, parse_tt_RelayOutput);
    // The options are a record of their own next to the relay output, so parse_into does not touch
    // them and without an Options element the adder's values stay.
    if (XML_NODE *o = child(n, "Options"))
        parse_tmd_RelayOutputOptions(o, &r->Options);
}

void read_digital_input(XML_NODE *n)
{
    auto *d = onvif_add_DigitalInput();
    if (!d)
        return;
    parse_into(d->DigitalInput, n, parse_tt_DigitalInput);
    if (XML_NODE *o = child(n, "Options"))
        parse_tmd_DigitalInputConfigurationOptions(o, &d->Options);
}

void read_serial_port(XML_NODE *n)
{
    auto *sp = onvif_add_SerialPort();
    if (!sp)
        return;
    // The port's own token is an attribute of the outer element. Configuration and Options are
    // separate records, each parsed only when its element is there.
    take_text(attr_text(n, "token"), sp->token, 99);
    if (XML_NODE *c = child(n, "Configuration"))
        parse_tmd_SerialPortConfiguration(c, &sp->Configuration);
    if (XML_NODE *o = child(n, "Options"))
        parse_tmd_SerialPortConfigurationOptions(o, &sp->Options);
}

/* Recordings ---------------------------------------------------------- */

const char *const k_recording_status[] = {"Initiated", "Recording", "Stopped", "Removing", "Removed"};
// One past the last index of k_recording_status, so no name in the table can yield it. The writer
// turns it into "Unknown", which matches no name on reading and so comes back as 5.
enum { RECORDING_STATUS_UNKNOWN = 5 };

void read_recording(XML_NODE *n)
{
    onvif_Recording *r = onvif_add_Recording();
    if (!r)
        return;
    r->RecordingToken[0] = '\0';   // the file alone names a recording
    parse_tt_GetRecordingsResponseItem(n, r);
    // t is shared by both dates, which is harmless because each field is assigned only after its
    // own parse succeeded. A missing or malformed date leaves the field alone.
    int64_t t = 0;
    if (const char *e = child_text(n, "EarliestRecording"); e && parse_xs_dateTime(e, &t))
        r->EarliestRecording = t;
    if (const char *l = child_text(n, "LatestRecording"); l && parse_xs_dateTime(l, &t))
        r->LatestRecording = t;
    // The search starts from unknown and changes it on a match, so "Stopped" gives 2 and an
    // unfamiliar word, like a missing element, stays at 5.
    r->RecordingStatus = RECORDING_STATUS_UNKNOWN;
    if (const char *st = child_text(n, "RecordingStatus"))
        for (int i = 0; i < 5; i++)
            if (strcasecmp(st, k_recording_status[i]) == 0)
                r->RecordingStatus = i;
    // Each track is given the time range of the whole recording. This must come after both dates
    // are read, or the tracks would get the earlier values.
    for (onvif_Track *tr = r->Tracks; tr; tr = tr->next) {
        tr->DataFrom = r->EarliestRecording;
        tr->DataTo = r->LatestRecording;
    }
}

void read_recording_job(XML_NODE *n)
{
    onvif_RecordingJobNode *j = onvif_add_RecordingJob();
    if (!j)
        return;
    // If the file has no JobToken the one from onvif_add_RecordingJob stays, unlike the token of a
    // recording, which is blanked before reading.
    take_child_text(n, "JobToken", j->RecordingJob.JobToken, 99);
    if (XML_NODE *c = child(n, "JobConfiguration"))
        parse_tt_RecordingJobConfiguration(c, &j->RecordingJob.JobConfiguration);
}

/* Access control and receivers ---------------------------------------- */

void read_door(XML_NODE *n)
{
    onvif_DoorNode *d = onvif_add_Door();
    if (!d)
        return;
    // Door and DoorState are two records in one node: the first is replaced as a whole, the second
    // is parsed over the adder's values and only if the file has it.
    parse_into(d->Door, n, parse_tdc_Door);
    if (XML_NODE *st = child(n, "DoorState"))
        parse_tdc_DoorState(st, &d->DoorState);
}

void read_area(XML_NODE *n)
{
    if (onvif_AreaNode *a = onvif_add_Area())
        parse_into(a->Area, n, parse_tac_Area);
}

void read_access_point(XML_NODE *n)
{
    onvif_AccessPointNode *a = onvif_add_AccessPoint();
    if (!a)
        return;
    parse_into(a->AccessPoint, n, parse_tac_AccessPoint);
    // Read after parse_into, which overwrites the whole access point and would otherwise undo it.
    take_child_text(n, "AuthenticationProfileToken", a->AccessPoint.AuthenticationProfileToken, 99);
    // Bit 0x1 of state holds whether the access point is enabled. It is written both ways, so a
    // missing Enabled element clears it no matter how the node was created.
    if (is_true(child_text(n, "Enabled")))
        a->state |= 0x1;
    else
        a->state &= ~0x1u;
}

void read_receiver(XML_NODE *n)
{
    onvif_ReceiverNode *r = onvif_add_Receiver();
    if (!r)
        return;
    take_child_text(n, "Token", r->Receiver.Token, 99);
    if (XML_NODE *c = child(n, "Configuration"))
        parse_tt_ReceiverConfiguration(c, &r->Receiver.Configuration);
}

/* Credentials, access rules and schedules ----------------------------- */

void read_credential(XML_NODE *n)
{
    onvif_CredentialNode *c = onvif_add_Credential();
    if (!c)
        return;
    // The credential's state lies outside the record that parse_into replaces and has its own
    // State element, just as save_credential writes it.
    parse_into(c->Credential, n, parse_tcr_Credential);
    if (XML_NODE *st = child(n, "State"))
        parse_tcr_CredentialState(st, &c->State);
}

void read_access_profile(XML_NODE *n)
{
    if (onvif_AccessProfileNode *a = onvif_add_AccessProfile())
        parse_into(a->AccessProfile, n, parse_tar_AccessProfile);
}

void read_schedule(XML_NODE *n)
{
    if (onvif_ScheduleNode *s = onvif_add_Schedule())
        parse_into(s->Schedule, n, parse_tsc_Schedule);
}

void read_special_day_group(XML_NODE *n)
{
    if (onvif_SpecialDayGroupNode *g = onvif_add_SpecialDayGroup())
        parse_into(g->SpecialDayGroup, n, parse_tsc_SpecialDayGroup);
}

// The white and black lists are single elements holding Identifier entries
// (the white list's element name is misspelt in the files the device has
// always written; it is kept so).
void read_identifier_list(XML_NODE *root, const char *name, onvif_CredentialIdentifierItem **head)
{
    // The parser receives the enclosing list element and the address of the head pointer. When the
    // element is missing, head is left as it is.
    if (XML_NODE *l = child(root, name))
        parse_tcr_CredentialIdentifierItem(l, head);
}

/* Key store ----------------------------------------------------------- */

// The whole decoded text of a child in an allocation of its own.
void take_heap_text(XML_NODE *n, const char *name, char **dst, int *len)
{
    const char *t = child_text(n, name);
    if (!t)
        return;
    // The encoded length is enough for the decoded text, since decoding an entity makes it
    // shorter: "&amp;" has five characters and becomes one.
    size_t size = strlen(t) + 1;
    // The buffer passes to the node through dst, with its decoded length in len. If there is no
    // text or no memory neither of them is touched, and save_key then sees a null pointer.
    char *buf = (char *)malloc(size);
    if (!buf)
        return;
    *len = xml_decode_text(buf, (int)size, t);
    *dst = buf;
}

void read_key(XML_NODE *n)
{
    onvif_KeyNode *k = onvif_add_Key();
    if (!k)
        return;
    // The parser writes into the same record that holds the generated identifier, so that is
    // copied out first and put back when the file names none.
    char id[ONVIF_SECURITY_ID_LEN];
    str_copy(id, k->Key.KeyID);
    parse_tas_KeyAttribute(n, &k->Key);
    if (!k->Key.KeyID[0])
        str_copy(k->Key.KeyID, id);
    take_heap_text(n, "publickey", &k->publickey, &k->publickey_len);
    take_heap_text(n, "privatekey", &k->privatekey, &k->privatekey_len);
}

void read_passphrase(XML_NODE *n)
{
    // A passphrase that does not fit its field is not kept cut: that would
    // be a different secret.
    const char *secret = child_text(n, "Passphrase");
    // The probe needs room for at least 64 characters and a terminator. With a smaller one, a text
    // that is one character too long would be cut to 63 and look as if it fitted.
    char probe[ONVIF_SECURITY_ID_LEN + 1];
    // The decoded length is what counts: "a&amp;b" is three characters. The test comes before
    // onvif_add_Passphrase, so a refused entry leaves no half-filled node behind.
    if (secret && xml_decode_text(probe, sizeof(probe), secret) > 63) {
        log_print(LOG_LVL_ERROR, "%s, passphrase longer than 63 characters skipped\r\n", "onvif_parse_cfg");
        return;
    }
    onvif_PassphraseNode *p = onvif_add_Passphrase();
    if (!p)
        return;
    take_child_text(n, "PassphraseID", p->PassphraseID, 63);
    // The flag separates a passphrase with an alias from one without; save_passphrase writes the
    // Alias element according to it.
    if (take_child_text(n, "Alias", p->Alias, 63))
        p->alias_present = 1;
    take_child_text(n, "Passphrase", p->Passphrase, 63);
}

void read_certificate(XML_NODE *n)
{
    onvif_CertificateNode *c = onvif_add_Certificate();
    if (!c)
        return;
    char id[ONVIF_SECURITY_ID_LEN];
    str_copy(id, c->Certificate.CertificateID);
    // The record is parsed in place, not into a zeroed copy as parse_into does, and the identifier
    // saved above is restored if it comes out empty.
    parse_tas_X509Certificate(n, &c->Certificate);
    if (!c->Certificate.CertificateID[0])
        str_copy(c->Certificate.CertificateID, id);
}

void read_certification_path(XML_NODE *n)
{
    onvif_CertificationPathNode *c = onvif_add_CertificationPath();
    if (!c)
        return;
    // The identifier is an attribute of the element itself, while the path's content is read from
    // its children.
    take_text(attr_text(n, "CertificationPathID"), c->CertificationPathID, 63);
    parse_tas_CertificationPath(n, &c->CertificationPath);
}

// Up to four consecutive children with text into the slots.
template <size_t W>
void read_slots(XML_NODE *sec, const char *name, char (*slots)[W])
{
    // i is the next free slot. A value of -1 means that reading has ended, which is needed because
    // for_list would otherwise call back for the remaining items.
    int i = 0;
    for_list(sec, name, false, [&](XML_NODE *n) {
        // After four filled slots further items are ignored, and after an item without text so are
        // all that follow it.
        if (i < 0 || i >= 4)
            return;
        if (!text_of(n)) {
            i = -1;   // reading stops at the first one without text
            return;
        }
        // W is deduced from the array type, so the limit fits the slots without being passed in: a
        // slot of 64 bytes takes 63 characters.
        take_text(text_of(n), slots[i++], (int)W - 1);
    });
}

void read_security(XML_NODE *root)
{
    XML_NODE *sec = child(root, "security");
    if (!sec)
        return;
    onvif_security_cfg &s = C().security;
    read_slots(sec, "tlsversion", s.tlsversion);
    read_slots(sec, "certpathid", s.certpathid);
    // This loop compares the full element name, so a namespace prefix is not accepted here as it
    // would be by child(). It stops at the first match, and if that has no text the current value
    // stays.
    for (XML_NODE *n = sec->f_child; n; n = n->next)
        if (n->kind == XML_KIND_ELEMENT && strcasecmp(n->name, "curcertpathid") == 0) {
            take_text(text_of(n), s.curcertpathid, 63);
            break;
        }
}

/* Profiles ------------------------------------------------------------ */

onvif_VideoSourceConfigurationNode *profile_video_source(XML_NODE *n)
{
    // This is the short form of a profile, which gives a size instead of naming a configuration.
    // The functions from here on look for a configuration that fits and create one if there is
    // none.
    int w = (int)leading_int(child_text(n, "width")), h = (int)leading_int(child_text(n, "height"));
    // Both sides are needed. If either is missing or 0 the result is null, and bind_plain leaves
    // the profile without a video source.
    if (!w || !h)
        return nullptr;
    // Profiles of the same size share one configuration: the second one asking for 1920 by 1080
    // gets the node made for the first, and bind_plain counts both uses.
    for (auto *c = M().v_src_cfg; c; c = c->next)
        if (c->Configuration.Bounds.width == w && c->Configuration.Bounds.height == h)
            return c;
    auto *c = onvif_add_VideoSourceConfiguration(w, h);
    if (!c)
        return nullptr;
    // A new configuration needs a source of the same size. An existing one is preferred, and a
    // source is added only when the search ran off the end of the list.
    onvif_VideoSource *s = M().v_src;
    while (s && !(onvif_vs_width(s) == w && onvif_vs_height(s) == h))
        s = s->next;
    if (!s)
        s = onvif_add_VideoSource(w, h);
    if (s) {
        // The link between configuration and source is the token text, so it is copied here and
        // also entered as the single available source.
        str_copy(c->Configuration.SourceToken, s->token);
        c->Options.sizeVideoSourceTokensAvailable = 1;
        str_copy(c->Options.VideoSourceTokensAvailable[0], s->token);
    }
    return c;
}

onvif_VideoEncoder2ConfigurationNode *profile_video_encoder(XML_NODE *n)
{
    // t is a filled-in wish, not yet a node. It is first compared with the existing configurations
    // and only becomes a new one when none fits.
    onvif_VideoEncoder2Configuration t{};
    t.Width = (int)leading_int(child_text(n, "width"));
    t.Height = (int)leading_int(child_text(n, "height"));
    t.Quality = (float)leading_real(child_text(n, "quality"));
    // In this section the timeout is a plain number of seconds, unlike the duration text in
    // VideoEncoderConfigurations.
    t.SessionTimeout = (int)leading_int(child_text(n, "session_timeout"));
    t.flags |= 0x1;   // rate control present
    t.FrameRateLimit = (float)leading_real(child_text(n, "framerate"));
    t.BitrateLimit = (int)leading_int(child_text(n, "bitrate_limit"));
    t.EncodingInterval = (int)leading_int(child_text(n, "encoding_interval"));
    // Without an encoding there is nothing to match or create, so the profile gets no encoder. The
    // same happens below for a codec name that is not known.
    if (!take_child_text(n, "encoding", t.Encoding, 63))
        return nullptr;
    t.encoding = onvif_parse_video_encoding(t.Encoding);

    const char *codec = nullptr, *profile_tag = nullptr, *default_profile = nullptr;
    // Both MPEG-4 spellings are brought to MP4V-ES, as the comparison further down is an exact
    // text match and would otherwise create a second configuration for the same codec.
    if (strcasecmp(t.Encoding, "MPEG4") == 0 || strcasecmp(t.Encoding, "MP4V-ES") == 0) {
        str_copy(t.Encoding, "MP4V-ES");
        t.encoding = 1;
        codec = "mpeg4", profile_tag = "mpeg4_profile", default_profile = "SP";
    } else if (strcasecmp(t.Encoding, "H264") == 0) {
        codec = "h264", profile_tag = "h264_profile", default_profile = "Main";
    } else if (strcasecmp(t.Encoding, "H265") == 0) {
        t.encoding = 2;   // the version 1.0 encoding list has no H.265
        codec = "h265", profile_tag = "h265_profile", default_profile = "Main";
    } else if (strcasecmp(t.Encoding, "JPEG") != 0) {
        return nullptr;
    }
    // JPEG leaves codec null and so gets neither a GOV length nor a profile, nor the bits that
    // announce them.
    if (codec) {
        XML_NODE *c = child(n, codec);
        // The codec's own element may be missing. Then c is null, gov is null as well, and the
        // defaults apply: a GOV length of 30 and the profile name chosen above, for instance Main
        // for H264.
        const char *gov = child_text(c, "gov_length");
        t.GovLength = gov ? (int)leading_int(gov) : 30;
        if (!take_child_text(c, profile_tag, t.Profile, 63))
            str_copy(t.Profile, default_profile);
        // Bits 0x4 and 0x8 mark GovLength and Profile as present. save_vec tests the same bits
        // before it writes the two attributes.
        t.flags |= 0x4 | 0x8;
    }

    for (auto *e = M().v_enc_cfg; e; e = e->next) {
        const onvif_VideoEncoder2Configuration &v = e->Configuration;
        // Quality and frame rate are compared with a tolerance of 0.1, since they come from
        // decimal text: 25.0 and 25.05 count as equal, 25 and 30 do not. GovLength and Profile
        // take no part, so the first configuration that agrees in the listed values is shared.
        if (v.Width == t.Width && v.Height == t.Height && v.SessionTimeout == t.SessionTimeout &&
            v.EncodingInterval == t.EncodingInterval && v.BitrateLimit == t.BitrateLimit &&
            std::fabs(v.Quality - t.Quality) < 0.1f && std::fabs(v.FrameRateLimit - t.FrameRateLimit) < 0.1f &&
            strcmp(v.Encoding, t.Encoding) == 0)
            return e;
    }
    return onvif_add_VideoEncoderConfiguration(&t);
}

onvif_AudioSourceConfigurationNode *profile_audio_source()
{
    // The content of the audio_source element is not consulted, which is why there is no
    // parameter. The first audio source serves all such profiles, and one with two channels is
    // made if there is none yet.
    if (!M().a_src) {
        onvif_AudioSource *a = onvif_add_AudioSource();
        if (a)
            onvif_as_set_channels(a, 2);
    }
    // An existing configuration is returned at once; the code below runs only when the list is
    // empty, and links the new configuration to the first source by token.
    if (M().a_src_cfg)
        return M().a_src_cfg;
    auto *c = onvif_add_AudioSourceConfiguration();
    if (c && M().a_src)
        str_copy(c->Configuration.SourceToken, M().a_src->token);
    return c;
}

onvif_AudioEncoder2ConfigurationNode *profile_audio_encoder(XML_NODE *n)
{
    onvif_AudioEncoder2Configuration t{};
    t.SessionTimeout = (int)leading_int(child_text(n, "session_timeout"));
    t.SampleRate = (int)leading_int(child_text(n, "sample_rate"));
    t.Bitrate = (int)leading_int(child_text(n, "bitrate"));
    // Unlike for video, a missing encoding does not end the function: the text stays empty and is
    // compared and passed on like that.
    take_child_text(n, "encoding", t.Encoding, 31);
    t.encoding = onvif_parse_audio_encoding(t.Encoding);
    // G711 and AAC are turned into PCMU and MP4A-LATM before the search, so a profile written with
    // either name finds the configuration made for the other.
    if (strcasecmp(t.Encoding, "PCMU") == 0 || strcasecmp(t.Encoding, "G711") == 0) {
        str_copy(t.Encoding, "PCMU");
        t.encoding = 0;
    } else if (strcasecmp(t.Encoding, "AAC") == 0 || strcasecmp(t.Encoding, "MP4A-LATM") == 0) {
        str_copy(t.Encoding, "MP4A-LATM");
        t.encoding = 2;
    }
    // All four values must agree for a node to be shared; otherwise the template becomes a new
    // configuration.
    for (auto *e = M().a_enc_cfg; e; e = e->next) {
        const onvif_AudioEncoder2Configuration &a = e->Configuration;
        if (a.SessionTimeout == t.SessionTimeout && a.SampleRate == t.SampleRate && a.Bitrate == t.Bitrate &&
            strcmp(a.Encoding, t.Encoding) == 0)
            return e;
    }
    t.flags |= 0x1;
    return onvif_add_AudioEncoderConfiguration(&t);
}

// A reference element binds the configuration whose token equals its token
// attribute (or none when no configuration has it); without a token value
// it changes nothing.
template <typename N, typename Find>
void bind_ref(XML_NODE *p, const char *name, N *&slot, Find find)
{
    // The element is optional, and a missing one leaves the slot as an earlier step set it.
    XML_NODE *r = child(p, name);
    const char *tok = r ? attr_text(r, "token") : nullptr;
    if (!tok || !tok[0])
        return;
    // The token is decoded before the search because the model holds decoded text. One containing
    // "&amp;" in the file would not be found if it were compared as it stands.
    char t[100];
    take_text(tok, t, 99);
    // From here on the slot is overwritten even when find returns null, so an unknown token
    // removes what an inline section has bound before.
    slot = find(t);
    if (slot)
        slot->Configuration.UseCount++;
}

// Tokens are compared exactly, including letter case, and the first node wins if two have the same
// token. An empty list gives null.
template <typename N>
N *find_cfg(N *head, const char *token)
{
    for (N *n = head; n; n = n->next)
        if (strcmp(n->Configuration.token, token) == 0)
            return n;
    return nullptr;
}

// Unlike bind_ref this stores whatever it is given, null included. The count goes up once per
// profile that uses the node; it started from 0 because parse_into cleared the number read from
// the file.
template <typename N>
void bind_plain(N *&slot, N *node)
{
    slot = node;
    if (node)
        node->Configuration.UseCount++;
}

void read_profile(XML_NODE *n)
{
    const char *fixed = attr_text(n, "fixed");
    // A profile is fixed when the attribute is missing, empty or true. Only another word, such as
    // false, makes it 0.
    onvif_profile *p = onvif_add_profile((!fixed || !fixed[0] || strcasecmp(fixed, "true") == 0) ? 1 : 0);
    if (!p)
        return;
    take_text(attr_text(n, "token"), p->token, 99);
    take_child_text(n, "Name", p->Name, 99);

    // The inline sections come first and the references by token after them. If a profile has both
    // for the same slot, a reference with a token decides.
    if (XML_NODE *v = child(n, "video_source"))
        bind_plain(p->v_src_cfg, profile_video_source(v));
    if (XML_NODE *v = child(n, "video_encoder"))
        bind_plain(p->v_enc_cfg, profile_video_encoder(v));
    bind_ref(n, "VideoSourceConfiguration", p->v_src_cfg, [](const char *t) { return find_cfg(M().v_src_cfg, t); });
    bind_ref(n, "VideoEncoderConfiguration", p->v_enc_cfg, [](const char *t) { return find_cfg(M().v_enc_cfg, t); });
    // Audio follows the same order as video: inline section first, then the reference. The two
    // slots not bound inline, for example the PTZ one, depend on their reference alone.
    if (child(n, "audio_source"))
        bind_plain(p->a_src_cfg, profile_audio_source());
    if (XML_NODE *a = child(n, "audio_encoder"))
        bind_plain(p->a_enc_cfg, profile_audio_encoder(a));
    bind_ref(n, "AudioSourceConfiguration", p->a_src_cfg, [](const char *t) { return find_cfg(M().a_src_cfg, t); });
    bind_ref(n, "AudioEncoderConfiguration", p->a_enc_cfg, [](const char *t) { return find_cfg(M().a_enc_cfg, t); });
    bind_ref(n, "AudioDecoderConfiguration", p->a_dec_cfg, [](const char *t) { return find_cfg(M().a_dec_cfg, t); });
    bind_ref(n, "VideoAnalyticsConfiguration", p->va_cfg, [](const char *t) { return find_cfg(M().va_cfg, t); });
    bind_ref(n, "PTZConfiguration", p->ptz_cfg, [](const char *t) { return find_cfg(M().ptz_cfg, t); });
    // The lambda captures p, so each preset is attached to the profile just created. If no node
    // can be had, that preset is skipped and the others are still tried.
    for_list(n, "Presets", false, [p](XML_NODE *e) {
        onvif_PTZPresetNode *node = onvif_add_PTZPreset(p);
        if (!node)
            return;
        onvif_PTZPreset &pr = node->PTZPreset;
        take_text(attr_text(e, "token"), pr.token, 99);
        take_child_text(e, "Name", pr.Name, 99);
        if (XML_NODE *pos = child(e, "PTZPosition")) {
            parse_tt_PTZVector(pos, &pr.PTZPosition);
            // Bit 0x1 says that the preset has a position; without a PTZPosition element it is
            // left as the adder set it.
            pr.flags |= 0x1;
        }
    });
    for_list(n, "PresetTours", false, [p](XML_NODE *t) {
        if (onvif_PresetTourNode *node = onvif_add_PresetTour(p))
            parse_into(node->PresetTour, t, parse_tt_PresetTour);
    });
    bind_ref(n, "MetadataConfiguration", p->metadata_cfg, [](const char *t) { return find_cfg(M().metadata_cfg, t); });
    bind_ref(n, "AudioOutputConfiguration", p->a_out_cfg, [](const char *t) { return find_cfg(M().a_out_cfg, t); });

    // The extra record is created only for a profile that really has a URI. save_profile writes an
    // empty stream_uri element otherwise, and that is passed over here.
    if (XML_NODE *u = child(n, "stream_uri"); u && text_of(u)) {
        onvif_profile_extra *e = onvif_profile_extra_get(p, true);
        if (e) {
            take_text(text_of(u), e->stream_uri, 299);
            e->append_params = (int)leading_int(attr_text(u, "append_params"));
        }
    }
}

void read_scopes(XML_NODE *root)
{
    for_list(root, "scope", true, [](XML_NODE *n) {
        // The flag is raised before the item is examined, so even a scope element without usable
        // content counts as scopes being given.
        C().flags |= ONVIF_CFG_GIVEN_SCOPE;
        char item[128] = "";
        int fixed = 0;
        // A scope comes in two forms. Text directly in the element is the item itself and is not
        // fixed; otherwise the item is in ScopeItem, with ScopeDef saying whether it is fixed.
        if (const char *own = text_of(n)) {
            take_text(own, item, 127);
        } else {
            const char *def = child_text(n, "ScopeDef");
            // Only the word Fixed, in any letter case, gives 1. A missing ScopeDef gives 0, like
            // Configurable.
            fixed = def && strcasecmp(def, "Fixed") == 0;
            // The second test catches text that decodes to nothing, so no empty scope is added.
            if (!take_child_text(n, "ScopeItem", item, 127) || !item[0])
                return;
        }
        onvif_add_scope(item, fixed);
    });
}

void read_event(XML_NODE *root)
{
    XML_NODE *n = child(root, "event");
    if (!n)
        return;
    // Each of the two settings is changed only if its element has text; an event section with one
    // of them leaves the other alone.
    if (const char *t = child_text(n, "renew_interval"))
        M().renew_interval = (int)leading_int(t);
    if (const char *t = child_text(n, "simulate_enable"))
        set_flag(C().flags, ONVIF_CFG_SIMULATE, (leading_int(t) & 1) != 0);
}

// A row joins an element name to the function that takes one item of that list. The function adds
// its own node to the model, so a new list needs one row here, at a place before anything that
// refers to it, and one save_list call in compose.
struct list_row {
    const char *name;
    // False admits a namespace prefix or another letter case. save_audio_source depends on it, as
    // it writes trt:AudioSources, which an exact search for AudioSources would pass over.
    bool        exact;
    void (*item)(XML_NODE *);
};

// Configuration sections, in the order they are taken (all before profiles).
const list_row k_config_lists[] = {
    {"VideoSources", false, read_video_source},
    {"VideoSourceConfigurations", false, read_vsc},
    {"VideoEncoderConfigurations", false, read_vec},
    {"AudioSources", false, read_audio_source},
    {"AudioSourceConfigurations", false, read_asc},
    {"AudioEncoderConfigurations", false, read_aec},
    {"AudioDecoderConfigurations", false, read_adc},
    {"OSDConfigurations", false, read_osd},
    {"MetadataConfigurations", false, read_metadata},
    {"Masks", false, read_mask},
    {"VideoAnalyticsConfigurations", false, read_va},
    {"AudioOutputConfigurations", false, read_aoc},
    {"PTZNodes", false, read_ptz_node},
    {"PTZConfigurations", false, read_ptz_cfg},
    {"VideoOutputs", false, read_video_output},
    {"VideoOutputConfigurations", false, read_voc},
    {"AudioOutputs", false, read_audio_output},
    {"RelayOutputs", false, read_relay_output},
    {"DigitalInputs", false, read_digital_input},
    {"SerialPorts", false, read_serial_port},
};

} // namespace

// Returns 0 when the text is not XML that can be parsed, with the configuration untouched, and
// otherwise 1, even if sections were missing or some items were dropped. It does not empty the
// lists itself before adding to them.
int onvif_parse_cfg(char *text, int len)
{
    XML_NODE *root = xxx_zxml_parse(text, len);
    if (!root)
        return 0;

    read_singles(root);
    read_information(root);
    read_users(root);
    read_remote_user(root);
    read_datetime(root);
    read_network(root);
    read_hashing(root);
    // This loop must stay ahead of the profiles. bind_ref looks up tokens in the lists built here,
    // and a configuration read later would leave the slot null.
    for (const list_row &r : k_config_lists)
        for_list(root, r.name, r.exact, r.item);
    for_list(root, "profile", true, read_profile);
    // From here on the lists ask for the exact spelling, so the tags in the matching save_
    // functions must have the same letter case and no prefix.
    for_list(root, "Recordings", true, read_recording);
    for_list(root, "RecordingJobs", true, read_recording_job);
    if (const char *t = child_text(root, "replay_session_timeout"))
        C().replay_session_timeout = (int)leading_int(t);
    for_list(root, "Doors", true, read_door);
    for_list(root, "Areas", true, read_area);
    for_list(root, "AccessPoints", true, read_access_point);
    for_list(root, "Credentials", true, read_credential);
    read_identifier_list(root, "CredentialWhiltlists", &C().CredentialWhitelist);
    read_identifier_list(root, "CredentialBlacklists", &C().CredentialBlacklist);
    for_list(root, "AccessProfiles", true, read_access_profile);
    for_list(root, "Schedules", true, read_schedule);
    for_list(root, "SpecialDayGroups", true, read_special_day_group);
    for_list(root, "Receivers", true, read_receiver);
    if (XML_NODE *f = child(root, "IPAddressFilter"))
        parse_tt_IPAddressFilter(f, &C().IPAddressFilter);
    for_list(root, "Keys", true, read_key);
    for_list(root, "Passphrases", true, read_passphrase);
    for_list(root, "Certificates", true, read_certificate);
    for_list(root, "CertificatePaths", true, read_certification_path);
    read_security(root);
    read_scopes(root);
    read_event(root);

    // The tree may go only after the last reader, because text_of and attr_text hand out pointers
    // into it rather than copies.
    xml_node_free(root);
    return 1;
}

int onvif_load_cfg(const char *path)
{
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        log_print(LOG_LVL_ERROR, "%s, open file(%s) failed\r\n", "onvif_load_cfg", path);
        return 0;
    }
    // The size is found by seeking to the end and back, so the path has to be a file that can be
    // positioned.
    fseek(fp, 0, SEEK_END);
    long size = ftell(fp);
    fseek(fp, 0, SEEK_SET);
    // An empty file, or a failed ftell with its result of -1, ends here before the size is used
    // for the buffer.
    if (size <= 0) {
        fclose(fp);
        return 0;
    }
    // One byte more than the file, for the terminator set after reading.
    std::vector<char> buf((size_t)size + 1);
    // The number of bytes read, not the size measured before, is what counts from here on. A
    // shorter read is accepted, terminated at its own end and parsed with that length.
    size_t rlen = fread(buf.data(), 1, (size_t)size, fp);
    fclose(fp);
    if (rlen == 0) {
        log_print(LOG_LVL_ERROR, "%s, rlen=%d, len=%d\r\n", "onvif_load_cfg", (int)rlen, (int)size);
        return 0;
    }
    buf[rlen] = '\0';
    return onvif_parse_cfg(buf.data(), (int)rlen);
}

/* ---------------------------------------------------------------- */
/* Writer                                                            */
/* ---------------------------------------------------------------- */

namespace {

// Composes one section (or one record of a list section) in a bounded
// buffer and appends it to the file text; a section that does not fit is a
// failure of the save, never a cut record.
struct cfg_writer {
    // The finished file grows here in memory, one section after another, and reaches the disk only
    // after the last one has succeeded.
    std::string       text;
    // One working buffer of 262144 bytes is used again for each section. That is the limit for a
    // single record of a list, but for sections such as users or scopes it holds for all entries
    // together.
    std::vector<char> scratch = std::vector<char>(256 * 1024);
    // Once false it stays false. Later sections are then not composed at all, and compose reports
    // the failure at its end.
    bool              ok = true;

    bool section(const char *name, const std::function<void(soap_out *)> &fn)
    {
        if (!ok)
            return false;
        soap_out o = so_begin(scratch.data(), (int)scratch.size());
        fn(&o);
        int n = so_end(&o);
        // A negative length means the fragment did not fit. Nothing of it is appended, so text
        // ends with the last complete section.
        if (n < 0) {
            log_print(LOG_LVL_ERROR, "%s, %s failed\r\n", "onvif_save_cfg", name);
            ok = false;
            return false;
        }
        text.append(scratch.data(), (size_t)n);
        return true;
    }
};

const char *TF(int v) { return v ? "TRUE" : "FALSE"; }

// Only the opening tag is written. The caller has to write the closing one, with the same name,
// after the content.
void open_tag_token(soap_out *o, const char *tag, const char *token)
{
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", token);
    so_raw(o, ">\r\n");
}

void elem_line(soap_out *o, const char *tag, const char *text)
{
    so_elem(o, tag, text);
    so_raw(o, "\r\n");
}

void elem_int_line(soap_out *o, const char *tag, int v)
{
    so_fmt(o, "<%s>%d</%s>\r\n", tag, v, tag);
}

// The element names must agree with the rows of k_singles, or a value would be written and not
// found again. server_port has no line here since http_port holds the same field.
void save_server(soap_out *o)
{
    const onvif_cfg &c = C();
    elem_line(o, "server_ip", c.server_ip);
    elem_int_line(o, "http_enable", onvif_flag(ONVIF_CFG_HTTP));
    elem_int_line(o, "http_port", c.http_port);
    elem_int_line(o, "https_enable", onvif_flag(ONVIF_CFG_HTTPS));
    elem_int_line(o, "https_port", c.https_port);
    elem_line(o, "cert_file", c.cert_file);
    elem_line(o, "key_file", c.key_file);
    elem_int_line(o, "http_max_users", c.http_max_users);
    elem_int_line(o, "ipv6_enable", onvif_flag(ONVIF_CFG_IPV6));
    elem_int_line(o, "need_auth", onvif_flag(ONVIF_CFG_NEED_AUTH));
    elem_int_line(o, "log_enable", onvif_flag(ONVIF_CFG_LOG));
    elem_int_line(o, "log_level", c.log_level);
    elem_line(o, "EndpointReference", c.EndpointReference);
}

void save_information(soap_out *o)
{
    const onvif_device_information &i = C().information;
    so_raw(o, "<information>\r\n");
    elem_line(o, "tds:Manufacturer", i.Manufacturer);
    elem_line(o, "tds:Model", i.Model);
    elem_line(o, "tds:FirmwareVersion", i.FirmwareVersion);
    elem_line(o, "tds:SerialNumber", i.SerialNumber);
    elem_line(o, "tds:HardwareId", i.HardwareId);
    so_raw(o, "</information>\r\n");
}

void save_users(soap_out *o)
{
    for (const onvif_user &u : C().users) {
        // A slot without a name is free and is left out. The reader would drop such an entry
        // anyway.
        if (!u.username[0])
            continue;
        so_raw(o, "<user>\r\n");
        elem_line(o, "fixed", TF(u.fixed));
        elem_line(o, "username", u.username);
        elem_line(o, "password", u.password);
        elem_line(o, "userlevel", onvif_user_level_str(u.level));
        so_raw(o, "</user>\r\n");
    }
}

void save_remote_user(soap_out *o)
{
    const onvif_RemoteUser &r = C().RemoteUser;
    so_raw(o, "<RemoteUser>\r\n");
    elem_line(o, "Username", r.Username);
    elem_line(o, "Password", r.Password);
    elem_line(o, "UseDerivedPassword", TF(r.UseDerivedPassword));
    so_raw(o, "</RemoteUser>\r\n");
}

void save_datetime(soap_out *o)
{
    so_raw(o, "<SystemDateTime>\r\n");
    SO_FRAG(o, build_tt_SystemDateTime, &C().SystemDateTime);
    so_raw(o, "</SystemDateTime>\r\n");
}

void save_network(soap_out *o)
{
    const onvif_network &n = C().network;
    so_raw(o, "<network>\r\n");
    // The protocol entries have no enclosing element of their own, in contrast to the parts that
    // follow. read_network passes the whole network element to the parser for this reason.
    SO_FRAG(o, build_tds_NetworkProtocols, &n.NetworkProtocols);
    so_raw(o, "<DNSInformation>\r\n");
    SO_FRAG(o, build_tt_DNSInformation, &n.DNSInformation);
    so_raw(o, "</DNSInformation>\r\n<NTPInformation>\r\n");
    SO_FRAG(o, build_tt_NTPInformation, &n.NTPInformation);
    so_raw(o, "</NTPInformation>\r\n<HostnameInformation>\r\n");
    elem_line(o, "FromDHCP", TF(n.HostnameInformation.FromDHCP));
    elem_line(o, "RebootNeeded", TF(n.HostnameInformation.RebootNeeded));
    so_raw(o, "</HostnameInformation>\r\n<NetworkGateway>\r\n");
    SO_FRAG(o, build_tt_NetworkGateway, &n.NetworkGateway);
    so_raw(o, "</NetworkGateway>\r\n");
    elem_line(o, "DiscoveryMode", n.DiscoveryMode == 1 ? "NonDiscoverable" : "Discoverable");
    so_raw(o, "<ZeroConfiguration>\r\n");
    SO_FRAG(o, build_tt_NetworkZeroConfiguration, &n.ZeroConfiguration);
    so_raw(o, "</ZeroConfiguration>\r\n<DynamicDNSInformation>\r\n");
    SO_FRAG(o, build_tt_DynamicDNSInformation, &n.DynamicDNSInformation);
    so_raw(o, "</DynamicDNSInformation>\r\n</network>\r\n");
}

void save_hashing(soap_out *o)
{
    // Both attributes are written each time as 0 or 1, so the reader gets a definite answer for
    // either algorithm.
    so_fmt(o, "<HashingAlgorithm md5=\"%d\" sha256=\"%d\" />\r\n", onvif_flag(ONVIF_CFG_MD5) ? 1 : 0,
           onvif_flag(ONVIF_CFG_SHA256) ? 1 : 0);
}

void save_video_source(soap_out *o, const onvif_VideoSource *s)
{
    open_tag_token(o, "VideoSources", s->token);
    // The frame rate is kept with one decimal: 12.5 comes back as 12.5, while 29.97 is written as
    // 30.0 and reads as 30.
    so_fmt(o, "<Framerate>%0.1f</Framerate>\r\n<Resolution>\r\n<Width>%d</Width>\r\n<Height>%d</Height>\r\n</Resolution>\r\n",
           onvif_vs_framerate(s), onvif_vs_width(s), onvif_vs_height(s));
    so_raw(o, "<VideoSourceModes");
    so_attr(o, "token", s->VideoSourceMode.token);
    // The mode's Enabled value is not a field but bit 0x2 of its flags, and it is written as an
    // attribute next to the token.
    so_attr(o, "Enabled", so_bool_str((s->VideoSourceMode.flags & 0x2) != 0));
    so_raw(o, ">\r\n");
    SO_FRAG(o, build_trt_VideoSourceMode, &s->VideoSourceMode);
    so_raw(o, "</VideoSourceModes>\r\n<ImagingSettings>\r\n");
    SO_FRAG(o, build_tt_ImagingSettings20, &s->ImagingSettings);
    so_raw(o, "</ImagingSettings>\r\n<ImagingOptions>\r\n");
    SO_FRAG(o, build_tt_ImagingOptions20, &s->ImagingOptions);
    so_raw(o, "</ImagingOptions>\r\n");
    elem_line(o, "CurrentPresetToken", s->CurrentPresetToken);
    elem_line(o, "ThermalSupport", so_bool_str(s->thermal_support));
    // The thermal part is optional, and a source without it writes neither element. The tth:
    // prefix does no harm on reading, since child() ignores prefixes.
    if (s->thermal) {
        so_raw(o, "<tth:ThermalConfiguration>\r\n");
        SO_FRAG(o, build_tth_Configuration, &s->thermal->Configuration);
        so_raw(o, "</tth:ThermalConfiguration>\r\n<tth:RadiometryConfiguration>\r\n");
        SO_FRAG(o, build_tth_RadiometryConfiguration, &s->thermal->RadiometryConfiguration);
        so_raw(o, "</tth:RadiometryConfiguration>\r\n");
    }
    so_raw(o, "</VideoSources>\r\n");
}

void save_vsc(soap_out *o, const onvif_VideoSourceConfigurationNode *n)
{
    const onvif_VideoSourceConfiguration &c = n->Configuration;
    open_tag_token(o, "VideoSourceConfigurations", c.token);
    elem_line(o, "tt:Name", c.Name);
    // The count is written for whoever reads the file; parse_into sets it back to 0 and the
    // profiles count it up again.
    elem_int_line(o, "tt:UseCount", c.UseCount);
    elem_line(o, "tt:SourceToken", c.SourceToken);
    so_fmt(o, "<tt:Bounds x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" />\r\n", c.Bounds.x, c.Bounds.y,
           c.Bounds.width, c.Bounds.height);
    so_raw(o, "</VideoSourceConfigurations>\r\n");
}

void save_vec(soap_out *o, const onvif_VideoEncoder2ConfigurationNode *n)
{
    const onvif_VideoEncoder2Configuration &c = n->Configuration;
    so_raw(o, "<VideoEncoderConfigurations");
    so_attr(o, "token", c.token);
    // Three attributes are optional and appear only if their bit is set. The two after them are
    // yes or no values held in the bits 0x20 and 0x40, so they are written in either case.
    if (c.flags & 0x4)
        so_attr_int(o, "GovLength", c.GovLength);
    if (c.flags & 0x10)
        so_attr_int(o, "AnchorFrameDistance", c.AnchorFrameDistance);
    if (c.flags & 0x8)
        so_attr(o, "Profile", c.Profile);
    so_attr(o, "GuaranteedFrameRate", so_bool_str((c.flags & 0x20) != 0));
    so_attr(o, "Signed", so_bool_str((c.flags & 0x40) != 0));
    so_raw(o, ">\r\n");
    SO_FRAG(o, build_tt_VideoEncoder2Configuration, &c);
    // These two lines supply what read_vec looks up on its own after the main parser. A timeout of
    // 60 becomes PT60S, the duration form expected there.
    elem_int_line(o, "tt:EncodingInterval", c.EncodingInterval);
    so_fmt(o, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>\r\n", c.SessionTimeout);
    so_raw(o, "</VideoEncoderConfigurations>\r\n");
}

void save_audio_source(soap_out *o, const onvif_AudioSource *a)
{
    so_raw(o, "<trt:AudioSources");
    so_attr(o, "token", a->token);
    so_fmt(o, ">\r\n<tt:Channels>%d</tt:Channels>\r\n</trt:AudioSources>\r\n", onvif_as_channels(a));
}

void save_asc(soap_out *o, const onvif_AudioSourceConfigurationNode *n)
{
    const onvif_AudioSourceConfiguration &c = n->Configuration;
    open_tag_token(o, "AudioSourceConfigurations", c.token);
    elem_line(o, "tt:Name", c.Name);
    elem_int_line(o, "tt:UseCount", c.UseCount);
    elem_line(o, "tt:SourceToken", c.SourceToken);
    so_raw(o, "</AudioSourceConfigurations>\r\n");
}

void save_aec(soap_out *o, const onvif_AudioEncoder2ConfigurationNode *n)
{
    open_tag_token(o, "AudioEncoderConfigurations", n->Configuration.token);
    SO_FRAG(o, build_tt_AudioEncoder2Configuration, &n->Configuration);
    // The timeout is written as a duration in seconds, the form that read_aec hands to
    // parse_xs_duration.
    so_fmt(o, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>\r\n", n->Configuration.SessionTimeout);
    so_raw(o, "</AudioEncoderConfigurations>\r\n");
}

void save_adc(soap_out *o, const onvif_AudioDecoderConfigurationNode *n)
{
    open_tag_token(o, "AudioDecoderConfigurations", n->Configuration.token);
    elem_line(o, "tt:Name", n->Configuration.Name);
    elem_int_line(o, "tt:UseCount", n->Configuration.UseCount);
    so_raw(o, "<Options>\r\n");
    SO_FRAG(o, build_tt_AudioDecoderConfigurationOptions, &n->Options);
    so_raw(o, "</Options>\r\n");
    // Each entry becomes an Options2 element of its own. They follow each other without anything
    // between, as the reader's list loop requires.
    for (const auto *e = n->Options2; e; e = e->next) {
        so_raw(o, "<Options2>\r\n");
        SO_FRAG(o, build_tt_AudioEncoder2ConfigurationOptions, e);
        so_raw(o, "</Options2>\r\n");
    }
    so_raw(o, "</AudioDecoderConfigurations>\r\n");
}

void save_osd(soap_out *o, const onvif_OSDConfigurationNode *n)
{
    open_tag_token(o, "OSDConfigurations", n->OSD.token);
    SO_FRAG(o, build_tt_OSDConfiguration, &n->OSD);
    so_raw(o, "</OSDConfigurations>\r\n");
}

void save_metadata(soap_out *o, const onvif_MetadataConfigurationNode *n)
{
    const onvif_MetadataConfiguration &c = n->Configuration;
    so_raw(o, "<MetadataConfigurations");
    so_attr(o, "token", c.token);
    so_attr(o, "CompressionType", c.CompressionType);
    // Both words come from bits of the flags, 0x20 and 0x40, and are written as true or false in
    // each case.
    so_attr(o, "GeoLocation", so_bool_str((c.flags & 0x20) != 0));
    so_attr(o, "ShapePolygon", so_bool_str((c.flags & 0x40) != 0));
    so_raw(o, ">\r\n");
    SO_FRAG(o, build_tt_MetadataConfiguration, &c);
    so_raw(o, "</MetadataConfigurations>\r\n");
}

void save_mask(soap_out *o, const onvif_MaskNode *n)
{
    open_tag_token(o, "Masks", n->Mask.token);
    SO_FRAG(o, build_tr2_Mask, &n->Mask);
    so_raw(o, "</Masks>\r\n");
}

void save_va(soap_out *o, const onvif_VideoAnalyticsConfigurationNode *n)
{
    open_tag_token(o, "VideoAnalyticsConfigurations", n->Configuration.token);
    SO_FRAG(o, build_tt_VideoAnalyticsConfiguration, &n->Configuration);
    so_raw(o, "</VideoAnalyticsConfigurations>\r\n");
}

void save_ptz_node(soap_out *o, const onvif_PTZNodeNode *n)
{
    const onvif_PTZNode &p = n->PTZNode;
    so_raw(o, "<PTZNodes");
    so_attr(o, "token", p.token);
    so_attr(o, "FixedHomePosition", so_bool_str(p.FixedHomePosition));
    so_attr(o, "GeoMove", so_bool_str(p.GeoMove));
    so_raw(o, ">\r\n");
    SO_FRAG(o, build_tt_PTZNode, &p);
    so_raw(o, "</PTZNodes>\r\n");
}

void save_ptz_cfg(soap_out *o, const onvif_PTZConfigurationNode *n)
{
    const onvif_PTZConfiguration &c = n->Configuration;
    so_raw(o, "<PTZConfigurations");
    so_attr(o, "token", c.token);
    so_fmt(o, " MoveRamp=\"%d\" PresetRamp=\"%d\" PresetTourRamp=\"%d\">\r\n", c.MoveRamp, c.PresetRamp,
           c.PresetTourRamp);
    SO_FRAG(o, build_tt_PTZConfiguration, &c);
    so_raw(o, "</PTZConfigurations>\r\n");
}

void save_audio_output(soap_out *o, const onvif_AudioOutputNode *n)
{
    so_raw(o, "<AudioOutputs");
    so_attr(o, "token", n->token);
    // The element has no content, because the token is all that read_audio_output takes.
    so_raw(o, "></AudioOutputs>\r\n");
}

void save_aoc(soap_out *o, const onvif_AudioOutputConfigurationNode *n)
{
    open_tag_token(o, "AudioOutputConfigurations", n->Configuration.token);
    SO_FRAG(o, build_tt_AudioOutputConfiguration, &n->Configuration);
    so_raw(o, "<Options>\r\n");
    SO_FRAG(o, build_tt_AudioOutputConfigurationOptions, &n->Options);
    so_raw(o, "</Options>\r\n</AudioOutputConfigurations>\r\n");
}

void save_video_output(soap_out *o, const onvif_VideoOutputNode *n)
{
    open_tag_token(o, "VideoOutputs", n->VideoOutput.token);
    SO_FRAG(o, build_tt_VideoOutput, &n->VideoOutput);
    so_raw(o, "</VideoOutputs>\r\n");
}

void save_voc(soap_out *o, const onvif_VideoOutputConfigurationNode *n)
{
    const onvif_VideoOutputConfiguration &c = n->Configuration;
    open_tag_token(o, "VideoOutputConfigurations", c.token);
    elem_line(o, "tt:Name", c.Name);
    elem_int_line(o, "tt:UseCount", c.UseCount);
    elem_line(o, "tt:OutputToken", c.OutputToken);
    so_raw(o, "</VideoOutputConfigurations>\r\n");
}

// Any value other than RelayIdleState_open is written as closed.
const char *idle_state_str(int v) { return v == RelayIdleState_open ? "open" : "closed"; }

void save_relay_output(soap_out *o, const onvif_RelayOutputNode *n)
{
    const onvif_RelayOutputSettings &p = n->RelayOutput.Properties;
    open_tag_token(o, "RelayOutputs", n->RelayOutput.token);
    // Mode is written as Bistable for any value but 0. DelayTime is a number of seconds put in
    // duration form, so 5 becomes PT5S.
    so_fmt(o, "<tt:Properties>\r\n<tt:Mode>%s</tt:Mode>\r\n<tt:DelayTime>PT%dS</tt:DelayTime>\r\n"
              "<tt:IdleState>%s</tt:IdleState>\r\n</tt:Properties>\r\n",
           p.Mode ? "Bistable" : "Monostable", p.DelayTime, idle_state_str(p.IdleState));
    open_tag_token(o, "Options", n->Options.token);
    SO_FRAG(o, build_tmd_RelayOutputOptions, &n->Options);
    so_raw(o, "</Options>\r\n</RelayOutputs>\r\n");
}

void save_digital_input(soap_out *o, const onvif_DigitalInputNode *n)
{
    so_raw(o, "<DigitalInputs");
    so_attr(o, "token", n->DigitalInput.token);
    so_attr(o, "IdleState", idle_state_str(n->DigitalInput.IdleState));
    so_raw(o, ">\r\n<Options>\r\n");
    // Options is a set of bits: 0x1 for closed and 0x2 for open. A value of 3 writes both
    // elements, and 0 leaves the section empty.
    if (n->Options & 0x1)
        so_raw(o, "<tmd:IdleState>closed</tmd:IdleState>\r\n");
    if (n->Options & 0x2)
        so_raw(o, "<tmd:IdleState>open</tmd:IdleState>\r\n");
    so_raw(o, "</Options>\r\n</DigitalInputs>\r\n");
}

void save_serial_port(soap_out *o, const onvif_SerialPortNode *n)
{
    open_tag_token(o, "SerialPorts", n->token);
    so_raw(o, "<Configuration");
    so_attr(o, "token", n->Configuration.token);
    so_attr(o, "type", onvif_SerialPortTypeToString(n->Configuration.type));
    so_raw(o, ">\r\n");
    SO_FRAG(o, build_tmd_SerialPortConfiguration, &n->Configuration);
    so_raw(o, "</Configuration>\r\n");
    // Options has a token of its own, separate from the port's and from that of the configuration
    // above.
    open_tag_token(o, "Options", n->Options.token);
    SO_FRAG(o, build_tmd_SerialPortConfigurationOptions, &n->Options);
    so_raw(o, "</Options>\r\n</SerialPorts>\r\n");
}

// Writes the reference that bind_ref resolves on loading. An empty slot writes nothing, so the
// slot is not bound on reading either.
template <typename N>
void ref_line(soap_out *o, const char *tag, const N *node)
{
    if (!node)
        return;
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", node->Configuration.token);
    so_fmt(o, "></%s>\r\n", tag);
}

void save_profile(soap_out *o, const onvif_profile *p)
{
    so_raw(o, "<profile");
    so_attr(o, "token", p->token);
    so_attr(o, "fixed", so_bool_str(p->fixed));
    so_raw(o, ">\r\n");
    elem_line(o, "Name", p->Name);
    // The false argument asks for the existing record without creating one, so saving does not
    // alter the model. The result may be null, and then 0 and an empty address are written.
    const onvif_profile_extra *e = onvif_profile_extra_get(p, false);
    so_fmt(o, "<stream_uri append_params=\"%d\">", e ? e->append_params : 0);
    so_text(o, e ? e->stream_uri : "");
    so_raw(o, "</stream_uri>\r\n");
    // Profiles are saved with references only, never with the inline sections the reader also
    // accepts. They can be resolved because compose writes the configurations too, with their
    // tokens. The order of these lines is free, since each is looked up by name.
    ref_line(o, "VideoSourceConfiguration", p->v_src_cfg);
    ref_line(o, "AudioSourceConfiguration", p->a_src_cfg);
    ref_line(o, "VideoEncoderConfiguration", p->v_enc_cfg);
    ref_line(o, "AudioEncoderConfiguration", p->a_enc_cfg);
    ref_line(o, "VideoAnalyticsConfiguration", p->va_cfg);
    ref_line(o, "PTZConfiguration", p->ptz_cfg);
    // The presets are written in one unbroken run, and so are the tours. Putting another element
    // between two presets would make the reader stop at it.
    for (const onvif_PTZPresetNode *pr = p->Presets; pr; pr = pr->next) {
        open_tag_token(o, "Presets", pr->PTZPreset.token);
        SO_FRAG(o, build_tt_PTZPreset, &pr->PTZPreset);
        so_raw(o, "</Presets>\r\n");
    }
    for (const onvif_PresetTourNode *t = p->PresetTours; t; t = t->next) {
        open_tag_token(o, "PresetTours", t->PresetTour.token);
        SO_FRAG(o, build_tt_PresetTour, &t->PresetTour);
        so_raw(o, "</PresetTours>\r\n");
    }
    ref_line(o, "MetadataConfiguration", p->metadata_cfg);
    ref_line(o, "AudioOutputConfiguration", p->a_out_cfg);
    ref_line(o, "AudioDecoderConfiguration", p->a_dec_cfg);
    so_raw(o, "</profile>\r\n");
}

void save_ip_filter(soap_out *o)
{
    so_raw(o, "<IPAddressFilter>\r\n");
    SO_FRAG(o, build_tt_IPAddressFilter, &C().IPAddressFilter);
    so_raw(o, "</IPAddressFilter>\r\n");
}

void utc_text(char *buf, size_t size, int64_t t)
{
    time_t tt = (time_t)t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    // gmtime_r counts years from 1900 and months from 0, hence the two additions. A time of 0
    // gives 1970-01-01T00:00:00Z.
    snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
}

void save_recording(soap_out *o, const onvif_Recording *r)
{
    char from[80], to[80];
    utc_text(from, sizeof(from), r->EarliestRecording);
    utc_text(to, sizeof(to), r->LatestRecording);
    // Values 0 to 4 use the name table, 5 is written as Unknown and anything else as Initialized.
    // The range test comes first, so the table is not indexed outside its five entries.
    const char *status = r->RecordingStatus >= 0 && r->RecordingStatus < 5 ? k_recording_status[r->RecordingStatus]
                         : r->RecordingStatus == RECORDING_STATUS_UNKNOWN ? "Unknown"
                                                                          : "Initialized";
    so_raw(o, "<Recordings>\r\n");
    SO_FRAG(o, build_tt_GetRecordingsResponseItem, r);
    so_fmt(o, "<EarliestRecording>%s</EarliestRecording>\r\n<LatestRecording>%s</LatestRecording>\r\n"
              "<RecordingStatus>%s</RecordingStatus>\r\n</Recordings>\r\n",
           from, to, status);
}

void save_recording_job(soap_out *o, const onvif_RecordingJobNode *j)
{
    so_raw(o, "<RecordingJobs>\r\n");
    SO_FRAG(o, build_tt_GetRecordingJobsResponseItem, &j->RecordingJob);
    so_raw(o, "</RecordingJobs>\r\n");
}

void save_door(soap_out *o, const onvif_DoorNode *d)
{
    open_tag_token(o, "Doors", d->Door.token);
    SO_FRAG(o, build_tdc_Door, &d->Door);
    so_raw(o, "<DoorState>\r\n");
    SO_FRAG(o, build_tdc_DoorState, &d->DoorState);
    so_raw(o, "</DoorState>\r\n</Doors>\r\n");
}

void save_area(soap_out *o, const onvif_AreaNode *a)
{
    open_tag_token(o, "Areas", a->Area.token);
    elem_line(o, "tac:Name", a->Area.Name);
    // The description is optional, and bit 0x1 tells whether the area has one.
    if (a->Area.flags & 0x1)
        elem_line(o, "tac:Description", a->Area.Description);
    so_raw(o, "</Areas>\r\n");
}

void save_access_point(soap_out *o, const onvif_AccessPointNode *a)
{
    open_tag_token(o, "AccessPoints", a->AccessPoint.token);
    // Besides the built part, the authentication profile token and the enabled bit are written
    // separately, and read_access_point reads exactly these two separately too.
    SO_FRAG(o, build_tac_AccessPointInfo, &a->AccessPoint);
    elem_line(o, "tac:AuthenticationProfileToken", a->AccessPoint.AuthenticationProfileToken);
    elem_line(o, "Enabled", so_bool_str(a->state & 0x1));
    so_raw(o, "</AccessPoints>\r\n");
}

void save_receiver(soap_out *o, const onvif_ReceiverNode *r)
{
    so_raw(o, "<Receivers>\r\n");
    SO_FRAG(o, build_tt_Receiver, &r->Receiver);
    so_raw(o, "</Receivers>\r\n");
}

void save_credential(soap_out *o, const onvif_CredentialNode *c)
{
    open_tag_token(o, "Credentials", c->Credential.token);
    SO_FRAG(o, build_tcr_Credential, &c->Credential);
    so_raw(o, "<State>\r\n");
    SO_FRAG(o, build_tcr_CredentialState, &c->State);
    so_raw(o, "</State>\r\n</Credentials>\r\n");
}

// Written even when empty, so that emptying a list survives a restart.
void save_identifier_list(soap_out *o, const char *tag, const onvif_CredentialIdentifierItem *head)
{
    so_fmt(o, "<%s>\r\n", tag);
    // All identifiers of a list go into one section and so share one working buffer, unlike the
    // lists passed to save_list.
    for (const onvif_CredentialIdentifierItem *i = head; i; i = i->next) {
        so_raw(o, "<Identifier>\r\n");
        SO_FRAG(o, build_tcr_CredentialIdentifierItem, i);
        so_raw(o, "</Identifier>\r\n");
    }
    so_fmt(o, "</%s>\r\n", tag);
}

void save_access_profile(soap_out *o, const onvif_AccessProfileNode *a)
{
    open_tag_token(o, "AccessProfiles", a->AccessProfile.token);
    SO_FRAG(o, build_tar_AccessProfile, &a->AccessProfile);
    so_raw(o, "</AccessProfiles>\r\n");
}

void save_schedule(soap_out *o, const onvif_ScheduleNode *s)
{
    open_tag_token(o, "Schedules", s->Schedule.token);
    SO_FRAG(o, build_tsc_Schedule, &s->Schedule);
    so_raw(o, "</Schedules>\r\n");
}

// Without line ends, as the files written so far have them.
void save_special_day_group(soap_out *o, const onvif_SpecialDayGroupNode *g)
{
    so_raw(o, "<SpecialDayGroups");
    so_attr(o, "token", g->SpecialDayGroup.token);
    so_raw(o, ">");
    SO_FRAG(o, build_tsc_SpecialDayGroup, &g->SpecialDayGroup);
    so_raw(o, "</SpecialDayGroups>");
}

void save_key(soap_out *o, const onvif_KeyNode *k)
{
    so_raw(o, "<Keys>\r\n");
    SO_FRAG(o, build_tas_KeyAttribute, &k->Key);
    // A key without text writes an empty element. On reading that counts as missing, so the
    // pointer stays unset instead of becoming an empty string.
    so_elem(o, "publickey", k->publickey ? k->publickey : "");
    so_elem(o, "privatekey", k->privatekey ? k->privatekey : "");
    so_raw(o, "</Keys>\r\n");
}

void save_passphrase(soap_out *o, const onvif_PassphraseNode *p)
{
    so_raw(o, "<Passphrases>\r\n");
    so_elem(o, "tas:PassphraseID", p->PassphraseID);
    // An alias that was given is written even if it is empty, and one that was not given has no
    // element at all.
    if (p->alias_present)
        so_elem(o, "tas:Alias", p->Alias);
    so_elem(o, "Passphrase", p->Passphrase);
    so_raw(o, "</Passphrases>\r\n");
}

void save_certificate(soap_out *o, const onvif_CertificateNode *c)
{
    so_raw(o, "<Certificates>\r\n");
    SO_FRAG(o, build_tas_X509Certificate, &c->Certificate);
    so_raw(o, "</Certificates>\r\n");
}

void save_certification_path(soap_out *o, const onvif_CertificationPathNode *c)
{
    so_raw(o, "<CertificatePaths");
    so_attr(o, "CertificationPathID", c->CertificationPathID);
    so_raw(o, ">\r\n");
    SO_FRAG(o, build_tas_CertificationPath, &c->CertificationPath);
    so_raw(o, "</CertificatePaths>\r\n");
}

void save_security(soap_out *o)
{
    const onvif_security_cfg &s = C().security;
    so_raw(o, "<security>\r\n");
    // Empty slots are left out, and must be: read_slots stops at the first item without text. Used
    // slots with a gap between them close up, so entries in slots 0 and 2 come back in 0 and 1.
    for (const auto &v : s.tlsversion)
        if (v[0])
            elem_line(o, "tlsversion", v);
    for (const auto &v : s.certpathid)
        if (v[0])
            elem_line(o, "certpathid", v);
    if (s.curcertpathid[0])
        elem_line(o, "curcertpathid", s.curcertpathid);
    so_raw(o, "</security>\r\n");
}

void save_scopes(soap_out *o)
{
    for (const onvif_scope &s : M().scopes) {
        if (!s.item[0])
            continue;
        so_raw(o, "<scope>\r\n");
        // Type 0 stands for a fixed scope here, while onvif_add_scope takes 1 for fixed in its
        // second argument. Keep the two senses apart when changing either side.
        elem_line(o, "tt:ScopeDef", s.type == 0 ? "Fixed" : "Configurable");
        elem_line(o, "tt:ScopeItem", s.item);
        so_raw(o, "</scope>\r\n");
    }
}

void save_event(soap_out *o)
{
    so_fmt(o, "<event>\r\n<renew_interval>%d</renew_interval>\r\n<simulate_enable>%d</simulate_enable>\r\n</event>\r\n",
           M().renew_interval, onvif_flag(ONVIF_CFG_SIMULATE) ? 1 : 0);
}

// Each record becomes a section of its own, so a long list is not bound by the buffer size. The
// loop ends at the first failure. The two step names are used for the log only: section() logs the
// item, and the line here the list it belongs to.
template <typename N, typename Fn>
void save_list(cfg_writer &w, const char *list_step, const char *item_step, const N *head, Fn fn)
{
    for (const N *n = head; n && w.ok; n = n->next)
        if (!w.section(item_step, [&](soap_out *o) { fn(o, n); }))
            log_print(LOG_LVL_ERROR, "%s, %s failed\r\n", "onvif_save_cfg", list_step);
}

bool compose(cfg_writer &w)
{
    // Starts the text afresh. The name of the root element is not checked by the reader, which
    // goes straight to its children.
    w.text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<config>\r\n";
    w.section("onvif_save_server", save_server);
    w.section("onvif_save_device_information", save_information);
    w.section("onvif_save_user", save_users);
    w.section("onvif_save_remote_user", save_remote_user);
    w.section("onvif_save_system_datetime", save_datetime);
    w.section("onvif_save_network", save_network);
    w.section("onvif_save_hashing_algorithm", save_hashing);
    save_list(w, "onvif_save_video_sources", "onvif_save_video_source", M().v_src, save_video_source);
    save_list(w, "onvif_save_video_source_configurations", "onvif_save_video_source_configuration",
              M().v_src_cfg, save_vsc);
    save_list(w, "onvif_save_video_encoder_configurations", "onvif_save_video_encoder_configuration",
              M().v_enc_cfg, save_vec);
    save_list(w, "onvif_save_audio_sources", "onvif_save_audio_source", M().a_src, save_audio_source);
    save_list(w, "onvif_save_audio_source_configurations", "onvif_save_audio_source_configuration",
              M().a_src_cfg, save_asc);
    save_list(w, "onvif_save_audio_encoder_configurations", "onvif_save_audio_encoder_configuration",
              M().a_enc_cfg, save_aec);
    save_list(w, "onvif_save_audio_decoder_configurations", "onvif_save_audio_decoder_configuration",
              M().a_dec_cfg, save_adc);
    save_list(w, "onvif_save_osd_configurations", "onvif_save_osd_configuration", M().OSDs, save_osd);
    save_list(w, "onvif_save_metadata_configurations", "onvif_save_metadata_configuration", M().metadata_cfg,
              save_metadata);
    save_list(w, "onvif_save_masks", "onvif_save_mask", M().masks, save_mask);
    save_list(w, "onvif_save_video_analytics_configurations", "onvif_save_video_analytics_configuration",
              M().va_cfg, save_va);
    save_list(w, "onvif_save_ptz_nodes", "onvif_save_ptz_node", M().ptz_node, save_ptz_node);
    save_list(w, "onvif_save_ptz_configurations", "onvif_save_ptz_configuration", M().ptz_cfg, save_ptz_cfg);
    save_list(w, "onvif_save_video_outputs", "onvif_save_video_output", M().v_out, save_video_output);
    save_list(w, "onvif_save_video_output_configurations", "onvif_save_video_output_configuration",
              M().v_out_cfg, save_voc);
    // A few lists, such as this one and the recordings, hang on the configuration itself and not
    // on its model.
    save_list(w, "onvif_save_audio_outputs", "onvif_save_audio_output", C().AudioOutputs, save_audio_output);
    save_list(w, "onvif_save_audio_output_configurations", "onvif_save_audio_output_configuration",
              M().a_out_cfg, save_aoc);
    save_list(w, "onvif_save_relay_outputs", "onvif_save_relay_output", M().relay_outputs, save_relay_output);
    save_list(w, "onvif_save_digital_inputs", "onvif_save_digital_input", M().digital_inputs, save_digital_input);
    save_list(w, "onvif_save_serial_ports", "onvif_save_serial_port", M().serial_ports, save_serial_port);
    save_list(w, "onvif_save_profiles", "onvif_save_profile", M().profiles, save_profile);
    save_list(w, "onvif_save_recordings", "onvif_save_recording", C().Recordings, save_recording);
    save_list(w, "onvif_save_recording_jobs", "onvif_save_recording_job", C().RecordingJobs, save_recording_job);
    w.section("onvif_save_replay_session_timeout", [](soap_out *o) {
        so_fmt(o, "<replay_session_timeout>%d</replay_session_timeout>\r\n", C().replay_session_timeout);
    });
    save_list(w, "onvif_save_doors", "onvif_save_door", M().doors, save_door);
    save_list(w, "onvif_save_areas", "onvif_save_area", M().areas, save_area);
    save_list(w, "onvif_save_access_points", "onvif_save_access_point", M().access_points, save_access_point);
    save_list(w, "onvif_save_credentials", "onvif_save_credential", C().Credentials, save_credential);
    w.section("onvif_save_credential_whiltlists",
              [](soap_out *o) { save_identifier_list(o, "CredentialWhiltlists", C().CredentialWhitelist); });
    w.section("onvif_save_credential_blacklists",
              [](soap_out *o) { save_identifier_list(o, "CredentialBlacklists", C().CredentialBlacklist); });
    save_list(w, "onvif_save_access_rules", "onvif_save_access_rule", C().AccessProfiles, save_access_profile);
    save_list(w, "onvif_save_schedules", "onvif_save_schedule", C().Schedules, save_schedule);
    save_list(w, "onvif_save_specialday_groups", "onvif_save_specialday_group", C().SpecialDayGroups,
              save_special_day_group);
    save_list(w, "onvif_save_receivers", "onvif_save_receiver", M().receivers, save_receiver);
    w.section("onvif_save_ipaddress_filter", save_ip_filter);
    save_list(w, "onvif_save_keys", "onvif_save_key", C().Keys, save_key);
    save_list(w, "onvif_save_passphrases", "onvif_save_passphrase", C().Passphrases, save_passphrase);
    save_list(w, "onvif_save_certificates", "onvif_save_certificate", C().Certificates, save_certificate);
    save_list(w, "onvif_save_certificatepaths", "onvif_save_certificatepath", C().CertificatePaths,
              save_certification_path);
    w.section("onvif_save_security_cfg", save_security);
    w.section("onvif_save_scope", save_scopes);
    w.section("onvif_save_event_cfg", save_event);
    // The closing tag is added even after a failure, so the text alone does not show whether it is
    // complete. Callers have to go by the result.
    w.text += "</config>\r\n";
    return w.ok;
}

// Writes the whole text into path through a temporary file in the same
// folder: created 0600 before any byte is written (it holds passwords),
// synced, then renamed over the old file. On any failure the old file stays.
bool write_file_atomic(const char *path, const std::string &text)
{
    std::string tmp = std::string(path) + ".tmp";
    // A temporary file left by an interrupted save is removed first. O_EXCL insists on creating
    // the file itself and would otherwise fail each time from then on.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_print(LOG_LVL_ERROR, "%s, open file(%s) failed\r\n", "onvif_save_cfg", path);
        return false;
    }
    // The mode passed to open is reduced by the process's umask; fchmod sets it to exactly 0600
    // regardless of that.
    fchmod(fd, 0600);
    size_t off = 0;
    bool ok = true;
    // write may take less than it was offered. With 1000 bytes and 600 taken, off becomes 600 and
    // the next round offers the other 400.
    while (off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        // A call interrupted by a signal before it wrote anything is simply repeated. Any other
        // error ends the loop, and so does a result of 0, which could otherwise repeat without
        // end.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        off += (size_t)n;
    }
    // The data must be on the disk before the rename. Otherwise a power cut could leave the final
    // name pointing to a file whose content was not yet stored.
    if (ok && fsync(fd) != 0)
        ok = false;
    // The descriptor is closed on the failure path too. An error reported by close counts as a
    // failed save, as it can be the first news of a write that did not succeed.
    if (close(fd) != 0)
        ok = false;
    // Both names are in the same folder, so rename replaces the old file in one step, and whoever
    // opens the path gets either the old content or the new.
    if (ok && rename(tmp.c_str(), path) != 0)
        ok = false;
    if (!ok) {
        log_print(LOG_LVL_ERROR, "%s, write file(%s) failed\r\n", "onvif_save_cfg", path);
        // A failed save leaves no temporary file behind, which would hold the same passwords as
        // the real one.
        unlink(tmp.c_str());
    }
    return ok;
}

} // namespace

int onvif_save_cfg_to(const char *path)
{
    cfg_writer w;
    // The disk is not touched until the whole text exists. If a section fails, the previous file
    // stays as it was and 0 is returned.
    if (!compose(w))
        return 0;
    return write_file_atomic(path, w.text) ? 1 : 0;
}

int onvif_save_cfg()
{
    // Saves to the file named by ONVIF_RUN_CFG and passes on the result, 1 for success and 0 for
    // failure.
    return onvif_save_cfg_to(ONVIF_RUN_CFG);
}
