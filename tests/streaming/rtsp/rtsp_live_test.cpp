// The live screen's encoding: rtsp.cfg edited in place (the file's other
// bytes and its layout kept, the reader then finding the rule), the
// completion of a rule, what the encoder refuses, and a change written
// through to the file and the rule in memory.

#include "streaming/rtsp/rtsp_live.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "oz_test.h"
#include "streaming/rtsp/media_pusher_list.h"
#include "streaming/rtsp/rtsp_cfg.h"

namespace {

// Replaces the configuration in memory, so a read-back sees this text and nothing of an earlier
// case. The string is taken by value because the parser gets a writable buffer. A failed ASSERT
// returns from this helper alone; the calling test goes on.
void parse(std::string xml)
{
    // The frees come first: memset overwrites g_rtsp_cfg and releases nothing that it still refers
    // to.
    rtsp_free_config();
    media_free_pusher_list();
    memset(&g_rtsp_cfg, 0, sizeof(g_rtsp_cfg));
    ASSERT_EQ(rtsp_parse_config(xml.data(), (int)xml.size()), 1) << xml;
}

// EXPECT on each field, so one run reports every difference. The frame rate is compared exactly,
// which works because the rates used here (15, 12.5, 1) have an exact binary form.
void expect_rule(const VIDEO_RULE &got, const VIDEO_RULE &want, const std::string &what)
{
    EXPECT_EQ(got.codec, want.codec) << what;
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    EXPECT_EQ(got.framerate, want.framerate) << what;
    EXPECT_EQ(got.bitrate, want.bitrate) << what;
    EXPECT_EQ(got.gop, want.gop) << what;
    EXPECT_EQ(got.profile, want.profile) << what;
}

// In order: codec, width, height, frame rate, bit rate, key-frame interval, profile. The five
// numbers differ, so two fields swapped on the way through the file would show.
const VIDEO_RULE k_main = {VIDEO_CODEC_H264, 1280, 720, 15, 1024, 30, VIDEO_PROFILE_MAIN};
// Adds two edge cases: a fractional frame rate, and a default profile, which the file holds as an
// empty element.
const VIDEO_RULE k_jpeg = {VIDEO_CODEC_JPEG, 640, 480, 12.5, 800, 10, VIDEO_PROFILE_DEFAULT};

// Moves the test into a folder of its own for the files rtsp.cfg is read
// from and written to, and back.
class InFolder {
public:
    // The working directory belongs to the whole process, so any relative file name now lands in
    // the temporary folder.
    InFolder()
    {
        char buf[4096];
        old_ = getcwd(buf, sizeof(buf)) ? buf : ".";
        EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    }
    // Runs before dir_ is destroyed, so the process has left the folder by then, also when an
    // ASSERT ends the test early.
    ~InFolder() { EXPECT_EQ(chdir(old_.c_str()), 0); }
    std::string file(const std::string &name) const { return dir_.file(name); }

private:
    oztest::TempDir dir_;
    std::string old_;
};

} // namespace

