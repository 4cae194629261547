#pragma once
// Typed values of XML elements and tables of them, in the manner of FFmpeg's
// AVOption: a row names an element (or attribute), the field of a record it
// fills, the value's type, its range and its default, and
// xml_options_read walks a table over a parsed tree. Nested records are
// rows of type XO_CHILD with a table of their own; runs of repeated
// elements are XO_LIST rows. A file's writer walks the same rows (the
// writing flags below are for it; this layer only reads).
//
// Reading rules, the same for every row:
// - an element is the first child of its name (the table's name rule); a
//   later element of that name is never consulted;
// - an element without text gives no value (the field is left as it was,
//   or set to the row's default), except for XO_BOOL and XO_FLAG, where it
//   is false unless the row has a default;
// - texts are decoded (xml_decode_text) and cut to the field on a
//   character boundary;
// - numbers are the leading decimal number of the text (strtol/strtod);
//   text without one is 0.

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"

enum xml_opt_type : uint8_t {
    XO_TEXT,        // char[size]
    XO_INT,         // int32_t
    XO_U16,         // uint16_t: the low 16 bits of the number (ports)
    XO_DOUBLE,      // double
    XO_FLOAT,       // float
    XO_BOOL,        // int32_t: 1 for "true" in any case, else 0
    XO_FLAG,        // bit `bit` of a uint32_t: set for "true" in any case, else cleared
    XO_SWITCH,      // bit `bit` of a uint32_t: the lowest bit of the number
    XO_ENUM,        // int32_t by name (aux: xml_enum)
    XO_DURATION,    // int32_t seconds of an xs:duration; not taken when it does not parse
    XO_DATETIME,    // int64_t seconds of an xs:dateTime; not taken when it does not parse
    XO_CHILD,       // a record (aux: its rows); name "" is the element itself
    XO_LIST,        // a run of repeated elements, one record each (aux: xml_list)
    XO_CODEC,       // an element read and written by functions (aux: xml_codec);
                    // name "": the functions handle the record's element themselves
    XO_REF,         // a pointer to another record named by the "token" attribute (aux: xml_ref)
};

enum : uint32_t {
    XO_ATTR = 0x1,          // an attribute of the record's element, not a child element
    XO_READ_ONLY = 0x2,     // read, never written (an older form, or a value written otherwise)
    XO_WRITE_ONLY = 0x4,    // written only; the reader takes the value elsewhere
    XO_REQUIRED = 0x8,      // without a value the record is not taken and its rest not read
    XO_WHOLE = 0x10,        // XO_TEXT: a text that does not fit is refused (the record is not
                            // taken): a cut password would be another one
    XO_DEFAULT = 0x20,      // no value: the field is set to def_num / def_text
    XO_EXACT = 0x40,        // XO_LIST: every item is named exactly so (case and prefix)
    XO_NAME_WHOLE = 0x80,   // found by XML_NAMES_WHOLE whatever the table's rule
    // Writing.
    XO_IF_GIVEN = 0x100,    // written only when the row's given bit is set
    XO_IF_TEXT = 0x200,     // XO_TEXT: written only when not empty
    XO_UPPER = 0x400,       // XO_BOOL / XO_FLAG: TRUE / FALSE rather than true / false
    XO_INLINE = 0x800,      // no line end after the element's tags
    XO_EMPTY_TAG = 0x1000,  // an element without content is written "<name ... />"
};

// What happens to a number outside [min, max].
enum xml_range_mode : uint8_t {
    XR_NONE = 0,    // no range
    XR_CLAMP,       // the nearest bound is taken
    XR_REFUSE,      // the number is not taken (the field keeps its value)
    XR_FALLBACK,    // `fallback` is taken instead
};

struct xml_range {
    xml_range_mode mode;
    double min;
    double max;
    double fallback;
};

