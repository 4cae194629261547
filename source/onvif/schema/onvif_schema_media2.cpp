// Media2 vocabulary: profiles with their configurations selected by type,
// the Configurations lists (one list rule, one table of kinds), the media2
// options replies, masks, and the tr2 replies.

#include "onvif/schema/onvif_schema_engine.h"

#include <string.h>
#include <strings.h>

#include "foundation/log.h"
#include "foundation/str_util.h"

/*************************************************************************
 * Readers
 *************************************************************************/

typedef onvif_ConfigurationRef CREF;
// The Type row has no flag, while the Token row names bit 0x1 of flags, the same bit this
// vocabulary uses elsewhere to mark an optional value. A profile member can thus be addressed by
// kind alone or by kind and token.
static const onvif_field g_cref_fields[] = {
    F_TEXT(CREF, "Type", Type),
    FB_TEXT(CREF, "Token", Token, flags, 0x1),
    F_END};

int parse_tr2_ConfigurationRef(XML_NODE *p_node, onvif_ConfigurationRef *p_req)
{
    return onvif_read_fields(p_node, p_req, g_cref_fields);
}

// Fills the filter that build_tr2_GetProfiles_rly and build_tr2_ConfigurationSet act on. Flags are
// only ORed in and sizeType is used as the append position, so the request has to arrive zeroed.
// Otherwise old bits and counts mix with the new ones.
int parse_tr2_GetProfiles(XML_NODE *p_node, onvif_GetProfilesRequest *p_req)
{
    // A missing body counts as a request without filters, not as an error, so the caller goes on
    // with the defaults in p_req.
    if (!p_node)
        return 0;
    // Bit 0x1 is what tells the reply builder to look up a single profile. Without it Token is
    // ignored and the profiles are listed in full.
    if (rd_text(p_node, "Token", p_req->Token, sizeof(p_req->Token)))
        p_req->flags |= 0x1;
    // Type may repeat. At most ten names are kept, each decoded into a 32-byte slot, and the size
    // test comes before the post-increment below, so the highest index written is 9. Further names
    // are dropped without an error.
    for (XML_NODE *n = xml_node_get(p_node, "Type"); n && n->text && p_req->sizeType < 10; n = xml_node_next_same(n))
        xml_decode_text(p_req->Type[p_req->sizeType++], 32, n->text);
    return 0;
}

// Reads the profile token, an optional new name and up to ten configuration references. As in the
// GetProfiles reader, the count and the flags build on what p_req already holds, so it has to
// start zeroed.
int parse_tr2_AddConfiguration(XML_NODE *p_node, onvif_AddConfigurationRequest *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "ProfileToken", p_req->ProfileToken, sizeof(p_req->ProfileToken));
    // The flag separates a request that carries a Name from one that leaves it out, which the
    // contents of the buffer alone would not show.
    if (rd_text(p_node, "Name", p_req->Name, sizeof(p_req->Name)))
        p_req->flags |= 0x1;
    // Each reference is read straight into the next array slot. The slot is counted whatever the
    // nested reader returns, and references past the tenth are ignored.
    for (XML_NODE *n = xml_node_get(p_node, "Configuration"); n && p_req->sizeConfiguration < 10; n = xml_node_next_same(n))
        parse_tr2_ConfigurationRef(n, &p_req->Configuration[p_req->sizeConfiguration++]);
    return 0;
}

// Reads a mask into the same record that build_tr2_Mask later writes. The token is an attribute of
// the element, while the configuration token, shape, type and enabled state are child elements.
int parse_tr2_Mask(XML_NODE *p_node, onvif_Mask *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "@token", p_req->token, sizeof(p_req->token));
    rd_text(p_node, "ConfigurationToken", p_req->ConfigurationToken, sizeof(p_req->ConfigurationToken));
    // The path finds the first Point inside Polygon and the loop then walks its siblings of the
    // same name. The limit of 100 matches the one in build_tr2_Mask, so a polygon that was
    // accepted can be written back whole.
    for (XML_NODE *n = xml_node_path(p_node, "Polygon/Point"); n && p_req->sizePolygon < 100; n = xml_node_next_same(n))
        parse_tt_Vector2D(n, &p_req->Polygon[p_req->sizePolygon++]);
    rd_text(p_node, "Type", p_req->Type, sizeof(p_req->Type));
    // Colour has two levels of presence. Bit 0x1 of flags says there is a Color element at all,
    // and bit 0x1 of ColorFlags says that it also named a colour space. The writer tests them in
    // the same nesting.
    if (XML_NODE *c = xml_node_get(p_node, "Color")) {
        p_req->flags |= 0x1;
        rd_float(c, "@X", &p_req->X);
        rd_float(c, "@Y", &p_req->Y);
        rd_float(c, "@Z", &p_req->Z);
        if (rd_text(c, "@Colorspace", p_req->Colorspace, sizeof(p_req->Colorspace)))
            p_req->ColorFlags |= 0x1;
    }
    rd_bool(p_node, "Enabled", &p_req->Enabled);
    return 0;
}

/*************************************************************************
 * Fragments
 *************************************************************************/

static void range2f(soap_out *o, const char *tag, const onvif_FloatRange *r)
{
    so_fmt(o, "<tt:%s><tt:Min>%0.2f</tt:Min><tt:Max>%0.2f</tt:Max></tt:%s>", tag, r->Min, r->Max, tag);
}

// Integer twin of range2f. The tag goes into the format twice, for the opening and the closing
// element, and without a prefix, because the tt prefix is part of the format string. Passing a
// name that already has a prefix would double it.
static void range_i(soap_out *o, const char *tag, const onvif_IntRange *r)
{
    so_fmt(o, "<tt:%s><tt:Min>%d</tt:Min><tt:Max>%d</tt:Max></tt:%s>", tag, r->Min, r->Max, tag);
}

