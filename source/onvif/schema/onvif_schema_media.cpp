// Media vocabulary: the media configurations (read by field tables), their
// fragment writers in the media and media2 views, the profile fragment and
// the media service replies.

#include "onvif/schema/onvif_schema_engine.h"

#include <string.h>
#include <strings.h>

#include "foundation/log.h"

/*************************************************************************
 * Readers
 *************************************************************************/

static const onvif_enum_map g_video_encoding[] = {
    {"JPEG", 0}, {"MPEG4", 1}, {"H264", 2}, {"H265", 2}, {nullptr, -1}};
// The sentinel holds -1 and not 0, so its value cannot be confused with G711, which is stored as
// 0.
static const onvif_enum_map g_audio_encoding[] = {{"G711", 0}, {"G726", 1}, {"AAC", 2}, {nullptr, -1}};
// MPEG-4 and H.264 profiles are numbered separately, and 1 means ASP here but Main in the next
// map. The encoder reader picks the map from the codec it has read.
static const onvif_enum_map g_mpeg4_profile[] = {{"SP", 0}, {"ASP", 1}, {nullptr, 0}};
static const onvif_enum_map g_h264_profile[] = {
    {"Baseline", 0}, {"Main", 1}, {"Extended", 2}, {"High", 3}, {nullptr, 0}};
// The OSD writer tests these numbers directly: 0 leads to a TextString block, 1 to an Image block
// and 2 to neither. Renumbering the map would break that choice.
static const onvif_enum_map g_osd_type[] = {{"Text", 0}, {"Image", 1}, {"Extended", 2}, {nullptr, 0}};
static const onvif_enum_map g_osd_pos[] = {
    {"UpperLeft", 0}, {"UpperRight", 1}, {"LowerLeft", 2}, {"LowerRight", 3}, {"Custom", 4}, {nullptr, 0}};
// The OSD writer depends on these values too. It treats 1 and 3 as needing a date format, 2 and 3
// as needing a time format, and 0 as plain text.
static const onvif_enum_map g_osd_text[] = {
    {"Plain", 0}, {"Date", 1}, {"Time", 2}, {"DateAndTime", 3}, {nullptr, 0}};

typedef onvif_MulticastConfiguration MCAST;
// Shared by the encoder and metadata tables, which attach it below their own Multicast element, so
// the paths here are relative to that element. The address type is not read, and the multicast
// writer emits a fixed IPv4.
static const onvif_field g_mcast_fields[] = {
    F_TEXT(MCAST, "Address/IPv4Address", IPv4Address),
    F_INT(MCAST, "Port", Port),
    F_INT(MCAST, "TTL", TTL),
    F_BOOL(MCAST, "AutoStart", AutoStart),
    F_END};

// Takes the parent of the Multicast element and finds the child itself, unlike the readers that
// receive their own node. A parent without that child is an error here, whereas the tables that
// embed g_mcast_fields go on without it.
int parse_tt_MulticastConfiguration(XML_NODE *p_parent, onvif_MulticastConfiguration *p_req)
{
    XML_NODE *m = xml_node_get(p_parent, "Multicast");
    if (!m)
        return ONVIF_ERR_MissingAttr;
    return onvif_read_fields(m, p_req, g_mcast_fields);
}

typedef onvif_VideoSourceConfiguration VSC;
// The bounds are attributes of a single element, so each path ends in "@". No row has a presence
// bit, so the struct does not record which of the values were in the XML.
static const onvif_field g_vsc_fields[] = {
    F_TEXT(VSC, "@token", token),
    F_TEXT(VSC, "Name", Name),
    F_INT(VSC, "UseCount", UseCount),
    F_TEXT(VSC, "SourceToken", SourceToken),
    F_INT(VSC, "Bounds/@x", Bounds.x),
    F_INT(VSC, "Bounds/@y", Bounds.y),
    F_INT(VSC, "Bounds/@width", Bounds.width),
    F_INT(VSC, "Bounds/@height", Bounds.height),
    F_END};

int parse_tt_VideoSourceConfiguration(XML_NODE *p_node, onvif_VideoSourceConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_vsc_fields);
}

typedef onvif_VideoEncoder2Configuration VE2;
// The media2 form keeps the encoding as text and the group length, anchor distance and profile as
// optional attributes with bits 0x4, 0x10 and 0x8. RateControl and Multicast use 0x1 and 0x2. The
// next two bits, 0x20 and 0x40, are set by the reader below and must not be reused in this table.
// ConstantBitRate has its own word, so its absence can be told from false.
static const onvif_field g_ve2_fields[] = {
    F_TEXT(VE2, "@token", token),
    FB_INT(VE2, "@GovLength", GovLength, flags, 0x4),
    FB_INT(VE2, "@AnchorFrameDistance", AnchorFrameDistance, flags, 0x10),
    FB_TEXT(VE2, "@Profile", Profile, flags, 0x8),
    F_TEXT(VE2, "Name", Name),
    F_INT(VE2, "UseCount", UseCount),
    F_TEXT(VE2, "Encoding", Encoding),
    F_INT(VE2, "Resolution/Width", Width),
    F_INT(VE2, "Resolution/Height", Height),
    FB_PRESENT(VE2, "RateControl", flags, 0x1),
    FB_BOOL(VE2, "RateControl/@ConstantBitRate", ConstantBitRate, RateControlFlags, 0x1),
    F_FLOAT(VE2, "RateControl/FrameRateLimit", FrameRateLimit),
    F_INT(VE2, "RateControl/BitrateLimit", BitrateLimit),
    FB_SUB(VE2, "Multicast", Multicast, flags, 0x2, g_mcast_fields),
    F_FLOAT(VE2, "Quality", Quality),
    F_DUR(VE2, "SessionTimeout", SessionTimeout),
    F_END};

// Runs the table, then handles two attributes that need no member because the bit itself is the
// value. A missing attribute and one that says false look the same afterwards: the bit is not set.
// An earlier set bit is not cleared, so the struct should start zeroed. A null node is accepted
// and changes nothing.
int parse_tt_VideoEncoder2Configuration(XML_NODE *p_node, onvif_VideoEncoder2Configuration *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_ve2_fields);
    // Boolean attributes whose value is kept in the presence word.
    if (onvif_is_true(xml_path_text(p_node, "@GuaranteedFrameRate")))
        p_req->flags |= 0x20;
    if (onvif_is_true(xml_path_text(p_node, "@Signed")))
        p_req->flags |= 0x40;
    return 0;
}

typedef onvif_VideoEncoderConfiguration VE1;
// The media form differs from the media2 table: the encoding is stored as a number through
// g_video_encoding, quality is an integer, and Multicast has no presence bit. FrameRateLimit and
// the codec blocks are absent from the table because the reader below handles them itself.
static const onvif_field g_ve1_fields[] = {
    F_TEXT(VE1, "@token", token),
    F_TEXT(VE1, "Name", Name),
    F_INT(VE1, "UseCount", UseCount),
    F_ENUM(VE1, "Encoding", Encoding, g_video_encoding),
    F_INT(VE1, "Resolution/Width", Width),
    F_INT(VE1, "Resolution/Height", Height),
    F_INT(VE1, "Quality", Quality),
    FB_PRESENT(VE1, "RateControl", flags, 0x1),
    FB_BOOL(VE1, "RateControl/@ConstantBitRate", ConstantBitRate, RateControlFlags, 0x1),
    F_INT(VE1, "RateControl/EncodingInterval", EncodingInterval),
    F_INT(VE1, "RateControl/BitrateLimit", BitrateLimit),
    F_SUB(VE1, "Multicast", Multicast, g_mcast_fields),
    F_DUR(VE1, "SessionTimeout", SessionTimeout),
    F_END};

