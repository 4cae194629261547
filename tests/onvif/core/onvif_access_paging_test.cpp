// Paging of the access-control lists: by reference (with Limit, the reply
// maximum and StartReference), by position with filters, the run of Token
// elements of a request and the copies a list reply is written from.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "onvif/core/onvif_access_paging.h"
#include "onvif/schema/onvif_schema_credential.h"

namespace {

// The paging calls see nodes only as untyped pointers, so they are told at which byte offset the
// token lies.
const size_t k_area_token = offsetof(onvif_AreaNode, Area.token);

// A list of areas "A0".."A<n-1>" in order.
struct area_list {
    std::vector<onvif_AreaNode> nodes;
    // The vector gets its full size before the nodes are linked, because growing it later would
    // move them and leave the next pointers dangling. The last node ends the list with null.
    explicit area_list(int n) : nodes(n)
    {
        for (int i = 0; i < n; i++) {
            memset(&nodes[i], 0, sizeof(nodes[i]));
            snprintf(nodes[i].Area.token, sizeof(nodes[i].Area.token), "A%d", i);
            nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
        }
    }
    const void *head() const { return nodes.empty() ? nullptr : &nodes[0]; }
};

// The tokens of a span, comma-separated, then "|" and the next reference.
std::string page_of(const area_list &l, const onvif_page_request &req, int max, int *rc)
{
    // The span is read below whatever the call returned, so a refused request has to leave its
    // count at 0; the error cases expect just "|".
    onvif_page_span span;
    *rc = onvif_page_by_reference(l.head(), k_area_token, &req, max, &span);
    std::string out;
    const onvif_AreaNode *n = (const onvif_AreaNode *)span.first;
    for (int i = 0; i < span.count; i++, n = n->next)
        out += (i ? "," : "") + std::string(n->Area.token);
    uint32_t flags = 0;
    // Starts with old text to show that the call empties the reference when no entry follows. Flag
    // and text must agree: both set or both empty.
    char ref[100] = "stale";
    onvif_page_next_reference(&span, k_area_token, &flags, 0x1, ref, sizeof(ref));
    EXPECT_EQ(flags != 0, ref[0] != '\0');
    return out + "|" + ref;
}

// Null means the element is not given and leaves its flag clear. An empty start string still sets
// 0x2, so it counts as given and has to match a token.
onvif_page_request request(const char *limit, const char *start)
{
    onvif_page_request r{};
    if (limit) {
        r.flags |= 0x1;
        r.Limit = atoi(limit);
    }
    if (start) {
        r.flags |= 0x2;
        str_copy(r.StartReference, start);
    }
    return r;
}

// Parses a request body; the tree lives as long as the holder.
struct xml_doc {
    std::string text;
    XML_NODE *root = nullptr;
    // The parser works on the member's own buffer, so nodes that point into the text stay valid
    // until the destructor frees the tree.
    explicit xml_doc(const std::string &t) : text(t) { root = xxx_zxml_parse(text.data(), (int)text.size()); }
    ~xml_doc() { xml_node_free(root); }
};

} // namespace

TEST(AccessPaging, ByReference)
{
    // The smaller of Limit and max wins: Limit 20 with max 10 gives A0 to A9 and A10 as the next
    // reference. A max of 0 means no maximum. A Limit below 1 acts as 1, so -5 from A2 yields A2
    // and then A3. The start entry itself belongs to the page.
    struct { int size; const char *limit; const char *start; int max; const char *want; int rc; } cases[] = {
        {12, nullptr, nullptr, 10, "A0,A1,A2,A3,A4,A5,A6,A7,A8,A9|A10", 0},
        {12, nullptr, "A10", 10, "A10,A11|", 0},
        {12, "10", nullptr, 0, "A0,A1,A2,A3,A4,A5,A6,A7,A8,A9|A10", 0},
        {12, "20", nullptr, 10, "A0,A1,A2,A3,A4,A5,A6,A7,A8,A9|A10", 0},
        {12, nullptr, nullptr, 0, "A0,A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11|", 0},
        {5, "3", nullptr, 10, "A0,A1,A2|A3", 0},
        {5, "3", "A3", 10, "A3,A4|", 0},          // Limit reached with the last entry: no reference
        {5, "0", nullptr, 10, "A0|A1", 0},
        {5, "-5", "A2", 10, "A2|A3", 0},
        {5, "0", "A4", 10, "A4|", 0},
        {0, nullptr, nullptr, 10, "|", 0},        // empty list, nothing asked
        {0, nullptr, "A0", 10, "|", ONVIF_ERR_InvalidStartReference},
        {5, "2", "a1", 10, "|", ONVIF_ERR_InvalidStartReference},   // tokens compare exactly
        {5, nullptr, "", 10, "|", ONVIF_ERR_InvalidStartReference},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("size ") + std::to_string(c.size) + " limit " + (c.limit ? c.limit : "-") +
                     " start " + (c.start ? c.start : "-"));
        area_list l(c.size);
        int rc = 1;
        EXPECT_EQ(page_of(l, request(c.limit, c.start), c.max, &rc), c.want);
        EXPECT_EQ(rc, c.rc);
    }
}

