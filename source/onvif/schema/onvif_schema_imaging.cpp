// Imaging vocabulary: imaging settings and options of a video source, the
// focus move request, move options, status and presets.

#include "onvif/schema/onvif_schema_engine.h"

#include <string.h>
#include <strings.h>

// Converts imaging XML into structs, and structs back into XML fragments and service replies.
// Settings and the move request are read by walking field tables, while the options reader loops
// over repeated mode elements and turns them into bits. Presence bits tie the two directions
// together: a reader sets a bit when it finds an optional element and the writer of the same
// struct emits that element only when the bit is set, so both must use the same masks. Reply
// builders either look up a video source in the context's model or receive a ready struct through
// argv, then wrap fragments in response elements. A failed lookup returns its error code before
// any output is started.
static const onvif_enum_map g_on_off[] = {{"OFF", 0}, {"ON", 1}, {nullptr, 0}};
static const onvif_enum_map g_auto_manual[] = {{"AUTO", 0}, {"MANUAL", 1}, {nullptr, 0}};
static const onvif_enum_map g_priority[] = {{"LowNoise", 0}, {"FrameRate", 1}, {nullptr, 0}};
// The numbering differs from g_on_off: here ON is 0 and OFF is 1, so the two maps cannot be
// swapped. The settings table and the settings writer both use this map, which keeps the stored
// number and the keyword in step.
static const onvif_enum_map g_ircut[] = {{"ON", 0}, {"OFF", 1}, {"AUTO", 2}, {nullptr, 0}};
// Used only for output, when the status reply turns MoveStatus into its keyword.
static const onvif_enum_map g_move_status[] = {{"IDLE", 0}, {"MOVING", 1}, {"UNKNOWN", 2}, {nullptr, 0}};

typedef onvif_ImagingSettings20 IS;
// One row per value: the path below the settings node, with "@" marking an attribute, then the
// member that receives it. The FB_ rows also name a flags word and the bit that records presence.
// Nested blocks have their own flags word, so 0x1 in Exposure.flags means Priority while 0x1 in
// the top word means BacklightCompensation. The Mode rows carry no bit because the writer emits
// Mode whenever its parent block is present. A mask changed here must also change in
// build_tt_ImagingSettings20.
static const onvif_field g_settings_fields[] = {
    FB_PRESENT(IS, "BacklightCompensation", flags, 0x1),
    F_ENUM(IS, "BacklightCompensation/Mode", BacklightCompensation.Mode, g_on_off),
    FB_FLOAT(IS, "BacklightCompensation/Level", BacklightCompensation.Level, BacklightCompensation.flags, 0x1),
    FB_FLOAT(IS, "Brightness", Brightness, flags, 0x2),
    FB_FLOAT(IS, "ColorSaturation", ColorSaturation, flags, 0x4),
    FB_FLOAT(IS, "Contrast", Contrast, flags, 0x8),
    FB_PRESENT(IS, "Exposure", flags, 0x10),
    F_ENUM(IS, "Exposure/Mode", Exposure.Mode, g_auto_manual),
    FB_ENUM(IS, "Exposure/Priority", Exposure.Priority, Exposure.flags, 0x1, g_priority),
    FB_PRESENT(IS, "Exposure/Window", Exposure.flags, 0x2),
    F_FLOAT(IS, "Exposure/Window/@bottom", Exposure.Window.bottom),
    F_FLOAT(IS, "Exposure/Window/@top", Exposure.Window.top),
    F_FLOAT(IS, "Exposure/Window/@right", Exposure.Window.right),
    F_FLOAT(IS, "Exposure/Window/@left", Exposure.Window.left),
    FB_FLOAT(IS, "Exposure/MinExposureTime", Exposure.MinExposureTime, Exposure.flags, 0x4),
    FB_FLOAT(IS, "Exposure/MaxExposureTime", Exposure.MaxExposureTime, Exposure.flags, 0x8),
    FB_FLOAT(IS, "Exposure/MinGain", Exposure.MinGain, Exposure.flags, 0x10),
    FB_FLOAT(IS, "Exposure/MaxGain", Exposure.MaxGain, Exposure.flags, 0x20),
    FB_FLOAT(IS, "Exposure/MinIris", Exposure.MinIris, Exposure.flags, 0x40),
    FB_FLOAT(IS, "Exposure/MaxIris", Exposure.MaxIris, Exposure.flags, 0x80),
    FB_FLOAT(IS, "Exposure/ExposureTime", Exposure.ExposureTime, Exposure.flags, 0x100),
    FB_FLOAT(IS, "Exposure/Gain", Exposure.Gain, Exposure.flags, 0x200),
    FB_FLOAT(IS, "Exposure/Iris", Exposure.Iris, Exposure.flags, 0x400),
    FB_PRESENT(IS, "Focus", flags, 0x20),
    F_ENUM(IS, "Focus/AutoFocusMode", Focus.AutoFocusMode, g_auto_manual),
    FB_FLOAT(IS, "Focus/DefaultSpeed", Focus.DefaultSpeed, Focus.flags, 0x1),
    FB_FLOAT(IS, "Focus/NearLimit", Focus.NearLimit, Focus.flags, 0x2),
    FB_FLOAT(IS, "Focus/FarLimit", Focus.FarLimit, Focus.flags, 0x4),
    FB_ENUM(IS, "IrCutFilter", IrCutFilter, flags, 0x40, g_ircut),
    FB_FLOAT(IS, "Sharpness", Sharpness, flags, 0x80),
    FB_PRESENT(IS, "WideDynamicRange", flags, 0x100),
    F_ENUM(IS, "WideDynamicRange/Mode", WideDynamicRange.Mode, g_on_off),
    FB_FLOAT(IS, "WideDynamicRange/Level", WideDynamicRange.Level, WideDynamicRange.flags, 0x1),
    FB_PRESENT(IS, "WhiteBalance", flags, 0x200),
    F_ENUM(IS, "WhiteBalance/Mode", WhiteBalance.Mode, g_auto_manual),
    FB_FLOAT(IS, "WhiteBalance/CrGain", WhiteBalance.CrGain, WhiteBalance.flags, 0x1),
    FB_FLOAT(IS, "WhiteBalance/CbGain", WhiteBalance.CbGain, WhiteBalance.flags, 0x2),
    F_END};

