// The ONVIF schema codec: conventions, every writer's output (well-formed,
// bounded), readers restoring what writers wrote, error results, and real
// requests captured from the npm onvif client.

#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "oz_test.h"
#include "schema_fixture.h"
#include "onvif/schema/onvif_schema_engine.h"

using namespace schema_test;

namespace {

// Turns calendar fields into seconds since the epoch. timegm reads the fields as UTC whatever TZ
// says, so expected values do not depend on the host: utc(2024, 3, 1, 10, 0, 0) gives 1709287200.
int64_t utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so 2024 is stored as 124 and March as 2.
    // The day of the month needs no shift.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return (int64_t)timegm(&tm);
}

// Parses `xml` and runs the reader on the element found at `path` below the
// root (or the Body's first child when `path` is empty).
template <typename R, typename F>
int read_xml(const std::string &xml, F reader, R *rec, const char *path = "")
{
    // The node handed to the reader comes from d, so d has to stay in scope until the reader has
    // returned.
    doc d(xml);
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void. The
    // failure is recorded together with the text, and the function goes on.
    EXPECT_NE(d.root, nullptr) << xml;
    XML_NODE *n = d.body_child();
    if (path[0] && n) {
        // The scan runs over the Body's first child and its following siblings, not deeper. When
        // no name matches, n keeps the first child. Callers that leave path empty skip the scan
        // altogether.
        for (XML_NODE *c = n; c; c = c->next)
            if (xml_name_cmp(c->name, path) == 0) {
                n = c;
                break;
            }
    }
    return reader(n, rec);
}

// Wraps loose child elements in one outer element, for writers that emit only the children. The
// wrapper's name matters little to the readers used here: other tests hand the same kind of reader
// a tt:C or a tds:G.
std::string frag_doc(const std::string &outer, const std::string &children)
{
    // The same string opens and closes the element, so `outer` must be a bare name. A wrapper that
    // needs attributes, such as a token, is spelled out by the caller. The false marks the text as
    // a complete Body child, the argument that receives writer_case::fragment further down.
    return envelope("<" + outer + ">" + children + "</" + outer + ">", false);
}

bool contains(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

} // namespace

/*************************************************************************
 * Conventions
 *************************************************************************/

TEST(SchemaConventions, DateTimeForms)
{
    const int64_t ten = utc(2024, 3, 1, 10, 0, 0);
    // Six spellings name the same instant. An offset is subtracted to reach UTC: 12:00 at +02:00
    // and 09:30 at -00:30 both give 10:00. The fraction .123 is dropped, not rounded. For
    // 0001-01-01T00:00:10Z the expected result is 10, the time of day alone, and not a large
    // negative number.
    const struct { const char *text; int ok; int64_t want; } cases[] = {
        {"2024-03-01T10:00:00Z", 1, ten},
        {"20240301T100000Z", 1, ten},
        {"2024-03-01T12:00:00+02:00", 1, ten},
        {"2024-03-01T09:30:00-00:30", 1, ten},
        {"2024-03-01T11:00:00+0100", 1, ten},
        {"2024-03-01T10:00:00.123Z", 1, ten},
        {"0001-01-01T00:00:10Z", 1, 10},
        {"2024-03-01", 0, 0},
        {"garbage", 0, 0},
    };
    for (const auto &c : cases) {
        // The output is compared only for accepted texts, so this table promises nothing about its
        // value after a refusal. The duration table below is stricter.
        int64_t t = 0;
        EXPECT_EQ(parse_xs_dateTime(c.text, &t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t, c.want) << c.text;
        }
    }
    // 77 is a marker. A null text counts as success and leaves the output as it was, so a caller
    // can set a default first and then pass the text of an optional element.
    int64_t untouched = 77;
    EXPECT_EQ(parse_xs_dateTime(nullptr, &untouched), 1);
    EXPECT_EQ(untouched, 77);

    // Without a zone the host's local time applies.
    setenv("TZ", "UTC-2", 1);
    // POSIX zone strings have the opposite sign to ISO offsets: UTC-2 lies two hours east of
    // Greenwich, so 12:00 local is 10:00 UTC. tzset is called so that the C library takes up the
    // changed variable.
    tzset();
    int64_t local = 0;
    EXPECT_EQ(parse_xs_dateTime("2024-03-01T12:00:00", &local), 1);
    EXPECT_EQ(local, ten);
    // The zone is process-wide, so it is removed, and the library told again, before another test
    // converts a local time.
    unsetenv("TZ");
    tzset();
}

TEST(SchemaConventions, DurationForms)
{
    // Years and months have fixed lengths of 360 and 30 days: 360 * 86400 = 31104000 and 30 *
    // 86400 = 2592000. P1DT1H1M1S adds up as 86400 + 3600 + 60 + 1 = 90061. Fractions of a second
    // are cut, so PT1.5S gives 1, but a point without digits after it is refused. P100Y would be
    // 3110400000, above the int32 limit of 2147483647.
    const struct { const char *text; int ok; int32_t want; } cases[] = {
        {"PT60S", 1, 60}, {"-PT1M", 1, -60}, {"P1Y", 1, 31104000}, {"P1M", 1, 2592000},
        {"P1DT1H1M1S", 1, 90061}, {"PT1.5S", 1, 1}, {"PT2M", 1, 120},
        {"P1W", 0, 0}, {"60S", 0, 0}, {"PT1X", 0, 0}, {"PT1.S", 0, 0},
        // Beyond int32 in 64-bit arithmetic: refused, not wrapped.
        {"P100Y", 0, 0}, {"PT99999999999S", 0, 0},
    };
    for (const auto &c : cases) {
        // Starting from 123 shows that a refused text actively sets the result to 0. With a start
        // of 0, a parser that left the output alone would pass as well.
        int32_t s = 123;
        EXPECT_EQ(parse_xs_duration(c.text, &s), c.ok) << c.text;
        EXPECT_EQ(s, c.ok ? c.want : 0) << c.text;
    }
}

TEST(SchemaConventions, TextIsDecodedOnReadEscapedOnWriteAndCutOnCharacters)
{
    // A name with entities reads decoded and writes back escaped.
    std::string xml = frag_doc("tt:Config", "") ;
    onvif_SimpleItem dummy;
    (void)dummy;
    onvif_VideoSourceConfiguration vsc = {};
    // The attribute and the element text go through the same decoding. The reference &#233; is
    // decimal and becomes the two bytes C3 A9, while &#x4E2D; is hexadecimal and becomes the three
    // bytes E4 B8 AD.
    int r = read_xml(envelope("<tt:Configuration token=\"a&amp;b\"><tt:Name>x &lt;y&gt; &#233;&#x4E2D; &quot;q&quot;</tt:Name>"
                              "</tt:Configuration>", false),
                     parse_tt_VideoSourceConfiguration, &vsc);
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(vsc.token, "a&b");
    EXPECT_STREQ(vsc.Name, "x <y> \xC3\xA9\xE4\xB8\xAD \"q\"");

    onvif_MediaUri uri = {};
    strcpy(uri.Uri, "rtsp://h/s?a=1&b=<2>");
    // write_fn calls the lambda with a buffer and its size and returns what was written as a
    // string, so one helper serves builders with different argument lists.
    std::string out = write_fn([&](char *b, int n) { return build_trt_GetSnapshotUri_rly(codec_ctx(), b, n, &uri); });
    EXPECT_TRUE(contains(out, "<tt:Uri>rtsp://h/s?a=1&amp;b=&lt;2&gt;</tt:Uri>")) << out;

    // Cuts: 99 bytes of a 100-byte field, never half a UTF-8 sequence.
    std::string name(98, 'a');
    name += "\xC3\xA9";   // would end at byte 100
    onvif_VideoSourceConfiguration cut = {};
    read_xml(envelope("<tt:C><tt:Name>" + name + "</tt:Name></tt:C>", false), parse_tt_VideoSourceConfiguration, &cut);
    // 98 + 2 = 100 bytes would leave no room for the terminating zero. Taking 99 would keep C3
    // without its A9, so the whole character goes and 98 bytes remain.
    EXPECT_EQ(strlen(cut.Name), 98u);
    std::string ent(97, 'b');
    ent += "&#x4E2D;";        // three bytes decoded: does not fit after 97
    onvif_VideoSourceConfiguration cut2 = {};
    read_xml(envelope("<tt:C><tt:Name>" + ent + "</tt:Name></tt:C>", false), parse_tt_VideoSourceConfiguration, &cut2);
    // The limit counts decoded bytes and not the eight characters of the reference. 97 + 3 = 100
    // exceeds 99, so the character is dropped whole although two more bytes were free.
    EXPECT_EQ(std::string(cut2.Name), std::string(97, 'b'));
}

