/*
 * Turns XML text into a tree of nodes, and offers lookup, printing and entity decoding for it. The
 * parser walks the buffer once, writes terminators into it and reports start, text and end events;
 * the xml_node_* callbacks build the tree from these through one shared "current node" pointer.
 * Names and texts of a parsed tree point into the caller's buffer, so the buffer has to outlive
 * the tree and must not be reused meanwhile. Entities stay undecoded in the tree; xml_decode_text
 * resolves them on a copy.
 */
#include "foundation/xml.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/log.h"
#include "foundation/str_util.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skip_blanks(XML_PARSE_CTX *ctx)
{
    while (ctx->cur < ctx->end && is_blank(*ctx->cur))
        ctx->cur++;
}

// Compares the remaining length first, so memcmp does not read past end; p must not lie behind
// ctx->end.
bool starts(const XML_PARSE_CTX *ctx, const char *p, const char *lit)
{
    size_t n = strlen(lit);
    return (size_t)(ctx->end - p) >= n && memcmp(p, lit, n) == 0;
}

// First occurrence of lit in [from, end), or null.
char *find(const XML_PARSE_CTX *ctx, char *from, const char *lit)
{
    size_t n = strlen(lit);
    for (char *p = from; p + n <= ctx->end; p++)
        if (memcmp(p, lit, n) == 0)
            return p;
    return nullptr;
}

// The index is raised before the store, so slot 0 stays unused and top == 0 means that no element
// is open. At most XML_MAX_STACK_DEPTH - 1 elements can be open at once.
int push(XML_PARSE_CTX *ctx, const char *name)
{
    if (ctx->top + 1 >= XML_MAX_STACK_DEPTH)
        return -1;
    ctx->stack[++ctx->top] = name;
    return 0;
}

void emit_start(XML_PARSE_CTX *ctx, const char *name)
{
    if (ctx->on_start)
        ctx->on_start(ctx->user, name, ctx->attrs);
    // Cleared for the next element, which would otherwise inherit these attributes. A callback has
    // to take the pointers it needs before it returns.
    memset(ctx->attrs, 0, sizeof(ctx->attrs));
}

// The name is popped even when no end callback is set, so nesting checks do not depend on the
// callbacks.
void emit_end_pop(XML_PARSE_CTX *ctx, const char *name)
{
    if (ctx->on_end)
        ctx->on_end(ctx->user, name);
    ctx->top--;
}

// Reads the attributes after a start tag's name. 2 for '>', 3 for "/>", -1.
int parse_attrs(XML_PARSE_CTX *ctx)
{
    int stored = 0;
    for (;;) {
        skip_blanks(ctx);
        if (ctx->cur >= ctx->end)
            return -1;
        if (*ctx->cur == '>') {
            *ctx->cur++ = '\0';
            return 2;
        }
        if (starts(ctx, ctx->cur, "/>")) {
            *ctx->cur = '\0';
            ctx->cur += 2;
            return 3;
        }
        char *name = ctx->cur;
        char *p = name;
        // A single '/' is part of the name; only "/>" ends it.
        while (p < ctx->end && *p != '=' && *p != '>' && !(*p == '/' && p + 1 < ctx->end && p[1] == '>'))
            p++;
        if (p >= ctx->end)
            return -1;
        if (*p != '=') {
            // A word without '=' before the tag's end is dropped.
            ctx->cur = p;
            continue;
        }
        char *ne = p;
        // Drops blanks between the name and '=', so that `id = "5"` gives the name "id".
        while (ne > name && (ne[-1] == ' ' || ne[-1] == '\t' || ne[-1] == '\r' || ne[-1] == '\n'))
            ne--;
        *ne = '\0';
        *p = '\0';
        ctx->cur = p + 1;
        skip_blanks(ctx);
        if (ctx->cur >= ctx->end)
            return -1;
        char *value;
        // Becomes 2 or 3 when an unquoted value runs right up to the tag's end.
        int result = 0;
        if (*ctx->cur == '"') {
            value = ctx->cur + 1;
            char *q = (char *)memchr(value, '"', (size_t)(ctx->end - value));
            if (q == nullptr)
                return -1;
            *q = '\0';
            // Whatever follows the quote, including '>' or "/>", is left for the next pass of the
            // loop.
            ctx->cur = q + 1;
        } else {
            value = ctx->cur;
            char *q = value;
            while (q < ctx->end && !is_blank(*q) && *q != '>' && !(*q == '/' && q + 1 < ctx->end && q[1] == '>'))
                q++;
            if (q >= ctx->end)
                return -1;
            // The terminator of an unquoted value overwrites the character behind it. For `<a
            // b=1>` that is the '>' itself, so the tag's end must be noted in result here; the
            // next pass could no longer see it.
            if (*q == '>') {
                result = 2;
                *q = '\0';
                ctx->cur = q + 1;
            } else if (*q == '/') {
                result = 3;
                *q = '\0';
                ctx->cur = q + 2;
            } else {
                *q = '\0';
                ctx->cur = q + 1;
            }
        }
        // Attributes beyond the limit are still parsed, so the position stays right, but they are
        // not stored. The last pair remains null and marks the end of the list for the callback.
        if (stored < XML_MAX_ATTR_NUM - 1) {
            ctx->attrs[2 * stored] = name;
            ctx->attrs[2 * stored + 1] = value;
            stored++;
        }
        if (result != 0)
            return result;
    }
}