// Writes the inner part only and leaves the enclosing element to the caller, since OSD colours
// wrap it in a tt element and mask options in a tr2 one. Listed colours come first, then the
// colour space ranges.
int build_tt_ColorOptions(char *p_buf, int mlen, const onvif_ColorOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // The stored count is not relied on alone: the second test keeps the index inside ten entries
    // even if sizeColorList is larger. The other list loops in these builders follow the same
    // pattern.
    for (uint32_t i = 0; i < p->sizeColorList && i < 10; i++) {
        const auto &c = p->ColorList[i];
        // The element is left open here so that the optional Colorspace attribute can still be
        // added. The raw text after the test closes it, and nothing but attributes may be written
        // in between.
        so_fmt(&o, "<tt:ColorList X=\"%0.2f\" Y=\"%0.2f\" Z=\"%0.2f\"", c.X, c.Y, c.Z);
        if (c.flags & 0x1)
            so_attr(&o, "Colorspace", c.Colorspace);
        so_raw(&o, " />");
    }
    for (uint32_t i = 0; i < p->sizeColorspaceRange && i < 10; i++) {
        const auto &c = p->ColorspaceRange[i];
        so_raw(&o, "<tt:ColorspaceRange>");
        range2f(&o, "X", &c.X);
        range2f(&o, "Y", &c.Y);
        range2f(&o, "Z", &c.Z);
        so_elem(&o, "tt:Colorspace", c.Colorspace);
        so_raw(&o, "</tt:ColorspaceRange>");
    }
    return so_end(&o);
}

// Both parts are optional and have their own bit: 0x1 for the colour choices, 0x2 for the
// transparency range. With neither set the result is an empty fragment, and the caller's enclosing
// element stays empty.
int build_tt_OSDColorOptions(char *p_buf, int mlen, const onvif_OSDColorOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:Color>");
        SO_FRAG(&o, build_tt_ColorOptions, &p->Color);
        so_raw(&o, "</tt:Color>");
    }
    if (p->flags & 0x2)
        range_i(&o, "Transparent", &p->Transparent);
    return so_end(&o);
}

int build_tt_OSDTextOptions(char *p_buf, int mlen, const onvif_OSDTextOptions *t)
{
    // The position in this array is the bit number in flags: 0x1 is Plain, 0x2 Date, 0x4 Time and
    // 0x8 DateAndTime. For flags 0x5 the loop below writes Plain and Time. Reordering the names
    // would silently change what stored flags mean.
    static const char *const names[] = {"Plain", "Date", "Time", "DateAndTime"};
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:TextOption>");
    for (int i = 0; i < 4; i++)
        if (t->flags & (1u << i))
            so_fmt(&o, "<tt:Type>%s</tt:Type>", names[i]);
    // Bits from 0x10 upwards mark the presence of optional parts, unlike the four low bits, which
    // are values themselves. A new text type therefore cannot simply take the next bit.
    if (t->flags & 0x10)
        range_i(&o, "FontSizeRange", &t->FontSizeRange);
    for (uint32_t i = 0; i < t->sizeDateFormat && i < 10; i++)
        so_elem(&o, "tt:DateFormat", t->DateFormat[i]);
    for (uint32_t i = 0; i < t->sizeTimeFormat && i < 10; i++)
        so_elem(&o, "tt:TimeFormat", t->TimeFormat[i]);
    if (t->flags & 0x20) {
        so_raw(&o, "<tt:FontColor>");
        SO_FRAG(&o, build_tt_OSDColorOptions, &t->FontColor);
        so_raw(&o, "</tt:FontColor>");
    }
    if (t->flags & 0x40) {
        so_raw(&o, "<tt:BackgroundColor>");
        SO_FRAG(&o, build_tt_OSDColorOptions, &t->BackgroundColor);
        so_raw(&o, "</tt:BackgroundColor>");
    }
    so_raw(&o, "</tt:TextOption>");
    return so_end(&o);
}

// Writes the body of a mask without its token, because build_tr2_GetMasks_rly puts that on the
// enclosing element as an attribute. A caller that wraps this body itself has to do the same.
int build_tr2_Mask(char *p_buf, int mlen, const onvif_Mask *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tr2:ConfigurationToken", p->ConfigurationToken);
    so_raw(&o, "\r\n<tr2:Polygon>\r\n");
    for (uint32_t i = 0; i < p->sizePolygon && i < 100; i++)
        so_fmt(&o, "<tt:Point x=\"%0.2f\" y=\"%0.2f\" />\r\n", p->Polygon[i].x, p->Polygon[i].y);
    so_raw(&o, "</tr2:Polygon>\r\n");
    so_elem(&o, "tr2:Type", p->Type);
    so_raw(&o, "\r\n");
    // The colour is written only if one was stored. Its attributes are appended to the still open
    // element, each under its own bit of ColorFlags, before the element is closed.
    if (p->flags & 0x1) {
        so_fmt(&o, "<tr2:Color X=\"%0.2f\" Y=\"%0.2f\" Z=\"%0.2f\"", p->X, p->Y, p->Z);
        if (p->ColorFlags & 0x1)
            so_attr(&o, "Colorspace", p->Colorspace);
        if (p->ColorFlags & 0x2)
            so_attr_float(&o, "Likelihood", "%0.2f", p->Likelihood);
        so_raw(&o, " />\r\n");
    }
    so_fmt(&o, "<tr2:Enabled>%s</tr2:Enabled>\r\n", so_bool_str(p->Enabled));
    return so_end(&o);
}