TEST(AccessPaging, PageRequestFromXml)
{
    // The number is read past the leading blank and up to the x, giving -7. The value is kept as
    // sent; raising it to 1 is left to the paging step.
    xml_doc d("<GetAreaList><Limit> -7x</Limit><StartReference>Area&amp;1</StartReference></GetAreaList>");
    onvif_page_request r;
    onvif_read_page_request(d.root, &r);
    EXPECT_EQ(r.flags, 0x3u);
    EXPECT_EQ(r.Limit, -7);
    EXPECT_STREQ(r.StartReference, "Area&1");   // decoded, as the records' tokens are

    // r still holds flags 0x3 from the request above, so the reader has to clear them. The second
    // Limit is not used in place of the empty first one.
    xml_doc e("<GetAreaList><Limit/><StartReference></StartReference><Limit>4</Limit></GetAreaList>");
    onvif_read_page_request(e.root, &r);
    EXPECT_EQ(r.flags, 0u);   // elements without text are not given

    // Too large for an int, so it is held at the largest one instead of wrapping.
    xml_doc big("<GetAreaList><Limit>99999999999</Limit></GetAreaList>");
    onvif_read_page_request(big.root, &r);
    EXPECT_EQ(r.Limit, 2147483647);
    onvif_read_page_request(nullptr, &r);
    EXPECT_EQ(r.flags, 0u);
}

TEST(AccessPaging, CopiesArePageOrderAndEndTheList)
{
    area_list l(6);
    onvif_page_span span;
    // Selects A2, A3 and A4 out of six. In the source A4 links on to A5, so the last copy needs
    // its own null link or the walk below would run past the page.
    onvif_page_request r = request("3", "A2");
    ASSERT_EQ(onvif_page_by_reference(l.head(), k_area_token, &r, 10, &span), 0);
    // Starts nonzero, so the check shows that the call itself reported success.
    int err = 1;
    onvif_AreaNode *copy = (onvif_AreaNode *)onvif_page_copy(&span, sizeof(onvif_AreaNode), &err);
    ASSERT_EQ(err, 0);
    std::string got;
    for (onvif_AreaNode *n = copy; n; n = n->next) {
        EXPECT_NE(n, &l.nodes[2]);
        got += std::string(n->Area.token) + ";";
    }
    EXPECT_EQ(got, "A2;A3;A4;");
    onvif_page_free_copies(copy);

    onvif_page_span empty{};
    // An empty span also gives null, so callers must look at err to tell an empty page from a
    // failed copy.
    EXPECT_EQ(onvif_page_copy(&empty, sizeof(onvif_AreaNode), &err), nullptr);
    EXPECT_EQ(err, 0);
}

namespace {

// A white list whose entries are "v0".."v<n-1>"; the listed positions carry
// FormatType "GUID", the others "WIEGAND26".
struct id_list {
    std::vector<onvif_CredentialIdentifierItem> items;
    // The positions in guid index the items directly, so each must be below n.
    id_list(int n, std::vector<int> guid) : items(n)
    {
        for (int i = 0; i < n; i++) {
            memset(&items[i], 0, sizeof(items[i]));
            snprintf(items[i].Value, sizeof(items[i].Value), "v%d", i);
            str_copy(items[i].Type.FormatType, "WIEGAND26");
            items[i].next = i + 1 < n ? &items[i + 1] : nullptr;
        }
        for (int g : guid)
            str_copy(items[g].Type.FormatType, "GUID");
    }
};

// Runs one page through onvif_page_by_position, with pass choosing the entries and take collecting
// their values. ref is read only when flag 0x1 is set, since it holds no defined text otherwise.
std::string position_page(const id_list &l, const onvif_page_request &req, const char *format)
{
    std::string out;
    uint32_t flags = 0;
    char ref[100];
    auto pass = [format](const void *n) {
        return !format || strcmp(((const onvif_CredentialIdentifierItem *)n)->Type.FormatType, format) == 0;
    };
    // Returning 0 tells the pager to go on; another value ends the walk, as
    // ByPositionStopsOnTakeFailure shows.
    auto take = [&out](const void *n) {
        out += std::string(((const onvif_CredentialIdentifierItem *)n)->Value) + ",";
        return 0;
    };
    EXPECT_EQ(onvif_page_by_position(l.items.empty() ? nullptr : &l.items[0], &req, pass, take, &flags, 0x1, ref,
                                     sizeof(ref)),
              0);
    return out + "|" + ((flags & 0x1) ? ref : "");
}

} // namespace

