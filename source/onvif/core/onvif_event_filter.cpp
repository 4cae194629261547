// The filters of a subscription: up to ten topic expressions (the ONVIF
// ConcreteSet dialect with "|" alternatives, "*" and "//." endings) and up
// to ten message content expressions of the item-filter dialect, such as
//   boolean((//tt:SimpleItem[@Name="InputToken" and @Value="DigitalInputToken_1"]))
// Any one entry that takes a message passes it.
//
// A content expression is cut into a bounded list of tokens first; the
// matcher then reads the tokens in order: "not", "and", "or" and one item
// test per "boolean". Both bounds (100 tokens of 127 characters, brackets
// 128 deep) are enforced: a longer token or deeper nesting makes the
// expression one that does not parse.

#include <string.h>
#include <strings.h>

#include <memory>

#include "foundation/owned.h"
#include "onvif/core/onvif_subscription.h"

namespace {

constexpr int k_max_tokens = 100;
constexpr int k_token_len = 128;   // 127 characters and the terminator
constexpr int k_max_depth = 128;

struct filter_tokens {
    int count = 0;
    char text[k_max_tokens][k_token_len];
};

// The tokenizer's state: the token being collected and the bracket stack.
struct tokenizer {
    filter_tokens *out;
    char cur[k_token_len];
    int len = 0;
    bool bad = false;

    void end_token()
    {
        if (len == 0)
            return;
        cur[len] = '\0';
        if (out->count < k_max_tokens)   // tokens beyond the bound are dropped
            memcpy(out->text[out->count++], cur, len + 1);
        len = 0;
    }
    void add(char c)
    {
        if (len >= k_token_len - 1)
            bad = true;
        else
            cur[len++] = c;
    }
};

// Splits an expression into tokens; false when it does not parse.
bool parse_expr(const char *text, filter_tokens *out)
{
    tokenizer t{out, {}, 0, false};
    char stack[k_max_depth];
    int depth = 0;
    bool quoted = false;
    for (const char *p = text; *p && !t.bad; p++) {
        char c = *p;
        if (quoted) {
            if (c != '"') {
                t.add(c);
                continue;
            }
            if (t.len == 0)
                return false;   // an empty quoted token
            t.end_token();
            quoted = false;
            continue;
        }
        switch (c) {
        case '"':
            t.len = 0;          // what was collected before the quote is dropped
            quoted = true;
            break;
        case ' ': case '\t': case '\r': case '\n': case ':': case '=':
            t.end_token();
            break;
        case '(': case '[':
            t.end_token();
            if (depth >= k_max_depth)
                return false;
            stack[depth++] = c;
            break;
        case ')': case ']':
            t.end_token();
            if (depth == 0 || stack[depth - 1] != (c == ')' ? '(' : '['))
                return false;
            depth--;
            break;
        case '/':
            break;
        default:
            t.add(c);
        }
    }
    t.end_token();
    return !t.bad && !quoted && depth == 0;
}

std::unique_ptr<filter_tokens> tokens_of(const char *text)
{
    std::unique_ptr<filter_tokens> tk = owned_new<filter_tokens>();
    if (!tk || !text || !parse_expr(text, tk.get()))
        return nullptr;
    return tk;
}

bool in_part(const onvif_ItemList &l, bool element, const char *name, const char *value, int mode)
{
    if (element) {
        for (const onvif_ElementItem *e = l.ElementItem; e; e = e->next)
            if (strcmp(e->Name, name) == 0)
                return true;
        return false;
    }
    for (const onvif_SimpleItem *s = l.SimpleItem; s; s = s->next) {
        bool n = strcmp(s->Name, name) == 0;
        bool v = value && strcmp(s->Value, value) == 0;
        if (mode == 0 ? n : mode == 1 ? (n && v) : (n || v))
            return true;
    }
    return false;
}

// One item test from token i on: [prefix] SimpleItem|ElementItem @Name name
// [and|or @Value value]. Moves i past what it read.
bool item_test(const filter_tokens &tk, int &i, const onvif_event_message *msg)
{
    auto next = [&]() -> const char * { return i < tk.count ? tk.text[i++] : nullptr; };
    auto is_item = [](const char *t) {
        return t && (strcasecmp(t, "SimpleItem") == 0 || strcasecmp(t, "ElementItem") == 0);
    };
    const char *elem = next();
    if (!is_item(elem))
        elem = next();   // the first token was the namespace prefix
    if (!is_item(elem))
        return false;
    const char *attr = next();
    const char *name = next();
    if (!attr || !name || strcasecmp(attr, "@Name") != 0)
        return false;
    int mode = 0;   // 0 name only, 1 name and value, 2 name or value
    const char *value = nullptr;
    // "and"/"or" belong to the test only when "@Value" follows; otherwise
    // they join two tests (boolean(...) or boolean(...)) and stay for the
    // caller.
    if (i + 1 < tk.count && (strcasecmp(tk.text[i], "and") == 0 || strcasecmp(tk.text[i], "or") == 0) &&
        strcasecmp(tk.text[i + 1], "@Value") == 0) {
        mode = strcasecmp(next(), "and") == 0 ? 1 : 2;
        next();
        value = next();
        if (!value)
            return false;
    }
    bool element = strcasecmp(elem, "ElementItem") == 0;
    if (element && mode != 0)
        return false;
    const onvif_Message &m = msg->Message;
    return in_part(m.Source, element, name, value, mode) || in_part(m.Key, element, name, value, mode) ||
           in_part(m.Data, element, name, value, mode);
}

int match_tokens(const filter_tokens &tk, const onvif_event_message *msg)
{
    int result = 0;
    bool negate = false;
    int combine = 0;   // 0 none, 1 and, 2 or; stays once seen
    for (int i = 0; i < tk.count;) {
        const char *t = tk.text[i++];
        if (strcmp(t, "not") == 0) {
            negate = true;
        } else if (strcmp(t, "and") == 0) {
            combine = 1;
        } else if (strcmp(t, "or") == 0) {
            combine = 2;
        } else if (strcmp(t, "boolean") == 0) {
            int test = item_test(tk, i, msg) ? 1 : 0;
            if (negate)
                test = !test;
            negate = false;
            result = combine == 1 ? (result && test) : combine == 2 ? (result || test) : test;
        }
    }
    return result;
}

// One alternative of a topic expression against the topic, exactly.
bool topic_alternative(const char *alt, size_t n, const char *topic)
{
    while (n && (*alt == ' ' || *alt == '\t' || *alt == '\r' || *alt == '\n')) {
        alt++;
        n--;
    }
    while (n && (alt[n - 1] == ' ' || alt[n - 1] == '\t' || alt[n - 1] == '\r' || alt[n - 1] == '\n'))
        n--;
    if (n == 0 || n > 255)
        return false;
    if (alt[n - 1] == '*')
        return strncmp(topic, alt, n - 1) == 0;
    if (n > 4 && strncmp(alt + n - 3, "//.", 3) == 0)
        return strncmp(topic, alt, n - 3) == 0;
    return strlen(topic) == n && strncmp(topic, alt, n) == 0;
}

bool has_entries(const onvif_wsnt_Filter &f)
{
    for (int i = 0; i < 10; i++)
        if (f.TopicExpression[i][0] || f.MessageContent[i][0])
            return true;
    return false;
}

} // namespace

