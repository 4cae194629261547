// What a new record of each kind starts with. The adders of the object
// lists call the fill functions on every record they make, and the start-up
// defaults use the same helpers; neither is called from here, so this file
// sits below both.

#include "onvif/core/onvif_record_defaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/str_util.h"

// Fills new device-model records with fixed starting values and with the option ranges that go
// with them. The public fill functions build on small helpers for ranges, integer lists, multicast
// and resolutions, and a video source also gets its imaging and thermal records. Accessors for
// frame rate, size and channels choose at compile time between a field of the record and a
// substitute. Thermal entries draw their numbers from the shared token counters, so filling a
// source changes global state as well as the record. Allocation failures are not reported by the
// fill functions; the optional part concerned is then left out.
void onvif_set_range(onvif_FloatRange &r, float lo, float hi)
{
    r.Min = lo;
    r.Max = hi;
}

void onvif_set_range(onvif_IntRange &r, int lo, int hi)
{
    r.Min = lo;
    r.Max = hi;
}

void onvif_set_ints(onvif_IntList &l, std::initializer_list<int> v)
{
    // The count restarts at zero, so a call replaces the list instead of adding to it. Slots
    // beyond the new count keep their old contents and must not be read.
    l.count = 0;
    for (int x : v)
        if (l.count < 10)
            l.Items[l.count++] = x;
}

void onvif_fill_multicast(onvif_MulticastConfiguration *m)
{
    str_copy(m->IPv4Address, "239.0.1.0");
    m->Port = 32002;
    m->TTL = 128;
    m->AutoStart = 0;
}

onvif_AudioEncoder2ConfigurationOptions *onvif_append_audio_option(onvif_AudioEncoder2ConfigurationOptions **head,
                                                                   const char *encoding, int code)
{
    // The zeroed memory gives the new option a null next link, which is what ends the list after
    // it is appended. The list owns the record from then on.
    auto *o = (onvif_AudioEncoder2ConfigurationOptions *)calloc(1, sizeof(onvif_AudioEncoder2ConfigurationOptions));
    if (!o)
        return nullptr;
    str_copy(o->Encoding, encoding);
    o->encoding = code;
    onvif_set_ints(o->BitrateList, {16, 24, 32, 48, 64});
    onvif_set_ints(o->SampleRateList, {8, 16, 24, 32, 48});
    // Walking the links instead of the nodes lets an empty list and a longer one share the same
    // append, and keeps the options in the order of the calls.
    auto **pp = head;
    while (*pp)
        pp = &(*pp)->next;
    *pp = o;
    return o;
}

namespace {

const onvif_VideoResolution k_resolutions[] = {{1920, 1080}, {1280, 720}, {640, 480}, {352, 288}, {320, 240}};

// Copies all five sizes without knowing how long the destination is, so every ResolutionsAvailable
// table must have at least as many slots as k_resolutions has entries.
void set_resolutions(onvif_VideoResolution *dst)
{
    for (size_t i = 0; i < sizeof(k_resolutions) / sizeof(k_resolutions[0]); i++)
        dst[i] = k_resolutions[i];
}

// Settings and ranges are written together and have to agree: MaxExposureTime starts at 40000
// within 10 to 320000, and ExposureTime at 4000 within 0 to 40000. When changing one side, check
// the other.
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
    // The type of the range picks the overload of onvif_set_range; the whole numbers convert by
    // themselves where the range holds floats.
    onvif_set_range(o.BacklightCompensation.Level, 0, 100);
    onvif_set_range(o.Brightness, 0, 100);
    onvif_set_range(o.ColorSaturation, 0, 100);
    onvif_set_range(o.Contrast, 0, 100);
    o.Exposure.flags = 0x1FFF;
    // Equal ends leave one permitted value, here the 10 that the settings start with; MinGain is
    // pinned to 0 in the same way.
    onvif_set_range(o.Exposure.MinExposureTime, 10, 10);
    onvif_set_range(o.Exposure.MaxExposureTime, 10, 320000);
    onvif_set_range(o.Exposure.MinGain, 0, 0);
    onvif_set_range(o.Exposure.MaxGain, 0, 100);
    onvif_set_range(o.Exposure.MinIris, 0, 10);
    onvif_set_range(o.Exposure.MaxIris, 0, 10);
    onvif_set_range(o.Exposure.ExposureTime, 0, 40000);
    onvif_set_range(o.Exposure.Gain, 0, 100);
    onvif_set_range(o.Exposure.Iris, 0, 100);
    o.Focus.flags = 0x1F;
    onvif_set_range(o.Focus.DefaultSpeed, 0, 100);
    onvif_set_range(o.Focus.NearLimit, 0, 100);
    onvif_set_range(o.Focus.FarLimit, 0, 1000);
    onvif_set_range(o.Sharpness, 0, 100);
    o.WideDynamicRange.flags = 0x7;
    onvif_set_range(o.WideDynamicRange.Level, 0, 100);
    o.WhiteBalance.flags = 0xF;
    onvif_set_range(o.WhiteBalance.YrGain, 0, 100);
    onvif_set_range(o.WhiteBalance.YbGain, 0, 100);
}

} // namespace

