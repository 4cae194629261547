// libFuzzer target for the XML parser: any input either fails cleanly or
// gives a tree whose links hold and that writes back within its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/xml.h"

static void walk(XML_NODE *node, int depth)
{
    XML_NODE *prev = nullptr;
    for (XML_NODE *c = node->f_child; c != nullptr; c = c->next) {
        if (c->parent != node || c->prev != prev)
            abort();
        xml_name_cmp(c->name, "tds:GetUsers");
        for (XML_ATTR *a = c->f_attr; a != nullptr; a = a->next)
            if (a->kind != XML_KIND_ATTR || a->text == nullptr || strlen(a->text) != a->text_len)
                abort();
        prev = c;
        walk(c, depth + 1);
    }
    if (node->l_child != prev || depth > 1023)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');
    XML_NODE *root = xxx_zxml_parse(buf.data(), (int)size);
    if (root == nullptr)
        return 0;
    walk(root, 1);
    int need = xml_calc_buf_len(root);
    std::vector<char> out((size_t)need);
    if (xml_write_buf(root, out.data(), need) < 0)
        abort();
    xml_node_free(root);
    return 0;
}