// After '<'. 2: start tag closed by '>', 3: empty element, -1.
int parse_element_start(XML_PARSE_CTX *ctx)
{
    skip_blanks(ctx);
    char *name = ctx->cur;
    char *p = name;
    while (p < ctx->end && !is_blank(*p) && *p != '>' && !(*p == '/' && p + 1 < ctx->end && p[1] == '>'))
        p++;
    // Refuses an empty name as in "<>" and a name that runs into the end of the buffer.
    if (p >= ctx->end || p == name)
        return -1;
    // Pushed before the start event, so an element nested too deeply fails without creating a
    // node.
    if (push(ctx, name) != 0)
        return -1;
    if (*p == '>') {
        *p = '\0';
        ctx->cur = p + 1;
        emit_start(ctx, name);
        return 2;
    }
    if (*p == '/') {
        *p = '\0';
        ctx->cur = p + 2;
        // An empty element gets both events, so a callback sees the same start and end order as
        // for `<a></a>`.
        emit_start(ctx, name);
        emit_end_pop(ctx, name);
        return 3;
    }
    *p = '\0';
    ctx->cur = p + 1;
    int r = parse_attrs(ctx);
    if (r < 0)
        return -1;
    // Sent only after the attributes are read, since the callback receives them together with the
    // name. If they are malformed, no start event is sent at all.
    emit_start(ctx, name);
    if (r == 3)
        emit_end_pop(ctx, name);
    return r;
}

// After "</". 0, or -1.
int parse_element_end(XML_PARSE_CTX *ctx)
{
    // With no open element there is no stack entry to compare the name with.
    if (ctx->top <= 0)
        return -1;
    skip_blanks(ctx);
    char *name = ctx->cur;
    char *p = name;
    while (p < ctx->end && !is_blank(*p) && *p != '>')
        p++;
    if (p >= ctx->end)
        return -1;
    // Remembered because blanks may stand between the name and '>', as in "</a >"; the name is
    // terminated here and not at the '>'.
    char *name_end = p;
    while (p < ctx->end && is_blank(*p))
        p++;
    if (p >= ctx->end || *p != '>')
        return -1;
    *name_end = '\0';
    *p = '\0';
    ctx->cur = p + 1;
    const char *expected = ctx->stack[ctx->top];
    // Letter case is ignored but the prefix counts: "</A>" closes "<a>", while "</x:a>" does not.
    if (strcasecmp(name, expected) != 0) {
        log_fn_limited(LOG_LVL_ERROR, "cur name[%s] != stack name[%s]!!!\r\n", name,
                       expected);
        return -1;
    }
    emit_end_pop(ctx, name);
    return 0;
}

