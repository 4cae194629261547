#include "onvif/core/onvif_defaults.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_lists.h"
#include "foundation/str_util.h"
#include "platform/sysnet.h"
#include "foundation/xml.h"

namespace {

onvif_model &M() { return g_onvif_cfg.model; }

void set_range(onvif_FloatRange &r, float lo, float hi)
{
    r.Min = lo;
    r.Max = hi;
}

void set_range(onvif_IntRange &r, int lo, int hi)
{
    r.Min = lo;
    r.Max = hi;
}

void set_ints(onvif_IntList &l, std::initializer_list<int> v)
{
    l.count = 0;
    for (int x : v)
        if (l.count < 10)
            l.Items[l.count++] = x;
}

const onvif_VideoResolution k_resolutions[] = {{1920, 1080}, {1280, 720}, {640, 480}, {352, 288}, {320, 240}};

void set_resolutions(onvif_VideoResolution *dst)
{
    for (size_t i = 0; i < sizeof(k_resolutions) / sizeof(k_resolutions[0]); i++)
        dst[i] = k_resolutions[i];
}

void imaging_defaults(onvif_ImagingSettings20 &s, onvif_ImagingOptions20 &o)
{
    s.flags = 0x3FF;
    s.BacklightCompensation = {0x1, 0, 10.0f};
    s.Brightness = s.ColorSaturation = s.Contrast = 50.0f;
    s.Exposure.flags = 0x7FF;
    s.Exposure.Mode = 0;
    s.Exposure.Priority = 0;
    s.Exposure.Window = {1.0f, 0.0f, 1.0f, 0.0f};
    s.Exposure.MinExposureTime = 10.0f;
    s.Exposure.MaxExposureTime = 40000.0f;
    s.Exposure.MinGain = 0.0f;
    s.Exposure.MaxGain = 100.0f;
    s.Exposure.MinIris = 0.0f;
    s.Exposure.MaxIris = 10.0f;
    s.Exposure.ExposureTime = 4000.0f;
    s.Exposure.Gain = 100.0f;
    s.Exposure.Iris = 10.0f;
    s.Focus = {0x7, 0, 100.0f, 100.0f, 1000.0f};
    s.IrCutFilter = 2;
    s.Sharpness = 50.0f;
    s.WideDynamicRange = {0x1, 0, 50.0f};
    s.WhiteBalance = {0x3, 0, 10.0f, 10.0f};

    o.flags = 0xFFF;
    o.BacklightCompensation.flags = 0x7;
    set_range(o.BacklightCompensation.Level, 0, 100);
    set_range(o.Brightness, 0, 100);
    set_range(o.ColorSaturation, 0, 100);
    set_range(o.Contrast, 0, 100);
    o.Exposure.flags = 0x1FFF;
    set_range(o.Exposure.MinExposureTime, 10, 10);
    set_range(o.Exposure.MaxExposureTime, 10, 320000);
    set_range(o.Exposure.MinGain, 0, 0);
    set_range(o.Exposure.MaxGain, 0, 100);
    set_range(o.Exposure.MinIris, 0, 10);
    set_range(o.Exposure.MaxIris, 0, 10);
    set_range(o.Exposure.ExposureTime, 0, 40000);
    set_range(o.Exposure.Gain, 0, 100);
    set_range(o.Exposure.Iris, 0, 100);
    o.Focus.flags = 0x1F;
    set_range(o.Focus.DefaultSpeed, 0, 100);
    set_range(o.Focus.NearLimit, 0, 100);
    set_range(o.Focus.FarLimit, 0, 1000);
    set_range(o.Sharpness, 0, 100);
    o.WideDynamicRange.flags = 0x7;
    set_range(o.WideDynamicRange.Level, 0, 100);
    o.WhiteBalance.flags = 0xF;
    set_range(o.WhiteBalance.YrGain, 0, 100);
    set_range(o.WhiteBalance.YbGain, 0, 100);
}

void multicast_defaults(onvif_MulticastConfiguration &m)
{
    str_copy(m.IPv4Address, "239.0.1.0");
    m.Port = 32002;
    m.TTL = 128;
    m.AutoStart = 0;
}

void audio_option(onvif_AudioEncoder2ConfigurationOptions *o, const char *enc, int code)
{
    str_copy(o->Encoding, enc);
    o->encoding = code;
    set_ints(o->BitrateList, {16, 24, 32, 48, 64});
    set_ints(o->SampleRateList, {8, 16, 24, 32, 48});
}

onvif_AudioEncoder2ConfigurationOptions *append_audio_option(onvif_AudioEncoder2ConfigurationOptions **head,
                                                             const char *enc, int code)
{
    auto *o = (onvif_AudioEncoder2ConfigurationOptions *)calloc(1, sizeof(onvif_AudioEncoder2ConfigurationOptions));
    if (!o)
        return nullptr;
    audio_option(o, enc, code);
    auto **pp = head;
    while (*pp)
        pp = &(*pp)->next;
    *pp = o;
    return o;
}

template <typename N>
void use(N *node)
{
    if (node)
        node->Configuration.UseCount++;
}

} // namespace

