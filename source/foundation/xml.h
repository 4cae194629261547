#pragma once
// The server's XML parser and the lookups over its tree. The parser works
// in place: it writes NULs into the caller's buffer and the tree points into
// it, so the buffer must outlive the tree. Entity references stay undecoded
// in the tree (xml_decode_text decodes a text); an element has either text
// or children. Names keep their namespace prefix; compare them with
// xml_name_cmp, which ignores case and prefixes. Typed values and tables of
// them: foundation/xml_option.h.

#include <cstdint>

enum { XML_KIND_ELEMENT = 0, XML_KIND_ATTR = 1 };

struct XML_NODE {
    uint32_t flags;        // non-zero: freeing the node frees its text too
    const char *name;
    uint32_t kind;         // XML_KIND_ELEMENT or XML_KIND_ATTR
    const char *text;      // element text / attribute value, null when none
    uint32_t text_len;
    uint32_t finished;     // 1 once the element's end was seen
    XML_NODE *parent;
    XML_NODE *f_child;
    XML_NODE *l_child;
    XML_NODE *prev;
    XML_NODE *next;
    XML_NODE *f_attr;
    XML_NODE *l_attr;
};
typedef XML_NODE XML_ATTR;

#define XML_MAX_STACK_DEPTH 1024
#define XML_MAX_ATTR_NUM 100

typedef void (*xml_start_cb)(void *user, const char *name, const char **attrs);
typedef void (*xml_end_cb)(void *user, const char *name);
typedef void (*xml_text_cb)(void *user, const char *text, int len);

struct XML_PARSE_CTX {
    char *start;
    char *end;
    char *cur;
    const char *stack[XML_MAX_STACK_DEPTH]; // entry 0 unused
    int top;                                // 0 = no open element
    const char *attrs[XML_MAX_ATTR_NUM * 2];// name/value pairs, null-terminated
    void *user;
    xml_start_cb on_start;
    xml_end_cb on_end;
    xml_text_cb on_text;
};

// Event parser over ctx->start..ctx->end. 0, or -1 on malformed input.
int zxml_parse(XML_PARSE_CTX *ctx);

// Builds the tree of buffer (len bytes, writable, with a NUL at buffer[len]).
// Null when the text is not well-formed (logged). Free with xml_node_free.
XML_NODE *xxx_zxml_parse(char *buffer, int len);
void xml_node_free(XML_NODE *node);

// 0 when the names are equal ignoring case, or equal ignoring case after
// each is cut after its first ':' (tds:Name == tt:name == Name).
int xml_name_cmp(const char *a, const char *b);

// How a lookup compares element names.
enum xml_names {
    XML_NAMES_LOCAL = 0,    // xml_name_cmp: case and namespace prefix ignored
    XML_NAMES_WHOLE = 1,    // case ignored, the prefix is part of the name (x:a is not a)
};

// Whether two element names are equal under the rule.
int xml_name_is(const char *a, const char *b, xml_names rule);

// First child element of parent named `name` (xml_name_cmp), or null; null
// parent gives null.
XML_NODE *xml_node_get(XML_NODE *parent, const char *name);
// The same under the given rule.
XML_NODE *xml_node_find(XML_NODE *parent, const char *name, xml_names rule);
// Next sibling of node bearing its name, or null (for repeated children).
XML_NODE *xml_node_next_same(XML_NODE *node);
// The node at a path of child names separated by '/' (xml_name_cmp); the
// last step may be "@name" for an attribute. Null path or "" is node itself.
XML_NODE *xml_node_path(XML_NODE *node, const char *path);
// Text of the node at the path (element text or attribute value), or null.
// A text is the raw text of the document: entity references undecoded.
const char *xml_path_text(XML_NODE *node, const char *path);
// Text of the first child named `name` (xml_name_cmp); null when there is
// no such child or it has no text (a later child of that name is not
// consulted).
const char *xml_child_text(XML_NODE *parent, const char *name);

// Decodes the entity references of src (the five named ones and numeric
// character references; anything else is copied as written) into dst of
// size bytes, NUL-terminated, cut before a character that does not fit
// whole. Returns the bytes stored; null src stores "".
int xml_decode_text(char *dst, int size, const char *src);
// The attribute `name` of node, or null.
XML_ATTR *xml_attr_get(XML_NODE *node, const char *name);
// Value text of attribute `name`, or null.
const char *xml_attr_value(XML_NODE *node, const char *name);

// Bytes xml_write_buf needs for the subtree (NUL included, never too few).
int xml_calc_buf_len(XML_NODE *node);
// Serialises the subtree (no escaping). Characters written, or -1 when the
// node is null, has no name, or the output does not fit in size.
int xml_write_buf(XML_NODE *node, char *buf, int size);

// Tree-building callbacks (user = XML_NODE ** current node).
void xml_node_add(void *user, const char *name, const char **attrs);
void xml_node_end(void *user, const char *name);
void xml_node_text(void *user, const char *text, int len);