// Each input is edited for its rule; the result is exact (the file's
// indentation and line ends, its comments, entities and other elements
// kept) and reads back as the rule for the live path.
TEST(RtspLive, EditKeepsTheFileAndGivesTheRule)
{
    // In the first case framerate and bitrate keep their places and change their texts (25 to 15,
    // 4000 to 1024), and width, height, gov_length and profile follow after bitrate. A new video
    // element takes the order codec, width, height, framerate, bitrate, gov_length, profile
    // instead.
    struct Case {
        const char *name;
        VIDEO_RULE rule;
        std::string in, out;
    } cases[] = {
        {"the shipped layout: texts replaced, missing fields after the last",
         k_main,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n    <rtsp_port>8554</rtsp_port>\n"
         "    <user>\n        <username>admin</username>\n        <password>p&amp;ss</password>\n    </user>\n"
         "    <!-- the screen -->\n    <output>\n        <url>screenlive</url>\n        <video>\n"
         "            <codec>H264</codec>\n            <framerate>25</framerate>\n"
         "            <bitrate>4000</bitrate>\n        </video>\n    </output>\n</config>\n",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n    <rtsp_port>8554</rtsp_port>\n"
         "    <user>\n        <username>admin</username>\n        <password>p&amp;ss</password>\n    </user>\n"
         "    <!-- the screen -->\n    <output>\n        <url>screenlive</url>\n        <video>\n"
         "            <codec>H264</codec>\n            <framerate>15</framerate>\n"
         "            <bitrate>1024</bitrate>\n            <width>1280</width>\n            <height>720</height>\n"
         "            <gov_length>30</gov_length>\n            <profile>Main</profile>\n        </video>\n"
         "    </output>\n</config>\n"},
        {"CRLF and two spaces: a video element after the audio one",
         k_main,
         "<config>\r\n  <output>\r\n    <url>screenlive</url>\r\n    <audio>\r\n      <codec>G711</codec>\r\n"
         "    </audio>\r\n  </output>\r\n</config>\r\n",
         "<config>\r\n  <output>\r\n    <url>screenlive</url>\r\n    <audio>\r\n      <codec>G711</codec>\r\n"
         "    </audio>\r\n    <video>\r\n      <codec>H264</codec>\r\n      <width>1280</width>\r\n"
         "      <height>720</height>\r\n      <framerate>15</framerate>\r\n      <bitrate>1024</bitrate>\r\n"
         "      <gov_length>30</gov_length>\r\n      <profile>Main</profile>\r\n    </video>\r\n  </output>\r\n"
         "</config>\r\n"},
        {"no output for the path: a new one first, where the reader meets it first",
         k_main,
         "<config>\n    <rtsp_port>1</rtsp_port>\n    <output>\n        <url>*.mp4</url>\n"
         "        <video><codec>JPEG</codec></video>\n    </output>\n</config>\n",
         "<config>\n    <rtsp_port>1</rtsp_port>\n    <output>\n        <url>screenlive</url>\n        <video>\n"
         "            <codec>H264</codec>\n            <width>1280</width>\n            <height>720</height>\n"
         "            <framerate>15</framerate>\n            <bitrate>1024</bitrate>\n"
         "            <gov_length>30</gov_length>\n            <profile>Main</profile>\n        </video>\n"
         "    </output>\n    <output>\n        <url>*.mp4</url>\n        <video><codec>JPEG</codec></video>\n"
         "    </output>\n</config>\n"},
        {"one line, no output at all: added on that line",
         k_main,
         "<config><rtsp_port>1</rtsp_port></config>",
         "<config><rtsp_port>1</rtsp_port><output><url>screenlive</url><video><codec>H264</codec>"
         "<width>1280</width><height>720</height><framerate>15</framerate><bitrate>1024</bitrate>"
         "<gov_length>30</gov_length><profile>Main</profile></video></output></config>"},
        {"a catch-all output with an empty video element",
         k_main,
         "<config>\n  <output>\n    <url></url>\n    <video/>\n  </output>\n</config>\n",
         "<config>\n  <output>\n    <url></url>\n    <video>\n      <codec>H264</codec>\n      <width>1280</width>\n"
         "      <height>720</height>\n      <framerate>15</framerate>\n      <bitrate>1024</bitrate>\n"
         "      <gov_length>30</gov_length>\n      <profile>Main</profile>\n    </video>\n  </output>\n</config>\n"},
        {"empty fields filled, a profile of none emptied",
         k_jpeg,
         "<config>\n    <output>\n        <url>screenlive</url>\n        <video>\n            <codec>H264</codec>\n"
         "            <width/>\n            <height></height>\n            <profile>High</profile>\n        </video>\n"
         "    </output>\n</config>\n",
         "<config>\n    <output>\n        <url>screenlive</url>\n        <video>\n            <codec>JPEG</codec>\n"
         "            <width>640</width>\n            <height>480</height>\n            <profile></profile>\n"
         "            <framerate>12.5</framerate>\n            <bitrate>800</bitrate>\n"
         "            <gov_length>10</gov_length>\n        </video>\n    </output>\n</config>\n"},
    };
    for (const Case &c : cases) {
        std::string out;
        ASSERT_TRUE(rtsp_cfg_set_live_text(c.in, &c.rule, &out)) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        // A match of the text alone would not show that the reader picks this output for the live
        // path, so the result goes through the parser too.
        parse(out);
        VIDEO_RULE got{};
        ASSERT_EQ(rtsp_get_output_video(RTSP_LIVE_PATH, &got), 1) << c.name;
        expect_rule(got, c.rule, c.name);
    }
    // The output element is not closed, so the text is not well-formed. The string is filled
    // beforehand to show that a refusal leaves it alone.
    std::string out = "kept";
    EXPECT_FALSE(rtsp_cfg_set_live_text("<config><output></config>", &k_main, &out));
    EXPECT_EQ(out, "kept");
}

