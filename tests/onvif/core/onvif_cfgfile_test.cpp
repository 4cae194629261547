// The configuration file: the forms the desktop program writes, the name
// and list rules of the reader, and the writer's round trip.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "onvif/core/onvif_cfgfile.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "oz_test.h"

namespace {

// Gives the live model, not a copy. Nodes reached through it belong to the current configuration
// and must be looked up again after onvif_reset_cfg.
onvif_model &M() { return g_onvif_cfg.model; }

// Resets first, so nothing from an earlier text shows through. The reader gets a writable copy
// ended by a zero that the length does not count. onvif_init_cfg is not run here: callers see only
// reset values and what the text gave, and call it themselves when they want the defaults as well.
// The result is 1 for a text that was read and 0 for a refused one.
int parse(const std::string &text)
{
    onvif_reset_cfg();
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return onvif_parse_cfg(buf.data(), (int)text.size());
}

std::string wrap(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n" + body + "\n</config>\n";
}

// A slot with an empty name is free. The whole array is walked, so a gap between used slots does
// not cut the count short.
int count_users()
{
    int n = 0;
    for (auto &u : g_onvif_cfg.users)
        n += u.username[0] != 0;
    return n;
}

// Counts as count_users does, with an empty item marking a free slot.
int count_scopes()
{
    int n = 0;
    for (auto &s : M().scopes)
        n += s.item[0] != 0;
    return n;
}

} // namespace

// Runs the reader and then onvif_init_cfg, so each value checked here must have come from the file
// and also survived the filling in of defaults.
TEST(OnvifCfgFile, DesktopShapedFileDrivesTheModel)
{
    std::string text = oztest::read_file(oztest::fixture("onvif_core/desktop_onvif.cfg"));
    ASSERT_EQ(parse(text), 1);
    onvif_init_cfg();

    EXPECT_STREQ(g_onvif_cfg.server_ip, "192.168.1.100");
    EXPECT_EQ(g_onvif_cfg.http_port, 8000);
    EXPECT_TRUE(onvif_flag(ONVIF_CFG_NEED_AUTH));
    // Entity references are decoded once: a password with "&" and "<".
    onvif_user *u = onvif_find_user("shield33");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->password, "a&b<c");
    EXPECT_EQ(u->level, ONVIF_LEVEL_ADMINISTRATOR);
    EXPECT_EQ(count_users(), 1) << "a file with users gets no built-in account";
    EXPECT_STREQ(g_onvif_cfg.information.Model, "Screen & Camera");

    onvif_profile *p1 = M().profiles;
    ASSERT_NE(p1, nullptr);
    onvif_profile *p2 = p1->next;
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->next, nullptr);
    EXPECT_STREQ(p1->token, "ProfileToken_1");
    EXPECT_STREQ(p1->Name, "MainStream");
    EXPECT_STREQ(p2->Name, "ProfileName_2");
    EXPECT_TRUE(p1->fixed);

    ASSERT_NE(p1->v_src_cfg, nullptr);
    EXPECT_EQ(p1->v_src_cfg->Configuration.Bounds.width, 1920);
    ASSERT_NE(p1->v_enc_cfg, nullptr);
    EXPECT_EQ(p1->v_enc_cfg->Configuration.Width, 1920);
    EXPECT_EQ(p1->v_enc_cfg->Configuration.BitrateLimit, 2048);
    EXPECT_STREQ(p1->v_enc_cfg->Configuration.Profile, "Main");
    ASSERT_NE(p2->v_enc_cfg, nullptr);
    EXPECT_EQ(p2->v_enc_cfg->Configuration.GovLength, 15);
    EXPECT_STREQ(p2->v_enc_cfg->Configuration.Profile, "Baseline");
    // Equal plain encoders are shared between profiles; these two differ, Main against Baseline
    // for one, so each profile must keep its own.
    EXPECT_NE(p1->v_enc_cfg, p2->v_enc_cfg);
    ASSERT_NE(p1->a_enc_cfg, nullptr);
    EXPECT_STREQ(p1->a_enc_cfg->Configuration.Encoding, "PCMU");
    // Both plain audio sources share the one configuration.
    ASSERT_NE(p1->a_src_cfg, nullptr);
    EXPECT_EQ(p1->a_src_cfg, p2->a_src_cfg);
    // One use for each of the two profiles that point at it.
    EXPECT_EQ(p1->a_src_cfg->Configuration.UseCount, 2);

    // With false the call only looks up and makes nothing, so a null here would mean that the
    // profile's stream_uri was not stored.
    onvif_profile_extra *e = onvif_profile_extra_get(p1, false);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->stream_uri, "rtsp://192.168.1.100:554/screenlive?t=tcp&ve=H264");
    EXPECT_EQ(e->append_params, 0);

    EXPECT_EQ(count_scopes(), 2) << "a file with scopes keeps exactly its scopes";
    // Type 0 is what a scope with ScopeDef fixed gets; a plain text scope gets 1, as the scope
    // forms row below shows.
    EXPECT_EQ(M().scopes[1].type, 0);
}