// Frame rate, resolution and channels of sources: kept in the records when
// the codec's records carry them, else derived from the source mode.
namespace {

template <typename T>
float vs_framerate(const T *s)
{
    // The test depends on the template type, so the branch naming a missing field is discarded
    // instead of failing to compile. That is why these accessors are templates although each is
    // used with one record type.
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
    // Without the field the given rate is not kept, and vs_framerate answers 25 whatever was set.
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
    // For a record without the field this does nothing, and as_channels keeps answering 2.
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

namespace {

// Appends to a fixed table of a thermal options record: the next counter
// value whose token no entry of the table carries yet.
template <typename E>
E *add_entry(E *table, int &size, int kind, const char *tok_fmt, const char *name_fmt)
{
    // Tested before the counter moves, so a refused entry uses up no number. The limit of 10 must
    // not exceed the length of the tables passed in.
    if (size < 0 || size >= 10)
        return nullptr;
    uint32_t &counter = g_onvif_tokens.value[kind];
    char t[100];
    bool taken;
    // Numbers already present are skipped: with the counter at 2 and an entry numbered 3 in the
    // table, 3 is taken and 4 is used. At most nine entries exist here, so the search ends within
    // ten tries.
    do {
        counter++;
        snprintf(t, sizeof(t), tok_fmt, counter);
        taken = false;
        for (int i = 0; i < size; i++)
            taken = taken || strcmp(table[i].token, t) == 0;
    } while (taken);
    // The result points into the table, so it lives as long as the thermal record and must not be
    // freed. The slot is cleared first to remove what an earlier entry may have left.
    E *e = &table[size++];
    *e = E{};
    str_copy(e->token, t);
    snprintf(e->Name, sizeof(e->Name), name_fmt, counter);
    return e;
}

} // namespace

onvif_ColorPalette *onvif_add_ColorPalette(onvif_VideoSource *s)
{
    if (!s || !s->thermal)
        return nullptr;
    onvif_ThermalConfigurationOptions &o = s->thermal->ConfigurationOptions;
    return add_entry(o.ColorPalette, o.sizeColorPalette, ONVIF_TOK_COLOR_PALETTE, "ColorPaletteToken_%u",
                     "ColorPaletteName_%u");
}

onvif_NUCTable *onvif_add_NUCTable(onvif_VideoSource *s)
{
    if (!s || !s->thermal)
        return nullptr;
    onvif_ThermalConfigurationOptions &o = s->thermal->ConfigurationOptions;
    return add_entry(o.NUCTable, o.sizeNUCTable, ONVIF_TOK_NUC_TABLE, "NUCTableToken_%u", "NUCTableName_%u");
}

// A thermal sensor's records: two palettes and two NUC tables offered, the
// configuration on the first of each; radiometry parameters all given.
static void thermal_defaults(onvif_VideoSource *s)
{
    // An existing thermal record is used again, so filling a source twice does not leak the first
    // one.
    if (!s->thermal)
        s->thermal = (onvif_VideoSourceThermal *)calloc(1, sizeof(onvif_VideoSourceThermal));
    if (!s->thermal)
        return;
    onvif_VideoSourceThermal &t = *s->thermal;
    // Clearing sets both table sizes back to zero before the adders run. Without it a second fill
    // would append to the old palettes and NUC tables instead of starting over.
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
    // The entry is copied into the configuration, so a later change to the table does not reach
    // the selected palette.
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
    // All eight parameters start at 10, inside the range of 0 to 100 that the options below give
    // each of them.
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
        onvif_set_range(*r, 0.0f, 100.0f);
}

void onvif_fill_video_source(onvif_VideoSource *s, int width, int height, unsigned number)
{
    // Sets the resolution through the accessor and the mode directly below, so both agree even
    // when the record keeps its own Resolution.
    onvif_vs_set(s, 25.0f, width, height);
    onvif_VideoSourceMode &m = s->VideoSourceMode;
    snprintf(m.token, sizeof(m.token), "VideoSourceModeToken_%u", number);
    m.MaxFramerate = 30.0f;
    m.Width = width;
    m.Height = height;
    str_copy(m.Encodings, "H264 MJPEG MP4 H265");
    imaging_defaults(s->ImagingSettings, s->ImagingOptions);
    s->thermal_support = 1;
    // The thermal pointer is tested there before use, so the source must arrive with it either
    // null or pointing to an allocated record.
    thermal_defaults(s);
}

void onvif_fill_video_source_configuration(onvif_VideoSourceConfigurationNode *c, int width, int height)
{
    c->Configuration.Bounds = {0, 0, width, height};
    onvif_VideoSourceConfigurationOptions &o = c->Options;
    onvif_set_range(o.XRange, 0, 100);
    onvif_set_range(o.YRange, 0, 100);
    // A 1920 by 1080 source gets widths of 320 to 1920 and heights of 240 to 1080. Sources smaller
    // than 320 by 240 would turn the limits round.
    onvif_set_range(o.WidthRange, 320, width);
    onvif_set_range(o.HeightRange, 240, height);
}

void onvif_fill_video_encoder_configuration(onvif_VideoEncoder2ConfigurationNode *c)
{
    onvif_fill_multicast(&c->Configuration.Multicast);
    onvif_VideoEncoderConfigurationOptions &o = c->Options;
    o.flags = 0x7;
    onvif_set_range(o.QualityRange, 0, 100);
    set_resolutions(o.JPEG.ResolutionsAvailable);
    set_resolutions(o.MPEG4.ResolutionsAvailable);
    set_resolutions(o.H264.ResolutionsAvailable);
    for (auto *r : {&o.JPEG.FrameRateRange, &o.MPEG4.FrameRateRange, &o.H264.FrameRateRange})
        onvif_set_range(*r, 1, 30);
    for (auto *r : {&o.JPEG.EncodingIntervalRange, &o.MPEG4.EncodingIntervalRange, &o.H264.EncodingIntervalRange})
        onvif_set_range(*r, 1, 60);
    // Only MPEG4 and H264 get a GOV length range; the JPEG options are complete with the loops
    // above.
    onvif_set_range(o.MPEG4.GovLengthRange, 1, 60);
    onvif_set_range(o.H264.GovLengthRange, 1, 60);
    o.MPEG4.Profiles = 0x1;          // SP
    o.H264.Profiles = 0x1 | 0x2;     // Baseline, Main
}

void onvif_fill_audio_encoder_configuration(onvif_AudioEncoder2ConfigurationNode *c)
{
    onvif_fill_multicast(&c->Configuration.Multicast);
    // A configuration that already has options keeps them, so a second fill adds no duplicates.
    // The multicast settings are reset before this point in either case.
    if (c->Options)
        return;
    // The results are not needed: if memory runs out, the list simply has fewer encodings and
    // stays correctly linked.
    onvif_append_audio_option(&c->Options, "PCMU", 0);
    onvif_append_audio_option(&c->Options, "G726", 1);
    onvif_append_audio_option(&c->Options, "MP4A-LATM", 2);
    onvif_append_audio_option(&c->Options, "OPUS", -1);
}

void onvif_fill_ptz_configuration_options(onvif_PTZConfigurationOptions *o)
{
    // onvif_ptz_SetConfiguration refuses time-outs outside these two values, so they bound what a
    // client can store.
    o->PTZTimeoutMin = 1;
    o->PTZTimeoutMax = 100;
    o->flags |= 0x1;
    // The sum is 0x3B; bit 0x4 stays clear. Modes is assigned outright, while flags above keeps
    // bits that were set before.
    o->Modes = 0x1 | 0x2 | 0x8 | 0x10 | 0x20;   // EFlip OFF, ON; Reverse OFF, ON, AUTO
}