// The table does the whole job, so a new setting needs a row in g_settings_fields and a matching
// branch in the writer, but no code here.
int parse_tt_ImagingSettings20(XML_NODE *p_node, onvif_ImagingSettings20 *p_req)
{
    return onvif_read_fields(p_node, p_req, g_settings_fields);
}

// Writes one number with a single decimal, so 12.34 goes out as 12.3. The tag is passed without
// its prefix, which the format adds to both the start and the end tag.
static void line_float(soap_out *o, const char *tag, double v)
{
    so_fmt(o, "<tt:%s>%0.1f</tt:%s>\r\n", tag, v, tag);
}

static void line_text(soap_out *o, const char *tag, const char *v)
{
    so_fmt(o, "<tt:%s>%s</tt:%s>\r\n", tag, v, tag);    // fixed keyword values only
}

// Writes only the children of the settings element; the caller supplies the enclosing tags, as the
// GetImagingSettings reply does. For example, flags 0x12 with Brightness 50 and a manual Exposure
// whose own flags are 0x200 gives a Brightness line of 50.0, then an Exposure block holding Mode
// MANUAL and Gain.
int build_tt_ImagingSettings20(char *p_buf, int mlen, const onvif_ImagingSettings20 *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:BacklightCompensation>\r\n");
        // Two-valued modes are chosen by comparing with 1, so a stored value other than 1 is
        // written as the keyword for 0, here OFF.
        line_text(&o, "Mode", p->BacklightCompensation.Mode == 1 ? "ON" : "OFF");
        if (p->BacklightCompensation.flags & 0x1)
            line_float(&o, "Level", p->BacklightCompensation.Level);
        so_raw(&o, "</tt:BacklightCompensation>\r\n");
    }
    if (p->flags & 0x2)
        line_float(&o, "Brightness", p->Brightness);
    if (p->flags & 0x4)
        line_float(&o, "ColorSaturation", p->ColorSaturation);
    if (p->flags & 0x8)
        line_float(&o, "Contrast", p->Contrast);
    if (p->flags & 0x10) {
        const onvif_Exposure20 *e = &p->Exposure;
        so_raw(&o, "<tt:Exposure>\r\n");
        line_text(&o, "Mode", e->Mode == 1 ? "MANUAL" : "AUTO");
        if (e->flags & 0x1)
            line_text(&o, "Priority", e->Priority == 1 ? "FrameRate" : "LowNoise");
        // The window edges get three decimals where the other settings get one, so a fraction such
        // as 0.125 keeps its digits.
        if (e->flags & 0x2)
            so_fmt(&o, "<tt:Window bottom=\"%0.3f\" top=\"%0.3f\" right=\"%0.3f\" left=\"%0.3f\"></tt:Window>\r\n",
                   e->Window.bottom, e->Window.top, e->Window.right, e->Window.left);
        // The order of this array is tied to the bits: entry i belongs to bit 0x4 shifted left by
        // i. MinExposureTime is therefore 0x4 and Iris, entry 8, is 0x400, as in
        // g_settings_fields. Reordering or inserting an entry would print values under the wrong
        // presence bit.
        const struct { const char *tag; float v; } vals[] = {
            {"MinExposureTime", e->MinExposureTime}, {"MaxExposureTime", e->MaxExposureTime},
            {"MinGain", e->MinGain}, {"MaxGain", e->MaxGain}, {"MinIris", e->MinIris}, {"MaxIris", e->MaxIris},
            {"ExposureTime", e->ExposureTime}, {"Gain", e->Gain}, {"Iris", e->Iris}};
        // The bound must equal the number of entries in vals. With Exposure.flags at 0x200, only i
        // = 7 matches, because 0x4 << 7 is 0x200, and Gain is written.
        for (int i = 0; i < 9; i++)
            if (e->flags & (0x4u << i))
                line_float(&o, vals[i].tag, vals[i].v);
        so_raw(&o, "</tt:Exposure>\r\n");
    }
    if (p->flags & 0x20) {
        so_raw(&o, "<tt:Focus>\r\n");
        line_text(&o, "AutoFocusMode", p->Focus.AutoFocusMode == 1 ? "MANUAL" : "AUTO");
        if (p->Focus.flags & 0x1)
            line_float(&o, "DefaultSpeed", p->Focus.DefaultSpeed);
        if (p->Focus.flags & 0x2)
            line_float(&o, "NearLimit", p->Focus.NearLimit);
        if (p->Focus.flags & 0x4)
            line_float(&o, "FarLimit", p->Focus.FarLimit);
        so_raw(&o, "</tt:Focus>\r\n");
    }
    // This setting has three values, so its keyword comes from the map instead of from a
    // comparison with 1.
    if (p->flags & 0x40)
        line_text(&o, "IrCutFilter", onvif_enum_name(g_ircut, p->IrCutFilter));
    if (p->flags & 0x80)
        line_float(&o, "Sharpness", p->Sharpness);
    if (p->flags & 0x100) {
        so_raw(&o, "<tt:WideDynamicRange>\r\n");
        line_text(&o, "Mode", p->WideDynamicRange.Mode == 1 ? "ON" : "OFF");
        if (p->WideDynamicRange.flags & 0x1)
            line_float(&o, "Level", p->WideDynamicRange.Level);
        so_raw(&o, "</tt:WideDynamicRange>\r\n");
    }
    if (p->flags & 0x200) {
        so_raw(&o, "<tt:WhiteBalance>\r\n");
        line_text(&o, "Mode", p->WhiteBalance.Mode == 1 ? "MANUAL" : "AUTO");
        if (p->WhiteBalance.flags & 0x1)
            line_float(&o, "CrGain", p->WhiteBalance.CrGain);
        if (p->WhiteBalance.flags & 0x2)
            line_float(&o, "CbGain", p->WhiteBalance.CbGain);
        so_raw(&o, "</tt:WhiteBalance>\r\n");
    }
    return so_end(&o);
}

