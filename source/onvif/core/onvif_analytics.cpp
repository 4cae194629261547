// Video analytics of the device model: descriptions built from the tables
// below, the default configuration, sample metadata and the rule and module
// edits. Item lists in the tables are "Name:Type" pairs joined by ','; a
// type keeps its own prefix ("MinCount:xs:integer").

#include "onvif/core/onvif_analytics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Builds and edits the analytics rules and modules held in the device model, starting from
// constant tables. The tables are expanded into two kinds of list: descriptions, which announce
// the types a client may use and how many of each, and configured entries, which are the rules and
// modules in place. Start-up fills both through onvif_init_analytics, and the create and modify
// calls then measure their requests against the descriptions of the first configuration, so they
// depend on that step for their limits. Edits run every check before they touch a list, and
// entries change owner only once the edit is certain to succeed.
onvif_model &model() { return g_onvif_cfg.model; }

const char k_schema_location[] = "http://www.w3.org/2001/XMLSchema";

// One event message of a description. The three lists use the "Name:Type" form and feed the Source
// simple items, the Data simple items and the Data element items; an empty list adds no items.
struct message_spec {
    const char *topic;
    const char *source;
    const char *data;
    const char *data_elements;
};

struct option_spec {
    const char *name;
    const char *type;
    // When true, describe also writes the name of the owning description into the option's
    // RuleType and sets bit 0x1 of its flags; when false both stay untouched.
    bool with_rule_type;
    // Raw XML text. It is duplicated into each option node, because the node's copy is later
    // released with free.
    const char *content;
};

struct description_spec {
    const char *name;
    // Feeds maxInstances, which within_announced uses twice: as the limit for this type and as its
    // share of the overall total.
    int max_instances;
    const char *simple;
    const char *elements;
    const message_spec *message;   // null: none
    option_spec options[3];        // ended by a null name
};

// Used by both the tt:CellMotionDetector rule and the tt:CellMotionEngine module, so an edit here
// changes what both announce.
const message_spec k_cell_motion = {
    "tns1:RuleEngine/CellMotionDetector/Motion",
    "VideoSourceConfigurationToken:tt:ReferenceToken,VideoAnalyticsConfigurationToken:tt:ReferenceToken,"
    "Rule:xs:string",
    "IsMotion:xs:boolean", ""};
const message_spec k_motion_region = {"tns1:RuleEngine/MotionRegionDetector/Motion",
                                      "VideoSource:tt:ReferenceToken,RuleName:xs:string", "State:xs:boolean", ""};
// Has no trailing comma or semicolon, since it stands as one whole initializer field in the three
// messages below.
#define RECOGNITION_SOURCE "VideoSource:tt:ReferenceToken,AnalyticsConfiguration:tt:ReferenceToken,Rule:xs:string"
const message_spec k_face = {"tns1:RuleEngine/Recognition/Face", RECOGNITION_SOURCE,
                             "Likelihood:xs:float,Label:xs:string,ImageUri:xs:anyURI,EnrollmentID:xs:string,"
                             "RefImageUri:xs:anyURI",
                             "Image:xs:base64Binary,BoundingBox:tt:Rectangle"};
const message_spec k_plate = {"tns1:RuleEngine/Recognition/LicensePlate", RECOGNITION_SOURCE,
                              "Likelihood:xs:float,Label:xs:string,ImageUri:xs:anyURI,VehicleImageURI:xs:anyURI",
                              "BoundingBox:tt:Rectangle,Image:xs:base64Binary,LicensePlateInfo:tt:LicensePlateInfo,"
                              "VehicleInfo:tt:VehicleInfo,VehicleImage:xs:base64Binary"};
const message_spec k_counter = {"tns1:RuleEngine/CountAggregation/Counter", RECOGNITION_SOURCE, "Count:xs:int", ""};

