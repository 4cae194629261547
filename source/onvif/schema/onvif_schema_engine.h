#pragma once
// The shared machinery of the schema codec, used only by its own units (and
// by the families still to come): the bounded writer, the reader helpers
// with their text rules, the field-descriptor reader and the enum name maps.

#include <stddef.h>
#include <stdint.h>

#include "onvif/schema/onvif_schema.h"
#include "foundation/xml.h"

/*************************************************************************
 * Writer: every piece goes through one bounded output. A piece that does not
 * fit marks the output failed and nothing more is written; no NUL is ever
 * written, so a writer's output uses exactly its length.
 *************************************************************************/

struct soap_out {
    char *p;
    int size;
    int len;
    int fail;
};

inline soap_out so_begin(char *p_buf, int mlen)
{
    soap_out o;
    o.p = p_buf;
    o.size = mlen > 0 ? mlen : 0;
    o.len = 0;
    o.fail = (p_buf == nullptr && mlen > 0);
    return o;
}

// The writer's result: the length, or ONVIF_ERR_OutofMemory when a piece did not fit.
inline int so_end(const soap_out *o) { return o->fail ? ONVIF_ERR_OutofMemory : o->len; }

void so_raw(soap_out *o, const char *s);                 // fixed markup, as it stands
void so_rawn(soap_out *o, const char *s, int n);
void so_fmt(soap_out *o, const char *fmt, ...)           // numbers (C locale); no user text
    __attribute__((format(printf, 2, 3)));
void so_text(soap_out *o, const char *s);                // text with & < > " escaped
void so_elem(soap_out *o, const char *tag, const char *text);      // <tag>text</tag>
void so_elem_int(soap_out *o, const char *tag, int v);
void so_elem_bool(soap_out *o, const char *tag, int v);
void so_elem_float(soap_out *o, const char *tag, const char *fmt, double v);
void so_elem_dur(soap_out *o, const char *tag, int secs);          // <tag>PT%dS</tag>
void so_elem_ln(soap_out *o, const char *tag, const char *text);   // <tag>text</tag>CRLF
void so_attr(soap_out *o, const char *name, const char *text);     // ` name="text"`
void so_attr_int(soap_out *o, const char *name, int v);
void so_attr_bool(soap_out *o, const char *name, int v);
void so_attr_float(soap_out *o, const char *name, const char *fmt, double v);
// The start tag `<tag token="...">` of an element named by its token.
void so_open_token(soap_out *o, const char *tag, const char *token);
// A kept namespace declaration `name="value"` (value stored decoded).
void so_attr_decl(soap_out *o, const char *decl);
// Appends the result of a fragment writer run on the space left.
void so_add(soap_out *o, int written);
inline char *so_pos(soap_out *o) { return o->p ? o->p + o->len : nullptr; }
inline int so_left(soap_out *o) { return o->fail ? -1 : o->size - o->len; }

// Calls fragment writer fn(out, space, rec) on the space left and adds it.
#define SO_FRAG(o, fn, rec) so_add((o), (o)->fail ? -1 : fn(so_pos(o), so_left(o), (rec)))

inline const char *so_bool_str(int v) { return v ? "true" : "false"; }

// One empty response element "<prefix:OpResponse />".
int soap_empty_rly(char *p_buf, int mlen, const char *elem);
// "<resp><child>text</child></resp>"
int soap_text_rly(char *p_buf, int mlen, const char *resp, const char *child, const char *text);

// Defines a constant reply writer that writes one empty response element.
#define ONVIF_EMPTY_RLY(fn, elem) \
    int fn(const onvif_codec_ctx *, char *p_buf, int mlen, const void *) { return soap_empty_rly(p_buf, mlen, elem " />"); }
// Defines a reply writer whose argument is a text put into one child element.
#define ONVIF_TEXT_RLY(fn, resp, child) \
    int fn(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv) \
    { return soap_text_rly(p_buf, mlen, resp, child, (const char *)argv); }
// Defines a reply writer whose argument is a const int * written as true/false.
#define ONVIF_BOOL_RLY(fn, resp, child) \
    int fn(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv) \
    { return soap_text_rly(p_buf, mlen, resp, child, so_bool_str(argv && *(const int *)argv)); }

/*************************************************************************
 * Reader helpers (lookups and decoding: foundation/xml.h). Children and
 * attributes are found with xml_name_cmp; a child without text is absent
 * for a value. Texts are decoded and cut at a character boundary.
 *************************************************************************/

int rd_text(XML_NODE *p_node, const char *path, char *dst, int size);   // 1 when found
int rd_int(XML_NODE *p_node, const char *path, int *v);
int rd_bool(XML_NODE *p_node, const char *path, int *v);
int rd_float(XML_NODE *p_node, const char *path, float *v);
int rd_double(XML_NODE *p_node, const char *path, double *v);
int rd_dur(XML_NODE *p_node, const char *path, int *v);   // 1 only when the duration parses