/*************************************************************************
 * Options
 *************************************************************************/

// A run of mode children: each recognised name sets its bit in *flags.
static void read_modes(XML_NODE *p_node, const char *name, const onvif_enum_map *bits, uint32_t *flags)
{
    // Starts at the first child of that name and steps through its same-named siblings, since a
    // device lists each supported mode in an element of its own. Elements without text are passed
    // over.
    for (XML_NODE *n = xml_node_get(p_node, name); n; n = xml_node_next_same(n))
        if (n->text) {
            // The map must hold bit masks here, not consecutive numbers, because the results are
            // OR-ed together: ON (0x1) and OFF (0x2) together give 0x3. Bits already in the word
            // are kept, which lets Mode and Priority share one word.
            int b = onvif_enum_parse(bits, n->text);
            *flags |= (uint32_t)b;
        }
}

// Reads a Min/Max pair and reports whether the element was there. On 0 the range is left
// untouched, and the caller sets the presence bit only on 1, so a range should be read only after
// its bit has been tested.
static int read_range(XML_NODE *p_node, const char *path, onvif_FloatRange *r)
{
    XML_NODE *n = xml_node_path(p_node, path);
    if (!n)
        return 0;
    parse_tt_FloatRange(n, r);
    return 1;
}

// Fills the options from their XML node. Bits are only ever added to the flags words, so the
// struct must start with them cleared or old options remain visible. A null node changes nothing,
// and the result is 0 in either case, so callers learn what was found from the flags alone.
int parse_tt_ImagingOptions20(XML_NODE *p_node, onvif_ImagingOptions20 *p)
{
    // These maps translate names to masks in the flags word they are read into. Exposure modes
    // take 0x1 and 0x2, so the priorities, which go into the same word, start at 0x4.
    static const onvif_enum_map blc[] = {{"ON", 0x1}, {"OFF", 0x2}, {nullptr, 0}};
    static const onvif_enum_map exp_mode[] = {{"Auto", 0x1}, {"Manual", 0x2}, {nullptr, 0}};
    static const onvif_enum_map exp_prio[] = {{"LowNoise", 0x4}, {"FrameRate", 0x8}, {nullptr, 0}};
    static const onvif_enum_map ircut[] = {{"ON", 0x1}, {"OFF", 0x2}, {"Auto", 0x4}, {nullptr, 0}};
    if (!p_node)
        return 0;
    // Top-level presence bits begin at 0x8 because 0x1, 0x2 and 0x4 of the same word hold the
    // IrCutFilter modes read further down.
    if (XML_NODE *n = xml_node_get(p_node, "BacklightCompensation")) {
        p->flags |= 0x8;
        read_modes(n, "Mode", blc, &p->BacklightCompensation.flags);
        if (read_range(n, "Level", &p->BacklightCompensation.Level))
            p->BacklightCompensation.flags |= 0x4;
    }
    if (read_range(p_node, "Brightness", &p->Brightness))
        p->flags |= 0x10;
    if (read_range(p_node, "ColorSaturation", &p->ColorSaturation))
        p->flags |= 0x20;
    if (read_range(p_node, "Contrast", &p->Contrast))
        p->flags |= 0x40;
    if (XML_NODE *n = xml_node_get(p_node, "Exposure")) {
        p->flags |= 0x80;
        read_modes(n, "Mode", exp_mode, &p->Exposure.flags);
        read_modes(n, "Priority", exp_prio, &p->Exposure.flags);
        // Entry i owns bit 0x10 shifted left by i, since the four lower bits of Exposure.flags are
        // taken by modes and priorities. The settings struct starts the same nine names at 0x4, so
        // the masks of the two structs are not interchangeable.
        const struct { const char *tag; onvif_FloatRange *r; } ranges[] = {
            {"MinExposureTime", &p->Exposure.MinExposureTime}, {"MaxExposureTime", &p->Exposure.MaxExposureTime},
            {"MinGain", &p->Exposure.MinGain}, {"MaxGain", &p->Exposure.MaxGain},
            {"MinIris", &p->Exposure.MinIris}, {"MaxIris", &p->Exposure.MaxIris},
            {"ExposureTime", &p->Exposure.ExposureTime}, {"Gain", &p->Exposure.Gain}, {"Iris", &p->Exposure.Iris}};
        // MinExposureTime gets 0x10 and Iris, at i = 8, gets 0x1000. The writer repeats this
        // shift, so both arrays must keep the same order.
        for (int i = 0; i < 9; i++)
            if (read_range(n, ranges[i].tag, ranges[i].r))
                p->Exposure.flags |= 0x10u << i;
    }
    if (XML_NODE *n = xml_node_get(p_node, "Focus")) {
        p->flags |= 0x100;
        // The element name is plural here, unlike Mode in the other blocks, but the Exposure mode
        // map still fits because Focus.flags also keeps its two modes in 0x1 and 0x2.
        read_modes(n, "AutoFocusModes", exp_mode, &p->Focus.flags);
        if (read_range(n, "DefaultSpeed", &p->Focus.DefaultSpeed))
            p->Focus.flags |= 0x4;
        if (read_range(n, "NearLimit", &p->Focus.NearLimit))
            p->Focus.flags |= 0x8;
        if (read_range(n, "FarLimit", &p->Focus.FarLimit))
            p->Focus.flags |= 0x10;
    }
    // These modes have no enclosing element, so their bits go straight into the top-level word. ON
    // and OFF together with a Brightness range give 0x1 | 0x2 | 0x10 = 0x13.
    read_modes(p_node, "IrCutFilterModes", ircut, &p->flags);
    if (read_range(p_node, "Sharpness", &p->Sharpness))
        p->flags |= 0x200;
    if (XML_NODE *n = xml_node_get(p_node, "WideDynamicRange")) {
        p->flags |= 0x400;
        read_modes(n, "Mode", blc, &p->WideDynamicRange.flags);
        if (read_range(n, "Level", &p->WideDynamicRange.Level))
            p->WideDynamicRange.flags |= 0x4;
    }
    if (XML_NODE *n = xml_node_get(p_node, "WhiteBalance")) {
        p->flags |= 0x800;
        read_modes(n, "Mode", exp_mode, &p->WhiteBalance.flags);
        // The option tags are YrGain and YbGain, whereas the settings use CrGain and CbGain, so
        // the names cannot be shared between the two tables.
        if (read_range(n, "YrGain", &p->WhiteBalance.YrGain))
            p->WhiteBalance.flags |= 0x4;
        if (read_range(n, "YbGain", &p->WhiteBalance.YbGain))
            p->WhiteBalance.flags |= 0x8;
    }
    return 0;
}