// Joined to its neighbours as adjacent string literals, so it costs nothing at run time.
#define LN "\r\n"
const char k_motion_region_options[] =
    "<axt:MotionRegionConfigOptions>" LN "<tan:DisarmSupport>true</tan:DisarmSupport>" LN
    "<tan:PolygonSupport>true</tan:PolygonSupport>" LN
    "<tan:PolygonLimits>" LN "<tt:Min>1</tt:Min>" LN "<tt:Max>20</tt:Max>" LN "</tan:PolygonLimits>" LN
    "<tan:RuleNotification>true</tan:RuleNotification>" LN
    "<tan:SingleSensitivitySupport>true</tan:SingleSensitivitySupport>" LN
    "<tan:PTZPresetMotionSupport>true</tan:PTZPresetMotionSupport>" LN "</axt:MotionRegionConfigOptions>" LN;

// The announced rule types. The limits add up to 10 + 10 + 1 + 1 + 1 + 1 = 24, so a configuration
// may hold at most 24 rules in all, and for example only one tt:LineCounting among them. Adding a
// row raises the total as well.
const description_spec k_rules[] = {
    {"tt:CellMotionDetector", 10,
     "MinCount:xs:integer,AlarmOnDelay:xs:integer,AlarmOffDelay:xs:integer,ActiveCells:xs:base64Binary", "",
     &k_cell_motion,
     {{"MinCount", "tt:IntegerRange", true,
       "<tt:IntegerRange><tt:Min>1</tt:Min><tt:Max>100</tt:Max></tt:IntegerRange>"},
      {"AlarmOnDelay", "tt:IntegerRange", true,
       "<tt:IntegerRange><tt:Min>1000</tt:Min><tt:Max>100000</tt:Max></tt:IntegerRange>"},
      {"AlarmOffDelay", "tt:IntegerRange", true,
       "<tt:IntegerRange><tt:Min>1000</tt:Min><tt:Max>100000</tt:Max></tt:IntegerRange>"}}},
    {"tt:MotionRegionDetector", 10, "", "MotionRegion:axt:MotionRegionConfig", &k_motion_region,
     {{"MotionRegion", "axt:MotionRegionConfigOptions", false, k_motion_region_options}}},
    {"tt:FaceRecognition", 1, "IncludeImage:xs:string", "", &k_face, {}},
    {"tt:LicensePlateRecognition", 1, "IncludeImage:xs:string,PlateLocation:xs:string",
     "Region:tt:Polygon,SnapLine:tt:Polyline", &k_plate, {}},
    {"tt:LineCounting", 1,
     "ReportTimeInterval:xs:duration,ResetTime:xs:time,Direction:tt:Direction,PassAllPolylines:xs:boolean",
     "Segments:tt:Polyline", &k_counter, {}},
    {"tt:TamperingDetection", 1, "Mode:xs:string,Threshold:xs:float,Duration:xs:duration", "", nullptr,
     {{"Mode", "tt:StringItems", true,
       "<tt:StringItems>" LN "<tt:Item>GlobalSceneChange</tt:Item>" LN "<tt:Item>ImageTooDark</tt:Item>" LN
       "<tt:Item>ImageTooBright</tt:Item>" LN "<tt:Item>SignalLoss</tt:Item>" LN
       "<tt:Item>ImageTooBlurry</tt:Item>" LN "</tt:StringItems>" LN},
      {"Threshold", "tt:FloatRange", true,
       "<tt:FloatRange>" LN "<tt:Min>0.0</tt:Min>" LN "<tt:Max>100.0</tt:Max>" LN "</tt:FloatRange>" LN},
      {"Duration", "tt:DurationRange", true,
       "<tt:DurationRange>" LN "<tt:Min>PT1S</tt:Min>" LN "<tt:Max>PT1M</tt:Max>" LN "</tt:DurationRange>" LN}}},
};

