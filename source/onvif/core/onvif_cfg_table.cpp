// The rows of the ONVIF configuration file: one table per record, in the
// order the writer writes the elements. Where the schema codec reads or
// writes a record whole, the row is an XO_CODEC of its parse_* / build_*
// functions; the few elements of a shape of their own have small read and
// write functions beside their table.
//
// Names are compared ignoring case and namespace prefixes, so a row named
// "tt:Name" also reads <Name>. Texts are held decoded in the model; the
// writer escapes them again, so a value reads back as it was. Records that
// an adder makes keep the token (and name) it generated when the file gives
// none; a use count in the file is never taken over (profiles count it up).

#include "onvif/core/onvif_cfg_table.h"

#include <strings.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_codec_ctx.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// The callbacks in this file receive an element and a record, not the configuration, so they reach
// it through these two shortcuts. They work on the one global configuration, the same that
// onvif_parse_cfg hands to the table as its base; reading into another object with these rows
// would mix the two.
onvif_cfg &C() { return g_onvif_cfg; }
onvif_model &M() { return g_onvif_cfg.model; }

// Fills the place and the size of a row from one member name. The member may be a path such as
// Configuration.Bounds.x, and S must be the record that the enclosing row hands down, since
// offsets count from its start. Designated initialisers have to follow the order of the members,
// so the macro must keep its position within a row.
#define AT(S, f) .offset = offsetof(S, f), .size = sizeof(S::f)
// Names the flags word and the bit that record that the file gave this element. Rows with
// XO_IF_GIVEN use the same bit when writing, so an optional value that was not given is not turned
// into an explicit one by saving.
#define GIVEN(S, f, b) .given_offset = offsetof(S, f), .given_bit = (b)

/* ---------------------------------------------------------------- */
/* Adapters of the schema codec                                      */
/* ---------------------------------------------------------------- */

template <typename F>
struct codec_fn;
// Takes the record type out of a reader's signature, so that a row names just the function. The
// general template is declared without a body: a function of any other shape, such as one with a
// context argument, fails to compile and needs a small wrapper like read_recording.
template <typename R, typename T>
struct codec_fn<R (*)(XML_NODE *, T *)> {
    using record = T;
};
// The same for writers. T is found without its const, so a reader and a writer of one record give
// the same type.
template <typename R, typename T>
struct codec_fn<R (*)(char *, int, const T *)> {
    using record = T;
};
// The adapters below cast the untyped field pointer to this type. The compiler cannot compare it
// with the member named in the row, so a row whose AT names a different member than its functions
// expect would compile and damage memory.
template <auto F>
using record_of = typename codec_fn<decltype(F)>::record;

// The codec's reader on the field; its result says whether it was taken.
template <auto Parse>
int parsed(XML_NODE *n, void *field)
{
    // The record is not cleared first: what the reader leaves alone keeps its value. By the
    // convention of the readers here 0 means taken and 1 means nothing was there, and that answer
    // decides about the row's given bit.
    return Parse(n, static_cast<record_of<Parse> *>(field));
}

// The codec's reader into a fresh record that replaces the adder's one, the
// generated token and name kept when the file has none, the use count 0.
template <typename R, auto Parse>
void read_fresh(XML_NODE *n, R &rec)
{
    // Both texts are saved before the record is replaced. The compile-time tests let the same
    // function serve records that lack a token, a name or a use count; for those the matching
    // steps vanish.
    char token[100] = "", name[100] = "";
    if constexpr (requires { rec.token; })
        str_copy(token, rec.token);
    if constexpr (requires { rec.Name; })
        str_copy(name, rec.Name);
    // Reading into a zeroed record keeps the adder's defaults from showing through where the file
    // says nothing. The assignment then overwrites the whole record, pointers and flags included,
    // so a caller that wants to keep more than token and name must save it first, as read_vec does
    // with the multicast settings.
    R fresh{};
    Parse(n, &fresh);
    rec = fresh;
    if constexpr (requires { rec.token; })
        if (!rec.token[0])
            str_copy(rec.token, token);
    if constexpr (requires { rec.Name; })
        if (!rec.Name[0])
            str_copy(rec.Name, name);
    // Profiles count their uses again while they are read. Were a saved count of 2 kept, two
    // profiles referring to the configuration would bring it to 4 instead of 2, and it would grow
    // with every restart.
    if constexpr (requires { rec.UseCount; })
        rec.UseCount = 0;
}

// Answers 0 whatever the reader found, so a given bit on such a row would say no more than that
// the reader ran. Rows that need a true answer use parsed instead.
template <auto Parse>
int fresh(XML_NODE *n, void *field)
{
    read_fresh<record_of<Parse>, Parse>(n, *static_cast<record_of<Parse> *>(field));
    return 0;
}

template <auto Build>
int built(char *buf, int size, const void *field)
{
    return Build(buf, size, static_cast<const record_of<Build> *>(field));
}

// One constant object for each pair of functions, so that its address can stand in the constant
// tables. Either side may be null in a row that works in one direction.
template <auto Read, auto Write>
constexpr xml_codec codec = {Read, Write};

// For records that an adder has just made: the file's version replaces the defaults as a whole.
// Rows that read into the same record must stand after such a row, or their values are wiped by
// it.
#define CODEC(parse, build) (&codec<fresh<parse>, built<build>>)
// For parts without a generated token, such as options, states and network settings: the reader
// works on the record as it stands and its own result is passed on.
#define CODEC_INTO(parse, build) (&codec<parsed<parse>, built<build>>)
// Takes a function already wrapped, as in READER(fresh<parse>), because the choice between fresh
// and parsed is made at each use. WRITER takes the bare build function and wraps it itself.
#define READER(read) (&codec<read, nullptr>)
#define WRITER(build) (&codec<nullptr, built<build>>)

// Writes into buf with the codec's bounded writer.
template <typename Fn>
int compose(char *buf, int size, Fn fn)
{
    // The functions that write elements of their own all go through here, so the size limit is
    // kept in one place. The result is what so_end reports for the text, in the form the table's
    // other writers return it.
    soap_out o = so_begin(buf, size);
    fn(&o);
    return so_end(&o);
}

/* ---------------------------------------------------------------- */
/* Walking the model's lists                                         */
/* ---------------------------------------------------------------- */

template <typename T>
struct member_of;
// Splits a pointer to member into its owner, so that a list needs to name just the member, such as
// &onvif_profile::Presets, and the class follows from it.
template <typename O, typename M>
struct member_of<M O::*> {
    using owner = O;
};

// The object holding Member: the model, or else the list row's owner.
template <auto Member>
const auto &holder(const void *owner)
{
    using O = typename member_of<decltype(Member)>::owner;
    // Rows at the top of the table get the configuration as their owner, yet many lists sit in the
    // model inside it. For those the owner is ignored and the model taken directly. For a list
    // such as Presets the owner is the profile being written and the cast is right.
    if constexpr (std::is_same_v<O, onvif_model>)
        return M();
    else
        return *static_cast<const O *>(owner);
}

template <auto Head>
const void *first_node(const void *owner)
{
    return holder<Head>(owner).*Head;
}

// Every node begins with its next link.
const void *next_node(const void *, const void *item)
{
    return *static_cast<void *const *>(item);
}

// The adder links the new node into its list before any row is read, and the owner and the scratch
// record are not needed. Adders that need the owner, such as add_preset, have a function of their
// own.
template <auto Add>
void *add_node(void *, XML_NODE *, void *)
{
    return Add();
}

// A list of the model's nodes made by an adder without arguments.
template <auto Add, auto Head, auto End = nullptr>
constexpr xml_list node_list(const xml_option *rows)
{
    // The 0 is the size of the scratch record: none is needed, as the rows read straight into the
    // new node. Writing walks the same list from its head. The adder and Head must belong to one
    // list, or what is read would not be what is saved.
    return {rows, 0, add_node<Add>, End, first_node<Head>, next_node};
}

/* ---------------------------------------------------------------- */
/* Server settings, users, date and network                          */
/* ---------------------------------------------------------------- */

const xml_enum_name user_level_names[] = {
    {"Administrator", ONVIF_LEVEL_ADMINISTRATOR}, {"Operator", 1}, {"User", ONVIF_LEVEL_USER},
    {"Anonymous", 3}, {"Extended", 4}, {nullptr, 0},
};
// The second value is what an unknown text reads as, the third what is written for a number
// outside the table. A misspelt level therefore gives a plain User, while a user without any level
// becomes an Administrator through the default of its row.
const xml_enum user_levels = {user_level_names, ONVIF_LEVEL_USER, nullptr};

const xml_option information_rows[] = {
    {.name = "tds:Manufacturer", .type = XO_TEXT, AT(onvif_device_information, Manufacturer)},
    {.name = "tds:Model", .type = XO_TEXT, AT(onvif_device_information, Model)},
    {.name = "tds:FirmwareVersion", .type = XO_TEXT, AT(onvif_device_information, FirmwareVersion)},
    {.name = "tds:SerialNumber", .type = XO_TEXT, AT(onvif_device_information, SerialNumber)},
    {.name = "tds:HardwareId", .type = XO_TEXT, AT(onvif_device_information, HardwareId)},
    {},
};

// A user without "fixed" (or with it empty) is fixed; without a level an
// administrator.
const xml_option user_rows[] = {
    {.name = "fixed", .type = XO_BOOL, .flags = XO_DEFAULT | XO_UPPER, AT(onvif_user, fixed), .def_num = 1},
    {.name = "username", .type = XO_TEXT, .flags = XO_REQUIRED, AT(onvif_user, username)},
    {.name = "password", .type = XO_TEXT, AT(onvif_user, password)},
    {.name = "userlevel", .type = XO_ENUM, .flags = XO_DEFAULT, AT(onvif_user, level), .aux = &user_levels,
     .def_num = ONVIF_LEVEL_ADMINISTRATOR},
    {},
};

// Lets the rows fill a temporary record, which the list's end function then checks and adds. It
// suits entries that should not exist in the model until they are known to be complete. The list
// must give the size of that record as its second value.
void *read_into_scratch(void *, XML_NODE *, void *scratch) { return scratch; }

int end_user(void *, void *rec, int taken)
{
    // A user without a username is not taken, as that row is required, and is passed over. The
    // flag is raised just for a user that was taken, so a file whose user elements all lack a name
    // does not count as giving users.
    if (taken) {
        onvif_user *u = static_cast<onvif_user *>(rec);
        u->used = 1;
        C().flags |= ONVIF_CFG_GIVEN_USER;
        onvif_add_user(u);
    }
    // 1 lets the reading go on to the next element, even after one that was skipped; end_slot
    // below answers differently to stop it.
    return 1;
}

// The taken slots of an array of records whose text member Key is empty
// when the slot is free.
template <auto Array, auto Key>
const void *first_slot(const void *owner)
{
    // Entries are told apart by their text alone, so free slots may lie between taken ones and are
    // not written. With slots 0 and 2 in use this returns slot 0, next_slot then returns slot 2
    // and after that null.
    for (const auto &s : holder<Array>(owner).*Array)
        if ((s.*Key)[0])
            return &s;
    return nullptr;
}

template <auto Array, auto Key>
const void *next_slot(const void *owner, const void *item)
{
    const auto &a = holder<Array>(owner).*Array;
    // The search starts one past the entry handed out last, which must point into this very array;
    // the bound comes from the array's own type, so it follows when the array grows.
    for (const auto *s = static_cast<decltype(&a[0])>(item) + 1; s < a + sizeof(a) / sizeof(a[0]); s++)
        if ((s->*Key)[0])
            return s;
    return nullptr;
}

const xml_list user_list = {user_rows, sizeof(onvif_user), read_into_scratch, end_user,
                            first_slot<&onvif_cfg::users, &onvif_user::username>,
                            next_slot<&onvif_cfg::users, &onvif_user::username>};