// Reads the consecutive children named `name` that have text into an array
// of texts (each `size` bytes) holding at most `max`; returns the count.
int rd_text_list(XML_NODE *p_node, const char *name, char *dst, int size, int max);
// A copy of the whole text at the path into a heap text (left absent when
// there is none or memory runs out); 1 when copied.
int rd_heap_text(XML_NODE *p_node, const char *path, onvif_heap_text *dst);
// A secret: 1 when read whole, 0 when absent, -1 (dst untouched) when its
// decoded text does not fit the field: a cut secret would be another one.
int rd_secret(XML_NODE *p_node, const char *path, char *dst, int size);
// Value comparison of enumeration texts as element names are compared
// (ignoring case and a namespace prefix).
int onvif_value_is(const char *text, const char *name);

// Numbers from text in the C locale.
int onvif_atoi(const char *s);
double onvif_atof(const char *s);
int onvif_is_true(const char *s);

/*************************************************************************
 * Enumeration name maps: {name, value} rows ended by {nullptr, default}.
 *************************************************************************/

struct onvif_enum_map {
    const char *name;
    int value;
};

int onvif_enum_parse(const onvif_enum_map *map, const char *text);   // ignoring case
const char *onvif_enum_name(const onvif_enum_map *map, int value);   // else the first row's name

/*************************************************************************
 * Field-descriptor reader: one row per member read from a child path or an
 * attribute; found members set their presence bit.
 *************************************************************************/

enum onvif_field_type {
    FT_TEXT, FT_INT, FT_BOOL, FT_FLOAT, FT_DOUBLE, FT_DUR, FT_ENUM,
    FT_PRESENT,     // only sets the bit when the element exists
    FT_SUB,         // reads a nested table from the element at the path
};

struct onvif_field {
    const char *path;
    uint8_t type;
    uint16_t off;           // member offset
    uint16_t size;          // text size
    int16_t flag_off;       // offset of the presence word, -1 none
    uint32_t bit;
    const void *aux;        // onvif_enum_map for FT_ENUM, onvif_field table for FT_SUB
};

// Reads every row of the table (ended by a row with a null path); returns 0.
int onvif_read_fields(XML_NODE *p_node, void *rec, const onvif_field *tab);

#define OF_(T, path, type, m, fm, bit, aux) \
    { path, type, (uint16_t)offsetof(T, m), (uint16_t)sizeof(((T *)0)->m), (int16_t)(fm), (uint32_t)(bit), aux }
#define OF_NOFLAG (-1)
#define OF_FLAG(T, fm) ((int)offsetof(T, fm))
// Plain members
#define F_TEXT(T, path, m)      OF_(T, path, FT_TEXT, m, OF_NOFLAG, 0, nullptr)
#define F_INT(T, path, m)       OF_(T, path, FT_INT, m, OF_NOFLAG, 0, nullptr)
#define F_BOOL(T, path, m)      OF_(T, path, FT_BOOL, m, OF_NOFLAG, 0, nullptr)
#define F_FLOAT(T, path, m)     OF_(T, path, FT_FLOAT, m, OF_NOFLAG, 0, nullptr)
#define F_DOUBLE(T, path, m)    OF_(T, path, FT_DOUBLE, m, OF_NOFLAG, 0, nullptr)
#define F_DUR(T, path, m)       OF_(T, path, FT_DUR, m, OF_NOFLAG, 0, nullptr)
#define F_ENUM(T, path, m, map) OF_(T, path, FT_ENUM, m, OF_NOFLAG, 0, map)
// Members with a presence bit in word fm
#define FB_TEXT(T, path, m, fm, bit)      OF_(T, path, FT_TEXT, m, OF_FLAG(T, fm), bit, nullptr)
#define FB_INT(T, path, m, fm, bit)       OF_(T, path, FT_INT, m, OF_FLAG(T, fm), bit, nullptr)
#define FB_BOOL(T, path, m, fm, bit)      OF_(T, path, FT_BOOL, m, OF_FLAG(T, fm), bit, nullptr)
#define FB_FLOAT(T, path, m, fm, bit)     OF_(T, path, FT_FLOAT, m, OF_FLAG(T, fm), bit, nullptr)
#define FB_DOUBLE(T, path, m, fm, bit)    OF_(T, path, FT_DOUBLE, m, OF_FLAG(T, fm), bit, nullptr)
#define FB_DUR(T, path, m, fm, bit)       OF_(T, path, FT_DUR, m, OF_FLAG(T, fm), bit, nullptr)
#define FB_ENUM(T, path, m, fm, bit, map) OF_(T, path, FT_ENUM, m, OF_FLAG(T, fm), bit, map)
#define FB_PRESENT(T, path, fm, bit) \
    { path, FT_PRESENT, 0, 0, (int16_t)offsetof(T, fm), (uint32_t)(bit), nullptr }