TEST(AccessPaging, ByPosition)
{
    // Positions count list entries, not matches. With GUID at 1 and 3, limit 1 and start 2, v2 is
    // skipped and v3 taken; the next position is 4 if the list has five entries, and absent if it
    // has four. A start past the end, such as 7, gives an empty page and no error, unlike an
    // unknown reference. Text is read as far as it is a number, so " +3z" is 3 and "abc" is 0.
    struct { int size; std::vector<int> guid; const char *limit; const char *start; const char *format; const char *want; }
    cases[] = {
        {5, {}, "2", nullptr, nullptr, "v0,v1,|2"},
        {5, {}, "2", "2", nullptr, "v2,v3,|4"},
        {5, {}, "2", "4", nullptr, "v4,|"},
        {5, {}, "2", "7", nullptr, "|"},
        {5, {}, "2", "-3", nullptr, "v0,v1,|2"},        // a negative position reads as the head
        {5, {}, "1", " +3z", nullptr, "v3,|4"},
        {5, {}, "1", "abc", nullptr, "v0,|1"},
        {5, {}, "0", nullptr, nullptr, "v0,|1"},
        {5, {}, nullptr, nullptr, nullptr, "v0,v1,v2,v3,v4,|"},
        {5, {1, 3}, "1", nullptr, "GUID", "v1,|2"},
        {5, {1, 3}, "1", "2", "GUID", "v3,|4"},         // the following entry counts whatever the filter
        {4, {1, 3}, "1", "2", "GUID", "v3,|"},
        {5, {1, 3}, nullptr, nullptr, "GUID", "v1,v3,|"},
        {0, {}, "2", nullptr, nullptr, "|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("limit ") + (c.limit ? c.limit : "-") + " start " + (c.start ? c.start : "-"));
        id_list l(c.size, c.guid);
        EXPECT_EQ(position_page(l, request(c.limit, c.start), c.format), c.want);
    }
}

TEST(AccessPaging, ByPositionStopsOnTakeFailure)
{
    id_list l(5, {});
    onvif_page_request r = request(nullptr, nullptr);
    uint32_t flags = 0;
    char ref[100];
    int taken = 0;
    // Fails on the second entry, v1. The error must come back unchanged, and v2 to v4 must not be
    // offered. The null filter lets every entry pass.
    auto take = [&taken](const void *) { return ++taken == 2 ? ONVIF_ERR_OutofMemory : 0; };
    EXPECT_EQ(onvif_page_by_position(&l.items[0], &r, nullptr, take, &flags, 0x1, ref, sizeof(ref)),
              ONVIF_ERR_OutofMemory);
    EXPECT_EQ(taken, 2);
}

TEST(AccessPaging, TokenRun)
{
    // Builds n tokens cycling through A0, A1 and A2, so ten tokens contain repeats, and these
    // count separately. The leading Other element has to be skipped to reach the run.
    auto body = [](int n, const char *tail) {
        std::string s = "<tac:GetAreas xmlns:tac=\"x\"><Other>z</Other>";
        for (int i = 0; i < n; i++)
            s += "<tac:Token>A" + std::to_string(i % 3) + "</tac:Token>";
        return s + tail + "</tac:GetAreas>";
    };
    // The list holds ten tokens. With eleven, the strict reader fails, while the other keeps the
    // first ten and reports 10.
    struct { int tokens; const char *tail; bool strict; int want; } cases[] = {
        {10, "", true, 10},
        {11, "", true, ONVIF_ERR_TooManyItems},
        {11, "", false, 10},
        {3, "<Token></Token><Token>A2</Token>", true, 3},   // an empty Token ends the run
        {2, "<Limit>1</Limit><Token>A2</Token>", true, 2},  // so does any other element
        {0, "", true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tokens);
        xml_doc d(body(c.tokens, c.tail));
        onvif_TokenList list;
        EXPECT_EQ(onvif_read_token_list(d.root, c.strict, &list), c.want);
        // Error codes are negative, and after an error the list must be empty. It is not
        // initialised above, so the reader has to blank the unused entries too.
        int kept = c.want < 0 ? 0 : c.want;
        for (int i = 0; i < ONVIF_AC_MAX_LIMIT; i++)
            EXPECT_EQ(list.Token[i][0] != '\0', i < kept) << i;
    }

    // An overlong token is cut to 99 characters plus the terminator, not refused.
    std::string long_token(150, 'x');
    xml_doc d("<GetAreas><Token>" + long_token + "</Token></GetAreas>");
    onvif_TokenList list;
    EXPECT_EQ(onvif_read_token_list(d.root, true, &list), 1);
    EXPECT_EQ(strlen(list.Token[0]), 99u);
}

TEST(AccessPaging, SelectByTokensKeepsRequestOrder)
{
    area_list l(4);
    onvif_TokenList list{};
    // The unknown token is passed over and the repeated one selected twice, so four tokens give
    // three records: A3, A1, A3.
    const char *tokens[] = {"A3", "nope", "A1", "A3"};
    for (int i = 0; i < 4; i++)
        str_copy(list.Token[i], tokens[i]);
    const void *out[10];
    ASSERT_EQ(onvif_select_by_tokens(&list, l.head(), k_area_token, out, 10), 3);
    EXPECT_EQ(out[0], &l.nodes[3]);
    EXPECT_EQ(out[1], &l.nodes[1]);
    EXPECT_EQ(out[2], &l.nodes[3]);
    // The last argument is the room in out, so the selection stops after the first match.
    EXPECT_EQ(onvif_select_by_tokens(&list, l.head(), k_area_token, out, 1), 1);
}