// Without a Username the element is not taken, and the bit 0x1 tells afterwards that a remote user
// is configured.
const xml_option remote_user_rows[] = {
    {.name = "Username", .type = XO_TEXT, .flags = XO_REQUIRED, AT(onvif_RemoteUser, Username),
     GIVEN(onvif_RemoteUser, flags, 0x1)},
    {.name = "Password", .type = XO_TEXT, AT(onvif_RemoteUser, Password)},
    {.name = "UseDerivedPassword", .type = XO_BOOL, .flags = XO_UPPER, AT(onvif_RemoteUser, UseDerivedPassword)},
    {},
};

const xml_enum_name date_time_type_names[] = {{"Manual", 0}, {"NTP", 1}, {nullptr, 0}};
// An unknown type reads as Manual, so a misspelt word does not switch the clock to NTP.
const xml_enum date_time_types = {date_time_type_names, 0, nullptr};

const xml_option time_zone_rows[] = {
    {.name = "TZ", .type = XO_TEXT, AT(onvif_SystemDateTime, TZ)},
    {},
};

// Reading picks single elements, while writing leaves the whole record to the schema writer. A row
// with an empty name works on the enclosing element itself, and offset 0 hands the same record on,
// which is why the time zone rows count from onvif_SystemDateTime. A value added to one direction
// has to be looked after in the other.
const xml_option date_time_rows[] = {
    {.name = "DateTimeType", .type = XO_ENUM, .flags = XO_READ_ONLY, AT(onvif_SystemDateTime, DateTimeType),
     .aux = &date_time_types},
    {.name = "DaylightSavings", .type = XO_BOOL, .flags = XO_READ_ONLY, AT(onvif_SystemDateTime, DaylightSavings)},
    {.name = "TimeZone", .type = XO_CHILD, .flags = XO_READ_ONLY, .offset = 0, .aux = time_zone_rows,
     GIVEN(onvif_SystemDateTime, flags, 0x1)},
    {.name = "", .type = XO_CODEC, .flags = XO_WRITE_ONLY, .offset = 0, .aux = WRITER(build_tt_SystemDateTime)},
    {},
};

// The protocols stand in the network element itself.
int read_network_protocols(XML_NODE *network, void *field)
{
    // The parser gets the network element, so the test for at least one protocol has to be made
    // here. Answering 1 leaves the given bit alone, and a file without protocols is not mistaken
    // for one that sets them.
    if (!xml_node_get(network, "NetworkProtocols"))
        return 1;
    return parse_tds_NetworkProtocols(network, static_cast<onvif_NetworkProtocols *>(field));
}

const xml_option hostname_rows[] = {
    {.name = "FromDHCP", .type = XO_BOOL, .flags = XO_UPPER, AT(onvif_hostname_information, FromDHCP)},
    {.name = "RebootNeeded", .type = XO_BOOL, .flags = XO_UPPER, AT(onvif_hostname_information, RebootNeeded)},
    {},
};

const xml_enum_name discovery_mode_names[] = {{"Discoverable", 0}, {"NonDiscoverable", 1}, {nullptr, 0}};
// An unknown mode reads as Discoverable.
const xml_enum discovery_modes = {discovery_mode_names, 0, nullptr};

// Just these two values are taken from the file. What else the schema writer puts into the element
// is passed over on the way back.
const xml_option zero_configuration_rows[] = {
    {.name = "InterfaceToken", .type = XO_TEXT, AT(onvif_NetworkZeroConfiguration, InterfaceToken)},
    {.name = "Enabled", .type = XO_BOOL, AT(onvif_NetworkZeroConfiguration, Enabled)},
    {},
};

// Every part of the network settings has a bit of its own, so code that runs after the reading can
// tell a part the file set from one that was left out.
#define NET_GIVEN(b) GIVEN(onvif_network, flags, b)

// ZeroConfiguration stands twice, once for each direction, because its reader is a short table and
// its writer the schema's. The two rows belong together: without the first the element would be
// saved and then ignored, without the second it would be lost at the next save.
const xml_option network_rows[] = {
    {.name = "", .type = XO_CODEC, AT(onvif_network, NetworkProtocols),
     .aux = &codec<read_network_protocols, built<build_tds_NetworkProtocols>>, NET_GIVEN(ONVIF_NET_GIVEN_PROTOCOLS)},
    {.name = "DNSInformation", .type = XO_CODEC, AT(onvif_network, DNSInformation),
     .aux = CODEC_INTO(parse_tt_DNSInformation, build_tt_DNSInformation), NET_GIVEN(ONVIF_NET_GIVEN_DNS)},
    {.name = "NTPInformation", .type = XO_CODEC, AT(onvif_network, NTPInformation),
     .aux = CODEC_INTO(parse_tt_NTPInformation, build_tt_NTPInformation), NET_GIVEN(ONVIF_NET_GIVEN_NTP)},
    {.name = "HostnameInformation", .type = XO_CHILD, AT(onvif_network, HostnameInformation), .aux = hostname_rows,
     NET_GIVEN(ONVIF_NET_GIVEN_HOSTNAME)},
    {.name = "NetworkGateway", .type = XO_CODEC, AT(onvif_network, NetworkGateway),
     .aux = CODEC_INTO(parse_tt_NetworkGateway, build_tt_NetworkGateway), NET_GIVEN(ONVIF_NET_GIVEN_GATEWAY)},
    {.name = "DiscoveryMode", .type = XO_ENUM, AT(onvif_network, DiscoveryMode), .aux = &discovery_modes,
     NET_GIVEN(ONVIF_NET_GIVEN_DISCOVERY)},
    {.name = "ZeroConfiguration", .type = XO_CHILD, .flags = XO_READ_ONLY, AT(onvif_network, ZeroConfiguration),
     .aux = zero_configuration_rows, NET_GIVEN(ONVIF_NET_GIVEN_ZEROCONF)},
    {.name = "ZeroConfiguration", .type = XO_CODEC, .flags = XO_WRITE_ONLY, AT(onvif_network, ZeroConfiguration),
     .aux = WRITER(build_tt_NetworkZeroConfiguration)},
    {.name = "DynamicDNSInformation", .type = XO_CODEC, AT(onvif_network, DynamicDNSInformation),
     .aux = CODEC_INTO(parse_tt_DynamicDNSInformation, build_tt_DynamicDNSInformation),
     NET_GIVEN(ONVIF_NET_GIVEN_DYNDNS)},
    {},
};

// md5 and sha256 switch on with any number other than 0; with neither on
// MD5 is used.
int read_hashing(XML_NODE *root, void *)
{
    XML_NODE *n = xml_node_get(root, "HashingAlgorithm");
    // Without the element both switches keep the values they had before the file was read.
    if (!n)
        return 1;
    const char *md5 = xml_attr_value(n, "md5"), *sha = xml_attr_value(n, "sha256");
    // An attribute that is absent counts as off. So sha256="1" alone selects SHA-256 and drops
    // MD5, and md5="0" sha256="0" ends with MD5 on.
    bool md5_on = md5 && xml_leading_int(md5) != 0, sha_on = sha && xml_leading_int(sha) != 0;
    if (!md5_on && !sha_on)
        md5_on = true;
    // Both bits are written in either direction, set or cleared. Merely setting them would let a
    // default that was on before survive a file that switches it off.
    C().flags = md5_on ? (C().flags | ONVIF_CFG_MD5) : (C().flags & ~ONVIF_CFG_MD5);
    C().flags = sha_on ? (C().flags | ONVIF_CFG_SHA256) : (C().flags & ~ONVIF_CFG_SHA256);
    return 0;
}

int write_hashing(char *buf, int size, const void *)
{
    return compose(buf, size, [](soap_out *o) {
        // The attributes are 0 or 1 whatever non-zero number onvif_flag may give for a set bit.
        so_fmt(o, "<HashingAlgorithm md5=\"%d\" sha256=\"%d\" />\r\n", onvif_flag(ONVIF_CFG_MD5) ? 1 : 0,
               onvif_flag(ONVIF_CFG_SHA256) ? 1 : 0);
    });
}

/* ---------------------------------------------------------------- */
/* Sources, encoders and the other media configurations              */
/* ---------------------------------------------------------------- */

// Framerate and resolution go through the source's accessors.
int read_source_geometry(XML_NODE *n, void *field)
{
    onvif_VideoSource *s = static_cast<onvif_VideoSource *>(field);
    // The present values are the starting point, so a file that has just one of the two elements
    // keeps the adder's value for the other.
    float fr = onvif_vs_framerate(s);
    int w = onvif_vs_width(s), h = onvif_vs_height(s);
    if (const char *t = xml_child_text(n, "Framerate"))
        fr = (float)xml_leading_real(t);
    if (XML_NODE *r = xml_node_get(n, "Resolution")) {
        // A Resolution counts as a whole: it is read into an empty record and both numbers are
        // taken from there, not mixed with the former size.
        onvif_VideoResolution res{};
        parse_tt_VideoResolution(r, &res);
        w = res.Width;
        h = res.Height;
    }
    onvif_vs_set(s, fr, w, h);
    return 0;
}

int write_source_geometry(char *buf, int size, const void *field)
{
    const onvif_VideoSource *s = static_cast<const onvif_VideoSource *>(field);
    return compose(buf, size, [s](soap_out *o) {
        // The rate is saved with one decimal, so 29.97 is written as 30.0 and comes back as that.
        so_fmt(o, "<Framerate>%0.1f</Framerate>\r\n<Resolution>\r\n<Width>%d</Width>\r\n<Height>%d</Height>\r\n"
                  "</Resolution>\r\n",
               onvif_vs_framerate(s), onvif_vs_width(s), onvif_vs_height(s));
    });
}

// The mode's size is the source's (read before it); its token the
// generated one when the file has none.
int read_source_mode(XML_NODE *n, void *field)
{
    onvif_VideoSourceMode *m = static_cast<onvif_VideoSourceMode *>(field);
    // The row for the geometry must stand before the one for the modes, because the size saved
    // here is the one the source accessor has just set. A size inside the mode element itself is
    // read and then overwritten.
    int w = m->Width, h = m->Height;
    read_fresh<onvif_VideoSourceMode, parse_trt_VideoSourceMode>(n, *m);
    m->Width = w;
    m->Height = h;
    return 0;
}

// The options stay the defaults (they are not saved); the configurations
// replace them as a whole, the cooler word excepted (the reader leaves it).
int read_thermal(XML_NODE *n, void *field)
{
    // The thermal settings hang on a pointer, which an offset in a row cannot follow, so the row
    // hands over the whole source. A source without them answers 1 and ignores whatever the file
    // holds for it.
    onvif_VideoSourceThermal *t = static_cast<onvif_VideoSource *>(field)->thermal;
    if (!t)
        return 1;
    // Each of the two elements is optional and replaces its own part alone. Reading into an empty
    // record first means that a value left out of the element becomes zero instead of keeping its
    // default.
    if (XML_NODE *c = xml_node_get(n, "ThermalConfiguration")) {
        onvif_ThermalConfiguration cfg{};
        cfg.CoolerFlags = t->Configuration.CoolerFlags;
        parse_tth_Configuration(c, &cfg);
        t->Configuration = cfg;
    }
    if (XML_NODE *r = xml_node_get(n, "RadiometryConfiguration")) {
        onvif_RadiometryConfiguration cfg{};
        parse_tth_RadiometryConfiguration(r, &cfg);
        t->RadiometryConfiguration = cfg;
    }
    return 0;
}

int write_thermal(char *buf, int size, const void *field)
{
    const onvif_VideoSourceThermal *t = static_cast<const onvif_VideoSource *>(field)->thermal;
    return compose(buf, size, [t](soap_out *o) {
        // A source without thermal settings adds no text, so the reader finds no element for it
        // later.
        if (!t)
            return;
        so_raw(o, "<tth:ThermalConfiguration>\r\n");
        SO_FRAG(o, build_tth_Configuration, &t->Configuration);
        so_raw(o, "</tth:ThermalConfiguration>\r\n<tth:RadiometryConfiguration>\r\n");
        SO_FRAG(o, build_tth_RadiometryConfiguration, &t->RadiometryConfiguration);
        so_raw(o, "</tth:RadiometryConfiguration>\r\n");
    });
}