// A nested record member read from the element at path with its own table;
// the presence bit (if any) is set when that element exists.
#define F_SUB(T, path, m, tab)            OF_(T, path, FT_SUB, m, OF_NOFLAG, 0, tab)
#define FB_SUB(T, path, m, fm, bit, tab)  OF_(T, path, FT_SUB, m, OF_FLAG(T, fm), bit, tab)
#define F_END { nullptr, 0, 0, 0, 0, 0, nullptr }

/*************************************************************************
 * Small shared pieces
 *************************************************************************/

// Address checks of the network readers.
int onvif_is_ipv4(const char *s);
int onvif_is_ipv6(const char *s);

// Lists: allocation of zeroed nodes (null when memory runs out).
void *onvif_node_alloc(size_t size);
// Appends node at the tail of the singly linked list whose head is *pp_head
// (every node begins with its next link).
void onvif_list_append(void *pp_head, void *node);

// First node of a list (each node begins with its next link) whose token
// text at `off` in the node equals `token` byte for byte; null for a null
// token or no match.
const void *onvif_find_by_token(const void *head, size_t off, const char *token);
#define ONVIF_FIND(T, head, member, token) ((const T *)onvif_find_by_token((head), offsetof(T, member), (token)))

// The profile and the video source of a model with the token (null when none).
inline const onvif_profile *onvif_model_profile(const onvif_model *m, const char *token)
{
    return ONVIF_FIND(onvif_profile, m->profiles, token, token);
}
inline const onvif_VideoSource *onvif_model_VideoSource(const onvif_model *m, const char *token)
{
    return ONVIF_FIND(onvif_VideoSource, m->v_src, token, token);
}

// Copies the first child element's subtree of p_node as XML text into a new
// heap buffer (size of the serialised text plus 8), or null.
char *onvif_dup_fragment(XML_NODE *p_node);

// Pieces of configuration elements that the media and media2 writers share.
void onvif_write_metadata_attrs(soap_out *o, const onvif_MetadataConfiguration *m);
void onvif_write_vsc_body(soap_out *o, const onvif_VideoSourceConfiguration *v);
void onvif_write_asc_body(soap_out *o, const onvif_AudioSourceConfiguration *a);
void onvif_write_ptz_attrs(soap_out *o, const onvif_PTZConfiguration *c);
void onvif_write_resolutions(soap_out *o, const onvif_VideoResolution *r, int n);
void onvif_write_osd_options(soap_out *o, const onvif_OSDConfigurationOptions *p, int with_colors);
// Selections shared by the options replies of the media and media2 services.
int onvif_check_audio_source_request(const onvif_model *m, const onvif_ConfigurationRequest *r);
const onvif_AudioDecoderConfigurationNode *onvif_pick_audio_decoder(const onvif_model *m,
                                                                   const onvif_ConfigurationRequest *r, int *err);
const onvif_AudioOutputConfigurationNode *onvif_pick_audio_output(const onvif_model *m,
                                                                 const onvif_ConfigurationRequest *r, int *err);

// List replies of the access control, door, credential, rules and schedule
// services. A node writer writes one list entry.
typedef void (*onvif_node_writer)(soap_out *o, const void *node);
// "<prefix:NextStartReference>ref</prefix:NextStartReference>" when bit 0 of flags.
void onvif_write_next_ref(soap_out *o, const char *prefix, onvif_record_flags flags, const char *ref);
// The entries of a list reply: with by_tokens, the nodes of the model list
// `head` named by the onvif_TokenList argument; else the onvif_AccessControlPage
// argument (its NextStartReference, then its nodes).
void onvif_write_page_or_tokens(soap_out *o, const char *prefix, bool by_tokens, const void *argv,
                                const void *head, size_t token_off, onvif_node_writer fn);
// Each node of a linked list in order.
void onvif_write_nodes(soap_out *o, const void *head, onvif_node_writer fn);
// Each token of the request (up to the first empty one, at most ten) that
// names a node of the list, in request order; unknown tokens are skipped.
struct onvif_TokenList;
void onvif_write_by_tokens(soap_out *o, const onvif_TokenList *tokens, const void *head, size_t token_off,
                           onvif_node_writer fn);
// Each of `count` records of `size` bytes in a row.
void onvif_write_row(soap_out *o, const void *items, int count, size_t size, onvif_node_writer fn);