// The table must run first, because the codec branch depends on the Encoding it stores. Encoding 2
// leads to the H264 element and flag 0x4, and 1 leads to MPEG4 and flag 0x2; JPEG has no codec
// element to read.
int parse_tt_VideoEncoderConfiguration(XML_NODE *p_node, onvif_VideoEncoderConfiguration *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_ve1_fields);
    // The limit is read as a float and then cut to an integer, so a request with a fraction is
    // accepted: 29.97 is stored as 29. The member is assigned only when the element was read, so a
    // missing one keeps the earlier value.
    float fr = 0;
    if (rd_float(p_node, "RateControl/FrameRateLimit", &fr))
        p_req->FrameRateLimit = (int)fr;
    // Only the codec element of the encoding named is read.
    if (p_req->Encoding == 2) {
        if (XML_NODE *h = xml_node_get(p_node, "H264")) {
            // The flag records that the element was there, even if it holds neither a group length
            // nor a profile.
            p_req->flags |= 0x4;
            rd_int(h, "GovLength", &p_req->H264GovLength);
            if (const char *t = xml_path_text(h, "H264Profile"))
                p_req->H264Profile = onvif_enum_parse(g_h264_profile, t);
        }
    } else if (p_req->Encoding == 1) {
        // Same steps as for H.264, but with separate members for the group length and profile, so
        // the two codecs do not overwrite each other.
        if (XML_NODE *m = xml_node_get(p_node, "MPEG4")) {
            p_req->flags |= 0x2;
            rd_int(m, "GovLength", &p_req->Mpeg4GovLength);
            if (const char *t = xml_path_text(m, "Mpeg4Profile"))
                p_req->Mpeg4Profile = onvif_enum_parse(g_mpeg4_profile, t);
        }
    }
    return 0;
}

typedef onvif_AudioSourceConfiguration ASC;
static const onvif_field g_asc_fields[] = {
    F_TEXT(ASC, "@token", token),
    F_TEXT(ASC, "Name", Name),
    F_INT(ASC, "UseCount", UseCount),
    F_TEXT(ASC, "SourceToken", SourceToken),
    F_END};

int parse_tt_AudioSourceConfiguration(XML_NODE *p_node, onvif_AudioSourceConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_asc_fields);
}

typedef onvif_AudioEncoder2Configuration AE2;
// Encoding stays text in this media2 form, and Multicast sets bit 0x1, which the matching writer
// tests before writing the block.
static const onvif_field g_ae2_fields[] = {
    F_TEXT(AE2, "@token", token),
    F_TEXT(AE2, "Name", Name),
    F_INT(AE2, "UseCount", UseCount),
    F_TEXT(AE2, "Encoding", Encoding),
    FB_SUB(AE2, "Multicast", Multicast, flags, 0x1, g_mcast_fields),
    F_INT(AE2, "Bitrate", Bitrate),
    F_INT(AE2, "SampleRate", SampleRate),
    F_DUR(AE2, "SessionTimeout", SessionTimeout),
    F_END};

int parse_tt_AudioEncoder2Configuration(XML_NODE *p_node, onvif_AudioEncoder2Configuration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_ae2_fields);
}

typedef onvif_AudioEncoderConfiguration AE1;
// The encoding goes through g_audio_encoding and is stored as a number. Multicast is embedded
// without a presence bit, unlike in the media2 table above.
static const onvif_field g_ae1_fields[] = {
    F_TEXT(AE1, "@token", token),
    F_TEXT(AE1, "Name", Name),
    F_INT(AE1, "UseCount", UseCount),
    F_ENUM(AE1, "Encoding", Encoding, g_audio_encoding),
    F_INT(AE1, "Bitrate", Bitrate),
    F_INT(AE1, "SampleRate", SampleRate),
    F_SUB(AE1, "Multicast", Multicast, g_mcast_fields),
    F_DUR(AE1, "SessionTimeout", SessionTimeout),
    F_END};

int parse_tt_AudioEncoderConfiguration(XML_NODE *p_node, onvif_AudioEncoderConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_ae1_fields);
}

typedef onvif_AudioDecoderConfiguration ADC;
static const onvif_field g_adc_fields[] = {
    F_TEXT(ADC, "@token", token),
    F_TEXT(ADC, "Name", Name),
    F_INT(ADC, "UseCount", UseCount),
    F_END};

int parse_tt_AudioDecoderConfiguration(XML_NODE *p_node, onvif_AudioDecoderConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_adc_fields);
}

typedef onvif_AudioOutputConfiguration AOC;
// SendPrimacy is the one optional value here. Its bit 0x1 decides whether
// build_tt_AudioOutputConfiguration writes it back.
static const onvif_field g_aoc_fields[] = {
    F_TEXT(AOC, "@token", token),
    F_TEXT(AOC, "Name", Name),
    F_INT(AOC, "UseCount", UseCount),
    F_TEXT(AOC, "OutputToken", OutputToken),
    FB_TEXT(AOC, "SendPrimacy", SendPrimacy, flags, 0x1),
    F_INT(AOC, "OutputLevel", OutputLevel),
    F_END};

int parse_tt_AudioOutputConfiguration(XML_NODE *p_node, onvif_AudioOutputConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_aoc_fields);
}

// Collects two lists of strings into fixed slots. Each list takes at most five entries of up to
// 100 bytes; a sixth element is ignored without an error.
int parse_tt_AudioOutputConfigurationOptions(XML_NODE *p_node, onvif_AudioOutputConfigurationOptions *p_req)
{
    // Both counts are cleared before the null check, so a missing node leaves two empty lists and
    // not the counts of an earlier read.
    p_req->sizeOutputTokensAvailable = 0;
    p_req->sizeSendPrimacyOptions = 0;
    if (!p_node)
        return 0;
    // The count rises only for elements that have text, so empty ones use no slot. Elements with
    // the texts A, nothing and B fill slots 0 and 1 and leave a count of 2.
    for (XML_NODE *n = xml_node_get(p_node, "OutputTokensAvailable"); n && p_req->sizeOutputTokensAvailable < 5;
         n = xml_node_next_same(n))
        if (n->text)
            xml_decode_text(p_req->OutputTokensAvailable[p_req->sizeOutputTokensAvailable++], 100, n->text);
    for (XML_NODE *n = xml_node_get(p_node, "SendPrimacyOptions"); n && p_req->sizeSendPrimacyOptions < 5;
         n = xml_node_next_same(n))
        if (n->text)
            xml_decode_text(p_req->SendPrimacyOptions[p_req->sizeSendPrimacyOptions++], 100, n->text);
    // The bounds are stored as given, without checking that Min is below Max.
    rd_int(p_node, "OutputLevelRange/Min", &p_req->OutputLevelRange.Min);
    rd_int(p_node, "OutputLevelRange/Max", &p_req->OutputLevelRange.Max);
    return 0;
}