// The attributes are for writing alone: read_source_mode finds them through the schema reader,
// while the schema writer produces just the content of the element. The Enabled attribute is one
// bit of the flags word, not a field of its own.
const xml_option source_mode_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY, AT(onvif_VideoSourceMode, token)},
    {.name = "Enabled", .type = XO_FLAG, .flags = XO_ATTR | XO_WRITE_ONLY, AT(onvif_VideoSourceMode, flags), .bit = 0x2},
    {.name = "", .type = XO_CODEC, .offset = 0, .aux = &codec<read_source_mode, built<build_trt_VideoSourceMode>>},
    {},
};

const xml_option video_source_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR, AT(onvif_VideoSource, token)},
    {.name = "", .type = XO_CODEC, .offset = 0, .aux = &codec<read_source_geometry, write_source_geometry>},
    {.name = "VideoSourceModes", .type = XO_CHILD, AT(onvif_VideoSource, VideoSourceMode), .aux = source_mode_rows},
    {.name = "ImagingSettings", .type = XO_CODEC, AT(onvif_VideoSource, ImagingSettings),
     .aux = CODEC(parse_tt_ImagingSettings20, build_tt_ImagingSettings20)},
    {.name = "ImagingOptions", .type = XO_CODEC, AT(onvif_VideoSource, ImagingOptions),
     .aux = CODEC(parse_tt_ImagingOptions20, build_tt_ImagingOptions20)},
    {.name = "CurrentPresetToken", .type = XO_TEXT, AT(onvif_VideoSource, CurrentPresetToken)},
    {.name = "ThermalSupport", .type = XO_BOOL, AT(onvif_VideoSource, thermal_support)},
    {.name = "", .type = XO_CODEC, .offset = 0, .aux = &codec<read_thermal, write_thermal>},
    {},
};

// A list needs an adder without arguments. The size is a starting value, which the geometry row
// replaces when the file gives a resolution.
onvif_VideoSource *add_video_source() { return onvif_add_VideoSource(1280, 720); }
const xml_list video_source_list = node_list<add_video_source, &onvif_model::v_src>(video_source_rows);

// A configuration the codec reads whole, written as a token attribute, a
// name and a use count (and the rows after this head).
#define CONFIGURATION_HEAD(Node, parse)                                                                          \
    {.name = "", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(Node, Configuration), .aux = READER(fresh<parse>)}, \
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY, AT(Node, Configuration.token)},        \
    {.name = "tt:Name", .type = XO_TEXT, .flags = XO_WRITE_ONLY, AT(Node, Configuration.Name)},                 \
    {.name = "tt:UseCount", .type = XO_INT, .flags = XO_WRITE_ONLY, AT(Node, Configuration.UseCount)}

// Writes the token as an attribute of the enclosing element. It is not read here, since the schema
// reader picks it up from the same element; reading it before that reader would be in vain, as the
// record is replaced.
#define TOKEN_ATTR(Node, rec) \
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY, AT(Node, rec.token)}

// A record the codec reads (into a fresh record) and writes whole, its
// element named by a token attribute.
#define CODEC_RECORD(Node, rec, parse, build) \
    TOKEN_ATTR(Node, rec), {.name = "", .type = XO_CODEC, AT(Node, rec), .aux = CODEC(parse, build)}

// The offsets start at the configuration node and not at the bounds, because the row that uses
// this table passes its own record on with offset 0.
const xml_option bounds_rows[] = {
    {.name = "x", .type = XO_INT, .flags = XO_ATTR, AT(onvif_VideoSourceConfigurationNode, Configuration.Bounds.x)},
    {.name = "y", .type = XO_INT, .flags = XO_ATTR, AT(onvif_VideoSourceConfigurationNode, Configuration.Bounds.y)},
    {.name = "width", .type = XO_INT, .flags = XO_ATTR,
     AT(onvif_VideoSourceConfigurationNode, Configuration.Bounds.width)},
    {.name = "height", .type = XO_INT, .flags = XO_ATTR,
     AT(onvif_VideoSourceConfigurationNode, Configuration.Bounds.height)},
    {},
};

// All reading is done by the first row of the head, so the rows below it exist for the file's
// layout. A field added to the configuration needs a row here, or it would be read but not saved.
const xml_option vsc_rows[] = {
    CONFIGURATION_HEAD(onvif_VideoSourceConfigurationNode, parse_tt_VideoSourceConfiguration),
    {.name = "tt:SourceToken", .type = XO_TEXT, .flags = XO_WRITE_ONLY,
     AT(onvif_VideoSourceConfigurationNode, Configuration.SourceToken)},
    {.name = "tt:Bounds", .type = XO_CHILD, .flags = XO_WRITE_ONLY | XO_EMPTY_TAG, .offset = 0, .aux = bounds_rows},
    {},
};

int end_vsc(void *, void *rec, int)
{
    auto *c = static_cast<onvif_VideoSourceConfigurationNode *>(rec);
    // The options are not saved, so they are made again from the token just read, as the one
    // source on offer. This has to wait for the end of the element, when the source token is
    // known.
    c->Options.sizeVideoSourceTokensAvailable = 1;
    str_copy(c->Options.VideoSourceTokensAvailable[0], c->Configuration.SourceToken);
    return 1;
}

// As with the video sources, the size is a starting value; the configuration read from the file
// replaces it, bounds included.
onvif_VideoSourceConfigurationNode *add_vsc() { return onvif_add_VideoSourceConfiguration(1280, 720); }
const xml_list vsc_list = node_list<add_vsc, &onvif_model::v_src_cfg, end_vsc>(vsc_rows);

int video_encoding_number(const char *enc)
{
    // The configuration keeps the encoding as a text and as a number. MP4V-ES is the media type
    // name used in the second media service and is mapped to 1 here; other names go to the parser
    // of the older encoding names.
    return strcasecmp(enc, "MP4V-ES") == 0 ? 1 : onvif_parse_video_encoding(enc);
}

int audio_encoding_number(const char *enc)
{
    // Here too the media type names are mapped by hand: PCMU is 0, G726 is 1 and MP4A-LATM is 2.
    // These are the numbers that profile_audio_encoder sets for PCMU and for MP4A-LATM, so both
    // ways of describing an encoder agree.
    if (strcasecmp(enc, "PCMU") == 0)
        return 0;
    if (strcasecmp(enc, "G726") == 0)
        return 1;
    if (strcasecmp(enc, "MP4A-LATM") == 0)
        return 2;
    return onvif_parse_audio_encoding(enc);
}

// Without a multicast element the generated multicast settings stay.
int read_vec(XML_NODE *n, void *field)
{
    auto *v = static_cast<onvif_VideoEncoder2Configuration *>(field);
    // read_fresh would wipe the generated multicast settings, so they are set aside first. The
    // test of 0x2 afterwards looks at the flags the reader has just set, not at those of the
    // adder.
    onvif_MulticastConfiguration mc = v->Multicast;
    read_fresh<onvif_VideoEncoder2Configuration, parse_tt_VideoEncoder2Configuration>(n, *v);
    if (!(v->flags & 0x2))
        v->Multicast = mc;
    // The number is not in the file. It follows from the text, so it can be worked out only after
    // the reading.
    v->encoding = video_encoding_number(v->Encoding);
    return 0;
}

#define VEC(f) AT(onvif_VideoEncoder2ConfigurationNode, Configuration.f)
#define VEC_GIVEN(b) GIVEN(onvif_VideoEncoder2ConfigurationNode, Configuration.flags, b)

// GovLength, Profile and AnchorFrameDistance are written just when their bits are set, so an
// encoder without them, such as JPEG, does not gain them by being saved. The rows for the encoding
// interval and the session timeout also read into the configuration and must therefore stay below
// the codec row, which replaces it.
const xml_option vec_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY, VEC(token)},
    {.name = "GovLength", .type = XO_INT, .flags = XO_ATTR | XO_WRITE_ONLY | XO_IF_GIVEN, VEC(GovLength),
     VEC_GIVEN(0x4)},
    {.name = "AnchorFrameDistance", .type = XO_INT, .flags = XO_ATTR | XO_WRITE_ONLY | XO_IF_GIVEN,
     VEC(AnchorFrameDistance), VEC_GIVEN(0x10)},
    {.name = "Profile", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY | XO_IF_GIVEN, VEC(Profile), VEC_GIVEN(0x8)},
    {.name = "GuaranteedFrameRate", .type = XO_FLAG, .flags = XO_ATTR | XO_WRITE_ONLY, VEC(flags), .bit = 0x20},
    {.name = "Signed", .type = XO_FLAG, .flags = XO_ATTR | XO_WRITE_ONLY, VEC(flags), .bit = 0x40},
    {.name = "", .type = XO_CODEC, AT(onvif_VideoEncoder2ConfigurationNode, Configuration),
     .aux = &codec<read_vec, built<build_tt_VideoEncoder2Configuration>>},
    {.name = "tt:EncodingInterval", .type = XO_INT, .flags = XO_DEFAULT, VEC(EncodingInterval)},
    {.name = "tt:SessionTimeout", .type = XO_DURATION, VEC(SessionTimeout)},
    {},
};

// The null means that there is no model to copy from; profile_video_encoder passes a filled record
// to the same adder instead.
onvif_VideoEncoder2ConfigurationNode *add_vec() { return onvif_add_VideoEncoderConfiguration(nullptr); }
const xml_list vec_list = node_list<add_vec, &onvif_model::v_enc_cfg>(vec_rows);

// Channels go through the source's accessors.
int read_channels(XML_NODE *n, void *field)
{
    onvif_as_set_channels(static_cast<onvif_AudioSource *>(field), (int)xml_leading_int(xml_child_text(n, "Channels")));
    return 0;
}

int write_channels(char *buf, int size, const void *field)
{
    const onvif_AudioSource *a = static_cast<const onvif_AudioSource *>(field);
    return compose(buf, size,
                   [a](soap_out *o) { so_fmt(o, "<tt:Channels>%d</tt:Channels>\r\n", onvif_as_channels(a)); });
}

const xml_option audio_source_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR, AT(onvif_AudioSource, token)},
    {.name = "", .type = XO_CODEC, .offset = 0, .aux = &codec<read_channels, write_channels>},
    {},
};
const xml_list audio_source_list = node_list<onvif_add_AudioSource, &onvif_model::a_src>(audio_source_rows);

const xml_option asc_rows[] = {
    CONFIGURATION_HEAD(onvif_AudioSourceConfigurationNode, parse_tt_AudioSourceConfiguration),
    {.name = "tt:SourceToken", .type = XO_TEXT, .flags = XO_WRITE_ONLY,
     AT(onvif_AudioSourceConfigurationNode, Configuration.SourceToken)},
    {},
};
const xml_list asc_list = node_list<onvif_add_AudioSourceConfiguration, &onvif_model::a_src_cfg>(asc_rows);

int read_aec(XML_NODE *n, void *field)
{
    auto *a = static_cast<onvif_AudioEncoder2Configuration *>(field);
    read_fresh<onvif_AudioEncoder2Configuration, parse_tt_AudioEncoder2Configuration>(n, *a);
    // Derived from the text as in read_vec, and again after the reading, since the record has just
    // been replaced.
    a->encoding = audio_encoding_number(a->Encoding);
    return 0;
}