// The announced module types, one instance of each, which makes a total of 2. The default
// configuration already holds one of each, so another module can be created only after one has
// been deleted.
const description_spec k_modules[] = {
    {"tt:CellMotionEngine", 1, "Sensitivity:xs:integer", "Layout:tt:CellLayout", &k_cell_motion,
     {{"Sensitivity", "tt:IntRange", false,
       "<tt:IntRange>" LN "<tt:Min>0</tt:Min>" LN "<tt:Max>100</tt:Max>" LN "</tt:IntRange>" LN}}},
    {"tt:MotionRegionDetector", 1, "Sensitivity:xs:integer", "", &k_motion_region,
     {{"Sensitivity", "tt:IntRange", false,
       "<tt:IntRange>" LN "<tt:Min>0</tt:Min>" LN "<tt:Max>10</tt:Max>" LN "</tt:IntRange>" LN}}},
};

// The configured entries of the default configuration: Name, Type, simple
// items "Name=Value;..." and at most one element item.
struct config_spec {
    // The key by which the modify and delete calls find an entry, so it must be unique within its
    // list.
    const char *name;
    const char *type;
    const char *simple;
    // Null when the entry has no element item; element_xml is read only when this is set.
    const char *element_name;
    const char *element_xml;
};

// The layout's scale must follow its grid: starting from -1, 22 columns of 0.090909 and 18 rows of
// 0.111111 each span 2 and so end at 1. Changing Columns or Rows means recomputing Scale as 2
// divided by the count.
const config_spec k_default_modules[] = {
    {"MyCellMotionEngine", "tt:CellMotionEngine", "Sensitivity=6", "Layout",
     // In the form the configuration reader keeps a fragment, so that a
     // saved file reads back to the same text.
     "<tt:CellLayout Columns=\"22\" Rows=\"18\">" LN "<tt:Transformation>" LN
     "<tt:Translate x=\"-1.000000\" y=\"-1.000000\"/>" LN "<tt:Scale x=\"0.090909\" y=\"0.111111\"/>" LN
     "</tt:Transformation>" LN "</tt:CellLayout>" LN},
    {"MyMotionRegionDetector", "tt:MotionRegionDetector", "Sensitivity=6", nullptr, nullptr},
};

// These entries are added without the limit check, so the table itself must stay within the
// maxInstances values of k_rules. At present it uses one instance of each of two types.
const config_spec k_default_rules[] = {
    {"MyCellMotionDetector", "tt:CellMotionDetector",
     "MinCount=5;AlarmOnDelay=1000;AlarmOffDelay=1000;ActiveCells=zwA=", nullptr, nullptr},
    {"TamperingDetection", "tt:TamperingDetection", "Mode=SignalLoss;Threshold=50.0;Duration=PT10S", nullptr, nullptr},
};

// Allocates a node and links it at the end of the list, so that lists keep the order of their
// tables. Returns null when allocation fails, with the list unchanged. Callers set flags with |=
// and fill only some fields, so they depend on the node arriving zeroed.
template <typename N>
N *append(N **head)
{
    N *n = (N *)onvif_node_alloc(sizeof(N));
    if (n)
        onvif_list_append(head, n);
    return n;
}

// "Name:Type,Name:Type" into an item description list.
void add_item_descriptions(onvif_ItemDescription **head, const char *list)
{
    // A null or empty list ends the loop at once, which is how the tables express "no items".
    for (const char *p = list; p && *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        // Only the first colon separates name from type, as the type has one of its own. For
        // "MinCount:xs:integer" len is 19 and the colon is at 8, so the name takes 8 characters
        // and the type 19 - 8 - 1 = 10, "xs:integer". The search stops at len, so a piece without
        // a colon cannot borrow one from the next piece; it is skipped.
        const char *colon = (const char *)memchr(p, ':', len);
        if (colon) {
            if (onvif_ItemDescription *d = append(head)) {
                str_copy_n(d->Name, p, (size_t)(colon - p));
                str_copy_n(d->Type, colon + 1, len - (size_t)(colon - p) - 1);
            }
        }
        // Steps over the comma, or onto the terminating null after the last piece, which ends the
        // loop.
        p = end ? end + 1 : p + len;
    }
}

