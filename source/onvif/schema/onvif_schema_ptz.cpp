// PTZ vocabulary: nodes and their spaces, configurations and options,
// presets, preset tours, GeoMove, the status reply and the PTZ replies.

#include "onvif/schema/onvif_schema_engine.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

// Kept as a string literal so the compiler can join it to the literal that follows: PTZ_SPACE
// "ZoomSpaces/PositionGenericSpace" becomes one URI. A const char pointer here would break every
// such use. The trailing slash is part of the join.
#define PTZ_SPACE "http://www.onvif.org/ver10/tptz/"

/*************************************************************************
 * Spaces: one table drives both the reader and the writer.
 *************************************************************************/

struct space_def {
    const char *name;       // element name
    const char *uri;        // fixed URI written
    // Added to the address of the onvif_PTZSpaces as a byte count, so both reader and writer cast
    // the struct to a char pointer before using it.
    size_t off;             // member offset in onvif_PTZSpaces
    // Also chooses the cast applied to the member: 1 treats it as onvif_Space2DDescription, 0 as
    // onvif_Space1DDescription. It must agree with the type of the member that off points to.
    int two_d;              // has a YRange
};

// The row number doubles as the bit number in onvif_PTZSpaces.flags, so row 3,
// RelativeZoomTranslationSpace, is bit 0x8. Moving a row changes what existing flag values mean,
// and the loops over this table repeat the length 8. PanTiltSpeedSpace is marked one-dimensional:
// a speed space carries just an XRange. The reader matches on the name alone and does not store
// the URI it receives; the writer emits the one given here.
static const space_def g_spaces[8] = {
    {"AbsolutePanTiltPositionSpace", PTZ_SPACE "PanTiltSpaces/PositionGenericSpace",
     offsetof(onvif_PTZSpaces, AbsolutePanTiltPositionSpace), 1},
    {"AbsoluteZoomPositionSpace", PTZ_SPACE "ZoomSpaces/PositionGenericSpace",
     offsetof(onvif_PTZSpaces, AbsoluteZoomPositionSpace), 0},
    {"RelativePanTiltTranslationSpace", PTZ_SPACE "PanTiltSpaces/TranslationGenericSpace",
     offsetof(onvif_PTZSpaces, RelativePanTiltTranslationSpace), 1},
    {"RelativeZoomTranslationSpace", PTZ_SPACE "ZoomSpaces/TranslationGenericSpace",
     offsetof(onvif_PTZSpaces, RelativeZoomTranslationSpace), 0},
    {"ContinuousPanTiltVelocitySpace", PTZ_SPACE "PanTiltSpaces/VelocityGenericSpace",
     offsetof(onvif_PTZSpaces, ContinuousPanTiltVelocitySpace), 1},
    {"ContinuousZoomVelocitySpace", PTZ_SPACE "ZoomSpaces/VelocityGenericSpace",
     offsetof(onvif_PTZSpaces, ContinuousZoomVelocitySpace), 0},
    {"PanTiltSpeedSpace", PTZ_SPACE "PanTiltSpaces/GenericSpeedSpace", offsetof(onvif_PTZSpaces, PanTiltSpeedSpace), 0},
    {"ZoomSpeedSpace", PTZ_SPACE "ZoomSpaces/ZoomGenericSpeedSpace", offsetof(onvif_PTZSpaces, ZoomSpeedSpace), 0},
};

// Each map ends with a null name. The values follow the same order as the name arrays in
// build_tptz_GetConfigurationOptions_rly, where value i corresponds to one bit of the offered
// modes.
static const onvif_enum_map g_eflip[] = {{"OFF", 0}, {"ON", 1}, {"Extended", 2}, {nullptr, 0}};
static const onvif_enum_map g_reverse[] = {{"OFF", 0}, {"ON", 1}, {"AUTO", 2}, {"Extended", 3}, {nullptr, 0}};
static const onvif_enum_map g_tour_state[] = {{"Idle", 0}, {"Touring", 1}, {"Paused", 2}, {"Extended", 3}, {nullptr, 0}};
static const onvif_enum_map g_direction[] = {{"Forward", 0}, {"Backward", 1}, {"Extended", 2}, {nullptr, 0}};
// Unlike the maps above, these values are single bits, because a node may list several operations
// and the reader ORs them together. Bit i must stay in step with ops[i] in build_tt_PTZNode: 0x4
// is bit 2, which is written as Pause.
static const onvif_enum_map g_tour_ops[] = {{"Start", 0x1}, {"Stop", 0x2}, {"Pause", 0x4}, {"Extended", 0x8}, {nullptr, 0}};

// Returns 1 even for a missing node, which leaves the vector untouched. The flags tell the caller
// which axis was present. They are only ORed in, never cleared, so the struct should start zeroed
// or old bits survive.
int parse_tt_PTZVector(XML_NODE *p_node, onvif_PTZVector *p_req)
{
    if (!p_node)
        return 1;
    if (XML_NODE *pt = xml_node_get(p_node, "PanTilt")) {
        p_req->flags |= 0x1;
        parse_tt_Vector2D(pt, &p_req->PanTilt);
    }
    if (XML_NODE *z = xml_node_get(p_node, "Zoom")) {
        p_req->flags |= 0x2;
        parse_tt_Vector1D(z, &p_req->Zoom);
    }
    return 1;
}

// Leaves no record of which range was found: there are no flags here and the result is 1 in every
// case. The caller marks the space itself as present.
int parse_tt_Space2DDescription(XML_NODE *p_node, onvif_Space2DDescription *p_req)
{
    parse_tt_FloatRange(xml_node_get(p_node, "XRange"), &p_req->XRange);
    parse_tt_FloatRange(xml_node_get(p_node, "YRange"), &p_req->YRange);
    return 1;
}

// Collects the supported operations as a bit mask in the node: Start and Pause together give 0x1 |
// 0x4 = 0x5. The mask is added to and not reset, so the node should start zeroed. Returns 0 in
// every case.
int parse_tt_PTZPresetTourSupported(XML_NODE *p_node, onvif_PTZNode *p_req)
{
    if (!p_node)
        return 0;
    rd_int(p_node, "MaximumNumberOfPresetTours", &p_req->MaximumNumberOfPresetTours);
    // The walk ends at the first element without text, so operations listed after an empty one are
    // not read.
    for (XML_NODE *n = xml_node_get(p_node, "PTZPresetTourOperation"); n && n->text; n = xml_node_next_same(n))
        p_req->PresetTourOperations |= (uint32_t)onvif_enum_parse(g_tour_ops, n->text);
    return 0;
}