// The session timeout has a row of its own that reads as well as writes. It stands after the codec
// row, which would otherwise put its fresh record over the value.
const xml_option aec_rows[] = {
    TOKEN_ATTR(onvif_AudioEncoder2ConfigurationNode, Configuration),
    {.name = "", .type = XO_CODEC, AT(onvif_AudioEncoder2ConfigurationNode, Configuration),
     .aux = &codec<read_aec, built<build_tt_AudioEncoder2Configuration>>},
    {.name = "tt:SessionTimeout", .type = XO_DURATION,
     AT(onvif_AudioEncoder2ConfigurationNode, Configuration.SessionTimeout)},
    {},
};

onvif_AudioEncoder2ConfigurationNode *add_aec() { return onvif_add_AudioEncoderConfiguration(nullptr); }
const xml_list aec_list = node_list<add_aec, &onvif_model::a_enc_cfg>(aec_rows);

int read_encoder_options(XML_NODE *n, void *field)
{
    auto *e = static_cast<onvif_AudioEncoder2ConfigurationOptions *>(field);
    // The entry was zeroed when it was made, so its lists start empty and are filled straight in
    // place, without a fresh record in between.
    xml_decode_text(e->Encoding, sizeof(e->Encoding), xml_child_text(n, "Encoding"));
    e->encoding = audio_encoding_number(e->Encoding);
    parse_tt_IntList(xml_node_get(n, "BitrateList"), &e->BitrateList);
    parse_tt_IntList(xml_node_get(n, "SampleRateList"), &e->SampleRateList);
    return 0;
}

const xml_option encoder_options_rows[] = {
    {.name = "", .type = XO_CODEC, .offset = 0,
     .aux = &codec<read_encoder_options, built<build_tt_AudioEncoder2ConfigurationOptions>>},
    {},
};

void *add_encoder_options(void *owner, XML_NODE *, void *)
{
    // The zeroed memory matters: the next link has to be null for the entry to end the list. The
    // entry is linked to the decoder configuration before its values are read, and from then on
    // belongs to it.
    auto *e = (onvif_AudioEncoder2ConfigurationOptions *)calloc(1, sizeof(onvif_AudioEncoder2ConfigurationOptions));
    if (e)
        onvif_list_append(&static_cast<onvif_AudioDecoderConfigurationNode *>(owner)->Options2, e);
    return e;
}

const xml_list encoder_options_list = {encoder_options_rows, 0, add_encoder_options, nullptr,
                                       first_node<&onvif_AudioDecoderConfigurationNode::Options2>, next_node};

// The two forms of options are separate: Options is one record inside the node, Options2 a list
// hanging on it. That list row has no offset because its functions get the node itself as owner.
const xml_option adc_rows[] = {
    CONFIGURATION_HEAD(onvif_AudioDecoderConfigurationNode, parse_tt_AudioDecoderConfiguration),
    {.name = "Options", .type = XO_CODEC, AT(onvif_AudioDecoderConfigurationNode, Options),
     .aux = CODEC_INTO(parse_tt_AudioDecoderConfigurationOptions, build_tt_AudioDecoderConfigurationOptions)},
    {.name = "Options2", .type = XO_LIST, .aux = &encoder_options_list},
    {},
};
const xml_list adc_list = node_list<onvif_add_AudioDecoderConfiguration, &onvif_model::a_dec_cfg>(adc_rows);

const xml_option osd_rows[] = {
    CODEC_RECORD(onvif_OSDConfigurationNode, OSD, parse_tt_OSDConfiguration, build_tt_OSDConfiguration),
    {},
};
const xml_list osd_list = node_list<onvif_add_OSDConfiguration, &onvif_model::OSDs>(osd_rows);

#define MDC(f) AT(onvif_MetadataConfigurationNode, Configuration.f)

// The single bits of the flags word appear as attributes of the element. They are written here and
// read by the schema reader together with the rest, so the bit numbers must be the ones it uses.
const xml_option metadata_rows[] = {
    TOKEN_ATTR(onvif_MetadataConfigurationNode, Configuration),
    {.name = "CompressionType", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY, MDC(CompressionType)},
    {.name = "GeoLocation", .type = XO_FLAG, .flags = XO_ATTR | XO_WRITE_ONLY, MDC(flags), .bit = 0x20},
    {.name = "ShapePolygon", .type = XO_FLAG, .flags = XO_ATTR | XO_WRITE_ONLY, MDC(flags), .bit = 0x40},
    {.name = "", .type = XO_CODEC, AT(onvif_MetadataConfigurationNode, Configuration),
     .aux = CODEC(parse_tt_MetadataConfiguration, build_tt_MetadataConfiguration)},
    {},
};
const xml_list metadata_list = node_list<onvif_add_MetadataConfiguration, &onvif_model::metadata_cfg>(metadata_rows);

const xml_option mask_rows[] = {CODEC_RECORD(onvif_MaskNode, Mask, parse_tr2_Mask, build_tr2_Mask), {}};
const xml_list mask_list = node_list<onvif_add_Mask, &onvif_model::masks>(mask_rows);

const xml_option analytics_rows[] = {
    CODEC_RECORD(onvif_VideoAnalyticsConfigurationNode, Configuration, parse_tt_VideoAnalyticsConfiguration,
                 build_tt_VideoAnalyticsConfiguration),
    {},
};
const xml_list analytics_list = node_list<onvif_add_VideoAnalyticsConfiguration, &onvif_model::va_cfg>(analytics_rows);

/* ---------------------------------------------------------------- */
/* PTZ, outputs and device IO                                        */
/* ---------------------------------------------------------------- */

int read_ptz_node(XML_NODE *n, void *field)
{
    auto *p = static_cast<onvif_PTZNode *>(field);
    read_fresh<onvif_PTZNode, parse_tt_PTZNode>(n, *p);
    // This comes after the reading because the fresh record replaces the flags as well; a bit set
    // earlier would be lost.
    p->flags |= 0x1;   // a name, generated or read
    return 0;
}

const xml_option ptz_node_rows[] = {
    TOKEN_ATTR(onvif_PTZNodeNode, PTZNode),
    {.name = "FixedHomePosition", .type = XO_BOOL, .flags = XO_ATTR | XO_WRITE_ONLY,
     AT(onvif_PTZNodeNode, PTZNode.FixedHomePosition)},
    {.name = "GeoMove", .type = XO_BOOL, .flags = XO_ATTR | XO_WRITE_ONLY, AT(onvif_PTZNodeNode, PTZNode.GeoMove)},
    {.name = "", .type = XO_CODEC, AT(onvif_PTZNodeNode, PTZNode), .aux = &codec<read_ptz_node, built<build_tt_PTZNode>>},
    {},
};
const xml_list ptz_node_list = node_list<onvif_add_PTZNode, &onvif_model::ptz_node>(ptz_node_rows);

#define PTZC(f) AT(onvif_PTZConfigurationNode, Configuration.f)

const xml_option ptz_cfg_rows[] = {
    TOKEN_ATTR(onvif_PTZConfigurationNode, Configuration),
    {.name = "MoveRamp", .type = XO_INT, .flags = XO_ATTR | XO_WRITE_ONLY, PTZC(MoveRamp)},
    {.name = "PresetRamp", .type = XO_INT, .flags = XO_ATTR | XO_WRITE_ONLY, PTZC(PresetRamp)},
    {.name = "PresetTourRamp", .type = XO_INT, .flags = XO_ATTR | XO_WRITE_ONLY, PTZC(PresetTourRamp)},
    {.name = "", .type = XO_CODEC, AT(onvif_PTZConfigurationNode, Configuration),
     .aux = CODEC(parse_tt_PTZConfiguration, build_tt_PTZConfiguration)},
    {},
};
const xml_list ptz_cfg_list = node_list<onvif_add_PTZConfiguration, &onvif_model::ptz_cfg>(ptz_cfg_rows);

const xml_option video_output_rows[] = {
    CODEC_RECORD(onvif_VideoOutputNode, VideoOutput, parse_tt_VideoOutput, build_tt_VideoOutput),
    {},
};
const xml_list video_output_list = node_list<onvif_add_VideoOutput, &onvif_model::v_out>(video_output_rows);

const xml_option voc_rows[] = {
    CONFIGURATION_HEAD(onvif_VideoOutputConfigurationNode, parse_tt_VideoOutputConfiguration),
    {.name = "tt:OutputToken", .type = XO_TEXT, .flags = XO_WRITE_ONLY,
     AT(onvif_VideoOutputConfigurationNode, Configuration.OutputToken)},
    {},
};
const xml_list voc_list = node_list<onvif_add_VideoOutputConfiguration, &onvif_model::v_out_cfg>(voc_rows);

const xml_option audio_output_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR, AT(onvif_AudioOutputNode, token)},
    {},
};
// This list belongs to the configuration and not to the model, so holder uses the owner it is
// given, which for a top-level row is the configuration.
const xml_list audio_output_list = node_list<onvif_add_AudioOutput, &onvif_cfg::AudioOutputs>(audio_output_rows);

const xml_option aoc_rows[] = {
    CODEC_RECORD(onvif_AudioOutputConfigurationNode, Configuration, parse_tt_AudioOutputConfiguration,
                 build_tt_AudioOutputConfiguration),
    {.name = "Options", .type = XO_CODEC, AT(onvif_AudioOutputConfigurationNode, Options),
     .aux = CODEC_INTO(parse_tt_AudioOutputConfigurationOptions, build_tt_AudioOutputConfigurationOptions)},
    {},
};
const xml_list aoc_list = node_list<onvif_add_AudioOutputConfiguration, &onvif_model::a_out_cfg>(aoc_rows);

const xml_enum_name relay_mode_names[] = {{"Monostable", RelayMode_Monostable}, {"Bistable", RelayMode_Bistable},
                                          {nullptr, 0}};
// The two directions have different fallbacks: an unknown text reads as Monostable, while a number
// outside the table is written as Bistable.
const xml_enum relay_modes = {relay_mode_names, RelayMode_Monostable, "Bistable"};
const xml_enum_name idle_state_names[] = {{"closed", RelayIdleState_closed}, {"open", RelayIdleState_open},
                                          {nullptr, 0}};
// Shared by the relay outputs and the digital inputs, so a change of the words or numbers affects
// both. An unknown word reads as closed.
const xml_enum idle_states = {idle_state_names, RelayIdleState_closed, nullptr};

#define RELAY(f) AT(onvif_RelayOutputNode, RelayOutput.Properties.f)

// Used for writing alone, as the row that leads here is write-only; the schema reader takes the
// properties from the file. The offsets count from the node, since that row passes its record on
// unchanged.
const xml_option relay_properties_rows[] = {
    {.name = "tt:Mode", .type = XO_ENUM, RELAY(Mode), .aux = &relay_modes},
    {.name = "tt:DelayTime", .type = XO_DURATION, RELAY(DelayTime)},
    {.name = "tt:IdleState", .type = XO_ENUM, RELAY(IdleState), .aux = &idle_states},
    {},
};

// The token attribute is written here, while the codec below reads into the options as they stand.
const xml_option relay_options_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY, AT(onvif_RelayOutputOptions, token)},
    {.name = "", .type = XO_CODEC, .offset = 0,
     .aux = CODEC_INTO(parse_tmd_RelayOutputOptions, build_tmd_RelayOutputOptions)},
    {},
};

const xml_option relay_output_rows[] = {
    TOKEN_ATTR(onvif_RelayOutputNode, RelayOutput),
    {.name = "", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_RelayOutputNode, RelayOutput),
     .aux = READER(fresh<parse_tt_RelayOutput>)},
    {.name = "tt:Properties", .type = XO_CHILD, .flags = XO_WRITE_ONLY, .offset = 0, .aux = relay_properties_rows},
    {.name = "Options", .type = XO_CHILD, AT(onvif_RelayOutputNode, Options), .aux = relay_options_rows},
    {},
};
const xml_list relay_output_list = node_list<onvif_add_RelayOutput, &onvif_model::relay_outputs>(relay_output_rows);