// The content after a start tag closed by '>': blanks, then a child / end
// tag / comment (1: go back to the main loop), or text closed by this
// element's end tag (0), or -1.
int parse_content(XML_PARSE_CTX *ctx)
{
    // Blanks in front of a text are lost here, while those behind it stay part of the text.
    skip_blanks(ctx);
    if (ctx->cur >= ctx->end)
        return -1;
    bool cdata = starts(ctx, ctx->cur, "<![CDATA[");
    // An element closed at once, such as `<a></a>`, leaves here too, so it gets no text event.
    if (*ctx->cur == '<' && !cdata)
        return 1;
    char *text = cdata ? ctx->cur + 9 : ctx->cur;
    char *lt = (char *)memchr(text, '<', (size_t)(ctx->end - text));
    if (lt == nullptr)
        return -1;
    // For `<![CDATA[abc]]></a>` the distance to '<' is 6; taking off the 3 characters of "]]>"
    // leaves the text "abc" with length 3.
    int len = (int)(lt - text);
    if (cdata) {
        if (len < 3 || memcmp(lt - 3, "]]>", 3) != 0)
            return -1;
        len -= 3;
        text[len] = '\0';
    }
    *lt = '\0';
    if (ctx->on_text)
        ctx->on_text(ctx->user, text, len);
    ctx->cur = lt + 1;
    // Text must be followed directly by an end tag; a child element or a comment after text makes
    // the parse fail.
    if (ctx->cur >= ctx->end || *ctx->cur != '/')
        return -1;
    ctx->cur++;
    return parse_element_end(ctx) == 0 ? 0 : -1;
}

} // namespace

// Expects start, end and cur to be set and top to be 0. Each pass handles one comment, end tag or
// start tag. Returns 0 once the root is closed, or when the input ends with nothing open, which
// includes input of blanks only; otherwise -1.
int zxml_parse(XML_PARSE_CTX *ctx)
{
    for (;;) {
        skip_blanks(ctx);
        if (ctx->cur >= ctx->end)
            return ctx->top == 0 ? 0 : -1;
        // Text is accepted only right after a start tag, where parse_content takes it. Text after
        // a child or a comment arrives here and is refused.
        if (*ctx->cur != '<')
            return -1;
        if (starts(ctx, ctx->cur, "<!--")) {
            char *e = find(ctx, ctx->cur + 4, "-->");
            if (e == nullptr)
                return -1;   // a comment that is never closed
            ctx->cur = e + 3;
            continue;
        }
        if (starts(ctx, ctx->cur, "</")) {
            ctx->cur += 2;
            if (parse_element_end(ctx) != 0)
                return -1;
            if (ctx->top == 0)
                return 0;
            continue;
        }
        ctx->cur++;
        int r = parse_element_start(ctx);
        if (r < 0)
            return -1;
        if (r == 3) {
            if (ctx->top == 0)
                return 0;
            // The empty element has already been popped, so parsing goes on in the content of its
            // parent.
            continue;
        }
        int c = parse_content(ctx);
        if (c < 0)
            return -1;
        // Text closed by the root's end tag ends the document, as any other
        // root end does: nothing after it is attached to the tree.
        if (c == 0 && ctx->top == 0)
            return 0;
    }
}