// Writes a range with one decimal per bound, each on its own line. The move options use range2
// instead, which has two decimals and no line breaks.
static void range_lines(soap_out *o, const char *tag, const onvif_FloatRange *r)
{
    so_fmt(o, "<tt:%s>\r\n<tt:Min>%0.1f</tt:Min>\r\n<tt:Max>%0.1f</tt:Max>\r\n</tt:%s>\r\n", tag, r->Min, r->Max, tag);
}

// Mirrors the options reader's masks and turns each mode bit back into an element of its own, so a
// block with two supported modes holds two Mode elements. A block whose presence bit is clear is
// left out even if its inner flags are set.
int build_tt_ImagingOptions20(char *p_buf, int mlen, const onvif_ImagingOptions20 *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x8) {
        so_raw(&o, "<tt:BacklightCompensation>\r\n");
        if (p->BacklightCompensation.flags & 0x2)
            so_raw(&o, "<tt:Mode>OFF</tt:Mode>\r\n");
        if (p->BacklightCompensation.flags & 0x1)
            so_raw(&o, "<tt:Mode>ON</tt:Mode>\r\n");
        if (p->BacklightCompensation.flags & 0x4)
            range_lines(&o, "Level", &p->BacklightCompensation.Level);
        so_raw(&o, "</tt:BacklightCompensation>\r\n");
    }
    if (p->flags & 0x10)
        range_lines(&o, "Brightness", &p->Brightness);
    if (p->flags & 0x20)
        range_lines(&o, "ColorSaturation", &p->ColorSaturation);
    if (p->flags & 0x40)
        range_lines(&o, "Contrast", &p->Contrast);
    if (p->flags & 0x80) {
        const auto &e = p->Exposure;
        so_raw(&o, "<tt:Exposure>\r\n");
        if (e.flags & 0x1)
            so_raw(&o, "<tt:Mode>AUTO</tt:Mode>\r\n");
        if (e.flags & 0x2)
            so_raw(&o, "<tt:Mode>MANUAL</tt:Mode>\r\n");
        if (e.flags & 0x4)
            so_raw(&o, "<tt:Priority>LowNoise</tt:Priority>\r\n");
        if (e.flags & 0x8)
            so_raw(&o, "<tt:Priority>FrameRate</tt:Priority>\r\n");
        // Has to list the ranges in the same order as the reader's array, because the loop below
        // finds the presence bit by position.
        const struct { const char *tag; const onvif_FloatRange *r; } ranges[] = {
            {"MinExposureTime", &e.MinExposureTime}, {"MaxExposureTime", &e.MaxExposureTime},
            {"MinGain", &e.MinGain}, {"MaxGain", &e.MaxGain}, {"MinIris", &e.MinIris}, {"MaxIris", &e.MaxIris},
            {"ExposureTime", &e.ExposureTime}, {"Gain", &e.Gain}, {"Iris", &e.Iris}};
        for (int i = 0; i < 9; i++)
            if (e.flags & (0x10u << i))
                range_lines(&o, ranges[i].tag, ranges[i].r);
        so_raw(&o, "</tt:Exposure>\r\n");
    }
    if (p->flags & 0x100) {
        so_raw(&o, "<tt:Focus>\r\n");
        if (p->Focus.flags & 0x1)
            so_raw(&o, "<tt:AutoFocusModes>AUTO</tt:AutoFocusModes>\r\n");
        if (p->Focus.flags & 0x2)
            so_raw(&o, "<tt:AutoFocusModes>MANUAL</tt:AutoFocusModes>\r\n");
        if (p->Focus.flags & 0x4)
            range_lines(&o, "DefaultSpeed", &p->Focus.DefaultSpeed);
        if (p->Focus.flags & 0x8)
            range_lines(&o, "NearLimit", &p->Focus.NearLimit);
        if (p->Focus.flags & 0x10)
            range_lines(&o, "FarLimit", &p->Focus.FarLimit);
        so_raw(&o, "</tt:Focus>\r\n");
    }
    // The filter modes are written from the three lowest bits of the top-level word, one element
    // per bit, and in this position between Focus and Sharpness.
    if (p->flags & 0x1)
        so_raw(&o, "<tt:IrCutFilterModes>ON</tt:IrCutFilterModes>\r\n");
    if (p->flags & 0x2)
        so_raw(&o, "<tt:IrCutFilterModes>OFF</tt:IrCutFilterModes>\r\n");
    if (p->flags & 0x4)
        so_raw(&o, "<tt:IrCutFilterModes>AUTO</tt:IrCutFilterModes>\r\n");
    if (p->flags & 0x200)
        range_lines(&o, "Sharpness", &p->Sharpness);
    if (p->flags & 0x400) {
        so_raw(&o, "<tt:WideDynamicRange>\r\n");
        if (p->WideDynamicRange.flags & 0x1)
            so_raw(&o, "<tt:Mode>ON</tt:Mode>\r\n");
        if (p->WideDynamicRange.flags & 0x2)
            so_raw(&o, "<tt:Mode>OFF</tt:Mode>\r\n");
        if (p->WideDynamicRange.flags & 0x4)
            range_lines(&o, "Level", &p->WideDynamicRange.Level);
        so_raw(&o, "</tt:WideDynamicRange>\r\n");
    }
    if (p->flags & 0x800) {
        so_raw(&o, "<tt:WhiteBalance>\r\n");
        if (p->WhiteBalance.flags & 0x1)
            so_raw(&o, "<tt:Mode>AUTO</tt:Mode>\r\n");
        if (p->WhiteBalance.flags & 0x2)
            so_raw(&o, "<tt:Mode>MANUAL</tt:Mode>\r\n");
        if (p->WhiteBalance.flags & 0x4)
            range_lines(&o, "YrGain", &p->WhiteBalance.YrGain);
        if (p->WhiteBalance.flags & 0x8)
            range_lines(&o, "YbGain", &p->WhiteBalance.YbGain);
        so_raw(&o, "</tt:WhiteBalance>\r\n");
    }
    return so_end(&o);
}