// Empties both lists and leaves their heads null. The description object itself is embedded in its
// parent node, so it is not freed here.
void free_item_descriptions(onvif_ItemListDescription *l)
{
    for (onvif_ItemDescription **h : {&l->SimpleItemDescription, &l->ElementItemDescription})
        while (onvif_ItemDescription *d = *h) {
            *h = d->next;
            free(d);
        }
}

// Expands one table row into a node at the end of the list. An allocation failure drops only the
// part concerned: the whole description, its message or a single option, while the rest is still
// added.
void describe(onvif_ConfigDescription **head, const description_spec &s)
{
    onvif_ConfigDescription *d = append(head);
    if (!d)
        return;
    str_copy(d->Name, s.name);
    d->maxInstances = s.max_instances;
    add_item_descriptions(&d->Parameters.SimpleItemDescription, s.simple);
    add_item_descriptions(&d->Parameters.ElementItemDescription, s.elements);
    if (s.message) {
        if (onvif_ConfigDescription_Messages *m = append(&d->Messages)) {
            m->IsProperty = 1;
            // Only Source and Data receive items below; Key is left without any.
            onvif_MessageDescription &md = m->MessageDescription;
            md.flags = 0x1 | 0x4;
            str_copy(md.ParentTopic, s.message->topic);
            add_item_descriptions(&md.Source.SimpleItemDescription, s.message->source);
            add_item_descriptions(&md.Data.SimpleItemDescription, s.message->data);
            add_item_descriptions(&md.Data.ElementItemDescription, s.message->data_elements);
        }
    }
    // The loop is bounded by the array as well as by the null name, since a row such as
    // tt:CellMotionDetector fills all three slots and leaves no terminator.
    for (const option_spec &o : s.options) {
        if (!o.name)
            break;
        onvif_ConfigOptions *op = append(&d->Options);
        if (!op)
            continue;
        if (o.with_rule_type) {
            op->flags |= 0x1;
            str_copy(op->RuleType, s.name);
        }
        str_copy(op->Name, o.name);
        str_copy(op->Type, o.type);
        // Must be a heap copy, because onvif_free_ConfigDescriptions calls free on it and the
        // table text is constant.
        op->any = strdup(o.content);
    }
}

// Expands one default entry into a node at the end of the list, parsing its "Name=Value" pairs
// into simple items.
void add_config(onvif_Config **head, const config_spec &s)
{
    onvif_Config *c = append(head);
    if (!c)
        return;
    str_copy(c->Name, s.name);
    str_copy(c->Type, s.type);
    for (const char *p = s.simple; p && *p;) {
        const char *end = strchr(p, ';');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        // Splitting at the first '=' lets a value contain that character itself:
        // "ActiveCells=zwA=" splits at 11 and leaves 16 - 11 - 1 = 4 characters, "zwA=". A ';'
        // cannot appear in a value, as it ends the pair.
        const char *eq = (const char *)memchr(p, '=', len);
        if (eq) {
            if (onvif_SimpleItem *it = append(&c->Parameters.SimpleItem)) {
                str_copy_n(it->Name, p, (size_t)(eq - p));
                str_copy_n(it->Value, eq + 1, len - (size_t)(eq - p) - 1);
            }
        }
        p = end ? end + 1 : p + len;
    }
    if (s.element_name) {
        if (onvif_ElementItem *e = append(&c->Parameters.ElementItem)) {
            str_copy(e->Name, s.element_name);
            // The flag is raised only when the copy exists, so that a set bit goes with a non-null
            // Any.
            if ((e->Any = strdup(s.element_xml)))
                e->flags |= 0x1;
        }
    }
}

// Type comparison of analytics entries: ignoring case and a namespace prefix.
bool same_type(const char *a, const char *b)
{
    return xml_name_cmp(a, b) == 0;
}

// Returns the address of the list head rather than the head, so that callers can append to an
// empty list or unlink its first entry. A kind other than ONVIF_ANALYTICS_RULES selects the
// modules.
onvif_Config **list_of(onvif_VideoAnalyticsConfigurationNode *c, int kind)
{
    return kind == ONVIF_ANALYTICS_RULES ? &c->Configuration.Rules : &c->Configuration.AnalyticsModules;
}