// Fills the node from attributes, child elements and the space table. A missing node resets the
// auxiliary command count and leaves everything else as it was. The result is 0 either way, so it
// does not tell the caller whether a node was there.
int parse_tt_PTZNode(XML_NODE *p_node, onvif_PTZNode *p_req)
{
    if (!p_node) {
        p_req->sizeAuxiliaryCommands = 0;
        return 0;
    }
    // Names with a leading @ are read from attributes of the element, the others from child
    // elements.
    rd_bool(p_node, "@FixedHomePosition", &p_req->FixedHomePosition);
    rd_text(p_node, "@token", p_req->token, sizeof(p_req->token));
    rd_bool(p_node, "@GeoMove", &p_req->GeoMove);
    if (rd_text(p_node, "Name", p_req->Name, sizeof(p_req->Name)))
        p_req->flags |= 0x1;
    XML_NODE *sp = xml_node_get(p_node, "SupportedPTZSpaces");
    // Testing sp in the condition makes a node without SupportedPTZSpaces skip the whole table,
    // leaving the space flags alone.
    for (int i = 0; i < 8 && sp; i++) {
        XML_NODE *n = xml_node_get(sp, g_spaces[i].name);
        if (!n)
            continue;
        // The bit marks that the element was present, and build_tt_PTZSpaces later writes only the
        // rows marked this way. Row 5, ContinuousZoomVelocitySpace, sets 0x20.
        p_req->SupportedPTZSpaces.flags |= 1u << i;
        char *m = (char *)&p_req->SupportedPTZSpaces + g_spaces[i].off;
        // The table decides which struct lies at m. A one-dimensional space has only its XRange
        // read, directly into the member.
        if (g_spaces[i].two_d)
            parse_tt_Space2DDescription(n, (onvif_Space2DDescription *)m);
        else
            parse_tt_FloatRange(xml_node_get(n, "XRange"), &((onvif_Space1DDescription *)m)->XRange);
    }
    rd_int(p_node, "MaximumNumberOfPresets", &p_req->MaximumNumberOfPresets);
    rd_bool(p_node, "HomeSupported", &p_req->HomeSupported);
    // Reset before counting, so parsing into a node that was used before does not append to its
    // old commands.
    p_req->sizeAuxiliaryCommands = 0;
    // Takes at most ten commands, each decoded into a slot of 64 bytes; an eleventh is ignored
    // without an error. The limit has to match the array in onvif_PTZNode and the bound in
    // build_tt_PTZNode. An element without text ends the list early.
    for (XML_NODE *n = xml_node_get(p_node, "AuxiliaryCommands"); n && n->text && p_req->sizeAuxiliaryCommands < 10;
         n = xml_node_next_same(n))
        xml_decode_text(p_req->AuxiliaryCommands[p_req->sizeAuxiliaryCommands++], 64, n->text);
    // The Extension bit is set even when no SupportedPresetTour is inside, and PresetTourFlags
    // separately records the inner element. The writer can therefore reproduce an empty Extension.
    if (XML_NODE *ext = xml_node_get(p_node, "Extension")) {
        p_req->flags |= 0x2;
        if (XML_NODE *st = xml_node_get(ext, "SupportedPresetTour")) {
            p_req->PresetTourFlags |= 0x1;
            parse_tt_PTZPresetTourSupported(st, p_req);
        }
    }
    return 0;
}

typedef onvif_PTZConfiguration PTC;
// Each row maps a path below the element to a struct member, with slashes separating nested
// elements. The FB_ rows also name a flags member and a bit for presence, and those bits are the
// ones build_tt_PTZConfiguration tests, for instance 0x4 for PanTiltLimits. Bit 0x1 has no row
// because parse_tt_PTZConfiguration sets it by hand. The rows for Mode use DirectionFlags, while
// PTControlDirectionFlags marks their container, so the two must not be mixed up.
static const onvif_field g_ptc_fields[] = {
    F_TEXT(PTC, "@token", token),
    FB_INT(PTC, "@MoveRamp", MoveRamp, flags, 0x20),
    FB_INT(PTC, "@PresetRamp", PresetRamp, flags, 0x40),
    FB_INT(PTC, "@PresetTourRamp", PresetTourRamp, flags, 0x80),
    F_TEXT(PTC, "Name", Name),
    F_INT(PTC, "UseCount", UseCount),
    F_TEXT(PTC, "NodeToken", NodeToken),
    FB_DUR(PTC, "DefaultPTZTimeout", DefaultPTZTimeout, flags, 0x2),
    FB_PRESENT(PTC, "PanTiltLimits", flags, 0x4),
    F_FLOAT(PTC, "PanTiltLimits/Range/XRange/Min", PanTiltLimitsX.Min),
    F_FLOAT(PTC, "PanTiltLimits/Range/XRange/Max", PanTiltLimitsX.Max),
    F_FLOAT(PTC, "PanTiltLimits/Range/YRange/Min", PanTiltLimitsY.Min),
    F_FLOAT(PTC, "PanTiltLimits/Range/YRange/Max", PanTiltLimitsY.Max),
    FB_PRESENT(PTC, "ZoomLimits", flags, 0x8),
    F_FLOAT(PTC, "ZoomLimits/Range/XRange/Min", ZoomLimitsX.Min),
    F_FLOAT(PTC, "ZoomLimits/Range/XRange/Max", ZoomLimitsX.Max),
    FB_PRESENT(PTC, "Extension", flags, 0x10),
    FB_PRESENT(PTC, "Extension/PTControlDirection", PTControlDirectionFlags, 0x1),
    FB_ENUM(PTC, "Extension/PTControlDirection/EFlip/Mode", EFlipMode, DirectionFlags, 0x1, g_eflip),
    FB_ENUM(PTC, "Extension/PTControlDirection/Reverse/Mode", ReverseMode, DirectionFlags, 0x2, g_reverse),
    F_END};