// Parses len bytes of a writable buffer, which needs no terminator, and returns the root. Null
// means failure, but also input without any element. The tree is released with xml_node_free and
// the buffer stays with the caller.
XML_NODE *xxx_zxml_parse(char *buffer, int len)
{
    if (buffer == nullptr || len < 0)
        return nullptr;
    XML_PARSE_CTX *ctx = (XML_PARSE_CTX *)calloc(1, sizeof(XML_PARSE_CTX));
    if (ctx == nullptr)
        return nullptr;
    ctx->start = buffer;
    ctx->end = buffer + len;
    ctx->cur = buffer;
    // Steps over one declaration such as `<?xml version="1.0"?>`, because the main loop has no
    // case for it.
    skip_blanks(ctx);
    if (starts(ctx, ctx->cur, "<?")) {
        char *e = find(ctx, ctx->cur + 2, "?>");
        ctx->cur = e != nullptr ? e + 2 : buffer;
    }
    XML_NODE *cur = nullptr;
    // The three callbacks move cur as elements open and close. After a complete parse it rests on
    // the root, because xml_node_end does not step above a node without a parent.
    ctx->user = &cur;
    ctx->on_start = xml_node_add;
    ctx->on_end = xml_node_end;
    ctx->on_text = xml_node_text;
    int r = zxml_parse(ctx);
    // The tree keeps no pointer into the context; its strings lie in buffer.
    free(ctx);
    if (r < 0) {
        log_fn_limited(LOG_LVL_ERROR, "err[%d]\r\n", r);
        // cur may be any node of the partial tree: free from its root.
        while (cur != nullptr && cur->parent != nullptr)
            cur = cur->parent;
        xml_node_free(cur);
        return nullptr;
    }
    return cur;
}

// Creates a node as last child of the current one and makes it current, so that following text and
// children go to it. Only the pointers to name and attribute strings are stored, hence they must
// stay valid as long as the node.
void xml_node_add(void *user, const char *name, const char **attrs)
{
    XML_NODE **cur = (XML_NODE **)user;
    XML_NODE *node = (XML_NODE *)calloc(1, sizeof(XML_NODE));
    if (node == nullptr) {
        log_fn(LOG_LVL_ERROR, "memory alloc fail!!!\r\n");
        // Keep the partial tree reachable so that it can still be freed:
        // the parse fails (the end events no longer match), and the caller
        // frees from the root.
        return;
    }
    node->name = name;
    node->kind = XML_KIND_ELEMENT;
    XML_NODE *parent = *cur;
    if (parent != nullptr) {
        node->parent = parent;
        // Appending at l_child keeps document order without walking the siblings.
        node->prev = parent->l_child;
        if (parent->l_child != nullptr)
            parent->l_child->next = node;
        else
            parent->f_child = node;
        parent->l_child = node;
    }
    // Stops at the first incomplete pair, or at the limit if the array is full.
    for (int i = 0; attrs != nullptr && i < XML_MAX_ATTR_NUM && attrs[2 * i] != nullptr && attrs[2 * i + 1] != nullptr; i++) {
        XML_ATTR *a = (XML_ATTR *)calloc(1, sizeof(XML_ATTR));
        if (a == nullptr) {
            log_fn(LOG_LVL_ERROR, "memory alloc fail!!!\r\n");
            // The attribute is left out, but the node and its other attributes are kept.
            continue;
        }
        a->kind = XML_KIND_ATTR;
        a->name = attrs[2 * i];
        a->text = attrs[2 * i + 1];
        a->text_len = (uint32_t)strlen(a->text);
        a->prev = node->l_attr;
        if (node->l_attr != nullptr)
            node->l_attr->next = a;
        else
            node->f_attr = a;
        node->l_attr = a;
    }
    *cur = node;
}

// Closes the current node and returns to its parent. The root has none and stays current, which is
// how the parse function gets its result.
void xml_node_end(void *user, const char *)
{
    XML_NODE **cur = (XML_NODE **)user;
    if (*cur == nullptr)
        return;
    (*cur)->finished = 1;
    if ((*cur)->parent != nullptr)
        *cur = (*cur)->parent;
}

// The text is not copied. flags stays 0 from calloc, so xml_node_free leaves this pointer alone.
void xml_node_text(void *user, const char *text, int len)
{
    XML_NODE **cur = (XML_NODE **)user;
    if (*cur == nullptr)
        return;
    (*cur)->text = text;
    (*cur)->text_len = (uint32_t)len;
}