/*************************************************************************
 * Move and replies
 *************************************************************************/

typedef onvif_FocusMove FM;
// The three kinds of move have separate presence bits, 0x1, 0x2 and 0x4, and nothing here makes
// them exclusive, so a request containing two kinds sets two bits. The optional speeds of absolute
// and relative moves have their own flag words. Continuous has no speed bit, since its speed is
// the whole content of the move.
static const onvif_field g_move_fields[] = {
    F_TEXT(FM, "VideoSourceToken", VideoSourceToken),
    FB_PRESENT(FM, "Focus/Absolute", flags, 0x1),
    F_FLOAT(FM, "Focus/Absolute/Position", AbsolutePosition),
    FB_FLOAT(FM, "Focus/Absolute/Speed", AbsoluteSpeed, AbsoluteFlags, 0x1),
    FB_PRESENT(FM, "Focus/Relative", flags, 0x2),
    F_FLOAT(FM, "Focus/Relative/Distance", RelativeDistance),
    FB_FLOAT(FM, "Focus/Relative/Speed", RelativeSpeed, RelativeFlags, 0x1),
    FB_PRESENT(FM, "Focus/Continuous", flags, 0x4),
    F_FLOAT(FM, "Focus/Continuous/Speed", ContinuousSpeed),
    F_END};

