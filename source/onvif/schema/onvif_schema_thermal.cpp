// Thermal service: the thermal and radiometry configurations kept with each
// video source, and their options.

#include <string.h>

#include "onvif/schema/onvif_schema_thermal.h"
#include "onvif/schema/onvif_schema_engine.h"

// Serves both directions: the field table below turns the text into a value and
// build_tth_Configuration turns the value back into text, so a new polarity needs only one new
// row. The row with the null name marks the end and has to stay last.
static const onvif_enum_map k_polarity[] = {
    {"WhiteHot", Polarity_WhiteHot}, {"BlackHot", Polarity_BlackHot}, {nullptr, Polarity_WhiteHot}};

// The radiometry parameters in record order: the first three always, the
// others by their bit (0x1 << (i - 3)).
static const char *const k_radiometry_names[8] = {
    "ReflectedAmbientTemperature", "Emissivity", "DistanceToObject", "RelativeHumidity",
    "AtmosphericTemperature", "AtmosphericTransmittance", "ExtOpticsTemperature", "ExtOpticsTransmittance",
};

// The test i < 3 must come first, since it keeps the shift count from going negative. For i = 4
// the bit is 1 << 1 = 0x2, which is AtmosphericTemperature in the record's flags.
static bool radiometry_present(onvif_record_flags flags, int i)
{
    return i < 3 || (flags & (1u << (i - 3)));
}

/*************************************************************************
 * Readers (never fail)
 *************************************************************************/

typedef onvif_ThermalConfiguration TC;
// Each row ties an element or @attribute path to a member. NUCTable uses two flag words: bit 0x1
// of the outer record says the table was given, while the bits in NUCTable.flags say which
// temperatures it had. A table with only LowTemperature sets 0x1 in both. No row sets CoolerFlags,
// so reading a RunTime does not by itself cause build_tth_Configuration to write it. F_END must
// remain the last row.
static const onvif_field g_tc_fields[] = {
    F_TEXT(TC, "ColorPalette/@token", ColorPalette.token),
    F_TEXT(TC, "ColorPalette/@Type", ColorPalette.Type),
    F_TEXT(TC, "ColorPalette/Name", ColorPalette.Name),
    F_ENUM(TC, "Polarity", Polarity, k_polarity),
    FB_PRESENT(TC, "NUCTable", flags, 0x1),
    F_TEXT(TC, "NUCTable/@token", NUCTable.token),
    FB_FLOAT(TC, "NUCTable/@LowTemperature", NUCTable.LowTemperature, NUCTable.flags, 0x1),
    FB_FLOAT(TC, "NUCTable/@HighTemperature", NUCTable.HighTemperature, NUCTable.flags, 0x2),
    F_TEXT(TC, "NUCTable/Name", NUCTable.Name),
    FB_PRESENT(TC, "Cooler", flags, 0x2),
    F_BOOL(TC, "Cooler/Enabled", CoolerEnabled),
    F_FLOAT(TC, "Cooler/RunTime", CoolerRunTime),
    F_END};

int parse_tth_Configuration(XML_NODE *p_node, onvif_ThermalConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_tc_fields);
}

int parse_tth_RadiometryGlobalParameters(XML_NODE *p_node, onvif_RadiometryGlobalParameters *p_req)
{
    // A missing node leaves the record as it was and still counts as success.
    if (!p_node)
        return 0;
    // Treats the eight floats as one array that starts here, so they must stay adjacent in the
    // record and in the order of k_radiometry_names. Moving a member without its name would store
    // values under the wrong parameter.
    float *v = &p_req->ReflectedAmbientTemperature;
    // Only the five optional parameters record their presence. If Emissivity and RelativeHumidity
    // are given, v[1] and v[3] are filled but just 0x1 << 0 is set. Bits are added and never
    // cleared, so the caller has to start with zeroed flags for them to describe this request
    // alone.
    for (int i = 0; i < 8; i++)
        if (rd_float(p_node, k_radiometry_names[i], &v[i]) && i >= 3)
            p_req->flags |= 1u << (i - 3);
    return 0;
}

int parse_tth_RadiometryConfiguration(XML_NODE *p_node, onvif_RadiometryConfiguration *p_req)
{
    XML_NODE *g = p_node ? xml_node_get(p_node, "RadiometryGlobalParameters") : nullptr;
    if (g) {
        // Set as soon as the element exists, even when it has no children, so an empty element is
        // kept apart from an absent one.
        p_req->flags |= 0x1;
        parse_tth_RadiometryGlobalParameters(g, &p_req->RadiometryGlobalParameters);
    }
    return 0;
}

