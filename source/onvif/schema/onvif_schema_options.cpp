// Media configuration options: the options fragments and the media service's
// Get*ConfigurationOptions and GetOSDOptions replies, which first pick the
// configuration whose options are meant.

#include "onvif/schema/onvif_schema_engine.h"

#include <string.h>

/*************************************************************************
 * Fragments
 *************************************************************************/

static void int_range(soap_out *o, const char *tag, const onvif_IntRange *r)
{
    so_fmt(o, "<tt:%s><tt:Min>%d</tt:Min><tt:Max>%d</tt:Max></tt:%s>", tag, r->Min, r->Max, tag);
}

// Wraps the integers in a tt element with one Items child per value. An empty list still yields
// the opening and closing tag, so the element is present even with nothing to offer.
static void items_list(soap_out *o, const char *tag, const onvif_IntList *l)
{
    so_fmt(o, "<tt:%s>", tag);
    // The second bound caps the output at ten entries whatever count says: with count 12, Items[0]
    // to Items[9] are written and the rest are left out.
    for (uint32_t i = 0; i < l->count && i < 10; i++)
        so_fmt(o, "<tt:Items>%d</tt:Items>", l->Items[i]);
    so_fmt(o, "</tt:%s>", tag);
}

// Produces nothing but an empty fragment unless flag 0x1 is set. Mode is a bit set that mixes two
// things: 0x1, 0x2 and 0x4 are the offered modes, while 0x8 feeds the Reboot attribute. A Mode of
// 0xB thus passes a set bit for Reboot and lists ON, then OFF.
int build_tt_RotateOptions(char *p_buf, int mlen, const onvif_RotateOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x1) {
        so_fmt(&o, "<tt:Rotate Reboot=\"%s\">", so_bool_str(p->Mode & 0x8));
        if (p->Mode & 0x2)
            so_raw(&o, "<tt:Mode>ON</tt:Mode>");
        if (p->Mode & 0x1)
            so_raw(&o, "<tt:Mode>OFF</tt:Mode>");
        if (p->Mode & 0x4)
            so_raw(&o, "<tt:Mode>AUTO</tt:Mode>");
        items_list(&o, "DegreeList", &p->DegreeList);
        so_raw(&o, "</tt:Rotate>");
    }
    return so_end(&o);
}

// Writes only the children of the options element. The caller opens that element itself, since
// flag 0x2 of the same structure controls an attribute that must go into the start tag; only flag
// 0x1 is handled here.
int build_tt_VideoSourceConfigurationOptions(char *p_buf, int mlen, const onvif_VideoSourceConfigurationOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:BoundsRange>");
    int_range(&o, "XRange", &p->XRange);
    int_range(&o, "YRange", &p->YRange);
    int_range(&o, "WidthRange", &p->WidthRange);
    int_range(&o, "HeightRange", &p->HeightRange);
    so_raw(&o, "</tt:BoundsRange>");
    // Tokens are capped at ten, so a larger stored size is cut short instead of running past the
    // tenth entry.
    for (uint32_t i = 0; i < p->sizeVideoSourceTokensAvailable && i < 10; i++)
        so_elem(&o, "tt:VideoSourceTokensAvailable", p->VideoSourceTokensAvailable[i]);
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:Extension>");
        SO_FRAG(&o, build_tt_RotateOptions, &p->Rotate);
        so_raw(&o, "</tt:Extension>");
    }
    return so_end(&o);
}

// Takes a plain array and its length, so n must not exceed the number of entries r really holds.
// An entry with a zero width or height counts as an unused slot and is skipped without ending the
// loop, so valid entries may follow gaps: {1920x1080, 0x0, 640x480} gives two elements.
void onvif_write_resolutions(soap_out *o, const onvif_VideoResolution *r, int n)
{
    for (int i = 0; i < n; i++)
        if (r[i].Width && r[i].Height)
            so_fmt(o, "<tt:ResolutionsAvailable><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height>"
                      "</tt:ResolutionsAvailable>", r[i].Width, r[i].Height);
}