int parse_timg_Move(XML_NODE *p_node, onvif_FocusMove *p_req)
{
    // The table alone would not reject a request without Focus, so it is checked first. An empty
    // Focus element passes this test and leaves the three move bits unset by the table.
    if (!p_node || !xml_node_get(p_node, "Focus"))
        return ONVIF_ERR_MissingAttr;
    return onvif_read_fields(p_node, p_req, g_move_fields);
}

// Shared lookup for the replies that work on the model. It reads argv as a token request struct
// without testing it, so argv must point to one; the result points into the model and is not owned
// by the caller. Null means no source was found.
static const onvif_VideoSource *find_source(const onvif_codec_ctx *ctx, const void *argv)
{
    return onvif_model_VideoSource(ctx->model, ((const onvif_VideoSourceTokenRequest *)argv)->VideoSourceToken);
}

// Replies with the settings stored in the model for the requested source. A source that is not
// found gives NoSource, while the preset replies below report the same situation as NoVideoSource.
int build_timg_GetImagingSettings_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoSource *src = find_source(ctx, argv);
    if (!src)
        return ONVIF_ERR_NoSource;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<timg:GetImagingSettingsResponse><timg:ImagingSettings>");
    // Nests the fragment writer's output between the response tags already written and those that
    // follow.
    SO_FRAG(&o, build_tt_ImagingSettings20, &src->ImagingSettings);
    so_raw(&o, "</timg:ImagingSettings></timg:GetImagingSettingsResponse>");
    return so_end(&o);
}