// What the device announces for a kind: the descriptions of the first
// configuration (the only one that carries them).
const onvif_ConfigDescription *announced(int kind)
{
    const onvif_VideoAnalyticsConfigurationNode *first = model().va_cfg;
    if (!first)
        return nullptr;
    return kind == ONVIF_ANALYTICS_RULES ? first->SupportedRules.RuleDescription
                                         : first->SupportedAnalyticsModules.AnalyticsModuleDescription;
}

// 0 when a configuration holding entries of these types stays within what
// the device announces: per described type its maxInstances, and in all the
// sum of them (entries of types it does not describe count there too).
int within_announced(int kind, const std::vector<const char *> &types)
{
    const onvif_ConfigDescription *desc = announced(kind);
    // With nothing announced there is no limit to apply, so any set of types is accepted.
    if (!desc)
        return 0;
    // The fault depends on the kind only; the per-type limit and the overall total report the same
    // code.
    int too_many = kind == ONVIF_ANALYTICS_RULES ? ONVIF_ERR_TooManyRules : ONVIF_ERR_TooManyModules;
    long total = 0;
    for (const onvif_ConfigDescription *d = desc; d; d = d->next) {
        total += d->maxInstances;
        int n = 0;
        for (const char *t : types)
            n += same_type(t, d->Name);
        if (n > d->maxInstances)
            return too_many;
    }
    // Catches entries of undescribed types, which the loop above never counts. With module limits
    // of 1 and 1 the total is 2, so a third module of an unknown type is refused here although no
    // single type is over its limit.
    return (long)types.size() > total ? too_many : 0;
}

// The vector borrows the type texts from the nodes, so it must not be used once those nodes are
// freed.
std::vector<const char *> types_of(const onvif_Config *list)
{
    std::vector<const char *> v;
    for (const onvif_Config *c = list; c; c = c->next)
        v.push_back(c->Type);
    return v;
}

// Names are compared exactly, including case, unlike types. A null list is allowed and gives null.
onvif_Config *find_by_name(onvif_Config *list, const char *name)
{
    for (onvif_Config *c = list; c; c = c->next)
        if (strcmp(c->Name, name) == 0)
            return c;
    return nullptr;
}

// Frees a single entry. The link is cut first because onvif_free_Configs takes a list and would
// otherwise be handed the entries that follow as well.
void free_config(onvif_Config *c)
{
    c->next = nullptr;
    onvif_free_Configs(&c);
}