int parse_tt_PTZConfiguration(XML_NODE *p_node, onvif_PTZConfiguration *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_ptc_fields);
    // The default speed is a vector with presence flags of its own, so it is parsed by
    // parse_tt_PTZVector and not through the field table.
    if (XML_NODE *sp = xml_node_get(p_node, "DefaultPTZSpeed")) {
        p_req->flags |= 0x1;
        parse_tt_PTZVector(sp, &p_req->DefaultPTZSpeed);
    }
    return 0;
}

// The return value is 1 throughout; what the spot contained can be told only from flags and
// DetailFlags.
int parse_tt_PTZPresetTourSpot(XML_NODE *p_node, onvif_PTZPresetTourSpot *p_req)
{
    if (!p_node)
        return 1;
    // Records every form of detail that is present, so several DetailFlags bits may be set at
    // once. The choice between them is made on output, in build_tt_PTZPresetTourPresetDetail.
    if (XML_NODE *d = xml_node_get(p_node, "PresetDetail")) {
        if (rd_text(d, "PresetToken", p_req->PresetToken, sizeof(p_req->PresetToken)))
            p_req->DetailFlags |= 0x1;
        if (rd_bool(d, "Home", &p_req->Home))
            p_req->DetailFlags |= 0x2;
        if (XML_NODE *pos = xml_node_get(d, "PTZPosition")) {
            p_req->DetailFlags |= 0x4;
            parse_tt_PTZVector(pos, &p_req->PTZPosition);
        }
    }
    if (XML_NODE *sp = xml_node_get(p_node, "Speed")) {
        p_req->flags |= 0x1;
        parse_tt_PTZVector(sp, &p_req->Speed);
    }
    if (rd_dur(p_node, "StayTime", &p_req->StayTime))
        p_req->flags |= 0x2;
    return 1;
}

typedef onvif_PTZPresetTourStartingCondition TSC;
// Presence bits for the writer. Bit 0x8 stands for the attribute, which build_tt_PresetTour has to
// emit before it closes the opening tag. RecurringDuration is held in seconds and goes out again
// as PT..S.
static const onvif_field g_tsc_fields[] = {
    FB_BOOL(TSC, "@RandomPresetOrder", RandomPresetOrder, flags, 0x8),
    FB_INT(TSC, "RecurringTime", RecurringTime, flags, 0x1),
    FB_DUR(TSC, "RecurringDuration", RecurringDuration, flags, 0x2),
    FB_ENUM(TSC, "Direction", Direction, flags, 0x4, g_direction),
    F_END};

int parse_tt_PTZPresetTourStartingCondition(XML_NODE *p_node, onvif_PTZPresetTourStartingCondition *p_req)
{
    onvif_read_fields(p_node, p_req, g_tsc_fields);
    return 1;
}

// Builds a tour whose spots are heap nodes owned by the tour, so whoever fills one must later pass
// it to onvif_free_PresetTourSpots. Spots are added to the list already there; a tour being reused
// should have its old list freed first.
int parse_tt_PresetTour(XML_NODE *p_node, onvif_PresetTour *p_req)
{
    if (!p_node)
        return 1;
    rd_text(p_node, "@token", p_req->token, sizeof(p_req->token));
    rd_text(p_node, "Name", p_req->Name, sizeof(p_req->Name));
    // Without a Status/State text the previous State value stays, and no flag marks its absence.
    if (const char *st = xml_path_text(p_node, "Status/State"))
        p_req->State = onvif_enum_parse(g_tour_state, st);
    if (XML_NODE *cur = xml_node_path(p_node, "Status/CurrentTourSpot")) {
        p_req->StatusFlags |= 0x1;
        parse_tt_PTZPresetTourSpot(cur, &p_req->CurrentTourSpot);
    }
    rd_bool(p_node, "AutoStart", &p_req->AutoStart);
    parse_tt_PTZPresetTourStartingCondition(xml_node_get(p_node, "StartingCondition"), &p_req->StartingCondition);
    for (XML_NODE *n = xml_node_get(p_node, "TourSpot"); n; n = xml_node_next_same(n)) {
        // Each spot gets its own allocation. When one fails, that spot is left out and the loop
        // goes on to the next element; the function still returns 1.
        onvif_PTZPresetTourSpotNode *s = (onvif_PTZPresetTourSpotNode *)onvif_node_alloc(sizeof(*s));
        if (!s)
            continue;
        parse_tt_PTZPresetTourSpot(n, &s->Spot);
        // Appending keeps the spots in document order, which is the order build_tt_PresetTour
        // writes them in.
        onvif_list_append(&p_req->TourSpot, s);
    }
    return 1;
}

// Releases the spot nodes but not the tour, which stays usable with an empty list. Each Spot is
// embedded in its node, so one free per node is enough.
void onvif_free_PresetTourSpots(onvif_PresetTour *p_tour)
{
    for (onvif_PTZPresetTourSpotNode *s = p_tour->TourSpot; s;) {
        // The link has to be read before the node is freed.
        onvif_PTZPresetTourSpotNode *next = s->next;
        free(s);
        s = next;
    }
    // Clearing the head leaves no dangling pointer, and makes a second call on the same tour do
    // nothing.
    p_tour->TourSpot = nullptr;
}

typedef onvif_GeoMove GM;
// Each coordinate has its own TargetFlags bit, so a longitude of 0 can be told from one that was
// not sent. Bits 0x2 and 0x4 mean the area sizes in flags but latitude and elevation in
// TargetFlags. Bit 0x1 of flags is set in parse_tptz_GeoMove for the speed.
static const onvif_field g_geomove_fields[] = {
    F_TEXT(GM, "ProfileToken", ProfileToken),
    FB_DOUBLE(GM, "Target/@lon", lon, TargetFlags, 0x1),
    FB_DOUBLE(GM, "Target/@lat", lat, TargetFlags, 0x2),
    FB_DOUBLE(GM, "Target/@elevation", elevation, TargetFlags, 0x4),
    FB_FLOAT(GM, "AreaHeight", AreaHeight, flags, 0x2),
    FB_FLOAT(GM, "AreaWidth", AreaWidth, flags, 0x4),
    F_END};