// Follows the same path as the settings reply, but takes the stored ImagingOptions, so the ranges
// and modes reported are those held in the model.
int build_timg_GetOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoSource *src = find_source(ctx, argv);
    if (!src)
        return ONVIF_ERR_NoSource;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<timg:GetOptionsResponse><timg:ImagingOptions>");
    SO_FRAG(&o, build_tt_ImagingOptions20, &src->ImagingOptions);
    so_raw(&o, "</timg:ImagingOptions></timg:GetOptionsResponse>");
    return so_end(&o);
}

// Compact range writer with two decimals: a Min of 0.256 goes out as 0.26.
static void range2(soap_out *o, const char *tag, const onvif_FloatRange *r)
{
    so_fmt(o, "<tt:%s><tt:Min>%0.2f</tt:Min><tt:Max>%0.2f</tt:Max></tt:%s>", tag, r->Min, r->Max, tag);
}

// Works on the struct passed in argv and ignores the context, so the caller must have filled the
// options beforehand; argv must not be null. With no move bits set, the reply still contains an
// empty MoveOptions element.
int build_timg_GetMoveOptions_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_MoveOptions20 *p = (const onvif_MoveOptions20 *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<timg:GetMoveOptionsResponse><timg:MoveOptions>");
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:Absolute>");
        range2(&o, "Position", &p->AbsolutePosition);
        if (p->SpeedFlags & 0x1)
            range2(&o, "Speed", &p->AbsoluteSpeed);
        so_raw(&o, "</tt:Absolute>");
    }
    if (p->flags & 0x2) {
        so_raw(&o, "<tt:Relative>");
        range2(&o, "Distance", &p->RelativeDistance);
        if (p->SpeedFlags & 0x1)
            range2(&o, "Speed", &p->RelativeSpeed);
        so_raw(&o, "</tt:Relative>");
    }
    // A continuous move offers only a speed range, so it is written whenever the block is, without
    // a further flag test.
    if (p->flags & 0x4) {
        so_raw(&o, "<tt:Continuous>");
        range2(&o, "Speed", &p->ContinuousSpeed);
        so_raw(&o, "</tt:Continuous>");
    }
    so_raw(&o, "</timg:MoveOptions></timg:GetMoveOptionsResponse>");
    return so_end(&o);
}