// Describes one encoding with its bit rates and sample rates. Both lists are written even when
// their count is 0, as empty elements. The encoder and the decoder options replies share this
// layout through aenc_options.
int build_tt_AudioEncoder2ConfigurationOptions(char *p_buf, int mlen, const onvif_AudioEncoder2ConfigurationOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:Encoding", p->Encoding);
    so_raw(&o, "\r\n<tt:BitrateList>\r\n");
    for (uint32_t i = 0; i < p->BitrateList.count && i < 10; i++)
        so_fmt(&o, "<tt:Items>%d</tt:Items>\r\n", p->BitrateList.Items[i]);
    so_raw(&o, "</tt:BitrateList>\r\n<tt:SampleRateList>\r\n");
    for (uint32_t i = 0; i < p->SampleRateList.count && i < 10; i++)
        so_fmt(&o, "<tt:Items>%d</tt:Items>\r\n", p->SampleRateList.Items[i]);
    so_raw(&o, "</tt:SampleRateList>\r\n");
    return so_end(&o);
}

/*************************************************************************
 * Configuration kinds: one row per kind drives the profile configuration
 * set and the Get*Configurations list replies.
 *************************************************************************/

struct cfg_kind {
    // Doubles as the name a client puts in Type and, after the tr2 prefix, as the element name in
    // a profile's configuration set, so changing it alters both request matching and output.
    const char *type;           // media2 kind name
    const char *resp;           // list reply element (without prefix and "Response")
    // Offset of a pointer field, read back by model_list. It has to name the head of a list whose
    // nodes satisfy NODE_LAYOUT, since the type is lost at this point.
    size_t list_off;            // list head in onvif_model
    // Offset of the profile's pointer to its one bound node, read by profile_node. Null there
    // means that the profile has no configuration of this kind.
    size_t profile_off;         // bound node in onvif_profile
    // Takes the configuration record, not the list node, and the complete prefixed tag. The tag is
    // a parameter because the same record is named after its kind inside a profile but
    // tr2:Configurations in a list reply.
    void (*write)(soap_out *o, const void *cfg, const char *tag);   // writes <tag attrs>body</tag>
};

// This is the pattern for the writers below: open the element without closing its start tag, add
// attributes, close the start tag, then write the body and the end tag. An attribute added after
// the closing bracket would end up as text in the body.
static void vsc_write(soap_out *o, const void *c, const char *tag)
{
    const auto *v = (const onvif_VideoSourceConfiguration *)c;
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", v->token);
    so_raw(o, ">");
    onvif_write_vsc_body(o, v);
    so_fmt(o, "</%s>", tag);
}

static void asc_write(soap_out *o, const void *c, const char *tag)
{
    const auto *a = (const onvif_AudioSourceConfiguration *)c;
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", a->token);
    so_raw(o, ">");
    onvif_write_asc_body(o, a);
    so_fmt(o, "</%s>", tag);
}

// The video encoder element of media2; `profile_names` spells SP and ASP out
// as GetProfiles does.
static void venc_write_as(soap_out *o, const onvif_VideoEncoder2Configuration *v, const char *tag, int profile_names)
{
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", v->token);
    if (v->flags & 0x4)
        so_attr_int(o, "GovLength", v->GovLength);
    if (v->flags & 0x10)
        so_attr_int(o, "AnchorFrameDistance", v->AnchorFrameDistance);
    if (v->flags & 0x8) {
        // Only the pointer is switched to the longer name; the stored record stays as it is. The
        // comparison ignores case, so "sp" also becomes Simple, while a name such as "Main" passes
        // through unchanged.
        const char *prof = v->Profile;
        if (profile_names && strcasecmp(prof, "SP") == 0)
            prof = "Simple";
        else if (profile_names && strcasecmp(prof, "ASP") == 0)
            prof = "AdvancedSimple";
        so_attr(o, "Profile", prof);
    }
    // For these two the bit is the value itself, not a mark of presence. The masked results are 0
    // or 32 and 0 or 64, so they only make sense as true or false.
    so_attr_bool(o, "GuaranteedFrameRate", v->flags & 0x20);
    so_attr_bool(o, "Signed", v->flags & 0x40);
    so_raw(o, ">");
    SO_FRAG(o, build_tt_VideoEncoder2Configuration, v);
    so_fmt(o, "</%s>", tag);
}

// The caller is recognised by the tag: build_tr2_ConfigurationSet passes tr2:VideoEncoder,
// list_rly passes tr2:Configurations. Renaming the kind in g_kinds without changing the string
// compared here would turn off the long profile names in GetProfiles.
static void venc_write(soap_out *o, const void *c, const char *tag)
{
    // The list reply keeps the stored profile name; the profile set spells it out.
    venc_write_as(o, (const onvif_VideoEncoder2Configuration *)c, tag, strcmp(tag, "tr2:VideoEncoder") == 0);
}

static void aenc_write(soap_out *o, const void *c, const char *tag)
{
    const auto *a = (const onvif_AudioEncoder2Configuration *)c;
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", a->token);
    so_raw(o, ">");
    SO_FRAG(o, build_tt_AudioEncoder2Configuration, a);
    so_fmt(o, "</%s>", tag);
}

static void va_write(soap_out *o, const void *c, const char *tag)
{
    const auto *v = (const onvif_VideoAnalyticsConfiguration *)c;
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", v->token);
    so_raw(o, ">");
    SO_FRAG(o, build_tt_VideoAnalyticsConfiguration, v);
    so_fmt(o, "</%s>", tag);
}

// Attributes come from a helper instead of a single token call, because this record has more of
// them to offer. The helper has to run while the start tag is still open.
static void ptz_write(soap_out *o, const void *c, const char *tag)
{
    const auto *p = (const onvif_PTZConfiguration *)c;
    so_fmt(o, "<%s", tag);
    onvif_write_ptz_attrs(o, p);
    so_raw(o, ">");
    SO_FRAG(o, build_tt_PTZConfiguration, p);
    so_fmt(o, "</%s>", tag);
}

static void md_write(soap_out *o, const void *c, const char *tag)
{
    const auto *m = (const onvif_MetadataConfiguration *)c;
    so_fmt(o, "<%s", tag);
    onvif_write_metadata_attrs(o, m);
    so_raw(o, ">");
    SO_FRAG(o, build_tt_MetadataConfiguration, m);
    so_fmt(o, "</%s>", tag);
}