// The sample frame of GetSupportedMetadata (UTC time of now).
char *sample_frame()
{
    // The caller owns the returned buffer and releases it with free. Null is returned when memory
    // runs out or the text does not fit.
    char *buf = (char *)malloc(4096);
    if (!buf)
        return nullptr;
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    // Apart from the time stamp the content is fixed. tm_year counts from 1900 and tm_mon from 0,
    // hence the two corrections in the arguments: 124 and 0 are printed as 2024-01.
    int n = snprintf(
        buf, 4096,
        "<tan:SampleFrame UtcTime=\"%04d-%02d-%02dT%02d:%02d:%02dZ\">"
        "<tt:Object ObjectId=\"1\"><tt:Appearance><tt:VehicleInfo>"
        "<tt:Type Likelihood=\"0.9\">Car</tt:Type><tt:Brand Likelihood=\"0.7\">Volvo</tt:Brand>"
        "<tt:Model Likelihood=\"0.6\">XC60</tt:Model></tt:VehicleInfo></tt:Appearance></tt:Object>"
        "<tt:Object ObjectId=\"2\"><tt:Appearance><tt:LicensePlateInfo>"
        "<tt:PlateNumber Likelihood=\"0.9\">6DZG261</tt:PlateNumber>"
        "<tt:PlateType Likelihood=\"0.8\">Normal</tt:PlateType>"
        "<tt:CountryCode Likelihood=\"0.7\">US</tt:CountryCode>"
        "<tt:IssuingEntity Likelihood=\"0.6\">California</tt:IssuingEntity></tt:LicensePlateInfo></tt:Appearance>"
        "</tt:Object>"
        "<tt:Object ObjectId=\"3\"><tt:Appearance><tt:Extension>"
        "<fc:HumanFace xmlns:fc=\"http://www.onvif.org/ver20/analytics/humanface\">"
        "<fc:Gender><fc:Male>0.8</fc:Male></fc:Gender><fc:Temperature>36.8</fc:Temperature>"
        "<fc:Hair><fc:Style><fc:Straight>0.6</fc:Straight></fc:Style></fc:Hair></fc:HumanFace>"
        "</tt:Extension></tt:Appearance></tt:Object>"
        "<tt:Object ObjectId=\"4\"><tt:Appearance><tt:Extension>"
        "<bd:HumanBody xmlns:bd=\"http://www.onvif.org/ver20/analytics/humanbody\">"
        "<bd:BodyMetric><bd:Height>172</bd:Height><bd:BodyShape>Fat</bd:BodyShape></bd:BodyMetric></bd:HumanBody>"
        "</tt:Extension></tt:Appearance></tt:Object>"
        "<tt:Object ObjectId=\"5\"><tt:Appearance><tt:GeoLocation lon=\"33.423\" lat=\"146.443\" />"
        "</tt:Appearance></tt:Object>"
        "</tan:SampleFrame>",
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // snprintf returns the length it needed, so 4096 or more means the text was cut. It is
    // dropped, since XML without its closing tags is of no use to a reader.
    if (n < 0 || n >= 4096) {
        free(buf);
        return nullptr;
    }
    return buf;
}

// Does not check for room: the caller must make sure that count is below the size of the entries
// array. SampleFrame may be null when the sample could not be built.
void add_metadata_entry(onvif_SupportedMetadata *out, const onvif_Config *m)
{
    onvif_SupportedMetadataEntry &e = out->entries[out->count++];
    e.flags = m->flags & 0x1;
    str_copy(e.Type, m->Type);
    str_copy(e.attr, m->attr);
    e.SampleFrame = sample_frame();
}

} // namespace

// Appends to the list that is already there, so calling it twice would announce each rule type
// twice and double the total limit. onvif_init_analytics therefore frees the list first.
void onvif_init_rules_description(onvif_VideoAnalyticsConfigurationNode *c)
{
    onvif_SupportedRules &r = c->SupportedRules;
    r.sizeRuleContentSchemaLocation = 1;
    str_copy(r.RuleContentSchemaLocation[0], k_schema_location);
    for (const description_spec &s : k_rules)
        describe(&r.RuleDescription, s);
}

// Appends in the same way as the rules counterpart and needs an emptied list for the same reason.
void onvif_init_modules_description(onvif_VideoAnalyticsConfigurationNode *c)
{
    onvif_SupportedAnalyticsModules &m = c->SupportedAnalyticsModules;
    m.sizeAnalyticsModuleContentSchemaLocation = 1;
    str_copy(m.AnalyticsModuleContentSchemaLocation[0], k_schema_location);
    for (const description_spec &s : k_modules)
        describe(&m.AnalyticsModuleDescription, s);
}

void onvif_init_analytics()
{
    // The defaults are added only when the model has no analytics configuration at all; an
    // existing one keeps its entries, even if its lists are empty.
    if (!model().va_cfg) {
        if (onvif_VideoAnalyticsConfigurationNode *c = onvif_add_VideoAnalyticsConfiguration()) {
            for (const config_spec &s : k_default_modules)
                add_config(&c->Configuration.AnalyticsModules, s);
            for (const config_spec &s : k_default_rules)
                add_config(&c->Configuration.Rules, s);
        }
    }
    // Read again from the model, because the block above may just have created the first
    // configuration, or may have failed to.
    if (onvif_VideoAnalyticsConfigurationNode *first = model().va_cfg) {
        // Descriptions are rebuilt from the tables on every call. Freeing the old ones first keeps
        // a repeated call from duplicating them.
        onvif_free_ConfigDescriptions(&first->SupportedRules.RuleDescription);
        onvif_free_ConfigDescriptions(&first->SupportedAnalyticsModules.AnalyticsModuleDescription);
        onvif_init_rules_description(first);
        onvif_init_modules_description(first);
    }
}