TEST(SchemaConventions, NamesListsAndCounts)
{
    // Any prefix or case matches; a list stops at the first other sibling;
    // an eleventh Items child is ignored.
    onvif_VideoResolution res = {};
    read_xml(envelope("<x:R><foo:WIDTH>640</foo:WIDTH><tt:height>480</tt:height></x:R>", false),
             parse_tt_VideoResolution, &res);
    EXPECT_EQ(res.Width, 640);
    EXPECT_EQ(res.Height, 480);

    std::string items;
    for (int i = 1; i <= 11; i++)
        items += "<tt:Items>" + std::to_string(i) + "</tt:Items>";
    onvif_IntList list = {};
    read_xml(envelope("<tt:L>" + items + "</tt:L>", false), parse_tt_IntList, &list);
    EXPECT_EQ(list.count, 10u);
    // The values run from 1 to 11, so the last slot must hold 10. If the eleventh element
    // overwrote it, 11 would show here while the count still looked right.
    EXPECT_EQ(list.Items[9], 10);

    onvif_IntList broken = {};
    read_xml(envelope("<tt:L><tt:Items>1</tt:Items><tt:Other>x</tt:Other><tt:Items>2</tt:Items></tt:L>", false),
             parse_tt_IntList, &broken);
    // The second Items element comes after Other and is therefore not reached. A reader that
    // searched all siblings would give 2.
    EXPECT_EQ(broken.count, 1u);
}