// Frame rate, resolution and channels of sources: kept in the records when
// the codec's records carry them, else derived from the source mode.
namespace {

template <typename T>
float vs_framerate(const T *s)
{
    if constexpr (requires { s->Framerate; })
        return s->Framerate;
    else
        return 25.0f;
}

template <typename T>
int vs_dim(const T *s, bool width)
{
    if constexpr (requires { s->Resolution.Width; })
        return width ? s->Resolution.Width : s->Resolution.Height;
    else
        return width ? s->VideoSourceMode.Width : s->VideoSourceMode.Height;
}

template <typename T>
void vs_set(T *s, float framerate, int width, int height)
{
    if constexpr (requires { s->Framerate; })
        s->Framerate = framerate;
    if constexpr (requires { s->Resolution.Width; }) {
        s->Resolution.Width = width;
        s->Resolution.Height = height;
    } else {
        s->VideoSourceMode.Width = width;
        s->VideoSourceMode.Height = height;
    }
}

template <typename T>
int as_channels(const T *s)
{
    if constexpr (requires { s->Channels; })
        return s->Channels;
    else
        return 2;
}

template <typename T>
void as_set_channels(T *s, int channels)
{
    if constexpr (requires { s->Channels; })
        s->Channels = channels;
}

} // namespace

float onvif_vs_framerate(const onvif_VideoSource *s) { return vs_framerate(s); }
int onvif_vs_width(const onvif_VideoSource *s) { return vs_dim(s, true); }
int onvif_vs_height(const onvif_VideoSource *s) { return vs_dim(s, false); }
void onvif_vs_set(onvif_VideoSource *s, float framerate, int width, int height) { vs_set(s, framerate, width, height); }
int onvif_as_channels(const onvif_AudioSource *s) { return as_channels(s); }
void onvif_as_set_channels(onvif_AudioSource *s, int channels) { as_set_channels(s, channels); }

// A thermal sensor's records: two palettes and two NUC tables offered, the
// configuration on the first of each; radiometry parameters all given.
static void thermal_defaults(onvif_VideoSource *s)
{
    if (!s->thermal)
        s->thermal = (onvif_VideoSourceThermal *)calloc(1, sizeof(onvif_VideoSourceThermal));
    if (!s->thermal)
        return;
    onvif_VideoSourceThermal &t = *s->thermal;
    t = onvif_VideoSourceThermal{};
    for (const char *type : {"WhiteHot", "BlackHot"})
        if (onvif_ColorPalette *p = onvif_add_ColorPalette(s))
            str_copy(p->Type, type);
    for (int i = 0; i < 2; i++)
        if (onvif_NUCTable *n = onvif_add_NUCTable(s)) {
            n->flags = 0x1 | 0x2;
            n->LowTemperature = 0.0f;
            n->HighTemperature = 100.0f;
        }
    t.ConfigurationOptions.CoolerOptionsFlags = 0x1;
    t.ConfigurationOptions.CoolerEnabled = 1;

    onvif_ThermalConfiguration &c = t.Configuration;
    if (t.ConfigurationOptions.sizeColorPalette > 0)
        c.ColorPalette = t.ConfigurationOptions.ColorPalette[0];
    c.Polarity = Polarity_WhiteHot;
    if (t.ConfigurationOptions.sizeNUCTable > 0) {
        c.NUCTable = t.ConfigurationOptions.NUCTable[0];
        c.flags |= 0x1;
    }
    c.flags |= 0x2;
    c.CoolerFlags = 0x1;
    c.CoolerEnabled = 1;
    c.CoolerRunTime = 0.0f;

    t.RadiometryConfiguration.flags = 0x1;
    onvif_RadiometryGlobalParameters &g = t.RadiometryConfiguration.RadiometryGlobalParameters;
    g.flags = 0x1F;
    for (float *v : {&g.ReflectedAmbientTemperature, &g.Emissivity, &g.DistanceToObject, &g.RelativeHumidity,
                     &g.AtmosphericTemperature, &g.AtmosphericTransmittance, &g.ExtOpticsTemperature,
                     &g.ExtOpticsTransmittance})
        *v = 10.0f;
    t.RadiometryOptionsFlags = 0x1;
    onvif_RadiometryGlobalParameterOptions &ro = t.RadiometryOptions;
    ro.flags = 0x1F;
    for (onvif_FloatRange *r : {&ro.ReflectedAmbientTemperature, &ro.Emissivity, &ro.DistanceToObject,
                                &ro.RelativeHumidity, &ro.AtmosphericTemperature, &ro.AtmosphericTransmittance,
                                &ro.ExtOpticsTemperature, &ro.ExtOpticsTransmittance})
        set_range(*r, 0.0f, 100.0f);
}

void onvif_fill_video_source(onvif_VideoSource *s, int width, int height, unsigned number)
{
    onvif_vs_set(s, 25.0f, width, height);
    onvif_VideoSourceMode &m = s->VideoSourceMode;
    snprintf(m.token, sizeof(m.token), "VideoSourceModeToken_%u", number);
    m.MaxFramerate = 30.0f;
    m.Width = width;
    m.Height = height;
    str_copy(m.Encodings, "H264 MJPEG MP4 H265");
    imaging_defaults(s->ImagingSettings, s->ImagingOptions);
    s->thermal_support = 1;
    thermal_defaults(s);
}