// Leaves out the surrounding element on purpose. The encoder options reply uses this fragment both
// for the plain JPEG element and for the one inside Extension, where it adds a BitrateRange before
// closing the tag.
int build_tt_JpegOptions(char *p_buf, int mlen, const onvif_JpegOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    onvif_write_resolutions(&o, p->ResolutionsAvailable, 8);
    int_range(&o, "FrameRateRange", &p->FrameRateRange);
    int_range(&o, "EncodingIntervalRange", &p->EncodingIntervalRange);
    return so_end(&o);
}

int build_tt_Mpeg4Options(char *p_buf, int mlen, const onvif_Mpeg4Options *p)
{
    soap_out o = so_begin(p_buf, mlen);
    onvif_write_resolutions(&o, p->ResolutionsAvailable, 8);
    int_range(&o, "GovLengthRange", &p->GovLengthRange);
    int_range(&o, "FrameRateRange", &p->FrameRateRange);
    int_range(&o, "EncodingIntervalRange", &p->EncodingIntervalRange);
    // The two profile bits are independent: a Profiles value of 0x3 writes both elements, SP
    // first, and 0 writes neither.
    if (p->Profiles & 0x1)
        so_raw(&o, "<tt:Mpeg4ProfilesSupported>SP</tt:Mpeg4ProfilesSupported>");
    if (p->Profiles & 0x2)
        so_raw(&o, "<tt:Mpeg4ProfilesSupported>ASP</tt:Mpeg4ProfilesSupported>");
    return so_end(&o);
}

int build_tt_H264Options(char *p_buf, int mlen, const onvif_H264Options *p)
{
    // The position in this array is the bit number in Profiles, so the order must stay in step
    // with the bits. A value of 0xA has bits 1 and 3 set and therefore lists Main and High.
    static const char *const names[] = {"Baseline", "Main", "Extended", "High"};
    soap_out o = so_begin(p_buf, mlen);
    onvif_write_resolutions(&o, p->ResolutionsAvailable, 8);
    int_range(&o, "GovLengthRange", &p->GovLengthRange);
    int_range(&o, "FrameRateRange", &p->FrameRateRange);
    int_range(&o, "EncodingIntervalRange", &p->EncodingIntervalRange);
    for (int i = 0; i < 4; i++)
        if (p->Profiles & (1u << i))
            so_fmt(&o, "<tt:H264ProfilesSupported>%s</tt:H264ProfilesSupported>", names[i]);
    return so_end(&o);
}

// Only flag 0x2 matters in this fragment. Flag 0x1 is read by the reply that calls it, which
// writes it as the GeoLocation attribute of the enclosing element. The four status filter values
// are always written, each from its own bit of PTZStatusFilter.
int build_tt_MetadataConfigurationOptions(char *p_buf, int mlen, const onvif_MetadataConfigurationOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tt:PTZStatusFilterOptions><tt:PanTiltStatusSupported>%s</tt:PanTiltStatusSupported>"
               "<tt:ZoomStatusSupported>%s</tt:ZoomStatusSupported>"
               "<tt:PanTiltPositionSupported>%s</tt:PanTiltPositionSupported>"
               "<tt:ZoomPositionSupported>%s</tt:ZoomPositionSupported></tt:PTZStatusFilterOptions>",
           so_bool_str(p->PTZStatusFilter & 0x1), so_bool_str(p->PTZStatusFilter & 0x2),
           so_bool_str(p->PTZStatusFilter & 0x4), so_bool_str(p->PTZStatusFilter & 0x8));
    if (p->flags & 0x2) {
        so_raw(&o, "<tt:Extension>");
        // At most four compression types are written. The Extension element appears whenever flag
        // 0x2 is set, even if the list is empty.
        for (uint32_t i = 0; i < p->sizeCompressionType && i < 4; i++)
            so_elem(&o, "tt:CompressionType", p->CompressionType[i]);
        so_raw(&o, "</tt:Extension>");
    }
    return so_end(&o);
}