// Releases the whole list with everything its nodes own and leaves the head null, so the list can
// be filled again or freed twice without harm. Each node is unlinked before it is freed, as its
// next pointer cannot be read afterwards.
void onvif_free_ConfigDescriptions(onvif_ConfigDescription **pp_head)
{
    while (onvif_ConfigDescription *d = *pp_head) {
        *pp_head = d->next;
        free_item_descriptions(&d->Parameters);
        while (onvif_ConfigDescription_Messages *m = d->Messages) {
            d->Messages = m->next;
            free_item_descriptions(&m->MessageDescription.Source);
            free_item_descriptions(&m->MessageDescription.Key);
            free_item_descriptions(&m->MessageDescription.Data);
            free(m);
        }
        while (onvif_ConfigOptions *o = d->Options) {
            d->Options = o->next;
            free(o->any);
            free(o);
        }
        free(d);
    }
}

// Returns the first match as a pointer into the given list, valid only until that entry is
// replaced or deleted; null when there is none.
const onvif_Config *onvif_find_Config_LineCounting(const onvif_Config *rules)
{
    for (const onvif_Config *r = rules; r; r = r->next)
        if (same_type(r->Type, "tt:LineCounting"))
            return r;
    return nullptr;
}

// With a type, reports the first module of that type found in any configuration. Without one,
// reports the modules of the first configuration only, 10 at most. No modules is then a success
// with a count of 0, whereas an unmatched type is a fault.
int onvif_tan_GetSupportedMetadata(const char *type, onvif_SupportedMetadata *out)
{
    // Overwrites the structure without freeing anything, so one that still holds sample frames
    // must go through onvif_free_SupportedMetadata before it is reused.
    memset(out, 0, sizeof(*out));
    if (type && type[0]) {
        for (const onvif_VideoAnalyticsConfigurationNode *c = model().va_cfg; c; c = c->next)
            for (const onvif_Config *m = c->Configuration.AnalyticsModules; m; m = m->next)
                if (same_type(m->Type, type)) {
                    add_metadata_entry(out, m);
                    return 0;
                }
        return ONVIF_ERR_TypeNotExistent;
    }
    if (const onvif_VideoAnalyticsConfigurationNode *c = model().va_cfg)
        for (const onvif_Config *m = c->Configuration.AnalyticsModules; m && out->count < 10; m = m->next)
            add_metadata_entry(out, m);
    return 0;
}

// Frees the sample frames but not the structure, which belongs to the caller. The pointers are
// nulled while count stays, so a second call only frees nulls.
void onvif_free_SupportedMetadata(onvif_SupportedMetadata *md)
{
    for (int i = 0; i < md->count; i++) {
        free(md->entries[i].SampleFrame);
        md->entries[i].SampleFrame = nullptr;
    }
}

