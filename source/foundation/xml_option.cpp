/*
 * Turns the texts of a parsed XML tree into typed fields of a record by walking a table of rows.
 * xml_options_read hands the rows to read_row in table order; read_row locates the element or
 * attribute with find_value and stores it by type. Its answer of 1, 0 or -1 decides whether the
 * walk sets a given bit, applies a default or gives up on the record. Child and list rows call
 * xml_options_read again with a table of their own.
 */
#include "foundation/xml_option.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/str_util.h"
#include "foundation/xs_time.h"

long xml_leading_int(const char *text)
{
    // Base 10 throughout: "010" gives 10, "0x10" gives 0 and "12abc" gives 12.
    return text != nullptr ? strtol(text, nullptr, 10) : 0;
}

double xml_leading_real(const char *text)
{
    return text != nullptr ? strtod(text, nullptr) : 0.0;
}

int xml_is_true(const char *text)
{
    return text != nullptr && strcasecmp(text, "true") == 0;
}

int xml_enum_value(const xml_enum *e, const char *name)
{
    for (const xml_enum_name *n = e->names; name != nullptr && n->name != nullptr; n++)
        if (strcasecmp(n->name, name) == 0)
            return n->value;
    return e->unknown;
}

// Tries three sources in turn: the value's own name, unknown_name, then the name listed for
// `unknown`. The last resort is an empty string, so callers need no null check.
const char *xml_enum_text(const xml_enum *e, int value)
{
    for (const xml_enum_name *n = e->names; n->name != nullptr; n++)
        if (n->value == value)
            return n->name;
    if (e->unknown_name != nullptr)
        return e->unknown_name;
    for (const xml_enum_name *n = e->names; n->name != nullptr; n++)
        if (n->value == e->unknown)
            return n->name;
    return "";
}

namespace {

bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

// 1: v (possibly clamped or replaced) is to be taken; 0: refused.
int in_range(double *v, const xml_range *range)
{
    if (range == nullptr || range->mode == XR_NONE)
        return 1;
    // Both bounds belong to the range. With min 1, max 100 and XR_CLAMP, 250 becomes 100 and 0
    // becomes 1.
    if (*v >= range->min && *v <= range->max)
        return 1;
    switch (range->mode) {
    case XR_CLAMP:
        *v = *v < range->min ? range->min : range->max;
        return 1;
    case XR_FALLBACK:
        *v = range->fallback;
        return 1;
    default:
        return 0;
    }
}

} // namespace

int xml_read_int(const char *text, int32_t *v, const xml_range *range)
{
    if (!has_text(text))
        return 0;
    // Cut to 32 bits first, as atoi does, then held to the range.
    double d = (double)(int32_t)xml_leading_int(text);
    if (!in_range(&d, range))
        return 0;
    *v = (int32_t)d;
    return 1;
}

int xml_read_double(const char *text, double *v, const xml_range *range)
{
    if (!has_text(text))
        return 0;
    // strtod also accepts "nan" and "inf". An infinity can be clamped like a number, but NaN fails
    // both comparisons in in_range and would come out of XR_CLAMP as max, hence the separate test.
    double d = xml_leading_real(text);
    // NaN lies in no range: a held value refuses it.
    if (range != nullptr && range->mode != XR_NONE && std::isnan(d))
        return 0;
    if (!in_range(&d, range))
        return 0;
    *v = d;
    return 1;
}

int xml_read_bool(const char *text, int32_t *v)
{
    if (!has_text(text))
        return 0;
    *v = xml_is_true(text);
    return 1;
}

int xml_read_enum(const char *text, int32_t *v, const xml_enum *e)
{
    if (!has_text(text))
        return 0;
    *v = xml_enum_value(e, text);
    return 1;
}

int xml_given(const void *rec, const xml_option *row)
{
    if (row->given_bit == 0)
        return 1;
    return (*(const uint32_t *)((const char *)rec + row->given_offset) & row->given_bit) != 0;
}

