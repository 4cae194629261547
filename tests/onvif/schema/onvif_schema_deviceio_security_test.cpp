// Device IO and advanced security vocabulary: every writer's output is
// well-formed and bounded, readers restore what writers wrote, lookups answer
// as ONVIF clients expect, secrets are never cut, and certificate, request and
// key contents survive the trip for openssl to read.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "schema_cases.h"
#include "schema_fixture.h"
#include "oz_test.h"
#include "onvif/schema/onvif_schema_deviceio.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/schema/onvif_schema_security.h"

using namespace schema_test;

namespace {

// Device IO objects with every optional part present and texts that need
// escaping; installed into the model while an instance lives.
struct deviceio_fixture {
    // The members below are owned here by value and only linked by pointer, so nothing is
    // allocated and a copy of the fixture would still point into the original. The empty braces
    // also clear the unused tail of each char array, which later memcmp checks compare along with
    // the text.
    onvif_PaneLayout panes[2]{};
    onvif_VideoOutputNode vout{};
    onvif_VideoOutputConfigurationNode vout_cfg{};
    onvif_RelayOutputNode relays[2]{};
    onvif_DigitalInputNode input{};
    onvif_SerialPortNode port{};
    onvif_GetRelayOutputOptions relay_req{};
    onvif_GetDigitalInputConfigurationOptions input_req{};
    onvif_SerialData binary{}, string{};

    deviceio_fixture()
    {
        // The base model is loaded before the pointers further down are set. This fixture adds no
        // audio output, so the AudioOutput_1 used by the writer table has to be in the model
        // already.
        load_fixture();
        SET(panes[0].Pane, "Pane&1");
        panes[0].Area = {-1.0f, 1.0f, 0.5f, -0.5f};
        SET(panes[1].Pane, "Pane<2>");
        // 0.2f has no exact binary form, so this pane shows whether the writer prints enough
        // digits for the reader to get the same float back.
        panes[1].Area = {0.0f, 0.2f, 1.0f, 0.0f};
        panes[0].next = &panes[1];
        onvif_VideoOutput &vo = vout.VideoOutput;
        vo.flags = 0x7;
        SET(vo.token, "VOUT\"1");
        vo.Layout = &panes[0];
        vo.Resolution = {1920, 1080};
        vo.RefreshRate = 59.94f;
        vo.AspectRatio = 1.78f;
        // The output token repeats VOUT"1 from the video output, while the configuration has its
        // own token VOUT_CFG_1. The lookup test depends on the two being different.
        vout_cfg.Configuration = {"Monitor &A", 1, "VOUT_CFG_1", "VOUT\"1"};

        for (int i = 0; i < 2; i++) {
            onvif_RelayOutputNode &r = relays[i];
            snprintf(r.RelayOutput.token, sizeof(r.RelayOutput.token), "RELAY_%d", i);
            r.RelayOutput.Properties = {RelayMode_Bistable, 5, RelayIdleState_open};
            snprintf(r.Options.token, sizeof(r.Options.token), "RELAY_%d", i);
            // Relay 0 has four option bits set and relay 1 only the lowest, so a reply for RELAY_1
            // exercises the writer with optional parts left out although their fields hold values.
            r.Options.flags = i == 0 ? 0xF : 0x1;
            SET(r.Options.DelayTimes, "1 2 5 10 <20>");
            r.Options.Discrete = 1;
        }
        relays[0].next = &relays[1];

        // Both idle state bits are set. The reader tests show that 0x2 alone stands for open.
        input.Options = 0x3;
        input.DigitalInput = {0x1, "INPUT_1", RelayIdleState_open};

        // The configuration token PORT_CFG&1 differs from the port token PORT&1 on purpose:
        // lookups must accept the second and refuse the first.
        port.Configuration = {115200, 8, 1.5f, "PORT_CFG&1", ParityBit_Mark, SerialPortType_RS485FullDuplex};
        onvif_SerialPortConfigurationOptions &o = port.Options;
        o.BaudRateList = {3, {9600, 19200, 115200}};
        o.ParityBitList.count = 3;
        o.ParityBitList.Items[0] = ParityBit_None;
        o.ParityBitList.Items[1] = ParityBit_Odd;
        o.ParityBitList.Items[2] = ParityBit_Extended;
        // Each list is a count followed by a fixed array. Slots past the count stay zero, and the
        // round trip compares them too.
        o.CharacterLengthList = {2, {7, 8}};
        o.StopBitList.count = 2;
        o.StopBitList.Items[0] = 1.0f;
        o.StopBitList.Items[1] = 1.5f;
        SET(o.token, "PORT_CFG&1");
        SET(port.token, "PORT&1");

        // Bit 0x1 says that a token is given. With the bit clear the lookup takes the first entry,
        // as the no_token case in DeviceIOLookups shows.
        relay_req = {0x1, "RELAY_1"};
        input_req = {0x1, "INPUT_1"};
        binary = {0x1, SerialData_Binary, "AAECAw=="};
        string = {0x1, SerialData_String, "AT+X<1>&"};

        // The model gets plain pointers into this object, so builders that look things up by token
        // work only while the fixture is alive.
        onvif_model *m = onvif_get_model();
        m->v_out = &vout;
        m->v_out_cfg = &vout_cfg;
        m->relay_outputs = &relays[0];
        m->digital_inputs = &input;
        m->serial_ports = &port;
    }
    ~deviceio_fixture()
    {
        // The lists are members, so they are unhooked rather than freed. Without this the model
        // would keep pointers to a dead stack object for the next test.
        onvif_model *m = onvif_get_model();
        m->v_out = nullptr;
        m->v_out_cfg = nullptr;
        m->relay_outputs = nullptr;
        m->digital_inputs = nullptr;
        m->serial_ports = nullptr;
    }
};

// Records that are handed to the builders directly; unlike the device IO fixture, nothing here
// goes into the model. id_list points at ids and the certificate at content, so an instance must
// not be copied or moved while those pointers are in use.
struct security_fixture {
    onvif_KeyAttribute key{0xF, "KEY&1", "alias<1>", "ok"};
    onvif_X509Certificate cert{};
    onvif_CertificationPath path{};
    onvif_CRL crl{0x1, "CRL1", "crl \"a\"", "MIIBszCBnAIBATANBgkqhkiG9w0BAQsFADA="};
    onvif_CertPathValidationPolicy policy{};
    onvif_KeyCreationResult created{"KEY&2", 30};
    onvif_UploadResult uploaded{"CERT&1", "KEY&1"};
    char ids[3][64] = {"PATH1", "PATH&2", "PATH3"};
    onvif_IdentifierList id_list{3, ids};
    int yes = 1;
    // 16 bytes with two CR LF pairs. Standard XML parsing turns a literal CR LF into a single LF,
    // which would leave 14 bytes, so this text shows whether line ends are really kept.
    std::string content = "MIIB\r\nAAAA+/==\r\n";