// Adds all the given entries or none. On success the list takes them over and *entries becomes
// null; on a fault they remain the caller's to free.
int onvif_tan_CreateConfigs(const char *token, int kind, onvif_Config **entries)
{
    bool rules = kind == ONVIF_ANALYTICS_RULES;
    if (!*entries)
        return rules ? ONVIF_ERR_InvalidRule : ONVIF_ERR_InvalidModule;
    onvif_VideoAnalyticsConfigurationNode *c = onvif_find_VideoAnalyticsConfiguration(token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    onvif_Config **list = list_of(c, kind);
    // Every new name must be free, in the configuration and in the request:
    // two entries of one name could be neither modified nor deleted apart.
    for (onvif_Config *n = *entries; n; n = n->next)
        if (find_by_name(*list, n->Name) || find_by_name(n->next, n->Name))
            return rules ? ONVIF_ERR_RuleAlreadyExistent : ONVIF_ERR_NameAlreadyExistent;
    // The limits are tested on the list as it would be after the addition: the present types
    // followed by the requested ones. Both vectors point into live nodes, as nothing is linked or
    // freed before the check.
    std::vector<const char *> types = types_of(*list), added = types_of(*entries);
    types.insert(types.end(), added.begin(), added.end());
    if (int err = within_announced(kind, types))
        return err;
    // Hands over the whole chain in one call, so the entries keep their request order and their
    // next links must still be intact here.
    onvif_list_append(list, *entries);
    *entries = nullptr;
    return 0;
}

// Replaces entries by name, each new one taking the place of the old in the list. On success
// *entries ends up null and the list owns the nodes; on a fault the caller still owns them all.
int onvif_tan_ModifyConfigs(const char *token, int kind, onvif_Config **entries)
{
    bool rules = kind == ONVIF_ANALYTICS_RULES;
    if (!*entries)
        return ONVIF_ERR_InvalidRule;
    onvif_VideoAnalyticsConfigurationNode *c = onvif_find_VideoAnalyticsConfiguration(token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    onvif_Config **list = list_of(c, kind);
    // Every name is checked before anything changes: a fault leaves the
    // configuration as it was.
    for (const onvif_Config *n = *entries; n; n = n->next)
        if (!find_by_name(*list, n->Name))
            return rules ? ONVIF_ERR_RuleNotExistent : ONVIF_ERR_InvalidModule;
    // The types the configuration would hold once every name is replaced
    // (by the last entry of that name: entries are applied in order).
    std::vector<const char *> types;
    // Walks the present list rather than the request, so each name counts once. If a request gives
    // "A" first as type X and then as type Y, the inner loop runs on without a break and Y is
    // counted.
    for (const onvif_Config *old = *list; old; old = old->next) {
        const char *type = old->Type;
        for (const onvif_Config *by = *entries; by; by = by->next)
            if (strcmp(by->Name, old->Name) == 0)
                type = by->Type;
        types.push_back(type);
    }
    if (int err = within_announced(kind, types))
        return err;
    while (onvif_Config *n = *entries) {
        onvif_Config **pp = list;
        // Needs no test for the end of the list, because every name was found above and a
        // replacement carries the same name as the entry it removes. A repeated name therefore
        // finds the node put in a moment earlier and replaces that one.
        while (strcmp((*pp)->Name, n->Name) != 0)
            pp = &(*pp)->next;
        onvif_Config *old = *pp;
        *entries = n->next;
        // The new node must leave the request chain before its next pointer is overwritten, or the
        // remaining entries would be lost.
        n->next = old->next;
        *pp = n;
        free_config(old);
    }
    return 0;
}

// Removes entries by exact name. A count of 0 succeeds without a change, provided that the token
// names a configuration.
int onvif_tan_DeleteConfigs(const char *token, int kind, const char (*names)[100], int count)
{
    onvif_VideoAnalyticsConfigurationNode *c = onvif_find_VideoAnalyticsConfiguration(token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    onvif_Config **list = list_of(c, kind);
    // Every name is checked before anything is removed: a fault leaves the
    // configuration as it was. A name given twice is removed once.
    for (int i = 0; i < count; i++)
        if (!find_by_name(*list, names[i]))
            return kind == ONVIF_ANALYTICS_RULES ? ONVIF_ERR_RuleNotExistent : ONVIF_ERR_InvalidModule;
    for (int i = 0; i < count; i++) {
        onvif_Config **pp = list;
        while (*pp && strcmp((*pp)->Name, names[i]) != 0)
            pp = &(*pp)->next;
        // Reached when the same name came earlier in the request and its entry is already gone.
        if (!*pp)
            continue;
        onvif_Config *old = *pp;
        *pp = old->next;
        free_config(old);
    }
    return 0;
}