// Builds a linked list with one node per AnalyticsModule element, in document order. New nodes are
// appended to whatever the list already holds, so a caller that wants to replace the modules has
// to start with an empty head. The nodes are allocated here and belong to the list afterwards.
int parse_tt_AnalyticsEngineConfiguration(XML_NODE *p_node, onvif_Config **pp_head)
{
    for (XML_NODE *n = xml_node_get(p_node, "AnalyticsModule"); n; n = xml_node_next_same(n)) {
        onvif_Config *c = (onvif_Config *)onvif_node_alloc(sizeof(*c));
        // When memory runs out, the module is skipped and the loop goes on. The function still
        // returns 0, so a shorter list is the only sign.
        if (!c)
            continue;
        parse_tt_Config(n, c);
        // The node joins the list only after it has been filled.
        onvif_list_append(pp_head, c);
    }
    return 0;
}

typedef onvif_MetadataConfiguration MDC;
// The flags word is shared with the reader below: the table uses 0x1, 0x2 and 0x8, and the reader
// adds 0x4, 0x10, 0x20 and 0x40. Analytics needs both a member and a bit, so an explicit false can
// be told from a missing element.
static const onvif_field g_mdc_fields[] = {
    F_TEXT(MDC, "@token", token),
    FB_TEXT(MDC, "@CompressionType", CompressionType, flags, 0x8),
    F_TEXT(MDC, "Name", Name),
    F_INT(MDC, "UseCount", UseCount),
    FB_PRESENT(MDC, "PTZStatus", flags, 0x2),
    FB_BOOL(MDC, "Analytics", Analytics, flags, 0x1),
    F_SUB(MDC, "Multicast", Multicast, g_mcast_fields),
    F_DUR(MDC, "SessionTimeout", SessionTimeout),
    F_END};

// The table covers the plain values; this adds what it cannot express: booleans kept as bits, the
// event filter and the list of analytics modules. Bits are only added, and modules are appended to
// the list in the struct, so it should come in zeroed.
int parse_tt_MetadataConfiguration(XML_NODE *p_node, onvif_MetadataConfiguration *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_mdc_fields);
    if (onvif_is_true(xml_path_text(p_node, "@GeoLocation")))
        p_req->flags |= 0x20;
    if (onvif_is_true(xml_path_text(p_node, "@ShapePolygon")))
        p_req->flags |= 0x40;
    // The table has already noted in flags 0x2 that PTZStatus exists. The two switches inside it
    // go into a separate word, so a block with both set to false is still written back as a block.
    if (onvif_is_true(xml_path_text(p_node, "PTZStatus/Status")))
        p_req->PTZStatusFlags |= 0x1;
    if (onvif_is_true(xml_path_text(p_node, "PTZStatus/Position")))
        p_req->PTZStatusFlags |= 0x2;
    if (XML_NODE *ev = xml_node_get(p_node, "Events")) {
        // Set as soon as Events exists, even without a usable filter, so Events with no topic
        // expression is still recorded as present.
        p_req->flags |= 0x4;
        XML_NODE *te = xml_node_path(ev, "Filter/TopicExpression");
        // The dialect is taken only together with an expression, because it has meaning only for
        // that text.
        if (te && te->text) {
            rd_text(te, "@Dialect", p_req->Dialect, sizeof(p_req->Dialect));
            xml_decode_text(p_req->TopicExpression, sizeof(p_req->TopicExpression), te->text);
        }
    }
    if (XML_NODE *ae = xml_node_get(p_node, "AnalyticsEngineConfiguration")) {
        // Like Events, this records the element itself, so an engine configuration without modules
        // sets the bit and adds nothing to the list.
        p_req->flags |= 0x10;
        parse_tt_AnalyticsEngineConfiguration(ae, &p_req->AnalyticsEngineConfiguration);
    }
    return 0;
}

// Reads the three plain values directly and then builds two separate lists, modules and rules.
// Both are appended to, so reading into a struct that already has lists extends them.
int parse_tt_VideoAnalyticsConfiguration(XML_NODE *p_node, onvif_VideoAnalyticsConfiguration *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "@token", p_req->token, sizeof(p_req->token));
    rd_text(p_node, "Name", p_req->Name, sizeof(p_req->Name));
    rd_int(p_node, "UseCount", &p_req->UseCount);
    parse_tt_AnalyticsEngineConfiguration(xml_node_get(p_node, "AnalyticsEngineConfiguration"), &p_req->AnalyticsModules);
    // The path leads to the first Rule, and the loop then follows its same-named siblings. Rules
    // use the same onvif_Config node type as modules, and a failed allocation again drops just
    // that one entry.
    for (XML_NODE *n = xml_node_path(p_node, "RuleEngineConfiguration/Rule"); n; n = xml_node_next_same(n)) {
        onvif_Config *c = (onvif_Config *)onvif_node_alloc(sizeof(*c));
        if (!c)
            continue;
        parse_tt_Config(n, c);
        onvif_list_append(&p_req->Rules, c);
    }
    return 0;
}

// Reads the optional transparency and the three colour components. With a null node it returns
// before touching the struct, which lets the OSD reader call it for colours that are not in the
// request.
int parse_tt_OSDColor(XML_NODE *p_node, onvif_OSDColor *p_req)
{
    if (!p_node)
        return 0;
    // The bit separates a transparency of 0 from one that was not sent; osd_color writes the
    // attribute only when it is set.
    if (rd_int(p_node, "@Transparent", &p_req->Transparent))
        p_req->flags |= 0x2;
    XML_NODE *c = xml_node_get(p_node, "Color");
    rd_float(c, "@X", &p_req->X);
    rd_float(c, "@Y", &p_req->Y);
    rd_float(c, "@Z", &p_req->Z);
    return 0;
}

typedef onvif_OSDConfiguration OSD;
// Three flag words are in play: flags for the text and image blocks, TextFlags for the parts of
// the text, and PositionFlags, which the reader below sets. For the two colours the table records
// presence only, and their contents are read separately.
static const onvif_field g_osd_fields[] = {
    F_TEXT(OSD, "@token", token),
    F_TEXT(OSD, "VideoSourceConfigurationToken", VideoSourceConfigurationToken),
    F_ENUM(OSD, "Type", Type, g_osd_type),
    F_ENUM(OSD, "Position/Type", PositionType, g_osd_pos),
    FB_PRESENT(OSD, "TextString", flags, 0x1),
    F_ENUM(OSD, "TextString/Type", TextType, g_osd_text),
    FB_TEXT(OSD, "TextString/DateFormat", DateFormat, TextFlags, 0x1),
    FB_TEXT(OSD, "TextString/TimeFormat", TimeFormat, TextFlags, 0x2),
    FB_INT(OSD, "TextString/FontSize", FontSize, TextFlags, 0x4),
    FB_PRESENT(OSD, "TextString/FontColor", TextFlags, 0x8),
    FB_PRESENT(OSD, "TextString/BackgroundColor", TextFlags, 0x10),
    FB_TEXT(OSD, "TextString/PlainText", PlainText, TextFlags, 0x20),
    FB_PRESENT(OSD, "Image", flags, 0x2),
    F_TEXT(OSD, "Image/ImgPath", ImgPath),
    F_END};