// Walks the linked list from its head and writes one token per source. A null head is valid and
// gives an empty fragment.
int build_tt_AudioSourceConfigurationOptions(char *p_buf, int mlen, const onvif_AudioSource *sources)
{
    soap_out o = so_begin(p_buf, mlen);
    for (const onvif_AudioSource *s = sources; s; s = s->next)
        so_elem(&o, "tt:InputTokensAvailable", s->token);
    return so_end(&o);
}

int build_tt_AudioDecoderConfigurationOptions(char *p_buf, int mlen, const onvif_AudioDecoderConfigurationOptions *p)
{
    // Each row ties a presence bit to its element name and its two lists, so one loop serves the
    // three codecs. The rows also set the order of the output. The bits and tags must match the
    // table in the parser below, or a value written here would be read back under another codec.
    const struct { uint32_t bit; const char *tag; const onvif_IntList *br, *sr; } decs[] = {
        {0x1, "AACDecOptions", &p->AACBitrate, &p->AACSampleRateRange},
        {0x2, "G711DecOptions", &p->G711Bitrate, &p->G711SampleRateRange},
        {0x4, "G726DecOptions", &p->G726Bitrate, &p->G726SampleRateRange}};
    soap_out o = so_begin(p_buf, mlen);
    for (const auto &d : decs) {
        if (!(p->flags & d.bit))
            continue;
        so_fmt(&o, "<tt:%s>\r\n", d.tag);
        items_list(&o, "Bitrate", d.br);
        so_raw(&o, "\r\n");
        items_list(&o, "SampleRateRange", d.sr);
        so_fmt(&o, "\r\n</tt:%s>\r\n", d.tag);
    }
    return so_end(&o);
}

// The reverse of the builder above: an element that is found sets its bit and fills its two lists,
// and an absent one is skipped. Bits are only added, never cleared, so the caller must pass a
// structure whose flags start from a known state. The result is always 0, so a node with none of
// the codecs is not an error.
int parse_tt_AudioDecoderConfigurationOptions(XML_NODE *p_node, onvif_AudioDecoderConfigurationOptions *p)
{
    const struct { uint32_t bit; const char *tag; onvif_IntList *br, *sr; } decs[] = {
        {0x1, "AACDecOptions", &p->AACBitrate, &p->AACSampleRateRange},
        {0x2, "G711DecOptions", &p->G711Bitrate, &p->G711SampleRateRange},
        {0x4, "G726DecOptions", &p->G726Bitrate, &p->G726SampleRateRange}};
    for (const auto &d : decs) {
        XML_NODE *n = xml_node_get(p_node, d.tag);
        if (!n)
            continue;
        p->flags |= d.bit;
        parse_tt_IntList(xml_node_get(n, "Bitrate"), d.br);
        parse_tt_IntList(xml_node_get(n, "SampleRateRange"), d.sr);
    }
    return 0;
}

/*************************************************************************
 * Selection of the configuration whose options are meant
 *************************************************************************/

static int given(uint32_t flags, uint32_t bit, const char *token)
{
    return (flags & bit) && token[0];
}

// Finds a node by the token of its configuration (every node type holds its
// configuration right after the next link, with the token at its offset).
#define FIND_CFG(head, tok) \
    ([&]() { auto n_ = (head); while (n_ && strcmp(n_->Configuration.token, (tok)) != 0) n_ = n_->next; return n_; }())