    security_fixture()
    {
        cert.flags = 0x1;
        SET(cert.CertificateID, "CERT&1");
        SET(cert.KeyID, "KEY&1");
        SET(cert.Alias, "<server>");
        // The pointer borrows the string's buffer. It must not go to onvif_free_heap_text, and it
        // has to be set again whenever content is assigned.
        cert.CertificateContent = {&content[0], (int)content.size()};
        path.flags = 0x1;
        path.sizeCertificateID = 2;
        SET(path.CertificateID[0], "CERT&1");
        SET(path.CertificateID[1], "CA");
        SET(path.Alias, "chain");
        policy.flags = 0x1;
        SET(policy.CertPathValidationPolicyID, "POLICY&1");
        SET(policy.Alias, "strict");
        // Written as RequireTLSWWWClientAuthExtendedKeyUsage true and UseDeltaCRLs false. The
        // different values would reveal a swap of the two.
        policy.Parameters = {1, 0};
        policy.sizeTrustAnchor = 2;
        SET(policy.TrustAnchor[0], "CA");
        SET(policy.TrustAnchor[1], "CA&2");
    }
};

// Builds the table of writer cases. The entries keep pointers into d and s, so both must outlive
// the returned vector, and d must also be alive for the replies that search the model.
std::vector<writer_case> writers(deviceio_fixture &d, security_fixture &s)
{
    // A frag case writes a piece that the caller has to wrap in an element, an rly case a whole
    // reply. Reply builders take their argument as const void *, so the compiler cannot check it:
    // it must be the record or string that builder expects. A string is a lookup key for some,
    // such as "PORT&1", and the value to write for others, such as "generating".
    return {
        frag("VideoOutput", build_tt_VideoOutput, &d.vout.VideoOutput),
        frag("RelayOutputOptions", build_tmd_RelayOutputOptions, &d.relays[0].Options),
        frag("SerialPortConfiguration", build_tmd_SerialPortConfiguration, &d.port.Configuration),
        frag("SerialPortConfigurationOptions", build_tmd_SerialPortConfigurationOptions, &d.port.Options),
        rly("GetVideoOutputConfiguration", build_tmd_GetVideoOutputConfiguration_rly, "VOUT\"1"),
        rly("GetVideoOutputConfigurationOptions", build_tmd_GetVideoOutputConfigurationOptions_rly, "VOUT\"1"),
        rly("GetAudioOutputConfiguration", build_tmd_GetAudioOutputConfiguration_rly, "AudioOutput_1"),
        rly("GetAudioOutputConfigurationOptions", build_tmd_GetAudioOutputConfigurationOptions_rly, "AudioOutput_1"),
        rly("GetRelayOutputOptions", build_tmd_GetRelayOutputOptions_rly, nullptr),
        rly("GetRelayOutputOptions(token)", build_tmd_GetRelayOutputOptions_rly, &d.relay_req),
        rly("GetDigitalInputConfigurationOptions", build_tmd_GetDigitalInputConfigurationOptions_rly, &d.input_req),
        rly("GetSerialPortConfiguration", build_tmd_GetSerialPortConfiguration_rly, "PORT&1"),
        rly("GetSerialPortConfigurationOptions", build_tmd_GetSerialPortConfigurationOptions_rly, "PORT&1"),
        rly("SendReceiveSerialCommand(binary)", build_tmd_SendReceiveSerialCommand_rly, &d.binary),
        rly("SendReceiveSerialCommand(string)", build_tmd_SendReceiveSerialCommand_rly, &d.string),
        rly("SetVideoOutputConfiguration", build_tmd_SetVideoOutputConfiguration_rly, nullptr),
        rly("SetRelayOutputSettings", build_tmd_SetRelayOutputSettings_rly, nullptr),
        rly("SetRelayOutputState", build_tmd_SetRelayOutputState_rly, nullptr),
        rly("SetDigitalInputConfigurations", build_tmd_SetDigitalInputConfigurations_rly, nullptr),
        rly("SetSerialPortConfiguration", build_tmd_SetSerialPortConfiguration_rly, nullptr),

        frag("KeyAttribute", build_tas_KeyAttribute, &s.key),
        frag("X509Certificate", build_tas_X509Certificate, &s.cert),
        frag("CertificationPath", build_tas_CertificationPath, &s.path),
        rly("CreateRSAKeyPair", build_tas_CreateRSAKeyPair_rly, &s.created),
        rly("CreateECCKeyPair", build_tas_CreateECCKeyPair_rly, &s.created),
        rly("UploadKeyPairInPKCS8", build_tas_UploadKeyPairInPKCS8_rly, "KEY&1"),
        rly("GetKeyStatus", build_tas_GetKeyStatus_rly, "generating"),
        rly("GetPrivateKeyStatus", build_tas_GetPrivateKeyStatus_rly, &s.yes),
        rly("CreatePKCS10CSR", build_tas_CreatePKCS10CSR_rly, "MIIB+/=="),
        rly("CreateSelfSignedCertificate", build_tas_CreateSelfSignedCertificate_rly, "CERT&1"),
        rly("UploadCertificate", build_tas_UploadCertificate_rly, &s.uploaded),
        rly("UploadCertificateWithPrivateKeyInPKCS12", build_tas_UploadCertificateWithPrivateKeyInPKCS12_rly,
            &s.uploaded),
        rly("GetCertificate", build_tas_GetCertificate_rly, &s.cert),
        rly("CreateCertificationPath", build_tas_CreateCertificationPath_rly, "PATH&1"),
        rly("GetCertificationPath", build_tas_GetCertificationPath_rly, &s.path),
        rly("UploadCRL", build_tas_UploadCRL_rly, "CRL&1"),
        rly("GetCRL", build_tas_GetCRL_rly, &s.crl),
        rly("CreateCertPathValidationPolicy", build_tas_CreateCertPathValidationPolicy_rly, "POLICY&1"),
        rly("GetCertPathValidationPolicy", build_tas_GetCertPathValidationPolicy_rly, &s.policy),
        rly("GetAssignedServerCertificates", build_tas_GetAssignedServerCertificates_rly, &s.id_list),
        rly("GetClientAuthenticationRequired", build_tas_GetClientAuthenticationRequired_rly, &s.yes),
        rly("GetCnMapsToUser", build_tas_GetCnMapsToUser_rly, &s.yes),
        rly("GetAssignedCertPathValidationPolicies", build_tas_GetAssignedCertPathValidationPolicies_rly, &s.id_list),
        rly("GetEnabledTLSVersions", build_tas_GetEnabledTLSVersions_rly, "1.2 1.3"),
        rly("UploadPassphrase", build_tas_UploadPassphrase_rly, "PASS&1"),
        rly("DeleteKey", build_tas_DeleteKey_rly, nullptr),
        rly("DeleteCertificate", build_tas_DeleteCertificate_rly, nullptr),
        rly("SetCertificationPath", build_tas_SetCertificationPath_rly, nullptr),
        rly("DeleteCertificationPath", build_tas_DeleteCertificationPath_rly, nullptr),
        rly("DeleteCRL", build_tas_DeleteCRL_rly, nullptr),
        rly("SetCertPathValidationPolicy", build_tas_SetCertPathValidationPolicy_rly, nullptr),
        rly("DeleteCertPathValidationPolicy", build_tas_DeleteCertPathValidationPolicy_rly, nullptr),
        rly("AddServerCertificateAssignment", build_tas_AddServerCertificateAssignment_rly, nullptr),
        rly("RemoveServerCertificateAssignment", build_tas_RemoveServerCertificateAssignment_rly, nullptr),
        rly("ReplaceServerCertificateAssignment", build_tas_ReplaceServerCertificateAssignment_rly, nullptr),
        rly("SetClientAuthenticationRequired", build_tas_SetClientAuthenticationRequired_rly, nullptr),
        rly("SetCnMapsToUser", build_tas_SetCnMapsToUser_rly, nullptr),
        rly("AddCertPathValidationPolicyAssignment", build_tas_AddCertPathValidationPolicyAssignment_rly, nullptr),
        rly("RemoveCertPathValidationPolicyAssignment", build_tas_RemoveCertPathValidationPolicyAssignment_rly,
            nullptr),
        rly("ReplaceCertPathValidationPolicyAssignment", build_tas_ReplaceCertPathValidationPolicyAssignment_rly,
            nullptr),
        rly("SetEnabledTLSVersions", build_tas_SetEnabledTLSVersions_rly, nullptr),
        rly("DeletePassphrase", build_tas_DeletePassphrase_rly, nullptr),
    };
}

} // namespace