// Iterative so that a deep tree cannot exhaust the stack.
void xml_node_free(XML_NODE *node)
{
    if (node == nullptr)
        return;
    // Takes the node out of its parent's child list first, so a subtree can be freed while the
    // rest of the tree stays usable.
    XML_NODE *parent = node->parent;
    if (parent != nullptr) {
        if (node->prev != nullptr)
            node->prev->next = node->next;
        else
            parent->f_child = node->next;
        if (node->next != nullptr)
            node->next->prev = node->prev;
        else
            parent->l_child = node->prev;
    }
    // With these links cleared the loop below ends at this node and cannot wander into siblings or
    // the former parent.
    node->parent = nullptr;
    node->next = node->prev = nullptr;

    XML_NODE *p = node;
    while (p != nullptr) {
        if (p->f_child != nullptr) {
            p = p->f_child;
            continue;
        }
        // A leaf: free it and go on with its next sibling or its parent.
        for (XML_NODE *a = p->f_attr; a != nullptr;) {
            XML_NODE *n = a->next;
            // Nonzero flags mean that the text was allocated separately and belongs to the
            // attribute; the same holds for nodes below.
            if (a->flags)
                free((void *)a->text);
            free(a);
            a = n;
        }
        XML_NODE *up = p->parent;
        XML_NODE *sib = p->next;
        // The parent's list shrinks from the front. Once its last child is gone, f_child is null
        // and the parent itself counts as a leaf. A root with children A and B is freed in the
        // order A, B, root.
        if (up != nullptr)
            up->f_child = sib;
        if (sib != nullptr)
            sib->prev = nullptr;
        else if (up != nullptr)
            up->l_child = nullptr;
        if (p->flags)
            free((void *)p->text);
        free(p);
        p = sib != nullptr ? sib : up;
    }
}

// Compares without case and ignores a prefix on either side: "s:Body" equals "body" and also
// "x:Body". Two nulls are equal, one null is not. Use the result only as zero or nonzero.
int xml_name_cmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : 1;
    if (strcasecmp(a, b) == 0)
        return 0;
    const char *ca = strchr(a, ':');
    const char *cb = strchr(b, ':');
    return strcasecmp(ca != nullptr ? ca + 1 : a, cb != nullptr ? cb + 1 : b);
}