// The idle states offered, one element each.
int write_idle_states(char *buf, int size, const void *field)
{
    // The options are a set of bits, copied out by value: 0x1 offers closed and 0x2 offers open. A
    // value of 3 writes two elements, 0 writes none.
    auto offered = *static_cast<const onvif_DigitalInputConfigurationOptions *>(field);
    return compose(buf, size, [offered](soap_out *o) {
        if (offered & 0x1)
            so_raw(o, "<tmd:IdleState>closed</tmd:IdleState>\r\n");
        if (offered & 0x2)
            so_raw(o, "<tmd:IdleState>open</tmd:IdleState>\r\n");
    });
}

const xml_option digital_input_rows[] = {
    TOKEN_ATTR(onvif_DigitalInputNode, DigitalInput),
    {.name = "IdleState", .type = XO_ENUM, .flags = XO_ATTR | XO_WRITE_ONLY,
     AT(onvif_DigitalInputNode, DigitalInput.IdleState), .aux = &idle_states},
    {.name = "", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_DigitalInputNode, DigitalInput),
     .aux = READER(fresh<parse_tt_DigitalInput>)},
    {.name = "Options", .type = XO_CODEC, AT(onvif_DigitalInputNode, Options),
     .aux = &codec<parsed<parse_tmd_DigitalInputConfigurationOptions>, write_idle_states>},
    {},
};
const xml_list digital_input_list = node_list<onvif_add_DigitalInput, &onvif_model::digital_inputs>(digital_input_rows);

int write_serial_configuration(char *buf, int size, const void *field)
{
    const auto *c = static_cast<const onvif_SerialPortConfiguration *>(field);
    return compose(buf, size, [c](soap_out *o) {
        // The element is built by hand because the port type is an attribute and needs its name
        // looked up. The attributes must be added before the tag is closed. As the function writes
        // the tags itself, its row has an empty name, while the row that reads is called
        // Configuration.
        so_raw(o, "<Configuration");
        so_attr(o, "token", c->token);
        so_attr(o, "type", onvif_SerialPortTypeToString(c->type));
        so_raw(o, ">\r\n");
        SO_FRAG(o, build_tmd_SerialPortConfiguration, c);
        so_raw(o, "</Configuration>\r\n");
    });
}

const xml_option serial_options_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR | XO_WRITE_ONLY,
     AT(onvif_SerialPortConfigurationOptions, token)},
    {.name = "", .type = XO_CODEC, .offset = 0,
     .aux = CODEC_INTO(parse_tmd_SerialPortConfigurationOptions, build_tmd_SerialPortConfigurationOptions)},
    {},
};

const xml_option serial_port_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR, AT(onvif_SerialPortNode, token)},
    {.name = "Configuration", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_SerialPortNode, Configuration),
     .aux = READER(parsed<parse_tmd_SerialPortConfiguration>)},
    {.name = "", .type = XO_CODEC, .flags = XO_WRITE_ONLY, AT(onvif_SerialPortNode, Configuration),
     .aux = &codec<nullptr, write_serial_configuration>},
    {.name = "Options", .type = XO_CHILD, AT(onvif_SerialPortNode, Options), .aux = serial_options_rows},
    {},
};
const xml_list serial_port_list = node_list<onvif_add_SerialPort, &onvif_model::serial_ports>(serial_port_rows);

/* ---------------------------------------------------------------- */
/* Profiles                                                          */
/* ---------------------------------------------------------------- */

template <typename N>
void bind_plain(N *&slot, N *node)
{
    // The slot is set in any case, so a plain element that leads to no configuration leaves the
    // profile without one. The count rises once for each profile that binds the node, starting
    // from the 0 that read_fresh leaves for nodes read from the file.
    slot = node;
    if (node)
        node->Configuration.UseCount++;
}

// A plain video source is the configuration of that size, made (with a
// source of that size) when there is none.
onvif_VideoSourceConfigurationNode *profile_video_source(XML_NODE *n)
{
    // A size with a width or a height of 0 describes no source and leaves the profile without one.
    int w = (int)xml_leading_int(xml_child_text(n, "width")), h = (int)xml_leading_int(xml_child_text(n, "height"));
    if (!w || !h)
        return nullptr;
    // The first configuration with these bounds is shared. Two profiles that both ask for 1280 by
    // 720 end with one configuration and a use count of 2, whether it came from the file or from
    // the first of them.
    for (auto *c = M().v_src_cfg; c; c = c->next)
        if (c->Configuration.Bounds.width == w && c->Configuration.Bounds.height == h)
            return c;
    auto *c = onvif_add_VideoSourceConfiguration(w, h);
    if (!c)
        return nullptr;
    onvif_VideoSource *s = M().v_src;
    // A source of the same size may exist without a configuration, so one is looked for before
    // another is made. The size is compared through the accessors, as a source does not show it as
    // plain fields here.
    while (s && !(onvif_vs_width(s) == w && onvif_vs_height(s) == h))
        s = s->next;
    if (!s)
        s = onvif_add_VideoSource(w, h);
    if (s) {
        // The token ties the configuration to its source, and the options name that source as the
        // single choice, as end_vsc does for configurations read from the file.
        str_copy(c->Configuration.SourceToken, s->token);
        c->Options.sizeVideoSourceTokensAvailable = 1;
        str_copy(c->Options.VideoSourceTokensAvailable[0], s->token);
    }
    return c;
}

#define PLAIN_VEC(f) AT(onvif_VideoEncoder2Configuration, f)

// These elements are direct children with plain numbers: session_timeout is an integer here, while
// the full form writes the same field as a duration. The encoding is required, and without it the
// whole description is refused.
const xml_option plain_video_encoder_rows[] = {
    {.name = "width", .type = XO_INT, PLAIN_VEC(Width)},
    {.name = "height", .type = XO_INT, PLAIN_VEC(Height)},
    {.name = "quality", .type = XO_FLOAT, PLAIN_VEC(Quality)},
    {.name = "session_timeout", .type = XO_INT, PLAIN_VEC(SessionTimeout)},
    {.name = "framerate", .type = XO_FLOAT, PLAIN_VEC(FrameRateLimit)},
    {.name = "bitrate_limit", .type = XO_INT, PLAIN_VEC(BitrateLimit)},
    {.name = "encoding_interval", .type = XO_INT, PLAIN_VEC(EncodingInterval)},
    {.name = "encoding", .type = XO_TEXT, .flags = XO_REQUIRED, PLAIN_VEC(Encoding)},
    {},
};

// A plain video encoder is an equal configuration (quality and frame rate
// within 0.1), made when there is none; an unknown encoding gives none.
onvif_VideoEncoder2ConfigurationNode *profile_video_encoder(XML_NODE *n)
{
    // A zeroed record, so a value that the file leaves out counts as 0 in the comparison below and
    // goes as 0 into a new configuration.
    onvif_VideoEncoder2Configuration t{};
    t.flags |= 0x1;   // rate control present
    if (!xml_options_read(n, &t, plain_video_encoder_rows, XML_NAMES_LOCAL))
        return nullptr;
    t.encoding = onvif_parse_video_encoding(t.Encoding);

    // The three names steer the common part below: the child element to look into, the element for
    // the profile and the profile used when none is given. JPEG leaves them null and so gets
    // neither a GOV length nor a profile.
    const char *codec = nullptr, *profile_tag = nullptr, *default_profile = nullptr;
    if (strcasecmp(t.Encoding, "MPEG4") == 0 || strcasecmp(t.Encoding, "MP4V-ES") == 0) {
        // Both spellings are stored under one name, because the search below compares the texts
        // exactly; a profile that says MPEG4 then finds a configuration saved as MP4V-ES.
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
    if (codec) {
        XML_NODE *c = xml_node_get(n, codec);
        const char *gov = xml_child_text(c, "gov_length");
        // For H264 without a gov_length the value is 30, and without a profile it is "Main".
        t.GovLength = gov ? (int)xml_leading_int(gov) : 30;
        const char *profile = xml_child_text(c, profile_tag);
        xml_decode_text(t.Profile, sizeof(t.Profile), profile ? profile : default_profile);
        // Marks the GOV length and the profile as present. Without the bits vec_rows would leave
        // both out when the configuration is saved.
        t.flags |= 0x4 | 0x8;
    }

    for (auto *e = M().v_enc_cfg; e; e = e->next) {
        const onvif_VideoEncoder2Configuration &v = e->Configuration;
        // GOV length and profile take no part in the comparison. The decimal numbers are compared
        // with a margin: a frame rate of 25 equals 25.05, while 25 and 25.2 lead to two
        // configurations. The texts and whole numbers have to match exactly.
        if (v.Width == t.Width && v.Height == t.Height && v.SessionTimeout == t.SessionTimeout &&
            v.EncodingInterval == t.EncodingInterval && v.BitrateLimit == t.BitrateLimit &&
            std::fabs(v.Quality - t.Quality) < 0.1f && std::fabs(v.FrameRateLimit - t.FrameRateLimit) < 0.1f &&
            strcmp(v.Encoding, t.Encoding) == 0)
            return e;
    }
    return onvif_add_VideoEncoderConfiguration(&t);
}

// The plain audio source is the one configuration of the first source
// (both made when missing).
onvif_AudioSourceConfigurationNode *profile_audio_source()
{
    // The source comes first because a new configuration takes its token from it. A source made
    // here has two channels; one that was read from the file is left alone.
    if (!M().a_src) {
        onvif_AudioSource *a = onvif_add_AudioSource();
        if (a)
            onvif_as_set_channels(a, 2);
    }
    // Whatever configuration stands first is used, without comparing its source.
    if (M().a_src_cfg)
        return M().a_src_cfg;
    auto *c = onvif_add_AudioSourceConfiguration();
    if (c && M().a_src)
        str_copy(c->Configuration.SourceToken, M().a_src->token);
    return c;
}

const xml_option plain_audio_encoder_rows[] = {
    {.name = "session_timeout", .type = XO_INT, AT(onvif_AudioEncoder2Configuration, SessionTimeout)},
    {.name = "sample_rate", .type = XO_INT, AT(onvif_AudioEncoder2Configuration, SampleRate)},
    {.name = "bitrate", .type = XO_INT, AT(onvif_AudioEncoder2Configuration, Bitrate)},
    {.name = "encoding", .type = XO_TEXT, AT(onvif_AudioEncoder2Configuration, Encoding)},
    {},
};

// A plain audio encoder is an equal configuration, made when there is none.
onvif_AudioEncoder2ConfigurationNode *profile_audio_encoder(XML_NODE *n)
{
    onvif_AudioEncoder2Configuration t{};
    // The result is not looked at: no row is required, so a description without an encoding still
    // leads to a configuration, with an empty name and zeros.
    xml_options_read(n, &t, plain_audio_encoder_rows, XML_NAMES_LOCAL);
    t.encoding = onvif_parse_audio_encoding(t.Encoding);
    // The older names are stored under the media type names, so G711 becomes PCMU with number 0
    // and AAC becomes MP4A-LATM with number 2. Any other name keeps its text and the number the
    // parser gave. This has to happen before the search, which compares the texts exactly.
    if (strcasecmp(t.Encoding, "PCMU") == 0 || strcasecmp(t.Encoding, "G711") == 0) {
        str_copy(t.Encoding, "PCMU");
        t.encoding = 0;
    } else if (strcasecmp(t.Encoding, "AAC") == 0 || strcasecmp(t.Encoding, "MP4A-LATM") == 0) {
        str_copy(t.Encoding, "MP4A-LATM");
        t.encoding = 2;
    }
    for (auto *e = M().a_enc_cfg; e; e = e->next) {
        const onvif_AudioEncoder2Configuration &a = e->Configuration;
        // All four values must be equal. They are whole numbers and a text, so no margin is needed
        // as with the video encoder.
        if (a.SessionTimeout == t.SessionTimeout && a.SampleRate == t.SampleRate && a.Bitrate == t.Bitrate &&
            strcmp(a.Encoding, t.Encoding) == 0)
            return e;
    }
    t.flags |= 0x1;
    return onvif_add_AudioEncoderConfiguration(&t);
}

int read_plain_video_source(XML_NODE *n, void *field)
{
    // The row points at a pointer inside the profile, so the field is the address of that slot and
    // not a record. The other three plain readers work the same way, each with the node type of
    // its slot.
    bind_plain(*static_cast<onvif_VideoSourceConfigurationNode **>(field), profile_video_source(n));
    return 0;
}

int read_plain_video_encoder(XML_NODE *n, void *field)
{
    bind_plain(*static_cast<onvif_VideoEncoder2ConfigurationNode **>(field), profile_video_encoder(n));
    return 0;
}

int read_plain_audio_source(XML_NODE *, void *field)
{
    // The content of the element is not read; that it is present is enough to give the profile
    // audio.
    bind_plain(*static_cast<onvif_AudioSourceConfigurationNode **>(field), profile_audio_source());
    return 0;
}

int read_plain_audio_encoder(XML_NODE *n, void *field)
{
    bind_plain(*static_cast<onvif_AudioEncoder2ConfigurationNode **>(field), profile_audio_encoder(n));
    return 0;
}

// A reference binds the configuration whose token equals its token
// attribute (or none when no configuration has it).
template <auto List>
using node_of = std::remove_reference_t<decltype(M().*List)>;

template <auto List>
void *find_configuration(const char *token)
{
    // Tokens are compared exactly, case included. The search sees just what is in the model
    // already, so the configuration lists must come before the profiles in the main table, or the
    // references would find nothing.
    for (auto *n = M().*List; n; n = n->next)
        if (strcmp(n->Configuration.token, token) == 0)
            return n;
    return nullptr;
}

template <auto List>
void use_configuration(void *target)
{
    // The target must come from find_configuration for the same list, as its type is assumed here.
    static_cast<node_of<List>>(target)->Configuration.UseCount++;
}

template <auto List>
const char *configuration_token(const void *target)
{
    // A profile is saved with the token alone; the configuration itself is saved in its own list
    // and found again by that token.
    return static_cast<const std::remove_pointer_t<node_of<List>> *>(target)->Configuration.token;
}

template <auto List>
constexpr xml_ref ref = {find_configuration<List>, use_configuration<List>, configuration_token<List>};

// The slot of the profile and the list of the model must hold the same node type. The reference
// works with untyped pointers, so a wrong pairing would compile and then treat one kind of
// configuration as another.
#define REF(elem, slot, list) \
    {.name = elem, .type = XO_REF, AT(onvif_profile, slot), .aux = &ref<&onvif_model::list>}

// A stream address of the profile's own, with or without the address
// parameters appended; an empty one stores nothing.
int read_stream_uri(XML_NODE *n, void *field)
{
    XML_NODE *u = xml_node_get(n, "stream_uri");
    // Answering before the extra record is asked for keeps profiles without an address from
    // getting one. The empty element that write_stream_uri produces for them comes back the same
    // way.
    if (!u || !u->text || !u->text[0])
        return 1;
    // With true the extra record is made when the profile has none yet; write_stream_uri passes
    // false, so saving does not create any.
    onvif_profile_extra *e = onvif_profile_extra_get(static_cast<onvif_profile *>(field), true);
    if (e) {
        xml_decode_text(e->stream_uri, sizeof(e->stream_uri), u->text);
        e->append_params = (int)xml_leading_int(xml_attr_value(u, "append_params"));
    }
    return 0;
}

int write_stream_uri(char *buf, int size, const void *field)
{
    const onvif_profile_extra *e = onvif_profile_extra_get(static_cast<const onvif_profile *>(field), false);
    return compose(buf, size, [e](soap_out *o) {
        // The element is written even for a profile without an address, with append_params 0 and
        // no text.
        so_fmt(o, "<stream_uri append_params=\"%d\">", e ? e->append_params : 0);
        so_text(o, e ? e->stream_uri : "");
        so_raw(o, "</stream_uri>\r\n");
    });
}

// parse_tt_PTZVector answers 1 whether or not it found a vector.
int read_preset_position(XML_NODE *n, void *field)
{
    // The 0 below counts the position as taken, so the bit 0x1 is raised for a preset that has the
    // element. Handing on the parser's 1 would leave every position marked as not given.
    parse_tt_PTZVector(n, static_cast<onvif_PTZVector *>(field));
    return 0;
}

const xml_option preset_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR, AT(onvif_PTZPresetNode, PTZPreset.token)},
    {.name = "Name", .type = XO_TEXT, .flags = XO_READ_ONLY, AT(onvif_PTZPresetNode, PTZPreset.Name)},
    {.name = "PTZPosition", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_PTZPresetNode, PTZPreset.PTZPosition),
     .aux = READER(read_preset_position), GIVEN(onvif_PTZPresetNode, PTZPreset.flags, 0x1)},
    {.name = "", .type = XO_CODEC, .flags = XO_WRITE_ONLY, AT(onvif_PTZPresetNode, PTZPreset),
     .aux = WRITER(build_tt_PTZPreset)},
    {},
};