static void aout_write(soap_out *o, const void *c, const char *tag)
{
    const auto *a = (const onvif_AudioOutputConfiguration *)c;
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", a->token);
    so_raw(o, ">");
    SO_FRAG(o, build_tt_AudioOutputConfiguration, a);
    so_fmt(o, "</%s>", tag);
}

// The body is only the name and the use count, so it is written in place instead of through a
// separate fragment builder.
static void adec_write(soap_out *o, const void *c, const char *tag)
{
    const auto *a = (const onvif_AudioDecoderConfiguration *)c;
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", a->token);
    so_raw(o, ">");
    so_elem(o, "tt:Name", a->Name);
    so_elem_int(o, "tt:UseCount", a->UseCount);
    so_fmt(o, "</%s>", tag);
}

// Turns field names into offsets, so one loop can serve records of different types. The compiler
// checks that the fields exist, but not that they point to the node type that fn expects; that
// match has to be kept by hand.
#define KIND(type, resp, list, pm, fn) \
    { type, resp, offsetof(onvif_model, list), offsetof(onvif_profile, pm), fn }
// Row order matters twice. It has to equal the order of the K_ enumerators, which index this
// table, and it sets the order of the elements inside a profile's configuration set.
static const cfg_kind g_kinds[] = {
    KIND("VideoSource", "GetVideoSourceConfigurations", v_src_cfg, v_src_cfg, vsc_write),
    KIND("AudioSource", "GetAudioSourceConfigurations", a_src_cfg, a_src_cfg, asc_write),
    KIND("VideoEncoder", "GetVideoEncoderConfigurations", v_enc_cfg, v_enc_cfg, venc_write),
    KIND("AudioEncoder", "GetAudioEncoderConfigurations", a_enc_cfg, a_enc_cfg, aenc_write),
    KIND("Analytics", "GetAnalyticsConfigurations", va_cfg, va_cfg, va_write),
    KIND("PTZ", "GetPTZConfigurations", ptz_cfg, ptz_cfg, ptz_write),
    KIND("Metadata", "GetMetadataConfigurations", metadata_cfg, metadata_cfg, md_write),
    KIND("AudioOutput", "GetAudioOutputConfigurations", a_out_cfg, a_out_cfg, aout_write),
    KIND("AudioDecoder", "GetAudioDecoderConfigurations", a_dec_cfg, a_dec_cfg, adec_write),
};
// Indexes into g_kinds. A new kind needs an enumerator and a table row at the same position, a
// case in cfg_token and a NODE_LAYOUT check. If only one of them is added, a record would be read
// as the wrong type.
enum { K_VSC, K_ASC, K_VENC, K_AENC, K_VA, K_PTZ, K_MD, K_AOUT, K_ADEC };

// Every list node is {next, configuration, ...}: the configuration follows the
// link, and each configuration record holds its token at a known place.
struct any_node {
    // Stands in for the typed next pointer of any of the checked node types, so that lists can be
    // walked without knowing their kind.
    any_node *next;
};
// Adding 1 steps over exactly one any_node, that is, one pointer. With 8-byte pointers the result
// is 8 bytes into the node, where Configuration begins.
static const void *node_cfg(const any_node *n) { return n + 1; }
// Guards the step made by node_cfg. If a field were put before Configuration in one of these
// nodes, or padding moved it, the build would stop here instead of the replies reading shifted
// data.
#define NODE_LAYOUT(T) static_assert(offsetof(T, Configuration) == sizeof(any_node), #T " layout")
NODE_LAYOUT(onvif_VideoSourceConfigurationNode);
NODE_LAYOUT(onvif_AudioSourceConfigurationNode);
NODE_LAYOUT(onvif_VideoEncoder2ConfigurationNode);
NODE_LAYOUT(onvif_AudioEncoder2ConfigurationNode);
NODE_LAYOUT(onvif_VideoAnalyticsConfigurationNode);
NODE_LAYOUT(onvif_PTZConfigurationNode);
NODE_LAYOUT(onvif_MetadataConfigurationNode);
NODE_LAYOUT(onvif_AudioDecoderConfigurationNode);
NODE_LAYOUT(onvif_AudioOutputConfigurationNode);

// The token sits at a place that depends on the record type, so it needs a cast for each kind. The
// kind and the record must belong together, and the default branch takes any other number as an
// audio decoder.
static const char *cfg_token(int kind, const void *c)
{
    switch (kind) {
    case K_VSC: return ((const onvif_VideoSourceConfiguration *)c)->token;
    case K_ASC: return ((const onvif_AudioSourceConfiguration *)c)->token;
    case K_VENC: return ((const onvif_VideoEncoder2Configuration *)c)->token;
    case K_AENC: return ((const onvif_AudioEncoder2Configuration *)c)->token;
    case K_VA: return ((const onvif_VideoAnalyticsConfiguration *)c)->token;
    case K_PTZ: return ((const onvif_PTZConfiguration *)c)->token;
    case K_MD: return ((const onvif_MetadataConfiguration *)c)->token;
    case K_AOUT: return ((const onvif_AudioOutputConfiguration *)c)->token;
    default: return ((const onvif_AudioDecoderConfiguration *)c)->token;
    }
}

// Adds the byte offset from the table to the model's address and reads the pointer stored there.
// The result is the list head, or null for an empty list.
static const any_node *model_list(const onvif_model *m, int kind)
{
    return *(const any_node *const *)((const char *)m + g_kinds[kind].list_off);
}

// Same access as model_list but on a profile, where the pointer names the bound node. Its next
// link belongs to the model's list, so callers must not follow it to find more of this profile's
// configurations.
static const any_node *profile_node(const onvif_profile *p, int kind)
{
    return *(const any_node *const *)((const char *)p + g_kinds[kind].profile_off);
}