void onvif_fill_video_source_configuration(onvif_VideoSourceConfigurationNode *c, int width, int height)
{
    c->Configuration.Bounds = {0, 0, width, height};
    onvif_VideoSourceConfigurationOptions &o = c->Options;
    set_range(o.XRange, 0, 100);
    set_range(o.YRange, 0, 100);
    set_range(o.WidthRange, 320, width);
    set_range(o.HeightRange, 240, height);
}

void onvif_fill_video_encoder_configuration(onvif_VideoEncoder2ConfigurationNode *c)
{
    multicast_defaults(c->Configuration.Multicast);
    onvif_VideoEncoderConfigurationOptions &o = c->Options;
    o.flags = 0x7;
    set_range(o.QualityRange, 0, 100);
    set_resolutions(o.JPEG.ResolutionsAvailable);
    set_resolutions(o.MPEG4.ResolutionsAvailable);
    set_resolutions(o.H264.ResolutionsAvailable);
    for (auto *r : {&o.JPEG.FrameRateRange, &o.MPEG4.FrameRateRange, &o.H264.FrameRateRange})
        set_range(*r, 1, 30);
    for (auto *r : {&o.JPEG.EncodingIntervalRange, &o.MPEG4.EncodingIntervalRange, &o.H264.EncodingIntervalRange})
        set_range(*r, 1, 60);
    set_range(o.MPEG4.GovLengthRange, 1, 60);
    set_range(o.H264.GovLengthRange, 1, 60);
    o.MPEG4.Profiles = 0x1;          // SP
    o.H264.Profiles = 0x1 | 0x2;     // Baseline, Main
}

void onvif_fill_audio_encoder_configuration(onvif_AudioEncoder2ConfigurationNode *c)
{
    multicast_defaults(c->Configuration.Multicast);
    if (c->Options)
        return;
    append_audio_option(&c->Options, "PCMU", 0);
    append_audio_option(&c->Options, "G726", 1);
    append_audio_option(&c->Options, "MP4A-LATM", 2);
    append_audio_option(&c->Options, "OPUS", -1);
}