namespace {

// One row per reader rule: a file body and what the model must show.
struct rule_case {
    // Shown in failure messages and also written as the heading of the row's section in rules.cfg,
    // so renaming a row changes that golden file.
    const char *name;
    // Only the inside of the config element; wrap() adds the XML declaration and the root.
    const char *body;
    // Runs straight after the parse and reads the global configuration. Defaults are not filled in
    // unless the check calls onvif_init_cfg itself.
    std::function<void()> check;
};

// saved_rule_files walks this table too and joins the saved texts in this order, so adding, moving
// or removing a row also changes the golden file rules.cfg.
const rule_case k_rule_cases[] = {
    {"server_port alone is the HTTP port", "<server_port>8080</server_port>",
     [] { EXPECT_EQ(g_onvif_cfg.http_port, 8080); }},
    {"http_port wins over server_port", "<server_port>8080</server_port><http_port>9090</http_port>",
     [] { EXPECT_EQ(g_onvif_cfg.http_port, 9090); }},
    {"need_auth true is 0", "<need_auth>true</need_auth>", [] { EXPECT_FALSE(onvif_flag(ONVIF_CFG_NEED_AUTH)); }},
    {"need_auth 3 is on", "<need_auth>3</need_auth>", [] { EXPECT_TRUE(onvif_flag(ONVIF_CFG_NEED_AUTH)); }},
    {"need_auth 2 is off", "<NEED_AUTH>2</NEED_AUTH>", [] { EXPECT_FALSE(onvif_flag(ONVIF_CFG_NEED_AUTH)); }},
    {"prefixed single element", "<tt:http_port>7070</tt:http_port>",
     [] { EXPECT_EQ(g_onvif_cfg.http_port, 7070); }},
    {"first match without text takes nothing", "<http_port></http_port><http_port>7070</http_port>",
     [] { EXPECT_EQ(g_onvif_cfg.http_port, 8000); }},
    {"user without level is Administrator, without fixed is fixed",
     "<user><username>a</username><password>p</password></user>",
     [] {
         // A missing level and an unknown one are treated differently: no userlevel at all gives
         // Administrator, while the word boss in the next row gives User.
         onvif_user *u = onvif_find_user("a");
         ASSERT_NE(u, nullptr);
         EXPECT_EQ(u->level, ONVIF_LEVEL_ADMINISTRATOR);
         EXPECT_EQ(u->fixed, 1);
         EXPECT_TRUE(onvif_flag(ONVIF_CFG_GIVEN_USER));
     }},
    {"unknown level is User", "<user><username>a</username><userlevel>boss</userlevel></user>",
     [] { EXPECT_EQ(onvif_find_user("a")->level, ONVIF_LEVEL_USER); }},
    {"two user groups: only the first is read",
     "<user><username>a</username></user><http_port>1</http_port><user><username>b</username></user>",
     [] {
         // The run of user elements ends at http_port, so b, which stands after it, is not
         // reached.
         EXPECT_NE(onvif_find_user("a"), nullptr);
         EXPECT_EQ(onvif_find_user("b"), nullptr);
     }},
    {"a first User element reads no user", "<User><username>a</username></User>",
     [] {
         // The flag follows the users actually taken, not the elements seen; the row with a
         // nameless user expects the same.
         EXPECT_EQ(count_users(), 0);
         EXPECT_FALSE(onvif_flag(ONVIF_CFG_GIVEN_USER));
     }},
    {"a prefixed user reads no user", "<tt:user><username>a</username></tt:user>",
     [] { EXPECT_EQ(count_users(), 0); }},
    {"user without name is skipped", "<user><password>p</password></user>",
     [] { EXPECT_FALSE(onvif_flag(ONVIF_CFG_GIVEN_USER)); }},
    {"prefixed VideoSources are read",
     "<tt:VideoSources token=\"VS\"><Framerate>30</Framerate></tt:VideoSources>",
     [] {
         // Whether a prefix is accepted depends on the element: tt:VideoSources is read, while
         // tt:user above and tt:profile below are not.
         ASSERT_NE(M().v_src, nullptr);
         EXPECT_STREQ(M().v_src->token, "VS");
     }},
    {"prefixed profiles are not read", "<tt:profile><Name>x</Name></tt:profile>",
     [] { EXPECT_EQ(M().profiles, nullptr); }},
    {"md5 0 sha256 0 gives MD5", "<HashingAlgorithm md5=\"0\" sha256=\"0\" />",
     [] {
         // Switching both algorithms off falls back to MD5, so at least one is left on.
         EXPECT_TRUE(onvif_flag(ONVIF_CFG_MD5));
         EXPECT_FALSE(onvif_flag(ONVIF_CFG_SHA256));
     }},
    {"sha256 alone", "<HashingAlgorithm sha256=\"1\" />",
     [] {
         // Naming sha256 alone turns MD5 off; the MD5 fallback applies only when neither is
         // wanted.
         EXPECT_FALSE(onvif_flag(ONVIF_CFG_MD5));
         EXPECT_TRUE(onvif_flag(ONVIF_CFG_SHA256));
     }},
    {"empty snapshot keeps the default", "<snapshot></snapshot>",
     [] { EXPECT_STREQ(g_onvif_cfg.snapshot, "snapshot.jpg"); }},
    {"empty information is given and empty", "<information/>",
     [] {
         // The flag records that the element was present even though it held nothing.
         // onvif_init_cfg then leaves the empty Manufacturer alone, where it fills in a name if
         // the file has no information element.
         EXPECT_TRUE(onvif_flag(ONVIF_CFG_GIVEN_INFO));
         onvif_init_cfg();
         EXPECT_STREQ(g_onvif_cfg.information.Manufacturer, "");
     }},
    {"HardwareId keeps 63 characters",
     "<information><HardwareId>0123456789012345678901234567890123456789012345678901234567890123456789"
     "</HardwareId></information>",
     [] { EXPECT_EQ(strlen(g_onvif_cfg.information.HardwareId), 63u); }},
    {"scope forms",
     "<scope>onvif://a</scope><scope><ScopeDef>fixed</ScopeDef><ScopeItem>onvif://b</ScopeItem></scope>"
     "<scope><ScopeItem></ScopeItem></scope>",
     [] {
         // Three scope elements give two entries, because the one with an empty ScopeItem takes no
         // slot.
         EXPECT_EQ(count_scopes(), 2);
         EXPECT_EQ(M().scopes[0].type, 1);
         EXPECT_EQ(M().scopes[1].type, 0);
     }},
    {"profiles with one token both exist",
     "<profile token=\"P\"><Name>a</Name></profile><profile token=\"P\"><Name>b</Name></profile>",
     [] {
         // A repeated token is neither refused nor merged: both profiles stay in the list in file
         // order.
         ASSERT_NE(M().profiles, nullptr);
         ASSERT_NE(M().profiles->next, nullptr);
         EXPECT_STREQ(M().profiles->next->token, "P");
     }},
    {"fixed other than true", "<profile fixed=\"no\"/>", [] { EXPECT_EQ(M().profiles->fixed, 0); }},
    {"same plain encoder shared, quality within 0.1",
     "<profile><video_encoder><width>640</width><height>480</height><quality>3</quality>"
     "<encoding>H264</encoding></video_encoder></profile>"
     "<profile><video_encoder><width>640</width><height>480</height><quality>3.05</quality>"
     "<encoding>H264</encoding></video_encoder></profile>",
     [] {
         // The qualities 3 and 3.05 differ by 0.05, which is within 0.1, so the second profile
         // takes over the first one's encoder and the count rises to 2. Neither body gives a GOP
         // length, hence the default of 30.
         onvif_profile *a = M().profiles, *b = a->next;
         ASSERT_NE(a->v_enc_cfg, nullptr);
         EXPECT_EQ(a->v_enc_cfg, b->v_enc_cfg);
         EXPECT_EQ(a->v_enc_cfg->Configuration.UseCount, 2);
         EXPECT_EQ(a->v_enc_cfg->Configuration.GovLength, 30);
     }},
    {"an unknown encoding gives no encoder",
     "<profile><video_encoder><width>640</width><height>480</height><encoding>VP8</encoding>"
     "</video_encoder></profile>",
     [] { EXPECT_EQ(M().profiles->v_enc_cfg, nullptr); }},
    {"a reference to an unknown token drops the plain source",
     "<profile><video_source><width>1280</width><height>720</height></video_source>"
     "<VideoSourceConfiguration token=\"nope\"/></profile>",
     [] {
         // The reference is looked up after the plain source was set and replaces it with nothing.
         // The configuration made from the plain element stays in the model's list with its count
         // of 1; only the profile's pointer is empty.
         EXPECT_EQ(M().profiles->v_src_cfg, nullptr);
         ASSERT_NE(M().v_src_cfg, nullptr);
         EXPECT_EQ(M().v_src_cfg->Configuration.UseCount, 1);
     }},
    {"an empty stream_uri stores nothing",
     "<profile><stream_uri append_params=\"1\"></stream_uri></profile>",
     [] { EXPECT_EQ(onvif_profile_extra_get(M().profiles, false), nullptr); }},
    {"renew interval and simulate", "<event><renew_interval>10</renew_interval><simulate_enable>0</simulate_enable></event>",
     [] {
         // The interval is stored as the plain number given, and a 0 in simulate_enable clears the
         // flag.
         EXPECT_EQ(M().renew_interval, 10);
         EXPECT_FALSE(onvif_flag(ONVIF_CFG_SIMULATE));
     }},
};

} // namespace