// Walks the kinds in table order and writes those that the profile has bound and the request asked
// for. The request's Type names decide which ones, but their order does not affect the output.
int build_tr2_ConfigurationSet(char *p_buf, int mlen, const onvif_GetProfilesRequest *r, const onvif_profile *p)
{
    soap_out o = so_begin(p_buf, mlen);
    for (int k = 0; k < (int)(sizeof(g_kinds) / sizeof(g_kinds[0])); k++) {
        const any_node *n = profile_node(p, k);
        if (!n)
            continue;
        // A plain flag, so a kind is written once even if it is named twice or together with All.
        // For Type values PTZ and All, PTZ matches both and still gives one element. With no Type
        // in the request nothing matches and the set stays empty.
        int wanted = 0;
        for (uint32_t i = 0; i < r->sizeType && i < 10; i++)
            if (strcasecmp(r->Type[i], g_kinds[k].type) == 0 || strcasecmp(r->Type[i], "All") == 0)
                wanted = 1;
        if (!wanted)
            continue;
        // The longest names in the table, such as VideoEncoder, have 12 characters, which makes 16
        // with the prefix, so 48 bytes leave ample room. A cut tag would also break the comparison
        // in venc_write.
        char tag[48];
        buf_printf(tag, sizeof(tag), "tr2:%s", g_kinds[k].type);
        g_kinds[k].write(&o, node_cfg(n), tag);
    }
    return so_end(&o);
}

int build_tr2_GetProfiles_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetProfilesRequest *r = (const onvif_GetProfilesRequest *)argv;
    // Checked before any output, so an unknown token gives an error code and not a response with
    // no profiles in it. After this the loop below is sure to find a match when the filter is on.
    if ((r->flags & 0x1) && !onvif_model_profile(ctx->model, r->Token))
        return ONVIF_ERR_NoProfile;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetProfilesResponse>\r\n");
    for (const onvif_profile *p = ctx->model->profiles; p; p = p->next) {
        if ((r->flags & 0x1) && strcmp(p->token, r->Token) != 0)
            continue;
        so_raw(&o, "<tr2:Profiles");
        so_attr(&o, "token", p->token);
        so_attr_bool(&o, "fixed", p->fixed);
        so_raw(&o, ">\r\n");
        so_elem(&o, "tr2:Name", p->Name);
        so_raw(&o, "\r\n<tr2:Configurations>\r\n");
        // Spelled out because this builder needs both the request and the profile, while SO_FRAG
        // is used with a single record. It writes directly into the space that is left, and once
        // the output has failed it is not called at all.
        so_add(&o, o.fail ? -1 : build_tr2_ConfigurationSet(so_pos(&o), so_left(&o), r, p));
        so_raw(&o, "</tr2:Configurations>\r\n</tr2:Profiles>\r\n");
    }
    so_raw(&o, "</tr2:GetProfilesResponse>\r\n");
    return so_end(&o);
}

// The list rule shared by every Get*Configurations reply.
static int list_rly(const onvif_codec_ctx *ctx, int kind, char *p_buf, int mlen, const onvif_ConfigurationRequest *r)
{
    const any_node *only = nullptr;
    if (r && (r->flags & 0x1)) {
        // When the search runs off the end, only is null, which is how the test after the loop
        // recognises an unknown token. Otherwise it stays on the matching node.
        for (only = model_list(ctx->model, kind); only; only = only->next)
            if (strcmp(cfg_token(kind, node_cfg(only)), r->ConfigurationToken) == 0)
                break;
        if (!only)
            return ONVIF_ERR_NoConfig;
    }
    // The profile token has to exist but does not narrow the result: a valid one still yields the
    // model's whole list, or the one configuration picked above.
    if (r && (r->flags & 0x2) && !onvif_model_profile(ctx->model, r->ProfileToken))
        return ONVIF_ERR_NoProfile;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tr2:%sResponse>", g_kinds[kind].resp);
    // One loop covers both cases. With a picked node it starts there and the step expression ends
    // it after a single pass; otherwise it starts at the list head and follows next to the end.
    for (const any_node *n = only ? only : model_list(ctx->model, kind); n; n = only ? nullptr : n->next)
        g_kinds[kind].write(&o, node_cfg(n), "tr2:Configurations");
    so_fmt(&o, "</tr2:%sResponse>", g_kinds[kind].resp);
    return so_end(&o);
}

// Gives list_rly the common reply-builder signature by fixing the kind. The argument is cast
// without a check, so it has to be a configuration request or null.
#define LIST_RLY(fn, kind) \
    int fn(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv) \
    { return list_rly(ctx, kind, p_buf, mlen, (const onvif_ConfigurationRequest *)argv); }
LIST_RLY(build_tr2_GetVideoSourceConfigurations_rly, K_VSC)
LIST_RLY(build_tr2_GetVideoEncoderConfigurations_rly, K_VENC)
LIST_RLY(build_tr2_GetAudioEncoderConfigurations_rly, K_AENC)
LIST_RLY(build_tr2_GetAudioSourceConfigurations_rly, K_ASC)
LIST_RLY(build_tr2_GetAudioDecoderConfigurations_rly, K_ADEC)
LIST_RLY(build_tr2_GetAudioOutputConfigurations_rly, K_AOUT)
LIST_RLY(build_tr2_GetMetadataConfigurations_rly, K_MD)
LIST_RLY(build_tr2_GetAnalyticsConfigurations_rly, K_VA)

/*************************************************************************
 * Options replies
 *************************************************************************/

