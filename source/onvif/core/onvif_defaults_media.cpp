// Start-up defaults of the media objects: video and audio sources, their
// configurations and encoders, audio decoders, metadata, OSD, privacy
// masks and the two fixed profiles that join them.

#include "onvif/core/onvif_defaults.h"

#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_record_defaults.h"

namespace {

onvif_model &model() { return g_onvif_cfg.model; }

// A profile that links a configuration counts as one of its users.
template <typename N>
void use(N *node)
{
    // A null node is legal here: the second profile has no encoder when the list holds only one.
    if (node)
        node->Configuration.UseCount++;
}

} // namespace

// Fills each list only when it is still empty, so objects that are already loaded keep their
// values. The order matters: sources come before the configurations that copy their tokens, and
// the profiles come last because they point at the configurations. The option records for
// metadata, OSD and masks have no such test and are rewritten on every call.
void onvif_init_media()
{
    if (!model().v_src)
        onvif_add_VideoSource(1280, 720);

    if (!model().v_src_cfg) {
        onvif_VideoSource *src = model().v_src;
        // Loaded sources may all have other sizes. The walk then ends on null and a 1280x720
        // source is added, so the new configuration names a source of its own size.
        while (src && !(onvif_vs_width(src) == 1280 && onvif_vs_height(src) == 720))
            src = src->next;
        if (!src)
            src = onvif_add_VideoSource(1280, 720);
        auto *c = onvif_add_VideoSourceConfiguration(1280, 720);
        if (c && src) {
            str_copy(c->Configuration.SourceToken, src->token);
            c->Options.sizeVideoSourceTokensAvailable = 1;
            str_copy(c->Options.VideoSourceTokensAvailable[0], src->token);
        }
    }

    // Two encoders are made because the profile loop at the end gives the list head to the first
    // profile and its successor to the second.
    if (!model().v_enc_cfg) {
        const onvif_VideoResolution sizes[] = {{1280, 720}, {640, 480}};
        for (const auto &r : sizes) {
            onvif_VideoEncoder2Configuration t{};
            t.flags = 0x1 | 0x2 | 0x4 | 0x8;
            str_copy(t.Encoding, "H264");
            t.encoding = 2;
            t.Width = r.Width;
            t.Height = r.Height;
            t.Quality = 4.0f;
            t.FrameRateLimit = 25.0f;
            t.EncodingInterval = 1;
            t.BitrateLimit = 2048;
            t.GovLength = 25;
            str_copy(t.Profile, "Main");
            t.SessionTimeout = 10;
            onvif_add_VideoEncoderConfiguration(&t);
        }
    }

    if (!model().a_src) {
        onvif_AudioSource *a = onvif_add_AudioSource();
        if (a)
            onvif_as_set_channels(a, 2);
    }
    if (!model().a_src_cfg) {
        // The list can be empty here only if the add above failed, so this is a second attempt. If
        // it fails as well, the configuration is still made, but no source token is copied into
        // it.
        if (!model().a_src) {
            onvif_AudioSource *a = onvif_add_AudioSource();
            if (a)
                onvif_as_set_channels(a, 2);
        }
        auto *c = onvif_add_AudioSourceConfiguration();
        if (c && model().a_src)
            str_copy(c->Configuration.SourceToken, model().a_src->token);
    }
    if (!model().a_enc_cfg) {
        onvif_AudioEncoder2Configuration t{};
        t.flags = 0x1;
        str_copy(t.Encoding, "PCMU");
        t.encoding = 0;
        // Bitrate is in kbit/s and sample rate in kHz: PCMU sends 8 bits per sample, and 8 x 8
        // gives 64.
        t.Bitrate = 64;
        t.SampleRate = 8;
        t.SessionTimeout = 10;
        onvif_add_AudioEncoderConfiguration(&t);
    }
    if (!model().a_dec_cfg) {
        // One decoder configuration is made per codec. The flag does double duty: it is stored as
        // the option bits and also picks which pair of lists gets filled.
        static const struct {
            const char *enc;
            int code;
            uint32_t flag;
        } decs[] = {{"PCMU", 0, 0x2}, {"G726", 1, 0x4}, {"AAC", -1, 0x1}};
        for (const auto &d : decs) {
            auto *c = onvif_add_AudioDecoderConfiguration();
            // A failed add drops this codec only; the others are still tried.
            if (!c)
                continue;
            onvif_AudioDecoderConfigurationOptions &o = c->Options;
            o.flags = d.flag;
            // Both selections must test the flag in the same way, or bitrates and sample rates
            // would land under different codecs. For G726 the flag is 0x4: the first test fails,
            // the second matches, and G726Bitrate and G726SampleRateRange are filled. AAC, with
            // 0x1, falls through to the last choice.
            onvif_IntList &br = d.flag == 0x2 ? o.G711Bitrate : d.flag == 0x4 ? o.G726Bitrate : o.AACBitrate;
            onvif_IntList &sr = d.flag == 0x2   ? o.G711SampleRateRange
                                : d.flag == 0x4 ? o.G726SampleRateRange
                                                : o.AACSampleRateRange;
            onvif_set_ints(br, {8, 12, 20, 25, 32, 40});
            onvif_set_ints(sr, {8, 12, 24, 32, 48});
            // Options2 is a chain of separate allocations, which onvif_free_cfg releases together
            // with the configuration.
            onvif_append_audio_option(&c->Options2, d.enc, d.code);
        }
    }
    if (!model().metadata_cfg) {
        auto *c = onvif_add_MetadataConfiguration();
        if (c) {
            // OR keeps the bits that the adder may have set.
            c->Configuration.flags |= 0x2;        // PTZStatus present
            c->Configuration.Analytics = 0;
            c->Configuration.PTZStatusFlags = 0x1; // Status true, Position false
            c->Configuration.SessionTimeout = 60;
            onvif_fill_multicast(&c->Configuration.Multicast);
        }
    }
    onvif_MetadataConfigurationOptions &mo = model().MetadataConfigurationOptions;
    mo.flags = 0;                 // GeoLocation false
    mo.PTZStatusFilter = 0x1 | 0x2;

    if (!model().OSDs) {
        auto *o = onvif_add_OSDConfiguration();
        if (o) {
            // Needs the video source configuration step above. Without any configuration the OSD
            // is still added, but its link is not filled in.
            if (model().v_src_cfg)
                str_copy(o->OSD.VideoSourceConfigurationToken, model().v_src_cfg->Configuration.token);
            o->OSD.Type = 0;
            o->OSD.PositionType = 0;
            o->OSD.flags |= 0x1;
            o->OSD.TextType = 0;
            o->OSD.TextFlags |= 0x20;
            str_copy(o->OSD.PlainText, "OSD Test");
        }
    }
    onvif_OSDConfigurationOptions &oo = model().OSDConfigurationOptions;
    oo.flags = 0x1 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100;
    oo.LimitFlags = 0x2 | 0x4 | 0x8 | 0x10;
    // Total is tighter than the limits per kind: 4 plain texts plus one each of date, time and
    // date-and-time would make 7, but only 5 may exist together.
    oo.Total = 5;
    oo.PlainText = 4;
    oo.Date = oo.Time = oo.DateAndTime = 1;
    oo.TextOption.flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
    onvif_set_range(oo.TextOption.FontSizeRange, 16, 64);
    const char *dates[] = {"MM/dd/yyyy", "dd/MM/yyyy", "yyyy/MM/dd", "yyyy-MM-dd"};
    // The size must equal the number of entries copied by the loop, since it tells readers how
    // many slots are filled.
    oo.TextOption.sizeDateFormat = 4;
    for (int i = 0; i < 4; i++)
        str_copy(oo.TextOption.DateFormat[i], dates[i]);
    oo.TextOption.sizeTimeFormat = 2;
    // The first format is the 12-hour clock with an AM/PM mark, the second the 24-hour clock.
    str_copy(oo.TextOption.TimeFormat[0], "hh:mm:ss tt");
    str_copy(oo.TextOption.TimeFormat[1], "HH:mm:ss");

    onvif_MaskOptions &mk = model().MaskOptions;
    mk.RectangleOnly = 1;
    mk.SingleColorOnly = 0;
    mk.MaxMasks = 10;
    mk.MaxPoints = 10;
    mk.sizeTypes = 3;
    str_copy(mk.Types[0], "Color");
    str_copy(mk.Types[1], "Pixelated");
    str_copy(mk.Types[2], "Blurred");
    mk.Color.sizeColorList = 1;
    mk.Color.ColorList[0].flags = 0x1;
    mk.Color.ColorList[0].X = mk.Color.ColorList[0].Y = mk.Color.ColorList[0].Z = 100.0f;
    str_copy(mk.Color.ColorList[0].Colorspace, "http://www.onvif.org/ver10/colorspace/YCbCr");

    if (!model().profiles) {
        for (int i = 0; i < 2; i++) {
            onvif_profile *p = onvif_add_profile(1);
            if (!p)
                continue;
            // The profile borrows these pointers. The configurations stay owned by the model's
            // lists, and both profiles share the same sources and audio encoder, so after this
            // loop those gain a UseCount of 2.
            p->v_src_cfg = model().v_src_cfg;
            // The second profile takes the entry after the head. The inner test avoids reading
            // next through a null head, and a single loaded encoder leaves the second profile
            // without one.
            p->v_enc_cfg = i == 0 ? model().v_enc_cfg : (model().v_enc_cfg ? model().v_enc_cfg->next : nullptr);
            p->a_src_cfg = model().a_src_cfg;
            p->a_enc_cfg = model().a_enc_cfg;
            use(p->v_src_cfg);
            use(p->v_enc_cfg);
            use(p->a_src_cfg);
            use(p->a_enc_cfg);
        }
    }
}

// Attaches the first PTZ, metadata and analytics configuration to every profile that lacks one,
// loaded profiles included. It must run after those lists have been filled, for PTZ after
// onvif_init_ptz. A second call changes nothing for links already made, so UseCount is not raised
// twice.
void onvif_link_default_configurations()
{
    for (onvif_profile *p = model().profiles; p; p = p->next) {
        if (!p->ptz_cfg && model().ptz_cfg) {
            p->ptz_cfg = model().ptz_cfg;
            use(p->ptz_cfg);
        }
        if (!p->metadata_cfg && model().metadata_cfg) {
            p->metadata_cfg = model().metadata_cfg;
            use(p->metadata_cfg);
        }
        if (!p->va_cfg && model().va_cfg) {
            p->va_cfg = model().va_cfg;
            use(p->va_cfg);
        }
    }
}
