#pragma once
// Table helpers shared by the codec's family tests: writer cases for fragment
// and reply writers, a reader run over a text, and the bound property that
// every writer must keep.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "oz_test.h"
#include "schema_fixture.h"

namespace schema_test {

inline void set_text(char *dst, size_t n, const char *s)
{
    snprintf(dst, n, "%s", s);
}
#define SET(f, s) schema_test::set_text((f), sizeof(f), (s))

template <typename R>
writer_case frag(const char *name, int (*fn)(char *, int, const R *), const R *rec)
{
    return {name, [fn, rec](char *p, int n) { return fn(p, n, rec); }, true};
}

inline writer_case rly(const char *name, soap_build_fn fn, const void *arg)
{
    return {name, [fn, arg](char *p, int n) { return fn(codec_ctx(), p, n, arg); }, false};
}

// The text of the reply's element `name` (first match anywhere below the
// body), to be parsed as a document of its own.
inline std::string element_of(const std::string &reply, const std::string &name)
{
    size_t a = reply.find("<" + name);
    size_t b = reply.find("</" + name + ">");
    if (a == std::string::npos || b == std::string::npos)
        return "";
    return reply.substr(a, b + name.size() + 3 - a);
}

// Parses the text and runs the reader on its root element.
template <typename R>
int read_back(const std::string &xml, int (*reader)(XML_NODE *, R *), R *rec)
{
    doc d(xml);
    EXPECT_NE(d.root, nullptr) << xml;
    return reader(d.root, rec);
}

// Every writer's envelope passes xmllint (one run over one file per writer;
// a failing file names its writer); every shorter space fails whole with
// nothing written past it; the full space gives the same bytes.
inline void check_writers(const std::vector<writer_case> &writers)
{
    oztest::TempDir dir;
    std::vector<std::string> argv = {"xmllint", "--noout"};
    std::vector<std::string> outputs;
    for (size_t i = 0; i < writers.size(); i++) {
        outputs.push_back(write(writers[i]));
        EXPECT_FALSE(outputs.back().empty()) << writers[i].name;
        std::string path = dir.file(std::to_string(i) + "_" + writers[i].name + ".xml");
        oztest::write_file(path, envelope(outputs.back(), writers[i].fragment));
        argv.push_back(path);
    }
    auto r = oztest::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    for (size_t k = 0; k < writers.size(); k++) {
        const writer_case &w = writers[k];
        const std::string &full = outputs[k];
        SCOPED_TRACE(w.name);
        std::vector<char> buf(full.size() + 16);
        for (size_t space = 0; space < full.size(); space++) {
            memset(buf.data() + space, 0x5A, 16);
            ASSERT_EQ(w.run(buf.data(), (int)space), ONVIF_ERR_OutofMemory) << space;
            for (size_t i = space; i < space + 16; i++)
                ASSERT_EQ(buf[i], 0x5A) << "space " << space << " byte " << i;
        }
        memset(buf.data(), 0x5A, buf.size());
        ASSERT_EQ(w.run(buf.data(), (int)full.size()), (int)full.size());
        EXPECT_EQ(std::string(buf.data(), full.size()), full);
        EXPECT_EQ(buf[full.size()], 0x5A);
    }
}

} // namespace schema_test