TEST(SchemaDeviceIOSecurity, EveryWriterIsWellFormedAndBounded)
{
    // Both fixtures stay alive until check_writers returns, since the cases point into them and
    // the token lookups go through the model that d filled.
    deviceio_fixture d;
    security_fixture s;
    check_writers(writers(d, s));
}

TEST(SchemaDeviceIOSecurity, DeviceIOReadersRestoreWhatWritersWrote)
{
    deviceio_fixture d;
    // A video output with its panes (all four area values) and resolution.
    onvif_VideoOutput vo{};
    // The fragment writer gives only the children, so the element and its token attribute are
    // added by hand, with the quote in the token already escaped.
    std::string x = "<tt:VideoOutput token=\"VOUT&quot;1\">" + write(frag("", build_tt_VideoOutput, &d.vout.VideoOutput)) +
                    "</tt:VideoOutput>";
    read_back(x, parse_tt_VideoOutput, &vo);
    EXPECT_STREQ(vo.token, "VOUT\"1");
    EXPECT_EQ(vo.flags, 0x7u);
    EXPECT_EQ(vo.Resolution.Width, 1920);
    EXPECT_EQ(vo.Resolution.Height, 1080);
    // Compared with gtest's small tolerance, unlike the pane areas below, which must match bit for
    // bit.
    EXPECT_FLOAT_EQ(vo.RefreshRate, 59.94f);
    int n = 0;
    // Running while either list has a node makes a difference in length visible: the assertion in
    // the body stops the test before the shorter list's null pointer is followed.
    for (onvif_PaneLayout *p = vo.Layout, *w = d.vout.VideoOutput.Layout; p || w; p = p->next, w = w->next, n++) {
        ASSERT_TRUE(p && w);
        EXPECT_STREQ(p->Pane, w->Pane);
        // Compares the four floats as raw bytes, so even a last-digit rounding in the text form
        // would fail.
        EXPECT_EQ(memcmp(&p->Area, &w->Area, sizeof(p->Area)), 0) << p->Pane;
    }
    EXPECT_EQ(n, 2);
    // The reader allocated these nodes. The free function takes the address of the head so that it
    // can also reset it to null, which the next line checks.
    onvif_free_PaneLayouts(&vo.Layout);
    EXPECT_EQ(vo.Layout, nullptr);

    // Relay options: both modes, written Monostable first.
    std::string ro = write(rly("", build_tmd_GetRelayOutputOptions_rly, nullptr));
    // A missing Monostable gives npos, the largest value, and fails here. A missing Bistable would
    // show up in the flags compared below.
    EXPECT_LT(ro.find("Monostable"), ro.find("Bistable")) << ro;
    onvif_RelayOutputOptions roo{};
    // No token was asked for, so the reply describes relay 0, the one with every option bit set.
    // The angle brackets in its DelayTimes must be escaped on the way out and restored on the way
    // in for the memcmp to match.
    read_back(element_of(ro, "tmd:RelayOutputOptions"), parse_tmd_RelayOutputOptions, &roo);
    EXPECT_EQ(memcmp(&roo, &d.relays[0].Options, sizeof(roo)), 0);

    // Serial port configuration and options from their replies.
    std::string sp = write(rly("", build_tmd_GetSerialPortConfiguration_rly, "PORT&1"));
    EXPECT_NE(sp.find("type=\"RS485FullDuplex\""), std::string::npos) << sp;
    onvif_SerialPortConfiguration spc{};
    read_back(element_of(sp, "tmd:SerialPortConfiguration"), parse_tmd_SerialPortConfiguration, &spc);
    // This covers the enums, the float stop bit and the bytes after each string's end, so spc has
    // to start out cleared.
    EXPECT_EQ(memcmp(&spc, &d.port.Configuration, sizeof(spc)), 0);
    onvif_SerialPortConfigurationOptions spo{};
    std::string so = write(rly("", build_tmd_GetSerialPortConfigurationOptions_rly, "PORT&1"));
    read_back(element_of(so, "tmd:SerialPortOptions"), parse_tmd_SerialPortConfigurationOptions, &spo);
    EXPECT_EQ(memcmp(&spo, &d.port.Options, sizeof(spo)), 0);

    // These options are a bare set of flags, not a record, so the variable must start at 0 to show
    // just what the reader adds.
    onvif_DigitalInputConfigurationOptions dio = 0;
    std::string di = write(rly("", build_tmd_GetDigitalInputConfigurationOptions_rly, &d.input_req));
    read_back(element_of(di, "tmd:DigitalInputOptions"), parse_tmd_DigitalInputConfigurationOptions, &dio);
    EXPECT_EQ(dio, 0x3u);
}