// The status comes ready-made through argv and is not looked up in the model. If flag 0x1 is
// clear, the reply is a bare GetStatusResponse with no Status inside, which is still a success.
int build_timg_GetStatus_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_ImagingStatus20 *p = (const onvif_ImagingStatus20 *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<timg:GetStatusResponse>");
    if (p->flags & 0x1) {
        so_raw(&o, "<timg:Status><tt:FocusStatus20>");
        so_fmt(&o, "<tt:Position>%0.1f</tt:Position><tt:MoveStatus>%s</tt:MoveStatus>", p->Position,
               onvif_enum_name(g_move_status, p->MoveStatus));
        // Both the presence bit and some text are needed, so an empty error never produces an
        // Error element. The text is variable, so it goes through so_elem instead of being
        // formatted in like the keywords above.
        if ((p->ErrorFlags & 0x1) && p->Error[0])
            so_elem(&o, "tt:Error", p->Error);
        so_raw(&o, "</tt:FocusStatus20></timg:Status>");
    }
    so_raw(&o, "</timg:GetStatusResponse>");
    return so_end(&o);
}

// One preset with token and type as attributes and the name as a child. Both preset replies use
// it, so they show a preset in the same form.
static void preset_elem(soap_out *o, const onvif_ImagingPreset *ps)
{
    so_raw(o, "<timg:Preset");
    so_attr(o, "token", ps->token);
    so_attr(o, "type", ps->type);
    so_raw(o, ">\r\n");
    so_elem(o, "timg:Name", ps->Name);
    so_raw(o, "\r\n</timg:Preset>\r\n");
}

// Walks the source's linked list of presets in list order. A source without presets gives an empty
// response element and not an error; only an unknown source fails.
int build_timg_GetPresets_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoSource *src = find_source(ctx, argv);
    if (!src)
        return ONVIF_ERR_NoVideoSource;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<timg:GetPresetsResponse>");
    for (const onvif_ImagingPreset *ps = src->ImagingPresets; ps; ps = ps->next)
        preset_elem(&o, ps);
    so_raw(&o, "</timg:GetPresetsResponse>");
    return so_end(&o);
}

// Finds the current preset by comparing the source's CurrentPresetToken with the presets in its
// own list. When none matches, the response element stays empty and the call still succeeds.
int build_timg_GetCurrentPreset_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoSource *src = find_source(ctx, argv);
    if (!src)
        return ONVIF_ERR_NoVideoSource;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<timg:GetCurrentPresetResponse>");
    for (const onvif_ImagingPreset *ps = src->ImagingPresets; ps; ps = ps->next)
        if (strcmp(ps->token, src->CurrentPresetToken) == 0) {
            preset_elem(&o, ps);
            // Stops at the first match, so at most one preset is written even if a token occurs
            // twice in the list.
            break;
        }
    so_raw(&o, "</timg:GetCurrentPresetResponse>");
    return so_end(&o);
}

// These replies carry no data, so each one is generated from its function name and response tag.
// The tag is passed with its opening bracket but without a closing one, a form the macro expects.
ONVIF_EMPTY_RLY(build_timg_SetImagingSettings_rly, "<timg:SetImagingSettingsResponse")
ONVIF_EMPTY_RLY(build_timg_Move_rly, "<timg:MoveResponse")
ONVIF_EMPTY_RLY(build_timg_Stop_rly, "<timg:StopResponse")
ONVIF_EMPTY_RLY(build_timg_SetCurrentPreset_rly, "<timg:SetCurrentPresetResponse")