int build_tr2_GetVideoSourceConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    const onvif_ConfigurationRequest *r = (const onvif_ConfigurationRequest *)argv;
    const onvif_model *m = ctx->model;
    const onvif_VideoSourceConfigurationNode *one = nullptr;
    // An empty token counts as not given, even if its flag is set. The same holds for the
    // configuration token below.
    if ((r->flags & 0x2) && r->ProfileToken[0]) {
        const onvif_profile *p = onvif_model_profile(m, r->ProfileToken);
        if (!p)
            return ONVIF_ERR_NoProfile;
        one = p->v_src_cfg;
    }
    // Runs after the profile lookup and overwrites its result, so an explicit configuration token
    // wins when both are given. An unknown profile has already led to an error by then.
    if ((r->flags & 0x1) && r->ConfigurationToken[0]) {
        one = m->v_src_cfg;
        while (one && strcmp(one->Configuration.token, r->ConfigurationToken) != 0)
            one = one->next;
        if (!one)
            return ONVIF_ERR_NoConfig;
    }
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetVideoSourceConfigurationOptionsResponse>");
    // With one node chosen this makes a single pass. If no token was given, or the profile has no
    // video source bound, one is null and the options of every video source configuration in the
    // model are written.
    for (const onvif_VideoSourceConfigurationNode *n = one ? one : m->v_src_cfg; n; n = one ? nullptr : n->next) {
        so_raw(&o, "<tr2:Options");
        if (n->Options.flags & 0x2)
            so_attr_int(&o, "MaximumNumberOfProfiles", n->Options.MaximumNumberOfProfiles);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_VideoSourceConfigurationOptions, &n->Options);
        so_raw(&o, "</tr2:Options>");
    }
    so_raw(&o, "</tr2:GetVideoSourceConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tr2_GetVideoEncoderConfigurationOptions_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetVideoEncoderConfigurationOptionsResponse>");
    // The argument is the head of a linked list of options that the caller has already selected,
    // which is why the context goes unused. A null head gives a response without any Options
    // element.
    for (const auto *e = (const onvif_VideoEncoder2ConfigurationOptions *)argv; e; e = e->next) {
        so_raw(&o, "<tr2:Options");
        if (e->flags & 0x1)
            so_attr(&o, "GovLengthRange", e->GovLengthRange);
        if (e->flags & 0x8)
            so_attr_int(&o, "MaxAnchorFrameDistance", e->MaxAnchorFrameDistance);
        if (e->flags & 0x2)
            so_attr(&o, "FrameRatesSupported", e->FrameRatesSupported);
        if (e->flags & 0x4)
            so_attr(&o, "ProfilesSupported", e->ProfilesSupported);
        // Both capability bits are values, so they are handed on in any case, unlike the
        // attributes above, which are skipped when their bit is clear.
        so_attr_bool(&o, "ConstantBitRateSupported", e->flags & 0x10);
        so_attr_bool(&o, "GuaranteedFrameRateSupported", e->flags & 0x20);
        so_raw(&o, ">");
        so_elem(&o, "tt:Encoding", e->Encoding);
        range_i(&o, "QualityRange", &e->QualityRange);
        // Resolutions have to be written between the quality and the bit rate ranges. The 8 bounds
        // the array that is passed along.
        onvif_write_resolutions(&o, e->ResolutionsAvailable, 8);
        range_i(&o, "BitrateRange", &e->BitrateRange);
        so_raw(&o, "</tr2:Options>");
    }
    so_raw(&o, "</tr2:GetVideoEncoderConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tr2_GetMetadataConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_ConfigurationRequest *r = (const onvif_ConfigurationRequest *)argv;
    // The profile token is only checked for existence. The options come from one record in the
    // model and are therefore the same whichever profile is named.
    if ((r->flags & 0x2) && !onvif_model_profile(ctx->model, r->ProfileToken))
        return ONVIF_ERR_NoProfile;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetMetadataConfigurationOptionsResponse><tr2:Options>");
    SO_FRAG(&o, build_tt_MetadataConfigurationOptions, &ctx->model->MetadataConfigurationOptions);
    so_raw(&o, "</tr2:Options></tr2:GetMetadataConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tr2_GetAudioSourceConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    // The shared check returns a negative code for a request that cannot be met. It is passed on
    // unchanged before anything is written to the buffer.
    int ret = onvif_check_audio_source_request(ctx->model, (const onvif_ConfigurationRequest *)argv);
    if (ret < 0)
        return ret;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetAudioSourceConfigurationOptionsResponse><tr2:Options>");
    SO_FRAG(&o, build_tt_AudioSourceConfigurationOptions, ctx->model->a_src);
    so_raw(&o, "</tr2:Options></tr2:GetAudioSourceConfigurationOptionsResponse>");
    return so_end(&o);
}

// Writes one Options element per list entry, and none for a null list. The encoder reply passes
// the configuration's Options and the decoder reply its Options2, so a change of format here
// reaches both.
static void aenc_options(soap_out *o, const onvif_AudioEncoder2ConfigurationOptions *list)
{
    for (const auto *e = list; e; e = e->next) {
        so_raw(o, "<tr2:Options>");
        SO_FRAG(o, build_tt_AudioEncoder2ConfigurationOptions, e);
        so_raw(o, "</tr2:Options>");
    }
}

int build_tr2_GetAudioEncoderConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                      const void *argv)
{
    const onvif_ConfigurationRequest *r = (const onvif_ConfigurationRequest *)argv;
    const onvif_model *m = ctx->model;
    const onvif_AudioEncoder2ConfigurationNode *cfg = nullptr;
    if (r->flags & 0x1) {
        cfg = m->a_enc_cfg;
        while (cfg && strcmp(cfg->Configuration.token, r->ConfigurationToken) != 0)
            cfg = cfg->next;
        if (!cfg)
            return ONVIF_ERR_NoConfig;
    }
    if (r->flags & 0x2) {
        const onvif_profile *p = onvif_model_profile(m, r->ProfileToken);
        if (!p)
            return ONVIF_ERR_NoProfile;
        cfg = p->a_enc_cfg;
    }
    // Reached with null when no token was given, or when the named profile has no audio encoder
    // bound. The first encoder configuration of the model then supplies the options, and only an
    // empty list ends in an error.
    if (!cfg)
        cfg = m->a_enc_cfg;
    if (!cfg)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetAudioEncoderConfigurationOptionsResponse>");
    aenc_options(&o, cfg->Options);
    so_raw(&o, "</tr2:GetAudioEncoderConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tr2_GetAudioDecoderConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                      const void *argv)
{
    int err = 0;
    const onvif_AudioDecoderConfigurationNode *n =
        onvif_pick_audio_decoder(ctx->model, (const onvif_ConfigurationRequest *)argv, &err);
    // The picker reports its reason through err, and that code becomes the result when there is no
    // node.
    if (!n)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetAudioDecoderConfigurationOptionsResponse>");
    aenc_options(&o, n->Options2);
    so_raw(&o, "</tr2:GetAudioDecoderConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tr2_GetAudioOutputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    int err = 0;
    const onvif_AudioOutputConfigurationNode *n =
        onvif_pick_audio_output(ctx->model, (const onvif_ConfigurationRequest *)argv, &err);
    // Here err decides and not the node, unlike in the decoder reply. A null node without an error
    // is a valid outcome and leads to an empty Options element.
    if (err)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetAudioOutputConfigurationOptionsResponse><tr2:Options>");
    if (n)
        SO_FRAG(&o, build_tt_AudioOutputConfigurationOptions, &n->Options);
    so_raw(&o, "</tr2:Options></tr2:GetAudioOutputConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tr2_GetVideoEncoderInstances_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoEncoderInstances *p = (const onvif_VideoEncoderInstances *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetVideoEncoderInstancesResponse><tr2:Info>");
    for (uint32_t i = 0; i < p->sizeCodec && i < 10; i++) {
        so_raw(&o, "<tr2:Codec>");
        so_elem(&o, "tr2:Encoding", p->Codec[i].Encoding);
        so_elem_int(&o, "tr2:Number", p->Codec[i].Number);
        so_raw(&o, "</tr2:Codec>");
    }
    so_elem_int(&o, "tr2:Total", p->Total);
    so_raw(&o, "</tr2:Info></tr2:GetVideoEncoderInstancesResponse>");
    return so_end(&o);
}

int build_tr2_GetStreamUri_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // The log line depends on success, so an address is logged only if it really went into the
    // reply.
    int ret = soap_text_rly(p_buf, mlen, "tr2:GetStreamUriResponse", "tr2:Uri", (const char *)argv);
    if (ret >= 0)
        log_print(LOG_LVL_DEBUG, "rtspuri : %s\n", (const char *)argv);
    return ret;
}

// The argument is the video source token itself, not a request record. One mode is stored per
// source, so the reply has exactly one VideoSourceModes element.
int build_tr2_GetVideoSourceModes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoSource *s = onvif_model_VideoSource(ctx->model, (const char *)argv);
    if (!s)
        return ONVIF_ERR_NoVideoSource;
    const onvif_VideoSourceMode *v = &s->VideoSourceMode;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetVideoSourceModesResponse><tr2:VideoSourceModes");
    so_attr(&o, "token", v->token);
    // Bits 0x2 and 0x4 hold the values of Enabled and Reboot, whereas 0x1 only says whether a
    // Description is present.
    so_attr_bool(&o, "Enabled", v->flags & 0x2);
    so_fmt(&o, "><tr2:MaxFramerate>%0.1f</tr2:MaxFramerate><tr2:MaxResolution><tt:Width>%d</tt:Width>"
               "<tt:Height>%d</tt:Height></tr2:MaxResolution>", v->MaxFramerate, v->Width, v->Height);
    so_elem(&o, "tr2:Encodings", v->Encodings);
    so_elem_bool(&o, "tr2:Reboot", v->flags & 0x4);
    if (v->flags & 0x1)
        so_elem(&o, "tr2:Description", v->Description);
    so_raw(&o, "</tr2:VideoSourceModes></tr2:GetVideoSourceModesResponse>");
    return so_end(&o);
}

int build_tr2_GetOSDOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetOSDOptionsResponse><tr2:OSDOptions>");
    onvif_write_osd_options(&o, &ctx->model->OSDConfigurationOptions, 1);
    so_raw(&o, "</tr2:OSDOptions></tr2:GetOSDOptionsResponse>");
    return so_end(&o);
}