// Selection runs from weak to strong: the profile's configuration, then the one named by token,
// which replaces it, then the first in the model. An unknown token fails at once instead of
// falling back, and an unknown profile is reported even if the configuration token is valid. These
// errors are returned before anything is written to the buffer.
int build_trt_GetVideoSourceConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    const onvif_ConfigurationRequest *r = (const onvif_ConfigurationRequest *)argv;
    const onvif_model *m = ctx->model;
    const onvif_VideoSourceConfigurationNode *cfg = nullptr;
    if (given(r->flags, 0x2, r->ProfileToken)) {
        const onvif_profile *p = onvif_model_profile(m, r->ProfileToken);
        if (!p)
            return ONVIF_ERR_NoProfile;
        cfg = p->v_src_cfg;
    }
    if (given(r->flags, 0x1, r->ConfigurationToken)) {
        cfg = FIND_CFG(m->v_src_cfg, r->ConfigurationToken);
        if (!cfg)
            return ONVIF_ERR_NoConfig;
    }
    // Reached with null when no token was given, or when the profile exists but has no video
    // source configuration. The list head then stands in, and only an empty list is an error.
    if (!cfg)
        cfg = m->v_src_cfg;
    if (!cfg)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    // The start tag is left open here so that the optional attribute can be added; the closing
    // bracket follows after the flag test.
    so_raw(&o, "<trt:GetVideoSourceConfigurationOptionsResponse><trt:Options");
    if (cfg->Options.flags & 0x2)
        so_attr_int(&o, "MaximumNumberOfProfiles", cfg->Options.MaximumNumberOfProfiles);
    so_raw(&o, ">");
    SO_FRAG(&o, build_tt_VideoSourceConfigurationOptions, &cfg->Options);
    so_raw(&o, "</trt:Options></trt:GetVideoSourceConfigurationOptionsResponse>");
    return so_end(&o);
}

// Unlike the neighbouring replies, argv here is the finished options structure, not a request. No
// token is looked up and the context is not used, so the caller must have made the choice already.
int build_trt_GetVideoEncoderConfigurationOptions_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoEncoderConfigurationOptions *p = (const onvif_VideoEncoderConfigurationOptions *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>");
    int_range(&o, "QualityRange", &p->QualityRange);
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:JPEG>");
        SO_FRAG(&o, build_tt_JpegOptions, &p->JPEG);
        so_raw(&o, "</tt:JPEG>");
    }
    if (p->flags & 0x2) {
        so_raw(&o, "<tt:MPEG4>");
        SO_FRAG(&o, build_tt_Mpeg4Options, &p->MPEG4);
        so_raw(&o, "</tt:MPEG4>");
    }
    if (p->flags & 0x4) {
        so_raw(&o, "<tt:H264>");
        SO_FRAG(&o, build_tt_H264Options, &p->H264);
        so_raw(&o, "</tt:H264>");
    }
    // The extension repeats the codec blocks with an added BitrateRange, using its own data and
    // its own flag word. ExtensionFlags has no effect unless 0x8 is set in flags: with flags 0xC
    // and ExtensionFlags 0x4, H264 is written twice, first plain and then with its bitrate range.
    if (p->flags & 0x8) {
        so_raw(&o, "<tt:Extension>");
        if (p->ExtensionFlags & 0x1) {
            so_raw(&o, "<tt:JPEG>");
            SO_FRAG(&o, build_tt_JpegOptions, &p->ExtJPEG);
            int_range(&o, "BitrateRange", &p->ExtJPEGBitrateRange);
            so_raw(&o, "</tt:JPEG>");
        }
        if (p->ExtensionFlags & 0x2) {
            so_raw(&o, "<tt:MPEG4>");
            SO_FRAG(&o, build_tt_Mpeg4Options, &p->ExtMPEG4);
            int_range(&o, "BitrateRange", &p->ExtMPEG4BitrateRange);
            so_raw(&o, "</tt:MPEG4>");
        }
        if (p->ExtensionFlags & 0x4) {
            so_raw(&o, "<tt:H264>");
            SO_FRAG(&o, build_tt_H264Options, &p->ExtH264);
            int_range(&o, "BitrateRange", &p->ExtH264BitrateRange);
            so_raw(&o, "</tt:H264>");
        }
        so_raw(&o, "</tt:Extension>");
    }
    so_raw(&o, "</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>");
    return so_end(&o);
}