/*************************************************************************
 * Fragments
 *************************************************************************/

int build_tth_NUCTable(char *p_buf, int mlen, const onvif_NUCTable *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tth:NUCTable");
    so_attr(&o, "token", p->token);
    // Each temperature is an attribute, so it has to be written while the start tag is still open,
    // before the closing bracket below.
    if (p->flags & 0x1)
        so_attr_float(&o, "LowTemperature", "%f", p->LowTemperature);
    if (p->flags & 0x2)
        so_attr_float(&o, "HighTemperature", "%f", p->HighTemperature);
    so_raw(&o, ">\r\n");
    so_elem_ln(&o, "tth:Name", p->Name);
    so_raw(&o, "</tth:NUCTable>\r\n");
    return so_end(&o);
}

// Writes straight into the caller's open soap_out, unlike the build functions, which start their
// own from a buffer. Both the configuration and its options use it, so their palettes keep the
// same form.
static void write_palette(soap_out *o, const onvif_ColorPalette *c)
{
    so_raw(o, "<tth:ColorPalette");
    so_attr(o, "token", c->token);
    so_attr(o, "Type", c->Type);
    so_raw(o, ">\r\n");
    so_elem_ln(o, "tth:Name", c->Name);
    so_raw(o, "</tth:ColorPalette>\r\n");
}

int build_tth_Configuration(char *p_buf, int mlen, const onvif_ThermalConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    write_palette(&o, &p->ColorPalette);
    so_elem_ln(&o, "tth:Polarity", onvif_enum_name(k_polarity, p->Polarity));
    // An optional part is left out entirely when its bit is clear; no empty element is written in
    // its place.
    if (p->flags & 0x1)
        SO_FRAG(&o, build_tth_NUCTable, &p->NUCTable);
    if (p->flags & 0x2) {
        so_raw(&o, "<tth:Cooler>\r\n");
        so_elem_ln(&o, "tth:Enabled", so_bool_str(p->CoolerEnabled));
        // Tests CoolerFlags, not the flags word that decides on the Cooler element itself. RunTime
        // therefore appears only if both bits are set.
        if (p->CoolerFlags & 0x1)
            so_fmt(&o, "<tth:RunTime>%f</tth:RunTime>\r\n", p->CoolerRunTime);
        so_raw(&o, "</tth:Cooler>\r\n");
    }
    return so_end(&o);
}

int build_tth_RadiometryGlobalParameters(char *p_buf, int mlen, const onvif_RadiometryGlobalParameters *p)
{
    soap_out o = so_begin(p_buf, mlen);
    const float *v = &p->ReflectedAmbientTemperature;
    // Mirrors the reader, with the same order and the same bits. With flags 0x2 it writes the
    // three fixed parameters and then AtmosphericTemperature, four elements in all.
    for (int i = 0; i < 8; i++)
        if (radiometry_present(p->flags, i))
            so_fmt(&o, "<tth:%s>%f</tth:%s>\r\n", k_radiometry_names[i], v[i], k_radiometry_names[i]);
    return so_end(&o);
}

int build_tth_RadiometryConfiguration(char *p_buf, int mlen, const onvif_RadiometryConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // Without the bit nothing is written, and the fragment stays empty.
    if (p->flags & 0x1) {
        so_raw(&o, "<tth:RadiometryGlobalParameters>\r\n");
        SO_FRAG(&o, build_tth_RadiometryGlobalParameters, &p->RadiometryGlobalParameters);
        so_raw(&o, "</tth:RadiometryGlobalParameters>\r\n");
    }
    return so_end(&o);
}