// Each row starts from a reset configuration through parse(), so rows do not depend on their
// order. The three cases after the loop need a root element or a body of their own.
TEST(OnvifCfgFile, NameAndListRules)
{
    for (const rule_case &c : k_rule_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse(wrap(c.body)), 1);
        // An ASSERT inside a check leaves only that lambda, so later rows still run; the ASSERT on
        // the parse above ends the whole test.
        c.check();
    }

    SCOPED_TRACE("other root name");
    ASSERT_EQ(parse("<settings><http_port>1234</http_port></settings>"), 1);
    EXPECT_EQ(g_onvif_cfg.http_port, 1234);

    SCOPED_TRACE("an empty token attribute keeps the generated token");
    // The generated tokens end in _1 because parse() starts from an empty model and these are the
    // first nodes of their kind.
    ASSERT_EQ(parse(wrap("<VideoSources token=\"\"/><profile token=\"\"/>")), 1);
    ASSERT_NE(M().v_src, nullptr);
    EXPECT_STREQ(M().v_src->token, "VideoSourceToken_1");
    ASSERT_NE(M().profiles, nullptr);
    EXPECT_STREQ(M().profiles->token, "ProfileToken_1");
}

// The files shipped in config/: authentication on, the built-in accounts
// in their own file rather than in the code.
TEST(OnvifCfgFile, ShippedFiles)
{
    // onvif_load_cfg is called directly here, not through parse(), so the reset has to be done by
    // hand.
    onvif_reset_cfg();
    ASSERT_EQ(onvif_load_cfg((oztest::source_dir() + "/config/onvif.cfg").c_str()), 1);
    EXPECT_TRUE(onvif_flag(ONVIF_CFG_NEED_AUTH));
    EXPECT_EQ(g_onvif_cfg.http_port, 8000);
    ASSERT_NE(M().profiles, nullptr);
    EXPECT_NE(M().profiles->v_enc_cfg, nullptr);

    // Clears whatever the shipped configuration brought, so that the accounts found below can only
    // come from the accounts file.
    onvif_reset_cfg();
    // The return value is the number of accounts read, not a success flag of 1 as with
    // onvif_load_cfg.
    EXPECT_EQ(onvif_load_builtin_users((oztest::source_dir() + "/config/" ONVIF_BUILTIN_USERS_FILE).c_str()), 2);
    ASSERT_NE(onvif_find_user("admin"), nullptr);
    EXPECT_EQ(onvif_find_user("admin")->level, ONVIF_LEVEL_ADMINISTRATOR);
    EXPECT_EQ(onvif_find_user("user")->level, ONVIF_LEVEL_USER);
}

// The closing config tag is missing. The port must still be the default 8000 and not 1234, so a
// value standing before the error must not be applied either.
TEST(OnvifCfgFile, MalformedTextTakesNothing)
{
    EXPECT_EQ(parse("<config><http_port>1234</http_port>"), 0);
    EXPECT_EQ(g_onvif_cfg.http_port, 8000);
    EXPECT_EQ(onvif_load_cfg("/nonexistent/onvif.cfg"), 0);
}