// The model holds a single set of metadata options, so the request cannot change what is written.
// A profile token is only checked for existence, and the configuration token is not looked at.
int build_trt_GetMetadataConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_ConfigurationRequest *r = (const onvif_ConfigurationRequest *)argv;
    if ((r->flags & 0x2) && !onvif_model_profile(ctx->model, r->ProfileToken))
        return ONVIF_ERR_NoProfile;
    const onvif_MetadataConfigurationOptions *p = &ctx->model->MetadataConfigurationOptions;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trt:GetMetadataConfigurationOptionsResponse><trt:Options GeoLocation=\"%s\">",
           so_bool_str(p->flags & 0x1));
    SO_FRAG(&o, build_tt_MetadataConfigurationOptions, p);
    so_raw(&o, "</trt:Options></trt:GetMetadataConfigurationOptionsResponse>");
    return so_end(&o);
}

// The checks that the audio source options replies of both media services share.
int onvif_check_audio_source_request(const onvif_model *m, const onvif_ConfigurationRequest *r)
{
    if (given(r->flags, 0x2, r->ProfileToken) && !onvif_model_profile(m, r->ProfileToken))
        return ONVIF_ERR_NoProfile;
    if (given(r->flags, 0x1, r->ConfigurationToken) &&
        !FIND_CFG(m->a_src_cfg, r->ConfigurationToken))
        return ONVIF_ERR_NoConfig;
    return 0;
}