int build_tth_RadiometryGlobalParameterOptions(char *p_buf, int mlen, const onvif_RadiometryGlobalParameterOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // Same indexing as for the values, but over ranges: the eight onvif_FloatRange members must be
    // adjacent and in the order of k_radiometry_names.
    const onvif_FloatRange *r = &p->ReflectedAmbientTemperature;
    // Limits are written with two decimals whereas the values themselves use six, so a Max of
    // 0.987 is announced as 0.99.
    for (int i = 0; i < 8; i++)
        if (radiometry_present(p->flags, i))
            so_fmt(&o, "<tth:%s><tt:Min>%0.2f</tt:Min><tt:Max>%0.2f</tt:Max></tth:%s>", k_radiometry_names[i],
                   r[i].Min, r[i].Max, k_radiometry_names[i]);
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

// The thermal records of the video source named by the token, or null with
// *err set: NoSource for an unknown token, `no_thermal` without support.
static const onvif_VideoSourceThermal *find_thermal(const onvif_codec_ctx *ctx, const void *argv,
                                                    int no_thermal, int *err)
{
    const char *token = (const char *)argv;
    const onvif_VideoSource *s = ctx->model->v_src;
    // Stops at the first source whose token matches. With a null token the comparison is skipped,
    // the list runs to its end and the result is NoSource.
    while (s && !(token && strcmp(s->token, token) == 0))
        s = s->next;
    if (!s) {
        *err = ONVIF_ERR_NoSource;
        return nullptr;
    }
    // Support flag and record are both required, so the callers can use the returned pointer
    // without testing it further. The pointer leads into the model itself and is not a copy.
    if (!s->thermal_support || !s->thermal) {
        *err = no_thermal;
        return nullptr;
    }
    return s->thermal;
}

int build_tth_GetConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    int err = 0;
    const onvif_VideoSourceThermal *t = find_thermal(ctx, argv, ONVIF_ERR_NoThermalForSource, &err);
    // The lookup comes before so_begin, so on failure the buffer is untouched and the error code
    // takes the place of the writer's normal result.
    if (!t)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tth:GetConfigurationResponse><tth:Configuration>");
    SO_FRAG(&o, build_tth_Configuration, &t->Configuration);
    so_raw(&o, "</tth:Configuration></tth:GetConfigurationResponse>");
    return so_end(&o);
}

int build_tth_GetConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    int err = 0;
    const onvif_VideoSourceThermal *t = find_thermal(ctx, argv, ONVIF_ERR_NoThermalForSource, &err);
    if (!t)
        return err;
    const onvif_ThermalConfigurationOptions *p = &t->ConfigurationOptions;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tth:GetConfigurationOptionsResponse><tth:ConfigurationOptions>");
    // Bounded by the array size as well as by the count: a count of 12 would write ten palettes,
    // and a count of 0 or less writes none. The NUC table loop follows the same rule.
    for (int i = 0; i < p->sizeColorPalette && i < 10; i++)
        write_palette(&o, &p->ColorPalette[i]);
    for (int i = 0; i < p->sizeNUCTable && i < 10; i++)
        SO_FRAG(&o, build_tth_NUCTable, &p->NUCTable[i]);
    if (p->CoolerOptionsFlags & 0x1) {
        so_raw(&o, "<tth:CoolerOptions>");
        so_elem_bool(&o, "tth:Enabled", p->CoolerEnabled);
        so_raw(&o, "</tth:CoolerOptions>");
    }
    so_raw(&o, "</tth:ConfigurationOptions></tth:GetConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tth_GetRadiometryConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    int err = 0;
    // The lookup is the same as for the configuration; only the error code differs. It does not
    // check whether radiometry values exist, so a thermal source without them gets a reply with an
    // empty tth:Configuration instead of an error.
    const onvif_VideoSourceThermal *t = find_thermal(ctx, argv, ONVIF_ERR_NoRadiometryForSource, &err);
    if (!t)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tth:GetRadiometryConfigurationResponse><tth:Configuration>");
    SO_FRAG(&o, build_tth_RadiometryConfiguration, &t->RadiometryConfiguration);
    so_raw(&o, "</tth:Configuration></tth:GetRadiometryConfigurationResponse>");
    return so_end(&o);
}

int build_tth_GetRadiometryConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    int err = 0;
    const onvif_VideoSourceThermal *t = find_thermal(ctx, argv, ONVIF_ERR_NoRadiometryForSource, &err);
    if (!t)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tth:GetRadiometryConfigurationOptionsResponse><tth:ConfigurationOptions>");
    // A source without radiometry options still gets a successful reply, with an empty
    // ConfigurationOptions element.
    if (t->RadiometryOptionsFlags & 0x1) {
        so_raw(&o, "<tth:RadiometryGlobalParameterOptions>");
        SO_FRAG(&o, build_tth_RadiometryGlobalParameterOptions, &t->RadiometryOptions);
        so_raw(&o, "</tth:RadiometryGlobalParameterOptions>");
    }
    so_raw(&o, "</tth:ConfigurationOptions></tth:GetRadiometryConfigurationOptionsResponse>");
    return so_end(&o);
}

// Defines the two setter replies, which carry no data. The tag is passed without its closing
// bracket, and a new reply of this kind should be given in the same form.
ONVIF_EMPTY_RLY(build_tth_SetConfiguration_rly, "<tth:SetConfigurationResponse")
ONVIF_EMPTY_RLY(build_tth_SetRadiometryConfiguration_rly, "<tth:SetRadiometryConfigurationResponse")
