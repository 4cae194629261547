// Typed reads with ranges and the option-table reader: the rules the
// configuration files rely on, on small hand-written documents.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "foundation/xml_option.h"

namespace {

// Keeps the text and the tree parsed from it together. The destructor frees the tree, so a Doc
// must not be copied: two copies would free the same root.
struct Doc {
    explicit Doc(const std::string &text) : buf(text.begin(), text.end())
    {
        // The NUL goes in before parsing, since growing buf afterwards could move the text the
        // parser was given. The length passed on leaves the NUL out.
        buf.push_back('\0');
        root = xxx_zxml_parse(buf.data(), (int)text.size());
    }
    ~Doc() { xml_node_free(root); }
    std::vector<char> buf;
    XML_NODE *root;
};

TEST(XmlOption, NumbersHeldToTheirRange)
{
    // A range holds its mode, low end, high end and the replacement used by XR_FALLBACK: 5 against
    // 0..2 clamps to 2, 11 against 1..10 is refused, and -5 against 0 upwards is replaced by 8.
    const xml_range clamp = {XR_CLAMP, 0, 2, 0}, refuse = {XR_REFUSE, 1, 10, 0}, fallback = {XR_FALLBACK, 0, HUGE_VAL, 8};
    struct { const char *text; const xml_range *range; int taken; double value; } rows[] = {
        {"7", nullptr, 1, 7},       {"-3x", nullptr, 1, -3},   {"x", nullptr, 1, 0},
        {"", nullptr, 0, 99},       {nullptr, &clamp, 0, 99},  {"5", &clamp, 1, 2},
        {"-1", &clamp, 1, 0},       {"1", &clamp, 1, 1},       {"0", &refuse, 0, 99},
        {"11", &refuse, 0, 99},     {"10", &refuse, 1, 10},    {"-5", &fallback, 1, 8},
        {"44100", &fallback, 1, 44100},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(null)");
        // 99 marks an untouched destination: the rows with taken 0 expect it back.
        int32_t i = 99;
        EXPECT_EQ(xml_read_int(r.text, &i, r.range), r.taken);
        EXPECT_EQ(i, (int32_t)r.value);
        double d = 99;
        EXPECT_EQ(xml_read_double(r.text, &d, r.range), r.taken);
        EXPECT_EQ(d, r.value);
    }
    double d = 1;
    EXPECT_EQ(xml_read_double("nan", &d, &clamp), 0) << "NaN lies in no range";
    EXPECT_EQ(d, 1);
    int32_t i = 0;
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
    EXPECT_EQ(xml_read_int("4294967297", &i, nullptr), 1) << "cut to 32 bits as atoi does";
    EXPECT_EQ(i, 1);

    const xml_enum_name names[] = {{"Low", 1}, {"High", 2}, {nullptr, 0}};
    const xml_enum levels = {names, 1, nullptr}, named_other = {names, 1, "Other"};
    EXPECT_EQ(xml_enum_value(&levels, "HIGH"), 2);
    EXPECT_EQ(xml_enum_value(&levels, "middle"), 1);
    EXPECT_STREQ(xml_enum_text(&levels, 2), "High");
    EXPECT_STREQ(xml_enum_text(&levels, 7), "Low") << "the name of the unknown value";
    EXPECT_STREQ(xml_enum_text(&named_other, 7), "Other");
}

struct Item {
    char text[4];
};

// Target of the tables below, which reach its fields by offset. flags collects the given bits,
// while bits receives the switch and the flag.
struct Rec {
    uint32_t flags;
    char name[8];
    char secret[4];
    int32_t port;
    uint16_t low;
    int32_t on, off, fixed;
    uint32_t bits;
    int32_t secs;
    int64_t when;
    Item sub;
    Item items[3];
    int count;
};

// Offers the slot at count without moving on, or null once all three are used.
void *next_item(void *owner, XML_NODE *, void *)
{
    Rec *r = static_cast<Rec *>(owner);
    return r->count < 3 ? &r->items[r->count] : nullptr;
}

// Moves count on by taken, so the slot of an item that was not taken is offered again to the next
// one.
int end_item(void *owner, void *, int taken)
{
    static_cast<Rec *>(owner)->count += taken;
    return 1;
}

const xml_option item_rows[] = {
    {.name = "", .type = XO_TEXT, .flags = XO_REQUIRED, .offset = 0, .size = sizeof(Item::text)},
    {},
};
const xml_list items = {item_rows, 0, next_item, end_item, nullptr, nullptr};

const xml_option sub_rows[] = {
    {.name = "text", .type = XO_TEXT, .offset = offsetof(Item, text), .size = sizeof(Item::text)},
    {},
};

// Takes offset and size from the same field so that they cannot disagree. C++ requires designated
// initializers in declaration order, which fixes the place of AT within a row.
#define AT(f) .offset = offsetof(Rec, f), .size = sizeof(Rec::f)

// Rows are applied from top to bottom and some share a field: must overwrites the default that
// name stored, and after overwrites port. The final values therefore show which rows ran.
const xml_option rows[] = {
    {.name = "name", .type = XO_TEXT, .flags = XO_DEFAULT, AT(name), .def_text = "none"},
    {.name = "secret", .type = XO_TEXT, .flags = XO_WHOLE, AT(secret)},
    {.name = "port", .type = XO_INT, AT(port), .range = {XR_CLAMP, 1, 65535, 0}, .alias = "old_port"},
    {.name = "low", .type = XO_U16, AT(low)},
    {.name = "on", .type = XO_BOOL, AT(on)},
    {.name = "off", .type = XO_BOOL, AT(off)},
    {.name = "fixed", .type = XO_BOOL, .flags = XO_DEFAULT, AT(fixed), .def_num = 1},
    {.name = "sw", .type = XO_SWITCH, AT(bits), .bit = 0x1},
    {.name = "flag", .type = XO_FLAG, .flags = XO_ATTR, AT(bits), .bit = 0x2},
    {.name = "secs", .type = XO_DURATION, AT(secs), .given_offset = offsetof(Rec, flags), .given_bit = 0x1},
    {.name = "when", .type = XO_DATETIME, AT(when), .given_offset = offsetof(Rec, flags), .given_bit = 0x2},
    {.name = "sub", .type = XO_CHILD, AT(sub), .aux = sub_rows, .given_offset = offsetof(Rec, flags), .given_bit = 0x4},
    {.name = "item", .type = XO_LIST, .flags = XO_EXACT, .aux = &items},
    {.name = "must", .type = XO_TEXT, .flags = XO_REQUIRED, AT(name)},
    {.name = "after", .type = XO_INT, AT(port)},
    {},
};

struct Case {
    const char *name;
    const char *doc;
    int taken;
    const char *rec_name;
    int port;
    uint32_t flags;
};

// In the first case the missing must stops the reader before after, so port stays 0 while the
// default "none" remains. In the second, old_port stores 99 and after then replaces it with 7. The
// 0x7 of the fifth is the bits of secs, when and sub together.
TEST(XmlOption, TableRules)
{
    const Case cases[] = {
        {"defaults, required missing stops the rows", "<r><after>5</after></r>", 0, "none", 0, 0},
        {"alias read when the name is absent", "<r><old_port>99</old_port><must>m</must><after>7</after></r>", 1, "m", 7, 0},
        {"an empty main name blocks the alias", "<r><port/><old_port>99</old_port><must>m</must></r>", 1, "m", 0, 0},
        {"clamped, first element only", "<r><port>70000</port><port>5</port><must>m</must></r>", 1, "m", 65535, 0},
        {"given bits", "<r><secs>PT1M</secs><when>2024-01-02T03:04:05Z</when><sub/><must>m</must></r>", 1, "m", 0, 0x7},
        {"a duration that does not parse is not taken", "<r><secs>soon</secs><must>m</must></r>", 1, "m", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc d(c.doc);
        ASSERT_NE(d.root, nullptr);
        Rec r{};
        EXPECT_EQ(xml_options_read(d.root, &r, rows, XML_NAMES_LOCAL), c.taken);
        EXPECT_STREQ(r.name, c.rec_name);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.flags, c.flags);
    }

    Doc d("<r flag=\"TRUE\"><secret>abc</secret><low>65537</low><on>True</on><off/><fixed></fixed><sw>3</sw>"
          "<sub><text>a&amp;bcd</text></sub><secs>PT90S</secs>"
          "<item>x</item><item>y</item><item/><item>z</item><Item>w</Item><item>v</item><must>m</must></r>");
    ASSERT_NE(d.root, nullptr);
    Rec r{};
    // Starts at 1 so that the 0 expected below proves a write.
    r.off = 1;
    ASSERT_EQ(xml_options_read(d.root, &r, rows, XML_NAMES_LOCAL), 1);
    EXPECT_STREQ(r.secret, "abc");
    // 65537 is 65536 + 1, and 16 bits keep the 1.
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.on, 1);
    EXPECT_EQ(r.off, 0) << "a bool without text is false";
    EXPECT_EQ(r.fixed, 1) << "unless the row has a default";
    // A nonzero sw sets 0x1 and the attribute flag sets 0x2; both rows write to bits without
    // clearing the other's bit.
    EXPECT_EQ(r.bits, 0x3u);
    EXPECT_STREQ(r.sub.text, "a&b") << "decoded and cut to the field";
    EXPECT_EQ(r.secs, 90);
    // The run: exact names only, up to the first other name; the item
    // without text is skipped.
    EXPECT_EQ(r.count, 3);
    // The item without text did not move count, so z landed in slot 2 right after x and y.
    EXPECT_STREQ(r.items[2].text, "z");

    Doc too_long("<r><secret>abcd</secret><must>m</must></r>");
    Rec s{};
    // The four letters of abcd need five bytes with the NUL and the field has four. XO_WHOLE makes
    // that a failure, where sub.text above was cut.
    EXPECT_EQ(xml_options_read(too_long.root, &s, rows, XML_NAMES_LOCAL), 0) << "a cut secret is refused";
    EXPECT_STREQ(s.secret, "");
}

// The same one-row table is read twice, so the name mode alone decides whether tt:port matches.
TEST(XmlOption, NameRules)
{
    const xml_option one[] = {{.name = "port", .type = XO_INT, AT(port)}, {}};
    Doc d("<r><tt:port>5</tt:port></r>");
    Rec local{}, whole{};
    xml_options_read(d.root, &local, one, XML_NAMES_LOCAL);
    xml_options_read(d.root, &whole, one, XML_NAMES_WHOLE);
    EXPECT_EQ(local.port, 5);
    EXPECT_EQ(whole.port, 0) << "tt:port is not port when the prefix counts";
}

} // namespace