TEST(SchemaDeviceIOSecurity, DeviceIOLookups)
{
    // Most cases never name d, but its constructor fills the model that they search.
    deviceio_fixture d;
    // Differs from RELAY_1 only in case, which shows that tokens are matched exactly, although
    // enum values are read without regard to case.
    onvif_GetRelayOutputOptions unknown_relay{0x1, "relay_1"};
    onvif_GetDigitalInputConfigurationOptions no_token{};
    onvif_GetDigitalInputConfigurationOptions unknown_input{0x1, "INPUT_2"};
    struct {
        const char *name;
        soap_build_fn fn;
        const void *arg;
        // 0 can serve as the marker for success because a reply returns a positive number, never
        // 0.
        int result;     // 0: a reply
    } cases[] = {
        // Found through the OutputToken, not the configuration's own token.
        {"video cfg by output", build_tmd_GetVideoOutputConfiguration_rly, "VOUT\"1", 0},
        {"video cfg by own token", build_tmd_GetVideoOutputConfiguration_rly, "VOUT_CFG_1", ONVIF_ERR_NoVideoOutput},
        {"video cfg null", build_tmd_GetVideoOutputConfiguration_rly, nullptr, ONVIF_ERR_NoVideoOutput},
        {"video options case", build_tmd_GetVideoOutputConfigurationOptions_rly, "vout\"1", ONVIF_ERR_NoVideoOutput},
        {"audio cfg by cfg token", build_tmd_GetAudioOutputConfiguration_rly, "AudioOutputToken_1",
         ONVIF_ERR_NoAudioOutput},
        {"audio options unknown", build_tmd_GetAudioOutputConfigurationOptions_rly, "x", ONVIF_ERR_NoAudioOutput},
        {"relay unknown", build_tmd_GetRelayOutputOptions_rly, &unknown_relay, ONVIF_ERR_NoConfig},
        {"input first", build_tmd_GetDigitalInputConfigurationOptions_rly, &no_token, 0},
        {"input unknown", build_tmd_GetDigitalInputConfigurationOptions_rly, &unknown_input, ONVIF_ERR_NoConfig},
        {"serial by cfg token", build_tmd_GetSerialPortConfiguration_rly, "PORT_CFG&1", ONVIF_ERR_InvalidSerialPort},
        {"serial options null", build_tmd_GetSerialPortConfigurationOptions_rly, nullptr, ONVIF_ERR_InvalidSerialPort},
    };
    char buf[4096];
    for (auto &c : cases) {
        int r = c.fn(codec_ctx(), buf, sizeof(buf), c.arg);
        if (c.result)
            EXPECT_EQ(r, c.result) << c.name;
        else
            EXPECT_GT(r, 0) << c.name;
    }
    // Without a token the first relay answers; with one, that relay.
    EXPECT_NE(write(rly("", build_tmd_GetRelayOutputOptions_rly, nullptr)).find("token=\"RELAY_0\""), std::string::npos);
    // RELAY_1 is the second node, so the lookup has to follow next instead of stopping at the
    // head.
    EXPECT_NE(write(rly("", build_tmd_GetRelayOutputOptions_rly, &d.relay_req)).find("token=\"RELAY_1\""),
              std::string::npos);
    // Done last because no relay can be found afterwards. With an empty list even the request
    // without a token must give an error, not an empty reply.
    onvif_get_model()->relay_outputs = nullptr;
    EXPECT_EQ(build_tmd_GetRelayOutputOptions_rly(codec_ctx(), buf, sizeof(buf), nullptr), ONVIF_ERR_NoConfig);
}