namespace {

void set_bit(uint32_t *word, uint32_t bit, bool on)
{
    *word = on ? (*word | bit) : (*word & ~bit);
}

// The text of a row's value and whether its element (or attribute) exists.
struct found {
    XML_NODE *elem;
    const char *text;   // null when the element has no text
};

found find_value(XML_NODE *node, const xml_option *row, xml_names rule)
{
    found f{nullptr, nullptr};
    // Only this lookup's copy of the rule changes; tables nested under the row keep the caller's
    // rule.
    if (row->flags & XO_NAME_WHOLE)
        rule = XML_NAMES_WHOLE;
    if (row->flags & XO_ATTR)
        f.elem = xml_attr_get(node, row->name);
    else if (row->name[0] == '\0')
        f.elem = node;
    else {
        f.elem = xml_node_find(node, row->name, rule);
        // The alias stands in for a missing element, not an empty one: an empty `name` element
        // still hides it.
        if (f.elem == nullptr && row->alias != nullptr)
            f.elem = xml_node_find(node, row->alias, rule);
    }
    if (f.elem != nullptr && has_text(f.elem->text))
        f.text = f.elem->text;
    return f;
}

// A text into its field: 1 taken, 0 no text, -1 refused (XO_WHOLE and too long).
int read_text(const char *text, char *field, const xml_option *row)
{
    if (text == nullptr)
        return 0;
    if (!(row->flags & XO_WHOLE)) {
        xml_decode_text(field, (int)row->size, text);
        return 1;
    }
    // Decoding never makes a text longer, so the raw length bounds it.
    std::vector<char> whole(strlen(text) + 1);
    int len = xml_decode_text(whole.data(), (int)whole.size(), text);
    // The decoded length counts, and the NUL needs a byte: an 8-byte field takes 7 decoded bytes
    // and refuses 8.
    int fits = len <= (int)row->size - 1;
    if (fits)
        memcpy(field, whole.data(), (size_t)len + 1);
    // Freeing the vector would leave the decoded text in the heap; unlike a plain memset, this
    // wipe is not optimised away.
    explicit_bzero(whole.data(), whole.size());
    return fits ? 1 : -1;
}

void read_list(XML_NODE *node, void *owner, const xml_option *row, xml_names rule)
{
    const xml_list *list = (const xml_list *)row->aux;
    bool exact = (row->flags & XO_EXACT) != 0;
    XML_NODE *n = xml_node_find(node, row->name, rule);
    std::vector<char> scratch(list->item_size);
    for (; n != nullptr; n = n->next) {
        // The run ends at the first sibling of another name: in a, a, b, a the last one is not
        // read. With XO_EXACT the first element found is tested too, so a different prefix there
        // leaves the list empty.
        if (exact ? strcmp(n->name, row->name) != 0 : !xml_name_is(n->name, row->name, rule))
            break;
        // The items share one scratch record; without clearing it, values of the previous item
        // would show through in fields the next one lacks.
        if (!scratch.empty())
            memset(scratch.data(), 0, scratch.size());
        void *item = list->begin(owner, n, scratch.empty() ? nullptr : scratch.data());
        if (item == nullptr)
            continue;
        int taken = xml_options_read(n, item, list->rows, rule);
        // A refused item reaches end as well, with taken 0, so that end can dispose of what begin
        // returned.
        if (list->end != nullptr && !list->end(owner, item, taken))
            break;
    }
}

// A missing or empty token leaves the pointer as it was, while a token that find does not know
// sets it to null.
void read_ref(const found &f, void *field, const xml_option *row)
{
    const char *tok = f.elem != nullptr ? xml_attr_value(f.elem, "token") : nullptr;
    if (!has_text(tok))
        return;
    const xml_ref *ref = (const xml_ref *)row->aux;
    char t[256];
    xml_decode_text(t, (int)sizeof(t), tok);
    void *target = ref->find(t);
    *(void **)field = target;
    if (target != nullptr)
        ref->bind(target);
}

// Reads one row: 1 a value was taken, 0 none, -1 the record is refused.
int read_row(XML_NODE *node, void *rec, const xml_option *row, xml_names rule)
{
    void *field = xml_field(rec, row);
    // A list row counts as taken even when it found no items, so XO_DEFAULT and XO_REQUIRED have
    // no effect on it.
    if (row->type == XO_LIST) {
        read_list(node, rec, row, rule);
        return 1;
    }
    found f = find_value(node, row, rule);
    const xml_range *range = &row->range;
    int32_t i = 0;
    double d = 0;
    int64_t t = 0;
    switch (row->type) {
    case XO_TEXT:
        return read_text(f.text, (char *)field, row);
    case XO_INT:
        return xml_read_int(f.text, (int32_t *)field, range);
    case XO_U16:
        // The number wraps rather than being refused: 65537 is stored as 1 and -1 as 65535.
        if (f.text == nullptr)
            return 0;
        *(uint16_t *)field = (uint16_t)(xml_leading_int(f.text) & 0xFFFF);
        return 1;
    case XO_DOUBLE:
        return xml_read_double(f.text, (double *)field, range);
    case XO_FLOAT:
        if (!xml_read_double(f.text, &d, range))
            return 0;
        *(float *)field = (float)d;
        return 1;
    case XO_BOOL:
    case XO_FLAG:
        // An element without text is false; only an absent one has no value.
        if (f.elem == nullptr || (f.text == nullptr && (row->flags & XO_DEFAULT)))
            return 0;
        i = xml_is_true(f.text);
        if (row->type == XO_BOOL)
            *(int32_t *)field = i;
        else
            set_bit((uint32_t *)field, row->bit, i != 0);
        return 1;
    case XO_SWITCH:
        if (f.text == nullptr)
            return 0;
        set_bit((uint32_t *)field, row->bit, (xml_leading_int(f.text) & 1) != 0);
        return 1;
    case XO_ENUM:
        return xml_read_enum(f.text, (int32_t *)field, (const xml_enum *)row->aux);
    case XO_DURATION:
        // The time parsers report success for a null text, so the null check is what keeps a
        // missing element from counting as a value. Parsing into a local keeps the field unchanged
        // on failure.
        if (f.text == nullptr || !parse_xs_duration(f.text, &i))
            return 0;
        *(int32_t *)field = i;
        return 1;
    case XO_DATETIME:
        if (f.text == nullptr || !parse_xs_dateTime(f.text, &t))
            return 0;
        *(int64_t *)field = t;
        return 1;
    case XO_CHILD:
        if (f.elem == nullptr)
            return 0;
        // The nested result is not passed on: a child whose required row had no value still counts
        // as taken, with the fields read up to that point filled.
        xml_options_read(f.elem, field, (const xml_option *)row->aux, rule);
        return 1;
    case XO_CODEC:
        return f.elem != nullptr && ((const xml_codec *)row->aux)->read(f.elem, field) == 0 ? 1 : 0;
    case XO_REF:
        read_ref(f, field, row);
        // Reported as no value even when a pointer was stored, so this row sets no given bit.
        return 0;
    case XO_LIST:
        break;
    }
    return 0;
}

void set_default(void *rec, const xml_option *row)
{
    void *field = xml_field(rec, row);
    switch (row->type) {
    case XO_TEXT:
        str_copy((char *)field, row->size, row->def_text);
        break;
    case XO_INT:
    case XO_BOOL:
    case XO_ENUM:
    case XO_DURATION:
        *(int32_t *)field = (int32_t)row->def_num;
        break;
    case XO_U16:
        *(uint16_t *)field = (uint16_t)row->def_num;
        break;
    case XO_DOUBLE:
        *(double *)field = row->def_num;
        break;
    case XO_FLOAT:
        *(float *)field = (float)row->def_num;
        break;
    case XO_FLAG:
    case XO_SWITCH:
        set_bit((uint32_t *)field, row->bit, row->def_num != 0);
        break;
    default:
        break;
    }
}

} // namespace

