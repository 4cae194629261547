// Imaging back-end: checks and stores the settings of a video source.

#include "onvif/core/onvif_img_be.h"

#include "onvif/core/onvif_lists.h"

namespace {

// The difference is taken in single precision and compared in double.
bool outside(float v, const onvif_FloatRange &r)
{
    // Allows a margin of 0.01 on both sides to absorb float rounding. For a range of 0 to 100,
    // 100.005 passes and 100.5 is outside.
    float lo = v - r.Min, hi = v - r.Max;
    return (double)lo < -0.01 || (double)hi > 0.01;
}

// Each numeric setting the request may carry: given when all its presence
// bits are set, and the option range it is checked against.
struct range_check {
    bool                    given;
    float                   value;
    // Points into the options passed to settings_valid, so a check must not outlive that call.
    const onvif_FloatRange *range;
};

// True when every listed value that the request carries lies in its option range. Values without
// their presence bits are ignored, whatever they hold.
bool settings_valid(const onvif_ImagingSettings20 &s, const onvif_ImagingOptions20 &o)
{
    const uint32_t f = s.flags, ef = s.Exposure.flags;
    // The exposure values need this group bit as well as their own bit in the exposure flags, so
    // leftovers in an absent group are not checked.
    const bool exp = f & 0x10;
    // The white balance ranges have other names than the settings: CrGain is checked against
    // YrGain and CbGain against YbGain.
    const range_check checks[] = {
        {(f & 0x1) && (s.BacklightCompensation.flags & 0x1), s.BacklightCompensation.Level, &o.BacklightCompensation.Level},
        {(f & 0x2) != 0, s.Brightness, &o.Brightness},
        {(f & 0x4) != 0, s.ColorSaturation, &o.ColorSaturation},
        {(f & 0x8) != 0, s.Contrast, &o.Contrast},
        {exp && (ef & 0x4), s.Exposure.MinExposureTime, &o.Exposure.MinExposureTime},
        {exp && (ef & 0x8), s.Exposure.MaxExposureTime, &o.Exposure.MaxExposureTime},
        {exp && (ef & 0x10), s.Exposure.MinGain, &o.Exposure.MinGain},
        {exp && (ef & 0x20), s.Exposure.MaxGain, &o.Exposure.MaxGain},
        {exp && (ef & 0x40), s.Exposure.MinIris, &o.Exposure.MinIris},
        {exp && (ef & 0x80), s.Exposure.MaxIris, &o.Exposure.MaxIris},
        {exp && (ef & 0x100), s.Exposure.ExposureTime, &o.Exposure.ExposureTime},
        {exp && (ef & 0x200), s.Exposure.Gain, &o.Exposure.Gain},
        {exp && (ef & 0x400), s.Exposure.Iris, &o.Exposure.Iris},
        {(f & 0x80) != 0, s.Sharpness, &o.Sharpness},
        {(f & 0x100) && (s.WideDynamicRange.flags & 0x1), s.WideDynamicRange.Level, &o.WideDynamicRange.Level},
        {(f & 0x200) && (s.WhiteBalance.flags & 0x1), s.WhiteBalance.CrGain, &o.WhiteBalance.YrGain},
        {(f & 0x200) && (s.WhiteBalance.flags & 0x2), s.WhiteBalance.CbGain, &o.WhiteBalance.YbGain},
    };
    for (const auto &c : checks)
        if (c.given && outside(c.value, *c.range))
            return false;
    return true;
}

// Copies the float sub-values whose presence bits the source carries and
// marks them present in the destination.
template <typename R>
void merge_bits(R &dst, const R &src, uint32_t bits, float R::*const *members, int n)
{
    // Bit i belongs to members[i], so the array must follow the order of the flag bits. For white
    // balance with flags 0x2, i = 1 copies CbGain and marks it, while the stored CrGain and its
    // bit stay as they were.
    for (int i = 0; i < n; i++)
        if (src.flags & bits & (1u << i)) {
            dst.*members[i] = src.*members[i];
            dst.flags |= 1u << i;
        }
}

// Merges the request into the stored settings: what the request does not carry keeps its old
// value. It checks nothing itself, so settings_valid has to pass first.
void store(onvif_ImagingSettings20 &d, const onvif_ImagingSettings20 &s)
{
    const uint32_t f = s.flags;
    if (f & 0x1) {
        // The mode has no presence bit of its own in this code and is taken whenever its group is
        // present; the level needs its own bit. The other groups with a mode work the same way.
        d.BacklightCompensation.Mode = s.BacklightCompensation.Mode;
        static float onvif_BacklightCompensation20::*const m[] = {&onvif_BacklightCompensation20::Level};
        merge_bits(d.BacklightCompensation, s.BacklightCompensation, 0x1, m, 1);
    }
    if (f & 0x2)
        d.Brightness = s.Brightness;
    if (f & 0x4)
        d.ColorSaturation = s.ColorSaturation;
    if (f & 0x8)
        d.Contrast = s.Contrast;
    if (f & 0x10) {
        onvif_Exposure20 &e = d.Exposure;
        const onvif_Exposure20 &r = s.Exposure;
        e.Mode = r.Mode;
        if (r.flags & 0x1)
            e.Priority = r.Priority;
        if (r.flags & 0x2)
            e.Window = r.Window;
        // Bits 0 and 1 stand for Priority and Window, which are not copied as floats, so they are
        // handled apart from the loop below.
        e.flags |= r.flags & 0x3;
        using E = onvif_Exposure20;
        // The two null entries keep the index equal to the bit number: 0x40 is bit 6 and m[6] is
        // MinIris. The loop must start at 2, because using a null member pointer is undefined.
        static float E::*const m[] = {nullptr, nullptr, &E::MinExposureTime, &E::MaxExposureTime, &E::MinGain,
                                      &E::MaxGain, &E::MinIris, &E::MaxIris, &E::ExposureTime, &E::Gain, &E::Iris};
        for (int i = 2; i < 11; i++)
            if (r.flags & (1u << i)) {
                e.*m[i] = r.*m[i];
                e.flags |= 1u << i;
            }
    }
    if (f & 0x20) {
        d.Focus.AutoFocusMode = s.Focus.AutoFocusMode;
        using F = onvif_FocusConfiguration20;
        // Follows the bit order of the focus flags: bit 0 DefaultSpeed, bit 1 NearLimit, bit 2
        // FarLimit.
        static float F::*const m[] = {&F::DefaultSpeed, &F::NearLimit, &F::FarLimit};
        merge_bits(d.Focus, s.Focus, 0x7, m, 3);
    }
    if (f & 0x40)
        d.IrCutFilter = s.IrCutFilter;
    if (f & 0x80)
        d.Sharpness = s.Sharpness;
    if (f & 0x100) {
        d.WideDynamicRange.Mode = s.WideDynamicRange.Mode;
        static float onvif_WideDynamicRange20::*const m[] = {&onvif_WideDynamicRange20::Level};
        merge_bits(d.WideDynamicRange, s.WideDynamicRange, 0x1, m, 1);
    }
    if (f & 0x200) {
        d.WhiteBalance.Mode = s.WhiteBalance.Mode;
        using W = onvif_WhiteBalance20;
        static float W::*const m[] = {&W::CrGain, &W::CbGain};
        merge_bits(d.WhiteBalance, s.WhiteBalance, 0x3, m, 2);
    }
    // Presence bits are added and never cleared, so stored 0x2 and a request with 0x8 give 0xA.
    // The mask keeps the ten groups handled above and drops any other bit.
    d.flags |= f & 0x3FF;
}

} // namespace

// Returns 0, or an error if the source is unknown or a value is out of range. The whole request is
// checked before anything is stored, so a refused one leaves the settings unchanged.
int onvif_img_SetImagingSettings(const onvif_SetImagingSettings_req *req)
{
    onvif_VideoSource *v = onvif_find_VideoSource(req->VideoSourceToken);
    if (!v)
        return ONVIF_ERR_NoSource;
    if (!settings_valid(req->ImagingSettings, v->ImagingOptions))
        return ONVIF_ERR_SettingsInvalid;
    store(v->ImagingSettings, req->ImagingSettings);
    return 0;
}