// The GetOSDs/GetMasks filter: an object token (-4078 when it names none)
// and the video source configuration the objects belong to (-4078 when it
// names none).
static int objects_filter_check(const onvif_model *m, const onvif_GetOSDs_Request *r, bool token_found)
{
    // The caller does the token search because OSDs and masks are different node types. That
    // leaves this check free of either type, and token_found matters only when the request really
    // has a token.
    if (r && (r->flags & 0x1) && !token_found)
        return ONVIF_ERR_NoConfig;
    if (r && (r->flags & 0x2)) {
        const onvif_VideoSourceConfigurationNode *v = m->v_src_cfg;
        while (v && strcmp(v->Configuration.token, r->ConfigurationToken) != 0)
            v = v->next;
        if (!v)
            return ONVIF_ERR_NoConfig;
    }
    return 0;
}

// Both filters have to agree, and one that is not set lets everything through. If an OSD exists
// but belongs to another configuration than the one requested, both existence checks succeed and
// the reply is simply an empty list.
static bool objects_filter_take(const onvif_GetOSDs_Request *r, const char *token, const char *cfg)
{
    return !r || ((!(r->flags & 0x1) || strcmp(token, r->token) == 0) &&
                  (!(r->flags & 0x2) || strcmp(cfg, r->ConfigurationToken) == 0));
}