int parse_tptz_GeoMove(XML_NODE *p_node, onvif_GeoMove *p_req)
{
    // A missing node returns 0, the same as success, with the request left unchanged.
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_geomove_fields);
    if (XML_NODE *sp = xml_node_get(p_node, "Speed")) {
        p_req->flags |= 0x1;
        parse_tt_PTZVector(sp, &p_req->Speed);
    }
    return 0;
}

/*************************************************************************
 * Writers
 *************************************************************************/

static void range_ln(soap_out *o, const char *tag, const char *fmt_min_max, const onvif_FloatRange *r)
{
    // fmt_min_max serves as the printf format itself, so it must hold exactly two floating-point
    // conversions, Min before Max, as F1 and F2 do.
    so_fmt(o, "<tt:%s>\r\n", tag);
    so_fmt(o, fmt_min_max, r->Min, r->Max);
    so_fmt(o, "</tt:%s>\r\n", tag);
}
// One decimal, used for spaces and configuration limits: a limit of 0.26 is written as 0.3, and
// 0.01 becomes 0.0.
#define F1 "<tt:Min>%0.1f</tt:Min>\r\n<tt:Max>%0.1f</tt:Max>\r\n"
// Two decimals, used for the preset tour options, where 0.26 stays 0.26.
#define F2 "<tt:Min>%0.2f</tt:Min>\r\n<tt:Max>%0.2f</tt:Max>\r\n"

// Writes the spaces whose bit is set, in table order. With flags 0x5, rows 0 and 2 go out:
// AbsolutePanTiltPositionSpace and then RelativePanTiltTranslationSpace. With no bits set nothing
// is written between so_begin and so_end.
int build_tt_PTZSpaces(char *p_buf, int mlen, const onvif_PTZSpaces *p)
{
    soap_out o = so_begin(p_buf, mlen);
    for (int i = 0; i < 8; i++) {
        if (!(p->flags & (1u << i)))
            continue;
        const space_def *d = &g_spaces[i];
        const char *m = (const char *)p + d->off;
        so_fmt(&o, "<tt:%s>\r\n<tt:URI>%s</tt:URI>\r\n", d->name, d->uri);
        if (d->two_d) {
            const onvif_Space2DDescription *s = (const onvif_Space2DDescription *)m;
            range_ln(&o, "XRange", F1, &s->XRange);
            range_ln(&o, "YRange", F1, &s->YRange);
        } else {
            range_ln(&o, "XRange", F1, &((const onvif_Space1DDescription *)m)->XRange);
        }
        so_fmt(&o, "</tt:%s>\r\n", d->name);
    }
    return so_end(&o);
}

// Produces only the content of the node element. The enclosing tag and the values read from
// attributes, namely the token, FixedHomePosition and GeoMove, are not written here.
int build_tt_PTZNode(char *p_buf, int mlen, const onvif_PTZNode *p)
{
    // Indexed by bit number, so the order must match the bits in g_tour_ops.
    static const char *const ops[] = {"Start", "Stop", "Pause", "Extended"};
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:Name", p->Name);
    so_raw(&o, "\r\n<tt:SupportedPTZSpaces>\r\n");
    SO_FRAG(&o, build_tt_PTZSpaces, &p->SupportedPTZSpaces);
    so_fmt(&o, "</tt:SupportedPTZSpaces>\r\n<tt:MaximumNumberOfPresets>%d</tt:MaximumNumberOfPresets>\r\n"
               "<tt:HomeSupported>%s</tt:HomeSupported>\r\n", p->MaximumNumberOfPresets, so_bool_str(p->HomeSupported));
    // The second test keeps the loop inside the ten slots even if the count was set to more by
    // something other than the parser.
    for (uint32_t i = 0; i < p->sizeAuxiliaryCommands && i < 10; i++) {
        so_elem(&o, "tt:AuxiliaryCommands", p->AuxiliaryCommands[i]);
        so_raw(&o, "\r\n");
    }
    if (p->flags & 0x2) {
        so_raw(&o, "<tt:Extension>\r\n");
        if (p->PresetTourFlags & 0x1) {
            so_fmt(&o, "<tt:SupportedPresetTour>\r\n<tt:MaximumNumberOfPresetTours>%d</tt:MaximumNumberOfPresetTours>\r\n",
                   p->MaximumNumberOfPresetTours);
            // A mask of 0x5 writes Start and Pause, the same two operations the parser would have
            // combined into it.
            for (int i = 0; i < 4; i++)
                if (p->PresetTourOperations & (1u << i))
                    so_fmt(&o, "<tt:PTZPresetTourOperation>%s</tt:PTZPresetTourOperation>\r\n", ops[i]);
            so_raw(&o, "</tt:SupportedPresetTour>\r\n");
        }
        so_raw(&o, "</tt:Extension>\r\n");
    }
    return so_end(&o);
}