// Presets belong to a profile, so the adder needs the owner of the list, which is the profile
// whose rows are being read. The tours below are added in the same way.
void *add_preset(void *owner, XML_NODE *, void *) { return onvif_add_PTZPreset(static_cast<onvif_profile *>(owner)); }
const xml_list preset_list = {preset_rows, 0, add_preset, nullptr, first_node<&onvif_profile::Presets>, next_node};

const xml_option tour_rows[] = {
    CODEC_RECORD(onvif_PresetTourNode, PresetTour, parse_tt_PresetTour, build_tt_PresetTour),
    {},
};

void *add_tour(void *owner, XML_NODE *, void *) { return onvif_add_PresetTour(static_cast<onvif_profile *>(owner)); }
const xml_list tour_list = {tour_rows, 0, add_tour, nullptr, first_node<&onvif_profile::PresetTours>, next_node};

// The plain forms (video_source, video_encoder, audio_source,
// audio_encoder) are read before the reference that may replace them.
const xml_option profile_rows[] = {
    {.name = "token", .type = XO_TEXT, .flags = XO_ATTR, AT(onvif_profile, token)},
    {.name = "fixed", .type = XO_BOOL, .flags = XO_ATTR | XO_WRITE_ONLY, AT(onvif_profile, fixed)},
    {.name = "Name", .type = XO_TEXT, AT(onvif_profile, Name)},
    {.name = "", .type = XO_CODEC, .offset = 0, .aux = &codec<read_stream_uri, write_stream_uri>},
    {.name = "video_source", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_profile, v_src_cfg),
     .aux = READER(read_plain_video_source)},
    REF("VideoSourceConfiguration", v_src_cfg, v_src_cfg),
    {.name = "audio_source", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_profile, a_src_cfg),
     .aux = READER(read_plain_audio_source)},
    REF("AudioSourceConfiguration", a_src_cfg, a_src_cfg),
    {.name = "video_encoder", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_profile, v_enc_cfg),
     .aux = READER(read_plain_video_encoder)},
    REF("VideoEncoderConfiguration", v_enc_cfg, v_enc_cfg),
    {.name = "audio_encoder", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_profile, a_enc_cfg),
     .aux = READER(read_plain_audio_encoder)},
    REF("AudioEncoderConfiguration", a_enc_cfg, a_enc_cfg),
    REF("VideoAnalyticsConfiguration", va_cfg, va_cfg),
    REF("PTZConfiguration", ptz_cfg, ptz_cfg),
    {.name = "Presets", .type = XO_LIST, .aux = &preset_list},
    {.name = "PresetTours", .type = XO_LIST, .aux = &tour_list},
    REF("MetadataConfiguration", metadata_cfg, metadata_cfg),
    REF("AudioOutputConfiguration", a_out_cfg, a_out_cfg),
    REF("AudioDecoderConfiguration", a_dec_cfg, a_dec_cfg),
    {},
};

// A profile without "fixed" (or with it empty) is fixed.
void *add_profile(void *, XML_NODE *n, void *)
{
    // The value has to be known when the profile is made, since the adder takes it as an argument;
    // the row named fixed is therefore for writing alone. The word true counts in any case of
    // letters, and any other text that is not empty makes the profile not fixed.
    const char *fixed = xml_attr_value(n, "fixed");
    return onvif_add_profile((!fixed || !fixed[0] || strcasecmp(fixed, "true") == 0) ? 1 : 0);
}

const xml_list profile_list = {profile_rows, 0, add_profile, nullptr, first_node<&onvif_model::profiles>, next_node};

/* ---------------------------------------------------------------- */
/* Recordings, access control, receivers                             */
/* ---------------------------------------------------------------- */

const xml_enum_name recording_status_names[] = {
    {"Initiated", 0}, {"Recording", 1}, {"Stopped", 2}, {"Removing", 3}, {"Removed", 4}, {"Unknown", 5}, {nullptr, 0},
};
// Any other text reads as Unknown; a status out of range is written as
// "Initialized" (and so reads back Unknown).
const xml_enum recording_statuses = {recording_status_names, 5, "Initialized"};

// The codec adds the tracks through its context.
int read_recording(XML_NODE *n, void *field)
{
    // The reader has a context as its first argument, which the general wrappers have no place
    // for.
    onvif_codec_ctx ctx = onvif_codec_context(nullptr);
    return parse_tt_GetRecordingsResponseItem(&ctx, n, static_cast<onvif_Recording *>(field));
}

// The times and the status are not left to the schema codec but follow it as rows of their own. A
// recording without a status reads as Unknown, the same as one with an unknown word.
const xml_option recording_rows[] = {
    {.name = "", .type = XO_CODEC, .offset = 0,
     .aux = &codec<read_recording, built<build_tt_GetRecordingsResponseItem>>},
    {.name = "EarliestRecording", .type = XO_DATETIME, AT(onvif_Recording, EarliestRecording)},
    {.name = "LatestRecording", .type = XO_DATETIME, AT(onvif_Recording, LatestRecording)},
    {.name = "RecordingStatus", .type = XO_ENUM, .flags = XO_DEFAULT, AT(onvif_Recording, RecordingStatus),
     .aux = &recording_statuses, .def_num = 5},
    {},
};

// The file alone names a recording.
void *add_recording(void *, XML_NODE *, void *)
{
    onvif_Recording *r = onvif_add_Recording();
    // The reader fills the node without a fresh record, so the token made by the adder would stay
    // when the file has none. Emptying it here prevents that.
    if (r)
        r->RecordingToken[0] = '\0';
    return r;
}

// Tracks take the recording's times.
int end_recording(void *, void *rec, int)
{
    onvif_Recording *r = static_cast<onvif_Recording *>(rec);
    // The tracks come from the first row and the times from later ones, so neither place could do
    // this while reading; the end of the element is the first moment when both are there. Any
    // times a track had by then are overwritten.
    for (onvif_Track *tr = r->Tracks; tr; tr = tr->next) {
        tr->DataFrom = r->EarliestRecording;
        tr->DataTo = r->LatestRecording;
    }
    return 1;
}

const xml_list recording_list = {recording_rows, 0, add_recording, end_recording, first_node<&onvif_cfg::Recordings>,
                                 next_node};

// The reader takes the token and the configuration one by one, while the schema writer produces
// the whole entry. The parsed reader works on the configuration that the adder has made.
const xml_option recording_job_rows[] = {
    {.name = "JobToken", .type = XO_TEXT, .flags = XO_READ_ONLY, AT(onvif_RecordingJobNode, RecordingJob.JobToken)},
    {.name = "JobConfiguration", .type = XO_CODEC, .flags = XO_READ_ONLY,
     AT(onvif_RecordingJobNode, RecordingJob.JobConfiguration), .aux = READER(parsed<parse_tt_RecordingJobConfiguration>)},
    {.name = "", .type = XO_CODEC, .flags = XO_WRITE_ONLY, AT(onvif_RecordingJobNode, RecordingJob),
     .aux = WRITER(build_tt_GetRecordingJobsResponseItem)},
    {},
};
const xml_list recording_job_list = node_list<onvif_add_RecordingJob, &onvif_cfg::RecordingJobs>(recording_job_rows);