TEST(SchemaDeviceIOSecurity, DeviceIOReaderEdges)
{
    struct {
        const char *xml;
        int mode, idle;
    } settings[] = {
        {"<P><Mode>bistable</Mode><IdleState>OPEN</IdleState></P>", RelayMode_Bistable, RelayIdleState_open},
        {"<P><Mode>MONOSTABLE</Mode><IdleState>opened</IdleState></P>", RelayMode_Monostable, RelayIdleState_closed},
        {"<P><Mode>Latched</Mode><DelayTime>PT1M</DelayTime></P>", RelayMode_Bistable, RelayIdleState_closed},
    };
    // Mode and idle state ignore case, but the whole word must match: "opened" does not count as
    // open and reads as closed. An unknown mode such as Latched falls back to Bistable, and a
    // missing idle state to closed.
    for (auto &c : settings) {
        onvif_RelayOutputSettings s{};
        read_back(c.xml, parse_tt_RelayOutputSettings, &s);
        EXPECT_EQ(s.Mode, c.mode) << c.xml;
        EXPECT_EQ(s.IdleState, c.idle) << c.xml;
    }
    onvif_RelayOutput ro{};
    read_back("<R token=\"R1\"><Properties><Mode>Monostable</Mode><DelayTime>PT1M</DelayTime></Properties></R>",
              parse_tt_RelayOutput, &ro);
    EXPECT_STREQ(ro.token, "R1");
    // Durations are stored in seconds: PT1M is one minute, so 60.
    EXPECT_EQ(ro.Properties.DelayTime, 60);

    // Option values ignore case and a namespace prefix; unknown values add nothing.
    onvif_RelayOutputOptions opt{};
    read_back("<O token=\"R1\"><Mode>tt:BISTABLE</Mode><Mode>Toggle</Mode><Discrete>TRUE</Discrete></O>",
              parse_tmd_RelayOutputOptions, &opt);
    // 0x9 is 0x8 plus 0x1. Only two bits come from two Mode elements and one Discrete, so Toggle
    // left no trace.
    EXPECT_EQ(opt.flags, 0x9u);
    onvif_DigitalInputConfigurationOptions dio = 0;
    read_back("<O><IdleState>tmd:Open</IdleState></O>", parse_tmd_DigitalInputConfigurationOptions, &dio);
    EXPECT_EQ(dio, 0x2u);

    // make_pair turns the literals into const char *, which gives the three pairs one common type;
    // arrays of different lengths would not fit in one braced list.
    for (auto c : {std::make_pair("OPEN", 1), std::make_pair("closed", 0), std::make_pair("x", 0)}) {
        onvif_DigitalInput in{};
        read_back(std::string("<I token=\"I1\" IdleState=\"") + c.first + "\"/>", parse_tt_DigitalInput, &in);
        // The flag is set even for the value x, so it does not prove that the state was a known
        // one; x gives the same 0 as closed.
        EXPECT_EQ(in.flags, 0x1u);
        EXPECT_EQ(in.IdleState, c.second) << c.first;
    }

    onvif_SerialPortConfiguration spc{};
    read_back("<C token=\"P\" type=\"rs422halfduplex\"><ParityBit>bogus</ParityBit><StopBit>2</StopBit></C>",
              parse_tmd_SerialPortConfiguration, &spc);
    EXPECT_EQ(spc.type, SerialPortType_RS422HalfDuplex);
    // An unknown parity name is not an error; it falls back to None and the rest of the element is
    // still read.
    EXPECT_EQ(spc.ParityBit, ParityBit_None);

    // String wins over Binary; the copy is the record's.
    onvif_SendReceiveSerialCommand cmd{};
    // The delimiter here is the two characters backslash and r, not a carriage return, because the
    // C++ literal escapes the backslash.
    read_back("<S><Token>PORT</Token><SerialData><Binary>AAEC</Binary><String>AT&amp;Z</String></SerialData>"
              "<TimeOut>PT2S</TimeOut><Delimiter>\\r</Delimiter></S>",
              parse_tmd_SendReceiveSerialCommand, &cmd);
    // 0xB is 0x8 + 0x2 + 0x1. The 0x1 stands for SerialData, as the second read below confirms,
    // and bit 0x4 stays clear.
    EXPECT_EQ(cmd.flags, 0xBu);
    EXPECT_EQ(cmd.SerialDataKind, SerialData_String);
    EXPECT_STREQ(cmd.SerialData, "AT&Z");
    EXPECT_EQ(cmd.TimeOut, 2);
    // Must come before cmd is cleared, since that would drop the only pointer to the copied serial
    // data.
    onvif_free_SendReceiveSerialCommand(&cmd);
    cmd = {};
    read_back("<S><SerialData/></S>", parse_tmd_SendReceiveSerialCommand, &cmd);
    EXPECT_EQ(cmd.flags, 0x1u);
    // An empty SerialData element sets the flag but leaves the pointer null, so code using the
    // record has to check the pointer as well as the flag.
    EXPECT_EQ(cmd.SerialData, nullptr);
}