int build_tr2_GetOSDs_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetOSDs_Request *r = (const onvif_GetOSDs_Request *)argv;
    bool found = false;
    // Tokens are compared even if the request has none, which does no harm because
    // objects_filter_check looks at the result only under bit 0x1. A null request skips the loop.
    for (const onvif_OSDConfigurationNode *n = ctx->model->OSDs; n && r; n = n->next)
        found = found || strcmp(n->OSD.token, r->token) == 0;
    if (int err = objects_filter_check(ctx->model, r, found))
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetOSDsResponse>");
    for (const onvif_OSDConfigurationNode *n = ctx->model->OSDs; n; n = n->next) {
        if (!objects_filter_take(r, n->OSD.token, n->OSD.VideoSourceConfigurationToken))
            continue;
        so_raw(&o, "<tr2:OSDs");
        so_attr(&o, "token", n->OSD.token);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_OSDConfiguration, &n->OSD);
        so_raw(&o, "</tr2:OSDs>");
    }
    so_raw(&o, "</tr2:GetOSDsResponse>");
    return so_end(&o);
}

// Follows the same steps as GetOSDs and uses the same request type: find the token, check both
// filters, then write the masks that pass. A change to the filter rules therefore affects both
// replies.
int build_tr2_GetMasks_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetOSDs_Request *r = (const onvif_GetOSDs_Request *)argv;
    bool found = false;
    for (const onvif_MaskNode *n = ctx->model->masks; n && r; n = n->next)
        found = found || strcmp(n->Mask.token, r->token) == 0;
    if (int err = objects_filter_check(ctx->model, r, found))
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:GetMasksResponse>");
    for (const onvif_MaskNode *n = ctx->model->masks; n; n = n->next) {
        if (!objects_filter_take(r, n->Mask.token, n->Mask.ConfigurationToken))
            continue;
        so_raw(&o, "<tr2:Masks");
        so_attr(&o, "token", n->Mask.token);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tr2_Mask, &n->Mask);
        so_raw(&o, "</tr2:Masks>");
    }
    so_raw(&o, "</tr2:GetMasksResponse>");
    return so_end(&o);
}

// Reports limits from the model and does not look at the request. The colour choices go through
// the same fragment as the OSD colours, but inside a tr2 element.
int build_tr2_GetMaskOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    const onvif_MaskOptions *p = &ctx->model->MaskOptions;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tr2:GetMaskOptionsResponse><tr2:Options RectangleOnly=\"%s\" SingleColorOnly=\"%s\">",
           so_bool_str(p->RectangleOnly), so_bool_str(p->SingleColorOnly));
    so_fmt(&o, "<tr2:MaxMasks>%u</tr2:MaxMasks><tr2:MaxPoints>%u</tr2:MaxPoints>", p->MaxMasks, p->MaxPoints);
    for (uint32_t i = 0; i < p->sizeTypes && i < 10; i++)
        so_elem(&o, "tr2:Types", p->Types[i]);
    so_raw(&o, "<tr2:Color>");
    SO_FRAG(&o, build_tt_ColorOptions, &p->Color);
    so_raw(&o, "</tr2:Color></tr2:Options></tr2:GetMaskOptionsResponse>");
    return so_end(&o);
}

// These replies carry no data or a single value. The empty kind takes its element name with the
// opening bracket and without a closing one, while the text and boolean kinds take bare names,
// first for the response and then for the value inside it. Mixing up the two forms would give
// malformed output.
ONVIF_EMPTY_RLY(build_tr2_SetVideoEncoderConfiguration_rly, "<tr2:SetVideoEncoderConfigurationResponse")
ONVIF_TEXT_RLY(build_tr2_CreateProfile_rly, "tr2:CreateProfileResponse", "tr2:Token")
ONVIF_EMPTY_RLY(build_tr2_DeleteProfile_rly, "<tr2:DeleteProfileResponse")
ONVIF_EMPTY_RLY(build_tr2_AddConfiguration_rly, "<tr2:AddConfigurationResponse")
ONVIF_EMPTY_RLY(build_tr2_RemoveConfiguration_rly, "<tr2:RemoveConfigurationResponse")
ONVIF_EMPTY_RLY(build_tr2_SetVideoSourceConfiguration_rly, "<tr2:SetVideoSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_tr2_SetMetadataConfiguration_rly, "<tr2:SetMetadataConfigurationResponse")
ONVIF_EMPTY_RLY(build_tr2_SetAudioSourceConfiguration_rly, "<tr2:SetAudioSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_tr2_SetSynchronizationPoint_rly, "<tr2:SetSynchronizationPointResponse")
ONVIF_BOOL_RLY(build_tr2_SetVideoSourceMode_rly, "tr2:SetVideoSourceModeResponse", "tr2:Reboot")
ONVIF_TEXT_RLY(build_tr2_GetSnapshotUri_rly, "tr2:GetSnapshotUriResponse", "tr2:Uri")
ONVIF_EMPTY_RLY(build_tr2_SetOSD_rly, "<tr2:SetOSDResponse")
ONVIF_TEXT_RLY(build_tr2_CreateOSD_rly, "tr2:CreateOSDResponse", "tr2:OSDToken")
ONVIF_EMPTY_RLY(build_tr2_DeleteOSD_rly, "<tr2:DeleteOSDResponse")
ONVIF_TEXT_RLY(build_tr2_CreateMask_rly, "tr2:CreateMaskResponse", "tr2:Token")
ONVIF_EMPTY_RLY(build_tr2_DeleteMask_rly, "<tr2:DeleteMaskResponse")
ONVIF_EMPTY_RLY(build_tr2_SetMask_rly, "<tr2:SetMaskResponse")
ONVIF_EMPTY_RLY(build_tr2_StartMulticastStreaming_rly, "<tr2:StartMulticastStreamingResponse")
ONVIF_EMPTY_RLY(build_tr2_StopMulticastStreaming_rly, "<tr2:StopMulticastStreamingResponse")
ONVIF_EMPTY_RLY(build_tr2_SetAudioEncoderConfiguration_rly, "<tr2:SetAudioEncoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_tr2_SetAudioDecoderConfiguration_rly, "<tr2:SetAudioDecoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_tr2_SetAudioOutputConfiguration_rly, "<tr2:SetAudioOutputConfigurationResponse")