const xml_option door_rows[] = {
    CODEC_RECORD(onvif_DoorNode, Door, parse_tdc_Door, build_tdc_Door),
    {.name = "DoorState", .type = XO_CODEC, AT(onvif_DoorNode, DoorState),
     .aux = CODEC_INTO(parse_tdc_DoorState, build_tdc_DoorState)},
    {},
};
const xml_list door_list = node_list<onvif_add_Door, &onvif_model::doors>(door_rows);

// The description is written just when its bit 0x1 is set, so an area without one stays without
// one instead of getting an empty text.
const xml_option area_rows[] = {
    TOKEN_ATTR(onvif_AreaNode, Area),
    {.name = "", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_AreaNode, Area), .aux = READER(fresh<parse_tac_Area>)},
    {.name = "tac:Name", .type = XO_TEXT, .flags = XO_WRITE_ONLY, AT(onvif_AreaNode, Area.Name)},
    {.name = "tac:Description", .type = XO_TEXT, .flags = XO_WRITE_ONLY | XO_IF_GIVEN,
     AT(onvif_AreaNode, Area.Description), GIVEN(onvif_AreaNode, Area.flags, 0x1)},
    {},
};
const xml_list area_list = node_list<onvif_add_Area, &onvif_model::areas>(area_rows);

// Reading uses the full record but writing the shorter info form, so the authentication profile
// token has a row of its own to be saved. It also reads, and must stay behind the codec row that
// replaces the record.
const xml_option access_point_rows[] = {
    CODEC_RECORD(onvif_AccessPointNode, AccessPoint, parse_tac_AccessPoint, build_tac_AccessPointInfo),
    {.name = "tac:AuthenticationProfileToken", .type = XO_TEXT,
     AT(onvif_AccessPointNode, AccessPoint.AuthenticationProfileToken)},
    {.name = "Enabled", .type = XO_FLAG, .flags = XO_DEFAULT, AT(onvif_AccessPointNode, state), .bit = 0x1},
    {},
};
const xml_list access_point_list = node_list<onvif_add_AccessPoint, &onvif_model::access_points>(access_point_rows);

const xml_option credential_rows[] = {
    CODEC_RECORD(onvif_CredentialNode, Credential, parse_tcr_Credential, build_tcr_Credential),
    {.name = "State", .type = XO_CODEC, AT(onvif_CredentialNode, State),
     .aux = CODEC_INTO(parse_tcr_CredentialState, build_tcr_CredentialState)},
    {},
};
const xml_list credential_list = node_list<onvif_add_Credential, &onvif_cfg::Credentials>(credential_rows);

// The white and black lists are single elements holding Identifier
// entries, written even when empty so that emptying a list survives a
// restart.
int write_identifiers(char *buf, int size, const void *field)
{
    // The field is the head pointer of the list, so what arrives is the address of that pointer.
    // An empty list adds nothing between the tags of the element.
    const onvif_CredentialIdentifierItem *head = *static_cast<onvif_CredentialIdentifierItem *const *>(field);
    return compose(buf, size, [head](soap_out *o) {
        for (const onvif_CredentialIdentifierItem *i = head; i; i = i->next) {
            so_raw(o, "<Identifier>\r\n");
            SO_FRAG(o, build_tcr_CredentialIdentifierItem, i);
            so_raw(o, "</Identifier>\r\n");
        }
    });
}

int read_identifiers(XML_NODE *n, void *field)
{
    // The parser gets the address of the head, so that it can hang the entries it makes on the
    // list.
    return parse_tcr_CredentialIdentifierItem(n, static_cast<onvif_CredentialIdentifierItem **>(field));
}

constexpr const xml_codec *identifier_list = &codec<read_identifiers, write_identifiers>;

const xml_option access_profile_rows[] = {
    CODEC_RECORD(onvif_AccessProfileNode, AccessProfile, parse_tar_AccessProfile, build_tar_AccessProfile),
    {},
};
const xml_list access_profile_list = node_list<onvif_add_AccessProfile, &onvif_cfg::AccessProfiles>(access_profile_rows);

const xml_option schedule_rows[] = {
    CODEC_RECORD(onvif_ScheduleNode, Schedule, parse_tsc_Schedule, build_tsc_Schedule),
    {},
};
const xml_list schedule_list = node_list<onvif_add_Schedule, &onvif_cfg::Schedules>(schedule_rows);

const xml_option special_day_group_rows[] = {
    CODEC_RECORD(onvif_SpecialDayGroupNode, SpecialDayGroup, parse_tsc_SpecialDayGroup, build_tsc_SpecialDayGroup),
    {},
};
const xml_list special_day_group_list =
    node_list<onvif_add_SpecialDayGroup, &onvif_cfg::SpecialDayGroups>(special_day_group_rows);

const xml_option receiver_rows[] = {
    {.name = "Token", .type = XO_TEXT, .flags = XO_READ_ONLY, AT(onvif_ReceiverNode, Receiver.Token)},
    {.name = "Configuration", .type = XO_CODEC, .flags = XO_READ_ONLY, AT(onvif_ReceiverNode, Receiver.Configuration),
     .aux = READER(parsed<parse_tt_ReceiverConfiguration>)},
    {.name = "", .type = XO_CODEC, .flags = XO_WRITE_ONLY, AT(onvif_ReceiverNode, Receiver),
     .aux = WRITER(build_tt_Receiver)},
    {},
};
const xml_list receiver_list = node_list<onvif_add_Receiver, &onvif_model::receivers>(receiver_rows);

/* ---------------------------------------------------------------- */
/* Key store and TLS                                                 */
/* ---------------------------------------------------------------- */

// The store's own identifier stays when the file gives none.
template <auto Parse, auto Id>
int keep_id(XML_NODE *n, void *field)
{
    auto *rec = static_cast<record_of<Parse> *>(field);
    // The identifier is set aside because the reader works directly on the node that the store has
    // made. Unlike read_fresh this does not clear the record first, and just the identifier is put
    // back.
    char id[ONVIF_SECURITY_ID_LEN];
    str_copy(id, rec->*Id);
    Parse(n, rec);
    if (!(rec->*Id)[0])
        str_copy(rec->*Id, id);
    return 0;
}

// A key text whole, in an allocation of its own.
template <auto Text, auto Len>
int read_key_text(XML_NODE *n, void *field)
{
    // An empty element leaves the pointer as the adder set it. write_key_text produces such an
    // element for a key without this part, so the state survives a save.
    if (!n->text || !n->text[0])
        return 1;
    auto *k = static_cast<onvif_KeyNode *>(field);
    // Decoding can shorten a text but not lengthen it, so the size of the raw text is enough. For
    // "a&amp;b" 8 bytes are set aside, and the decoded text "a&b" needs 4.
    size_t size = strlen(n->text) + 1;
    char *buf = (char *)malloc(size);
    if (!buf)
        return 1;
    // The length is that of the decoded text, 3 in the example above, and not that of the raw one.
    // The node owns the memory from here on, and it came from malloc, so it has to be released
    // with free.
    k->*Len = xml_decode_text(buf, (int)size, n->text);
    k->*Text = buf;
    return 0;
}

template <auto Text>
int write_key_text(char *buf, int size, const void *field)
{
    const char *t = static_cast<const onvif_KeyNode *>(field)->*Text;
    return compose(buf, size, [t](soap_out *o) { so_text(o, t ? t : ""); });
}

template <auto Text, auto Len>
constexpr xml_codec key_text = {read_key_text<Text, Len>, write_key_text<Text>};

// The key texts are written without line ends around them: they are taken whole on reading, and an
// added line break would become part of the key.
const xml_option key_rows[] = {
    {.name = "", .type = XO_CODEC, AT(onvif_KeyNode, Key),
     .aux = &codec<keep_id<parse_tas_KeyAttribute, &onvif_KeyAttribute::KeyID>, built<build_tas_KeyAttribute>>},
    {.name = "publickey", .type = XO_CODEC, .flags = XO_INLINE, .offset = 0,
     .aux = &key_text<&onvif_KeyNode::publickey, &onvif_KeyNode::publickey_len>},
    {.name = "privatekey", .type = XO_CODEC, .flags = XO_INLINE, .offset = 0,
     .aux = &key_text<&onvif_KeyNode::privatekey, &onvif_KeyNode::privatekey_len>},
    {},
};
const xml_list key_list = node_list<onvif_add_Key, &onvif_cfg::Keys>(key_rows);

// A passphrase that does not fit its field is not kept cut: that would be
// a different secret. It is read aside and only then added.
const xml_option passphrase_rows[] = {
    {.name = "tas:PassphraseID", .type = XO_TEXT, .flags = XO_INLINE, AT(onvif_PassphraseNode, PassphraseID)},
    {.name = "tas:Alias", .type = XO_TEXT, .flags = XO_INLINE | XO_IF_GIVEN, AT(onvif_PassphraseNode, Alias),
     GIVEN(onvif_PassphraseNode, alias_present, 0x1)},
    {.name = "Passphrase", .type = XO_TEXT, .flags = XO_INLINE | XO_WHOLE, AT(onvif_PassphraseNode, Passphrase)},
    {},
};

int end_passphrase(void *, void *rec, int taken)
{
    // The rows have filled a temporary record, so nothing is in the store yet and a refused
    // passphrase leaves no trace there. The message for it gives the limit but not the text.
    onvif_PassphraseNode *read = static_cast<onvif_PassphraseNode *>(rec);
    if (!taken) {
        log_fn(LOG_LVL_ERROR, "passphrase longer than 63 characters skipped\r\n");
    } else if (onvif_PassphraseNode *p = onvif_add_Passphrase()) {
        // The identifier made by the adder stays when the file has none. The other values are
        // copied in either case.
        if (read->PassphraseID[0])
            str_copy(p->PassphraseID, read->PassphraseID);
        p->alias_present = read->alias_present;
        str_copy(p->Alias, read->Alias);
        str_copy(p->Passphrase, read->Passphrase);
    }
    // The temporary record held the secret in plain text and is wiped on both paths.
    // explicit_bzero is used because an ordinary memset on memory that is not read again may be
    // optimised away.
    explicit_bzero(read->Passphrase, sizeof(read->Passphrase));
    return 1;
}

// Reading goes through a temporary record of this size, while writing walks the real list, so the
// record must be the same node type in both directions.
const xml_list passphrase_list = {passphrase_rows, sizeof(onvif_PassphraseNode), read_into_scratch, end_passphrase,
                                  first_node<&onvif_cfg::Passphrases>, next_node};

const xml_option certificate_rows[] = {
    {.name = "", .type = XO_CODEC, AT(onvif_CertificateNode, Certificate),
     .aux = &codec<keep_id<parse_tas_X509Certificate, &onvif_X509Certificate::CertificateID>,
                   built<build_tas_X509Certificate>>},
    {},
};
const xml_list certificate_list = node_list<onvif_add_Certificate, &onvif_cfg::Certificates>(certificate_rows);

// The identifier lies outside the schema's record and is an attribute of the element, so it has a
// row that reads and writes it directly.
const xml_option certification_path_rows[] = {
    {.name = "CertificationPathID", .type = XO_TEXT, .flags = XO_ATTR,
     AT(onvif_CertificationPathNode, CertificationPathID)},
    {.name = "", .type = XO_CODEC, AT(onvif_CertificationPathNode, CertificationPath),
     .aux = CODEC_INTO(parse_tas_CertificationPath, build_tas_CertificationPath)},
    {},
};
const xml_list certification_path_list =
    node_list<onvif_add_CertificationPath, &onvif_cfg::CertificatePaths>(certification_path_rows);

