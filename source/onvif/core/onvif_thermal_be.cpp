// Thermal and radiometry settings of the video sources.

#include "onvif/core/onvif_thermal_be.h"

#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"

namespace {

// The thermal records of a source with thermal support, or null with *err set.
onvif_VideoSourceThermal *thermal_of(const char *token, int no_thermal, int *err)
{
    onvif_VideoSource *s = onvif_find_VideoSource(token);
    if (!s) {
        *err = ONVIF_ERR_NoSource;
        return nullptr;
    }
    // Both callers get the same lookup but pass their own code for a source without thermal
    // support. The pointer returned is the source's live record, so writes through it take effect
    // at once.
    if (!s->thermal_support || !s->thermal) {
        *err = no_thermal;
        return nullptr;
    }
    return s->thermal;
}

// Both limits are inclusive, and a NaN fails the comparisons, so it counts as out of range.
bool in_range(float v, const onvif_FloatRange &r)
{
    return v >= r.Min && v <= r.Max;
}

} // namespace

int onvif_tth_SetConfiguration(const char *token, const onvif_ThermalConfiguration *req)
{
    int err = 0;
    onvif_VideoSourceThermal *t = thermal_of(token, ONVIF_ERR_NoThermalForSource, &err);
    if (!t)
        return err;
    onvif_ThermalConfiguration &c = t->Configuration;
    c.ColorPalette = req->ColorPalette;
    c.Polarity = req->Polarity;
    // Optional parts merge: a part the request omits keeps its stored value and its flag, since
    // bits are only ever set here, not cleared.
    if (req->flags & 0x1) {
        c.flags |= 0x1;
        str_copy(c.NUCTable.token, req->NUCTable.token);
        str_copy(c.NUCTable.Name, req->NUCTable.Name);
        if (req->NUCTable.flags & 0x1) {
            c.NUCTable.flags |= 0x1;
            c.NUCTable.LowTemperature = req->NUCTable.LowTemperature;
        }
        if (req->NUCTable.flags & 0x2) {
            c.NUCTable.flags |= 0x2;
            c.NUCTable.HighTemperature = req->NUCTable.HighTemperature;
        }
    }
    if (req->flags & 0x2) {
        c.flags |= 0x2;
        c.CoolerEnabled = req->CoolerEnabled;
    }
    return 0;
}

int onvif_tth_SetRadiometryConfiguration(const char *token, const onvif_RadiometryConfiguration *req)
{
    int err = 0;
    onvif_VideoSourceThermal *t = thermal_of(token, ONVIF_ERR_NoRadiometryForSource, &err);
    if (!t)
        return err;
    if (!(req->flags & 0x1) || !(t->RadiometryOptionsFlags & 0x1))
        return 0;
    // Values and ranges in record order: the first three always, the
    // others by their bit (0x1 << (i - 3)) in the request and the options.
    const onvif_RadiometryGlobalParameters &g = req->RadiometryGlobalParameters;
    const onvif_RadiometryGlobalParameterOptions &o = t->RadiometryOptions;
    // Indexing from the first member relies on the eight floats, and likewise the eight ranges,
    // lying next to each other in the same order.
    const float *v = &g.ReflectedAmbientTemperature;
    const onvif_FloatRange *r = &o.ReflectedAmbientTemperature;
    for (int i = 0; i < 8; i++) {
        // For example, i = 3 tests bit 0x1 and i = 7 tests bit 0x10.
        bool checked = i < 3 || ((g.flags & (1u << (i - 3))) && (o.flags & (1u << (i - 3))));
        if (checked && !in_range(v[i], r[i]))
            return ONVIF_ERR_InvalidConfiguration;
    }
    // The whole record is replaced, flags included, so optional parameters from an earlier request
    // do not survive as they do in onvif_tth_SetConfiguration.
    t->RadiometryConfiguration = *req;
    return 0;
}