// Writes the content of a configuration; the caller emits the enclosing tag with its attributes.
// Optional parts depend on the bits set through g_ptc_fields and parse_tt_PTZConfiguration, while
// the name, use count, node token and default spaces are always present.
int build_tt_PTZConfiguration(char *p_buf, int mlen, const onvif_PTZConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:Name", p->Name);
    so_fmt(&o, "\r\n<tt:UseCount>%d</tt:UseCount>\r\n", p->UseCount);
    so_elem(&o, "tt:NodeToken", p->NodeToken);
    // These default spaces are fixed text and do not come from the configuration. The spelling
    // PantTilt in the first element is the name the ONVIF schema defines, so correcting it would
    // make the element unknown to clients.
    so_raw(&o, "\r\n"
               "<tt:DefaultAbsolutePantTiltPositionSpace>" PTZ_SPACE "PanTiltSpaces/PositionGenericSpace"
               "</tt:DefaultAbsolutePantTiltPositionSpace>\r\n"
               "<tt:DefaultAbsoluteZoomPositionSpace>" PTZ_SPACE "ZoomSpaces/PositionGenericSpace"
               "</tt:DefaultAbsoluteZoomPositionSpace>\r\n"
               "<tt:DefaultRelativePanTiltTranslationSpace>" PTZ_SPACE "PanTiltSpaces/TranslationGenericSpace"
               "</tt:DefaultRelativePanTiltTranslationSpace>\r\n"
               "<tt:DefaultRelativeZoomTranslationSpace>" PTZ_SPACE "ZoomSpaces/TranslationGenericSpace"
               "</tt:DefaultRelativeZoomTranslationSpace>\r\n"
               "<tt:DefaultContinuousPanTiltVelocitySpace>" PTZ_SPACE "PanTiltSpaces/VelocityGenericSpace"
               "</tt:DefaultContinuousPanTiltVelocitySpace>\r\n"
               "<tt:DefaultContinuousZoomVelocitySpace>" PTZ_SPACE "ZoomSpaces/VelocityGenericSpace"
               "</tt:DefaultContinuousZoomVelocitySpace>\r\n");
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:DefaultPTZSpeed>\r\n");
        // Two levels of flags apply: the outer bit opens DefaultPTZSpeed, and the vector's own
        // bits choose the axes. The lines are formatted here and not by vector() because they also
        // carry a space attribute.
        if (p->DefaultPTZSpeed.flags & 0x1)
            so_fmt(&o, "<tt:PanTilt x=\"%0.1f\" y=\"%0.1f\" space=\"%s\" />\r\n", p->DefaultPTZSpeed.PanTilt.x,
                   p->DefaultPTZSpeed.PanTilt.y, PTZ_SPACE "PanTiltSpaces/GenericSpeedSpace");
        if (p->DefaultPTZSpeed.flags & 0x2)
            so_fmt(&o, "<tt:Zoom x=\"%0.1f\" space=\"%s\" />\r\n", p->DefaultPTZSpeed.Zoom.x,
                   PTZ_SPACE "ZoomSpaces/ZoomGenericSpeedSpace");
        so_raw(&o, "</tt:DefaultPTZSpeed>\r\n");
    }
    // The timeout is a plain number of seconds, so 90 is written as PT90S, without being split
    // into minutes.
    if (p->flags & 0x2)
        so_fmt(&o, "<tt:DefaultPTZTimeout>PT%dS</tt:DefaultPTZTimeout>\r\n", p->DefaultPTZTimeout);
    if (p->flags & 0x4) {
        so_raw(&o, "<tt:PanTiltLimits>\r\n<tt:Range>\r\n<tt:URI>" PTZ_SPACE "PanTiltSpaces/PositionGenericSpace</tt:URI>\r\n");
        range_ln(&o, "XRange", F1, &p->PanTiltLimitsX);
        range_ln(&o, "YRange", F1, &p->PanTiltLimitsY);
        so_raw(&o, "</tt:Range>\r\n</tt:PanTiltLimits>\r\n");
    }
    if (p->flags & 0x8) {
        so_raw(&o, "<tt:ZoomLimits>\r\n<tt:Range>\r\n<tt:URI>" PTZ_SPACE "ZoomSpaces/PositionGenericSpace</tt:URI>\r\n");
        range_ln(&o, "XRange", F1, &p->ZoomLimitsX);
        so_raw(&o, "</tt:Range>\r\n</tt:ZoomLimits>\r\n");
    }
    if (p->flags & 0x10) {
        so_raw(&o, "<tt:Extension>\r\n");
        // The containers and their contents are tested separately: flags for Extension,
        // PTControlDirectionFlags for PTControlDirection, DirectionFlags for each mode. Setting
        // only DirectionFlags writes nothing.
        if (p->PTControlDirectionFlags & 0x1) {
            so_raw(&o, "<tt:PTControlDirection>\r\n");
            if (p->DirectionFlags & 0x1)
                so_fmt(&o, "<tt:EFlip>\r\n<tt:Mode>%s</tt:Mode>\r\n</tt:EFlip>\r\n", onvif_enum_name(g_eflip, p->EFlipMode));
            if (p->DirectionFlags & 0x2)
                so_fmt(&o, "<tt:Reverse>\r\n<tt:Mode>%s</tt:Mode>\r\n</tt:Reverse>\r\n",
                       onvif_enum_name(g_reverse, p->ReverseMode));
            so_raw(&o, "</tt:PTControlDirection>\r\n");
        }
        so_raw(&o, "</tt:Extension>\r\n");
    }
    return so_end(&o);
}

static void vector(soap_out *o, const onvif_PTZVector *v, const char *fmt2, const char *fmt1)
{
    // The caller supplies the formats and thereby the precision: fmt2 must take two values, x then
    // y, and fmt1 one. An axis whose bit is clear is skipped, so a vector without flags writes
    // nothing.
    if (v->flags & 0x1)
        so_fmt(o, fmt2, v->PanTilt.x, v->PanTilt.y);
    if (v->flags & 0x2)
        so_fmt(o, fmt1, v->Zoom.x);
}

// Writes the name and, if bit 0x1 is set, the position with one decimal. The preset's token is not
// part of this content.
int build_tt_PTZPreset(char *p_buf, int mlen, const onvif_PTZPreset *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:Name", p->Name);
    so_raw(&o, "\r\n");
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:PTZPosition>\r\n");
        vector(&o, &p->PTZPosition, "<tt:PanTilt x=\"%0.1f\" y=\"%0.1f\" />\r\n", "<tt:Zoom x=\"%0.1f\" />\r\n");
        so_raw(&o, "</tt:PTZPosition>\r\n");
    }
    return so_end(&o);
}

// Plain %f gives six decimals, so 0.5 becomes 0.500000. Tour spots keep finer positions and speeds
// than presets, which are rounded to one decimal.
#define VEC6_PT "<tt:PanTilt x=\"%f\" y=\"%f\" />\r\n"
#define VEC6_Z "<tt:Zoom x=\"%f\" />\r\n"

// The schema allows just one form of detail, so the chain writes the first one set: preset token,
// then home, then position. DetailFlags 0x6 therefore yields Home and drops the position. With no
// bit set the result is empty.
int build_tt_PTZPresetTourPresetDetail(char *p_buf, int mlen, const onvif_PTZPresetTourSpot *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->DetailFlags & 0x1) {
        so_elem(&o, "tt:PresetToken", p->PresetToken);
        so_raw(&o, "\r\n");
    } else if (p->DetailFlags & 0x2) {
        so_fmt(&o, "<tt:Home>%s</tt:Home>\r\n", so_bool_str(p->Home));
    } else if (p->DetailFlags & 0x4) {
        so_raw(&o, "<tt:PTZPosition>\r\n");
        vector(&o, &p->PTZPosition, VEC6_PT, VEC6_Z);
        so_raw(&o, "</tt:PTZPosition>\r\n");
    }
    return so_end(&o);
}