int build_trt_GetAudioSourceConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    int ret = onvif_check_audio_source_request(ctx->model, (const onvif_ConfigurationRequest *)argv);
    // Only a negative result counts as failure, so the error codes passed through here have to be
    // negative.
    if (ret < 0)
        return ret;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetAudioSourceConfigurationOptionsResponse><trt:Options>");
    SO_FRAG(&o, build_tt_AudioSourceConfigurationOptions, ctx->model->a_src);
    so_raw(&o, "</trt:Options></trt:GetAudioSourceConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_trt_GetAudioEncoderConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                      const void *argv)
{
    const onvif_ConfigurationRequest *r = (const onvif_ConfigurationRequest *)argv;
    const onvif_model *m = ctx->model;
    const onvif_profile *p = nullptr;
    const onvif_AudioEncoder2ConfigurationNode *named = nullptr, *cfg = nullptr;
    // Both tokens are checked before either is used, so an unknown profile fails the request even
    // when the configuration token is good.
    if (given(r->flags, 0x2, r->ProfileToken) && !(p = onvif_model_profile(m, r->ProfileToken)))
        return ONVIF_ERR_NoProfile;
    if (given(r->flags, 0x1, r->ConfigurationToken) && !(named = FIND_CFG(m->a_enc_cfg, r->ConfigurationToken)))
        return ONVIF_ERR_NoConfig;
    // A named configuration wins over the profile's.
    cfg = named ? named : p ? p->a_enc_cfg : nullptr;
    // Covers a request without tokens as well as a profile that has no audio encoder attached;
    // both get the first configuration in the model.
    if (!cfg)
        cfg = m->a_enc_cfg;
    if (!cfg)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options>");
    // One configuration can carry several option sets, one per encoding, and each becomes its own
    // Options element. An encoding of -1 marks an entry to leave out. Of the others, 1 gives G726,
    // 2 gives AAC, and every remaining value, 0 included, gives G711.
    for (const onvif_AudioEncoder2ConfigurationOptions *e = cfg->Options; e; e = e->next) {
        if (e->encoding == -1)
            continue;
        so_fmt(&o, "<tt:Options><tt:Encoding>%s</tt:Encoding>",
               e->encoding == 1 ? "G726" : e->encoding == 2 ? "AAC" : "G711");
        items_list(&o, "BitrateList", &e->BitrateList);
        items_list(&o, "SampleRateList", &e->SampleRateList);
        so_raw(&o, "</tt:Options>");
    }
    so_raw(&o, "</trt:Options></trt:GetAudioEncoderConfigurationOptionsResponse>");
    return so_end(&o);
}

// Keeps one rule for its callers: a null result always comes with a non-zero err, and a node
// always comes with err 0. Testing the pointer alone is therefore enough. The order of preference
// is the named configuration, the profile's, then the first in the model.
const onvif_AudioDecoderConfigurationNode *onvif_pick_audio_decoder(const onvif_model *m,
                                                                   const onvif_ConfigurationRequest *r, int *err)
{
    const onvif_profile *p = nullptr;
    *err = 0;
    if (given(r->flags, 0x2, r->ProfileToken) && !(p = onvif_model_profile(m, r->ProfileToken))) {
        *err = ONVIF_ERR_NoProfile;
        return nullptr;
    }
    // A named configuration settles the matter here, found or not. An unknown token must not slide
    // on to the profile's node or the default.
    if (given(r->flags, 0x1, r->ConfigurationToken)) {
        const onvif_AudioDecoderConfigurationNode *n = FIND_CFG(m->a_dec_cfg, r->ConfigurationToken);
        if (!n)
            *err = ONVIF_ERR_NoConfig;
        return n;
    }
    const onvif_AudioDecoderConfigurationNode *n = p ? p->a_dec_cfg : nullptr;
    if (!n)
        n = m->a_dec_cfg;
    if (!n)
        *err = ONVIF_ERR_InvalidArgVal;
    return n;
}

int build_trt_GetAudioDecoderConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                      const void *argv)
{
    int err = 0;
    const onvif_AudioDecoderConfigurationNode *n =
        onvif_pick_audio_decoder(ctx->model, (const onvif_ConfigurationRequest *)argv, &err);
    if (!n)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetAudioDecoderConfigurationOptionsResponse>\r\n<trt:Options>\r\n");
    SO_FRAG(&o, build_tt_AudioDecoderConfigurationOptions, &n->Options);
    so_raw(&o, "</trt:Options>\r\n</trt:GetAudioDecoderConfigurationOptionsResponse>\r\n");
    return so_end(&o);
}

// Null is a valid result here: it comes with err 0 when the model has no audio outputs, so callers
// must test err and not the pointer. The configuration is checked before the profile, so if both
// tokens are unknown NoConfig is reported. The profile is only checked for existence; its own
// output configuration does not affect the choice.
const onvif_AudioOutputConfigurationNode *onvif_pick_audio_output(const onvif_model *m,
                                                                 const onvif_ConfigurationRequest *r, int *err)
{
    *err = 0;
    const onvif_AudioOutputConfigurationNode *n = nullptr;
    // The presence bit alone decides, without the test for empty text that given() makes, so an
    // empty token is searched for like any other.
    if (r->flags & 0x1) {
        n = FIND_CFG(m->a_out_cfg, r->ConfigurationToken);
        if (!n) {
            *err = ONVIF_ERR_NoConfig;
            return nullptr;
        }
    }
    if ((r->flags & 0x2) && !onvif_model_profile(m, r->ProfileToken)) {
        *err = ONVIF_ERR_NoProfile;
        return nullptr;
    }
    return n ? n : m->a_out_cfg;
}

int build_trt_GetAudioOutputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    int err = 0;
    const onvif_AudioOutputConfigurationNode *n =
        onvif_pick_audio_output(ctx->model, (const onvif_ConfigurationRequest *)argv, &err);
    if (err)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetAudioOutputConfigurationOptionsResponse><trt:Options>");
    // Without an output configuration the reply still succeeds, with an empty Options element.
    if (n)
        SO_FRAG(&o, build_tt_AudioOutputConfigurationOptions, &n->Options);
    so_raw(&o, "</trt:Options></trt:GetAudioOutputConfigurationOptionsResponse>");
    return so_end(&o);
}