TEST(SchemaDeviceIOSecurity, SecurityReadersRestoreWhatWritersWrote)
{
    security_fixture s;
    onvif_KeyAttribute key{};
    read_back("<K>" + write(frag("", build_tas_KeyAttribute, &s.key)) + "</K>", parse_tas_KeyAttribute, &key);
    EXPECT_EQ(memcmp(&key, &s.key, sizeof(key)), 0);
    // No Alias: KeyID is followed directly by hasPrivateKey; false flags clear.
    onvif_KeyAttribute bare{0x0, "K2", "", "generating"};
    std::string b = write(frag("", build_tas_KeyAttribute, &bare));
    EXPECT_NE(b.find("<tas:KeyID>K2</tas:KeyID><tas:hasPrivateKey>false</tas:hasPrivateKey>"), std::string::npos);
    key = {};
    // These bits are set beforehand so that the reader has to clear them. One that only added bits
    // for true values would leave 0xE behind.
    key.flags = 0xE;
    read_back("<K>" + b + "</K>", parse_tas_KeyAttribute, &key);
    EXPECT_EQ(key.flags, 0u);

    // Certificate content with line breaks comes back exactly.
    onvif_X509Certificate cert{};
    std::string c = write(rly("", build_tas_GetCertificate_rly, &s.cert));
    read_back(element_of(c, "tas:Certificate"), parse_tas_X509Certificate, &cert);
    EXPECT_STREQ(cert.Alias, "<server>");
    EXPECT_EQ(cert.flags, 0x1u);
    // Fatal on purpose: the next line builds a string from this pointer, which must not be null.
    ASSERT_NE(cert.CertificateContent.text, nullptr);
    // Built from pointer and length, so the comparison covers the exact 16 bytes, both CR LF pairs
    // included.
    EXPECT_EQ(std::string(cert.CertificateContent.text, cert.CertificateContent.len), s.content);
    onvif_free_heap_text(&cert.CertificateContent);

    onvif_CertificationPath path{};
    read_back(element_of(write(rly("", build_tas_GetCertificationPath_rly, &s.path)), "tas:CertificationPath"),
              parse_tas_CertificationPath, &path);
    // Also proves that the unused certificate ID slots stay zero, because the whole record is
    // compared.
    EXPECT_EQ(memcmp(&path, &s.path, sizeof(path)), 0);

    // Parameters are written inside Parameters, before the trust anchors.
    std::string p = write(rly("", build_tas_GetCertPathValidationPolicy_rly, &s.policy));
    EXPECT_NE(p.find("<tas:Parameters><tas:RequireTLSWWWClientAuthExtendedKeyUsage>true"
                     "</tas:RequireTLSWWWClientAuthExtendedKeyUsage><tas:UseDeltaCRLs>false</tas:UseDeltaCRLs>"
                     "</tas:Parameters><tas:TrustAnchor>"),
              std::string::npos)
        << p;
    onvif_CertPathValidationPolicy policy{};
    read_back(element_of(p, "tas:CertPathValidationPolicy"), parse_tas_CertPathValidationPolicy, &policy);
    EXPECT_EQ(memcmp(&policy, &s.policy, sizeof(policy)), 0);
}

TEST(SchemaDeviceIOSecurity, SecurityRequestReaders)
{
    // Five Countries keep four; lists of every kind; the domain components.
    std::string subject = "<Subject>";
    // Writes C0 to C4. The array keeps the first four, so C3 is the last one stored and C4 is
    // dropped without an error.
    for (int i = 0; i < 5; i++)
        subject += "<Country>C" + std::to_string(i) + "</Country>";
    subject += "<CommonName>host &amp; co</CommonName><GenericAttribute><Type>2.5.4.3</Type><Value>v</Value>"
               "</GenericAttribute><MultiValuedRDN><Attribute><Type>2.5.4.10</Type><Value>O1</Value></Attribute>"
               "<Attribute><Type>2.5.4.11</Type><Value>OU1</Value></Attribute></MultiValuedRDN>"
               "<anyAttribute><DomainComponent>example</DomainComponent><DomainComponent>org</DomainComponent>"
               "</anyAttribute></Subject>";
    std::string req = "<CreateSelfSignedCertificate><X509Version>3</X509Version>" + subject +
                      "<KeyID>KEY1</KeyID><notValidAfter>2030-01-01T00:00:00Z</notValidAfter>"
                      "<SignatureAlgorithm><algorithm>1.2.840.113549.1.1.11</algorithm>"
                      "<parameters>BQA=</parameters></SignatureAlgorithm>";
    // One extension more than the record holds, as with the countries; the last index kept is 3.
    for (int i = 0; i < 5; i++)
        req += "<Extension><extnOID>2.5.29." + std::to_string(i) + "</extnOID><critical>true</critical>"
               "<extnValue>MAA=</extnValue></Extension>";
    req += "</CreateSelfSignedCertificate>";
    onvif_CreateSelfSignedCertificate ss{};
    // Surplus entries must not make the request fail: the result is still 0, and the checks below
    // make sense only then.
    ASSERT_EQ(read_back(req, parse_tas_CreateSelfSignedCertificate, &ss), 0);
    EXPECT_EQ(ss.flags, 0x9u);      // X509Version and notValidAfter, no notValidBefore
    // 2030 is 60 years after 1970 with 15 leap days between: 60 * 365 + 15 = 21915 days, times
    // 86400 seconds.
    EXPECT_EQ(ss.notValidAfter, 1893456000);
    EXPECT_EQ(ss.Subject.sizeCountry, 4);
    EXPECT_STREQ(ss.Subject.Country[3], "C3");
    EXPECT_STREQ(ss.Subject.CommonName[0], "host & co");
    EXPECT_EQ(ss.Subject.sizeGenericAttribute, 1);
    EXPECT_EQ(ss.Subject.MultiValuedRDN[0].sizeAttribute, 2);
    EXPECT_STREQ(ss.Subject.MultiValuedRDN[0].Attribute[1].Value, "OU1");
    EXPECT_EQ(ss.Subject.flags, 0x1u);
    // The components sit inside anyAttribute in the request, but the reader stores them directly
    // in the subject.
    EXPECT_EQ(ss.Subject.sizeDomainComponent, 2);
    EXPECT_STREQ(ss.SignatureAlgorithm.parameters.text, "BQA=");
    EXPECT_EQ(ss.sizeExtension, 4);
    EXPECT_EQ(ss.Extension[3].critical, 1);
    // Releases what the reader allocated inside the record, such as the algorithm parameters. It
    // has to run before ss is cleared for the next read.
    onvif_free_CreateSelfSignedCertificate(&ss);

    // A date that does not convert leaves its bit clear.
    ss = {};
    read_back("<C><notValidBefore>tomorrow</notValidBefore></C>", parse_tas_CreateSelfSignedCertificate, &ss);
    EXPECT_EQ(ss.flags, 0u);

    // Eleven certificate IDs keep ten and the Alias.
    std::string ids;
    for (int i = 0; i < 11; i++)
        ids += "<CertificateID>ID" + std::to_string(i) + "</CertificateID>";
    onvif_CertificationPath path{};
    read_back("<C><CertificateIDs>" + ids + "</CertificateIDs><Alias>a&amp;b</Alias></C>",
              parse_tas_CreateCertificationPath, &path);
    // ID0 to ID9 are kept and ID10 is dropped. The Alias that follows the list must still be read,
    // so a full array may not end the parsing.
    EXPECT_EQ(path.sizeCertificateID, 10);
    EXPECT_STREQ(path.CertificateID[9], "ID9");
    EXPECT_STREQ(path.Alias, "a&b");

    onvif_CreateCertPathValidationPolicy cp{};
    read_back("<C><Parameters><UseDeltaCRLs>TRUE</UseDeltaCRLs></Parameters>"
              "<TrustAnchor><CertificateID>A</CertificateID></TrustAnchor>"
              "<TrustAnchor><CertificateID>B</CertificateID></TrustAnchor></C>",
              parse_tas_CreateCertPathValidationPolicy, &cp);
    // No Alias was sent, so no flag is set. Parameters and trust anchors have no bit of their own;
    // the anchors are found through their count.
    EXPECT_EQ(cp.flags, 0u);
    EXPECT_EQ(cp.Parameters.UseDeltaCRLs, 1);
    EXPECT_EQ(cp.sizeTrustAnchor, 2);
    EXPECT_STREQ(cp.TrustAnchor[1], "B");

    onvif_UploadCertificate uc{};
    read_back("<U><Certificate>MIIB</Certificate><KeyAlias>k</KeyAlias><PrivateKeyRequired>true</PrivateKeyRequired></U>",
              parse_tas_UploadCertificate, &uc);
    // 0x6 is 0x4 + 0x2: two bits for KeyAlias and PrivateKeyRequired, with 0x1 clear because no
    // Alias was sent.
    EXPECT_EQ(uc.flags, 0x6u);
    EXPECT_STREQ(uc.Certificate.text, "MIIB");
    onvif_free_heap_text(&uc.Certificate);
}