// Checks the accounts file on its own first, then resets and checks every kind of record that
// onvif_init_cfg makes when no configuration file was read.
TEST(OnvifCfgFile, DefaultsWithoutFile)
{
    oztest::TempDir dir;
    // The password is written with an entity reference so that the check below also covers
    // decoding: x&amp;y in the file must become x&y.
    oztest::write_file(dir.file(ONVIF_BUILTIN_USERS_FILE),
                       "<builtin_users><user><username>admin</username><password>x&amp;y</password>"
                       "<userlevel>Administrator</userlevel></user><user><username>user</username>"
                       "<password>p</password><userlevel>User</userlevel></user></builtin_users>");
    onvif_reset_cfg();
    ASSERT_EQ(onvif_load_builtin_users(dir.file(ONVIF_BUILTIN_USERS_FILE).c_str()), 2);
    EXPECT_STREQ(onvif_find_user("admin")->password, "x&y");
    EXPECT_EQ(onvif_find_user("user")->level, ONVIF_LEVEL_USER);

    // Drops the two accounts just loaded; otherwise the count of 0 below could not show that
    // onvif_init_cfg adds none by itself.
    onvif_reset_cfg();
    onvif_init_cfg();   // no accounts file in the working folder: no built-in account
    EXPECT_EQ(count_users(), 0);
    EXPECT_STREQ(g_onvif_cfg.information.Manufacturer, "Tovarindesoft");
    EXPECT_STREQ(g_onvif_cfg.information.SerialNumber, "708192");
    EXPECT_EQ(count_scopes(), 4);
    ASSERT_NE(M().profiles, nullptr);
    ASSERT_NE(M().profiles->next, nullptr);
    // Each default profile has an encoder of its own, so the first is used once and the second
    // profile points at the next node in the list.
    EXPECT_EQ(M().v_enc_cfg->Configuration.UseCount, 1);
    EXPECT_EQ(M().profiles->next->v_enc_cfg, M().v_enc_cfg->next);
    // The default profiles are made with the PTZ, metadata and analytics
    // configurations.
    for (const onvif_profile *p = M().profiles; p; p = p->next) {
        // Pointer equality on purpose: both profiles share the one node of each kind and hold no
        // copies, which is also why the metadata configuration below counts two uses.
        EXPECT_EQ(p->ptz_cfg, M().ptz_cfg);
        EXPECT_EQ(p->metadata_cfg, M().metadata_cfg);
        EXPECT_EQ(p->va_cfg, M().va_cfg);
    }
    ASSERT_NE(M().metadata_cfg, nullptr);
    EXPECT_EQ(M().metadata_cfg->Configuration.UseCount, 2);
    // PTZ and device IO defaults refer to each other by token.
    ASSERT_NE(M().ptz_node, nullptr);
    ASSERT_NE(M().ptz_cfg, nullptr);
    // The link is by token text, not by pointer, so renaming a node without its configuration
    // would break it.
    EXPECT_STREQ(M().ptz_cfg->Configuration.NodeToken, M().ptz_node->PTZNode.token);
    EXPECT_TRUE(M().ptz_node->PTZNode.GeoMove);
    EXPECT_EQ(M().ptz_node->PTZNode.sizeAuxiliaryCommands, 2u);
    ASSERT_NE(g_onvif_cfg.AudioOutputs, nullptr);
    ASSERT_NE(M().a_out_cfg, nullptr);
    EXPECT_STREQ(M().a_out_cfg->Configuration.OutputToken, g_onvif_cfg.AudioOutputs->token);
    ASSERT_NE(M().relay_outputs, nullptr);
    EXPECT_EQ(M().relay_outputs->RelayOutput.Properties.DelayTime, 10);
    EXPECT_STREQ(M().relay_outputs->Options.DelayTimes, "1 120");
    ASSERT_NE(M().serial_ports, nullptr);
    EXPECT_EQ(M().serial_ports->Configuration.BaudRate, 115200);
    EXPECT_EQ(M().serial_ports->Configuration.ParityBit, ParityBit_Odd);
    EXPECT_NE(M().digital_inputs, nullptr);
    ASSERT_NE(g_onvif_cfg.Recordings, nullptr);
    EXPECT_EQ(onvif_list_count(g_onvif_cfg.Recordings->Tracks), 3);
    // Access points join consecutive areas through one door each.
    EXPECT_EQ(onvif_list_count(M().areas), 4);
    // Two areas go to each access point, so four areas make two access points and the second one
    // starts at the third area, reached by two steps along the list.
    ASSERT_EQ(onvif_list_count(M().access_points), 2);
    const onvif_AccessPoint &ap2 = M().access_points->next->AccessPoint;
    EXPECT_STREQ(ap2.AreaFrom, M().areas->next->next->Area.token);
    EXPECT_STREQ(ap2.Entity, M().doors->next->Door.token);
    EXPECT_STREQ(M().doors->Door.Description, "Door 1");
    EXPECT_EQ(M().doors->DoorState.DoorMode, 1);
    ASSERT_NE(g_onvif_cfg.RecordingJobs, nullptr);
    EXPECT_STREQ(g_onvif_cfg.RecordingJobs->RecordingJob.JobConfiguration.Source[0].SourceToken.Token,
                 M().profiles->token);
    // Access rules, credential and schedule demonstration records.
    ASSERT_NE(g_onvif_cfg.AccessProfiles, nullptr);
    // The demonstration records form a chain by token: the credential names this access profile,
    // and the profile's policy names the first access point.
    const onvif_AccessProfile &prof = g_onvif_cfg.AccessProfiles->AccessProfile;
    EXPECT_STREQ(prof.Name, "AccessProfileName_1");
    ASSERT_EQ(prof.sizeAccessPolicy, 1);
    EXPECT_STREQ(prof.AccessPolicy[0].Entity, M().access_points->AccessPoint.token);
    ASSERT_NE(g_onvif_cfg.Credentials, nullptr);
    const onvif_CredentialNode &cred = *g_onvif_cfg.Credentials;
    EXPECT_STREQ(cred.Credential.token, "CredentialToken_1");
    ASSERT_EQ(cred.Credential.sizeCredentialIdentifier, 1);
    EXPECT_STREQ(cred.Credential.CredentialIdentifier[0].Value, "9EA43F633FDD693D2F733BEA4F04B05C");
    ASSERT_EQ(cred.Credential.sizeCredentialAccessProfile, 1);
    EXPECT_STREQ(cred.Credential.CredentialAccessProfile[0].AccessProfileToken, prof.token);
    EXPECT_FALSE(cred.State.Enabled);
    EXPECT_EQ(cred.State.flags, 0x2u) << "antipassback state given, no reason";
    ASSERT_NE(g_onvif_cfg.Schedules, nullptr);
    EXPECT_STREQ(g_onvif_cfg.Schedules->Schedule.Description, "Schedule 1");
    EXPECT_EQ(g_onvif_cfg.SpecialDayGroups, nullptr);
    // Thermal records: the configuration takes the first offered palette and
    // NUC table; a second source's entries get tokens of their own.
    ASSERT_NE(M().v_src, nullptr);
    ASSERT_NE(M().v_src->thermal, nullptr);
    const onvif_VideoSourceThermal &th = *M().v_src->thermal;
    ASSERT_EQ(th.ConfigurationOptions.sizeColorPalette, 2);
    EXPECT_STREQ(th.ConfigurationOptions.ColorPalette[1].Type, "BlackHot");
    EXPECT_STREQ(th.Configuration.ColorPalette.token, "ColorPaletteToken_1");
    EXPECT_STREQ(th.Configuration.ColorPalette.Name, "ColorPaletteName_1");
    EXPECT_STREQ(th.Configuration.NUCTable.token, "NUCTableToken_1");
    // Bit 0 marks the NUC table and bit 1 the cooler as present; the fixture in
    // ListKindsReadWriteRead, which has no cooler, expects 0x1 instead.
    EXPECT_EQ(th.Configuration.flags, 0x3u);
    EXPECT_EQ(th.RadiometryConfiguration.RadiometryGlobalParameters.flags, 0x1Fu);
    EXPECT_FLOAT_EQ(th.RadiometryOptions.ExtOpticsTransmittance.Max, 100.0f);
    // Added after the defaults, so numbering goes on from the first source. That one holds two NUC
    // tables, tokens 1 and 2, and the new source therefore begins at NUCTableToken_3.
    onvif_VideoSource *second = onvif_add_VideoSource(640, 480);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->thermal, nullptr);
    EXPECT_STREQ(second->thermal->ConfigurationOptions.NUCTable[0].token, "NUCTableToken_3");
    EXPECT_STREQ(second->thermal->Configuration.NUCTable.token, "NUCTableToken_3");
    // EndpointReference: a version-4 UUID.
    EXPECT_TRUE(std::regex_match(g_onvif_cfg.EndpointReference,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

// The desktop program patches onvifrun.cfg with these expressions (ECMAScript
// flavour, applied to the whole text); each must still find its target.
TEST(OnvifCfgFile, SavedFileReadsBackAndKeepsThePatchForms)
{
    oztest::TempDir dir;
    std::string text = oztest::read_file(oztest::fixture("onvif_core/desktop_onvif.cfg"));
    ASSERT_EQ(parse(text), 1);
    // The defaults are filled in before the save, so the saved text holds them next to the values
    // of the fixture.
    onvif_init_cfg();
    std::string first = dir.file("first.cfg"), second = dir.file("second.cfg");
    ASSERT_EQ(onvif_save_cfg_to(first.c_str()), 1);

    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // The file holds account passwords as readable text, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The text is first written under this name and then renamed; after a successful save nothing
    // may be left of it.
    EXPECT_NE(stat((first + ".tmp").c_str(), &st), 0);

    // A well-formedness check by an outside parser. It is left out where the tool is not
    // installed, and the rest of the test still runs.
    if (oztest::have_program("xmllint")) {
        auto r = oztest::run({"xmllint", "--noout", first});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }

    std::string saved = oztest::read_file(first);
    // The first patterns need a non-empty value between the tags, since [^<]+ finds nothing in an
    // empty element. The groups in the resolution patterns keep the text around the digits during
    // a replacement. The last two patterns spell out the CRLF line ends, so a change of line end,
    // attribute order or element order in the writer breaks them.
    const char *whole_file[] = {
        "<server_ip>[^<]+</server_ip>",
        "<stream_uri[^>]*>[^<]+</stream_uri>",
        "<Framerate>[\\d.]+</Framerate>",
        "<trt:MaxFramerate>[\\d.]+</trt:MaxFramerate>",
        "(<Resolution>\\s*<Width>)\\d+(</Width>)",
        "(<Resolution>\\s*<Width>\\d+</Width>\\s*<Height>)\\d+(</Height>)",
        "(<trt:MaxResolution>\\s*<tt:Width>)\\d+(</tt:Width>)",
        "(<trt:MaxResolution>\\s*<tt:Width>\\d+</tt:Width>\\s*<tt:Height>)\\d+(</tt:Height>)",
        "<profile token=\"ProfileToken_1\" fixed=\"true\">\r\n<Name>MainStream</Name>\r\n<stream_uri append_params=\"0\">",
        "<user>\r\n<fixed>TRUE</fixed>\r\n<username>shield33</username>\r\n<password>a&amp;b&lt;c</password>",
    };
    for (const char *re : whole_file)
        EXPECT_TRUE(std::regex_search(saved, std::regex(re))) << re;

    for (const char *n : {"1", "2"}) {
        // Cuts the saved text from the first mention of a token to the next closing tag, so that a
        // value found in the cut belongs to that one configuration. If either end is missing, the
        // failure is recorded and an empty string is returned, against which the patterns then
        // fail too. EXPECT is used because ASSERT cannot leave a lambda that returns a value.
        auto sect = [&](const std::string &start, const std::string &end) {
            size_t a = saved.find(start);
            EXPECT_NE(a, std::string::npos) << start;
            size_t b = saved.find(end, a);
            EXPECT_NE(b, std::string::npos) << end;
            return a == std::string::npos || b == std::string::npos ? std::string() : saved.substr(a, b - a);
        };
        std::string src = sect(std::string("VideoSourceConfigurationToken_") + n, "</VideoSourceConfigurations>");
        // Width and height must stand next to each other in this order, as one pattern covers both
        // attributes.
        EXPECT_TRUE(std::regex_search(src, std::regex("width=\"\\d+\" height=\"\\d+\""))) << n;
        std::string enc = sect(std::string("VideoEncoderConfigurationToken_") + n, "</VideoEncoderConfigurations>");
        for (const char *re : {"<tt:BitrateLimit>\\d+</tt:BitrateLimit>", "<tt:FrameRateLimit>[\\d.]+</tt:FrameRateLimit>",
                               "<tt:Width>\\d+</tt:Width>", "<tt:Height>\\d+</tt:Height>", "GovLength=\"\\d+\"",
                               "<tt:Quality>[\\d.]+</tt:Quality>"})
            EXPECT_TRUE(std::regex_search(enc, std::regex(re))) << n << " " << re;
        // The token names the start tag of its own configuration.
        EXPECT_TRUE(std::regex_search(saved, std::regex(std::string("<VideoEncoderConfigurations token=\"VideoEncoderConfigurationToken_") + n + "\"")));
    }
    // The number of decimals is part of the form: two for the quality, one for the frame rate
    // limit.
    EXPECT_NE(saved.find("<tt:Quality>4.00</tt:Quality>"), std::string::npos);
    EXPECT_NE(saved.find("<tt:FrameRateLimit>25.0</tt:FrameRateLimit>"), std::string::npos);

    // Read, write, read: the same file; use counts come from the references.
    onvif_reset_cfg();
    ASSERT_EQ(onvif_load_cfg(first.c_str()), 1);
    // The first file was written after this step, so it has to run again before the second save.
    // It must add nothing this time, because the lists it would fill are already filled from the
    // file.
    onvif_init_cfg();
    // Still 2 after the second reading: counted afresh from the two profiles and not added to an
    // earlier count.
    EXPECT_EQ(M().a_src_cfg->Configuration.UseCount, 2);
    ASSERT_EQ(onvif_save_cfg_to(second.c_str()), 1);
    EXPECT_EQ(oztest::read_file(second), saved);
}

// A directory is used to make the save fail because it works for root as well, whom file
// permissions would not stop.
TEST(OnvifCfgFile, FailedSaveKeepsTheOldFile)
{
    oztest::TempDir dir;
    onvif_reset_cfg();
    onvif_init_cfg();
    // A directory in the file's place: the rename cannot replace it.
    std::string path = dir.file("onvifrun.cfg");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // Makes the directory non-empty and serves as the old content that must still be there after
    // the failed save.
    oztest::write_file(path + "/keep", "x");
    EXPECT_EQ(onvif_save_cfg_to(path.c_str()), 0);
    EXPECT_EQ(oztest::read_file(path + "/keep"), "x");
    struct stat st;
    // The temporary file has to go after a failure too, not only after a successful rename.
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);
}

namespace {

// The pointers own nothing. The nodes hang in the configuration's lists and are good only until
// the next onvif_reset_cfg.
struct handler_records {
    onvif_DoorNode *door;
    onvif_AreaNode *area;
    onvif_AccessPointNode *ap;
    onvif_ReceiverNode *rx;
};

// Access-control objects and a receiver as the handlers make them (no file
// form of the defaults holds these values).
handler_records add_handler_records()
{
    // All four adders run before the check. If one failed, the values below are not set and the
    // record goes back with its null pointer, so a caller must test the pointers before using
    // them.
    handler_records r{onvif_add_Door(), onvif_add_Area(), onvif_add_AccessPoint(), onvif_add_Receiver()};
    if (!r.door || !r.area || !r.ap || !r.rx)
        return r;
    strcpy(r.door->Door.DoorType, "pt:Door");
    r.door->Door.Capabilities.Lock = 1;
    r.door->DoorState.flags = 0x1;
    // Differs from the mode 1 that the default doors have, so finding 2 after reading the file
    // back shows that the mode was really saved.
    r.door->DoorState.DoorMode = 2;
    r.area->Area.flags = 0x1;
    // The angle brackets here and the ampersand in MediaUri below have to be escaped by the writer
    // and decoded again by the reader.
    strcpy(r.area->Area.Description, "Lobby <north>");
    strcpy(r.ap->AccessPoint.Entity, r.door->Door.token);
    strcpy(r.ap->AccessPoint.AuthenticationProfileToken, "auth_1");
    r.ap->state = 0x1;
    strcpy(r.rx->Receiver.Configuration.MediaUri, "rtsp://198.51.100.7/a?x=1&y=2");
    return r;
}

} // namespace

// Reads a fixture with many kinds of list and checks each, then fills in defaults, adds objects
// from code, saves, reads back and saves again. The second text must equal the first, which
// catches a value that is written but not read, even where no check names it.
TEST(OnvifCfgFile, ListKindsReadWriteRead)
{
    oztest::TempDir dir;
    ASSERT_EQ(parse(oztest::read_file(oztest::fixture("onvif_core/lists.cfg"))), 1);

    const onvif_MaskNode *mask = onvif_find_Mask("mask_a");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Mask.sizePolygon, 3u);
    EXPECT_TRUE(mask->Mask.Enabled);
    EXPECT_STREQ(mask->Mask.Colorspace, "http://www.onvif.org/ver10/colorspace/YCbCr");

    const onvif_VideoAnalyticsConfigurationNode *va = onvif_find_VideoAnalyticsConfiguration("va_1");
    ASSERT_NE(va, nullptr);
    EXPECT_STREQ(va->Configuration.Name, "Analytics & rules");
    EXPECT_EQ(va->Configuration.UseCount, 1) << "counted from the profile, not taken from the file";
    ASSERT_NE(va->Configuration.AnalyticsModules, nullptr);
    ASSERT_NE(va->Configuration.Rules, nullptr);

    const onvif_PTZNodeNode *node = onvif_find_PTZNode("node_x");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->PTZNode.FixedHomePosition);
    EXPECT_TRUE(node->PTZNode.GeoMove);
    EXPECT_EQ(node->PTZNode.MaximumNumberOfPresets, 12);
    EXPECT_STREQ(node->PTZNode.AuxiliaryCommands[0], "Light on");

    const onvif_PTZConfigurationNode *ptz = onvif_find_PTZConfiguration("ptz_cfg_x");
    ASSERT_NE(ptz, nullptr);
    EXPECT_EQ(ptz->Configuration.DefaultPTZTimeout, 9);
    EXPECT_EQ(ptz->Configuration.MoveRamp, 2);
    EXPECT_EQ(ptz->Options.PTZTimeoutMax, 100) << "the adder gives every PTZ configuration its options";

    ASSERT_NE(onvif_find_AudioOutput("speaker"), nullptr);
    const onvif_AudioOutputConfigurationNode *aoc = onvif_find_AudioOutputConfiguration("aoc_1");
    ASSERT_NE(aoc, nullptr);
    EXPECT_EQ(aoc->Configuration.OutputLevel, 70);
    EXPECT_EQ(aoc->Options.OutputLevelRange.Max, 90);

    const onvif_VideoOutputNode *vo = onvif_find_VideoOutput("screen_out");
    ASSERT_NE(vo, nullptr);
    ASSERT_NE(vo->VideoOutput.Layout, nullptr);
    EXPECT_EQ(vo->VideoOutput.Resolution.Width, 1920);
    ASSERT_NE(onvif_find_VideoOutputConfiguration("voc_1"), nullptr);
    const onvif_RelayOutputNode *relay = onvif_find_RelayOutput("relay_a");
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->RelayOutput.Properties.Mode, RelayMode_Monostable);
    EXPECT_EQ(relay->RelayOutput.Properties.DelayTime, 25);
    EXPECT_EQ(relay->RelayOutput.Properties.IdleState, RelayIdleState_open);
    EXPECT_STREQ(relay->Options.DelayTimes, "1 60");
    const onvif_DigitalInputNode *di = onvif_find_DigitalInput("door_contact");
    ASSERT_NE(di, nullptr);
    EXPECT_EQ(di->DigitalInput.IdleState, 1);
    // The idle states offered are kept as a set of bits, in which 0x2 stands for open.
    EXPECT_EQ(di->Options, 0x2u) << "only open offered";
    const onvif_SerialPortNode *com = onvif_find_SerialPort("com_1");
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->Configuration.BaudRate, 9600);
    EXPECT_EQ(com->Configuration.ParityBit, ParityBit_Even);
    EXPECT_EQ(com->Configuration.type, SerialPortType_RS232);
    EXPECT_FLOAT_EQ(com->Configuration.StopBit, 2.0f);

    onvif_Recording *rec = onvif_find_Recording("rec_1");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->RecordingStatus, 2);
    // Both times are in seconds, so the recording spans one hour.
    EXPECT_EQ(rec->LatestRecording - rec->EarliestRecording, 3600);
    ASSERT_NE(rec->Tracks, nullptr);
    EXPECT_EQ(rec->Tracks->DataFrom, rec->EarliestRecording) << "tracks take the recording's times";
    const onvif_RecordingJobNode *job = onvif_find_RecordingJob("job_1");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->RecordingJob.JobConfiguration.Priority, 3);

    const onvif_KeyNode *key = onvif_find_Key("key_a");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->publickey, nullptr);
    // A key with only its public half is kept. The writer then puts out an empty privatekey
    // element, which is one of the forms looked for further down.
    EXPECT_EQ(key->privatekey, nullptr);
    EXPECT_EQ(onvif_find_key_by_pubkey(key->publickey), key);
    const onvif_PassphraseNode *pp = onvif_find_Passphrase("pp_1");
    ASSERT_NE(pp, nullptr);
    EXPECT_TRUE(pp->alias_present);
    EXPECT_STREQ(pp->Passphrase, "s3cr&t");
    EXPECT_EQ(onvif_find_Passphrase("pp_long"), nullptr) << "a passphrase is never kept cut";
    ASSERT_NE(onvif_find_Certificate("cert_1"), nullptr);
    const onvif_CertificationPathNode *path = onvif_find_CertificationPath("path_1");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->CertificationPath.sizeCertificateID, 1);
    EXPECT_STREQ(g_onvif_cfg.security.tlsversion[1], "1.3");
    // The versions fill the slots from the front; the empty third slot shows that only the two in
    // the file were taken.
    EXPECT_EQ(g_onvif_cfg.security.tlsversion[2][0], '\0');
    EXPECT_STREQ(g_onvif_cfg.security.curcertpathid, "path_1");

    onvif_VideoSource *ir = onvif_find_VideoSource("ir_cam");
    ASSERT_NE(ir, nullptr);
    ASSERT_NE(ir->thermal, nullptr);
    const onvif_ThermalConfiguration &tc = ir->thermal->Configuration;
    EXPECT_EQ(tc.Polarity, Polarity_BlackHot);
    EXPECT_STREQ(tc.ColorPalette.Name, "Black & hot");
    EXPECT_EQ(tc.flags, 0x1u) << "NUC table given, no cooler";
    EXPECT_EQ(tc.NUCTable.flags, 0x1u);
    EXPECT_FLOAT_EQ(tc.NUCTable.LowTemperature, -20.5f);
    const onvif_RadiometryGlobalParameters &rg = ir->thermal->RadiometryConfiguration.RadiometryGlobalParameters;
    EXPECT_EQ(rg.flags, 0x1u) << "only RelativeHumidity of the optional ones";
    EXPECT_FLOAT_EQ(rg.Emissivity, 0.95f);
    EXPECT_EQ(ir->thermal->ConfigurationOptions.sizeNUCTable, 2) << "options are the defaults";

    const onvif_CredentialNode *cred = onvif_find_Credential("cred_1");
    ASSERT_NE(cred, nullptr);
    EXPECT_STREQ(cred->Credential.Description, "Night shift & guards");
    // The mask looks at the three low bits only. 0x3 has the first two set, so 0x4, the bit for
    // ValidTo, must be clear.
    EXPECT_EQ(cred->Credential.flags & 0x7, 0x3u) << "Description and ValidFrom, no ValidTo";
    ASSERT_EQ(cred->Credential.sizeCredentialIdentifier, 2);
    EXPECT_TRUE(cred->Credential.CredentialIdentifier[0].ExemptedFromAuthentication);
    EXPECT_STREQ(cred->Credential.CredentialIdentifier[1].Type.FormatType, "SIMPLE_NUMBER32");
    ASSERT_EQ(cred->Credential.sizeCredentialAccessProfile, 1);
    // Of the two bits in the mask only 0x4 may be set; the lowest bit is not looked at.
    EXPECT_EQ(cred->Credential.CredentialAccessProfile[0].flags & 0x6, 0x4u);
    EXPECT_TRUE(cred->State.Enabled);
    EXPECT_STREQ(cred->State.Reason, "issued");
    EXPECT_TRUE(cred->State.AntipassbackViolated);
    ASSERT_EQ(onvif_list_count(g_onvif_cfg.CredentialWhitelist), 2);
    EXPECT_STREQ(g_onvif_cfg.CredentialWhitelist->next->Value, "4711");
    ASSERT_EQ(onvif_list_count(g_onvif_cfg.CredentialBlacklist), 1);
    EXPECT_STREQ(g_onvif_cfg.CredentialBlacklist->Value, "DEAD<BEEF");
    const onvif_AccessProfileNode *night = onvif_find_AccessProfile("ap_night");
    ASSERT_NE(night, nullptr);
    EXPECT_STREQ(night->AccessProfile.AccessPolicy[0].EntityType, "tac:AccessPoint");
    const onvif_ScheduleNode *sched = onvif_find_Schedule("sched_night");
    ASSERT_NE(sched, nullptr);
    // The line breaks inside the element must survive as they are, because iCalendar text is built
    // from lines.
    EXPECT_NE(strstr(sched->Schedule.Standard, "RRULE:FREQ=DAILY\nEND:VEVENT"), nullptr);
    ASSERT_EQ(sched->Schedule.sizeSpecialDays, 1);
    EXPECT_STREQ(sched->Schedule.SpecialDays[0].TimeRange[0].Until, "12:00:00");
    ASSERT_NE(sched->next, nullptr);
    EXPECT_STREQ(sched->next->Schedule.token, "ScheduleToken_2") << "a schedule without a token gets one";
    const onvif_SpecialDayGroupNode *sdg = onvif_find_SpecialDayGroup("sdg_1");
    ASSERT_NE(sdg, nullptr);
    EXPECT_EQ(sdg->SpecialDayGroup.flags, 0x2u);
    EXPECT_STREQ(sdg->SpecialDayGroup.Name, "Holidays");

    onvif_profile *p = onvif_find_profile("main");
    ASSERT_NE(p, nullptr);
    // Pointer equality: the profile must refer to the very node that a lookup by token finds, not
    // to a copy.
    EXPECT_EQ(p->ptz_cfg, ptz);
    EXPECT_EQ(p->a_out_cfg, aoc);
    const onvif_PTZPresetNode *door = onvif_find_PTZPreset(p, "door");
    ASSERT_NE(door, nullptr);
    EXPECT_STREQ(door->PTZPreset.Name, "Front door");
    EXPECT_TRUE(door->PTZPreset.flags & 0x1);
    EXPECT_FLOAT_EQ(door->PTZPreset.PTZPosition.PanTilt.y, -0.2f);
    ASSERT_NE(door->next, nullptr);
    EXPECT_STREQ(door->next->PTZPreset.token, "PTZPresetToken_2") << "a preset without a token gets the next one";
    EXPECT_NE(onvif_find_PresetTour(p, "tour_1"), nullptr);

    // The defaults leave lists the file filled alone and fill the others.
    onvif_init_cfg();
    // A count of 1 is the fixture's own entry; defaults added on top of it would make the list
    // longer.
    EXPECT_EQ(onvif_list_count(M().ptz_node), 1);
    EXPECT_EQ(onvif_list_count(g_onvif_cfg.AudioOutputs), 1);
    EXPECT_EQ(onvif_list_count(M().serial_ports), 1);

    // Access-control objects and receivers as the handlers make them.
    handler_records made = add_handler_records();
    ASSERT_TRUE(made.door && made.area && made.ap && made.rx);
    // The tokens are copied because the nodes they sit in belong to the configuration that is
    // reset before the file is read back.
    std::string door_tok = made.door->Door.token, area_tok = made.area->Area.token;
    std::string ap_tok = made.ap->AccessPoint.token;

    std::string first = dir.file("first.cfg"), second = dir.file("second.cfg");
    ASSERT_EQ(onvif_save_cfg_to(first.c_str()), 1);
    if (oztest::have_program("xmllint")) {
        auto r = oztest::run({"xmllint", "--noout", first});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    std::string saved = oztest::read_file(first);
    // The forms are compared as plain text with their CRLF line ends. They also pin conversions: a
    // DelayTime of 25 is written as PT25S, and the ampersand of the passphrase as an entity.
    for (const char *form : {"<PTZNodes token=\"node_x\" FixedHomePosition=\"true\" GeoMove=\"true\">\r\n",
                             "<AudioOutputs token=\"speaker\"></AudioOutputs>\r\n",
                             "<DigitalInputs token=\"door_contact\" IdleState=\"open\">\r\n<Options>\r\n"
                             "<tmd:IdleState>open</tmd:IdleState>\r\n</Options>",
                             "<tt:Mode>Monostable</tt:Mode>\r\n<tt:DelayTime>PT25S</tt:DelayTime>",
                             "<Configuration token=\"com_1\" type=\"RS232\">\r\n",
                             "</publickey><privatekey></privatekey></Keys>\r\n",
                             "<tas:Alias>backup</tas:Alias><Passphrase>s3cr&amp;t</Passphrase></Passphrases>\r\n",
                             "<CertificatePaths CertificationPathID=\"path_1\">\r\n",
                             "<security>\r\n<tlsversion>1.2</tlsversion>\r\n<tlsversion>1.3</tlsversion>\r\n"
                             "<certpathid>path_1</certpathid>\r\n<curcertpathid>path_1</curcertpathid>\r\n</security>",
                             "<Presets token=\"door\">\r\n<tt:Name>Front door</tt:Name>",
                             "<tt:Name>Analytics &amp; rules</tt:Name>",
                             "<tcr:Enabled>true</tcr:Enabled>\r\n<tcr:Reason>issued</tcr:Reason>\r\n",
                             "<CredentialWhiltlists>\r\n<Identifier>\r\n<tcr:Type>\r\n<tcr:Name>pt:Card</tcr:Name>",
                             "<CredentialBlacklists>\r\n<Identifier>\r\n",
                             "<ThermalSupport>true</ThermalSupport>\r\n<tth:ThermalConfiguration>\r\n"
                             "<tth:ColorPalette token=\"ColorPaletteToken_2\" Type=\"BlackHot\">",
                             "</tth:ThermalConfiguration>\r\n<tth:RadiometryConfiguration>\r\n"
                             "<tth:RadiometryGlobalParameters>\r\n<tth:ReflectedAmbientTemperature>21.500000",
                             "DEAD&lt;BEEF",
                             "<AccessProfiles token=\"ap_night\">\r\n<tar:Name>Night</tar:Name>\r\n",
                             "</Schedules>\r\n<SpecialDayGroups token=\"sdg_1\"><tsc:Name>Holidays</tsc:Name>"})
        EXPECT_NE(saved.find(form), std::string::npos) << form;

    onvif_reset_cfg();
    ASSERT_EQ(onvif_load_cfg(first.c_str()), 1);
    // onvif_init_cfg has not run yet at this point, so whatever is found comes from the file and
    // not from the defaults.
    ASSERT_NE(onvif_find_Door(door_tok.c_str()), nullptr);
    EXPECT_EQ(onvif_find_Door(door_tok.c_str())->DoorState.DoorMode, 2);
    EXPECT_TRUE(onvif_find_Door(door_tok.c_str())->Door.Capabilities.Lock);
    ASSERT_NE(onvif_find_Area(area_tok.c_str()), nullptr);
    EXPECT_STREQ(onvif_find_Area(area_tok.c_str())->Area.Description, "Lobby <north>");
    ASSERT_NE(onvif_find_AccessPoint(ap_tok.c_str()), nullptr);
    EXPECT_EQ(onvif_find_AccessPoint(ap_tok.c_str())->state & 0x1, 0x1u);
    EXPECT_STREQ(onvif_find_AccessPoint(ap_tok.c_str())->AccessPoint.AuthenticationProfileToken, "auth_1");
    ASSERT_NE(onvif_find_Receiver("ReceiverToken_1"), nullptr);
    EXPECT_STREQ(onvif_find_Receiver("ReceiverToken_1")->Receiver.Configuration.MediaUri,
                 "rtsp://198.51.100.7/a?x=1&y=2");
    onvif_init_cfg();
    // As in the desktop round trip, the defaults are filled in again before this save, since the
    // first file was written with them.
    ASSERT_EQ(onvif_save_cfg_to(second.c_str()), 1);
    EXPECT_EQ(oztest::read_file(second), saved);

    // A status out of range goes out as "Initialized" and comes back "Unknown".
    onvif_find_Recording("rec_1")->RecordingStatus = 9;
    ASSERT_EQ(onvif_save_cfg_to(second.c_str()), 1);
    EXPECT_NE(oztest::read_file(second).find("<RecordingStatus>Initialized</RecordingStatus>"), std::string::npos);
    onvif_reset_cfg();
    ASSERT_EQ(onvif_load_cfg(second.c_str()), 1);
    ASSERT_NE(onvif_find_Recording("rec_1"), nullptr);
    EXPECT_EQ(onvif_find_Recording("rec_1")->RecordingStatus, 5);
}