int onvif_content_filter_check(const char *expr)
{
    return tokens_of(expr) ? 0 : -1;
}

int onvif_content_filter_match(const char *expr, const onvif_event_message *msg)
{
    std::unique_ptr<filter_tokens> tk = tokens_of(expr);
    return (tk && msg) ? match_tokens(*tk, msg) : 0;
}

int onvif_filter_words(const char *expr, char (*words)[128], int max)
{
    std::unique_ptr<filter_tokens> tk = tokens_of(expr);
    if (!tk)
        return 0;
    int n = tk->count < max ? tk->count : max;
    for (int i = 0; i < n; i++)
        memcpy(words[i], tk->text[i], k_token_len);
    return n;
}

int onvif_topic_filter_match(const char *expr, const char *topic)
{
    if (!expr || !topic)
        return 0;
    for (const char *p = expr;;) {
        const char *bar = strchr(p, '|');
        size_t n = bar ? (size_t)(bar - p) : strlen(p);
        if (topic_alternative(p, n, topic))
            return 1;
        if (!bar)
            return 0;
        p = bar + 1;
    }
}

int onvif_check_filters(const onvif_wsnt_Filter *f)
{
    for (int i = 0; i < 10; i++) {
        if (f->TopicExpression[i][0] && strlen(f->TopicExpression[i]) <= 5)
            return ONVIF_ERR_InvalidTopicExpression;
        if (f->MessageContent[i][0] && onvif_content_filter_check(f->MessageContent[i]) != 0)
            return ONVIF_ERR_InvalidMessageContentExpression;
    }
    return 0;
}

int onvif_event_filter_match(const onvif_event_message *msg, const onvif_subscription *unit)
{
    if (!msg || !unit || !has_entries(unit->filter))
        return 1;
    const onvif_wsnt_Filter &f = unit->filter;
    for (int i = 0; i < 10; i++) {
        if (f.TopicExpression[i][0] && onvif_topic_filter_match(f.TopicExpression[i], msg->Topic))
            return 1;
        if (f.MessageContent[i][0] && onvif_content_filter_match(f.MessageContent[i], msg))
            return 1;
    }
    return 0;
}