// A passphrase that does not fit is refused as an error, because a shortened one would be a
// different secret and could not open the key. The limit is 63 bytes after entities are decoded,
// with one more for the terminating zero.
TEST(SchemaDeviceIOSecurity, PassphraseLongerThanItsFieldIsRefused)
{
    const std::string fits(63, 'p');
    // Decoded length counts: 62 characters and one entity still fit.
    const std::string fits_decoded = std::string(62, 'p') + "&amp;";
    const std::string too_long(64, 'p');
    struct {
        std::string pass;
        int result;
        // Only looked at when the request is refused, so the accepted cases leave it null.
        const char *stored;
    } cases[] = {
        {fits, 0, nullptr},
        {fits_decoded, 0, nullptr},
        {too_long, ONVIF_ERR_InvalidArgVal, ""},
        {std::string(62, 'p') + "\xc3\xa9", ONVIF_ERR_InvalidArgVal, ""},   // 64 bytes in UTF-8
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.pass);
        onvif_UploadKeyPairInPKCS8 k{};
        int r = read_back("<U><KeyPair>MIIE</KeyPair><Alias>a</Alias><EncryptionPassphrase>" + c.pass +
                              "</EncryptionPassphrase></U>",
                          parse_tas_UploadKeyPairInPKCS8, &k);
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            // 0x5 is 0x1 for the alias plus 0x4 for the passphrase; the read without a passphrase
            // at the end of this test gives 0x1 alone.
            EXPECT_EQ(k.flags, 0x5u);
            EXPECT_EQ(strlen(k.EncryptionPassphrase), 63u);
        } else {
            // The field must be empty after a refusal, so that no cut-off part of the secret stays
            // in the record.
            EXPECT_STREQ(k.EncryptionPassphrase, c.stored);
            // KeyPair comes before the passphrase in the request, yet a refused request must not
            // leave the caller any text to free.
            EXPECT_EQ(k.KeyPair.text, nullptr);
        }
        // Runs after a refusal too, so the free function has to accept a record whose text is
        // null.
        onvif_free_heap_text(&k.KeyPair);

        onvif_UploadCertificateWithPrivateKeyInPKCS12 p12{};
        r = read_back("<U><CertWithPrivateKey>MIIE</CertWithPrivateKey><Passphrase>" + c.pass + "</Passphrase></U>",
                      parse_tas_UploadCertificateWithPrivateKeyInPKCS12, &p12);
        EXPECT_EQ(r, c.result);
        // Here the passphrase has bit 0x20, and a refusal leaves no flag set at all.
        EXPECT_EQ(r == 0 ? 0x20u : 0u, p12.flags);
        onvif_free_heap_text(&p12.CertWithPrivateKey);
    }
    // Without a passphrase: bit clear, field empty. An over-long alias is cut.
    onvif_UploadKeyPairInPKCS8 k{};
    EXPECT_EQ(read_back("<U><KeyPair>MIIE</KeyPair><Alias>" + std::string(40, 'a') + "</Alias></U>",
                        parse_tas_UploadKeyPairInPKCS8, &k),
              0);
    EXPECT_EQ(k.flags, 0x1u);
    EXPECT_STREQ(k.EncryptionPassphrase, "");
    // 31 of the 40 characters remain. An alias is only a label, so it may be cut where a
    // passphrase may not.
    EXPECT_EQ(strlen(k.Alias), 31u);
    onvif_free_heap_text(&k.KeyPair);
}