// Completes what the table leaves open: the custom position and the two colours. A text OSD with a
// font size and a font colour ends with flags 0x1 and TextFlags 0x4 | 0x8 = 0xC.
int parse_tt_OSDConfiguration(XML_NODE *p_node, onvif_OSDConfiguration *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_osd_fields);
    if (XML_NODE *pos = xml_node_path(p_node, "Position/Pos")) {
        p_req->PositionFlags |= 0x1;
        parse_tt_Vector2D(pos, &p_req->Pos);
    }
    // No presence test is needed, since a path that leads nowhere gives null and the colour reader
    // then does nothing. The bits 0x8 and 0x10 were already set by the table.
    parse_tt_OSDColor(xml_node_path(p_node, "TextString/FontColor"), &p_req->FontColor);
    parse_tt_OSDColor(xml_node_path(p_node, "TextString/BackgroundColor"), &p_req->BackgroundColor);
    return 0;
}

typedef onvif_VideoSourceMode VSM;
// The paths have no namespace prefix, although the writer puts some of these elements in trt and
// the width and height in tt.
static const onvif_field g_vsm_fields[] = {
    F_TEXT(VSM, "@token", token),
    F_FLOAT(VSM, "MaxFramerate", MaxFramerate),
    F_INT(VSM, "MaxResolution/Width", Width),
    F_INT(VSM, "MaxResolution/Height", Height),
    F_TEXT(VSM, "Encodings", Encodings),
    FB_TEXT(VSM, "Description", Description, flags, 0x1),
    F_END};

// Enabled is an attribute and Reboot an element, yet both end as bits, 0x2 and 0x4, beside the
// description's 0x1. A false value and a missing one are stored alike.
int parse_trt_VideoSourceMode(XML_NODE *p_node, onvif_VideoSourceMode *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_vsm_fields);
    if (onvif_is_true(xml_path_text(p_node, "@Enabled")))
        p_req->flags |= 0x2;
    if (onvif_is_true(xml_path_text(p_node, "Reboot")))
        p_req->flags |= 0x4;
    return 0;
}

typedef onvif_ConfigurationRequest CFR;
// One table serves requests that pair a configuration with a profile. Each token has its own bit,
// so a handler can see which of the two was sent.
static const onvif_field g_cfr_fields[] = {
    FB_TEXT(CFR, "ConfigurationToken", ConfigurationToken, flags, 0x1),
    FB_TEXT(CFR, "ProfileToken", ProfileToken, flags, 0x2),
    F_END};

int parse_trt_AddConfiguration(XML_NODE *p_node, onvif_ConfigurationRequest *p_req)
{
    return onvif_read_fields(p_node, p_req, g_cfr_fields);
}

/*************************************************************************
 * Fragment writers
 *************************************************************************/

// Element lines ended by CRLF (the configuration file's form).
static void ln_elem(soap_out *o, const char *tag, const char *text)
{
    so_elem(o, tag, text);
    so_raw(o, "\r\n");
}

// Integer counterpart of ln_elem. The tag is passed complete with its prefix, unlike in the
// imaging writers.
static void ln_int(soap_out *o, const char *tag, int v)
{
    so_fmt(o, "<%s>%d</%s>\r\n", tag, v, tag);
}

// Writes the address block as the encoder and metadata writers need it. It makes no presence
// check, so a caller with an optional block must test its own flag first.
static void multicast(soap_out *o, const onvif_MulticastConfiguration *m)
{
    so_raw(o, "<tt:Multicast>\r\n<tt:Address>\r\n<tt:Type>IPv4</tt:Type>\r\n");
    ln_elem(o, "tt:IPv4Address", m->IPv4Address);
    so_raw(o, "</tt:Address>\r\n");
    ln_int(o, "tt:Port", m->Port);
    ln_int(o, "tt:TTL", m->TTL);
    so_fmt(o, "<tt:AutoStart>%s</tt:AutoStart>\r\n</tt:Multicast>\r\n", so_bool_str(m->AutoStart));
}

// The fragments that use this open with the same two elements, so the helper keeps their order and
// line form equal.
static void name_usecount(soap_out *o, const char *name, int use)
{
    ln_elem(o, "tt:Name", name);
    ln_int(o, "tt:UseCount", use);
}

// Writes the media view of an encoder that is stored in the media2 struct, so this is not the
// counterpart of the reader of the same name, which fills onvif_VideoEncoderConfiguration. The
// codec is chosen by the numeric encoding member. The media2 reader fills only the text Encoding,
// so the number has to be set before this is called.
int build_tt_VideoEncoderConfiguration(char *p_buf, int mlen, const onvif_VideoEncoder2Configuration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    name_usecount(&o, p->Name, p->UseCount);
    so_fmt(&o, "<tt:Encoding>%s</tt:Encoding>\r\n", p->encoding == 0 ? "JPEG" : p->encoding == 1 ? "MPEG4" : "H264");
    so_fmt(&o, "<tt:Resolution>\r\n<tt:Width>%d</tt:Width>\r\n<tt:Height>%d</tt:Height>\r\n</tt:Resolution>\r\n",
           p->Width, p->Height);
    // Quality and frame rate are floats in the struct but integers in this view, and the casts
    // drop the fraction: 7.9 becomes 7 and 29.97 becomes 29.
    ln_int(&o, "tt:Quality", (int)p->Quality);
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:RateControl>\r\n");
        ln_int(&o, "tt:FrameRateLimit", (int)p->FrameRateLimit);
        ln_int(&o, "tt:EncodingInterval", p->EncodingInterval);
        ln_int(&o, "tt:BitrateLimit", p->BitrateLimit);
        so_raw(&o, "</tt:RateControl>\r\n");
    }
    // JPEG has no codec block. For the others, the element name and the profile tag change
    // together: 2 gives H264 with H264Profile, and 1 gives MPEG4 with Mpeg4Profile.
    if (p->encoding == 2 || p->encoding == 1) {
        const char *c = p->encoding == 2 ? "H264" : "MPEG4";
        so_fmt(&o, "<tt:%s>\r\n", c);
        ln_int(&o, "tt:GovLength", p->GovLength);
        ln_elem(&o, p->encoding == 2 ? "tt:H264Profile" : "tt:Mpeg4Profile", p->Profile);
        so_fmt(&o, "</tt:%s>\r\n", c);
    }
    // Written without testing flag 0x2, unlike in the media2 view, so the media view contains a
    // Multicast block for every encoder.
    multicast(&o, &p->Multicast);
    // The timeout is a number of seconds turned into a duration, so 60 is written as PT60S.
    so_fmt(&o, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>\r\n", p->SessionTimeout);
    return so_end(&o);
}