// The OSD options body shared by both media services; text_options writes the
// TextOption part (the media2 one adds the colours).
void onvif_write_osd_options(soap_out *o, const onvif_OSDConfigurationOptions *p, int with_colors)
{
    so_fmt(o, "<tt:MaximumNumberOfOSDs Total=\"%d\"", p->Total);
    const struct { uint32_t bit; const char *name; int v; } limits[] = {
        {0x1, "Image", p->Image}, {0x2, "PlainText", p->PlainText}, {0x4, "Date", p->Date},
        {0x8, "Time", p->Time}, {0x10, "DateAndTime", p->DateAndTime}};
    for (const auto &l : limits)
        if (p->LimitFlags & l.bit)
            so_attr_int(o, l.name, l.v);
    so_raw(o, " />");
    const struct { uint32_t bit; const char *name; } types[] = {{0x1, "Text"}, {0x2, "Image"}, {0x4, "Extended"}};
    for (const auto &t : types)
        if (p->flags & t.bit)
            so_fmt(o, "<tt:Type>%s</tt:Type>", t.name);
    // The output follows the order of the rows, not of the bits. With flags 0x48, LowerRight
    // (0x40) is written before UpperLeft (0x8).
    const struct { uint32_t bit; const char *name; } pos[] = {
        {0x20, "LowerLeft"}, {0x40, "LowerRight"}, {0x8, "UpperLeft"}, {0x10, "UpperRight"}, {0x80, "Custom"}};
    for (const auto &ps : pos)
        if (p->flags & ps.bit)
            so_fmt(o, "<tt:PositionOption>%s</tt:PositionOption>", ps.name);
    if (p->flags & 0x100) {
        if (with_colors) {
            SO_FRAG(o, build_tt_OSDTextOptions, &p->TextOption);
        } else {
            const onvif_OSDTextOptions *t = &p->TextOption;
            so_raw(o, "<tt:TextOption>");
            const char *names[] = {"Plain", "Date", "Time", "DateAndTime"};
            // The low four bits match the positions in names, and 0x10 is separate and announces
            // the font size range. Text flags of 0x13 give Plain, Date and a FontSizeRange. The
            // date and time formats have no flag here; their sizes alone decide, up to ten each.
            for (int i = 0; i < 4; i++)
                if (t->flags & (1u << i))
                    so_fmt(o, "<tt:Type>%s</tt:Type>", names[i]);
            if (t->flags & 0x10)
                int_range(o, "FontSizeRange", &t->FontSizeRange);
            for (uint32_t i = 0; i < t->sizeDateFormat && i < 10; i++)
                so_elem(o, "tt:DateFormat", t->DateFormat[i]);
            for (uint32_t i = 0; i < t->sizeTimeFormat && i < 10; i++)
                so_elem(o, "tt:TimeFormat", t->TimeFormat[i]);
            so_raw(o, "</tt:TextOption>");
        }
    }
    if (p->flags & 0x200) {
        so_raw(o, "<tt:ImageOption>");
        for (uint32_t i = 0; i < p->sizeImagePath && i < 10; i++)
            so_elem(o, "tt:ImagePath", p->ImagePath[i]);
        so_raw(o, "</tt:ImageOption>");
    }
}

// The request argument is ignored: the model has one set of OSD options, and every request gets
// it. Passing 0 selects the text block written in place, without colours.
int build_trt_GetOSDOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetOSDOptionsResponse><trt:OSDOptions>");
    onvif_write_osd_options(&o, &ctx->model->OSDConfigurationOptions, 0);
    so_raw(&o, "</trt:OSDOptions></trt:GetOSDOptionsResponse>");
    return so_end(&o);
}