int xml_name_is(const char *a, const char *b, xml_names rule)
{
    if (rule == XML_NAMES_LOCAL)
        return xml_name_cmp(a, b) == 0;
    // Under the other rule the prefix must match too, and a null never matches, not even another
    // null.
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

XML_NODE *xml_node_get(XML_NODE *parent, const char *name)
{
    return xml_node_find(parent, name, XML_NAMES_LOCAL);
}

// Looks at direct children only and returns the first match in document order.
XML_NODE *xml_node_find(XML_NODE *parent, const char *name, xml_names rule)
{
    if (parent == nullptr || name == nullptr)
        return nullptr;
    for (XML_NODE *c = parent->f_child; c != nullptr; c = c->next)
        if (c->name != nullptr && xml_name_is(c->name, name, rule))
            return c;
    return nullptr;
}

// Follows child names separated by '/', with '@' for an attribute: "a/b/@id" goes to child a, its
// child b, then b's attribute id. Prefixes are ignored at each step. A step without a match gives
// null, and an empty path gives the start node.
XML_NODE *xml_node_path(XML_NODE *node, const char *path)
{
    char step[128];
    while (node != nullptr && path != nullptr && *path != '\0') {
        const char *slash = strchr(path, '/');
        size_t n = slash != nullptr ? (size_t)(slash - path) : strlen(path);
        // A step is cut to 127 characters, so longer names cannot be found by path.
        str_copy_n(step, path, n);
        if (step[0] == '@')
            node = xml_attr_get(node, step + 1);
        else
            node = xml_node_get(node, step);
        path = slash != nullptr ? slash + 1 : nullptr;
    }
    return node;
}

// Returns an empty text as it is, whereas xml_child_text gives null for it.
const char *xml_path_text(XML_NODE *node, const char *path)
{
    XML_NODE *n = xml_node_path(node, path);
    return n != nullptr ? n->text : nullptr;
}

const char *xml_child_text(XML_NODE *parent, const char *name)
{
    XML_NODE *n = xml_node_get(parent, name);
    return (n != nullptr && n->text != nullptr && n->text[0] != '\0') ? n->text : nullptr;
}

// Checks just the sibling directly behind. In the sequence A, A, B, A a loop over this function
// ends after the second A.
XML_NODE *xml_node_next_same(XML_NODE *node)
{
    if (node == nullptr || node->next == nullptr)
        return nullptr;
    return xml_name_cmp(node->next->name, node->name) == 0 ? node->next : nullptr;
}

XML_ATTR *xml_attr_get(XML_NODE *node, const char *name)
{
    if (node == nullptr || name == nullptr)
        return nullptr;
    for (XML_ATTR *a = node->f_attr; a != nullptr; a = a->next)
        if (a->kind == XML_KIND_ATTR && xml_name_cmp(a->name, name) == 0)
            return a;
    return nullptr;
}

const char *xml_attr_value(XML_NODE *node, const char *name)
{
    XML_ATTR *a = xml_attr_get(node, name);
    return a != nullptr ? a->text : nullptr;
}

// Gives a buffer size sufficient for xml_write_buf, terminator included. The constants exceed the
// real markup: `<a/>` with its line end takes 6 characters, and the result is 1 + 1 + 7 = 9. Keep
// the two functions in step when the output format changes.
int xml_calc_buf_len(XML_NODE *node)
{
    if (node == nullptr || node->name == nullptr)
        return 0;
    long len = 1 + (long)strlen(node->name);
    for (XML_ATTR *a = node->f_attr; a != nullptr; a = a->next)
        len += (long)strlen(a->name) + (a->text ? (long)strlen(a->text) : 0) + 4;
    if (node->f_child != nullptr) {
        len += 5;
        for (XML_NODE *c = node->f_child; c != nullptr; c = c->next)
            len += xml_calc_buf_len(c);
        len += (long)strlen(node->name) + 8;
    } else if (node->text != nullptr) {
        len += (long)node->text_len + (long)strlen(node->name) + 9;
    } else {
        len += 7;
    }
    // Holds the sum at the largest int, as the narrower return type could not carry more.
    return len > 0x7fffffff ? 0x7fffffff : (int)len;
}

namespace {

// Appends n bytes at *pos; false when they (and a terminator) do not fit.
bool put(char *buf, int size, int *pos, const char *s, size_t n)
{
    // Equality is refused as well, to keep a byte for the terminator: with size 10 and *pos 6,
    // three characters fit and four do not. *pos must be below size on entry, and this check keeps
    // it so.
    if ((size_t)(size - *pos) <= n)
        return false;
    memcpy(buf + *pos, s, n);
    *pos += (int)n;
    buf[*pos] = '\0';
    return true;
}

bool puts_(char *buf, int size, int *pos, const char *s) { return put(buf, size, pos, s, strlen(s)); }

} // namespace

// Writes the node and its subtree, terminated, and returns the length without the terminator, or
// -1 if it does not fit; buf may then hold a part of the output. Texts and attribute values go out
// unescaped, so they must already contain entities where XML needs them.
int xml_write_buf(XML_NODE *node, char *buf, int size)
{
    if (node == nullptr || node->name == nullptr || buf == nullptr || size <= 0)
        return -1;
    int pos = 0;
    bool ok = puts_(buf, size, &pos, "<") && puts_(buf, size, &pos, node->name);
    for (XML_ATTR *a = node->f_attr; ok && a != nullptr; a = a->next)
        ok = puts_(buf, size, &pos, " ") && puts_(buf, size, &pos, a->name) && puts_(buf, size, &pos, "=\"") &&
             puts_(buf, size, &pos, a->text ? a->text : "") && puts_(buf, size, &pos, "\"");
    if (!ok)
        return -1;
    // Children take precedence: a node that has both children and text is written without its
    // text.
    if (node->f_child == nullptr) {
        if (node->text != nullptr)
            ok = puts_(buf, size, &pos, ">") && put(buf, size, &pos, node->text, node->text_len) &&
                 puts_(buf, size, &pos, "</") && puts_(buf, size, &pos, node->name) &&
                 puts_(buf, size, &pos, ">\r\n");
        else
            ok = puts_(buf, size, &pos, "/>\r\n");
        return ok ? pos : -1;
    }
    if (!puts_(buf, size, &pos, ">\r\n"))
        return -1;
    for (XML_NODE *c = node->f_child; c != nullptr; c = c->next) {
        // The child starts on the terminator of what was written so far and overwrites it, so the
        // pieces join into one text.
        int n = xml_write_buf(c, buf + pos, size - pos);
        if (n < 0)
            return -1;
        pos += n;
    }
    ok = puts_(buf, size, &pos, "</") && puts_(buf, size, &pos, node->name) && puts_(buf, size, &pos, ">\r\n");
    return ok ? pos : -1;
}

namespace {

// Length of the UTF-8 sequence that starts with lead byte c (1 for anything
// that is not a valid lead byte, so stray bytes pass one by one).
int utf8_len(unsigned char c)
{
    if (c < 0xC0)
        return 1;
    if (c < 0xE0)
        return 2;
    if (c < 0xF0)
        return 3;
    if (c < 0xF8)
        return 4;
    return 1;
}

// Writes up to 4 bytes without a terminator and returns their number, or 0 above 0x10FFFF.
// Example: 0x20AC takes the three-byte branch and becomes E2 82 AC.
int utf8_encode(unsigned long cp, char *out)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp < 0x110000) {
        out[0] = (char)(0xF0 | (cp >> 18));
        out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[3] = (char)(0x80 | (cp & 0x3F));
        return 4;
    }
    return 0;
}