// The media2 view of the same struct: encoding as stored text, frame rate with one decimal,
// quality with two, and no session timeout. The element order also differs from the media view,
// with Quality last. Token, group length and profile are attributes of the enclosing element,
// which the caller opens, so they are not written here.
int build_tt_VideoEncoder2Configuration(char *p_buf, int mlen, const onvif_VideoEncoder2Configuration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    name_usecount(&o, p->Name, p->UseCount);
    ln_elem(&o, "tt:Encoding", p->Encoding);
    so_fmt(&o, "<tt:Resolution>\r\n<tt:Width>%d</tt:Width>\r\n<tt:Height>%d</tt:Height>\r\n</tt:Resolution>\r\n",
           p->Width, p->Height);
    if (p->flags & 0x1) {
        // The start tag is left open so that the optional attribute can be added; the next format
        // string begins with the bracket that closes it.
        so_raw(&o, "<tt:RateControl");
        if (p->RateControlFlags & 0x1)
            so_attr_bool(&o, "ConstantBitRate", p->ConstantBitRate);
        so_fmt(&o, ">\r\n<tt:FrameRateLimit>%0.1f</tt:FrameRateLimit>\r\n<tt:BitrateLimit>%d</tt:BitrateLimit>\r\n"
                   "</tt:RateControl>\r\n", p->FrameRateLimit, p->BitrateLimit);
    }
    if (p->flags & 0x2)
        multicast(&o, &p->Multicast);
    so_fmt(&o, "<tt:Quality>%0.2f</tt:Quality>\r\n", p->Quality);
    return so_end(&o);
}

// The media view of an audio encoder held in the media2 struct. The keyword comes from the numeric
// encoding, where 1 is G726 and 2 is AAC, and other values are written as G711. Multicast and the
// timeout are included without a flag test.
int build_tt_AudioEncoderConfiguration(char *p_buf, int mlen, const onvif_AudioEncoder2Configuration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    name_usecount(&o, p->Name, p->UseCount);
    so_fmt(&o, "<tt:Encoding>%s</tt:Encoding>\r\n", p->encoding == 1 ? "G726" : p->encoding == 2 ? "AAC" : "G711");
    ln_int(&o, "tt:Bitrate", p->Bitrate);
    ln_int(&o, "tt:SampleRate", p->SampleRate);
    multicast(&o, &p->Multicast);
    so_fmt(&o, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>\r\n", p->SessionTimeout);
    return so_end(&o);
}

// The media2 view uses the stored encoding text, writes Multicast only when bit 0x1 is set, and
// leaves out the session timeout.
int build_tt_AudioEncoder2Configuration(char *p_buf, int mlen, const onvif_AudioEncoder2Configuration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    name_usecount(&o, p->Name, p->UseCount);
    ln_elem(&o, "tt:Encoding", p->Encoding);
    if (p->flags & 0x1)
        multicast(&o, &p->Multicast);
    ln_int(&o, "tt:Bitrate", p->Bitrate);
    ln_int(&o, "tt:SampleRate", p->SampleRate);
    return so_end(&o);
}

// Used both inside a profile and by the two audio output replies, each of which opens the element
// with the token first.
int build_tt_AudioOutputConfiguration(char *p_buf, int mlen, const onvif_AudioOutputConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    name_usecount(&o, p->Name, p->UseCount);
    ln_elem(&o, "tt:OutputToken", p->OutputToken);
    if (p->flags & 0x1)
        ln_elem(&o, "tt:SendPrimacy", p->SendPrimacy);
    ln_int(&o, "tt:OutputLevel", p->OutputLevel);
    return so_end(&o);
}

int build_tt_AudioOutputConfigurationOptions(char *p_buf, int mlen, const onvif_AudioOutputConfigurationOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // The loop checks the count and also the limit of five that the reader uses, so a larger count
    // in the struct cannot lead past the fifth slot. The second loop does the same.
    for (int i = 0; i < p->sizeOutputTokensAvailable && i < 5; i++)
        ln_elem(&o, "tt:OutputTokensAvailable", p->OutputTokensAvailable[i]);
    for (int i = 0; i < p->sizeSendPrimacyOptions && i < 5; i++)
        ln_elem(&o, "tt:SendPrimacyOptions", p->SendPrimacyOptions[i]);
    so_fmt(&o, "<tt:OutputLevelRange>\r\n<tt:Min>%d</tt:Min>\r\n<tt:Max>%d</tt:Max>\r\n</tt:OutputLevelRange>\r\n",
           p->OutputLevelRange.Min, p->OutputLevelRange.Max);
    return so_end(&o);
}

// Writes the children in a fixed order and skips optional blocks whose bit is clear. Attributes
// such as the token come from onvif_write_metadata_attrs, which the caller has to run while the
// start tag is still open.
int build_tt_MetadataConfiguration(char *p_buf, int mlen, const onvif_MetadataConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    name_usecount(&o, p->Name, p->UseCount);
    // When the block is present, both switches are written, including those that are false.
    // PTZStatusFlags 0x1 gives Status true and Position false.
    if (p->flags & 0x2)
        so_fmt(&o, "<tt:PTZStatus>\r\n<tt:Status>%s</tt:Status>\r\n<tt:Position>%s</tt:Position>\r\n</tt:PTZStatus>\r\n",
               so_bool_str(p->PTZStatusFlags & 0x1), so_bool_str(p->PTZStatusFlags & 0x2));
    if (p->flags & 0x4) {
        // The tag stays open for the Dialect attribute. The expression itself goes through so_text
        // instead of into a format string, because it is variable text.
        so_raw(&o, "<tt:Events>\r\n<tt:Filter>\r\n<wsnt:TopicExpression");
        so_attr(&o, "Dialect", p->Dialect);
        so_raw(&o, ">");
        so_text(&o, p->TopicExpression);
        so_raw(&o, "</wsnt:TopicExpression>\r\n</tt:Filter>\r\n</tt:Events>\r\n");
    }
    if (p->flags & 0x1)
        so_fmt(&o, "<tt:Analytics>%s</tt:Analytics>\r\n", so_bool_str(p->Analytics));
    multicast(&o, &p->Multicast);
    so_fmt(&o, "<tt:SessionTimeout>PT%dS</tt:SessionTimeout>\r\n", p->SessionTimeout);
    if (p->flags & 0x10) {
        so_raw(&o, "<tt:AnalyticsEngineConfiguration>\r\n");
        // The list head is passed, so one call covers the whole chain of modules.
        SO_FRAG(&o, build_tt_AnalyticsModule, p->AnalyticsEngineConfiguration);
        so_raw(&o, "</tt:AnalyticsEngineConfiguration>\r\n");
    }
    return so_end(&o);
}

// The tag is given without its prefix, and the components are written with one decimal.
// Transparent appears only if its bit is set, and the Color element is written in every case.
static void osd_color(soap_out *o, const char *tag, const onvif_OSDColor *c)
{
    so_fmt(o, "<tt:%s", tag);
    if (c->flags & 0x2)
        so_attr_int(o, "Transparent", c->Transparent);
    so_fmt(o, ">\r\n<tt:Color X=\"%0.1f\" Y=\"%0.1f\" Z=\"%0.1f\" />\r\n</tt:%s>\r\n", c->X, c->Y, c->Z, tag);
}

// Writes the OSD without its token, which osd_elem puts on the enclosing tag. The content follows
// Type and TextType more than the presence bits: dates, times and plain text are written because
// the type calls for them, while the font size and colours depend on TextFlags.
int build_tt_OSDConfiguration(char *p_buf, int mlen, const onvif_OSDConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    ln_elem(&o, "tt:VideoSourceConfigurationToken", p->VideoSourceConfigurationToken);
    so_fmt(&o, "<tt:Type>%s</tt:Type>\r\n", p->Type == 1 ? "Image" : p->Type == 2 ? "Extended" : "Text");
    so_fmt(&o, "<tt:Position>\r\n<tt:Type>%s</tt:Type>\r\n", onvif_enum_name(g_osd_pos, p->PositionType));
    if (p->PositionFlags & 0x1)
        so_fmt(&o, "<tt:Pos x=\"%0.2f\" y=\"%0.2f\" />\r\n", p->Pos.x, p->Pos.y);
    so_raw(&o, "</tt:Position>\r\n");
    if (p->Type == 1) {
        so_raw(&o, "<tt:Image>\r\n");
        ln_elem(&o, "tt:ImgPath", p->ImgPath);
        so_raw(&o, "</tt:Image>\r\n");
    } else if (p->Type == 0) {
        so_fmt(&o, "<tt:TextString>\r\n<tt:Type>%s</tt:Type>\r\n", onvif_enum_name(g_osd_text, p->TextType));
        // A text of type 3 satisfies both this test and the next, so it gets DateFormat followed
        // by TimeFormat; type 1 gets only the first and type 2 only the second.
        if (p->TextType == 1 || p->TextType == 3)
            ln_elem(&o, "tt:DateFormat", p->DateFormat);
        if (p->TextType == 2 || p->TextType == 3)
            ln_elem(&o, "tt:TimeFormat", p->TimeFormat);
        if (p->TextFlags & 0x4)
            ln_int(&o, "tt:FontSize", p->FontSize);
        if (p->TextFlags & 0x8)
            osd_color(&o, "FontColor", &p->FontColor);
        if (p->TextFlags & 0x10)
            osd_color(&o, "BackgroundColor", &p->BackgroundColor);
        if (p->TextType == 0)
            ln_elem(&o, "tt:PlainText", p->PlainText);
        so_raw(&o, "</tt:TextString>\r\n");
    }
    return so_end(&o);
}

// Writes the children of a source mode. The token and the Enabled state are attributes, so
// GetVideoSourceModes writes them itself.
int build_trt_VideoSourceMode(char *p_buf, int mlen, const onvif_VideoSourceMode *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trt:MaxFramerate>%0.1f</trt:MaxFramerate>\r\n<trt:MaxResolution>\r\n<tt:Width>%d</tt:Width>\r\n"
               "<tt:Height>%d</tt:Height>\r\n</trt:MaxResolution>\r\n", p->MaxFramerate, p->Width, p->Height);
    ln_elem(&o, "trt:Encodings", p->Encodings);
    // Reboot is written even when false, while the description depends on its bit.
    so_fmt(&o, "<trt:Reboot>%s</trt:Reboot>\r\n", so_bool_str(p->flags & 0x4));
    if (p->flags & 0x1)
        ln_elem(&o, "trt:Description", p->Description);
    return so_end(&o);
}