int build_tt_PTZPresetTourSpot(char *p_buf, int mlen, const onvif_PTZPresetTourSpot *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // PresetDetail is written even when its content turns out empty; Speed and StayTime appear
    // only when their bits are set.
    so_raw(&o, "<tt:PresetDetail>\r\n");
    SO_FRAG(&o, build_tt_PTZPresetTourPresetDetail, p);
    so_raw(&o, "</tt:PresetDetail>\r\n");
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:Speed>\r\n");
        vector(&o, &p->Speed, VEC6_PT, VEC6_Z);
        so_raw(&o, "</tt:Speed>\r\n");
    }
    if (p->flags & 0x2)
        so_fmt(&o, "<tt:StayTime>PT%dS</tt:StayTime>\r\n", p->StayTime);
    return so_end(&o);
}

// Writes the tour's content, with the token left to tour_elem. The spot writer is used twice, once
// for the current spot inside Status and once for each spot in the list.
int build_tt_PresetTour(char *p_buf, int mlen, const onvif_PresetTour *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:Name", p->Name);
    so_fmt(&o, "\r\n<tt:Status>\r\n<tt:State>%s</tt:State>\r\n", onvif_enum_name(g_tour_state, p->State));
    if (p->StatusFlags & 0x1) {
        so_raw(&o, "<tt:CurrentTourSpot>\r\n");
        SO_FRAG(&o, build_tt_PTZPresetTourSpot, &p->CurrentTourSpot);
        so_raw(&o, "</tt:CurrentTourSpot>\r\n");
    }
    // The StartingCondition tag is deliberately left open at the end, because the optional
    // attribute must come before the closing bracket written below.
    so_fmt(&o, "</tt:Status>\r\n<tt:AutoStart>%s</tt:AutoStart>\r\n<tt:StartingCondition", so_bool_str(p->AutoStart));
    const onvif_PTZPresetTourStartingCondition *c = &p->StartingCondition;
    if (c->flags & 0x8)
        so_attr_bool(&o, "RandomPresetOrder", c->RandomPresetOrder);
    so_raw(&o, ">\r\n");
    if (c->flags & 0x1)
        so_fmt(&o, "<tt:RecurringTime>%d</tt:RecurringTime>\r\n", c->RecurringTime);
    if (c->flags & 0x2)
        so_fmt(&o, "<tt:RecurringDuration>PT%dS</tt:RecurringDuration>\r\n", c->RecurringDuration);
    if (c->flags & 0x4)
        so_fmt(&o, "<tt:Direction>%s</tt:Direction>\r\n", onvif_enum_name(g_direction, c->Direction));
    so_raw(&o, "</tt:StartingCondition>\r\n");
    // An empty list simply writes no TourSpot elements.
    for (const onvif_PTZPresetTourSpotNode *s = p->TourSpot; s; s = s->next) {
        so_raw(&o, "<tt:TourSpot>\r\n");
        SO_FRAG(&o, build_tt_PTZPresetTourSpot, &s->Spot);
        so_raw(&o, "</tt:TourSpot>\r\n");
    }
    return so_end(&o);
}

// Each supported direction has its own bit and its own element, so 0xC writes Forward and
// Backward. These bits differ from those in onvif_PTZPresetTourStartingCondition, where 0x4 means
// that a direction is present and 0x8 the random order.
int build_tt_PTZPresetTourStartingConditionOptions(char *p_buf, int mlen, const onvif_PTZPresetTourOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->StartingConditionFlags & 0x1)
        so_fmt(&o, "<tt:RecurringTime>\r\n<tt:Min>%d</tt:Min>\r\n<tt:Max>%d</tt:Max>\r\n</tt:RecurringTime>\r\n",
               p->RecurringTimeMin, p->RecurringTimeMax);
    if (p->StartingConditionFlags & 0x2)
        so_fmt(&o, "<tt:RecurringDuration>\r\n<tt:Min>PT%dS</tt:Min>\r\n<tt:Max>PT%dS</tt:Max>\r\n</tt:RecurringDuration>\r\n",
               p->RecurringDurationMin, p->RecurringDurationMax);
    if (p->StartingConditionFlags & 0x4)
        so_raw(&o, "<tt:Direction>Forward</tt:Direction>\r\n");
    if (p->StartingConditionFlags & 0x8)
        so_raw(&o, "<tt:Direction>Backward</tt:Direction>\r\n");
    if (p->StartingConditionFlags & 0x10)
        so_raw(&o, "<tt:Direction>Extended</tt:Direction>\r\n");
    return so_end(&o);
}

int build_tt_PTZPresetTourPresetDetailOptions(char *p_buf, int mlen, const onvif_PTZPresetTourOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // Writes no more than 100 tokens, whatever the count says, to stay within the array.
    for (uint32_t i = 0; i < p->sizePresetToken && i < 100; i++) {
        so_elem(&o, "tt:PresetToken", p->PresetToken[i]);
        so_raw(&o, "\r\n");
    }
    // PresetDetailFlags has its own numbering: 0x1 is Home here, but the preset token in a spot's
    // DetailFlags.
    if (p->PresetDetailFlags & 0x1)
        so_fmt(&o, "<tt:Home>%s</tt:Home>\r\n", so_bool_str(p->Home));
    if (p->PresetDetailFlags & 0x2) {
        so_raw(&o, "<tt:PanTiltPositionSpace>\r\n");
        // The space URI is taken from the options, unlike in build_tt_PTZSpaces, where it comes
        // from the table.
        so_elem(&o, "tt:URI", p->PanTiltSpaceURI);
        so_raw(&o, "\r\n");
        range_ln(&o, "XRange", F2, &p->PanTiltXRange);
        range_ln(&o, "YRange", F2, &p->PanTiltYRange);
        so_raw(&o, "</tt:PanTiltPositionSpace>\r\n");
    }
    if (p->PresetDetailFlags & 0x4) {
        so_raw(&o, "<tt:ZoomPositionSpace>\r\n");
        so_elem(&o, "tt:URI", p->ZoomSpaceURI);
        so_raw(&o, "\r\n");
        range_ln(&o, "XRange", F2, &p->ZoomXRange);
        so_raw(&o, "</tt:ZoomPositionSpace>\r\n");
    }
    return so_end(&o);
}