// What a rule leaves open gets the screen source's own: H.264 at 25 fps,
// the screen's size made even, the encoder's computed bit rate, a key
// frame a second and the profile the encoder makes.
TEST(RtspLive, FillCompletesWhatTheRuleLeavesOpen)
{
    // Zero in the input means left open. On a 1366 by 767 screen at 15 fps, the height goes down
    // to 766 and the key-frame interval becomes 15. Values that are set can change too: width 641
    // becomes 640, 0.5 fps becomes 1, High becomes Main for H.265, and JPEG loses its profile.
    struct Case {
        VIDEO_RULE in;
        int screen_w, screen_h;
        VIDEO_RULE want;
    } cases[] = {
        {{}, 1920, 1080, {VIDEO_CODEC_H264, 1920, 1080, 25, 2262, 25, VIDEO_PROFILE_BASELINE}},
        {{VIDEO_CODEC_H264, 0, 0, 15, 4000, 0, 0}, 1366, 767, {VIDEO_CODEC_H264, 1366, 766, 15, 4000, 15, 1}},
        {k_main, 1920, 1080, k_main},
        {{VIDEO_CODEC_H265, 641, 480, 0.5, 300, 0, VIDEO_PROFILE_HIGH}, 0, 0,
         {VIDEO_CODEC_H265, 640, 480, 1, 300, 1, VIDEO_PROFILE_MAIN}},
        {{VIDEO_CODEC_JPEG, 0, 0, 10, 500, 0, VIDEO_PROFILE_MAIN}, 320, 240,
         {VIDEO_CODEC_JPEG, 320, 240, 10, 500, 10, VIDEO_PROFILE_DEFAULT}},
        // No screen and no size: nothing to compute a bit rate from.
        {{VIDEO_CODEC_H264, 0, 0, 25, 0, 0, 0}, 0, 0, {VIDEO_CODEC_H264, 0, 0, 25, 0, 25, VIDEO_PROFILE_BASELINE}},
    };
    for (const Case &c : cases) {
        VIDEO_RULE r = c.in;
        rtsp_live_fill(&r, c.screen_w, c.screen_h);
        expect_rule(r, c.want, std::to_string(c.in.codec) + " " + std::to_string(c.in.width));
    }
}