void onvif_host_timezone(time_t t, char *tz, size_t size, int *daylight)
{
    tm local{};
    localtime_r(&t, &local);
    long off = local.tm_gmtoff;
    *daylight = 0;
    if (local.tm_isdst > 0) {
        off -= 3600;   // the zone is named by its standard-time offset
        *daylight = 1;
    }
    int h = (int)(off / 3600);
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
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0 && buf.size() < 65536)
        buf.insert(buf.end(), chunk, chunk + n);
    fclose(fp);
    if (buf.empty())
        return 0;
    buf.push_back('\0');
    XML_NODE *root = xxx_zxml_parse(buf.data(), (int)buf.size() - 1);
    if (!root) {
        log_print(LOG_LVL_ERROR, "%s, %s is not well-formed\r\n", "onvif_load_builtin_users", path);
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
        if (!name || !name->text)
            continue;
        xml_decode_text(rec.username, sizeof(rec.username), name->text);
        if (pass && pass->text)
            xml_decode_text(rec.password, sizeof(rec.password), pass->text);
        rec.level = level && level->text ? onvif_parse_user_level(level->text) : ONVIF_LEVEL_USER;
        rec.used = 1;
        rec.fixed = 1;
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

static void init_media()
{
    if (!M().v_src)
        onvif_add_VideoSource(1280, 720);

    if (!M().v_src_cfg) {
        onvif_VideoSource *src = M().v_src;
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

    if (!M().v_enc_cfg) {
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

    if (!M().a_src) {
        onvif_AudioSource *a = onvif_add_AudioSource();
        if (a)
            onvif_as_set_channels(a, 2);
    }
    if (!M().a_src_cfg) {
        if (!M().a_src) {
            onvif_AudioSource *a = onvif_add_AudioSource();
            if (a)
                onvif_as_set_channels(a, 2);
        }
        auto *c = onvif_add_AudioSourceConfiguration();
        if (c && M().a_src)
            str_copy(c->Configuration.SourceToken, M().a_src->token);
    }
    if (!M().a_enc_cfg) {
        onvif_AudioEncoder2Configuration t{};
        t.flags = 0x1;
        str_copy(t.Encoding, "PCMU");
        t.encoding = 0;
        t.Bitrate = 64;
        t.SampleRate = 8;
        t.SessionTimeout = 10;
        onvif_add_AudioEncoderConfiguration(&t);
    }
    if (!M().a_dec_cfg) {
        static const struct {
            const char *enc;
            int code;
            uint32_t flag;
        } decs[] = {{"PCMU", 0, 0x2}, {"G726", 1, 0x4}, {"AAC", -1, 0x1}};
        for (const auto &d : decs) {
            auto *c = onvif_add_AudioDecoderConfiguration();
            if (!c)
                continue;
            onvif_AudioDecoderConfigurationOptions &o = c->Options;
            o.flags = d.flag;
            onvif_IntList &br = d.flag == 0x2 ? o.G711Bitrate : d.flag == 0x4 ? o.G726Bitrate : o.AACBitrate;
            onvif_IntList &sr = d.flag == 0x2   ? o.G711SampleRateRange
                                : d.flag == 0x4 ? o.G726SampleRateRange
                                                : o.AACSampleRateRange;
            set_ints(br, {8, 12, 20, 25, 32, 40});
            set_ints(sr, {8, 12, 24, 32, 48});
            append_audio_option(&c->Options2, d.enc, d.code);
        }
    }
    if (!M().metadata_cfg) {
        auto *c = onvif_add_MetadataConfiguration();
        if (c) {
            c->Configuration.flags |= 0x2;        // PTZStatus present
            c->Configuration.Analytics = 0;
            c->Configuration.PTZStatusFlags = 0x1; // Status true, Position false
            c->Configuration.SessionTimeout = 60;
            multicast_defaults(c->Configuration.Multicast);
        }
    }
    onvif_MetadataConfigurationOptions &mo = M().MetadataConfigurationOptions;
    mo.flags = 0;                 // GeoLocation false
    mo.PTZStatusFilter = 0x1 | 0x2;

    if (!M().OSDs) {
        auto *o = onvif_add_OSDConfiguration();
        if (o) {
            if (M().v_src_cfg)
                str_copy(o->OSD.VideoSourceConfigurationToken, M().v_src_cfg->Configuration.token);
            o->OSD.Type = 0;
            o->OSD.PositionType = 0;
            o->OSD.flags |= 0x1;
            o->OSD.TextType = 0;
            o->OSD.TextFlags |= 0x20;
            str_copy(o->OSD.PlainText, "OSD Test");
        }
    }
    onvif_OSDConfigurationOptions &oo = M().OSDConfigurationOptions;
    oo.flags = 0x1 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100;
    oo.LimitFlags = 0x2 | 0x4 | 0x8 | 0x10;
    oo.Total = 5;
    oo.PlainText = 4;
    oo.Date = oo.Time = oo.DateAndTime = 1;
    oo.TextOption.flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
    set_range(oo.TextOption.FontSizeRange, 16, 64);
    const char *dates[] = {"MM/dd/yyyy", "dd/MM/yyyy", "yyyy/MM/dd", "yyyy-MM-dd"};
    oo.TextOption.sizeDateFormat = 4;
    for (int i = 0; i < 4; i++)
        str_copy(oo.TextOption.DateFormat[i], dates[i]);
    oo.TextOption.sizeTimeFormat = 2;
    str_copy(oo.TextOption.TimeFormat[0], "hh:mm:ss tt");
    str_copy(oo.TextOption.TimeFormat[1], "HH:mm:ss");

    onvif_MaskOptions &mk = M().MaskOptions;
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

    if (!M().profiles) {
        for (int i = 0; i < 2; i++) {
            onvif_profile *p = onvif_add_profile(1);
            if (!p)
                continue;
            p->v_src_cfg = M().v_src_cfg;
            p->v_enc_cfg = i == 0 ? M().v_enc_cfg : (M().v_enc_cfg ? M().v_enc_cfg->next : nullptr);
            p->a_src_cfg = M().a_src_cfg;
            p->a_enc_cfg = M().a_enc_cfg;
            use(p->v_src_cfg);
            use(p->v_enc_cfg);
            use(p->a_src_cfg);
            use(p->a_enc_cfg);
        }
    }
}

void onvif_fill_ptz_configuration_options(onvif_PTZConfigurationOptions *o)
{
    o->PTZTimeoutMin = 1;
    o->PTZTimeoutMax = 100;
    o->flags |= 0x1;
    o->Modes = 0x1 | 0x2 | 0x8 | 0x10 | 0x20;   // EFlip OFF, ON; Reverse OFF, ON, AUTO
}

static void init_ptz()
{
    if (!M().ptz_node) {
        if (auto *n = onvif_add_PTZNode()) {
            onvif_PTZNode &p = n->PTZNode;
            p.flags |= 0x1 | 0x2;
            onvif_PTZSpaces &sp = p.SupportedPTZSpaces;
            sp.flags = 0xFF;
            for (onvif_Space2DDescription *d : {&sp.AbsolutePanTiltPositionSpace, &sp.RelativePanTiltTranslationSpace,
                                                &sp.ContinuousPanTiltVelocitySpace}) {
                set_range(d->XRange, -1.0f, 1.0f);
                set_range(d->YRange, -1.0f, 1.0f);
            }
            set_range(sp.AbsoluteZoomPositionSpace.XRange, 0.0f, 1.0f);
            set_range(sp.RelativeZoomTranslationSpace.XRange, -1.0f, 1.0f);
            set_range(sp.ContinuousZoomVelocitySpace.XRange, -1.0f, 1.0f);
            set_range(sp.PanTiltSpeedSpace.XRange, 0.0f, 1.0f);
            set_range(sp.ZoomSpeedSpace.XRange, 0.0f, 1.0f);
            p.MaximumNumberOfPresets = 100;
            p.HomeSupported = 1;
            p.FixedHomePosition = 0;
            p.GeoMove = 1;
            p.sizeAuxiliaryCommands = 2;
            str_copy(p.AuxiliaryCommands[0], "Wiper start");
            str_copy(p.AuxiliaryCommands[1], "Wiper stop");
            p.PresetTourFlags = 0x1;
            p.MaximumNumberOfPresetTours = 10;
            p.PresetTourOperations = 0x1 | 0x2 | 0x4;
        }
    }
    if (!M().ptz_cfg) {
        if (!M().ptz_node) {
            log_print(LOG_LVL_WARN, "%s, PTZ node is empty!!!\r\n", "onvif_init_PTZConfiguration");
        } else if (auto *c = onvif_add_PTZConfiguration()) {
            onvif_PTZConfiguration &p = c->Configuration;
            p.flags |= 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
            str_copy(p.NodeToken, M().ptz_node->PTZNode.token);
            p.DefaultPTZSpeed.flags = 0x1 | 0x2;
            p.DefaultPTZSpeed.PanTilt.x = p.DefaultPTZSpeed.PanTilt.y = 0.5f;
            p.DefaultPTZSpeed.Zoom.x = 0.5f;
            p.DefaultPTZTimeout = 5;
            set_range(p.PanTiltLimitsX, -1.0f, 1.0f);
            set_range(p.PanTiltLimitsY, -1.0f, 1.0f);
            set_range(p.ZoomLimitsX, 0.0f, 1.0f);
            p.PTControlDirectionFlags = 0x1;
            p.DirectionFlags = 0x1 | 0x2;
            p.EFlipMode = 0;
            p.ReverseMode = 0;
        }
    }
}

// Device IO: one audio output whose token also names its configuration.
static void init_audio_output()
{
    if (!g_onvif_cfg.AudioOutputs)
        onvif_add_AudioOutput();
    if (M().a_out_cfg || !g_onvif_cfg.AudioOutputs)
        return;
    auto *c = onvif_add_AudioOutputConfiguration();
    if (!c)
        return;
    const char *out = g_onvif_cfg.AudioOutputs->token;
    onvif_AudioOutputConfiguration &a = c->Configuration;
    str_copy(a.OutputToken, out);
    a.OutputLevel = 100;
    a.flags |= 0x1;
    str_copy(a.SendPrimacy, "www.onvif.org/ver20/HalfDuplex/Server");
    onvif_AudioOutputConfigurationOptions &o = c->Options;
    o.sizeOutputTokensAvailable = 1;
    str_copy(o.OutputTokensAvailable[0], out);
    const char *prim[] = {"www.onvif.org/ver20/HalfDuplex/Server", "www.onvif.org/ver20/HalfDuplex/Client",
                          "www.onvif.org/ver20/HalfDuplex/Auto"};
    o.sizeSendPrimacyOptions = 3;
    for (int i = 0; i < 3; i++)
        str_copy(o.SendPrimacyOptions[i], prim[i]);
    o.OutputLevelRange.Min = 0;
    o.OutputLevelRange.Max = 100;
}

// Device IO: one relay output, one digital input and one serial port.
static void init_device_io()
{
    if (!M().relay_outputs) {
        if (auto *r = onvif_add_RelayOutput()) {
            r->RelayOutput.Properties.Mode = RelayMode_Bistable;
            r->RelayOutput.Properties.DelayTime = 10;
            r->RelayOutput.Properties.IdleState = RelayIdleState_closed;
            r->Options.flags = 0x1 | 0x2 | 0x4;
            str_copy(r->Options.DelayTimes, "1 120");
            str_copy(r->Options.token, r->RelayOutput.token);
        }
    }
    if (!M().digital_inputs) {
        if (auto *d = onvif_add_DigitalInput()) {
            d->DigitalInput.flags |= 0x1;
            d->DigitalInput.IdleState = 0;
            d->Options = 0x1 | 0x2;
        }
    }
    if (!M().serial_ports) {
        if (auto *sp = onvif_add_SerialPort()) {
            onvif_SerialPortConfiguration &c = sp->Configuration;
            str_copy(c.token, sp->token);
            c.BaudRate = 115200;
            c.CharacterLength = 8;
            c.StopBit = 1.0f;
            c.ParityBit = ParityBit_Odd;
            c.type = SerialPortType_RS485FullDuplex;
            onvif_SerialPortConfigurationOptions &o = sp->Options;
            str_copy(o.token, sp->token);
            set_ints(o.BaudRateList, {115200, 98000});
            o.ParityBitList.count = 2;
            o.ParityBitList.Items[0] = ParityBit_Odd;
            o.ParityBitList.Items[1] = ParityBit_Even;
            set_ints(o.CharacterLengthList, {8});
            o.StopBitList.count = 1;
            o.StopBitList.Items[0] = 1.0f;
        }
    }
}

// One recording of the profile with a video, an audio and a metadata track
// covering the last hour, and one active job recording the first profile.
static void init_recording()
{
    if (!g_onvif_cfg.Recordings) {
        if (onvif_Recording *r = onvif_add_Recording()) {
            onvif_RecordingConfiguration &c = r->Configuration;
            str_copy(c.Source.SourceId, "http://localhost/sourceID");
            str_copy(c.Source.Name, "CameraName");
            str_copy(c.Source.Location, "LocationDescription");
            str_copy(c.Source.Description, "SourceDescription");
            str_copy(c.Source.Address, "http://www.onvif.org/ver10/schema/Profile");
            str_copy(c.Content, "Recording from device");
            c.flags |= 0x1;
            c.MaximumRetentionTime = 0;
            r->LatestRecording = (int64_t)time(nullptr);
            r->EarliestRecording = r->LatestRecording - 3600;
            const struct {
                const char *token;
                int type;
            } tracks[] = {{"VIDEO001", TrackType_Video}, {"AUDIO001", TrackType_Audio}, {"META001", TrackType_Metadata}};
            for (const auto &t : tracks) {
                onvif_Track *tr = onvif_add_Track(&r->Tracks);
                if (!tr)
                    continue;
                str_copy(tr->TrackToken, t.token);
                tr->Configuration.TrackType = t.type;
                tr->DataFrom = r->EarliestRecording;
                tr->DataTo = r->LatestRecording;
            }
        }
    }
    if (!g_onvif_cfg.RecordingJobs) {
        if (onvif_RecordingJobNode *j = onvif_add_RecordingJob()) {
            onvif_RecordingJobConfiguration &c = j->RecordingJob.JobConfiguration;
            str_copy(c.Mode, "Active");
            c.Priority = 1;
            if (g_onvif_cfg.Recordings)
                str_copy(c.RecordingToken, g_onvif_cfg.Recordings->RecordingToken);
            if (M().profiles) {
                c.sizeSource = 1;
                onvif_RecordingJobSource &src = c.Source[0];
                src.flags |= 0x1;
                src.SourceToken.flags |= 0x1;
                str_copy(src.SourceToken.Type, "http://www.onvif.org/ver10/schema/Profile");
                str_copy(src.SourceToken.Token, M().profiles->token);
                src.sizeTracks = 1;
                str_copy(src.Tracks[0].SourceTag, "SourceTag");
                str_copy(src.Tracks[0].Destination, "VIDEO001");
            }
        }
    }
}

// Access-control demonstration objects: two doors, four areas and two
// access points, each between two consecutive areas through one door.
static void init_access_control()
{
    if (!M().doors) {
        for (int i = 0; i < 2; i++) {
            onvif_DoorNode *d = onvif_add_Door();
            if (!d)
                continue;
            onvif_Door &door = d->Door;
            str_copy(door.DoorType, "pt:Door");
            door.flags |= 0x1;
            snprintf(door.Description, sizeof(door.Description), "Door %u", g_onvif_tokens.value[ONVIF_TOK_DOOR]);
            onvif_DoorCapabilities &c = door.Capabilities;
            for (int *sw : {&c.Access, &c.AccessTimingOverride, &c.Lock, &c.Unlock, &c.Block, &c.DoubleLock, &c.LockDown,
                            &c.LockOpen, &c.DoorMonitor, &c.LockMonitor, &c.DoubleLockMonitor, &c.Alarm, &c.Tamper,
                            &c.Fault})
                *sw = 1;
            onvif_DoorState &st = d->DoorState;
            st.flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;
            st.DoorPhysicalState = 2;        // Closed
            st.LockPhysicalState = 1;        // Locked
            st.DoubleLockPhysicalState = 1;  // Locked
            st.Alarm = 0;                    // Normal
            st.Tamper.State = 1;             // NotInTamper
            st.Fault.State = 1;              // NotInFault
            st.DoorMode = 1;                 // Locked
        }
    }
    if (!M().areas) {
        for (int i = 0; i < 4; i++) {
            onvif_AreaNode *a = onvif_add_Area();
            if (!a)
                continue;
            a->Area.flags |= 0x1;
            snprintf(a->Area.Description, sizeof(a->Area.Description), "Area %u", g_onvif_tokens.value[ONVIF_TOK_AREA]);
        }
    }
    if (!M().access_points) {
        auto nth_area = [](int n) {
            onvif_AreaNode *a = M().areas;
            while (a && n--)
                a = a->next;
            return a;
        };
        onvif_DoorNode *door = M().doors;
        for (int i = 0; i < 2; i++, door = door ? door->next : nullptr) {
            onvif_AccessPointNode *ap = onvif_add_AccessPoint();
            if (!ap)
                continue;
            onvif_AccessPoint &p = ap->AccessPoint;
            p.flags |= 0x1;
            snprintf(p.Description, sizeof(p.Description), "Access point %u",
                     g_onvif_tokens.value[ONVIF_TOK_ACCESS_POINT]);
            if (onvif_AreaNode *from = nth_area(2 * i)) {
                str_copy(p.AreaFrom, from->Area.token);
                p.flags |= 0x2;
            }
            if (onvif_AreaNode *to = nth_area(2 * i + 1)) {
                str_copy(p.AreaTo, to->Area.token);
                p.flags |= 0x4;
            }
            if (door) {
                str_copy(p.Entity, door->Door.token);
                str_copy(p.EntityType, "tdc:Door");
                p.flags |= 0x8;
            }
            p.Capabilities.flags = 0x1 | 0x2 | 0x4 | 0x8;
            ap->state |= 0x1;
        }
    }
}

// Demonstration records of the access rules, credential and schedule
// services, so that their Get operations answer something from the start.
static void init_access_rules()
{
    onvif_cfg &c = g_onvif_cfg;
    if (!c.AccessProfiles) {
        if (onvif_AccessProfileNode *n = onvif_add_AccessProfile()) {
            onvif_AccessProfile &p = n->AccessProfile;
            p.flags |= 0x1;
            str_copy(p.Description, "test");
            p.sizeAccessPolicy = 1;
            str_copy(p.AccessPolicy[0].ScheduleToken, "test");
            str_copy(p.AccessPolicy[0].Entity, M().access_points ? M().access_points->AccessPoint.token : "test");
        }
    }
    if (!c.Credentials) {
        if (onvif_CredentialNode *n = onvif_add_Credential()) {
            onvif_Credential &cr = n->Credential;
            cr.flags |= 0x1;
            str_copy(cr.Description, "Credentia");
            str_copy(cr.CredentialHolderReference, "testuser");
            cr.sizeCredentialIdentifier = 1;
            onvif_CredentialIdentifier &id = cr.CredentialIdentifier[0];
            id.used = 1;
            str_copy(id.Type.Name, "pt:Card");
            str_copy(id.Type.FormatType, "GUID");
            str_copy(id.Value, "9E5AB7C2F1D8A6E4B9C7D2F5A8E1B6C3");
            if (c.AccessProfiles) {
                cr.sizeCredentialAccessProfile = 1;
                cr.CredentialAccessProfile[0].flags |= 0x1;
                str_copy(cr.CredentialAccessProfile[0].AccessProfileToken, c.AccessProfiles->AccessProfile.token);
            }
            n->State.flags |= 0x2;   // AntipassbackState given, not violated; disabled
        }
    }
    if (!c.Schedules) {
        if (onvif_ScheduleNode *n = onvif_add_Schedule()) {
            onvif_Schedule &sc = n->Schedule;
            sc.flags |= 0x1;
            snprintf(sc.Description, sizeof(sc.Description), "Schedule %u", g_onvif_tokens.value[ONVIF_TOK_SCHEDULE]);
            str_copy(sc.Standard, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20171125T200000\r\n"
                                  "DTEND:20171126T020000\r\nEND:VEVENT\r\nEND:VCALENDAR");
        }
    }
}

void onvif_init_cfg()
{
    onvif_cfg &c = g_onvif_cfg;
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

    init_media();
    init_ptz();
    init_audio_output();
    init_access_control();
    init_device_io();
    init_recording();
    init_access_rules();
    onvif_security_cfg &sec = c.security;
    if (!sec.tlsversion[0][0] && !sec.tlsversion[1][0] && !sec.tlsversion[2][0] && !sec.tlsversion[3][0]) {
        const char *versions[] = {"1.0", "1.1", "1.2", "1.3"};
        for (int i = 0; i < 4; i++)
            str_copy(sec.tlsversion[i], versions[i]);
    }

    if (c.replay_session_timeout <= 0)
        c.replay_session_timeout = 60;
}

void onvif_link_default_configurations()
{
    for (onvif_profile *p = M().profiles; p; p = p->next) {
        if (!p->ptz_cfg && M().ptz_cfg) {
            p->ptz_cfg = M().ptz_cfg;
            use(p->ptz_cfg);
        }
        if (!p->metadata_cfg && M().metadata_cfg) {
            p->metadata_cfg = M().metadata_cfg;
            use(p->metadata_cfg);
        }
        if (!p->va_cfg && M().va_cfg) {
            p->va_cfg = M().va_cfg;
            use(p->va_cfg);
        }
    }
}

void onvif_init_network()
{
    onvif_network &n = g_onvif_cfg.network;
    if (!(n.flags & ONVIF_NET_GIVEN_DISCOVERY))
        n.DiscoveryMode = 0;

    if (!(n.flags & ONVIF_NET_GIVEN_HOSTNAME)) {
        n.HostnameInformation.FromDHCP = 0;
        n.HostnameInformation.RebootNeeded = 0;
    }
    n.HostnameInformation.present = 1;
    sysnet_hostname(n.HostnameInformation.Name, sizeof(n.HostnameInformation.Name));

    if (!(n.flags & ONVIF_NET_GIVEN_DNS)) {
        n.DNSInformation.FromDHCP = 0;
        char servers[4][64];
        int count = sysnet_dns_servers(servers, 4);
        str_copy(n.DNSInformation.DNSServer[0], count > 0 ? servers[0] : "192.168.1.1");
    }

    if (!(n.flags & ONVIF_NET_GIVEN_NTP)) {
        n.NTPInformation.FromDHCP = 0;
        str_copy(n.NTPInformation.NTPServer[0], "pool.ntp.org");
    }

    if (!(n.flags & ONVIF_NET_GIVEN_PROTOCOLS)) {
        onvif_NetworkProtocols &p = n.NetworkProtocols;
        p.HTTPFlag = p.HTTPSFlag = p.RTSPFlag = 1;
        p.HTTPEnabled = onvif_flag(ONVIF_CFG_HTTP);
        p.HTTPPort[0] = g_onvif_cfg.http_port;
        p.HTTPSEnabled = onvif_flag(ONVIF_CFG_HTTPS);
        p.HTTPSPort[0] = g_onvif_cfg.https_port;
        p.RTSPEnabled = 1;
        p.RTSPPort[0] = 554;
    }

    if (!(n.flags & ONVIF_NET_GIVEN_GATEWAY)) {
        const char *gw = get_first_if_ipv4();
        str_copy(n.NetworkGateway.IPv4Address[0], sizeof(n.NetworkGateway.IPv4Address[0]),
                 gw && gw[0] ? gw : "192.168.1.1");
    }

    onvif_init_network_interfaces();
    onvif_update_zero_configuration();
}

static void add_host_interface(const SYSNET_ADAPTER &ad)
{
    onvif_NetworkInterfaceNode *node = onvif_add_NetworkInterface();
    if (!node)
        return;
    onvif_NetworkInterface &ni = node->NetworkInterface;
    const char *server_ip = g_onvif_cfg.server_ip;
    int sip_v4 = 0, sip_v6 = 0;
    unsigned char raw[16];
    if (server_ip[0]) {
        sip_v4 = inet_pton(AF_INET, server_ip, raw) == 1;
        sip_v6 = !sip_v4 && inet_pton(AF_INET6, server_ip, raw) == 1;
    }

    ni.flags = 0x1 | 0x2;
    ni.Enabled = 1;
    ni.InfoFlags = 0x1 | 0x2;
    str_copy(ni.Name, ad.name);
    snprintf(ni.HwAddress, sizeof(ni.HwAddress), "%02X-%02X-%02X-%02X-%02X-%02X", ad.mac[0], ad.mac[1],
             ad.mac[2], ad.mac[3], ad.mac[4], ad.mac[5]);
    ni.MTU = ad.mtu;
    ni.IPv4Enabled = ad.up;
    ni.IPv4DHCP = ad.dhcp4;
    if (onvif_flag(ONVIF_CFG_IPV6)) {
        ni.flags |= 0x4;
        ni.IPv6Enabled = ad.up;
        ni.IPv6DHCP = ad.dhcp6 ? 0 : 3;
    }

    for (int i = 0; i < ad.naddr; i++) {
        const SYSNET_ADDR &a = ad.addr[i];
        if (ni.IPv4Count >= 4 || ni.IPv6Count >= 4)
            break;
        if (a.family == AF_INET) {
            if (sip_v4 && strcmp(server_ip, a.text) != 0)
                continue;
            str_copy(ni.IPv4[ni.IPv4Count].Address, a.text);
            ni.IPv4[ni.IPv4Count++].PrefixLength = a.prefix;
        } else if (onvif_flag(ONVIF_CFG_IPV6)) {
            if (sip_v6 && strcmp(server_ip, a.text) != 0)
                continue;
            str_copy(ni.IPv6[ni.IPv6Count].Address, a.text);
            ni.IPv6[ni.IPv6Count++].PrefixLength = a.prefix;
            if (strncasecmp(a.text, "fe8", 3) == 0 || strncasecmp(a.text, "fe9", 3) == 0 ||
                strncasecmp(a.text, "fea", 3) == 0 || strncasecmp(a.text, "feb", 3) == 0) {
                if (ni.IPv6LinkLocalCount < 4) {
                    str_copy(ni.IPv6LinkLocal[ni.IPv6LinkLocalCount].Address, a.text);
                    ni.IPv6LinkLocal[ni.IPv6LinkLocalCount++].PrefixLength = a.prefix;
                }
            }
        }
    }
}

void onvif_init_network_interfaces()
{
    SYSNET_ADAPTER ads[32];
    int n = sysnet_adapters(ads, 32, onvif_flag(ONVIF_CFG_IPV6) ? AF_UNSPEC : AF_INET);
    if (n <= 0)
        return;
    const char *server_ip = g_onvif_cfg.server_ip;
    for (int i = 0; i < n; i++) {
        const SYSNET_ADAPTER &ad = ads[i];
        bool skip = false, take = false;
        for (int k = 0; k < ad.naddr; k++) {
            if (server_ip[0] && strcmp(server_ip, ad.addr[k].text) == 0) {
                take = true;
                break;
            }
            if (ad.loopback) {
                skip = true;
                break;
            }
        }
        if (take) {
            add_host_interface(ad);
            return;
        }
        if (!skip && !ad.loopback && !server_ip[0])
            add_host_interface(ad);
    }
}

void onvif_update_zero_configuration()
{
    onvif_NetworkZeroConfiguration &z = g_onvif_cfg.network.ZeroConfiguration;
    onvif_NetworkInterfaceNode *first = g_onvif_cfg.network.interfaces;
    if (first)
        str_copy(z.InterfaceToken, first->NetworkInterface.token);
    if (!z.Enabled) {
        z.sizeAddresses = 0;
    } else if (first) {
        z.sizeAddresses = 1;
        str_copy(z.Addresses[0], first->NetworkInterface.IPv4[0].Address);
    }
}