// A table is an array of rows ended by a row whose name is null.
struct xml_option {
    const char *name = nullptr;         // element (or attribute) name as written
    xml_opt_type type = XO_TEXT;
    uint32_t flags = 0;                 // XO_ATTR ...
    size_t offset = 0;                  // of the field in the record
    size_t size = 0;                    // XO_TEXT: the field's bytes
    uint32_t bit = 0;                   // XO_FLAG / XO_SWITCH: the bit of the field
    const void *aux = nullptr;          // by type (see below)
    xml_range range = {};               // numbers
    double def_num = 0;                 // XO_DEFAULT
    const char *def_text = nullptr;     // XO_DEFAULT of XO_TEXT
    size_t given_offset = 0;            // a uint32_t of the record that gets given_bit
    uint32_t given_bit = 0;             //   when the row takes a value (0: none)
    const char *alias = nullptr;        // read when no element `name` exists at all
};

// Names of an XO_ENUM: rows {name, value} ended by {nullptr, 0}. A name not
// in the table reads as `unknown`; a value not in it is written as
// `unknown_name`, or else as the name of `unknown`.
struct xml_enum_name {
    const char *name;
    int value;
};

struct xml_enum {
    const xml_enum_name *names;
    int unknown;
    const char *unknown_name;
};

// The value of a name (case ignored) and the name of a value.
int xml_enum_value(const xml_enum *e, const char *name);
const char *xml_enum_text(const xml_enum *e, int value);

// An XO_LIST: the items are the first element of the row's name and the
// siblings right after it that bear the name too. The owner is the record
// that holds the list row.
struct xml_list {
    const xml_option *rows;     // of one item
    // Reading. With item_size the reader hands `begin` a zeroed record of
    // that size (scratch, valid until `end`). begin returns the record the
    // rows fill (scratch, a new node, or null to skip the item); end gets it
    // back with taken = 0 when a required row had no value, and returns 0 to
    // stop the run.
    size_t item_size;
    void *(*begin)(void *owner, XML_NODE *item, void *scratch);
    int (*end)(void *owner, void *record, int taken);
    // Writing: the items in order (null ends).
    const void *(*first)(const void *owner);
    const void *(*next)(const void *owner, const void *item);
};

// An XO_CODEC: read gets the element (the record's own element for name "")
// and the field; 0 means the value was taken (the given bit is set). write
// puts the element's content (all of the element for name "") into buf and
// returns its length, or < 0 when it does not fit.
struct xml_codec {
    int (*read)(XML_NODE *node, void *field);
    int (*write)(char *buf, int size, const void *field);
};

// An XO_REF: the field is a pointer to a record found by its token.
struct xml_ref {
    void *(*find)(const char *token);           // null when no record has it
    void (*bind)(void *target);                 // the record is now referred to
    const char *(*token)(const void *target);   // for writing
};

// Fills rec from the children (and attributes) of node as the rows say
// (rows end with a row whose name is null). Returns 0 when a required row
// had no value (the rows after it are not read), else 1.
int xml_options_read(XML_NODE *node, void *rec, const xml_option *rows, xml_names rule);
// Parses a whole file's text (len bytes, NUL at text[len], parsed in place)
// and reads the root's children, whatever the root's name, into rec. 1, or
// 0 when the text is not well-formed XML (nothing read then).
int xml_options_parse(char *text, int len, void *rec, const xml_option *rows, xml_names rule);

// Typed reads of one value text (null or "" gives no value: 0 returned and
// *v untouched). A number outside the range is handled as range->mode says
// (range may be null); 1 when *v was set.
int xml_read_int(const char *text, int32_t *v, const xml_range *range);
int xml_read_double(const char *text, double *v, const xml_range *range);
int xml_read_bool(const char *text, int32_t *v);
int xml_read_enum(const char *text, int32_t *v, const xml_enum *e);
// The leading decimal number of a text; 0 for null or text without one.
long xml_leading_int(const char *text);
double xml_leading_real(const char *text);
// "true" in any case.
int xml_is_true(const char *text);

// The field of a row in a record.
inline void *xml_field(void *rec, const xml_option *row) { return (char *)rec + row->offset; }
inline const void *xml_field(const void *rec, const xml_option *row) { return (const char *)rec + row->offset; }
// Whether the row's given bit is set in rec (1 for rows without one).
int xml_given(const void *rec, const xml_option *row);