TEST(RtspLive, ValidOnlyWhatTheEncoderMakes)
{
    // The profile is judged together with the codec: High passes for H.264 and fails for H.265.
    // RTP/JPEG sends each dimension in one byte as a count of 8 pixels, so 255 * 8 = 2040 is the
    // largest; 1440 fits and 2560 does not.
    struct Case {
        const char *name;
        VIDEO_RULE r;
        bool valid;
    } cases[] = {
        {"H.264 Main", k_main, true},
        {"H.264 High", {VIDEO_CODEC_H264, 1920, 1080, 25, 4000, 25, VIDEO_PROFILE_HIGH}, true},
        {"H.264 without a profile", {VIDEO_CODEC_H264, 1920, 1080, 25, 4000, 25, 0}, false},
        {"H.265 High", {VIDEO_CODEC_H265, 1920, 1080, 25, 4000, 25, VIDEO_PROFILE_HIGH}, false},
        {"H.265 Main", {VIDEO_CODEC_H265, 1920, 1080, 25, 4000, 25, VIDEO_PROFILE_MAIN}, true},
        {"MPEG-4 with a profile", {VIDEO_CODEC_MP4, 640, 480, 25, 4000, 25, VIDEO_PROFILE_MAIN}, false},
        {"JPEG", k_jpeg, true},
        {"JPEG beyond RTP/JPEG's 2040", {VIDEO_CODEC_JPEG, 2560, 1440, 25, 4000, 25, 0}, false},
        {"odd width", {VIDEO_CODEC_H264, 1279, 720, 25, 4000, 25, 1}, false},
        {"no codec", {VIDEO_CODEC_NONE, 1280, 720, 25, 4000, 25, 0}, false},
        {"61 fps", {VIDEO_CODEC_H264, 1280, 720, 61, 4000, 25, 1}, false},
        {"no bit rate", {VIDEO_CODEC_H264, 1280, 720, 25, 0, 25, 1}, false},
        {"no key-frame interval", {VIDEO_CODEC_H264, 1280, 720, 25, 100, 0, 1}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rtsp_live_video_valid(&c.r), c.valid) << c.name;
}

// A change goes to rtsp.cfg (replaced whole, readable by its owner only),
// to the rule in memory and to the captures; a refused one and a file that
// cannot be read change none of them, nor does the encoding already made.
TEST(RtspLive, SetWritesTheFileAndTheRule)
{
    // Declared first and so destroyed last: the folder stays current up to the end of the test.
    InFolder here;
    const std::string cfg = "<config>\n    <rtsp_port>8554</rtsp_port>\n    <output>\n        <url>screenlive</url>\n"
                            "        <video>\n            <codec>H264</codec>\n        </video>\n    </output>\n"
                            "</config>\n";
    oztest::write_file(here.file(RTSP_CFG_FILE), cfg);
    // The file starts out readable by others; otherwise the 0600 checked below could be the mode
    // it had from the beginning.
    ASSERT_EQ(chmod(here.file(RTSP_CFG_FILE).c_str(), 0644), 0);
    parse(cfg);

    ASSERT_EQ(rtsp_set_live_video(&k_main), RTSP_LIVE_DONE);
    EXPECT_TRUE(rtsp_live_renew_pending()) << "the captures are to be made again";
    std::string text = oztest::read_file(here.file(RTSP_CFG_FILE));
    EXPECT_NE(text.find("<profile>Main</profile>"), std::string::npos) << text;
    struct stat st{};
    ASSERT_EQ(stat(here.file(RTSP_CFG_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    VIDEO_RULE got{};
    ASSERT_EQ(rtsp_get_output_video(RTSP_LIVE_PATH, &got), 1);
    expect_rule(got, k_main, "after the change");
    // Read a second way, as the live encoding and not as the output's rule: both have to follow
    // the change without a new parse.
    VIDEO_RULE live{};
    ASSERT_EQ(rtsp_live_video(&live), 1);
    expect_rule(live, k_main, "the live encoding");

    // One field of a valid rule is spoilt, so the refusal is down to the codec.
    VIDEO_RULE bad = k_main;
    bad.codec = 9;
    EXPECT_EQ(rtsp_set_live_video(&bad), RTSP_LIVE_REFUSED);
    EXPECT_EQ(oztest::read_file(here.file(RTSP_CFG_FILE)), text);

    // Takes the renewal left by the first change; with the flag still set, the checks below could
    // not tell whether a later call raised it.
    rtsp_live_renew_due();
    EXPECT_FALSE(rtsp_live_renew_pending());
    // The change edits the existing text, so it has nothing to work on once the file is gone.
    // k_jpeg itself is valid (see the table above), hence FAILED and not REFUSED.
    ASSERT_EQ(unlink(here.file(RTSP_CFG_FILE).c_str()), 0);
    EXPECT_EQ(rtsp_set_live_video(&k_jpeg), RTSP_LIVE_FAILED);
    // The rule in memory may change only when the file has been written, or the two would disagree
    // after a failure.
    ASSERT_EQ(rtsp_get_output_video(RTSP_LIVE_PATH, &got), 1);
    expect_rule(got, k_main, "after a failed change");
    EXPECT_FALSE(rtsp_live_renew_pending());

    // The same encoding again (a recorder echoing what it read) touches
    // neither the file nor the captures.
    EXPECT_EQ(rtsp_set_live_video(&k_main), RTSP_LIVE_DONE);
    // The file is still missing from the step above, where a different rule failed. DONE in this
    // state shows that an equal rule is answered without needing the file.
    EXPECT_NE(access(here.file(RTSP_CFG_FILE).c_str(), F_OK), 0);
    EXPECT_FALSE(rtsp_live_renew_pending());
    // The configuration is global, so the rule set here would otherwise reach later tests.
    rtsp_free_config();
}