// Contents made by openssl travel through the writers and readers and
// openssl reads them back.
TEST(SchemaDeviceIOSecurity, OpensslReadsContentsBack)
{
    if (!oztest::have_program("openssl"))
        GTEST_SKIP() << "openssl not installed";
    oztest::TempDir dir;
    // Runs openssl in the temporary directory, so the bare file names in the calls below refer to
    // files there, and returns its standard output. A failed command is a non-fatal EXPECT because
    // gtest's fatal assertions cannot be used in a function that returns a value.
    auto ssl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        auto r = oztest::run(args, "", std::chrono::seconds(60), dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    // Makes the certificate and key.pem, which the next commands reuse. -nodes leaves the key
    // unencrypted, so openssl never stops to ask for a passphrase.
    ssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "key.pem",
         "-subj", "/CN=ozsvc test/O=A&B", "-days", "2", "-outform", "DER", "-out", "cert.der"});
    ssl({"req", "-new", "-key", "key.pem", "-subj", "/CN=ozsvc csr", "-outform", "DER", "-out", "csr.der"});
    std::string pass = "p&ss <word> \"quoted\" ";
    // The text above has 21 characters, so 42 dots are added. They also keep its last space from
    // being at the end.
    pass.resize(63, '.');       // the longest the field keeps
    ssl({"pkcs8", "-topk8", "-in", "key.pem", "-v2", "aes-256-cbc", "-passout", "pass:" + pass, "-outform", "DER",
         "-out", "key.p8"});
    // Base64 with line breaks, as clients send it.
    auto b64 = [&](const char *f) { return ssl({"base64", "-in", f}); };
    // in.b64 is overwritten by each call, so the decoded output file is what the later checks must
    // read.
    auto decode_to = [&](const std::string &text, const char *f) {
        oztest::write_file(dir.file("in.b64"), text);
        ssl({"base64", "-d", "-in", "in.b64", "-out", f});
    };

    // Certificate: GetCertificate reply -> reader -> DER for openssl x509.
    std::string cert_b64 = b64("cert.der");
    security_fixture s;
    // Assigning the string may move its buffer, so the pointer and length on the next line have to
    // be taken afresh.
    s.content = cert_b64;
    s.cert.CertificateContent = {&s.content[0], (int)s.content.size()};
    onvif_X509Certificate back{};
    read_back(element_of(write(rly("", build_tas_GetCertificate_rly, &s.cert)), "tas:Certificate"),
              parse_tas_X509Certificate, &back);
    ASSERT_NE(back.CertificateContent.text, nullptr);
    decode_to(back.CertificateContent.text, "cert.out.der");
    onvif_free_heap_text(&back.CertificateContent);
    // The fingerprint is a hash over the DER bytes, so equal output means the certificate survived
    // unchanged. Two failed commands could not pass as equal empty strings unnoticed, since ssl
    // checks each exit code.
    EXPECT_EQ(ssl({"x509", "-inform", "DER", "-in", "cert.out.der", "-noout", "-fingerprint", "-sha256"}),
              ssl({"x509", "-inform", "DER", "-in", "cert.der", "-noout", "-fingerprint", "-sha256"}));

    // CSR: CreatePKCS10CSR reply -> parsed text -> openssl req verifies it.
    std::string csr_b64 = b64("csr.der");
    // The builder takes the base64 text as a plain C string, without a length.
    std::string reply = write(rly("", build_tas_CreatePKCS10CSR_rly, csr_b64.c_str()));
    doc d(envelope(reply, false));
    XML_NODE *csr = xml_node_get(d.body_child(), "PKCS10CSR");
    ASSERT_NE(csr, nullptr);
    decode_to(csr->text, "csr.out.der");
    // -verify checks the signature that the request carries over its own contents, and -subject
    // prints the name looked for below.
    std::string subj = ssl({"req", "-inform", "DER", "-in", "csr.out.der", "-noout", "-verify", "-subject"});
    EXPECT_NE(subj.find("ozsvc csr"), std::string::npos) << subj;

    // Encrypted PKCS#8 key pair: request -> reader -> openssl pkey with the
    // passphrase exactly as the reader stored it.
    std::string req = "<tas:UploadKeyPairInPKCS8><tas:KeyPair>" + b64("key.p8") +
                      "</tas:KeyPair><tas:Alias>k</tas:Alias><tas:EncryptionPassphrase>";
    std::string escaped;
    // Each character is replaced once in a single pass, so the & of an entity just added is never
    // escaped again. The std::string in the last branch gives the whole expression that type.
    for (char ch : pass)
        escaped += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : ch == '"' ? "&quot;" : std::string(1, ch);
    req += escaped + "</tas:EncryptionPassphrase></tas:UploadKeyPairInPKCS8>";
    onvif_UploadKeyPairInPKCS8 up{};
    ASSERT_EQ(read_back(req, parse_tas_UploadKeyPairInPKCS8, &up), 0);
    // The full 63 characters must come back, with the entities decoded and the spaces kept.
    EXPECT_EQ(std::string(up.EncryptionPassphrase), pass);
    decode_to(up.KeyPair.text, "key.out.p8");
    onvif_free_heap_text(&up.KeyPair);
    // Opening the encrypted key needs the exact passphrase, so this checks KeyPair and passphrase
    // together; equal public keys mean it is the same key. Using up after the free is fine because
    // the passphrase is not part of the freed KeyPair text.
    EXPECT_EQ(ssl({"pkey", "-inform", "DER", "-in", "key.out.p8", "-passin", std::string("pass:") +
                   up.EncryptionPassphrase, "-pubout"}),
              ssl({"pkey", "-in", "key.pem", "-pubout"}));
}