// Adds attributes to a start tag that the caller has opened and not yet closed, so it must run
// between writing the tag name and the bracket.
void onvif_write_metadata_attrs(soap_out *o, const onvif_MetadataConfiguration *m)
{
    so_attr(o, "token", m->token);
    so_attr(o, "CompressionType", m->CompressionType);
    // The masked value, 0x20 or 0, is handed over as it is, not reduced to 1. The helper takes it
    // as a truth value.
    so_attr_bool(o, "GeoLocation", m->flags & 0x20);
    so_attr_bool(o, "ShapePolygon", m->flags & 0x40);
}

// Writes into an output that is already open instead of starting its own buffer, so it can be
// called in the middle of a larger element. It uses no line breaks, unlike the ln_ helpers.
void onvif_write_vsc_body(soap_out *o, const onvif_VideoSourceConfiguration *v)
{
    so_elem(o, "tt:Name", v->Name);
    so_elem_int(o, "tt:UseCount", v->UseCount);
    so_elem(o, "tt:SourceToken", v->SourceToken);
    so_fmt(o, "<tt:Bounds x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" />", v->Bounds.x, v->Bounds.y,
           v->Bounds.width, v->Bounds.height);
}

// Same form as the video source body, but without bounds.
void onvif_write_asc_body(soap_out *o, const onvif_AudioSourceConfiguration *a)
{
    so_elem(o, "tt:Name", a->Name);
    so_elem_int(o, "tt:UseCount", a->UseCount);
    so_elem(o, "tt:SourceToken", a->SourceToken);
}

// Adds to an open start tag in the same way as the metadata attributes, so the caller must write
// the closing bracket afterwards.
void onvif_write_ptz_attrs(soap_out *o, const onvif_PTZConfiguration *c)
{
    so_attr(o, "token", c->token);
    so_attr_int(o, "MoveRamp", c->MoveRamp);
    so_attr_int(o, "PresetRamp", c->PresetRamp);
    so_attr_int(o, "PresetTourRamp", c->PresetTourRamp);
}

// Assembles the media view of a profile from the configurations it points to. A null pointer means
// the profile has no such part, and its element is left out. The fragment writers produce only
// children, so tokens and other attributes are written here around each call. The profile's own
// token and fixed attributes are left to the caller.
int build_tt_Profile(char *p_buf, int mlen, const onvif_profile *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:Name", p->Name);
    if (p->v_src_cfg) {
        so_open_token(&o, "tt:VideoSourceConfiguration", p->v_src_cfg->Configuration.token);
        onvif_write_vsc_body(&o, &p->v_src_cfg->Configuration);
        so_raw(&o, "</tt:VideoSourceConfiguration>");
    }
    if (p->a_src_cfg) {
        so_open_token(&o, "tt:AudioSourceConfiguration", p->a_src_cfg->Configuration.token);
        onvif_write_asc_body(&o, &p->a_src_cfg->Configuration);
        so_raw(&o, "</tt:AudioSourceConfiguration>");
    }
    if (p->v_enc_cfg) {
        so_open_token(&o, "tt:VideoEncoderConfiguration", p->v_enc_cfg->Configuration.token);
        // The media form of the writer is used here, so quality and frame rate appear as integers
        // and the codec has its own block.
        SO_FRAG(&o, build_tt_VideoEncoderConfiguration, &p->v_enc_cfg->Configuration);
        so_raw(&o, "</tt:VideoEncoderConfiguration>");
    }
    if (p->a_enc_cfg) {
        so_open_token(&o, "tt:AudioEncoderConfiguration", p->a_enc_cfg->Configuration.token);
        SO_FRAG(&o, build_tt_AudioEncoderConfiguration, &p->a_enc_cfg->Configuration);
        so_raw(&o, "</tt:AudioEncoderConfiguration>");
    }
    if (p->va_cfg) {
        so_open_token(&o, "tt:VideoAnalyticsConfiguration", p->va_cfg->Configuration.token);
        SO_FRAG(&o, build_tt_VideoAnalyticsConfiguration, &p->va_cfg->Configuration);
        so_raw(&o, "</tt:VideoAnalyticsConfiguration>");
    }
    if (p->ptz_cfg) {
        so_raw(&o, "<tt:PTZConfiguration");
        // This configuration has attributes besides the token, so the tag is opened by hand
        // instead of through so_open_token. The metadata block below does the same.
        onvif_write_ptz_attrs(&o, &p->ptz_cfg->Configuration);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_PTZConfiguration, &p->ptz_cfg->Configuration);
        so_raw(&o, "</tt:PTZConfiguration>");
    }
    if (p->metadata_cfg) {
        so_raw(&o, "<tt:MetadataConfiguration");
        onvif_write_metadata_attrs(&o, &p->metadata_cfg->Configuration);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_MetadataConfiguration, &p->metadata_cfg->Configuration);
        so_raw(&o, "</tt:MetadataConfiguration>");
    }
    // Audio output and decoder sit inside Extension, which is opened once for both and only if at
    // least one exists, so an empty Extension is never written.
    if (p->a_out_cfg || p->a_dec_cfg) {
        so_raw(&o, "<tt:Extension>");
        if (p->a_out_cfg) {
            so_open_token(&o, "tt:AudioOutputConfiguration", p->a_out_cfg->Configuration.token);
            SO_FRAG(&o, build_tt_AudioOutputConfiguration, &p->a_out_cfg->Configuration);
            so_raw(&o, "</tt:AudioOutputConfiguration>");
        }
        if (p->a_dec_cfg) {
            so_open_token(&o, "tt:AudioDecoderConfiguration", p->a_dec_cfg->Configuration.token);
            so_elem(&o, "tt:Name", p->a_dec_cfg->Configuration.Name);
            so_elem_int(&o, "tt:UseCount", p->a_dec_cfg->Configuration.UseCount);
            so_raw(&o, "</tt:AudioDecoderConfiguration>");
        }
        so_raw(&o, "</tt:Extension>");
    }
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

