/*
 * Exercises the XML parser, its lookups, the writer, the text decoder and the table-driven option
 * reader on recorded SOAP requests and small literal documents. A Doc copies the text, parses it
 * in place and frees the tree at the end of its scope, so nodes and their strings must not outlive
 * it. The helpers path, text_of and expect_consistent walk such a tree for the tests. Refusals
 * show as a null root, and one fixture sends the log to a temporary directory to check the reason
 * given. The last part reads documents through option tables into a plain struct and compares its
 * fields.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/log.h"
#include "oz_test.h"
#include "foundation/xml.h"
#include "foundation/xml_option.h"

namespace {

// Owns a writable copy of the text (the parser works in place) and the tree.
struct Doc {
    // The tree is owned through a raw pointer, so a Doc must be built in place and not copied, or
    // both copies would free it.
    explicit Doc(const std::string &text) : buf(text.begin(), text.end())
    {
        // Appended before parsing because a later change of buf's size could move the bytes under
        // the tree. The parser is told the length without this NUL.
        buf.push_back('\0');
        root = xxx_zxml_parse(buf.data(), (int)text.size());
    }
    // Runs before the members are destroyed, so buf still exists while the tree is freed. After a
    // refused parse root is null and is passed on as it is.
    ~Doc() { xml_node_free(root); }
    std::vector<char> buf;
    XML_NODE *root;
};

std::string text_of(const XML_NODE *n) { return n && n->text ? std::string(n->text, n->text_len) : "<none>"; }

// Follows a path of child names from node (xml_name_cmp rules).
XML_NODE *path(XML_NODE *node, std::initializer_list<const char *> names)
{
    // Each step searches the children of the previous result, and a name that occurs twice
    // resolves to what xml_node_get picks, the first match.
    for (const char *n : names)
        node = xml_node_get(node, n);
    return node;
}

// Checks the links of the whole tree: children point back at their parent,
// sibling links agree both ways and the last-child link is the last sibling.
void expect_consistent(XML_NODE *node)
{
    // Trails one node behind c: it is the expected prev link of each child and, when the loop
    // ends, the expected last child. Without children it stays null, and l_child must be null too.
    XML_NODE *prev = nullptr;
    for (XML_NODE *c = node->f_child; c != nullptr; c = c->next) {
        EXPECT_EQ(c->parent, node);
        EXPECT_EQ(c->prev, prev);
        EXPECT_EQ(c->kind, (uint32_t)XML_KIND_ELEMENT);
        EXPECT_EQ(c->finished, 1u);
        prev = c;
        expect_consistent(c);
    }
    EXPECT_EQ(node->l_child, prev);
    EXPECT_TRUE(node->f_child == nullptr || node->text == nullptr);   // text or children
}

// Each entry is both the name of a fixture file and the name of the operation element looked for
// under Body, so the two must stay equal.
const char *const k_fixtures[] = {
    "GetSystemDateAndTime", "GetDeviceInformation", "GetCapabilities", "GetProfiles",
    "GetStreamUri", "CreateUsers", "SetSystemDateAndTime", "CreatePullPointSubscription",
};

std::string fixture(const char *name) { return oztest::read_file(oztest::fixture(std::string("foundation/soap/") + name + ".xml")); }

// Gives each test its own directory and log. A failed assertion in SetUp keeps the test body from
// running without a log.
class XmlLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory is changed before log_init so that the log file is created where log_text
        // looks for it.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        ASSERT_EQ(log_init(), 0);
    }
    // Closes the log while dir_ still exists; members are destroyed after TearDown.
    void TearDown() override { log_close(); }
    std::string log_text() { return oztest::read_file(dir_.file("vestrel-1.log")); }
    oztest::TempDir dir_;
};

} // namespace

TEST(Xml, ClientRequestsBuildTheirTree)
{
    for (const char *name : k_fixtures) {
        std::string text = fixture(name);
        ASSERT_FALSE(text.empty()) << name;
        Doc d(text);
        ASSERT_NE(d.root, nullptr) << name;
        EXPECT_STREQ(d.root->name, "s:Envelope");
        EXPECT_EQ(d.root->parent, nullptr);
        // "Body" finds the s:Body element because xml_name_cmp leaves prefixes out, so the test
        // does not depend on the prefix a client chose.
        XML_NODE *op = path(d.root, {"Body", name});
        ASSERT_NE(op, nullptr) << name;
        EXPECT_STREQ(op->name, name);   // no prefix in these requests
        expect_consistent(d.root);
        EXPECT_STREQ(xml_attr_value(d.root, "xmlns:s"), "http://www.w3.org/2003/05/soap-envelope");
    }
}

TEST(Xml, ClientRequestValues)
{
    Doc su(fixture("GetStreamUri"));
    ASSERT_NE(su.root, nullptr);
    // The prefix is ignored on both sides: trt:GetStreamUri finds an element that is written
    // without any prefix.
    XML_NODE *op = path(su.root, {"s:Body", "trt:GetStreamUri"});
    EXPECT_EQ(text_of(path(op, {"StreamSetup", "Stream"})), "RTP-Unicast");
    EXPECT_EQ(text_of(path(op, {"StreamSetup", "Transport", "Protocol"})), "RTSP");
    EXPECT_EQ(text_of(path(op, {"ProfileToken"})), "Profile_1");
    EXPECT_STREQ(xml_attr_value(path(op, {"StreamSetup", "Stream"}), "xmlns"), "http://www.onvif.org/ver10/schema");

    // Entity references stay as they were written.
    Doc cu(fixture("CreateUsers"));
    XML_NODE *user = path(cu.root, {"Body", "CreateUsers", "User"});
    EXPECT_EQ(text_of(path(user, {"Password"})), "p&lt;w&amp;");
    EXPECT_EQ(text_of(path(user, {"tt:UserLevel"})), "Operator");
    XML_NODE *pw = path(cu.root, {"Header", "Security", "UsernameToken", "Password"});
    // The attribute holds a long URI; its telling part is the fragment, so the test searches for
    // that instead of comparing the whole.
    EXPECT_NE(std::string(xml_attr_value(pw, "Type")).find("#PasswordDigest"), std::string::npos);
}

// The WS-Security digest the client sent is Base64(SHA-1(nonce + created +
// password)): recomputing it from the parsed values ties parser, base64 and
// SHA-1 to a real peer.
TEST(Xml, UsernameTokenDigestOfTheClient)
{
    for (const char *name : {"GetDeviceInformation", "GetStreamUri", "CreateUsers"}) {
        Doc d(fixture(name));
        XML_NODE *tok = path(d.root, {"Header", "Security", "UsernameToken"});
        ASSERT_NE(tok, nullptr) << name;
        std::string nonce64 = text_of(xml_node_get(tok, "Nonce"));
        std::string created = text_of(xml_node_get(tok, "Created"));
        std::string sent = text_of(xml_node_get(tok, "Password"));
        unsigned char nonce[64];
        // The digest covers the decoded nonce bytes, not their Base64 text, so the nonce has to be
        // decoded first.
        int n = base64_decode(nonce64.c_str(), (int)nonce64.size(), nonce, sizeof(nonce));
        ASSERT_GT(n, 0);
        // The nonce is added with its length since it may contain zero bytes. Created goes in as
        // the text that was sent, because another spelling of the same time would give another
        // hash.
        std::string input = std::string((char *)nonce, n) + created + "secret";
        unsigned char dg[20];
        sha1_digest(input.data(), (uint32_t)input.size(), dg);
        // Twenty digest bytes become 28 Base64 characters, which leaves ample room for the NUL.
        char out[64];
        base64_encode(dg, 20, out, sizeof(out));
        EXPECT_EQ(sent, out) << name;
    }
}

TEST(Xml, WriteBufRoundTrip)
{
    for (const char *name : k_fixtures) {
        Doc d(fixture(name));
        ASSERT_NE(d.root, nullptr);
        // The computed size is an upper bound that includes the terminator, so the length written
        // must come out strictly below it.
        int need = xml_calc_buf_len(d.root);
        std::vector<char> out(need);
        int n = xml_write_buf(d.root, out.data(), need);
        ASSERT_GT(n, 0) << name;
        EXPECT_LT(n, need);
        // The written text parses into the same tree and writes the same text.
        Doc again(std::string(out.data(), n));
        ASSERT_NE(again.root, nullptr) << name << "\n" << std::string(out.data(), n);
        std::vector<char> out2(need);
        // Equal length and text after a second pass show that the line breaks the writer adds are
        // not taken in as text when its output is parsed.
        EXPECT_EQ(xml_write_buf(again.root, out2.data(), need), n);
        EXPECT_EQ(std::string(out.data(), n), std::string(out2.data(), n));
        // A buffer of exactly n bytes holds the text but not its terminator, and that counts as
        // failure rather than as a cut result.
        EXPECT_EQ(xml_write_buf(d.root, out2.data(), n), -1);   // no room for the NUL
    }
    Doc small("<a x=\"1\"><b>t</b><c/></a>");
    char out[128];
    int n = xml_write_buf(small.root, out, sizeof(out));
    // A line break follows each end tag and also the start tag of an element with children, but
    // not that of b, where it would become part of the text. An element with neither text nor
    // children takes the short form. The four lines take 11 + 10 + 6 + 6 = 33 bytes.
    EXPECT_EQ(std::string(out, n), "<a x=\"1\">\r\n<b>t</b>\r\n<c/>\r\n</a>\r\n");
    EXPECT_EQ(xml_write_buf(nullptr, out, sizeof(out)), -1);
}

TEST(Xml, Grammar)
{
    {
        // The unquoted value ends before "/>", so y is "2" and the element still closes itself.
        Doc d("<a x=\"1\" y=2/>");
        ASSERT_NE(d.root, nullptr);
        EXPECT_STREQ(xml_attr_value(d.root, "x"), "1");
        EXPECT_STREQ(xml_attr_value(d.root, "y"), "2");
        EXPECT_EQ(d.root->text, nullptr);
        EXPECT_EQ(d.root->f_attr->kind, (uint32_t)XML_KIND_ATTR);
        EXPECT_EQ(d.root->f_attr->text_len, 1u);
    }
    {
        Doc d("<s:Envelope><s:Body><tds:GetUsers/></s:Body></s:Envelope>");
        XML_NODE *op = path(d.root, {"Body", "GetUsers"});
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(xml_name_cmp(op->name, "GetUsers"), 0);
        EXPECT_EQ(op->parent->parent, d.root);
    }
    struct Case { const char *doc; const char *text; } texts[] = {
        {"<a>  hello </a>", "hello "},                      // leading blanks dropped, trailing kept
        {"<a><![CDATA[x>y]]></a>", "x>y"},
        {"<a>&lt;</a>", "&lt;"},
        {"<?xml version=\"1.0\"?>\n<!-- c --><a>v</a>", "v"},
        {"<a>v</A>", "v"},                                  // end tags compare without case
        {"<a k='1'>v</a >", "v"},
        {"\n\t<a>\r\n v\r\n</a>", "v\r\n"},
    };
    for (const Case &c : texts) {
        Doc d(c.doc);
        ASSERT_NE(d.root, nullptr) << c.doc;
        EXPECT_EQ(text_of(d.root), c.text) << c.doc;
    }
    Doc ap("<a k='1' b = \"x y>z\" lone/>");
    ASSERT_NE(ap.root, nullptr);
    // Since an apostrophe does not open a value, it stays in the result, and a blank between two
    // apostrophes would not be protected.
    EXPECT_STREQ(xml_attr_value(ap.root, "k"), "'1'");   // apostrophes are ordinary characters
    // Inside double quotes neither a blank nor '>' ends anything, and blanks around '=' are
    // skipped.
    EXPECT_STREQ(xml_attr_value(ap.root, "b"), "x y>z");
    // A name without '=' leaves no attribute behind and does not spoil the rest of the tag.
    EXPECT_EQ(xml_attr_get(ap.root, "lone"), nullptr);

    Doc cm("<a><!-- one --><b>1</b><!-- two --><b>2</b><c>3</c></a><!-- after -->");
    XML_NODE *b = xml_node_get(cm.root, "b");
    ASSERT_NE(b, nullptr);
    // The comment between the two b elements makes no node, so they are direct neighbours. The
    // next call meets c and ends the run.
    EXPECT_EQ(text_of(xml_node_next_same(b)), "2");
    EXPECT_EQ(xml_node_next_same(xml_node_next_same(b)), nullptr);
}

// What is dropped is the part up to the first colon, on both sides. "a:b:c" becomes "b:c" and
// equals "x:b:c", but the second argument "b:c" itself shrinks to "c" and so differs.
TEST(Xml, NameCompare)
{
    struct Case { const char *a, *b; bool equal; } cases[] = {
        {"tds:Name", "tt:name", true}, {"tds:Name", "Name", true}, {"NAME", "name", true},
        {"a:b:c", "x:b:c", true}, {"a:b:c", "b:c", false}, {"tds:Name", "tds:Names", false}, {"x:Name", "Other", false},
        {"", "", true}, {"Name", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xml_name_cmp(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
}

TEST_F(XmlLogTest, MalformedInputIsRefused)
{
    // The reason is logged (the first time: what a peer sends is limited).
    Doc mismatch("<a>v</b>");
    EXPECT_EQ(mismatch.root, nullptr);
    // The stack name is the innermost element still open, here a, and the end tag's name is b. The
    // messages are compared with their line ends, so a change of wording in the parser must be
    // matched here.
    EXPECT_NE(log_text().find("parse_element_end, cur name[b] != stack name[a]!!!\r\n"), std::string::npos);
    EXPECT_NE(log_text().find("xxx_zxml_parse, err[-1]\r\n"), std::string::npos);
    const char *bad[] = {
        "<a>text<b/></a>",            // text followed by a child
        "<a><b/>text</a>",            // a child followed by text
        "<a><![CDATA[x<y]]></a>",     // CDATA holding '<'
        "<a><![CDATA[xy]></a>",       // CDATA not closed
        "<a><b></a></b>",
        "<a>",
        "<a x=\"1></a>",
        "<a><!-- never closed </a>",
        "text",
        "<>",
        "</a>",
        "<a/>trailing is not read but <a> is fine",   // stops after the root: accepted below
        "<a></a",
        "",
    };
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
        Doc d(bad[i]);
        // Row 11 is the one accepted document, since parsing stops when the root closes. The index
        // is tied to the table: a row put in before it shifts it.
        if (i == 11) {
            EXPECT_NE(d.root, nullptr) << bad[i];
            continue;
        }
        EXPECT_EQ(d.root, nullptr) << bad[i];
    }
}

// Every truncation of a real request fails cleanly (the partial tree freed:
// the ASan build checks for leaks).
TEST(Xml, TruncatedRequestsFail)
{
    for (const char *name : k_fixtures) {
        std::string text = fixture(name);
        // The position just after the last character that is not a blank. A cut beyond it would
        // lose trailing line ends alone and leave a complete document.
        size_t end = text.find_last_not_of(" \r\n") + 1;
        // Runs from no text at all up to the request without its final '>'.
        for (size_t n = 0; n < end; n++) {
            Doc d(text.substr(0, n));
            EXPECT_EQ(d.root, nullptr) << name << " cut at " << n;
        }
    }
}

TEST(Xml, DepthAndAttributeLimits)
{
    // Builds depth start tags, one x and as many end tags, so the text sits in the innermost
    // element and depth is the number of elements open at once.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++)
            s += "<e>";
        s += "x";
        for (int i = 0; i < depth; i++)
            s += "</e>";
        return s;
    };
    {
        Doc ok(nested(1023));
        ASSERT_NE(ok.root, nullptr);
        // Counting starts at 1 for the root, so 1023 nested elements give 1023 and not 1022.
        int depth = 1;
        for (XML_NODE *n = ok.root; n->f_child != nullptr; n = n->f_child)
            depth++;
        EXPECT_EQ(depth, 1023);
    }
    // One level more than the accepted 1023 is refused, which puts the limit exactly between the
    // two.
    Doc deep(nested(1024));
    EXPECT_EQ(deep.root, nullptr);
    // Far past the limit the outcome must be the same refusal, not a crash from deep nesting.
    Doc very_deep(nested(100000));
    EXPECT_EQ(very_deep.root, nullptr);

    std::string attrs = "<a";
    for (int i = 1; i <= 100; i++)
        attrs += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    attrs += "/>";
    Doc d(attrs);
    ASSERT_NE(d.root, nullptr);
    int count = 0;
    for (XML_ATTR *a = d.root->f_attr; a != nullptr; a = a->next)
        count++;
    // The hundredth attribute is dropped without refusing the document: k99 is still found and
    // k100 is not.
    EXPECT_EQ(count, 99);
    EXPECT_STREQ(xml_attr_value(d.root, "k99"), "99");
    EXPECT_EQ(xml_attr_get(d.root, "k100"), nullptr);
}

// Random damage to real requests: never a crash, and any tree that comes
// out is consistent and can be written back within its computed size.
TEST(Xml, MutatedRequestsNeverCrash)
{
    // The fixed seed makes the sequence of edits repeatable, so a failing round can be reproduced
    // as long as the fixtures and the order of rng calls stay the same.
    std::mt19937 rng(20241217);
    // The written \0 is a real member of the alphabet. The sizeof minus one below leaves out just
    // the terminator the compiler adds, so NUL bytes can be put into a request too.
    const char alphabet[] = "<>/=\"' \r\n!-[]?:aZ&;\0";
    int parsed = 0;
    for (const char *name : k_fixtures) {
        std::string base = fixture(name);
        for (int round = 0; round < 400; round++) {
            std::string s = base;
            int edits = 1 + (int)(rng() % 4);
            // The erase case can use up the text, and rng() % 0 would be undefined, so an empty
            // string ends the edits.
            for (int e = 0; e < edits && !s.empty(); e++) {
                size_t pos = rng() % s.size();
                char c = alphabet[rng() % (sizeof(alphabet) - 1)];
                switch (rng() % 3) {
                case 0: s[pos] = c; break;
                case 1: s.insert(s.begin() + (long)pos, c); break;
                // Removes one to eight characters; erase stops at the end of the string when fewer
                // are left.
                default: s.erase(pos, 1 + rng() % 8); break;
                }
            }
            Doc d(s);
            if (d.root != nullptr) {
                parsed++;
                // A damaged tree may have odd names or texts, but the size computed for it must
                // still be enough for the writer.
                int need = xml_calc_buf_len(d.root);
                std::vector<char> out(need);
                EXPECT_GE(xml_write_buf(d.root, out.data(), need), 0);
            }
        }
    }
    // Without this the test would pass even if every damaged request were refused and the writer
    // were not reached.
    EXPECT_GT(parsed, 0);
}

TEST(Xml, LookupsAndTexts)
{
    Doc d("<r><x:Name>a</x:Name><Name>b</Name><e></e><list><i>1</i><i>2</i><j/></list>"
          "<p><q k=\"v\">t</q></p></r>");
    ASSERT_NE(d.root, nullptr);
    // The prefix is ignored, so the first child, x:Name, matches before the plain Name.
    EXPECT_EQ(text_of(xml_node_get(d.root, "name")), "a");
    // Case is still ignored in this mode: "name" skips x:Name and finds Name, and "X:NAME" finds
    // x:Name.
    EXPECT_EQ(text_of(xml_node_find(d.root, "name", XML_NAMES_WHOLE)), "b") << "the prefix is part of the name";
    EXPECT_EQ(text_of(xml_node_find(d.root, "X:NAME", XML_NAMES_WHOLE)), "a");
    EXPECT_EQ(xml_child_text(d.root, "e"), nullptr) << "an element without text has none";
    EXPECT_EQ(xml_child_text(d.root, "missing"), nullptr);
    EXPECT_EQ(xml_child_text(nullptr, "e"), nullptr);
    EXPECT_STREQ(xml_path_text(d.root, "p/q"), "t");
    // A last step that starts with '@' names an attribute of the element reached so far. If an
    // earlier step finds nothing, as with p/none, the result is null.
    EXPECT_STREQ(xml_path_text(d.root, "p/q/@k"), "v");
    EXPECT_EQ(xml_path_text(d.root, "p/none/@k"), nullptr);
    EXPECT_EQ(xml_node_path(d.root, ""), d.root);
    XML_NODE *i = xml_node_get(xml_node_get(d.root, "list"), "i");
    ASSERT_NE(xml_node_next_same(i), nullptr);
    EXPECT_EQ(xml_node_next_same(xml_node_next_same(i)), nullptr) << "the run ends at j";
}

// Numeric references become UTF-8: 233 gives the two bytes C3 A9 and 263A gives three. References
// with an unknown name, no digits, the value 0, a value above 10FFFF or no ';' stay as written.
TEST(Xml, DecodeText)
{
    struct { const char *in; int size; const char *out; } rows[] = {
        {"a&amp;b&lt;c&gt;&quot;&apos;", 64, "a&b<c>\"'"},
        {"&#65;&#x42;&#X43;", 64, "ABC"},
        {"&#233;&#x263A;", 64, "\xC3\xA9\xE2\x98\xBA"},
        {"&bogus; &#; &#0; &#x110000; &#12", 64, "&bogus; &#; &#0; &#x110000; &#12"},
        {"ab\xC3\xA9", 4, "ab"},            // the cut never splits a character
        {"a&#x263A;", 3, "a"},
        {"abc", 1, ""},
        {nullptr, 8, ""},
    };
    for (const auto &r : rows) {
        char out[64];
        // The size includes the NUL. With 4, three bytes are usable, and "ab" plus a two-byte
        // character would need four, so the whole character is left out.
        int n = xml_decode_text(out, r.size, r.in);
        EXPECT_STREQ(out, r.out) << (r.in ? r.in : "(null)");
        // The result counts bytes, not characters: one character such as 263A counts as three.
        EXPECT_EQ(n, (int)strlen(r.out));
    }
}

// ---- typed reads with ranges and the option-table reader -------------------------

namespace {

TEST(XmlOption, NumbersHeldToTheirRange)
{
    // The fields are mode, lower end, upper end and substitute. With 1 to 10 both ends belong to
    // the range, so 10 is taken while 0 and 11 are refused. HUGE_VAL leaves the last range open
    // upwards, so 44100 passes.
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
        // The same start value serves both reads. An absent or refused number must leave it at 99,
        // whereas "x" counts as given and stores 0.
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
    // 4294967297 is one more than 2^32, so 1 remains after the cut.
    EXPECT_EQ(xml_read_int("4294967297", &i, nullptr), 1) << "cut to 32 bits as atoi does";
    EXPECT_EQ(i, 1);

    // The null name ends the list, since the table carries no count.
    const xml_enum_name names[] = {{"Low", 1}, {"High", 2}, {nullptr, 0}};
    // The 1 is the value given to names that are not listed, so "middle" reads as Low. The last
    // member is the text for unlisted values; when it is null, the name belonging to that 1 is
    // used.
    const xml_enum levels = {names, 1, nullptr}, named_other = {names, 1, "Other"};
    EXPECT_EQ(xml_enum_value(&levels, "HIGH"), 2);
    EXPECT_EQ(xml_enum_value(&levels, "middle"), 1);
    EXPECT_STREQ(xml_enum_text(&levels, 2), "High");
    EXPECT_STREQ(xml_enum_text(&levels, 7), "Low") << "the name of the unknown value";
    EXPECT_STREQ(xml_enum_text(&named_other, 7), "Other");
}

// Three characters and the NUL fit, which the cut of sub.text below relies on.
struct Item {
    char text[4];
};

// The option tables write here through offsetof, so the fields must stay plain data. The count of
// items is kept in the record itself, by the two callbacks below.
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

// Called for room before an item is read. It does not change count, as it is not yet known whether
// the item will be taken; null means that the array is full.
void *next_item(void *owner, XML_NODE *, void *)
{
    Rec *r = static_cast<Rec *>(owner);
    return r->count < 3 ? &r->items[r->count] : nullptr;
}

// Completes next_item: count grows by taken, so a rejected item leaves no gap in the array.
int end_item(void *owner, void *, int taken)
{
    static_cast<Rec *>(owner)->count += taken;
    return 1;
}

// XO_REQUIRED makes an item without text fail its own table, which is how the bare <item/> below
// comes to be skipped. The blank last row ends the table.
const xml_option item_rows[] = {
    {.name = "", .type = XO_TEXT, .flags = XO_REQUIRED, .offset = 0, .size = sizeof(Item::text)},
    {},
};
const xml_list items = {item_rows, 0, next_item, end_item, nullptr, nullptr};

const xml_option sub_rows[] = {
    {.name = "text", .type = XO_TEXT, .offset = offsetof(Item, text), .size = sizeof(Item::text)},
    {},
};

// One argument supplies both the offset and the size, so a row cannot pair one field's place with
// another's length.
#define AT(f) .offset = offsetof(Rec, f), .size = sizeof(Rec::f)

// The order of the rows matters. name stores its default before must overwrites the same field,
// and after comes behind must, so that a missing must keeps it from running. sw and flag share
// bits, each with its own mask.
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

TEST(XmlOption, TableRules)
{
    // Since port starts at 0, an expected 0 means that no row wrote it: the empty port element
    // hides old_port and its 99 without storing a number. In the clamped case 70000 becomes 65535,
    // and the second port with 5 is not looked at.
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
        // A fresh zeroed record for each case keeps the values and bits of one document out of the
        // next.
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
    // Set against the expected result, so that a row that wrote nothing would be noticed.
    r.off = 1;
    ASSERT_EQ(xml_options_read(d.root, &r, rows, XML_NAMES_LOCAL), 1);
    EXPECT_STREQ(r.secret, "abc");
    // Only the low 16 bits of 65537 are kept, which is 1; without a range nothing is clamped.
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.on, 1);
    EXPECT_EQ(r.off, 0) << "a bool without text is false";
    EXPECT_EQ(r.fixed, 1) << "unless the row has a default";
    EXPECT_EQ(r.bits, 0x3u);
    // a&amp;bcd is decoded to a&bcd first and then cut to three characters. Cutting first would
    // have split the reference.
    EXPECT_STREQ(r.sub.text, "a&b") << "decoded and cut to the field";
    EXPECT_EQ(r.secs, 90);
    // The run: exact names only, up to the first other name; the item
    // without text is skipped.
    EXPECT_EQ(r.count, 3);
    // x and y fill slots 0 and 1; the empty item is offered slot 2 but does not keep it, so z
    // takes it. Item differs in case and ends the run before v.
    EXPECT_STREQ(r.items[2].text, "z");

    Doc too_long("<r><secret>abcd</secret><must>m</must></r>");
    Rec s{};
    // abc above fits its four bytes exactly, and one letter more fails the whole read. Without
    // XO_WHOLE the field would hold a shortened value that looks valid.
    EXPECT_EQ(xml_options_read(too_long.root, &s, rows, XML_NAMES_LOCAL), 0) << "a cut secret is refused";
    EXPECT_STREQ(s.secret, "");
}

TEST(XmlOption, NameRules)
{
    const xml_option one[] = {{.name = "port", .type = XO_INT, AT(port)}, {}};
    Doc d("<r><tt:port>5</tt:port></r>");
    // Two zeroed records, so that the reads cannot influence each other and 0 stands for a row
    // that matched nothing.
    Rec local{}, whole{};
    xml_options_read(d.root, &local, one, XML_NAMES_LOCAL);
    xml_options_read(d.root, &whole, one, XML_NAMES_WHOLE);
    EXPECT_EQ(local.port, 5);
    EXPECT_EQ(whole.port, 0) << "tt:port is not port when the prefix counts";
}

} // namespace