// Nests the two option writers inside their containers. Both work on the same struct but test
// different flags members. AutoStart and the StayTime limits have no presence bit and are written
// every time.
int build_tt_PTZPresetTourOptions(char *p_buf, int mlen, const onvif_PTZPresetTourOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tt:AutoStart>%s</tt:AutoStart>\r\n<tt:StartingCondition>\r\n", so_bool_str(p->AutoStart));
    SO_FRAG(&o, build_tt_PTZPresetTourStartingConditionOptions, p);
    so_raw(&o, "</tt:StartingCondition>\r\n<tt:TourSpot>\r\n<tt:PresetDetail>\r\n");
    SO_FRAG(&o, build_tt_PTZPresetTourPresetDetailOptions, p);
    so_fmt(&o, "</tt:PresetDetail>\r\n<tt:StayTime>\r\n<tt:Min>PT%dS</tt:Min>\r\n<tt:Max>PT%dS</tt:Max>\r\n"
               "</tt:StayTime>\r\n</tt:TourSpot>\r\n", p->StayTimeMin, p->StayTimeMax);
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

int build_tptz_GetCompatibleConfigurations_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    // argv is the profile token. The profile is looked up only to confirm that it exists; the
    // reply then lists each PTZ configuration of the model. Returning before so_begin leaves the
    // buffer untouched on error.
    if (!onvif_model_profile(ctx->model, (const char *)argv))
        return ONVIF_ERR_NoProfile;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetCompatibleConfigurationsResponse>\r\n");
    for (const onvif_PTZConfigurationNode *n = ctx->model->ptz_cfg; n; n = n->next) {
        // The bracket is left off so that onvif_write_ptz_attrs can add attributes to the tag
        // before it is closed.
        so_raw(&o, "<tptz:PTZConfiguration");
        onvif_write_ptz_attrs(&o, &n->Configuration);
        so_raw(&o, ">\r\n");
        SO_FRAG(&o, build_tt_PTZConfiguration, &n->Configuration);
        so_raw(&o, "</tptz:PTZConfiguration>\r\n");
    }
    so_raw(&o, "</tptz:GetCompatibleConfigurationsResponse>\r\n");
    return so_end(&o);
}

// Follows two links: the token in argv selects a configuration, and that configuration's NodeToken
// selects the node whose spaces are offered. Only a missing configuration is an error.
int build_tptz_GetConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const char *token = (const char *)argv;
    const onvif_model *m = ctx->model;
    const onvif_PTZConfigurationNode *c = m->ptz_cfg;
    // A null token matches nothing, so the walk runs to the end of the list and the reply is
    // ONVIF_ERR_NoConfig. Testing it first also keeps it away from strcmp.
    while (c && (!token || strcmp(c->Configuration.token, token) != 0))
        c = c->next;
    if (!c)
        return ONVIF_ERR_NoConfig;
    const onvif_PTZNodeNode *node = m->ptz_node;
    while (node && strcmp(node->PTZNode.token, c->Configuration.NodeToken) != 0)
        node = node->next;
    const onvif_PTZConfigurationOptions *op = &c->Options;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetConfigurationOptionsResponse>\r\n<tptz:PTZConfigurationOptions>\r\n<tt:Spaces>\r\n");
    if (node)   // a configuration bound to no node offers no spaces
        SO_FRAG(&o, build_tt_PTZSpaces, &node->PTZNode.SupportedPTZSpaces);
    so_fmt(&o, "</tt:Spaces>\r\n<tt:PTZTimeout>\r\n<tt:Min>PT%dS</tt:Min>\r\n<tt:Max>PT%dS</tt:Max>\r\n</tt:PTZTimeout>\r\n",
           op->PTZTimeoutMin, op->PTZTimeoutMax);
    // Modes packs both lists into one mask: bits 0 to 2 are the EFlip modes and bits 3 to 6 the
    // Reverse modes. For example, 0x2B offers OFF and ON for EFlip (0x1, 0x2), and OFF and AUTO
    // for Reverse (0x8, 0x20).
    if (op->flags & 0x1) {
        static const char *const eflip[] = {"OFF", "ON", "Extended"};
        static const char *const reverse[] = {"OFF", "ON", "AUTO", "Extended"};
        so_raw(&o, "<tt:PTControlDirection>\r\n<tt:EFlip>\r\n");
        for (int i = 0; i < 3; i++)
            if (op->Modes & (1u << i))
                so_fmt(&o, "<tt:Mode>%s</tt:Mode>\r\n", eflip[i]);
        so_raw(&o, "</tt:EFlip>\r\n<tt:Reverse>\r\n");
        // Reverse mode i sits at 0x8 shifted left by i, just above the three EFlip bits. Another
        // EFlip mode would require moving this base.
        for (int i = 0; i < 4; i++)
            if (op->Modes & (0x8u << i))
                so_fmt(&o, "<tt:Mode>%s</tt:Mode>\r\n", reverse[i]);
        so_raw(&o, "</tt:Reverse>\r\n</tt:PTControlDirection>\r\n");
    }
    so_raw(&o, "</tptz:PTZConfigurationOptions>\r\n</tptz:GetConfigurationOptionsResponse>\r\n");
    return so_end(&o);
}

// The profile checks of the status and tour replies.
static const onvif_profile *ptz_profile(const onvif_codec_ctx *ctx, const char *token, int *err)
{
    // The missing profile is tested first, so ptz_cfg is never read through a null pointer.
    // Callers get either a profile and *err 0, or null and the code to return.
    const onvif_profile *p = onvif_model_profile(ctx->model, token);
    *err = !p ? ONVIF_ERR_NoProfile : !p->ptz_cfg ? ONVIF_ERR_NoPTZProfile : 0;
    return *err ? nullptr : p;
}