static int profile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const char *token, const char *resp)
{
    // The profile must already be in the model, also when answering CreateProfile: the builder
    // shows what is stored and creates nothing itself. An unknown token returns before the buffer
    // is used.
    const onvif_profile *p = onvif_model_profile(ctx->model, token);
    if (!p)
        return ONVIF_ERR_NoProfile;
    soap_out o = so_begin(p_buf, mlen);
    // The response name is inserted into both the opening and the closing tag, so callers pass the
    // bare name without prefix or brackets. The Profile tag stays open for the two attributes that
    // follow.
    so_fmt(&o, "<trt:%s><trt:Profile", resp);
    so_attr(&o, "token", p->token);
    so_attr_bool(&o, "fixed", p->fixed);
    so_raw(&o, ">");
    SO_FRAG(&o, build_tt_Profile, p);
    so_fmt(&o, "</trt:Profile></trt:%s>", resp);
    return so_end(&o);
}

// Here argv is the token string itself and not a request struct, as the cast shows.
int build_trt_GetProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return profile_rly(ctx, p_buf, mlen, (const char *)argv, "GetProfileResponse");
}

int build_trt_CreateProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return profile_rly(ctx, p_buf, mlen, (const char *)argv, "CreateProfileResponse");
}

// The stream and snapshot replies differ only in the response name, so both pass through here. The
// struct is read without a null test.
static int media_uri_rly(char *p_buf, int mlen, const onvif_MediaUri *u, const char *resp)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trt:%s><trt:MediaUri>", resp);
    so_elem(&o, "tt:Uri", u->Uri);
    so_elem_bool(&o, "tt:InvalidAfterConnect", u->InvalidAfterConnect);
    so_elem_bool(&o, "tt:InvalidAfterReboot", u->InvalidAfterReboot);
    so_elem_dur(&o, "tt:Timeout", u->Timeout);
    so_fmt(&o, "</trt:MediaUri></trt:%s>", resp);
    return so_end(&o);
}

int build_trt_GetStreamUri_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_MediaUri *u = (const onvif_MediaUri *)argv;
    int ret = media_uri_rly(p_buf, mlen, u, "GetStreamUriResponse");
    // Logged only when the reply was built, since negative results are errors. The reply is
    // finished by then, so logging does not affect it.
    if (ret >= 0)
        log_print(LOG_LVL_DEBUG, "rtspuri : %s\n", u->Uri);
    return ret;
}

int build_trt_GetSnapshotUri_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return media_uri_rly(p_buf, mlen, (const onvif_MediaUri *)argv, "GetSnapshotUriResponse");
}

// Opens the element with the token and nests the body. The tag comes with its prefix, which lets
// GetOSDs use a plural name and GetOSD a singular one for the same content.
static void osd_elem(soap_out *o, const char *tag, const onvif_OSDConfiguration *osd)
{
    so_open_token(o, tag, osd->token);
    SO_FRAG(o, build_tt_OSDConfiguration, osd);
    so_fmt(o, "</%s>", tag);
}

int build_trt_GetOSDs_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetOSDs_Request *r = (const onvif_GetOSDs_Request *)argv;
    const onvif_model *m = ctx->model;
    // A missing request, or one without bit 0x1, skips this check. Otherwise the token must match
    // a video source configuration in the model, and the search runs before so_begin, so a
    // NoConfig result leaves no partial reply.
    if (r && (r->flags & 0x1)) {
        const onvif_VideoSourceConfigurationNode *v = m->v_src_cfg;
        while (v && strcmp(v->Configuration.token, r->token) != 0)
            v = v->next;
        if (!v)
            return ONVIF_ERR_NoConfig;
    }
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetOSDsResponse>");
    for (const onvif_OSDConfigurationNode *n = m->OSDs; n; n = n->next)
        osd_elem(&o, "trt:OSDs", &n->OSD);
    so_raw(&o, "</trt:GetOSDsResponse>");
    return so_end(&o);
}

// Searches the model's OSD list for one token passed as a plain string and replies with that
// single entry.
int build_trt_GetOSD_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const char *token = (const char *)argv;
    const onvif_OSDConfigurationNode *n = ctx->model->OSDs;
    // The null test comes before strcmp, so a null token is never compared. It matches no node,
    // the walk runs to the end, and the result is NoConfig.
    while (n && (!token || strcmp(n->OSD.token, token) != 0))
        n = n->next;
    if (!n)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetOSDResponse>");
    osd_elem(&o, "trt:OSD", &n->OSD);
    so_raw(&o, "</trt:GetOSDResponse>");
    return so_end(&o);
}

// The token is again a plain string, and it names the video source and not the mode. Each source
// stores one mode, so the reply has a single VideoSourceModes element.
int build_trt_GetVideoSourceModes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoSource *s = onvif_model_VideoSource(ctx->model, (const char *)argv);
    if (!s)
        return ONVIF_ERR_NoVideoSource;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetVideoSourceModesResponse>\r\n<trt:VideoSourceModes");
    so_attr(&o, "token", s->VideoSourceMode.token);
    // Enabled is taken from bit 0x2 of the mode's flags, the one parse_trt_VideoSourceMode sets.
    so_attr_bool(&o, "Enabled", s->VideoSourceMode.flags & 0x2);
    so_raw(&o, ">\r\n");
    SO_FRAG(&o, build_trt_VideoSourceMode, &s->VideoSourceMode);
    so_raw(&o, "</trt:VideoSourceModes>\r\n</trt:GetVideoSourceModesResponse>\r\n");
    return so_end(&o);
}