// Decodes one entity reference at s ("&...;"); returns the characters of s
// it spans (0 when it is not a known reference) and the bytes in out.
int decode_entity(const char *s, char *out, int *out_len)
{
    static const struct {
        const char *ref;
        char c;
    } named[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    for (const auto &e : named) {
        size_t n = strlen(e.ref);
        if (strncmp(s, e.ref, n) == 0) {
            out[0] = e.c;
            *out_len = 1;
            return (int)n;
        }
    }
    if (s[1] == '#') {
        int hex = (s[2] == 'x' || s[2] == 'X');
        // hex is 0 or 1, so it also skips the 'x': "&#x41;" is read from "41" in base 16, gives
        // 'A' and spans 6 characters.
        const char *d = s + 2 + hex;
        char *end = nullptr;
        unsigned long cp = strtoul(d, &end, hex ? 16 : 10);
        // Needs at least one digit and the closing ';'. Zero is refused because it would end the
        // decoded text early.
        if (end == d || *end != ';' || cp == 0)
            return 0;
        int n = utf8_encode(cp, out);
        if (n == 0)
            return 0;
        *out_len = n;
        return (int)(end + 1 - s);
    }
    return 0;
}

} // namespace

// Copies src with its entities resolved, one whole character at a time, and returns the length. A
// result never grows longer than its source, so strlen(src) + 1 bytes always suffice. Decoding
// happens once: "&amp;lt;" becomes "&lt;", not "<".
int xml_decode_text(char *dst, int size, const char *src)
{
    if (dst == nullptr || size <= 0)
        return 0;
    int len = 0;
    const char *s = src != nullptr ? src : "";
    while (*s != '\0') {
        char unit[8];
        int ulen = 0;
        int span = (*s == '&') ? decode_entity(s, unit, &ulen) : 0;
        // Also reached for an unknown reference; its '&' is then copied as a plain character and
        // the rest follows in later passes.
        if (span == 0) {
            ulen = utf8_len((unsigned char)*s);
            int i = 0;
            // Stops at the terminator when the last sequence is incomplete, so s cannot step over
            // the end of the text.
            while (i < ulen && s[i] != '\0')
                i++;
            ulen = i;
            memcpy(unit, s, (size_t)ulen);
            span = ulen;
        }
        // With size 4, "a" followed by a three-byte character would need 4 of the 3 usable bytes,
        // so only "a" is kept.
        if (len + ulen > size - 1)
            break;      // the cut falls before this whole character
        memcpy(dst + len, unit, (size_t)ulen);
        len += ulen;
        s += span;
    }
    dst[len] = '\0';
    return len;
}