int build_tptz_GetStatus_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    int err;
    // Only the outcome of the check matters here; the profile itself is not used further.
    if (!ptz_profile(ctx, (const char *)argv, &err))
        return err;
    // Initialised so that so_elem still receives a terminated string if gmtime_r fails. With a
    // four-digit year the formatted time takes 20 characters plus the terminator, well within 32.
    char utc[32] = "";
    time_t now = time(nullptr);
    struct tm tm;
    if (gmtime_r(&now, &tm))
        strftime(utc, sizeof(utc), "%Y-%m-%dT%H:%M:%SZ", &tm);
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetStatusResponse>\r\n<tptz:PTZStatus>\r\n<tt:Position>\r\n"
               "<tt:PanTilt x=\"0.0\" y=\"0.0\" space=\"" PTZ_SPACE "PanTiltSpaces/PositionGenericSpace\" />\r\n"
               "<tt:Zoom x=\"0.0\" space=\"" PTZ_SPACE "ZoomSpaces/PositionGenericSpace\" />\r\n"
               "</tt:Position>\r\n<tt:MoveStatus>\r\n<tt:PanTilt>IDLE</tt:PanTilt>\r\n<tt:Zoom>IDLE</tt:Zoom>\r\n"
               "</tt:MoveStatus>\r\n");
    so_elem(&o, "tt:UtcTime", utc);
    so_raw(&o, "\r\n</tptz:PTZStatus>\r\n</tptz:GetStatusResponse>\r\n");
    return so_end(&o);
}

// Shared by the reply for one tour and the reply for all tours, so both wrap a tour and its token
// attribute identically.
static void tour_elem(soap_out *o, const onvif_PresetTour *t)
{
    so_raw(o, "<tptz:PresetTour");
    so_attr(o, "token", t->token);
    so_raw(o, ">\r\n");
    SO_FRAG(o, build_tt_PresetTour, t);
    so_raw(o, "</tptz:PresetTour>\r\n");
}

int build_tptz_GetPresetTours_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    int err;
    const onvif_profile *p = ptz_profile(ctx, (const char *)argv, &err);
    if (!p)
        return err;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetPresetToursResponse>\r\n");
    // A profile without tours gets a valid reply with no PresetTour in it, not an error.
    for (const onvif_PresetTourNode *t = p->PresetTours; t; t = t->next)
        tour_elem(&o, &t->PresetTour);
    so_raw(&o, "</tptz:GetPresetToursResponse>\r\n");
    return so_end(&o);
}

// argv is a request struct with two tokens here, not a bare token. The tour is searched only in
// the given profile's list, so a tour belonging to another profile gives ONVIF_ERR_NoToken.
int build_tptz_GetPresetTour_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetPresetTour_Request *r = (const onvif_GetPresetTour_Request *)argv;
    int err;
    const onvif_profile *p = ptz_profile(ctx, r->ProfileToken, &err);
    if (!p)
        return err;
    const onvif_PresetTourNode *t = p->PresetTours;
    while (t && strcmp(t->PresetTour.token, r->PresetTourToken) != 0)
        t = t->next;
    if (!t)
        return ONVIF_ERR_NoToken;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetPresetTourResponse>\r\n");
    tour_elem(&o, &t->PresetTour);
    so_raw(&o, "</tptz:GetPresetTourResponse>\r\n");
    return so_end(&o);
}

// The caller passes the finished options as argv, so no profile is looked up and the context stays
// unnamed.
int build_tptz_GetPresetTourOptions_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetPresetTourOptionsResponse>\r\n<tptz:Options>\r\n");
    SO_FRAG(&o, build_tt_PTZPresetTourOptions, (const onvif_PTZPresetTourOptions *)argv);
    so_raw(&o, "</tptz:Options>\r\n</tptz:GetPresetTourOptionsResponse>\r\n");
    return so_end(&o);
}

// The two macros take their tags differently: ONVIF_EMPTY_RLY is given the start of a tag, with
// the opening bracket and without the closing one, while ONVIF_TEXT_RLY is given bare names for
// the response and for the single element inside it. Mixing the forms would produce malformed XML.
ONVIF_EMPTY_RLY(build_tptz_ContinuousMove_rly, "<tptz:ContinuousMoveResponse")
ONVIF_EMPTY_RLY(build_tptz_Stop_rly, "<tptz:StopResponse")
ONVIF_EMPTY_RLY(build_tptz_AbsoluteMove_rly, "<tptz:AbsoluteMoveResponse")
ONVIF_EMPTY_RLY(build_tptz_RelativeMove_rly, "<tptz:RelativeMoveResponse")
ONVIF_TEXT_RLY(build_tptz_SetPreset_rly, "tptz:SetPresetResponse", "tptz:PresetToken")
ONVIF_EMPTY_RLY(build_tptz_RemovePreset_rly, "<tptz:RemovePresetResponse")
ONVIF_EMPTY_RLY(build_tptz_GotoPreset_rly, "<tptz:GotoPresetResponse")
ONVIF_EMPTY_RLY(build_tptz_GotoHomePosition_rly, "<tptz:GotoHomePositionResponse")
ONVIF_EMPTY_RLY(build_tptz_SetHomePosition_rly, "<tptz:SetHomePositionResponse")
ONVIF_EMPTY_RLY(build_tptz_SetConfiguration_rly, "<tptz:SetConfigurationResponse")
ONVIF_TEXT_RLY(build_tptz_CreatePresetTour_rly, "tptz:CreatePresetTourResponse", "tptz:PresetTourToken")
ONVIF_EMPTY_RLY(build_tptz_ModifyPresetTour_rly, "<tptz:ModifyPresetTourResponse")
ONVIF_EMPTY_RLY(build_tptz_OperatePresetTour_rly, "<tptz:OperatePresetTourResponse")
ONVIF_EMPTY_RLY(build_tptz_RemovePresetTour_rly, "<tptz:RemovePresetTourResponse")
ONVIF_TEXT_RLY(build_tptz_SendAuxiliaryCommand_rly, "tptz:SendAuxiliaryCommandResponse", "tptz:AuxiliaryResponse")
ONVIF_EMPTY_RLY(build_tptz_GeoMove_rly, "<tptz:GeoMoveResponse")