// The profile only has to exist; its contents do not narrow the result. The reply lists the
// model's audio output configurations in list order, and an empty list gives an empty response.
int build_trt_GetCompatibleAudioOutputConfigurations_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                         const void *argv)
{
    if (!onvif_model_profile(ctx->model, (const char *)argv))
        return ONVIF_ERR_NoProfile;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetCompatibleAudioOutputConfigurationsResponse>");
    for (const onvif_AudioOutputConfigurationNode *n = ctx->model->a_out_cfg; n; n = n->next) {
        so_open_token(&o, "trt:Configurations", n->Configuration.token);
        SO_FRAG(&o, build_tt_AudioOutputConfiguration, &n->Configuration);
        so_raw(&o, "</trt:Configurations>");
    }
    so_raw(&o, "</trt:GetCompatibleAudioOutputConfigurationsResponse>");
    return so_end(&o);
}

// Looks up one audio output configuration by its token, given as a string in argv.
int build_trt_GetAudioOutputConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const char *token = (const char *)argv;
    const onvif_AudioOutputConfigurationNode *n = ctx->model->a_out_cfg;
    // Null and empty tokens are both ruled out before the comparison, so an empty token cannot
    // match a node whose own token is empty. Either one ends in NoConfig.
    while (n && (!token || !token[0] || strcmp(n->Configuration.token, token) != 0))
        n = n->next;
    if (!n)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetAudioOutputConfigurationResponse>");
    so_open_token(&o, "trt:Configuration", n->Configuration.token);
    SO_FRAG(&o, build_tt_AudioOutputConfiguration, &n->Configuration);
    so_raw(&o, "</trt:Configuration></trt:GetAudioOutputConfigurationResponse>");
    return so_end(&o);
}

// Same search as for a single OSD, but on the analytics list. The fragment writer then adds the
// body inside the element that carries the token.
int build_trt_GetVideoAnalyticsConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const char *token = (const char *)argv;
    const onvif_VideoAnalyticsConfigurationNode *n = ctx->model->va_cfg;
    while (n && (!token || strcmp(n->Configuration.token, token) != 0))
        n = n->next;
    if (!n)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetVideoAnalyticsConfigurationResponse>");
    so_open_token(&o, "trt:Configuration", n->Configuration.token);
    SO_FRAG(&o, build_tt_VideoAnalyticsConfiguration, &n->Configuration);
    so_raw(&o, "</trt:Configuration></trt:GetVideoAnalyticsConfigurationResponse>");
    return so_end(&o);
}

// Works like the compatible audio output reply: an unknown profile gives NoProfile, and for a
// known one the whole va_cfg list follows.
int build_trt_GetCompatibleVideoAnalyticsConfigurations_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                            const void *argv)
{
    if (!onvif_model_profile(ctx->model, (const char *)argv))
        return ONVIF_ERR_NoProfile;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetCompatibleVideoAnalyticsConfigurationsResponse>");
    for (const onvif_VideoAnalyticsConfigurationNode *n = ctx->model->va_cfg; n; n = n->next) {
        so_open_token(&o, "trt:Configurations", n->Configuration.token);
        SO_FRAG(&o, build_tt_VideoAnalyticsConfiguration, &n->Configuration);
        so_raw(&o, "</trt:Configurations>");
    }
    so_raw(&o, "</trt:GetCompatibleVideoAnalyticsConfigurationsResponse>");
    return so_end(&o);
}

// Replies without data of their own are generated from a function name and a response tag. The
// EMPTY form takes the tag with its opening bracket, while the TEXT and BOOL forms take bare
// names, first the response and then the single child. Mixing the two styles would give malformed
// XML. CreateOSD returns a token this way, and SetVideoSourceMode a Reboot flag.
ONVIF_EMPTY_RLY(build_trt_DeleteProfile_rly, "<trt:DeleteProfileResponse")
ONVIF_EMPTY_RLY(build_trt_AddVideoSourceConfiguration_rly, "<trt:AddVideoSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveVideoSourceConfiguration_rly, "<trt:RemoveVideoSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_AddVideoEncoderConfiguration_rly, "<trt:AddVideoEncoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveVideoEncoderConfiguration_rly, "<trt:RemoveVideoEncoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetVideoSourceConfiguration_rly, "<trt:SetVideoSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetVideoEncoderConfiguration_rly, "<trt:SetVideoEncoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetSynchronizationPoint_rly, "<trt:SetSynchronizationPointResponse")
ONVIF_EMPTY_RLY(build_trt_SetOSD_rly, "<trt:SetOSDResponse")
ONVIF_TEXT_RLY(build_trt_CreateOSD_rly, "trt:CreateOSDResponse", "trt:OSDToken")
ONVIF_EMPTY_RLY(build_trt_DeleteOSD_rly, "<trt:DeleteOSDResponse")
ONVIF_EMPTY_RLY(build_trt_StartMulticastStreaming_rly, "<trt:StartMulticastStreamingResponse")
ONVIF_EMPTY_RLY(build_trt_StopMulticastStreaming_rly, "<trt:StopMulticastStreamingResponse")
ONVIF_EMPTY_RLY(build_trt_SetMetadataConfiguration_rly, "<trt:SetMetadataConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_AddMetadataConfiguration_rly, "<trt:AddMetadataConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveMetadataConfiguration_rly, "<trt:RemoveMetadataConfigurationResponse")
ONVIF_BOOL_RLY(build_trt_SetVideoSourceMode_rly, "trt:SetVideoSourceModeResponse", "trt:Reboot")
ONVIF_EMPTY_RLY(build_trt_AddAudioSourceConfiguration_rly, "<trt:AddAudioSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveAudioSourceConfiguration_rly, "<trt:RemoveAudioSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_AddAudioEncoderConfiguration_rly, "<trt:AddAudioEncoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveAudioEncoderConfiguration_rly, "<trt:RemoveAudioEncoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetAudioEncoderConfiguration_rly, "<trt:SetAudioEncoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetAudioSourceConfiguration_rly, "<trt:SetAudioSourceConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_AddAudioDecoderConfiguration_rly, "<trt:AddAudioDecoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveAudioDecoderConfiguration_rly, "<trt:RemoveAudioDecoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetAudioDecoderConfiguration_rly, "<trt:SetAudioDecoderConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_AddAudioOutputConfiguration_rly, "<trt:AddAudioOutputConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveAudioOutputConfiguration_rly, "<trt:RemoveAudioOutputConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetAudioOutputConfiguration_rly, "<trt:SetAudioOutputConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_AddPTZConfiguration_rly, "<trt:AddPTZConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemovePTZConfiguration_rly, "<trt:RemovePTZConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_AddVideoAnalyticsConfiguration_rly, "<trt:AddVideoAnalyticsConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_RemoveVideoAnalyticsConfiguration_rly, "<trt:RemoveVideoAnalyticsConfigurationResponse")
ONVIF_EMPTY_RLY(build_trt_SetVideoAnalyticsConfiguration_rly, "<trt:SetVideoAnalyticsConfigurationResponse")