namespace {

// Defaults that depend on neither host nor clock: a fixed endpoint, UTC
// (set by the test) and a fixed hour for the demonstration recording.
void init_fixed()
{
    // Set before onvif_init_cfg, which otherwise makes a random UUID, different in every run.
    strcpy(g_onvif_cfg.EndpointReference, "6f1c2a4e-5b3d-4c8e-9a7f-0123456789ab");
    // Has to be asked before onvif_init_cfg: afterwards the list is filled either way, and times
    // that came from a file must not be overwritten.
    bool recording_given = g_onvif_cfg.Recordings != nullptr;
    onvif_init_cfg();
    if (recording_given || !g_onvif_cfg.Recordings)
        return;
    onvif_Recording *r = g_onvif_cfg.Recordings;
    // The demonstration recording gets a fixed hour, from 1699996400 to 1700000000, in place of
    // times taken from the clock.
    r->LatestRecording = 1700000000;
    r->EarliestRecording = r->LatestRecording - 3600;
    // The tracks hold their own copies of the times, which are saved too, so they have to be moved
    // along with the recording.
    for (onvif_Track *t = r->Tracks; t; t = t->next) {
        t->DataFrom = r->EarliestRecording;
        t->DataTo = r->LatestRecording;
    }
}

// A failed ASSERT leaves only this function. The caller goes on with the reset configuration, and
// the comparison of the saved text then fails as well.
void load_fixture(const std::string &path)
{
    onvif_reset_cfg();
    ASSERT_EQ(onvif_load_cfg(path.c_str()), 1) << path;
}

// Uses the same file name every time, so one directory serves for many saves and each replaces the
// one before. EXPECT is used because the function returns a value.
std::string save_text(const oztest::TempDir &dir)
{
    std::string path = dir.file("saved.cfg");
    EXPECT_EQ(onvif_save_cfg_to(path.c_str()), 1);
    return oztest::read_file(path);
}

// Every model a saved file is made from: the fixtures, the shipped file,
// the defaults, and the bodies of the reader rules above.
struct saved_case {
    const char *golden;                 // tests/fixtures/onvif_core/saved/<golden>
    // Must begin with a reset, directly or through load_fixture or parse, because the
    // configuration still holds what the case before left in it.
    std::function<void()> fill;
    bool reread;                        // reading the result and saving it again gives it back
};

// The plain defaults are not asked to come back unchanged. The row defaults_reread.cfg saves them,
// reads them back and has a golden file of its own for the result, and from there on the text has
// to stay stable.
const saved_case k_saved_cases[] = {
    {"desktop.cfg", [] { load_fixture(oztest::fixture("onvif_core/desktop_onvif.cfg")); init_fixed(); }, true},
    {"lists.cfg",
     [] {
         load_fixture(oztest::fixture("onvif_core/lists.cfg"));
         // The defaults come before the handler records: onvif_init_cfg leaves a filled list
         // alone, so adding a door or an area first would keep the default ones out.
         init_fixed();
         add_handler_records();
     },
     true},
    {"shipped.cfg", [] { load_fixture(oztest::source_dir() + "/config/onvif.cfg"); init_fixed(); }, true},
    {"defaults.cfg", [] { onvif_reset_cfg(); init_fixed(); }, false},
    {"defaults_reread.cfg",
     [] {
         onvif_reset_cfg();
         init_fixed();
         oztest::TempDir dir;
         std::string text = save_text(dir);
         // parse() resets before it reads, so from here the model comes from the text alone. No
         // defaults are added again before the comparison.
         ASSERT_EQ(parse(text), 1);
     },
     true},
};

// The rule bodies give one file each, all kept in one golden file.
std::string saved_rule_files(const oztest::TempDir &dir)
{
    // onvif_init_cfg is not run for these files, so each section shows the reset values plus what
    // its own body gave.
    std::string all;
    for (const rule_case &c : k_rule_cases) {
        EXPECT_EQ(parse(wrap(c.body)), 1) << c.name;
        all += std::string("==== ") + c.name + "\n" + save_text(dir);
    }
    return all;
}

// A mismatch leaves the text written next to the build for a diff.
void expect_golden(const std::string &name, const std::string &text)
{
    std::string want = oztest::read_file(oztest::fixture("onvif_core/saved/" + name));
    // Compared inside EXPECT_TRUE so that a mismatch prints one short line; EXPECT_EQ would print
    // both whole files.
    EXPECT_TRUE(want == text) << name << " differs; written to build/saved-actual/" << name;
    if (want != text) {
        // The result is not looked at, because the directory may already be there from an earlier
        // mismatch.
        mkdir((std::string(OZ_BINARY_DIR) + "/saved-actual").c_str(), 0755);
        oztest::write_file(std::string(OZ_BINARY_DIR) + "/saved-actual/" + name, text);
    }
}

} // namespace