// Up to four slots, filled in file order; reading stops at the first
// element without text.
template <auto Slots>
void *next_free_slot(void *owner, XML_NODE *, void *)
{
    // The slot itself is handed out as the record, so the one row with offset 0 writes the text
    // straight into it. A slot counts as taken once it has text; when all are in use the result is
    // null.
    for (auto &s : static_cast<onvif_security_cfg *>(owner)->*Slots)
        if (!s[0])
            return s;
    return nullptr;
}

// Passing on the result is what ends the list: an element without text gives 0 here, where the
// other end functions answer 1 to carry on. The slot it was given stays empty.
int end_slot(void *, void *, int taken) { return taken; }

template <auto Slots>
const void *first_text_slot(const void *owner)
{
    // Empty slots are passed over, so those in use are written one after another and fill the
    // first slots when they are read back.
    for (const auto &s : static_cast<const onvif_security_cfg *>(owner)->*Slots)
        if (s[0])
            return s;
    return nullptr;
}

template <auto Slots>
const void *next_text_slot(const void *owner, const void *item)
{
    const auto &a = static_cast<const onvif_security_cfg *>(owner)->*Slots;
    // The cast makes the text a pointer to a whole slot, so adding 1 moves by one slot and not by
    // one character.
    for (auto *s = static_cast<const char(*)[sizeof(a[0])]>(item) + 1; s < a + sizeof(a) / sizeof(a[0]); s++)
        if ((*s)[0])
            return s;
    return nullptr;
}

// The size of a slot is taken through a null pointer inside sizeof, where the expression is not
// evaluated and nothing is read. It gives each table the limit of its own array, so longer texts
// cannot run into the next slot.
template <auto Slots>
constexpr xml_option slot_rows[] = {
    {.name = "", .type = XO_TEXT, .flags = XO_REQUIRED, .offset = 0,
     .size = sizeof((static_cast<onvif_security_cfg *>(nullptr)->*Slots)[0])},
    {},
};

template <auto Slots>
constexpr xml_list slot_list = {slot_rows<Slots>, 0, next_free_slot<Slots>, end_slot, first_text_slot<Slots>,
                                next_text_slot<Slots>};

// Both lists repeat their element directly inside the security element, one for each slot in use,
// and get that record as their owner.
const xml_option security_rows[] = {
    {.name = "tlsversion", .type = XO_LIST, .aux = &slot_list<&onvif_security_cfg::tlsversion>},
    {.name = "certpathid", .type = XO_LIST, .aux = &slot_list<&onvif_security_cfg::certpathid>},
    {.name = "curcertpathid", .type = XO_TEXT, .flags = XO_NAME_WHOLE | XO_IF_TEXT,
     AT(onvif_security_cfg, curcertpathid)},
    {},
};

/* ---------------------------------------------------------------- */
/* Scopes and events                                                 */
/* ---------------------------------------------------------------- */

const xml_enum_name scope_def_names[] = {{"Fixed", 0}, {"Configurable", 1}, {nullptr, 0}};
// An unknown word reads as Configurable, the same as a scope without a definition.
const xml_enum scope_defs = {scope_def_names, 1, nullptr};

const xml_option scope_rows[] = {
    {.name = "tt:ScopeDef", .type = XO_ENUM, .flags = XO_DEFAULT, AT(onvif_scope, type), .aux = &scope_defs, .def_num = 1},
    {.name = "tt:ScopeItem", .type = XO_TEXT, .flags = XO_REQUIRED, AT(onvif_scope, item)},
    {},
};

// A scope is its element's own text (configurable) or a ScopeDef and a
// ScopeItem. Any scope element means the file gives the scopes.
void *begin_scope(void *, XML_NODE *n, void *scratch)
{
    // The flag is raised before anything is checked. An empty scope element counts too, which is
    // what the entry from write_no_scopes relies on.
    C().flags |= ONVIF_CFG_GIVEN_SCOPE;
    if (!n->text || !n->text[0])
        return scratch;
    char item[sizeof(onvif_scope::item)];
    // The older form has the text directly in the element. It is added at once as a configurable
    // scope, and the null below says that there is no record left for the rows to fill.
    xml_decode_text(item, sizeof(item), n->text);
    onvif_add_scope(item, 0);
    return nullptr;
}

int end_scope(void *, void *rec, int taken)
{
    const onvif_scope *s = static_cast<const onvif_scope *>(rec);
    // An element can be taken with an empty item, which must not use up a slot. The type is turned
    // round for the adder: 0 stands for Fixed in the file's table, and the adder gets 1 for it.
    if (taken && s->item[0])
        onvif_add_scope(s->item, s->type == 0);
    return 1;
}

const xml_list scope_list = {scope_rows, sizeof(onvif_scope), begin_scope, end_scope,
                             first_slot<&onvif_model::scopes, &onvif_scope::item>,
                             next_slot<&onvif_model::scopes, &onvif_scope::item>};

// A table a client emptied is saved as one scope without an item: read
// back, it gives the scopes (none), so the default ones are not put back.
int write_no_scopes(char *buf, int size, const void *)
{
    // The list row before this one has written the scopes in use, so a single one is enough to add
    // nothing here.
    for (const onvif_scope &s : M().scopes)
        if (s.item[0])
            return 0;
    return compose(buf, size, [](soap_out *o) { so_raw(o, "<scope>\r\n</scope>\r\n"); });
}

// The offsets count from the configuration, because the event row passes it on with offset 0; the
// renew interval therefore goes through the model member.
const xml_option event_rows[] = {
    {.name = "renew_interval", .type = XO_INT, AT(onvif_cfg, model.renew_interval)},
    {.name = "simulate_enable", .type = XO_SWITCH, AT(onvif_cfg, flags), .bit = ONVIF_CFG_SIMULATE},
    {},
};

#define LIST(elem, list) {.name = elem, .type = XO_LIST, .aux = &list}
#define EXACT_LIST(elem, list) {.name = elem, .type = XO_LIST, .flags = XO_EXACT, .aux = &list}
// All switches are bits of one flags word, which also holds the marks for what the file has given.
// A new switch needs a bit that neither of them uses.
#define SWITCH(elem, flag) {.name = elem, .type = XO_SWITCH, AT(onvif_cfg, flags), .bit = flag}

} // namespace

// The rows are worked through in this order. The older server_port is read before http_port, which
// goes into the same field and wins when both are given; just http_port is saved. The
// configuration lists stand before the profiles, which look them up by token, and the row for an
// empty scope table follows the scopes. The empty row at the end closes the table.
const xml_option onvif_cfg_rows[] = {
    {.name = "server_ip", .type = XO_TEXT, AT(onvif_cfg, server_ip)},
    {.name = "server_port", .type = XO_U16, .flags = XO_READ_ONLY, AT(onvif_cfg, http_port)},
    SWITCH("http_enable", ONVIF_CFG_HTTP),
    {.name = "http_port", .type = XO_U16, AT(onvif_cfg, http_port)},
    SWITCH("https_enable", ONVIF_CFG_HTTPS),
    {.name = "https_port", .type = XO_U16, AT(onvif_cfg, https_port)},
    {.name = "cert_file", .type = XO_TEXT, AT(onvif_cfg, cert_file)},
    {.name = "key_file", .type = XO_TEXT, AT(onvif_cfg, key_file)},
    {.name = "http_max_users", .type = XO_INT, AT(onvif_cfg, http_max_users)},
    SWITCH("ipv6_enable", ONVIF_CFG_IPV6),
    SWITCH("need_auth", ONVIF_CFG_NEED_AUTH),
    SWITCH("log_enable", ONVIF_CFG_LOG),
    {.name = "log_level", .type = XO_INT, AT(onvif_cfg, log_level)},
    {.name = "snapshot", .type = XO_TEXT, .flags = XO_READ_ONLY | XO_DEFAULT, AT(onvif_cfg, snapshot),
     .def_text = "snapshot.jpg"},
    {.name = "EndpointReference", .type = XO_TEXT, AT(onvif_cfg, EndpointReference)},
    {.name = "information", .type = XO_CHILD, AT(onvif_cfg, information), .aux = information_rows,
     GIVEN(onvif_cfg, flags, ONVIF_CFG_GIVEN_INFO)},
    EXACT_LIST("user", user_list),
    {.name = "RemoteUser", .type = XO_CHILD, AT(onvif_cfg, RemoteUser), .aux = remote_user_rows},
    {.name = "SystemDateTime", .type = XO_CHILD, AT(onvif_cfg, SystemDateTime), .aux = date_time_rows,
     GIVEN(onvif_cfg, flags, ONVIF_CFG_GIVEN_DATETIME)},
    {.name = "network", .type = XO_CHILD, AT(onvif_cfg, network), .aux = network_rows},
    {.name = "", .type = XO_CODEC, .offset = 0, .aux = &codec<read_hashing, write_hashing>},
    LIST("VideoSources", video_source_list),
    LIST("VideoSourceConfigurations", vsc_list),
    LIST("VideoEncoderConfigurations", vec_list),
    LIST("trt:AudioSources", audio_source_list),
    LIST("AudioSourceConfigurations", asc_list),
    LIST("AudioEncoderConfigurations", aec_list),
    LIST("AudioDecoderConfigurations", adc_list),
    LIST("OSDConfigurations", osd_list),
    LIST("MetadataConfigurations", metadata_list),
    LIST("Masks", mask_list),
    LIST("VideoAnalyticsConfigurations", analytics_list),
    LIST("PTZNodes", ptz_node_list),
    LIST("PTZConfigurations", ptz_cfg_list),
    LIST("VideoOutputs", video_output_list),
    LIST("VideoOutputConfigurations", voc_list),
    LIST("AudioOutputs", audio_output_list),
    LIST("AudioOutputConfigurations", aoc_list),
    LIST("RelayOutputs", relay_output_list),
    LIST("DigitalInputs", digital_input_list),
    LIST("SerialPorts", serial_port_list),
    EXACT_LIST("profile", profile_list),
    EXACT_LIST("Recordings", recording_list),
    EXACT_LIST("RecordingJobs", recording_job_list),
    {.name = "replay_session_timeout", .type = XO_INT, AT(onvif_cfg, replay_session_timeout)},
    EXACT_LIST("Doors", door_list),
    EXACT_LIST("Areas", area_list),
    EXACT_LIST("AccessPoints", access_point_list),
    EXACT_LIST("Credentials", credential_list),
    // The white list's element name is misspelt in the files the device has
    // always written; it is kept so.
    {.name = "CredentialWhiltlists", .type = XO_CODEC, AT(onvif_cfg, CredentialWhitelist), .aux = identifier_list},
    {.name = "CredentialBlacklists", .type = XO_CODEC, AT(onvif_cfg, CredentialBlacklist), .aux = identifier_list},
    EXACT_LIST("AccessProfiles", access_profile_list),
    EXACT_LIST("Schedules", schedule_list),
    // Without line ends, as the files written so far have them.
    {.name = "SpecialDayGroups", .type = XO_LIST, .flags = XO_EXACT | XO_INLINE, .aux = &special_day_group_list},
    EXACT_LIST("Receivers", receiver_list),
    {.name = "IPAddressFilter", .type = XO_CODEC, AT(onvif_cfg, IPAddressFilter),
     .aux = CODEC_INTO(parse_tt_IPAddressFilter, build_tt_IPAddressFilter)},
    EXACT_LIST("Keys", key_list),
    EXACT_LIST("Passphrases", passphrase_list),
    EXACT_LIST("Certificates", certificate_list),
    EXACT_LIST("CertificatePaths", certification_path_list),
    {.name = "security", .type = XO_CHILD, AT(onvif_cfg, security), .aux = security_rows},
    EXACT_LIST("scope", scope_list),
    {.name = "", .type = XO_CODEC, .flags = XO_WRITE_ONLY, .offset = 0, .aux = &codec<nullptr, write_no_scopes>},
    {.name = "event", .type = XO_CHILD, .offset = 0, .aux = event_rows},
    {},
};