TEST(SchemaConventions, NumbersUseTheCLocaleWhateverTheProcessLocale)
{
    // A decimal-comma locale built for the test (localedef comes with libc).
    oztest::TempDir dir;
    // localedef writes the compiled locale into the temporary directory. The directory entry has
    // to carry the name passed to setlocale below, which finds it through LOCPATH.
    auto made = oztest::run({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", dir.file("de_DE.ISO-8859-1")});
    // A machine without the de_DE source definitions cannot build the locale. That says nothing
    // about the codec, so the test is skipped and does not fail.
    if (made.exit_code != 0)
        GTEST_SKIP() << "localedef could not build de_DE: " << made.err;
    setenv("LOCPATH", dir.path().c_str(), 1);
    // setlocale returns null when the locale is not found. Going on would run the rest under the
    // old locale, where it would pass without testing anything.
    ASSERT_NE(setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
    char probe[16];
    snprintf(probe, sizeof(probe), "%0.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");   // the locale is really in force

    onvif_ImagingSettings20 is = {};
    // Both directions run while the comma is in force. Plain strtod would stop at the point and
    // read 55, and plain printf would write 55,5, so each direction can fail separately.
    read_xml(envelope("<tt:I><tt:Brightness>55.5</tt:Brightness></tt:I>", false), parse_tt_ImagingSettings20, &is);
    std::string w = write_fn([&](char *b, int n) { return build_tt_ImagingSettings20(b, n, &is); });
    // The C locale, which a C program starts with, comes back before the comparisons. They look
    // only at values already read and written, so the order does not weaken them.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_FLOAT_EQ(is.Brightness, 55.5f);
    EXPECT_EQ(w, "<tt:Brightness>55.5</tt:Brightness>\r\n");
}

TEST(SchemaConventions, FaultEnvelope)
{
    // Every fault is built in a buffer of ONVIF_FAULT_BUF_SIZE. The call receives no length, so
    // this constant is the size callers have to provide.
    std::vector<char> buf(ONVIF_FAULT_BUF_SIZE);
    int n = build_s_Fault_rly(buf.data(), "s:Sender", "ter:InvalidArgVal", "ter:NoProfile", "Profile <x> & y",
                              "http://www.w3.org/2005/08/addressing/soap/fault");
    // This must stop the test: a negative length passed to the string constructor below would turn
    // into a huge unsigned size.
    ASSERT_GT(n, 0);
    std::string f(buf.data(), n);
    EXPECT_EQ(xmllint(f), "");
    // The second code is nested inside the Subcode of the first, not placed beside it. Matching
    // the text across both elements checks that nesting.
    EXPECT_TRUE(contains(f, "<s:Subcode><s:Value>ter:InvalidArgVal</s:Value><s:Subcode><s:Value>ter:NoProfile"));
    EXPECT_TRUE(contains(f, "Profile &lt;x&gt; &amp; y"));
    // With both subcodes null the Subcode element is left out entirely, not written empty. The
    // buffer is reused, and taking only `bare` bytes keeps the remains of the longer first fault
    // out of the search.
    int bare = build_s_Fault_rly(buf.data(), "s:Receiver", nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(contains(std::string(buf.data(), bare), "Subcode"));
}

/*************************************************************************
 * Every writer
 *************************************************************************/

TEST(SchemaWriters, EveryWriterWritesAWellFormedEnvelope)
{
    // One xmllint run over one file per writer; a failing file names its writer.
    oztest::TempDir dir;
    std::vector<std::string> argv = {"xmllint", "--noout"};
    const auto &writers = all_writers();
    for (size_t i = 0; i < writers.size(); i++) {
        // The index in front keeps file names distinct even if two writers share a name, and the
        // name lets xmllint's messages point at the writer.
        std::string path = dir.file(std::to_string(i) + "_" + writers[i].name + ".xml");
        // The writer's own flag tells envelope whether its output is a loose fragment. Without it,
        // a writer that emits several sibling elements or bare children could not be checked as a
        // document.
        oztest::write_file(path, envelope(write(writers[i]), writers[i].fragment));
        argv.push_back(path);
    }
    auto r = oztest::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The error output is checked besides the exit code, because xmllint can print a warning and
    // still exit with 0.
    EXPECT_EQ(r.err, "");
}

// Runs each writer at every space from 0 up to the length it needs. Shorter spaces must give a
// negative result, the exact length must succeed, and in both cases the bytes after the space must
// stay as they were.
TEST(SchemaWriters, ShortSpaceFailsWithoutWritingPastTheEnd)
{
    // The longest output plus the 64 guard bytes has to fit in `buf`. `spare` takes the comparison
    // writes, so they do not disturb the buffer under test.
    std::vector<char> buf(300 * 1024), spare(buf.size());
    auto whole = [&](const writer_case &w) {
        // A failed write gives an empty string here. Without the max, its negative result would
        // become a huge length.
        return std::string(spare.data(), std::max(0, w.run(spare.data(), (int)spare.size())));
    };
    for (const auto &w : all_writers()) {
        const int full = w.run(buf.data(), (int)buf.size());
        ASSERT_GE(full, 0) << w.name;
        // The upper bound is inclusive. At space == full the writer must succeed, which means it
        // may not ask for, or write, a terminating zero beyond its text. A reply of 500 bytes is
        // thus written 501 times in this loop.
        for (int space = 0; space <= full; space++) {
            // Some replies carry the current time, and the shorter spaces can
            // take seconds on a loaded machine: the exact fit is compared with
            // whole writes made just before and just after it, and one of them
            // was written in the same second.
            const std::string before = space == full ? whole(w) : std::string();
            // The guard is refilled on each round, since the previous one left text behind. An
            // overrun shows as a changed byte within the 64 after `space`. One that begins further
            // out, or happens to write 0x5A, would not be seen.
            memset(buf.data(), 0x5A, space + 64);
            int n = w.run(buf.data(), space);
            for (int i = space; i < space + 64; i++)
                ASSERT_EQ(buf[i], 0x5A) << w.name << " wrote past a space of " << space;
            if (space < full) {
                ASSERT_LT(n, 0) << w.name << " accepted a space of " << space << " for " << full;
            } else {
                ASSERT_GE(n, 0) << w.name;
                // The result is copied out with its own length n before whole(w) runs again, so
                // the later write is compared with a fixed text.
                const std::string got(buf.data(), n);
                ASSERT_TRUE(got == before || got == whole(w)) << w.name << "\n" << got << "\n" << before;
            }
        }
    }
}

/*************************************************************************
 * Readers restore what writers wrote, family by family
 *************************************************************************/

TEST(SchemaRoundTrip, DeviceNetwork)
{
    // The g_ records and the model are shared by the tests, and some tests change the model, so
    // the fixture is loaded before anything is read from them.
    load_fixture();
    // Network interface: written as children, read back through the request form.
    std::string ni = write_fn([](char *b, int n) { return build_tt_NetworkInterface(b, n, &g_ni); });
    // Records start zeroed because they are compared byte for byte: a field that the reader leaves
    // alone must equal a field that the fixture left empty.
    onvif_NetworkInterface back = {};
    // `ni` holds only the children, so the request around them is written by hand. The interface
    // token comes from the separate InterfaceToken element and has to equal the one in g_ni, since
    // `want` keeps that.
    ASSERT_EQ(read_xml(envelope("<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken>"
                                "<tds:NetworkInterface>" + ni + "</tds:NetworkInterface></tds:SetNetworkInterfaces>", false),
                       parse_tds_SetNetworkInterfaces, &back), 0);
    onvif_NetworkInterface want = g_ni;
    // The reply nests MTU in Info; the request form carries it beside Enabled.
    want.flags &= ~0x1u;
    // What the reply carries but the request reader does not restore is taken out of the
    // expectation: the Info flags, the MTU, the name and the hardware address.
    want.InfoFlags = 0;
    want.MTU = 0;
    // The whole array is cleared, not just its first character, because memcmp also compares the
    // bytes behind the terminating zero.
    memset(want.Name, 0, sizeof(want.Name));
    memset(want.HwAddress, 0, sizeof(want.HwAddress));
    EXPECT_EQ(memcmp(&back, &want, sizeof(want)), 0);

    // The readers fill different record types, so each row keeps its typed record inside its own
    // lambda. An ASSERT there leaves only the lambda, and the remaining rows still run.
    const struct {
        const char *name;
        std::function<std::string()> write;
        std::function<void(const std::string &)> check;
    } cases[] = {
        {"DNS", [] { return write_fn([](char *b, int n) { return build_tt_DNSInformation(b, n, &g_dns); }); },
         [](const std::string &x) {
             onvif_DNSInformation r = {};
             ASSERT_EQ(read_xml(frag_doc("tt:DNSInformation", x), parse_tt_DNSInformation, &r), 0);
             // The record has to come back complete, flags and counts included, so no expectation
             // is adjusted here. On failure the written text is printed, which shows whether the
             // writer or the reader lost the field.
             EXPECT_EQ(memcmp(&r, &g_dns, sizeof(r)), 0) << x;
         }},
        {"NTP", [] { return write_fn([](char *b, int n) { return build_tt_NTPInformation(b, n, &g_ntp); }); },
         [](const std::string &x) {
             onvif_NTPInformation r = {};
             ASSERT_EQ(read_xml(frag_doc("tt:NTPInformation", x), parse_tt_NTPInformation, &r), 0);
             EXPECT_EQ(memcmp(&r, &g_ntp, sizeof(r)), 0) << x;
         }},
        {"Gateway", [] { return write_fn([](char *b, int n) { return build_tt_NetworkGateway(b, n, &g_gw); }); },
         [](const std::string &x) {
             onvif_NetworkGateway r = {};
             ASSERT_EQ(read_xml(frag_doc("tt:NetworkGateway", x), parse_tt_NetworkGateway, &r), 0);
             EXPECT_EQ(memcmp(&r, &g_gw, sizeof(r)), 0) << x;
         }},
        {"DynamicDNS", [] { return write_fn([](char *b, int n) { return build_tt_DynamicDNSInformation(b, n, &g_ddns); }); },
         [](const std::string &x) {
             onvif_DynamicDNSInformation r = {};
             read_xml(frag_doc("tt:DynamicDNSInformation", x), parse_tt_DynamicDNSInformation, &r);
             EXPECT_EQ(memcmp(&r, &g_ddns, sizeof(r)), 0) << x;
         }},
        {"IPAddressFilter", [] { return write_fn([](char *b, int n) { return build_tt_IPAddressFilter(b, n, &g_filter); }); },
         [](const std::string &x) {
             onvif_IPAddressFilter r = {};
             read_xml(frag_doc("tt:IPAddressFilter", x), parse_tt_IPAddressFilter, &r);
             EXPECT_EQ(memcmp(&r, &g_filter, sizeof(r)), 0) << x;
         }},
        {"NetworkProtocols", [] { return write_fn([](char *b, int n) { return build_tds_NetworkProtocols(b, n, &g_protocols); }); },
         [](const std::string &x) {
             onvif_NetworkProtocols r = {};
             ASSERT_EQ(read_xml(frag_doc("tds:SetNetworkProtocols", x), parse_tds_NetworkProtocols, &r), 0);
             EXPECT_EQ(memcmp(&r, &g_protocols, sizeof(r)), 0) << x;
         }},
    };
    for (const auto &c : cases) {
        // The failures are raised inside the lambdas, where the row is unknown. The trace adds its
        // name to each message.
        SCOPED_TRACE(c.name);
        c.check(c.write());
    }
}

TEST(SchemaRoundTrip, DeviceSystem)
{
    load_fixture();
    onvif_model *m = onvif_get_model();
    std::string sdt = write_fn([](char *b, int n) { return build_tt_SystemDateTime(b, n, &g_sdt); });
    onvif_SetSystemDateAndTime_Request req = {};
    ASSERT_EQ(read_xml(frag_doc("tds:SetSystemDateAndTime", sdt), parse_tds_SetSystemDateAndTime, &req), 0);
    // Only the nested SystemDateTime is compared, since that is the part the writer was given.
    EXPECT_EQ(memcmp(&req.SystemDateTime, &g_sdt, sizeof(g_sdt)), 0);

    std::string st = write_fn([&](char *b, int n) { return build_tds_StorageConfiguration(b, n, &m->storage_cfg->Data); });
    // This writer emits its own outer element, so its text goes straight into the envelope.
    // Wrapping it once more would hand the reader the wrong level.
    onvif_StorageConfigurationData data = {};
    read_xml(envelope(st, false), parse_tds_StorageConfiguration, &data);
    onvif_StorageConfigurationData want = m->storage_cfg->Data;
    want.UserFlags = 0;                      // the password is never written back
    memset(want.Password, 0, sizeof(want.Password));
    EXPECT_EQ(memcmp(&data, &want, sizeof(want)), 0) << st;

    std::string geo = write_fn([](char *b, int n) { return build_tds_GetGeoLocation_rly(codec_ctx(), b, n, nullptr); });
    onvif_LocationEntity loc = {};
    // The Body's first child is the reply element, and the record starts one level below it. The
    // lambda makes that step, a pattern repeated for the other replies below.
    read_xml(envelope(geo, false), [](XML_NODE *n, onvif_LocationEntity *r) { return parse_tt_LocationEntity(n->f_child, r); }, &loc);
    onvif_LocationEntity lwant = m->locations->Location;
    loc.GeoLocation.lon = (float)loc.GeoLocation.lon;   // written with six decimals
    // Both sides are rounded in the same way. Without this, memcmp would compare digits that the
    // six-decimal text could not carry.
    lwant.GeoLocation.lon = (float)lwant.GeoLocation.lon;
    loc.GeoLocation.lat = (float)loc.GeoLocation.lat;
    lwant.GeoLocation.lat = (float)lwant.GeoLocation.lat;
    EXPECT_EQ(memcmp(&loc, &lwant, sizeof(loc)), 0) << geo;

    // A user: 99-character password accepted, 100 refused; names are cut.
    std::string p99(99, 'p'), p100(100, 'p'), u150(150, 'u');
    // Over-long values are treated in two ways. The 150-character name is cut to 99 and accepted,
    // while a password of 100 characters is an error. A cut name still identifies someone, but a
    // cut password would be a different password.
    onvif_user u = {};
    EXPECT_EQ(read_xml(envelope("<tt:User><tt:Username>" + u150 + "</tt:Username><tt:Password>" + p99 +
                                "</tt:Password><tt:UserLevel>operator</tt:UserLevel></tt:User>", false),
                       parse_tt_User, &u), 0);
    EXPECT_EQ(strlen(u.username), 99u);
    // The lower-case text is recognised, although the ONVIF schema spells the level Operator.
    EXPECT_EQ(u.level, ONVIF_LEVEL_OPERATOR);
    onvif_user u2 = {};
    EXPECT_EQ(read_xml(envelope("<tt:User><tt:Password>" + p100 + "</tt:Password></tt:User>", false), parse_tt_User, &u2),
              ONVIF_ERR_PasswordTooLong);
}

TEST(SchemaRoundTrip, Imaging)
{
    load_fixture();
    onvif_VideoSource *vs = onvif_get_model()->v_src;
    std::string s = write_fn([&](char *b, int n) { return build_tt_ImagingSettings20(b, n, &vs->ImagingSettings); });
    onvif_ImagingSettings20 back = {};
    read_xml(frag_doc("timg:ImagingSettings", s), parse_tt_ImagingSettings20, &back);
    // The flags are part of the comparison, so it is not enough that values survive: an optional
    // element that was absent must also stay marked as absent.
    EXPECT_EQ(memcmp(&back, &vs->ImagingSettings, sizeof(back)), 0) << s;

    std::string o = write_fn([&](char *b, int n) { return build_tt_ImagingOptions20(b, n, &vs->ImagingOptions); });
    onvif_ImagingOptions20 oback = {};
    read_xml(frag_doc("timg:ImagingOptions", o), parse_tt_ImagingOptions20, &oback);
    EXPECT_EQ(memcmp(&oback, &vs->ImagingOptions, sizeof(oback)), 0) << o;
}

TEST(SchemaRoundTrip, AnalyticsAndMedia)
{
    load_fixture();
    onvif_model *m = onvif_get_model();
    // Video analytics configuration with its rule's namespace declaration and element item.
    std::string va = write_fn([&](char *b, int n) { return build_tt_VideoAnalyticsConfiguration(b, n, &m->va_cfg->Configuration); });
    onvif_VideoAnalyticsConfiguration vback = {};
    // The writer emits the children only, and the token is an attribute of the enclosing element.
    // The test therefore supplies it on the wrapper, and the reader takes it from there.
    read_xml(envelope("<tt:C token=\"VideoAnalyticsToken_1\">" + va + "</tt:C>", false),
             parse_tt_VideoAnalyticsConfiguration, &vback);
    // The list is allocated by the reader, so a null here must end the test before the lines below
    // dereference it.
    ASSERT_NE(vback.Rules, nullptr);
    EXPECT_STREQ(vback.token, "VideoAnalyticsToken_1");
    EXPECT_STREQ(vback.Rules->Type, "tt:CellMotionDetector");
    EXPECT_STREQ(vback.Rules->attr, m->va_cfg->Configuration.Rules->attr);
    // The value holds an ampersand and angle brackets, so it only survives if the attribute was
    // escaped on writing and decoded on reading.
    EXPECT_STREQ(vback.Rules->Parameters.SimpleItem->Value, "50 & <up>");
    ASSERT_NE(vback.Rules->Parameters.ElementItem, nullptr);
    // An element item is kept as XML text and not as parsed fields, which is why it is checked by
    // searching the text.
    EXPECT_TRUE(contains(vback.Rules->Parameters.ElementItem->Any, "<tt:CellLayout Columns=\"22\" Rows=\"18\">"));
    ASSERT_NE(vback.AnalyticsModules, nullptr);
    EXPECT_EQ(vback.AnalyticsModules->flags & 0x1, 0u);   // no declaration kept for it
    // Written and read again, the configuration stays the same text (the
    // element item's fragment is re-serialised once, then stable).
    std::string again = write_fn([&](char *b, int n) { return build_tt_VideoAnalyticsConfiguration(b, n, &vback); });
    onvif_VideoAnalyticsConfiguration vback2 = {};
    read_xml(envelope("<tt:C token=\"VideoAnalyticsToken_1\">" + again + "</tt:C>", false),
             parse_tt_VideoAnalyticsConfiguration, &vback2);
    // The third text is compared with the second and not with the first, since the first pass
    // through the reader may change how the fragment is spelled.
    EXPECT_EQ(write_fn([&](char *b, int n) { return build_tt_VideoAnalyticsConfiguration(b, n, &vback2); }), again);
    // The caller owns the lists the reader builds. Both records have their own rules and modules,
    // so four lists are released here.
    for (onvif_VideoAnalyticsConfiguration *c : {&vback, &vback2}) {
        onvif_free_Configs(&c->Rules);
        onvif_free_Configs(&c->AnalyticsModules);
    }

    // Media configurations: the media2 view of the encoder reads back into the same record.
    onvif_VideoEncoder2Configuration *v = &m->v_enc_cfg->Configuration;
    // The request asks for a single type, so the encoder is the first element of the set and
    // read_xml finds it as the Body's first child.
    onvif_GetProfilesRequest all = {0, "", 1, {"VideoEncoder"}};
    std::string set = write_fn([&](char *b, int n) { return build_tr2_ConfigurationSet(b, n, &all, m->profiles); });
    onvif_VideoEncoder2Configuration vb = {};
    read_xml(envelope(set, false), parse_tt_VideoEncoder2Configuration, &vb);
    onvif_VideoEncoder2Configuration want = *v;
    // These three fields do not come back from the media2 text, so the expectation has them at
    // zero. The remaining fields must match exactly.
    want.encoding = 0;
    want.EncodingInterval = 0;
    want.SessionTimeout = 0;
    EXPECT_EQ(memcmp(&vb, &want, sizeof(vb)), 0) << set;

    const struct { const char *name; std::function<void()> check; } cases[] = {
        {"metadata", [&] {
             std::string x = write_fn([&](char *b, int n) { return build_tr2_GetMetadataConfigurations_rly(codec_ctx(), b, n, nullptr); });
             onvif_MetadataConfiguration r = {};
             read_xml(envelope(x, false), [](XML_NODE *n, onvif_MetadataConfiguration *r) { return parse_tt_MetadataConfiguration(n->f_child, r); }, &r);
             onvif_MetadataConfiguration w = m->metadata_cfg->Configuration;
             w.flags |= 0x8;   // CompressionType is always written on the element
             ASSERT_NE(r.AnalyticsEngineConfiguration, nullptr);
             // The two records point at different lists, so a byte comparison of the pointers
             // would fail. The list is checked by name instead, then taken out of both records.
             EXPECT_STREQ(r.AnalyticsEngineConfiguration->Name, "Motion");
             // Besides freeing the list, this call has to leave the pointer null: `w` gets a null
             // below, and the memcmp covers that field.
             onvif_free_Configs(&r.AnalyticsEngineConfiguration);
             w.AnalyticsEngineConfiguration = nullptr;
             EXPECT_EQ(memcmp(&r, &w, sizeof(r)), 0) << x;
         }},
        {"osd", [&] {
             std::string x = write_fn([&](char *b, int n) { return build_trt_GetOSDs_rly(codec_ctx(), b, n, nullptr); });
             onvif_OSDConfiguration r = {};
             read_xml(envelope(x, false), [](XML_NODE *n, onvif_OSDConfiguration *r) { return parse_tt_OSDConfiguration(n->f_child, r); }, &r);
             onvif_OSDConfiguration w = m->OSDs->OSD;
             w.TextFlags |= 0x3;   // date and time formats are written for DateAndTime
             EXPECT_EQ(memcmp(&r, &w, sizeof(r)), 0) << x;
         }},
        {"audio output", [&] {
             std::string x = write_fn([&](char *b, int n) { return build_trt_GetAudioOutputConfiguration_rly(codec_ctx(), b, n, "AudioOutputToken_1"); });
             onvif_AudioOutputConfiguration r = {};
             read_xml(envelope(x, false), [](XML_NODE *n, onvif_AudioOutputConfiguration *r) { return parse_tt_AudioOutputConfiguration(n->f_child, r); }, &r);
             EXPECT_EQ(memcmp(&r, &m->a_out_cfg->Configuration, sizeof(r)), 0) << x;
         }},
        {"video source mode", [&] {
             std::string x = write_fn([&](char *b, int n) { return build_trt_GetVideoSourceModes_rly(codec_ctx(), b, n, "VideoSource_1"); });
             onvif_VideoSourceMode r = {};
             // The reply may list several modes, and the reader sees only the first, which is
             // compared with the mode held by the first video source.
             read_xml(envelope(x, false), [](XML_NODE *n, onvif_VideoSourceMode *r) { return parse_trt_VideoSourceMode(n->f_child, r); }, &r);
             EXPECT_EQ(memcmp(&r, &m->v_src->VideoSourceMode, sizeof(r)), 0) << x;
         }},
        {"decoder options", [&] {
             std::string x = write_fn([&](char *b, int n) { return build_tt_AudioDecoderConfigurationOptions(b, n, &m->a_dec_cfg->Options); });
             onvif_AudioDecoderConfigurationOptions r = {};
             read_xml(frag_doc("tt:Options", x), parse_tt_AudioDecoderConfigurationOptions, &r);
             EXPECT_EQ(memcmp(&r, &m->a_dec_cfg->Options, sizeof(r)), 0) << x;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(SchemaRoundTrip, PTZAndMedia2)
{
    load_fixture();
    onvif_model *m = onvif_get_model();
    std::string node = write_fn([&](char *b, int n) { return build_tt_PTZNode(b, n, &m->ptz_node->PTZNode); });
    onvif_PTZNode nb = {};
    // The token and FixedHomePosition are attributes of the enclosing element, which the writer
    // does not emit. They are given here with the fixture's values, because the comparison covers
    // the whole record.
    read_xml(envelope("<tt:PTZNode token=\"PTZNodeToken_1\" FixedHomePosition=\"true\">" + node + "</tt:PTZNode>", false),
             parse_tt_PTZNode, &nb);
    EXPECT_EQ(memcmp(&nb, &m->ptz_node->PTZNode, sizeof(nb)), 0) << node;

    // The builder takes a profile token and lists the configurations that suit the profile. The
    // first one has to be the first in the model.
    std::string cfg = write_fn([&](char *b, int n) { return build_tptz_GetCompatibleConfigurations_rly(codec_ctx(), b, n, "Profile_1"); });
    onvif_PTZConfiguration cb = {};
    read_xml(envelope(cfg, false), [](XML_NODE *n, onvif_PTZConfiguration *r) { return parse_tt_PTZConfiguration(n->f_child, r); }, &cb);
    EXPECT_EQ(memcmp(&cb, &m->ptz_cfg->Configuration, sizeof(cb)), 0) << cfg;

    // Tour spots keep their order and their six-decimal positions.
    const onvif_PresetTour *tour = &m->profiles->PresetTours->PresetTour;
    std::string t = write_fn([&](char *b, int n) { return build_tptz_GetPresetTours_rly(codec_ctx(), b, n, "Profile_1"); });
    onvif_PresetTour tb = {};
    read_xml(envelope(t, false), [](XML_NODE *n, onvif_PresetTour *r) { return parse_tt_PresetTour(n->f_child, r); }, &tb);
    // Both spots are required before either is dereferenced. Their order in the list is checked by
    // comparing the first with the first and the second with the second.
    ASSERT_NE(tb.TourSpot, nullptr);
    ASSERT_NE(tb.TourSpot->next, nullptr);
    // The parts are compared one by one, because a tour also holds list pointers that differ
    // between the model and the copy read back.
    EXPECT_EQ(memcmp(&tb.TourSpot->Spot, &tour->TourSpot->Spot, sizeof(onvif_PTZPresetTourSpot)), 0) << t;
    EXPECT_EQ(memcmp(&tb.TourSpot->next->Spot, &tour->TourSpot->next->Spot, sizeof(onvif_PTZPresetTourSpot)), 0);
    EXPECT_EQ(memcmp(&tb.StartingCondition, &tour->StartingCondition, sizeof(tb.StartingCondition)), 0);
    EXPECT_EQ(memcmp(&tb.CurrentTourSpot, &tour->CurrentTourSpot, sizeof(tb.CurrentTourSpot)), 0);
    EXPECT_STREQ(tb.token, "PresetTour_1");
    // The spots were allocated while reading and belong to `tb`, so they are released once the
    // last comparison is done.
    onvif_free_PresetTourSpots(&tb);

    std::string mask = write_fn([&](char *b, int n) { return build_tr2_GetMasks_rly(codec_ctx(), b, n, nullptr); });
    onvif_Mask mb = {};
    read_xml(envelope(mask, false), [](XML_NODE *n, onvif_Mask *r) { return parse_tr2_Mask(n->f_child, r); }, &mb);
    EXPECT_EQ(memcmp(&mb, &m->masks->Mask, sizeof(mb)), 0) << mask;
}

/*************************************************************************
 * Errors and selections
 *************************************************************************/

TEST(SchemaErrors, ReadersRefuseWhatTheyMust)
{
    const struct { const char *name; std::string xml; std::function<int(XML_NODE *)> read; int want; } cases[] = {
        {"interface token", envelope("<tds:SetNetworkInterfaces><tds:NetworkInterface/></tds:SetNetworkInterfaces>", false),
         [](XML_NODE *n) { onvif_NetworkInterface r = {}; return parse_tds_SetNetworkInterfaces(n, &r); }, ONVIF_ERR_MissingAttr},
        {"dns ipv4", envelope("<tds:SetDNS><tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>300.1.1.1</tt:IPv4Address></tds:DNSManual></tds:SetDNS>", false),
         [](XML_NODE *n) { onvif_DNSInformation r = {}; return parse_tt_DNSInformation(n, &r); }, ONVIF_ERR_InvalidIPv4Address},
        {"gateway ipv6", envelope("<tds:G><tt:IPv6Address>zz::1::2</tt:IPv6Address></tds:G>", false),
         [](XML_NODE *n) { onvif_NetworkGateway r = {}; return parse_tt_NetworkGateway(n, &r); }, ONVIF_ERR_InvalidIPv6Address},
        {"protocol", envelope("<tds:S><tds:NetworkProtocols><tt:Name>FTP</tt:Name></tds:NetworkProtocols></tds:S>", false),
         [](XML_NODE *n) { onvif_NetworkProtocols r = {}; return parse_tds_NetworkProtocols(n, &r); }, ONVIF_ERR_ServiceNotSupported},
        {"stream setup", envelope("<tt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>HTTPS</tt:Protocol></tt:Transport></tt:StreamSetup>", false),
         [](XML_NODE *n) { onvif_StreamSetup r = {}; return parse_tt_StreamSetup(n, &r); }, ONVIF_ERR_InvalidStreamSetup},
        {"utc incomplete", envelope("<tds:S><tds:UTCDateTime><tt:Time><tt:Hour>1</tt:Hour><tt:Minute>2</tt:Minute></tt:Time>"
                                    "<tt:Date><tt:Year>2024</tt:Year><tt:Month>1</tt:Month><tt:Day>1</tt:Day></tt:Date></tds:UTCDateTime></tds:S>", false),
         [](XML_NODE *n) { onvif_SetSystemDateAndTime_Request r = {}; return parse_tds_SetSystemDateAndTime(n, &r); }, ONVIF_ERR_MissingAttr},
        {"focus move", envelope("<timg:Move><timg:VideoSourceToken>v</timg:VideoSourceToken></timg:Move>", false),
         [](XML_NODE *n) { onvif_FocusMove r = {}; return parse_timg_Move(n, &r); }, ONVIF_ERR_MissingAttr},
    };
    for (const auto &c : cases) {
        doc d(c.xml);
        EXPECT_EQ(c.read(d.body_child()), c.want) << c.name;
    }
    // A stream setup of rtp-multicast over rtsp, in any case, reads as 1 and 2.
    onvif_StreamSetup ss = {};
    EXPECT_EQ(read_xml(envelope("<tt:S><tt:Stream>rtp-multicast</tt:Stream><tt:Transport><tt:Protocol>rtsp</tt:Protocol>"
                                "</tt:Transport></tt:S>", false), parse_tt_StreamSetup, &ss), 0);
    EXPECT_EQ(ss.Stream, 1);
    EXPECT_EQ(ss.Protocol, 2);
}

TEST(SchemaErrors, WritersReportMissingObjects)
{
    load_fixture();
    static const onvif_VideoSourceTokenRequest bad_vs = {"nope"};
    static const onvif_GetPresetTour_Request bad_tour = {"Profile_1", "other"};
    // The first member says which criterion counts. In these requests 0x1 goes with a filled
    // second member, and 0x2 with a filled third. For the configuration requests, the first kind
    // must end in NoConfig and the second in NoProfile.
    static const onvif_GetProfilesRequest bad_prof = {0x1, "nope", 0, {}};
    static const onvif_ConfigurationRequest bad_cfg = {0x1, "nope", ""};
    static const onvif_ConfigurationRequest bad_profile = {0x2, "", "nope"};
    static const onvif_TokenRequest bad_storage = {"nope"};
    static const onvif_GetRuleOptions_Request bad_va = {"", "nope"};
    // The argument travels as a plain pointer, so each row must pair a builder with exactly the
    // type it expects, a record or a string, and the compiler cannot check it. Profile_2 exists
    // but has no PTZ, which gives a different error from an unknown profile. In the tour row the
    // profile is found and the tour is not.
    const struct { const char *name; soap_build_fn fn; const void *arg; int want; } cases[] = {
        {"imaging settings", build_timg_GetImagingSettings_rly, &bad_vs, ONVIF_ERR_NoSource},
        {"imaging options", build_timg_GetOptions_rly, &bad_vs, ONVIF_ERR_NoSource},
        {"imaging presets", build_timg_GetPresets_rly, &bad_vs, ONVIF_ERR_NoVideoSource},
        {"profile", build_trt_GetProfile_rly, "nope", ONVIF_ERR_NoProfile},
        {"osd", build_trt_GetOSD_rly, "nope", ONVIF_ERR_NoConfig},
        {"modes", build_trt_GetVideoSourceModes_rly, "nope", ONVIF_ERR_NoVideoSource},
        {"ptz status no profile", build_tptz_GetStatus_rly, "nope", ONVIF_ERR_NoProfile},
        {"ptz status no ptz", build_tptz_GetStatus_rly, "Profile_2", ONVIF_ERR_NoPTZProfile},
        {"tour of another profile", build_tptz_GetPresetTour_rly, &bad_tour, ONVIF_ERR_NoToken},
        {"ptz options", build_tptz_GetConfigurationOptions_rly, "nope", ONVIF_ERR_NoConfig},
        {"media2 profiles", build_tr2_GetProfiles_rly, &bad_prof, ONVIF_ERR_NoProfile},
        {"media2 list", build_tr2_GetVideoEncoderConfigurations_rly, &bad_cfg, ONVIF_ERR_NoConfig},
        {"media2 list profile", build_tr2_GetAudioSourceConfigurations_rly, &bad_profile, ONVIF_ERR_NoProfile},
        {"vsc options", build_trt_GetVideoSourceConfigurationOptions_rly, &bad_cfg, ONVIF_ERR_NoConfig},
        {"decoder options", build_trt_GetAudioDecoderConfigurationOptions_rly, &bad_cfg, ONVIF_ERR_NoConfig},
        {"storage", build_tds_GetStorageConfiguration_rly, &bad_storage, ONVIF_ERR_NoConfig},
        {"analytics modules", build_tan_GetSupportedAnalyticsModules_rly, "nope", ONVIF_ERR_NoConfig},
        {"rule options", build_tan_GetRuleOptions_rly, &bad_va, ONVIF_ERR_NoConfig},
        {"subscribe without unit", build_wsnt_Subscribe_rly, nullptr, -1},
    };
    // Running out of space is also reported as a negative result. The buffer is large so that the
    // lookup, and not the space, decides what comes back.
    std::vector<char> buf(64 * 1024);
    for (const auto &c : cases)
        EXPECT_EQ(c.fn(codec_ctx(), buf.data(), (int)buf.size(), c.arg), c.want) << c.name;
}

TEST(SchemaSelections, CategoriesServicesAndKinds)
{
    load_fixture();
    // The builders take these by address, so they need names. 9 matches no category and gives an
    // empty element, 0 asks for all of them, and 21 names no service.
    const int unknown = 9, all = 0, svc_none = 21;
    std::string caps = write_fn([&](char *b, int n) { return build_tds_GetCapabilities_rly(codec_ctx(), b, n, &unknown); });
    EXPECT_TRUE(contains(caps, "<tds:Capabilities></tds:Capabilities>"));
    std::string all_caps = write_fn([&](char *b, int n) { return build_tds_GetCapabilities_rly(codec_ctx(), b, n, &all); });
    // Asking for everything still leaves something out: Search must not appear.
    EXPECT_TRUE(contains(all_caps, "<tt:PTZ>") && contains(all_caps, "<tt:DeviceIO>") && !contains(all_caps, "<tt:Search>"));
    std::vector<char> buf(4096);
    // Zero means that nothing was written and is not an error, since errors are negative.
    EXPECT_EQ(build_GetServiceCapabilities_rly(codec_ctx(), buf.data(), 4096, &svc_none), 0);

    const int with = 1, without = 0;
    std::string sv = write_fn([&](char *b, int n) { return build_tds_GetServices_rly(codec_ctx(), b, n, &with); });
    // The match runs across the end of the namespace, the address and the start of the
    // capabilities, so it also fixes their order and that they belong to the same service.
    EXPECT_TRUE(contains(sv, "ver20/media/wsdl</tds:Namespace><tds:XAddr>http://127.0.0.1:8000/onvif/media2_service"
                             "</tds:XAddr><tds:Capabilities><tr2:Capabilities")) << sv;
    EXPECT_FALSE(contains(write_fn([&](char *b, int n) { return build_tds_GetServices_rly(codec_ctx(), b, n, &without); }),
                          "<tds:Capabilities>"));
    // Media2's WebSocket address, held as a path, goes out on the scheme,
    // host and port of the service address.
    char *ws = onvif_get_model()->capabilities.media2.RTSPWebSocketUri;
    strcpy(ws, "/websocket");
    const int media2 = ONVIF_SVC_MEDIA2;
    for (const std::string &out :
         {write_fn([&](char *b, int n) { return build_tds_GetServices_rly(codec_ctx(), b, n, &with); }),
          write_fn([&](char *b, int n) { return build_GetServiceCapabilities_rly(codec_ctx(), b, n, &media2); })})
        EXPECT_TRUE(contains(out, "RTSPWebSocketUri=\"ws://127.0.0.1:8000/websocket\"")) << out;
    // The model is global, so the path is removed again once both outputs have been checked.
    ws[0] = '\0';
    // The blank before the closing quote is expected: each encoding is followed by one, the last
    // included.
    EXPECT_TRUE(contains(write_fn([](char *b, int n) { return build_trc_Capabilities(b, n, &onvif_get_model()->capabilities); }), "Encoding=\"H264 AAC \""));

    // Scopes: a standard scope held by the table is listed once, as the table has it.
    std::string scopes = write_fn([](char *b, int n) { return build_tds_GetScopes_rly(codec_ctx(), b, n, nullptr); });
    size_t first = scopes.find("type/video_encoder");
    EXPECT_NE(first, std::string::npos);
    // Searching from one position after the first hit finds only a further copy. If the first
    // search failed, npos + 1 wraps to 0 and this check would pass, so it relies on the one above.
    EXPECT_EQ(scopes.find("type/video_encoder", first + 1), std::string::npos);
    EXPECT_TRUE(contains(scopes, "<tt:ScopeItem>onvif://www.onvif.org/name/Screen&amp;Co</tt:ScopeItem>"));

    // Media2 profiles select configurations by type.
    const onvif_GetProfilesRequest venc = {0, "", 1, {"videoencoder"}}, none = {0, "", 0, {}};
    std::string p1 = write_fn([&](char *b, int n) { return build_tr2_GetProfiles_rly(codec_ctx(), b, n, &venc); });
    EXPECT_TRUE(contains(p1, "<tr2:VideoEncoder token=\"VideoEncoderToken_1\" GovLength=\"50\""));
    // The blank at the end limits the match to an element of exactly this name that has
    // attributes. Longer names that begin the same way do not count.
    EXPECT_FALSE(contains(p1, "<tr2:VideoSource "));
    std::string p0 = write_fn([&](char *b, int n) { return build_tr2_GetProfiles_rly(codec_ctx(), b, n, &none); });
    // With no types requested, the Configurations element is still written, with nothing in it but
    // a line break.
    EXPECT_TRUE(contains(p0, "<tr2:Configurations>\r\n</tr2:Configurations>"));

    // Media1 views: quality cut to an integer there, two decimals in media2.
    std::string v1 = write_fn([](char *b, int n) { return build_trt_GetProfile_rly(codec_ctx(), b, n, "Profile_1"); });
    // The same stored quality appears as 3.70 in media2 and as 3 here. Rounding would give 4, so
    // this pins down the cut.
    EXPECT_TRUE(contains(v1, "<tt:Quality>3</tt:Quality>") && contains(v1, "<tt:H264Profile>High</tt:H264Profile>"));
    EXPECT_TRUE(contains(p1, "<tt:Quality>3.70</tt:Quality>"));
    EXPECT_TRUE(contains(v1, "<tt:Extension><tt:AudioOutputConfiguration"));

    // Rule options filter by rule type with or without a prefix.
    const onvif_GetRuleOptions_Request line = {"tt:LineDetector", "VideoAnalyticsToken_1"};
    std::string ro = write_fn([&](char *b, int n) { return build_tan_GetRuleOptions_rly(codec_ctx(), b, n, &line); });
    // Layout shows that the requested rule's options are present, and the absence of MinCount
    // shows that another rule's were filtered out.
    EXPECT_TRUE(contains(ro, "Name=\"Layout\"") && !contains(ro, "Name=\"MinCount\""));

    // Event topics follow the supported services.
    std::string ev = write_fn([](char *b, int n) { return build_tev_GetEventProperties_rly(codec_ctx(), b, n, nullptr); });
    EXPECT_TRUE(contains(ev, "<tns1:PTZController wstop:topic=\"true\">"));
    // Either form will do: MotionAlarm may come first under VideoSource or stand elsewhere in the
    // topic tree.
    EXPECT_TRUE(contains(ev, "<tns1:VideoSource wstop:topic=\"true\"><MotionAlarm") ||
                contains(ev, "<MotionAlarm wstop:topic=\"true\">"));
    onvif_get_model()->capabilities.ptz.support = 0;
    ev = write_fn([](char *b, int n) { return build_tev_GetEventProperties_rly(codec_ctx(), b, n, nullptr); });
    // Support is switched back on as soon as the text is built, because the model is shared with
    // other tests.
    onvif_get_model()->capabilities.ptz.support = 1;
    EXPECT_FALSE(contains(ev, "PTZController"));
}

/*************************************************************************
 * Events: pull point drain
 *************************************************************************/

static std::mutex g_queue_mutex;

TEST(SchemaEvents, PullMessagesTakesUpToTheLimitAndLeavesTheRestQueued)
{
    load_fixture();
    // Works on a copy, so filling and draining the queue changes the head, tail and count of `sub`
    // and not those of the shared record.
    onvif_subscription sub = g_pull_point;
    sub.queue_mutex = &g_queue_mutex;
    const char *topics[] = {"tns1:A", "tns1:B", "tns1:C", "tns1:D", "tns1:E"};
    for (const char *t : topics) {
        auto *msg = (onvif_event_message *)calloc(1, sizeof(onvif_event_message));
        // One reference stands for the one queue entry that will point at this message.
        msg->refcnt = 1;
        strcpy(msg->Topic, t);
        // This is 2024-03-01T10:00:00Z in epoch seconds, the same instant the date table above
        // uses.
        msg->Message.UtcTime = 1709287200;
        auto *e = (onvif_pull_entry *)calloc(1, sizeof(onvif_pull_entry));
        e->msg = msg;
        // The queue is linked by hand in both directions. The first entry finds no tail and
        // becomes the head, later ones are hung behind the tail, and the count has to be kept in
        // step because nothing else updates it.
        e->prev = sub.tail;
        if (sub.tail)
            sub.tail->next = e;
        else
            sub.head = e;
        sub.tail = e;
        sub.count++;
    }
    // A limit of 2 on five queued messages must return the two oldest, A and B, and leave 5 - 2 =
    // 3.
    std::string out = write_fn([&](char *b, int n) { return onvif_build_pull_messages(codec_ctx(), b, n, &sub, 2); });
    EXPECT_TRUE(contains(out, ">tns1:A<") && contains(out, ">tns1:B<"));
    EXPECT_FALSE(contains(out, "tns1:C"));
    EXPECT_EQ(sub.count, 3);
    // A reply that runs out of space takes nothing more out of the queue.
    std::vector<char> small(400);
    EXPECT_LT(onvif_build_pull_messages(codec_ctx(), small.data(), (int)small.size(), &sub, 10), 0);
    EXPECT_EQ(sub.count, 3);
    // The termination time announced is the one the subscription has (60 s renew interval).
    doc d(envelope(out, false));
    // Both start at 0 because the parser leaves its output alone when the text is null. If either
    // or both elements were missing, the difference would not be 60.
    int64_t cur = 0, term = 0;
    parse_xs_dateTime(xml_path_text(d.body_child(), "CurrentTime"), &cur);
    parse_xs_dateTime(xml_path_text(d.body_child(), "TerminationTime"), &term);
    EXPECT_EQ(term - cur, 60);
    // The limit of 10 exceeds the three entries left, which is allowed: the reply takes what there
    // is and the queue ends empty, with a null head.
    write_fn([&](char *b, int n) { return onvif_build_pull_messages(codec_ctx(), b, n, &sub, 10); });
    EXPECT_EQ(sub.head, nullptr);
    EXPECT_EQ(sub.count, 0);

    // A subscription that asked for 30 seconds is announced with 30.
    onvif_subscription short_sub = g_pull_point;
    short_sub.termination_interval = 30;
    std::string s = write_fn([&](char *b, int n) { return build_wsnt_Subscribe_rly(codec_ctx(), b, n, &short_sub); });
    doc d2(envelope(s, false));
    // `cur` and `term` still hold the earlier pair, 60 seconds apart. If both elements were
    // missing, that old difference would remain and the check for 30 would fail.
    parse_xs_dateTime(xml_path_text(d2.body_child(), "CurrentTime"), &cur);
    parse_xs_dateTime(xml_path_text(d2.body_child(), "TerminationTime"), &term);
    EXPECT_EQ(term - cur, 30);
}

/*************************************************************************
 * Requests captured from the npm onvif client
 *************************************************************************/

TEST(SchemaRequests, CapturedClientRequestsParse)
{
    // Builds the path from the request's name, so "setNTP" reads the fixture onvif/req_setNTP.xml.
    auto body = [](const char *name) { return oztest::read_file(oztest::fixture(std::string("onvif/req_") + name + ".xml")); };

    onvif_NTPInformation ntp = {};
    EXPECT_EQ(read_xml(body("setNTP"), parse_tt_NTPInformation, &ntp), 0);
    EXPECT_EQ(ntp.FromDHCP, 0);
    EXPECT_STREQ(ntp.NTPServer[0], "192.0.2.10");
    // An address and a host name go into the same array in document order, without a separate
    // place for names.
    EXPECT_STREQ(ntp.NTPServer[1], "ntp.example.org");

    onvif_DNSInformation dns = {};
    EXPECT_EQ(read_xml(body("setDNS"), parse_tt_DNSInformation, &dns), 0);
    // An exact comparison, so a bit set for something the request did not carry would fail here as
    // well.
    EXPECT_EQ(dns.flags, 0x1u);
    EXPECT_STREQ(dns.SearchDomain[0], "example.org");
    EXPECT_STREQ(dns.DNSServer[0], "192.0.2.53");

    onvif_NetworkInterface ni = {};
    EXPECT_EQ(read_xml(body("setNetworkInterfaces"), parse_tds_SetNetworkInterfaces, &ni), 0);
    EXPECT_STREQ(ni.token, "eth0");
    // In the request form the MTU stands beside Enabled and is read. The round trip above expects
    // 0 because there it was nested in Info.
    EXPECT_EQ(ni.MTU, 1500);
    EXPECT_EQ(ni.flags, 0x3u);
    EXPECT_EQ(ni.IPv4Count, 1);
    EXPECT_STREQ(ni.IPv4[0].Address, "192.0.2.20");
    EXPECT_EQ(ni.IPv4[0].PrefixLength, 24);

    onvif_VideoEncoderConfiguration ve = {};
    // The configuration lies one level below the request element, so the lambda looks it up by
    // name before calling the reader.
    EXPECT_EQ(read_xml(body("setVideoEncoderConfiguration"),
                       [](XML_NODE *n, onvif_VideoEncoderConfiguration *r) { return parse_tt_VideoEncoderConfiguration(xml_node_get(n, "Configuration"), r); }, &ve), 0);
    EXPECT_STREQ(ve.token, "VideoEncoderToken_1");
    EXPECT_STREQ(ve.Name, "Main HD");
    EXPECT_EQ(ve.Encoding, 2);
    EXPECT_EQ(ve.Width, 1280);
    EXPECT_EQ(ve.Quality, 5);
    EXPECT_EQ(ve.FrameRateLimit, 25);
    EXPECT_EQ(ve.BitrateLimit, 2048);
    EXPECT_EQ(ve.flags, 0x5u);
    EXPECT_EQ(ve.H264GovLength, 50);
    EXPECT_EQ(ve.H264Profile, 3);
    EXPECT_STREQ(ve.Multicast.IPv4Address, "239.0.0.1");
    EXPECT_EQ(ve.Multicast.Port, 5000);
    // The timeout is held as a number of seconds and not as the duration text of the request.
    EXPECT_EQ(ve.SessionTimeout, 60);

    {
        doc d(body("createPullPointSubscription"));
        int32_t secs = 0;
        EXPECT_EQ(parse_xs_duration(xml_path_text(d.body_child(), "InitialTerminationTime"), &secs), 1);
        EXPECT_EQ(secs, 120);
        onvif_wsnt_Filter f = {};
        // The captured filter is accepted although it yields no topic: the result is 0 and the
        // first expression stays empty.
        EXPECT_EQ(parse_wsnt_Filter(xml_node_get(d.body_child(), "Filter"), &f), 0);
        EXPECT_EQ(f.TopicExpression[0][0], '\0');
    }
    {
        doc d(body("absoluteMove"));
        onvif_PTZVector pos = {}, speed = {};
        // This reader reports success with 1, unlike the record readers around it, where 0 means
        // success. A caller that mixes up the two conventions would turn the result round.
        EXPECT_EQ(parse_tt_PTZVector(xml_node_get(d.body_child(), "Position"), &pos), 1);
        EXPECT_EQ(parse_tt_PTZVector(xml_node_get(d.body_child(), "Speed"), &speed), 1);
        EXPECT_EQ(pos.flags, 0x3u);
        EXPECT_FLOAT_EQ(pos.PanTilt.x, 0.5f);
        EXPECT_FLOAT_EQ(pos.PanTilt.y, -0.25f);
        EXPECT_FLOAT_EQ(pos.Zoom.x, 0.75f);
        EXPECT_FLOAT_EQ(speed.Zoom.x, 1.0f);
    }
    onvif_ImagingSettings20 is = {};
    EXPECT_EQ(read_xml(body("setImagingSettings"),
                       [](XML_NODE *n, onvif_ImagingSettings20 *r) { return parse_tt_ImagingSettings20(xml_node_get(n, "ImagingSettings"), r); }, &is), 0);
    // The flags must match exactly: bits for elements the request did not carry have to stay
    // clear, since the write below depends on them to leave those elements out.
    EXPECT_EQ(is.flags, 0x2u | 0x8u | 0x40u | 0x200u);
    EXPECT_FLOAT_EQ(is.Brightness, 55.0f);
    EXPECT_EQ(is.IrCutFilter, 2);
    EXPECT_EQ(is.WhiteBalance.Mode, 1);
    EXPECT_FLOAT_EQ(is.WhiteBalance.CbGain, 34.0f);
    // Written back, only the elements it carried appear.
    std::string w = write_fn([&](char *b, int n) { return build_tt_ImagingSettings20(b, n, &is); });
    // Numbers of this kind are written with one decimal, so the value 55 goes out as 55.0.
    EXPECT_TRUE(contains(w, "<tt:Brightness>55.0</tt:Brightness>\r\n"));
    EXPECT_FALSE(contains(w, "Exposure"));
}