// onvifrun.cfg byte for byte as the writer made it before its tables (the
// desktop program patches it by pattern; see SavedFileReadsBackAndKeepsThePatchForms).
TEST(OnvifCfgFile, SavedFilesKeepEveryByte)
{
    // Copied before setenv, which may invalidate the pointer; old_tz afterwards only decides
    // between restoring and unsetting at the end.
    const char *old_tz = getenv("TZ");
    std::string saved_tz = old_tz ? old_tz : "";
    // The configuration can hold the host's time-zone text, so the golden files would differ from
    // host to host without a fixed zone.
    setenv("TZ", "UTC0", 1);
    tzset();
    oztest::TempDir dir;
    for (const saved_case &c : k_saved_cases) {
        SCOPED_TRACE(c.golden);
        c.fill();
        std::string text = save_text(dir);
        expect_golden(c.golden, text);
        if (!c.reread)
            continue;
        // Reads the text just saved and fills in defaults the same way as before. The handler
        // records of the lists case are not added a second time, since by now they are part of the
        // text.
        ASSERT_EQ(parse(text), 1);
        init_fixed();
        EXPECT_TRUE(save_text(dir) == text) << "read back and saved again";
    }
    // Runs while TZ is still UTC0, because these files are compared byte for byte as well.
    expect_golden("rules.cfg", saved_rule_files(dir));
    if (old_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    // Puts the restored zone into effect for tests that run later in the same process.
    tzset();
}