// Nothing is rolled back on a refusal: fields and given bits stored by earlier rows stay. Given
// bits are only ever added here, so a record that is reused must have them cleared by the caller.
int xml_options_read(XML_NODE *node, void *rec, const xml_option *rows, xml_names rule)
{
    for (const xml_option *row = rows; row->name != nullptr; row++) {
        if (row->flags & XO_WRITE_ONLY)
            continue;
        int r = read_row(node, rec, row, rule);
        if (r < 0)
            return 0;
        if (r > 0 && row->given_bit != 0)
            *(uint32_t *)((char *)rec + row->given_offset) |= row->given_bit;
        // A number turned down by XR_REFUSE also arrives as 0 and gets the default. XO_DEFAULT is
        // tested first, so it wins over XO_REQUIRED on the same row.
        if (r == 0 && (row->flags & XO_DEFAULT))
            set_default(rec, row);
        else if (r == 0 && (row->flags & XO_REQUIRED))
            return 0;
    }
    return 1;
}

int xml_options_parse(char *text, int len, void *rec, const xml_option *rows, xml_names rule)
{
    XML_NODE *root = xxx_zxml_parse(text, len);
    if (!root)
        return 0;
    // The result is dropped, so the 1 returned below says that the text parsed, not that required
    // rows had values. The tree is freed right after, so list and codec callbacks must not keep
    // node pointers.
    xml_options_read(root, rec, rows, rule);
    xml_node_free(root);
    return 1;
}
