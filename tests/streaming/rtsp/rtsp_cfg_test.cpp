// rtsp.cfg reading and the encoding-rule choice by stream address.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "streaming/rtsp/media_pusher_list.h"
#include "streaming/rtsp/rtsp_cfg.h"
#include "streaming/rtsp/rtsp_media.h"
#include "oz_test.h"

namespace {

// Feeds configuration XML held in memory to the parser, then checks what it leaves in two globals,
// g_rtsp_cfg and the pusher list. parse() first discards the previous run's records, so cases that
// share these globals do not see each other's values. A table of small XML bodies serves twice:
// once with a check function per row, and once turned into text by the dump helpers and compared
// with a stored file. Other tests cover URL pattern matching and how the query of a stream address
// overrides the rule chosen for it.
int parse(std::string xml)
{
    // The output and proxy lists hang from pointers inside g_rtsp_cfg, so they are released before
    // memset clears those pointers. The pusher list is a separate global that memset does not
    // reach, hence its own call.
    rtsp_free_config();
    media_free_pusher_list();
    memset(&g_rtsp_cfg, 0, sizeof(g_rtsp_cfg));
    // The by-value parameter gives the parser a writable buffer of its own, so the text of the
    // caller stays as it was.
    return rtsp_parse_config(xml.data(), (int)xml.size());
}

// Goes through the whole fixed array instead of stopping at the first empty slot, so a gap between
// users would not hide later ones.
int user_count()
{
    int n = 0;
    for (const auto &u : g_rtsp_cfg.users)
        n += u.username[0] != '\0';
    return n;
}

// One row: body is wrapped in a root element and parsed, and check runs straight afterwards, while
// the globals still hold that row's records. The name is also the section heading in the captured
// dump, so renaming a row makes the comparison with the stored file fail.
struct CfgCase {
    const char *name;
    const char *body;   // children of the root element
    std::function<void()> check;
};

// A reference, not a copy: the checks run long after this is initialised and must see the records
// of the latest parse.
const RTSP_CFG &C = g_rtsp_cfg;

// The order of rows matters to the dump comparison, which writes one section per row in this
// order. A new, moved or edited row therefore needs a matching change in records.txt.
const CfgCase cfg_cases[] = {
    {"alias used when main name absent", "<serverport>8554</serverport>",
     [] { EXPECT_EQ(C.rtsp_port, 8554); }},
    {"empty main name blocks the alias", "<rtsp_port></rtsp_port><serverport>8554</serverport>",
     [] { EXPECT_EQ(C.rtsp_port, 0); }},
    {"first of two single-valued elements counts",
     "<serverip>192.0.2.1</serverip><serverip>192.0.2.2</serverip>",
     [] { EXPECT_STREQ(C.serverip, "192.0.2.1"); }},
    {"names ignore case but not prefixes", "<ServerIP>192.0.2.7</ServerIP><x:rtsp_port>99</x:rtsp_port>",
     [] {
         EXPECT_STREQ(C.serverip, "192.0.2.7");
         // The prefixed element does not count as rtsp_port, so the zero set by parse() remains
         // instead of 99.
         EXPECT_EQ(C.rtsp_port, 0);
     }},
    {"switches take the lowest bit of a leading number",
     "<need_auth>2</need_auth><ipv6_enable>3</ipv6_enable><multicast>yes</multicast><rtsps_enable>1</rtsps_enable>",
     [] { EXPECT_EQ(C.switches, (uint32_t)(RTSP_CFG_IPV6 | RTSP_CFG_RTSPS)); }},
    {"need_auth 1 turns authentication on", "<need_auth>1</need_auth>",
     [] { EXPECT_EQ(C.switches, (uint32_t)RTSP_CFG_NEED_AUTH); }},
    {"udp_base_port is kept to 16 bits", "<udp_base_port>70000</udp_base_port>",
     [] { EXPECT_EQ(C.udp_base_port, 70000 & 0xFFFF); }},
    {"cert_file alias and long text cut to the field",
     "<cert_file>/etc/c.pem</cert_file><rtsps_key>"
     "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"
     "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk</rtsps_key>",
     [] {
         EXPECT_STREQ(C.https_cert, "/etc/c.pem");
         // The text in the file is longer than the field; 127 characters are kept.
         EXPECT_EQ(strlen(C.rtsps_key), 127u);
     }},
    {"entities in texts are decoded",
     "<user><username>a&lt;b</username><password>p&amp;ss&#x21;&#65;&bogus;</password></user>",
     [] {
         EXPECT_STREQ(C.users[0].username, "a<b");
         // Both numeric forms are decoded, hexadecimal 21 to "!" and decimal 65 to "A", while the
         // unknown entity &bogus; stays in the text as written.
         EXPECT_STREQ(C.users[0].password, "p&ss!A&bogus;");
     }},
    {"upper-case first user stops the run", "<USER><username>a</username></USER><user><username>b</username></user>",
     [] { EXPECT_EQ(user_count(), 0); }},
    {"user without username is skipped, duplicates stay",
     "<user><password>x</password></user><user><username>a</username></user><user><username>a</username></user>",
     [] {
         // The entry with only a password takes no slot, so the two users named "a" sit at index 0
         // and 1.
         EXPECT_EQ(user_count(), 2);
         EXPECT_STREQ(C.users[1].username, "a");
     }},
    {"run ends at a different element",
     "<user><username>a</username></user><serverip>192.0.2.1</serverip><user><username>b</username></user>",
     [] { EXPECT_EQ(user_count(), 1); }},
    {"http_notify", "<http_notify><on_play>http://127.0.0.1:1/p</on_play><notify_method>get</notify_method></http_notify>",
     [] {
         EXPECT_EQ(C.notify.method, 1u);
         EXPECT_STREQ(C.notify.url[RTSP_NOTIFY_PLAY], "http://127.0.0.1:1/p");
         EXPECT_STREQ(C.notify.url[RTSP_NOTIFY_CONNECT], "");
     }},
    {"audio channels clamp to 2, backchannel channels out of range give 1",
     "<output><audio><codec>g711</codec><channels>6</channels><samplerate>-8</samplerate></audio></output>"
     "<backchannel><codec>G726</codec><channels>6</channels><samplerate>-1</samplerate></backchannel>",
     [] {
         // A failing ASSERT inside a lambda leaves only the lambda. It protects the dereferences
         // below, and the table loop still goes on to the next row.
         ASSERT_NE(C.outputs, nullptr);
         EXPECT_EQ(C.outputs->audio.codec, (uint32_t)AUDIO_CODEC_G711A);
         EXPECT_EQ(C.outputs->audio.channels, 2);
         EXPECT_EQ(C.outputs->audio.samplerate, 0);
         EXPECT_EQ(C.backchannel.codec, (uint32_t)AUDIO_CODEC_G726);
         // The same input of 6 channels gives 2 for an output rule but 1 here, and a negative
         // sample rate gives 0 there but 8000 here.
         EXPECT_EQ(C.backchannel.channels, 1);
         EXPECT_EQ(C.backchannel.samplerate, 8000);
     }},
    {"video rule values", "<output><video><codec>h265</codec><width>-1</width><height>720</height>"
                          "<framerate>12.5</framerate><bitrate>900</bitrate></video></output>",
     [] {
         ASSERT_NE(C.outputs, nullptr);
         const VIDEO_RULE &v = C.outputs->video;
         EXPECT_EQ(v.codec, (uint32_t)VIDEO_CODEC_H265);
         EXPECT_EQ(v.width, 0);
         EXPECT_EQ(v.height, 720);
         EXPECT_DOUBLE_EQ(v.framerate, 12.5);
         EXPECT_EQ(v.bitrate, 900);
     }},
    {"proxies need suffix and url",
     "<proxy><suffix>cam1</suffix></proxy>"
     "<proxy><suffix>cam2</suffix><url>rtsp://192.0.2.9/s</url><user>u</user><pass>a&amp;b</pass>"
     "<transfer>udp</transfer><ondemand>1</ondemand><output><audio><codec>aac</codec></audio></output></proxy>",
     [] {
         ASSERT_NE(C.proxies, nullptr);
         const RTSP_PROXY_CFG &p = C.proxies->cfg;
         // The first proxy has a suffix but no url and is dropped, so cam2 is the head of the list
         // and its only entry.
         EXPECT_EQ(C.proxies->next, nullptr);
         EXPECT_STREQ(p.suffix, "cam2");
         EXPECT_STREQ(p.pass, "a&b");
         EXPECT_EQ(p.transfer, (uint32_t)RTSP_TRANSFER_UDP);
         EXPECT_EQ(p.flags, (uint32_t)(RTSP_PROXY_ONDEMAND | RTSP_PROXY_OUTPUT));
         // The proxy's own flags say that an output block exists; the flags inside the block say
         // which rules it holds, here audio alone.
         EXPECT_EQ(p.output.flags, (uint32_t)RTSP_RULE_AUDIO);
         EXPECT_EQ(p.output.audio.codec, (uint32_t)AUDIO_CODEC_AAC);
     }},
    {"pushers go to the pusher list",
     "<pusher><suffix>in1</suffix><video><codec>H264</codec></video>"
     "<transfer><mode>rtsp</mode><ip>192.0.2.3</ip><vport>5000</vport></transfer></pusher>"
     "<pusher><video/></pusher><pusher><suffix>in2</suffix><transfer><mode>sctp</mode></transfer></pusher>",
     [] {
         // Held until the check returns. dump_config() takes the same non-recursive mutex, so
         // calling it from here would deadlock.
         std::lock_guard<std::mutex> guard(g_pusher_lock);
         ASSERT_NE(g_pusher_list, nullptr);
         // The middle pusher has no suffix and is left out, so in2 follows in1 directly.
         const RTSP_PUSHER *a = g_pusher_list.get(), *b = a->next.get();
         EXPECT_EQ(a->kind, MEDIA_PUSHER_FROM_CFG);
         EXPECT_STREQ(a->cfg.suffix, "in1");
         EXPECT_EQ(a->cfg.media.flags, (uint32_t)RTSP_RULE_VIDEO);
         EXPECT_EQ(a->cfg.transfer, RTSP_PUSH_RTSP);
         EXPECT_STREQ(a->cfg.ip, "192.0.2.3");
         EXPECT_EQ(a->cfg.vport, 5000);
         ASSERT_NE(b, nullptr);
         EXPECT_STREQ(b->cfg.suffix, "in2");
         // An unknown transfer mode does not drop the pusher; it is kept and marked as other.
         EXPECT_EQ(b->cfg.transfer, RTSP_PUSH_OTHER);
         EXPECT_EQ(b->next, nullptr);
     }},
};

TEST(RtspCfg, FixtureTable)
{
    for (const auto &c : cfg_cases) {
        SCOPED_TRACE(c.name);
        // A parse that fails ends the whole test, since the check would then read incomplete
        // records.
        ASSERT_EQ(parse(std::string("<?xml version=\"1.0\"?>\n<config>") + c.body + "</config>"), 1);
        c.check();
    }
}

// A text is cut before a character that does not fit whole, and a frame
// rate that is not a number is refused.
TEST(RtspCfg, CutsAndRefusals)
{
    // The field holds 127 characters, as the table shows. 126 letters plus a two-byte character
    // make 128 bytes, and a plain cut at 127 would keep half of that character, so the result must
    // be the 126 letters alone.
    std::string key(126, 'k');
    ASSERT_EQ(parse("<c><rtsps_key>" + key + "\xC3\xA9</rtsps_key>"
                    "<output><video><framerate>nan</framerate></video></output></c>"),
              1);
    EXPECT_EQ(std::string(g_rtsp_cfg.rtsps_key), key);
    ASSERT_NE(g_rtsp_cfg.outputs, nullptr);
    EXPECT_EQ(g_rtsp_cfg.outputs->video.framerate, 0);
}

TEST(RtspCfg, ElevenUsersKeepTen)
{
    // Users u0 to u9 fill the array and u10 is dropped, yet the parse still succeeds.
    std::string body;
    for (int i = 0; i < 11; i++)
        body += "<user><username>u" + std::to_string(i) + "</username><password>p</password></user>";
    ASSERT_EQ(parse("<c>" + body + "</c>"), 1);
    EXPECT_EQ(user_count(), 10);
    EXPECT_STREQ(g_rtsp_cfg.users[9].username, "u9");
}

TEST(RtspCfg, MalformedXmlIsRejected)
{
    EXPECT_EQ(parse("<config><rtsp_port>1</config>"), 0);
    EXPECT_EQ(parse("not xml"), 0);
}

TEST(RtspCfg, PatternMatch)
{
    // An empty pattern matches any path. "*.mp4" needs at least one character before the
    // extension, and a plain pattern also matches when more text follows it. Both kinds are
    // case-sensitive.
    struct { const char *path, *pattern; int match; } rows[] = {
        {"anything", "", 1},
        {"a.mp4", "*.mp4", 1},
        {".mp4", "*.mp4", 0},
        {"a.MP4", "*.mp4", 0},
        {"screenlive1+audiodevice", "screenlive", 1},
        {"Screenlive", "screenlive", 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(rtsp_match_url(r.path, r.pattern), r.match) << r.path << " ~ " << r.pattern;
}

TEST(RtspCfg, FirstMatchingOutputThenQuery)
{
    // The second output has no url, so it matches every path, a.mp4 included. That a.mp4 still
    // gets JPEG shows that the first match in file order wins.
    ASSERT_EQ(parse("<c><output><url>*.mp4</url><video><codec>JPEG</codec></video></output>"
                    "<output><video><codec>H264</codec><width>1920</width><height>1080</height>"
                    "<framerate>25</framerate></video><audio><codec>G711U</codec></audio></output></c>"),
              1);
    VIDEO_RULE v{};
    ASSERT_EQ(rtsp_get_output_video("a.mp4", &v), 1);
    EXPECT_EQ(v.codec, (uint32_t)VIDEO_CODEC_JPEG);
    ASSERT_EQ(rtsp_get_output_video("screenlive?w=640&h=360&fps=15&ve=xyz", &v), 1);
    EXPECT_EQ(v.codec, (uint32_t)VIDEO_CODEC_H264);

    // The braces zero the whole object, so the flags checked further down can come only from the
    // parse calls.
    RSUA *rua = new RSUA{};
    strcpy(rua->media.path, "screenlive?w=640&h=360&fps=15&ve=xyz&ae=pcma&t=unicast&p=tcp");
    // The rules go in before the query is parsed, because the query replaces only what it names:
    // 1920x1080 at 25 becomes 640x360 at 15, and the audio changes from G711U to G711A.
    rua->media.video = v;
    rtsp_get_output_audio(rua->media.path, &rua->media.audio);
    EXPECT_EQ(rtsp_parse_url_video(rua), 1);
    EXPECT_EQ(rtsp_parse_url_audio(rua), 1);
    EXPECT_EQ(rtsp_parse_url_transport(rua), 1);
    EXPECT_EQ(rua->media.video.codec, (uint32_t)VIDEO_CODEC_H264);   // ve=xyz keeps the rule's codec
    EXPECT_EQ(rua->media.video.width, 640);
    EXPECT_EQ(rua->media.video.height, 360);
    EXPECT_DOUBLE_EQ(rua->media.video.framerate, 15);
    EXPECT_EQ(rua->media.audio.codec, (uint32_t)AUDIO_CODEC_G711A);
    EXPECT_EQ(rua->flags, (uint32_t)(RSUA_F_UNICAST | RSUA_F_INTERLEAVED));

    // Without '?' the query starts at the first '&'; without either there is none.
    strcpy(rua->media.path, "screenlive&w=320");
    EXPECT_EQ(rtsp_parse_url_video(rua), 1);
    EXPECT_EQ(rua->media.video.width, 320);
    strcpy(rua->media.path, "screenlive");
    // With no query the call returns 0, which tells the caller that nothing was overridden.
    EXPECT_EQ(rtsp_parse_url_video(rua), 0);
    delete rua;

    // The same name means mu-law in a backchannel URL but A-law in the configuration file, so the
    // two lookups cannot be swapped.
    EXPECT_EQ(rtsp_url_backchannel_codec("G711"), (uint32_t)AUDIO_CODEC_G711U);
    EXPECT_EQ(rtsp_cfg_audio_codec("G711"), (uint32_t)AUDIO_CODEC_G711A);
}

// ---- the records read, field by field ---------------------------------------------

std::string line(const char *key, const std::string &value) { return std::string(key) + "=" + value + "\n"; }
std::string num(double v)
{
    char b[64];
    // 17 significant digits identify a double exactly, and %g drops trailing zeros, so 12.5 prints
    // as "12.5" and a port as "8554". 32-bit flags and codecs also pass through double without
    // loss.
    snprintf(b, sizeof(b), "%.17g", v);
    return b;
}

std::string dump_video(const char *p, const VIDEO_RULE &v)
{
    std::string k(p);
    return line((k + ".codec").c_str(), num(v.codec)) + line((k + ".width").c_str(), num(v.width)) +
           line((k + ".height").c_str(), num(v.height)) + line((k + ".framerate").c_str(), num(v.framerate)) +
           line((k + ".bitrate").c_str(), num(v.bitrate));
}

std::string dump_audio(const char *p, const AUDIO_RULE &a)
{
    std::string k(p);
    return line((k + ".codec").c_str(), num(a.codec)) + line((k + ".samplerate").c_str(), num(a.samplerate)) +
           line((k + ".channels").c_str(), num(a.channels)) + line((k + ".bitrate").c_str(), num(a.bitrate)) +
           line((k + ".g726_bits").c_str(), num(a.g726_bits));
}

// Prefixes nest: "proxy.output" becomes "proxy.output.video" and then "proxy.output.video.codec".
// These keys and their order are part of the stored dump.
std::string dump_rules(const char *p, const RTSP_RULES &r)
{
    std::string k(p);
    return line((k + ".flags").c_str(), num(r.flags)) + dump_video((k + ".video").c_str(), r.video) +
           dump_audio((k + ".audio").c_str(), r.audio);
}

// Every field of g_rtsp_cfg and of the pusher list.
std::string dump_config()
{
    std::string d;
    d += line("switches", num(C.switches)) + line("serverip", C.serverip) + line("rtsp_port", num(C.rtsp_port));
    d += line("loop_nums", num(C.loop_nums)) + line("log_level", num(C.log_level));
    d += line("udp_base_port", num(C.udp_base_port)) + line("rtsps_port", num(C.rtsps_port));
    d += line("rtsps_cert", C.rtsps_cert) + line("rtsps_key", C.rtsps_key) + line("http_port", num(C.http_port));
    d += line("https_port", num(C.https_port)) + line("https_cert", C.https_cert) + line("https_key", C.https_key);
    // Unlike user_count(), this also shows a slot that has a password but no name.
    for (const RTSP_USER &u : C.users)
        if (u.username[0] || u.password[0])
            d += line("user", std::string(u.username) + " / " + u.password);
    for (const RTSP_OUTPUT *o = C.outputs; o; o = o->next)
        d += line("output.url", o->url) + dump_video("output.video", o->video) + dump_audio("output.audio", o->audio);
    d += line("backchannel.codec", num(C.backchannel.codec)) +
         line("backchannel.samplerate", num(C.backchannel.samplerate)) +
         line("backchannel.channels", num(C.backchannel.channels));
    d += line("notify.method", num(C.notify.method));
    // Empty addresses are printed too, because the lines share one key and only their position
    // tells the events apart.
    for (const auto &u : C.notify.url)
        d += line("notify.url", u);
    for (const RTSP_PROXY *n = C.proxies; n; n = n->next) {
        const RTSP_PROXY_CFG &p = n->cfg;
        d += line("proxy.flags", num(p.flags)) + line("proxy.suffix", p.suffix) + line("proxy.url", p.url);
        d += line("proxy.user", p.user) + line("proxy.pass", p.pass) + line("proxy.transfer", num(p.transfer));
        d += dump_rules("proxy.output", p.output);
    }
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    for (const RTSP_PUSHER *n = g_pusher_list.get(); n; n = n->next.get()) {
        const RTSP_PUSHER_CFG &p = n->cfg;
        d += line("pusher.kind", num(n->kind)) + line("pusher.flags", num(p.flags)) + line("pusher.suffix", p.suffix);
        d += line("pusher.transfer", num(p.transfer)) + line("pusher.ip", p.ip) + line("pusher.vport", num(p.vport));
        d += line("pusher.aport", num(p.aport)) + dump_rules("pusher.media", p.media) +
             dump_rules("pusher.output", p.output);
    }
    return d;
}

// Must wrap a body just as FixtureTable does, so that both tests parse the same text.
std::string as_file(const char *body) { return std::string("<?xml version=\"1.0\"?>\n<config>") + body + "</config>"; }

} // namespace

// The records read from the shipped file, a file with every element and the
// case bodies above, against a dump captured before the reader became a
// table (tests/fixtures/streaming/rtsp_cfg/records.txt).
TEST(RtspCfg, RecordsMatchTheCapturedDump)
{
    std::vector<std::pair<std::string, std::string>> files = {
        {"config/rtsp.cfg", oztest::read_file(oztest::source_dir() + "/config/rtsp.cfg")},
        {"every_element.cfg", oztest::read_file(oztest::fixture("streaming/rtsp_cfg/every_element.cfg"))},
    };
    for (const auto &c : cfg_cases)
        files.emplace_back(c.name, as_file(c.body));
    std::string all;
    for (const auto &f : files) {
        // EXPECT rather than ASSERT: after a failed parse the loop still dumps every file, which
        // keeps the written result complete for comparison.
        EXPECT_EQ(parse(f.second), 1) << f.first;
        all += "==== " + f.first + "\n" + dump_config();
    }
    const std::string golden = oztest::fixture("streaming/rtsp_cfg/records.txt");
    std::string want = oztest::read_file(golden);
    // Comparing inside EXPECT_TRUE keeps both long texts out of the failure message; the new dump
    // goes to a file instead.
    EXPECT_TRUE(want == all) << "records differ; written to build/rtsp_cfg_records.txt";
    if (want != all)
        oztest::write_file(std::string(OZ_BINARY_DIR) + "/rtsp_cfg_records.txt", all);
    // The last table row leaves entries in the global pusher list. Parsing an empty root clears
    // them, so later tests in the same process do not find them.
    parse("<config/>");
}

