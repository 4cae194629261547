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
#include "onvif/schema/onvif_schema_c.h"
#include "onvif/schema/onvif_schema_engine.h"

using namespace schema_test;

namespace {

// Device IO objects with every optional part present and texts that need
// escaping; installed into the model while an instance lives.
struct deviceio_fixture {
    // Nodes are plain members that the constructor chains by address, and the model gets the same
    // addresses. A copied or moved fixture would still point into the old object, so tests create
    // it as a local and leave it in place.
    onvif_PaneLayout panes[2]{};
    onvif_VideoOutputNode vout{};
    onvif_VideoOutputConfigurationNode vout_cfg{};
    onvif_RelayOutputNode relays[2]{};
    onvif_DigitalInputNode input{};
    onvif_SerialPortNode port{};
    // Requests for the two lookup replies. Bit 0x1 says that a token is given; with the bit clear,
    // as in no_token further down, the first entry of the list answers instead.
    onvif_GetRelayOutputOptions relay_req{};
    onvif_GetDigitalInputConfigurationOptions input_req{};
    // One payload of each kind, so that both branches of build_tmd_SendReceiveSerialCommand_rly
    // run. Base64 holds no character that XML escapes, so it is the string variant that puts
    // escaping to the test.
    onvif_SerialData binary{}, string{};

    deviceio_fixture()
    {
        // This comes before any member is handed to the model. The audio output AudioOutput_1 that
        // the writers ask for is not set up in this constructor, so it has to be in the model
        // already.
        load_fixture();
        SET(panes[0].Pane, "Pane&1");
        // Four different values, so a reader or writer that mixes up two sides of the area fails
        // the comparison in the round-trip test.
        panes[0].Area = {-1.0f, 1.0f, 0.5f, -0.5f};
        SET(panes[1].Pane, "Pane<2>");
        panes[1].Area = {0.0f, 0.2f, 1.0f, 0.0f};
        panes[0].next = &panes[1];
        onvif_VideoOutput &vo = vout.VideoOutput;
        // Marks the optional parts filled below. The reader has to reach the same 0x7 from the
        // elements it finds, so a part added here also needs its bit here and in the test's
        // expectation.
        vo.flags = 0x7;
        // The quote matters because the token is written inside an attribute, where a raw quote
        // would end the value early. It has to go out as &quot; and come back as a quote.
        SET(vo.token, "VOUT\"1");
        vo.Layout = &panes[0];
        vo.Resolution = {1920, 1080};
        vo.RefreshRate = 59.94f;
        vo.AspectRatio = 1.78f;
        // The last value names the output and the third is the configuration's own token. They
        // differ on purpose: the lookup test finds the configuration under VOUT"1 and expects an
        // error for VOUT_CFG_1.
        vout_cfg.Configuration = {"Monitor &A", 1, "VOUT_CFG_1", "VOUT\"1"};

        for (int i = 0; i < 2; i++) {
            onvif_RelayOutputNode &r = relays[i];
            snprintf(r.RelayOutput.token, sizeof(r.RelayOutput.token), "RELAY_%d", i);
            r.RelayOutput.Properties = {RelayMode_Bistable, 5, RelayIdleState_open};
            snprintf(r.Options.token, sizeof(r.Options.token), "RELAY_%d", i);
            // The first relay carries the four low bits and the second just 0x1, so replies are
            // built from a full record and, through relay_req, from a sparse one. The round-trip
            // test compares the full one.
            r.Options.flags = i == 0 ? 0xF : 0x1;
            SET(r.Options.DelayTimes, "1 2 5 10 <20>");
            r.Options.Discrete = 1;
        }
        relays[0].next = &relays[1];

        // Both idle states are offered. Bit 0x2 stands for open, as the reader test for a lone
        // Open shows, and 0x1 for the other state.
        input.Options = 0x3;
        input.DigitalInput = {0x1, "INPUT_1", RelayIdleState_open};

        // Whole-struct comparison after reading needs floats that come back to the same bits; 1.5
        // has an exact binary form. The token here belongs to the configuration, while replies are
        // looked up by the port's own PORT&1.
        port.Configuration = {115200, 8, 1.5f, "PORT_CFG&1", ParityBit_Mark, SerialPortType_RS485FullDuplex};
        onvif_SerialPortConfigurationOptions &o = port.Options;
        // Brace assignment zeroes the unused slots behind the three rates. The options are later
        // compared byte by byte with what the reader filled in, so stray values behind the count
        // would fail the test.
        o.BaudRateList = {3, {9600, 19200, 115200}};
        o.ParityBitList.count = 3;
        o.ParityBitList.Items[0] = ParityBit_None;
        o.ParityBitList.Items[1] = ParityBit_Odd;
        o.ParityBitList.Items[2] = ParityBit_Extended;
        o.CharacterLengthList = {2, {7, 8}};
        o.StopBitList.count = 2;
        o.StopBitList.Items[0] = 1.0f;
        o.StopBitList.Items[1] = 1.5f;
        SET(o.token, "PORT_CFG&1");
        SET(port.token, "PORT&1");

        relay_req = {0x1, "RELAY_1"};
        input_req = {0x1, "INPUT_1"};
        binary = {0x1, SerialData_Binary, "AAECAw=="};
        string = {0x1, SerialData_String, "AT+X<1>&"};

        // From here on, the lookups by token see these objects. The model holds bare pointers into
        // this instance, which is why the destructor has to take them out again.
        onvif_model *m = onvif_get_model();
        m->v_out = &vout;
        m->v_out_cfg = &vout_cfg;
        m->relay_outputs = &relays[0];
        m->digital_inputs = &input;
        m->serial_ports = &port;
    }
    // Sets the pointers to null and does not bring back earlier values. Two instances alive at
    // once would therefore disturb each other: the second replaces the objects of the first, and
    // whichever ends first empties the model for both.
    ~deviceio_fixture()
    {
        onvif_model *m = onvif_get_model();
        m->v_out = nullptr;
        m->v_out_cfg = nullptr;
        m->relay_outputs = nullptr;
        m->digital_inputs = nullptr;
        m->serial_ports = nullptr;
    }
};

// Certificate, key and policy records with texts that need escaping. Unlike the Device IO fixture
// it leaves the model alone, because these writers get their data as an argument. id_list points
// into ids and the certificate points into content, so an instance must not be copied.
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
    // CR LF pairs and the characters +, / and = are the point of this text. An XML parser turns a
    // raw CR LF into a single LF, so the exact text comes back only if the writer protects the
    // carriage returns.
    std::string content = "MIIB\r\nAAAA+/==\r\n";

    security_fixture()
    {
        cert.flags = 0x1;
        SET(cert.CertificateID, "CERT&1");
        SET(cert.KeyID, "KEY&1");
        SET(cert.Alias, "<server>");
        // Borrows the buffer of content without copying it, and the length leaves out the closing
        // zero. Whoever assigns a new text to content must set this pair again, as the openssl
        // test does.
        cert.CertificateContent = {&content[0], (int)content.size()};
        path.flags = 0x1;
        // The count has to match the slots filled below it, since the writer and the later
        // comparison both go by it. The unused slots stay zero from the initialisation of path.
        path.sizeCertificateID = 2;
        SET(path.CertificateID[0], "CERT&1");
        SET(path.CertificateID[1], "CA");
        SET(path.Alias, "chain");
        policy.flags = 0x1;
        SET(policy.CertPathValidationPolicyID, "POLICY&1");
        SET(policy.Alias, "strict");
        // One value set and one clear, so that swapping the two parameters shows: the reply must
        // say true for the client authentication usage and false for UseDeltaCRLs.
        policy.Parameters = {1, 0};
        policy.sizeTrustAnchor = 2;
        SET(policy.TrustAnchor[0], "CA");
        SET(policy.TrustAnchor[1], "CA&2");
    }
};

// Builds the table that check_writers() runs through. The entries keep pointers into the two
// fixtures and the token lookups go through the model, so both fixtures must outlive the returned
// vector.
std::vector<writer_case> writers(deviceio_fixture &d, security_fixture &s)
{
    // A reply builder takes its argument as an untyped pointer, so the compiler does not notice a
    // wrong record type here. When adding an entry, match the pointer to what that builder reads:
    // a token string, a request, a record, or null for a reply without data.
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

// The reply's element `name` (first match anywhere below the body) as a
// parsed document of its own.
std::string element_of(const std::string &reply, const std::string &name)
{
    // The opening tag is matched by its beginning, so that attributes may follow, and the closing
    // tag in full. The name must therefore not be the start of an earlier element's name, nor be
    // nested in itself. For tcr:Credential this works because the element itself comes before its
    // tcr:CredentialIdentifier children.
    size_t a = reply.find("<" + name);
    size_t b = reply.find("</" + name + ">");
    // A missing tag gives an empty string, so the reader that gets the result fails its
    // comparisons and no out-of-range substr is attempted.
    if (a == std::string::npos || b == std::string::npos)
        return "";
    // The 3 covers the characters of "</" and ">". For a name of 4 characters such as tt:A, the
    // closing tag takes 4 + 3 = 7, so the piece ends right after it.
    return reply.substr(a, b + name.size() + 3 - a);
}

} // namespace

TEST(SchemaDeviceIOSecurity, EveryWriterIsWellFormedAndBounded)
{
    // d also fills the model, which the cases that carry just a token depend on. Both objects stay
    // in scope until check_writers() is done with the pointers in the table.
    deviceio_fixture d;
    security_fixture s;
    check_writers(writers(d, s));
}

TEST(SchemaDeviceIOSecurity, DeviceIOReadersRestoreWhatWritersWrote)
{
    deviceio_fixture d;
    // A video output with its panes (all four area values) and resolution.
    onvif_VideoOutput vo{};
    // The VideoOutput fragment holds the content without the element around it, so the test adds
    // that element and writes the token attribute in its escaped form by hand.
    std::string x = "<tt:VideoOutput token=\"VOUT&quot;1\">" + write(frag("", build_tt_VideoOutput, &d.vout.VideoOutput)) +
                    "</tt:VideoOutput>";
    read_back(x, parse_tt_VideoOutput, &vo);
    EXPECT_STREQ(vo.token, "VOUT\"1");
    EXPECT_EQ(vo.flags, 0x7u);
    EXPECT_EQ(vo.Resolution.Width, 1920);
    EXPECT_EQ(vo.Resolution.Height, 1080);
    // 59.94 has no exact binary form and travels as decimal text, so the comparison allows for a
    // few units in the last place.
    EXPECT_FLOAT_EQ(vo.RefreshRate, 59.94f);
    int n = 0;
    // Runs while either list has a node, so lists of different length stop at the ASSERT before a
    // null pointer is followed. If the reader lost the second pane, the second pass would have p
    // null and w set.
    for (onvif_PaneLayout *p = vo.Layout, *w = d.vout.VideoOutput.Layout; p || w; p = p->next, w = w->next, n++) {
        ASSERT_TRUE(p && w);
        EXPECT_STREQ(p->Pane, w->Pane);
        // A bitwise comparison is stricter than comparing floats: 0.2, which is not exact in
        // binary, must still come back as the same float.
        EXPECT_EQ(memcmp(&p->Area, &w->Area, sizeof(p->Area)), 0) << p->Pane;
    }
    EXPECT_EQ(n, 2);
    // The reader allocated these nodes and the caller owns them. The call also resets the list
    // head, so a leftover pointer cannot be used by mistake.
    onvif_free_PaneLayouts(&vo.Layout);
    EXPECT_EQ(vo.Layout, nullptr);

    // Relay options: both modes, written Monostable first.
    std::string ro = write(rly("", build_tmd_GetRelayOutputOptions_rly, nullptr));
    // A missing Monostable gives npos, the largest value, and fails here. A missing Bistable would
    // pass this line, so its presence is left to the comparison of the flags below.
    EXPECT_LT(ro.find("Monostable"), ro.find("Bistable")) << ro;
    onvif_RelayOutputOptions roo{};
    read_back(element_of(ro, "tmd:RelayOutputOptions"), parse_tmd_RelayOutputOptions, &roo);
    // Compares each byte, including the unused tails of the text fields. It works because both
    // records start zeroed and the reader leaves alone what it does not fill.
    EXPECT_EQ(memcmp(&roo, &d.relays[0].Options, sizeof(roo)), 0);

    // Serial port configuration and options from their replies.
    std::string sp = write(rly("", build_tmd_GetSerialPortConfiguration_rly, "PORT&1"));
    // The type travels as an attribute, with the enumeration value turned into its ONVIF spelling.
    // Checking the text itself catches a writer and a reader that agree on the same wrong word.
    EXPECT_NE(sp.find("type=\"RS485FullDuplex\""), std::string::npos) << sp;
    onvif_SerialPortConfiguration spc{};
    read_back(element_of(sp, "tmd:SerialPortConfiguration"), parse_tmd_SerialPortConfiguration, &spc);
    EXPECT_EQ(memcmp(&spc, &d.port.Configuration, sizeof(spc)), 0);
    onvif_SerialPortConfigurationOptions spo{};
    std::string so = write(rly("", build_tmd_GetSerialPortConfigurationOptions_rly, "PORT&1"));
    // The element is named SerialPortOptions although its reader and record say
    // ConfigurationOptions, so the name passed to element_of() has to follow the XML.
    read_back(element_of(so, "tmd:SerialPortOptions"), parse_tmd_SerialPortConfigurationOptions, &spo);
    EXPECT_EQ(memcmp(&spo, &d.port.Options, sizeof(spo)), 0);

    // This options type is a plain integer used as a bit set, so it starts from 0 and is compared
    // as a number.
    onvif_DigitalInputConfigurationOptions dio = 0;
    std::string di = write(rly("", build_tmd_GetDigitalInputConfigurationOptions_rly, &d.input_req));
    read_back(element_of(di, "tmd:DigitalInputOptions"), parse_tmd_DigitalInputConfigurationOptions, &dio);
    EXPECT_EQ(dio, 0x3u);
}

TEST(SchemaDeviceIOSecurity, DeviceIOLookups)
{
    deviceio_fixture d;
    // Differs from the fixture's RELAY_1 in letter case alone, so finding it would mean that
    // tokens are compared without regard to case.
    onvif_GetRelayOutputOptions unknown_relay{0x1, "relay_1"};
    // With the flags zeroed no token is given, and the request has to be answered with the first
    // digital input.
    onvif_GetDigitalInputConfigurationOptions no_token{};
    onvif_GetDigitalInputConfigurationOptions unknown_input{0x1, "INPUT_2"};
    // Pairs a lookup with the error it must give. Several rows use a token that does exist but
    // belongs to another object, such as the serial port's configuration token, so a lookup that
    // searches the wrong field is noticed.
    struct {
        const char *name;
        soap_build_fn fn;
        const void *arg;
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
        // A builder returns the length of its text on success and an ONVIF error code otherwise.
        // That leaves 0 free in the table to mean that a reply is expected, which is then checked
        // as a length above 0.
        int r = c.fn(nullptr, buf, sizeof(buf), c.arg);
        if (c.result)
            EXPECT_EQ(r, c.result) << c.name;
        else
            EXPECT_GT(r, 0) << c.name;
    }
    // Without a token the first relay answers; with one, that relay.
    EXPECT_NE(write(rly("", build_tmd_GetRelayOutputOptions_rly, nullptr)).find("token=\"RELAY_0\""), std::string::npos);
    // RELAY_1 is second in the list, so this answer proves that the search goes past the first
    // relay.
    EXPECT_NE(write(rly("", build_tmd_GetRelayOutputOptions_rly, &d.relay_req)).find("token=\"RELAY_1\""),
              std::string::npos);
    // An empty list must give an error even without a token. This stays at the end of the test
    // because the relays are gone from the model afterwards; the destructor merely sets the same
    // null again.
    onvif_get_model()->relay_outputs = nullptr;
    EXPECT_EQ(build_tmd_GetRelayOutputOptions_rly(nullptr, buf, sizeof(buf), nullptr), ONVIF_ERR_NoConfig);
}

TEST(SchemaDeviceIOSecurity, DeviceIOReaderEdges)
{
    // Values match without regard to case but as whole words: "opened" is not taken for open and
    // reads as closed. An unknown mode such as Latched reads as Bistable, and a missing IdleState
    // as closed.
    struct {
        const char *xml;
        int mode, idle;
    } settings[] = {
        {"<P><Mode>bistable</Mode><IdleState>OPEN</IdleState></P>", RelayMode_Bistable, RelayIdleState_open},
        {"<P><Mode>MONOSTABLE</Mode><IdleState>opened</IdleState></P>", RelayMode_Monostable, RelayIdleState_closed},
        {"<P><Mode>Latched</Mode><DelayTime>PT1M</DelayTime></P>", RelayMode_Bistable, RelayIdleState_closed},
    };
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
    // Durations are kept in seconds, so PT1M becomes 60.
    EXPECT_EQ(ro.Properties.DelayTime, 60);

    // Option values ignore case and a namespace prefix; unknown values add nothing.
    onvif_RelayOutputOptions opt{};
    read_back("<O token=\"R1\"><Mode>tt:BISTABLE</Mode><Mode>Toggle</Mode><Discrete>TRUE</Discrete></O>",
              parse_tmd_RelayOutputOptions, &opt);
    // 0x9 is the sum of two bits, one for Bistable and one for Discrete. Had Toggle been taken for
    // some mode, another bit would be set.
    EXPECT_EQ(opt.flags, 0x9u);
    onvif_DigitalInputConfigurationOptions dio = 0;
    read_back("<O><IdleState>tmd:Open</IdleState></O>", parse_tmd_DigitalInputConfigurationOptions, &dio);
    EXPECT_EQ(dio, 0x2u);

    // The flag records that the attribute was present, not that its value was understood. The
    // unknown "x" therefore still sets 0x1, while the state falls back to 0 just like closed.
    for (auto c : {std::make_pair("OPEN", 1), std::make_pair("closed", 0), std::make_pair("x", 0)}) {
        onvif_DigitalInput in{};
        read_back(std::string("<I token=\"I1\" IdleState=\"") + c.first + "\"/>", parse_tt_DigitalInput, &in);
        EXPECT_EQ(in.flags, 0x1u);
        EXPECT_EQ(in.IdleState, c.second) << c.first;
    }

    onvif_SerialPortConfiguration spc{};
    // The port type is matched without regard to case, and an unknown parity word falls back to
    // None without making the read fail.
    read_back("<C token=\"P\" type=\"rs422halfduplex\"><ParityBit>bogus</ParityBit><StopBit>2</StopBit></C>",
              parse_tmd_SerialPortConfiguration, &spc);
    EXPECT_EQ(spc.type, SerialPortType_RS422HalfDuplex);
    EXPECT_EQ(spc.ParityBit, ParityBit_None);

    // String wins over Binary; the copy is the record's.
    onvif_SendReceiveSerialCommand cmd{};
    read_back("<S><Token>PORT</Token><SerialData><Binary>AAEC</Binary><String>AT&amp;Z</String></SerialData>"
              "<TimeOut>PT2S</TimeOut><Delimiter>\\r</Delimiter></S>",
              parse_tmd_SendReceiveSerialCommand, &cmd);
    // 0xB is 0x1 + 0x2 + 0x8. The empty SerialData case below shows that 0x1 belongs to the serial
    // data, which leaves the other two bits for TimeOut and Delimiter; 0x4 stays clear.
    EXPECT_EQ(cmd.flags, 0xBu);
    EXPECT_EQ(cmd.SerialDataKind, SerialData_String);
    EXPECT_STREQ(cmd.SerialData, "AT&Z");
    EXPECT_EQ(cmd.TimeOut, 2);
    // Has to come before the reset on the next line, which would overwrite the pointer to the
    // allocated data and leak it.
    onvif_free_SendReceiveSerialCommand(&cmd);
    cmd = {};
    read_back("<S><SerialData/></S>", parse_tmd_SendReceiveSerialCommand, &cmd);
    // An empty SerialData element sets the presence bit but leaves the pointer null. Code that
    // uses the command must therefore test the pointer and not rely on the bit.
    EXPECT_EQ(cmd.flags, 0x1u);
    EXPECT_EQ(cmd.SerialData, nullptr);
}

TEST(SchemaDeviceIOSecurity, SecurityReadersRestoreWhatWritersWrote)
{
    security_fixture s;
    onvif_KeyAttribute key{};
    // The writer gives several sibling elements without a common parent, so the test wraps them in
    // one to get a parsable document. The name K has no meaning to the reader.
    read_back("<K>" + write(frag("", build_tas_KeyAttribute, &s.key)) + "</K>", parse_tas_KeyAttribute, &key);
    EXPECT_EQ(memcmp(&key, &s.key, sizeof(key)), 0);
    // No Alias: KeyID is followed directly by hasPrivateKey; false flags clear.
    onvif_KeyAttribute bare{0x0, "K2", "", "generating"};
    std::string b = write(frag("", build_tas_KeyAttribute, &bare));
    EXPECT_NE(b.find("<tas:KeyID>K2</tas:KeyID><tas:hasPrivateKey>false</tas:hasPrivateKey>"), std::string::npos);
    key = {};
    // Starts with bits already set, because a cleared record could not show the difference between
    // a reader that clears a bit on false and one that merely does not set it.
    key.flags = 0xE;
    read_back("<K>" + b + "</K>", parse_tas_KeyAttribute, &key);
    EXPECT_EQ(key.flags, 0u);

    // Certificate content with line breaks comes back exactly.
    onvif_X509Certificate cert{};
    std::string c = write(rly("", build_tas_GetCertificate_rly, &s.cert));
    read_back(element_of(c, "tas:Certificate"), parse_tas_X509Certificate, &cert);
    EXPECT_STREQ(cert.Alias, "<server>");
    EXPECT_EQ(cert.flags, 0x1u);
    // Building a std::string from a null pointer is undefined, so the test has to stop here if the
    // reader kept no content.
    ASSERT_NE(cert.CertificateContent.text, nullptr);
    // The explicit length puts the stored len to the test too. Comparing the text up to its
    // closing zero would not notice a wrong count.
    EXPECT_EQ(std::string(cert.CertificateContent.text, cert.CertificateContent.len), s.content);
    // The content lives on the heap and belongs to the caller once the reader returns, so each
    // test that reads a certificate ends with this call.
    onvif_free_heap_text(&cert.CertificateContent);

    onvif_CertificationPath path{};
    read_back(element_of(write(rly("", build_tas_GetCertificationPath_rly, &s.path)), "tas:CertificationPath"),
              parse_tas_CertificationPath, &path);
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
    // Sends C0 to C4 for a field with room for four. The surplus C4 must be dropped without an
    // error and without spilling into the fields that follow.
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
    // Again one more than the record holds. These stand at the end of the request, so the reader
    // has already passed the long subject and the algorithm when it meets them.
    for (int i = 0; i < 5; i++)
        req += "<Extension><extnOID>2.5.29." + std::to_string(i) + "</extnOID><critical>true</critical>"
               "<extnValue>MAA=</extnValue></Extension>";
    req += "</CreateSelfSignedCertificate>";
    onvif_CreateSelfSignedCertificate ss{};
    // The return value is 0 although two lists overflow: surplus entries are ignored and do not
    // count as a failed request.
    ASSERT_EQ(read_back(req, parse_tas_CreateSelfSignedCertificate, &ss), 0);
    EXPECT_EQ(ss.flags, 0x9u);      // X509Version and notValidAfter, no notValidBefore
    // 1970 to 2030 is 60 years with 15 leap days, so 60 * 365 + 15 = 21915 days, and 21915 * 86400
    // = 1893456000 seconds. A reader that applied the local time zone would miss this value.
    EXPECT_EQ(ss.notValidAfter, 1893456000);
    EXPECT_EQ(ss.Subject.sizeCountry, 4);
    // The entries that arrive first are kept, so the last slot holds C3 and not C4.
    EXPECT_STREQ(ss.Subject.Country[3], "C3");
    EXPECT_STREQ(ss.Subject.CommonName[0], "host & co");
    EXPECT_EQ(ss.Subject.sizeGenericAttribute, 1);
    EXPECT_EQ(ss.Subject.MultiValuedRDN[0].sizeAttribute, 2);
    EXPECT_STREQ(ss.Subject.MultiValuedRDN[0].Attribute[1].Value, "OU1");
    EXPECT_EQ(ss.Subject.flags, 0x1u);
    EXPECT_EQ(ss.Subject.sizeDomainComponent, 2);
    EXPECT_STREQ(ss.SignatureAlgorithm.parameters.text, "BQA=");
    EXPECT_EQ(ss.sizeExtension, 4);
    EXPECT_EQ(ss.Extension[3].critical, 1);
    // The algorithm parameters hang off the record by pointer, so they must be freed before ss is
    // reset for the next case.
    onvif_free_CreateSelfSignedCertificate(&ss);

    // A date that does not convert leaves its bit clear.
    ss = {};
    read_back("<C><notValidBefore>tomorrow</notValidBefore></C>", parse_tas_CreateSelfSignedCertificate, &ss);
    EXPECT_EQ(ss.flags, 0u);

    // Eleven certificate IDs keep ten and the Alias.
    std::string ids;
    // IDs run from ID0 to ID10. The Alias follows the list in the request, which shows that the
    // surplus ID does not end the reading early.
    for (int i = 0; i < 11; i++)
        ids += "<CertificateID>ID" + std::to_string(i) + "</CertificateID>";
    onvif_CertificationPath path{};
    read_back("<C><CertificateIDs>" + ids + "</CertificateIDs><Alias>a&amp;b</Alias></C>",
              parse_tas_CreateCertificationPath, &path);
    EXPECT_EQ(path.sizeCertificateID, 10);
    EXPECT_STREQ(path.CertificateID[9], "ID9");
    EXPECT_STREQ(path.Alias, "a&b");

    onvif_CreateCertPathValidationPolicy cp{};
    read_back("<C><Parameters><UseDeltaCRLs>TRUE</UseDeltaCRLs></Parameters>"
              "<TrustAnchor><CertificateID>A</CertificateID></TrustAnchor>"
              "<TrustAnchor><CertificateID>B</CertificateID></TrustAnchor></C>",
              parse_tas_CreateCertPathValidationPolicy, &cp);
    // No Alias is given, so no bit is set. Parameters are present but do not show up in the flags,
    // which is why their values are checked separately.
    EXPECT_EQ(cp.flags, 0u);
    EXPECT_EQ(cp.Parameters.UseDeltaCRLs, 1);
    EXPECT_EQ(cp.sizeTrustAnchor, 2);
    EXPECT_STREQ(cp.TrustAnchor[1], "B");

    onvif_UploadCertificate uc{};
    read_back("<U><Certificate>MIIB</Certificate><KeyAlias>k</KeyAlias><PrivateKeyRequired>true</PrivateKeyRequired></U>",
              parse_tas_UploadCertificate, &uc);
    // KeyAlias and PrivateKeyRequired add up to 0x6, while 0x1 stays clear. The certificate itself
    // has no bit here; its text pointer tells whether it arrived.
    EXPECT_EQ(uc.flags, 0x6u);
    EXPECT_STREQ(uc.Certificate.text, "MIIB");
    onvif_free_heap_text(&uc.Certificate);
}

TEST(SchemaDeviceIOSecurity, PassphraseLongerThanItsFieldIsRefused)
{
    // 63 characters are the most the passphrase field keeps, which leaves one byte for the closing
    // zero.
    const std::string fits(63, 'p');
    // Decoded length counts: 62 characters and one entity still fit.
    const std::string fits_decoded = std::string(62, 'p') + "&amp;";
    const std::string too_long(64, 'p');
    // The limit counts bytes after decoding. In the second row 62 + 5 = 67 characters of XML
    // shrink to 63 and fit. In the last row 62 characters and one accented letter of two bytes
    // make 64 bytes, so a text of 63 characters is refused.
    struct {
        std::string pass;
        int result;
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
            // 0x5 is 0x1 for the Alias, as the case without a passphrase at the end shows, plus
            // 0x4 for the passphrase.
            EXPECT_EQ(k.flags, 0x5u);
            EXPECT_EQ(strlen(k.EncryptionPassphrase), 63u);
        } else {
            // On refusal the field must stay empty. A shortened passphrase would look valid to the
            // caller and then fail to open the key, with no hint of the reason.
            EXPECT_STREQ(k.EncryptionPassphrase, c.stored);
            // A refused request leaves no key text behind, so a caller that stops at the error
            // code has nothing to release.
            EXPECT_EQ(k.KeyPair.text, nullptr);
        }
        // Runs after a refusal too, when the text pointer is null, so the function has to accept
        // that.
        onvif_free_heap_text(&k.KeyPair);

        onvif_UploadCertificateWithPrivateKeyInPKCS12 p12{};
        // The PKCS#12 request has its own reader and its own bit, 0x20, but must keep to the same
        // length limit as the key pair above.
        r = read_back("<U><CertWithPrivateKey>MIIE</CertWithPrivateKey><Passphrase>" + c.pass + "</Passphrase></U>",
                      parse_tas_UploadCertificateWithPrivateKeyInPKCS12, &p12);
        EXPECT_EQ(r, c.result);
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
    // Of 40 characters 31 remain and the read still succeeds. An alias may be shortened, whereas a
    // passphrase of excess length makes the whole request fail.
    EXPECT_EQ(strlen(k.Alias), 31u);
    onvif_free_heap_text(&k.KeyPair);
}

// Contents made by openssl travel through the writers and readers and
// openssl reads them back.
TEST(SchemaDeviceIOSecurity, OpensslReadsContentsBack)
{
    // Checked before anything else is done, so a machine without openssl reports the test as
    // skipped and not as failed.
    if (!oztest::have_program("openssl"))
        GTEST_SKIP() << "openssl not installed";
    oztest::TempDir dir;
    // Runs openssl inside the temporary directory, which is why the calls below use bare file
    // names. A failing command is recorded with its error output, but the test goes on and the
    // caller gets whatever was printed.
    auto ssl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        auto r = oztest::run(args, "", std::chrono::seconds(60), dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    // Has to run first, because it creates key.pem, which the request and the PKCS#8 step below
    // both read. The option -nodes leaves that key unencrypted, so they need no passphrase for it.
    ssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "key.pem",
         "-subj", "/CN=ozsvc test/O=A&B", "-days", "2", "-outform", "DER", "-out", "cert.der"});
    ssl({"req", "-new", "-key", "key.pem", "-subj", "/CN=ozsvc csr", "-outform", "DER", "-out", "csr.der"});
    std::string pass = "p&ss <word> \"quoted\" ";
    // The text so far has 21 characters, so resize() adds 42 dots to reach 63. Together with the
    // ampersand, angle brackets, quotes and spaces, this tests the length limit and the escaping
    // at once.
    pass.resize(63, '.');       // the longest the field keeps
    ssl({"pkcs8", "-topk8", "-in", "key.pem", "-v2", "aes-256-cbc", "-passout", "pass:" + pass, "-outform", "DER",
         "-out", "key.p8"});
    // Base64 with line breaks, as clients send it.
    auto b64 = [&](const char *f) { return ssl({"base64", "-in", f}); };
    // Writes the text to in.b64, which the next call overwrites, and lets openssl decode it.
    // Without the option -A, openssl expects base64 broken into lines, so the line breaks have to
    // survive the trip as well.
    auto decode_to = [&](const std::string &text, const char *f) {
        oztest::write_file(dir.file("in.b64"), text);
        ssl({"base64", "-d", "-in", "in.b64", "-out", f});
    };

    // Certificate: GetCertificate reply -> reader -> DER for openssl x509.
    std::string cert_b64 = b64("cert.der");
    security_fixture s;
    // Assigning may move the string to a new buffer, so the pointer and the length in the
    // certificate are set again right after it.
    s.content = cert_b64;
    s.cert.CertificateContent = {&s.content[0], (int)s.content.size()};
    onvif_X509Certificate back{};
    read_back(element_of(write(rly("", build_tas_GetCertificate_rly, &s.cert)), "tas:Certificate"),
              parse_tas_X509Certificate, &back);
    ASSERT_NE(back.CertificateContent.text, nullptr);
    decode_to(back.CertificateContent.text, "cert.out.der");
    onvif_free_heap_text(&back.CertificateContent);
    // The fingerprint is a SHA-256 over the whole DER encoding. Equal output therefore means that
    // the certificate came back unchanged to the last byte.
    EXPECT_EQ(ssl({"x509", "-inform", "DER", "-in", "cert.out.der", "-noout", "-fingerprint", "-sha256"}),
              ssl({"x509", "-inform", "DER", "-in", "cert.der", "-noout", "-fingerprint", "-sha256"}));

    // CSR: CreatePKCS10CSR reply -> parsed text -> openssl req verifies it.
    std::string csr_b64 = b64("csr.der");
    std::string reply = write(rly("", build_tas_CreatePKCS10CSR_rly, csr_b64.c_str()));
    // csr is a node of this document, so d has to stay alive until its text has been decoded.
    doc d(envelope(reply, false));
    XML_NODE *csr = xml_node_get(d.body_child(), "PKCS10CSR");
    ASSERT_NE(csr, nullptr);
    decode_to(csr->text, "csr.out.der");
    // With -verify, openssl checks the signature in the request against the public key it carries,
    // so this tests more than whether the file can be parsed. The subject is then looked up in the
    // output.
    std::string subj = ssl({"req", "-inform", "DER", "-in", "csr.out.der", "-noout", "-verify", "-subject"});
    EXPECT_NE(subj.find("ozsvc csr"), std::string::npos) << subj;

    // Encrypted PKCS#8 key pair: request -> reader -> openssl pkey with the
    // passphrase exactly as the reader stored it.
    std::string req = "<tas:UploadKeyPairInPKCS8><tas:KeyPair>" + b64("key.p8") +
                      "</tas:KeyPair><tas:Alias>k</tas:Alias><tas:EncryptionPassphrase>";
    std::string escaped;
    // Goes character by character, so the ampersand of an entity just added is not escaped a
    // second time. Chaining replacements over the whole string would need the ampersand handled
    // first.
    for (char ch : pass)
        escaped += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : ch == '"' ? "&quot;" : std::string(1, ch);
    req += escaped + "</tas:EncryptionPassphrase></tas:UploadKeyPairInPKCS8>";
    onvif_UploadKeyPairInPKCS8 up{};
    ASSERT_EQ(read_back(req, parse_tas_UploadKeyPairInPKCS8, &up), 0);
    // Compares the full 63 characters. A lost space or an entity left undecoded would show here,
    // before openssl reports a less telling error.
    EXPECT_EQ(std::string(up.EncryptionPassphrase), pass);
    decode_to(up.KeyPair.text, "key.out.p8");
    onvif_free_heap_text(&up.KeyPair);
    // Opens the uploaded key with the passphrase as stored in the record, not with the local
    // variable. Both commands print the public key belonging to a private key, so equal output
    // proves that the key and the passphrase both arrived intact.
    EXPECT_EQ(ssl({"pkey", "-inform", "DER", "-in", "key.out.p8", "-passin", std::string("pass:") +
                   up.EncryptionPassphrase, "-pubout"}),
              ssl({"pkey", "-in", "key.pem", "-pubout"}));
}

namespace {

// Gives texts of an exact length, used to fill fields up to their limit: 2047 for an identifier
// value, 1023 for a description, 99 for tokens and names.
std::string filled(size_t n, char c = 'x')
{
    return std::string(n, c);
}

// Receiver, thermal, access control, door, credential, access rules and
// schedule objects; the model's lists point at them while an instance lives.
struct access_fixture {
    // Linked by address in the constructor and pointed to by the model, so this fixture too must
    // stay where it was built.
    onvif_ReceiverNode receivers[2]{};
    onvif_ReceiverState receiver_state{ReceiverState_Connected, 1};
    onvif_Usage usage{0x12, 1, 2, 3, 4, 5};
    // One video source with thermal support and one without. The lookups need both to tell an
    // unknown source from a known one that has no thermal data.
    onvif_VideoSource thermal_src{}, plain_src{};
    onvif_VideoSourceThermal thermal{};
    onvif_AccessPointNode aps[3]{};
    onvif_AreaNode areas[2]{};
    onvif_AccessControlPage ap_page{}, area_page{}, door_page{};
    onvif_TokenList tokens{};
    onvif_DoorNode doors[2]{};
    onvif_Credential cred{};
    onvif_CredentialState cred_state{};
    onvif_CredentialInfoList cred_info{}, cred_info_page{};
    onvif_CredentialList cred_list{};
    onvif_CredentialIdentifierList id_list{};
    onvif_CredentialAccessProfileList ap_list{};
    onvif_CredentialIdentifierItem items[2]{};
    onvif_CredentialIdentifierPage white{};
    onvif_FormatTypeInfo formats[2] = {{"WIEGAND26", "26 bit"}, {"SIMPLE_NUMBER32", "32 <bit>"}};
    onvif_FormatTypeInfoList format_list{2, formats};
    onvif_AccessProfile profile{};
    onvif_Schedule schedule{};
    onvif_SpecialDayGroup group{};
    onvif_ItemInfo infos[2]{};
    onvif_ItemInfoList info_page{}, profile_list{}, schedule_list{}, group_list{};
    onvif_ScheduleState sched_state{0x1, 1, 0};
    // The source list is replaced and not merely filled in, so the previous head is kept here for
    // the destructor to put back.
    onvif_VideoSource *saved_src = nullptr;

    access_fixture()
    {
        load_fixture();
        for (int i = 0; i < 2; i++) {
            onvif_Receiver &r = receivers[i].Receiver;
            snprintf(r.Token, sizeof(r.Token), "RECEIVER&%d", i);
            // The second receiver has the mode Unknown, so the writer's text for that value gets
            // checked as well.
            r.Configuration.Mode = i ? ReceiverMode_Unknown : ReceiverMode_AlwaysConnect;
            SET(r.Configuration.MediaUri, "rtsp://192.0.2.7/live?a=1&b=2");
            r.Configuration.StreamSetup = {1, 2};
        }
        receivers[0].next = &receivers[1];

        onvif_ThermalConfiguration &tc = thermal.Configuration;
        tc.flags = 0x3;
        tc.ColorPalette = {"Iron <hot>", "PAL&1", "Custom"};
        tc.Polarity = Polarity_BlackHot;
        tc.NUCTable = {0x3, "NUC \"1\"", "NUC1", -20.5f, 120.25f};
        // The writer depends on this word to put out the cooler's run time. The reader does not
        // set it, so the round-trip test copies it over before comparing.
        tc.CoolerFlags = 0x1;
        tc.CoolerEnabled = 1;
        tc.CoolerRunTime = 12.5f;
        thermal.ConfigurationOptions.sizeColorPalette = 2;
        thermal.ConfigurationOptions.ColorPalette[0] = tc.ColorPalette;
        thermal.ConfigurationOptions.ColorPalette[1] = {"Gray", "PAL2", "Grayscale"};
        thermal.ConfigurationOptions.sizeNUCTable = 1;
        thermal.ConfigurationOptions.NUCTable[0] = tc.NUCTable;
        thermal.ConfigurationOptions.CoolerOptionsFlags = 0x1;
        thermal.ConfigurationOptions.CoolerEnabled = 1;
        thermal.RadiometryConfiguration.flags = 0x1;
        // 0x15 is 10101 in binary, so present and absent optional values alternate and a bit that
        // is off by one place shows. The absent values are left 0 because the comparison after
        // reading covers the whole record.
        thermal.RadiometryConfiguration.RadiometryGlobalParameters = {0x15, 20, 0.95f, 10, 45, 0, 0.8f, 0, 0.9f};
        thermal.RadiometryOptionsFlags = 0x1;
        thermal.RadiometryOptions.flags = 0x5;
        thermal.RadiometryOptions.ReflectedAmbientTemperature = {-40, 100};
        thermal.RadiometryOptions.AtmosphericTransmittance = {0, 1};
        SET(thermal_src.token, "THERMAL&1");
        thermal_src.thermal_support = 1;
        thermal_src.thermal = &thermal;
        SET(plain_src.token, "PLAIN");
        thermal_src.next = &plain_src;

        for (int i = 0; i < 3; i++) {
            onvif_AccessPoint &a = aps[i].AccessPoint;
            // The access point in the middle is disabled. The lookup test asks for its state and
            // expects false, which would not show if the writer reported a fixed value or the
            // first entry.
            aps[i].state = i == 1 ? 0 : 1;
            snprintf(a.token, sizeof(a.token), "AP&%d", i);
            SET(a.Name, "Front <door>");
            a.flags = 0x1F;
            SET(a.Description, "line one\r\nline two");
            SET(a.AreaFrom, "AREA&0");
            SET(a.AreaTo, "AREA1");
            SET(a.EntityType, "tdc:Door");
            // Declares the prefix used in EntityType. Without it the text tdc:Door could not be
            // resolved by a client, so the declaration has to travel with the element.
            SET(a.EntityTypeAttr, "xmlns:tdc=\"http://www.onvif.org/ver10/doorcontrol/wsdl\"");
            SET(a.Entity, "DOOR&1");
            a.Capabilities.flags = 0xFF & ~0x4;
            SET(a.Capabilities.SupportedRecognitionTypes, "pt:Card pt:PIN");
            SET(a.Capabilities.SupportedFeedbackTypes, "Granted \"x\"");
            SET(a.AuthenticationProfileToken, "AUTH1");
        }
        aps[0].next = &aps[1];
        aps[1].next = &aps[2];
        for (int i = 0; i < 2; i++) {
            snprintf(areas[i].Area.token, sizeof(areas[i].Area.token), "AREA&%d", i);
            SET(areas[i].Area.Name, "Lobby & hall");
            // Both areas have a Description, but the second does not set its bit. A writer has to
            // go by the bit, not by whether the text is empty.
            areas[i].Area.flags = i == 0 ? 0x1 : 0;
            SET(areas[i].Area.Description, "Ground <floor>");
        }
        areas[0].next = &areas[1];
        ap_page = {0x1, "NEXT&1", &aps[0]};
        area_page = {0, "", &areas[0]};
        // The tokens stand in reverse list order with an unknown one between them, so a selection
        // test can tell request order from list order. The same list also goes to the area and
        // door writers, where no token matches.
        SET(tokens.Token[0], "AP&2");
        SET(tokens.Token[1], "unknown");
        SET(tokens.Token[2], "AP&0");

        for (int i = 0; i < 2; i++) {
            onvif_Door &d = doors[i].Door;
            snprintf(d.token, sizeof(d.token), "DOOR&%d", i);
            SET(d.Name, "Main <door>");
            d.flags = 0x1;
            SET(d.Description, "Desc & more");
            // Set and clear values are mixed, so an attribute read into a neighbouring field is
            // likely to show up in the comparison.
            d.Capabilities = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1};
            SET(d.DoorType, "pt:Door");
            // The second door has no optional timings. Its Timings element must then contain just
            // the two plain values, 5 and 10 seconds.
            d.Timings = i ? onvif_Timings{0, 5, 10, 0, 0, 0, 0} : onvif_Timings{0xF, 5, 10, 15, 2, 20, 3};
            onvif_DoorState &s = doors[i].DoorState;
            s.flags = 0x3F;
            s.DoorPhysicalState = 2;
            s.LockPhysicalState = 1;
            s.DoubleLockPhysicalState = 3;
            s.Alarm = 2;
            s.Tamper = {0x1, "cover <open>", 2};
            s.Fault = {0, "", 1};
            s.DoorMode = 6;
        }
        doors[0].next = &doors[1];
        door_page = {0x1, "D2", &doors[0]};

        cred.flags = 0x7;
        SET(cred.token, "CRED&1");
        SET(cred.Description, "Badge <A>");
        SET(cred.CredentialHolderReference, "holder&1");
        SET(cred.ValidFrom, "2024-01-01T00:00:00Z");
        SET(cred.ValidTo, "2025-01-01T00:00:00Z");
        cred.sizeCredentialIdentifier = 2;
        for (int i = 0; i < 2; i++) {
            onvif_CredentialIdentifier &ci = cred.CredentialIdentifier[i];
            ci.used = 1;
            SET(ci.Type.Name, "pt:Card");
            SET(ci.Type.FormatType, "WIEGAND26");
            ci.ExemptedFromAuthentication = i;
            // Fills the value to its limit of 2047 characters, with a different letter for each
            // identifier, so that lost characters and swapped entries can both be noticed.
            SET(ci.Value, filled(2047, i ? 'b' : 'a').c_str());
        }
        cred.sizeCredentialAccessProfile = 1;
        cred.CredentialAccessProfile[0] = {0x7, "PROFILE&1", "2024-01-01T00:00:00Z", "2024-06-01T00:00:00Z"};
        // This value does not travel in the XML. The round-trip test copies it into the credential
        // it read before comparing the two.
        cred.ExtendedGrantTime = 1;
        cred.sizeAttribute = 2;
        cred.Attribute[0] = {0x2, "level", "gold & silver"};
        // An attribute without a value, which is written as an element carrying the Name alone.
        cred.Attribute[1] = {0, "vip", ""};
        cred_state = {0x3, 1, "lost <card>", 1};
        cred_info = {0, "", 1, &cred, (int)sizeof(onvif_Credential)};
        cred_info_page = {0x1, "C&2", 1, &cred, (int)sizeof(onvif_Credential)};
        cred_list = {0x1, "C&2", 1, &cred};
        id_list = {2, cred.CredentialIdentifier};
        ap_list = {1, cred.CredentialAccessProfile};
        for (int i = 0; i < 2; i++) {
            SET(items[i].Type.Name, "pt:PIN");
            SET(items[i].Type.FormatType, "SIMPLE_NUMBER32");
            SET(items[i].Value, i ? "1234" : "<5678&>");
        }
        items[0].next = &items[1];
        white = {0x1, "W&1", &items[0]};

        profile.flags = 0x1;
        SET(profile.token, "PROF&1");
        SET(profile.Name, "Staff");
        SET(profile.Description, "Staff <all>");
        profile.sizeAccessPolicy = 2;
        profile.AccessPolicy[0] = {0x1, "SCHED&1", "AP&0", "tac:AccessPoint"};
        // The second policy has no EntityType, so the element must be left out and not written
        // empty.
        profile.AccessPolicy[1] = {0, "SCHED2", "AP&1", ""};
        schedule.flags = 0x1;
        SET(schedule.token, "SCHED&1");
        SET(schedule.Name, "Office hours");
        SET(schedule.Description, "Weekdays");
        // iCalendar lines end in CR LF, and an XML parser would reduce a raw pair to LF. The text
        // therefore tests that the writer protects the carriage returns, and the ampersand in the
        // summary tests ordinary escaping.
        SET(schedule.Standard, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Access 8 & 18\r\nDTSTART:19700101T080000\r\n"
                               "DTEND:19700101T180000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n");
        schedule.sizeSpecialDays = 2;
        SET(schedule.SpecialDays[0].GroupToken, "HOLIDAYS");
        schedule.SpecialDays[0].sizeTimeRange = 2;
        schedule.SpecialDays[0].TimeRange[0] = {0x1, "08:00:00", "12:00:00"};
        // A time range with a start and no end, and further down a special day entry with no range
        // at all, cover the sparse forms of a schedule.
        schedule.SpecialDays[0].TimeRange[1] = {0, "14:00:00", ""};
        SET(schedule.SpecialDays[1].GroupToken, "EMPTY");
        group.flags = 0x3;
        SET(group.token, "GROUP&1");
        SET(group.Name, "Holidays");
        SET(group.Description, "Public <holidays>");
        // Line feeds without carriage returns here, in contrast to the schedule above, so neither
        // form may be turned into the other.
        SET(group.Days, "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART;VALUE=DATE:20241225\nEND:VEVENT\nEND:VCALENDAR");
        infos[0] = {0x1, "INFO&1", "First", "With <description>"};
        infos[1] = {0, "INFO2", "Second", ""};
        info_page = {0x1, "NEXT&2", 2, infos};
        profile_list = {0x1, "P2", 1, &profile};
        schedule_list = {0, "", 1, &schedule};
        group_list = {0x1, "G2", 1, &group};

        onvif_model *m = onvif_get_model();
        // Read after load_fixture(), so what gets saved is the list that was in place once loading
        // had finished.
        saved_src = m->v_src;
        m->v_src = &thermal_src;
        m->access_points = &aps[0];
        m->areas = &areas[0];
        m->doors = &doors[0];
        m->receivers = &receivers[0];
    }
    // The source list returns to its saved head, while the lists this fixture introduced are set
    // to null. Left in place, the pointers would refer to a destroyed object.
    ~access_fixture()
    {
        onvif_model *m = onvif_get_model();
        m->v_src = saved_src;
        m->access_points = nullptr;
        m->areas = nullptr;
        m->doors = nullptr;
        m->receivers = nullptr;
    }
};

std::vector<writer_case> family_writers(access_fixture &f)
{
    // The cases keep this pointer after the function has returned. That works because a string
    // literal lives as long as the program.
    static const char *thermal = "THERMAL&1";
    return {
        frag("Receiver", build_tt_Receiver, &f.receivers[0].Receiver),
        rly("GetReceivers", build_trv_GetReceivers_rly, &f.receivers[0]),
        rly("GetReceivers(empty)", build_trv_GetReceivers_rly, nullptr),
        rly("GetReceiver", build_trv_GetReceiver_rly, &f.receivers[1].Receiver),
        rly("CreateReceiver", build_trv_CreateReceiver_rly, &f.receivers[0].Receiver),
        rly("GetReceiverState", build_trv_GetReceiverState_rly, &f.receiver_state),
        rly("GetUsage", build_tpv_GetUsage_rly, &f.usage),
        rly("DeleteReceiver", build_trv_DeleteReceiver_rly, nullptr),
        rly("ConfigureReceiver", build_trv_ConfigureReceiver_rly, nullptr),
        rly("SetReceiverMode", build_trv_SetReceiverMode_rly, nullptr),
        rly("PanMove", build_tpv_PanMove_rly, nullptr),
        rly("TiltMove", build_tpv_TiltMove_rly, nullptr),
        rly("ZoomMove", build_tpv_ZoomMove_rly, nullptr),
        rly("RollMove", build_tpv_RollMove_rly, nullptr),
        rly("FocusMove", build_tpv_FocusMove_rly, nullptr),
        rly("Stop", build_tpv_Stop_rly, nullptr),

        frag("NUCTable", build_tth_NUCTable, &f.thermal.Configuration.NUCTable),
        frag("ThermalConfiguration", build_tth_Configuration, &f.thermal.Configuration),
        frag("RadiometryGlobalParameters", build_tth_RadiometryGlobalParameters,
             &f.thermal.RadiometryConfiguration.RadiometryGlobalParameters),
        frag("RadiometryConfiguration", build_tth_RadiometryConfiguration, &f.thermal.RadiometryConfiguration),
        frag("RadiometryGlobalParameterOptions", build_tth_RadiometryGlobalParameterOptions, &f.thermal.RadiometryOptions),
        rly("tth:GetConfiguration", build_tth_GetConfiguration_rly, thermal),
        rly("tth:GetConfigurationOptions", build_tth_GetConfigurationOptions_rly, thermal),
        rly("GetRadiometryConfiguration", build_tth_GetRadiometryConfiguration_rly, thermal),
        rly("GetRadiometryConfigurationOptions", build_tth_GetRadiometryConfigurationOptions_rly, thermal),
        rly("tth:SetConfiguration", build_tth_SetConfiguration_rly, nullptr),
        rly("SetRadiometryConfiguration", build_tth_SetRadiometryConfiguration_rly, nullptr),

        frag("AccessPointInfo", build_tac_AccessPointInfo, &f.aps[0].AccessPoint),
        rly("GetAccessPointList", build_tac_GetAccessPointList_rly, &f.ap_page),
        rly("GetAccessPoints", build_tac_GetAccessPoints_rly, &f.tokens),
        rly("GetAccessPointInfoList", build_tac_GetAccessPointInfoList_rly, &f.ap_page),
        rly("GetAccessPointInfo", build_tac_GetAccessPointInfo_rly, &f.tokens),
        rly("GetAreaList", build_tac_GetAreaList_rly, &f.area_page),
        rly("GetAreas", build_tac_GetAreas_rly, &f.tokens),
        rly("GetAreaInfoList", build_tac_GetAreaInfoList_rly, &f.area_page),
        rly("GetAreaInfo", build_tac_GetAreaInfo_rly, &f.tokens),
        rly("GetAccessPointState", build_tac_GetAccessPointState_rly, "AP&0"),
        rly("CreateAccessPoint", build_tac_CreateAccessPoint_rly, "AP&3"),
        rly("CreateArea", build_tac_CreateArea_rly, "AREA&3"),
        rly("SetAccessPoint", build_tac_SetAccessPoint_rly, nullptr),
        rly("ModifyAccessPoint", build_tac_ModifyAccessPoint_rly, nullptr),
        rly("DeleteAccessPoint", build_tac_DeleteAccessPoint_rly, nullptr),
        rly("SetArea", build_tac_SetArea_rly, nullptr),
        rly("ModifyArea", build_tac_ModifyArea_rly, nullptr),
        rly("DeleteArea", build_tac_DeleteArea_rly, nullptr),
        rly("EnableAccessPoint", build_tac_EnableAccessPoint_rly, nullptr),
        rly("DisableAccessPoint", build_tac_DisableAccessPoint_rly, nullptr),

        frag("DoorInfo", build_tdc_DoorInfo, &f.doors[0].Door),
        frag("Door", build_tdc_Door, &f.doors[0].Door),
        frag("DoorState", build_tdc_DoorState, &f.doors[0].DoorState),
        rly("GetDoorList", build_tdc_GetDoorList_rly, &f.door_page),
        rly("GetDoors", build_tdc_GetDoors_rly, &f.tokens),
        rly("GetDoorInfoList", build_tdc_GetDoorInfoList_rly, &f.door_page),
        rly("GetDoorInfo", build_tdc_GetDoorInfo_rly, &f.tokens),
        rly("GetDoorState", build_tdc_GetDoorState_rly, "DOOR&1"),
        rly("CreateDoor", build_tdc_CreateDoor_rly, "DOOR&2"),
        rly("SetDoor", build_tdc_SetDoor_rly, nullptr),
        rly("ModifyDoor", build_tdc_ModifyDoor_rly, nullptr),
        rly("DeleteDoor", build_tdc_DeleteDoor_rly, nullptr),
        rly("AccessDoor", build_tdc_AccessDoor_rly, nullptr),
        rly("LockDoor", build_tdc_LockDoor_rly, nullptr),
        rly("UnlockDoor", build_tdc_UnlockDoor_rly, nullptr),
        rly("DoubleLockDoor", build_tdc_DoubleLockDoor_rly, nullptr),
        rly("BlockDoor", build_tdc_BlockDoor_rly, nullptr),
        rly("LockDownDoor", build_tdc_LockDownDoor_rly, nullptr),
        rly("LockDownReleaseDoor", build_tdc_LockDownReleaseDoor_rly, nullptr),
        rly("LockOpenDoor", build_tdc_LockOpenDoor_rly, nullptr),
        rly("LockOpenReleaseDoor", build_tdc_LockOpenReleaseDoor_rly, nullptr),

        frag("CredentialInfo", build_tcr_CredentialInfo, &f.cred),
        frag("CredentialIdentifier", build_tcr_CredentialIdentifier, &f.cred.CredentialIdentifier[0]),
        frag("CredentialIdentifierItem", build_tcr_CredentialIdentifierItem, &f.items[0]),
        frag("CredentialAccessProfile", build_tcr_CredentialAccessProfile, &f.cred.CredentialAccessProfile[0]),
        frag("Credential", build_tcr_Credential, &f.cred),
        frag("CredentialState", build_tcr_CredentialState, &f.cred_state),
        rly("GetCredentialInfo", build_tcr_GetCredentialInfo_rly, &f.cred_info),
        rly("GetCredentialInfoList", build_tcr_GetCredentialInfoList_rly, &f.cred_info_page),
        rly("GetCredentials", build_tcr_GetCredentials_rly, &f.cred_list),
        rly("GetCredentialList", build_tcr_GetCredentialList_rly, &f.cred_list),
        rly("CreateCredential", build_tcr_CreateCredential_rly, "CRED&2"),
        rly("GetCredentialState", build_tcr_GetCredentialState_rly, &f.cred_state),
        rly("GetSupportedFormatTypes", build_tcr_GetSupportedFormatTypes_rly, &f.format_list),
        rly("GetCredentialIdentifiers", build_tcr_GetCredentialIdentifiers_rly, &f.id_list),
        rly("GetCredentialAccessProfiles", build_tcr_GetCredentialAccessProfiles_rly, &f.ap_list),
        rly("GetWhitelist", build_tcr_GetWhitelist_rly, &f.white),
        rly("GetBlacklist", build_tcr_GetBlacklist_rly, &f.white),
        rly("ModifyCredential", build_tcr_ModifyCredential_rly, nullptr),
        rly("DeleteCredential", build_tcr_DeleteCredential_rly, nullptr),
        rly("EnableCredential", build_tcr_EnableCredential_rly, nullptr),
        rly("DisableCredential", build_tcr_DisableCredential_rly, nullptr),
        rly("SetCredential", build_tcr_SetCredential_rly, nullptr),
        rly("ResetAntipassbackViolation", build_tcr_ResetAntipassbackViolation_rly, nullptr),
        rly("SetCredentialIdentifier", build_tcr_SetCredentialIdentifier_rly, nullptr),
        rly("DeleteCredentialIdentifier", build_tcr_DeleteCredentialIdentifier_rly, nullptr),
        rly("SetCredentialAccessProfiles", build_tcr_SetCredentialAccessProfiles_rly, nullptr),
        rly("DeleteCredentialAccessProfiles", build_tcr_DeleteCredentialAccessProfiles_rly, nullptr),
        rly("AddToWhitelist", build_tcr_AddToWhitelist_rly, nullptr),
        rly("RemoveFromWhitelist", build_tcr_RemoveFromWhitelist_rly, nullptr),
        rly("DeleteWhitelist", build_tcr_DeleteWhitelist_rly, nullptr),
        rly("AddToBlacklist", build_tcr_AddToBlacklist_rly, nullptr),
        rly("RemoveFromBlacklist", build_tcr_RemoveFromBlacklist_rly, nullptr),
        rly("DeleteBlacklist", build_tcr_DeleteBlacklist_rly, nullptr),

        frag("AccessProfile", build_tar_AccessProfile, &f.profile),
        frag("Schedule", build_tsc_Schedule, &f.schedule),
        frag("SpecialDayGroup", build_tsc_SpecialDayGroup, &f.group),
        rly("GetAccessProfileInfo", build_tar_GetAccessProfileInfo_rly, &f.info_page),
        rly("GetAccessProfileInfoList", build_tar_GetAccessProfileInfoList_rly, &f.info_page),
        rly("GetAccessProfiles", build_tar_GetAccessProfiles_rly, &f.profile_list),
        rly("GetAccessProfileList", build_tar_GetAccessProfileList_rly, &f.profile_list),
        rly("CreateAccessProfile", build_tar_CreateAccessProfile_rly, "PROF&2"),
        rly("GetScheduleInfo", build_tsc_GetScheduleInfo_rly, &f.info_page),
        rly("GetScheduleInfoList", build_tsc_GetScheduleInfoList_rly, &f.info_page),
        rly("GetSchedules", build_tsc_GetSchedules_rly, &f.schedule_list),
        rly("GetScheduleList", build_tsc_GetScheduleList_rly, &f.schedule_list),
        rly("CreateSchedule", build_tsc_CreateSchedule_rly, "SCHED&2"),
        rly("GetSpecialDayGroupInfo", build_tsc_GetSpecialDayGroupInfo_rly, &f.info_page),
        rly("GetSpecialDayGroupInfoList", build_tsc_GetSpecialDayGroupInfoList_rly, &f.info_page),
        rly("GetSpecialDayGroups", build_tsc_GetSpecialDayGroups_rly, &f.group_list),
        rly("GetSpecialDayGroupList", build_tsc_GetSpecialDayGroupList_rly, &f.group_list),
        rly("CreateSpecialDayGroup", build_tsc_CreateSpecialDayGroup_rly, "GROUP&2"),
        rly("GetScheduleState", build_tsc_GetScheduleState_rly, &f.sched_state),
        rly("ModifyAccessProfile", build_tar_ModifyAccessProfile_rly, nullptr),
        rly("DeleteAccessProfile", build_tar_DeleteAccessProfile_rly, nullptr),
        rly("SetAccessProfile", build_tar_SetAccessProfile_rly, nullptr),
        rly("ModifySchedule", build_tsc_ModifySchedule_rly, nullptr),
        rly("DeleteSchedule", build_tsc_DeleteSchedule_rly, nullptr),
        rly("ModifySpecialDayGroup", build_tsc_ModifySpecialDayGroup_rly, nullptr),
        rly("DeleteSpecialDayGroup", build_tsc_DeleteSpecialDayGroup_rly, nullptr),
        rly("SetSchedule", build_tsc_SetSchedule_rly, nullptr),
        rly("SetSpecialDayGroup", build_tsc_SetSpecialDayGroup_rly, nullptr),
    };
}

// Every element named `name` below the document's root, in order.
std::vector<XML_NODE *> all_named(XML_NODE *root, const char *name)
{
    std::vector<XML_NODE *> out;
    // Starts at the first match and steps from one same-named sibling to the next. With no match
    // the vector stays empty, so callers check its size before they index it.
    for (XML_NODE *n = xml_node_get(root, name); n; n = xml_node_next_same(n))
        out.push_back(n);
    return out;
}

} // namespace

TEST(SchemaAccessFamilies, EveryWriterIsWellFormedAndBounded)
{
    access_fixture f;
    check_writers(family_writers(f));
}

TEST(SchemaAccessFamilies, ReadersRestoreWhatWritersWrote)
{
    access_fixture f;
    // Receiver: the configuration from the reply (the caller reads the token).
    std::string r = write(rly("", build_trv_GetReceiver_rly, &f.receivers[0].Receiver));
    onvif_ReceiverConfiguration rc{};
    // The configuration uses the tt prefix inside a trv reply, so the name handed to element_of()
    // has to carry that prefix.
    EXPECT_EQ(read_back(element_of(r, "tt:Configuration"), parse_tt_ReceiverConfiguration, &rc), 0);
    EXPECT_EQ(memcmp(&rc, &f.receivers[0].Receiver.Configuration, sizeof(rc)), 0) << r;

    // Thermal: the cooler word is the core's, not read.
    onvif_ThermalConfiguration tc{};
    read_back("<C>" + write(frag("", build_tth_Configuration, &f.thermal.Configuration)) + "</C>",
              parse_tth_Configuration, &tc);
    // Brings over the one word that the XML does not carry, so that the remaining bytes of the two
    // records can be compared in one go.
    tc.CoolerFlags = f.thermal.Configuration.CoolerFlags;
    EXPECT_EQ(memcmp(&tc, &f.thermal.Configuration, sizeof(tc)), 0);
    onvif_RadiometryConfiguration rad{};
    read_back("<C>" + write(frag("", build_tth_RadiometryConfiguration, &f.thermal.RadiometryConfiguration)) + "</C>",
              parse_tth_RadiometryConfiguration, &rad);
    EXPECT_EQ(memcmp(&rad, &f.thermal.RadiometryConfiguration, sizeof(rad)), 0);

    // Doors with their states.
    doc doors(write(rly("", build_tdc_GetDoorList_rly, &f.door_page)));
    auto door_elems = all_named(doors.root, "Door");
    // The loop indexes two elements, so the test has to stop here if the reply holds fewer.
    ASSERT_EQ(door_elems.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        // A fresh zeroed door for each pass: the second has no optional timings, and values left
        // over from the first would fail its comparison.
        onvif_Door d{};
        parse_tdc_Door(door_elems[i], &d);
        EXPECT_EQ(memcmp(&d, &f.doors[i].Door, sizeof(d)), 0) << i;
    }
    onvif_DoorState ds{};
    read_back("<S>" + write(frag("", build_tdc_DoorState, &f.doors[0].DoorState)) + "</S>", parse_tdc_DoorState, &ds);
    EXPECT_EQ(memcmp(&ds, &f.doors[0].DoorState, sizeof(ds)), 0);

    // A credential with 2047-character identifiers, its state and the lists.
    onvif_Credential cred{};
    read_back(element_of(write(rly("", build_tcr_GetCredentials_rly, &f.cred_list)), "tcr:Credential"),
              parse_tcr_Credential, &cred);
    cred.ExtendedGrantTime = f.cred.ExtendedGrantTime;   // kept by the model
    EXPECT_EQ(memcmp(&cred, &f.cred, sizeof(cred)), 0);
    EXPECT_EQ(strlen(cred.CredentialIdentifier[1].Value), 2047u);
    onvif_CredentialState cs{};
    read_back("<S>" + write(frag("", build_tcr_CredentialState, &f.cred_state)) + "</S>", parse_tcr_CredentialState,
              &cs);
    EXPECT_EQ(memcmp(&cs, &f.cred_state, sizeof(cs)), 0);
    onvif_CredentialIdentifierItem *list = nullptr;
    // The whole reply serves as the parent element, and the reader gets the address of the list
    // head so that it can hang new nodes on it.
    read_back(write(rly("", build_tcr_GetWhitelist_rly, &f.white)), parse_tcr_CredentialIdentifierItem, &list);
    int n = 0;
    for (const onvif_CredentialIdentifierItem *a = list, *b = f.white.head; a || b; a = a->next, b = b->next, n++) {
        ASSERT_TRUE(a && b);
        // Compares the parts one by one, since the nodes hold next pointers that differ between
        // the two lists.
        EXPECT_EQ(memcmp(&a->Type, &b->Type, sizeof(a->Type)), 0);
        EXPECT_STREQ(a->Value, b->Value);
    }
    EXPECT_EQ(n, 2);
    onvif_free_CredentialIdentifierItems(&list);

    // Access profile, schedule with multi-line iCalendar, special day group.
    onvif_AccessProfile ap{};
    read_back(element_of(write(rly("", build_tar_GetAccessProfiles_rly, &f.profile_list)), "tar:AccessProfile"),
              parse_tar_AccessProfile, &ap);
    EXPECT_EQ(memcmp(&ap, &f.profile, sizeof(ap)), 0);
    std::string sched = write(rly("", build_tsc_GetSchedules_rly, &f.schedule_list));
    onvif_Schedule s{};
    read_back(element_of(sched, "tsc:Schedule"), parse_tsc_Schedule, &s);
    // Covered by the comparison of the whole record as well, but on failure this line prints the
    // two texts, where memcmp would give no more than a number.
    EXPECT_STREQ(s.Standard, f.schedule.Standard);
    EXPECT_EQ(memcmp(&s, &f.schedule, sizeof(s)), 0);
    onvif_SpecialDayGroup g{};
    read_back(element_of(write(rly("", build_tsc_GetSpecialDayGroups_rly, &f.group_list)), "tsc:SpecialDayGroup"),
              parse_tsc_SpecialDayGroup, &g);
    EXPECT_EQ(memcmp(&g, &f.group, sizeof(g)), 0);
}

// The iCalendar text keeps its CRLFs for any XML reader, not only ours.
TEST(SchemaAccessFamilies, ICalendarLineBreaksSurviveAStandardXmlReader)
{
    access_fixture f;
    std::string body = write(frag("", build_tsc_Schedule, &f.schedule));
    // An independent parser reads the text, so an escape that our own writer and reader alone
    // agree on would be found out. Matching on local-name() saves declaring the namespace prefix
    // to xmllint.
    auto r = oztest::run({"xmllint", "--xpath", "string(//*[local-name()='Standard'])", "-"},
                         envelope(body, true));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Calling pop_back() on an empty string is undefined, so the test stops here if xmllint
    // printed nothing.
    ASSERT_FALSE(r.out.empty());
    r.out.pop_back();   // the line feed xmllint ends its output with
    EXPECT_EQ(r.out, std::string(f.schedule.Standard));
}

TEST(SchemaAccessFamilies, FullPageOfAccessPointsRoundTrips)
{
    access_fixture f;
    // A page of 100 access points with every text at its full width.
    std::vector<onvif_AccessPointNode> page(100);
    for (size_t i = 0; i < page.size(); i++) {
        onvif_AccessPoint &a = page[i].AccessPoint;
        a = f.aps[0].AccessPoint;
        // The index makes each token unique, and the filling brings it to 99 characters: "AP0&"
        // gets 95 more and "AP10&" gets 94.
        std::string tok = "AP" + std::to_string(i) + "&";
        SET(a.token, (tok + filled(99 - tok.size())).c_str());
        SET(a.Name, filled(99, '<').c_str());
        // The ampersand is a costly choice on purpose: it takes five bytes once written as &amp;,
        // so 1023 of them make 5115 bytes for one description.
        SET(a.Description, filled(1023, '&').c_str());
        SET(a.AreaFrom, filled(99, 'f').c_str());
        SET(a.AreaTo, filled(99, '"').c_str());
        SET(a.Entity, filled(99, '>').c_str());
        SET(a.Capabilities.SupportedRecognitionTypes, filled(199, 'r').c_str());
        SET(a.Capabilities.SupportedFeedbackTypes, filled(199, '&').c_str());
        // Linking by address is fine because the vector has its final size and is not resized
        // again.
        if (i + 1 < page.size())
            page[i].next = &page[i + 1];
    }
    onvif_AccessControlPage pg{0x1, "", &page[0]};
    SET(pg.NextStartReference, filled(99, '&').c_str());
    // One MiB leaves room for the escaped page. The descriptions alone take 100 * 1023 * 5 =
    // 511500 bytes, which is also well above the lower bound checked after the call.
    std::vector<char> out(1 << 20);
    int len = build_tac_GetAccessPointList_rly(nullptr, out.data(), (int)out.size(), &pg);
    ASSERT_GT(len, 200000);
    std::string full(out.data(), len);
    EXPECT_EQ(xmllint(envelope(full, false)), "");
    // Short spaces fail whole without writing past the end.
    std::vector<char> buf(full.size() + 16);
    // No space at all, about half a page, and one byte less than the text itself. The last is the
    // case in which an off-by-one in the bounds check would show.
    for (size_t space : {size_t(0), full.size() / 2, full.size() - 1}) {
        // Filled again for each size, because a failed attempt may have written inside the space
        // it was given.
        memset(buf.data(), 0x5A, buf.size());
        ASSERT_EQ(build_tac_GetAccessPointList_rly(nullptr, buf.data(), (int)space, &pg), ONVIF_ERR_OutofMemory);
        // Checks from the end of the allowed space to the end of the buffer. With a space of 0
        // that is the whole buffer, so nothing at all may have been written.
        for (size_t i = space; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0x5A) << space;
    }

    doc d(full);
    XML_NODE *next = xml_node_get(d.root, "NextStartReference");
    ASSERT_NE(next, nullptr);
    // Comparing with the root's first child proves the position, which merely finding the element
    // would not.
    EXPECT_EQ(next, d.root->f_child);   // before the first item
    auto elems = all_named(d.root, "AccessPoint");
    ASSERT_EQ(elems.size(), page.size());
    for (size_t i = 0; i < page.size(); i++) {
        onvif_AccessPoint a{};
        parse_tac_AccessPoint(elems[i], &a);
        // The reader leaves this token alone, so it is copied from the expected record to keep it
        // from failing the comparison.
        SET(a.AuthenticationProfileToken, page[i].AccessPoint.AuthenticationProfileToken);   // not read
        ASSERT_EQ(memcmp(&a, &page[i].AccessPoint, sizeof(a)), 0) << i;
    }
}

TEST(SchemaAccessFamilies, LookupsAndSelections)
{
    access_fixture f;
    char buf[8192];
    // An unknown or null source and a known one without thermal support give different errors. For
    // PLAIN the code also depends on the service asked, as radiometry requests have a code of
    // their own.
    struct {
        const char *name;
        soap_build_fn fn;
        const void *arg;
        int result;
    } errors[] = {
        {"ap state unknown", build_tac_GetAccessPointState_rly, "ap&0", ONVIF_ERR_NotFound},
        {"ap state null", build_tac_GetAccessPointState_rly, nullptr, ONVIF_ERR_NotFound},
        {"door state unknown", build_tdc_GetDoorState_rly, "DOOR&9", ONVIF_ERR_NotFound},
        {"thermal unknown", build_tth_GetConfiguration_rly, "NONE", ONVIF_ERR_NoSource},
        {"thermal options unknown", build_tth_GetConfigurationOptions_rly, "NONE", ONVIF_ERR_NoSource},
        {"radiometry unknown", build_tth_GetRadiometryConfiguration_rly, "NONE", ONVIF_ERR_NoSource},
        {"radiometry options unknown", build_tth_GetRadiometryConfigurationOptions_rly, nullptr, ONVIF_ERR_NoSource},
        {"thermal plain", build_tth_GetConfiguration_rly, "PLAIN", ONVIF_ERR_NoThermalForSource},
        {"thermal options plain", build_tth_GetConfigurationOptions_rly, "PLAIN", ONVIF_ERR_NoThermalForSource},
        {"radiometry plain", build_tth_GetRadiometryConfiguration_rly, "PLAIN", ONVIF_ERR_NoRadiometryForSource},
        {"radiometry options plain", build_tth_GetRadiometryConfigurationOptions_rly, "PLAIN",
         ONVIF_ERR_NoRadiometryForSource},
    };
    for (auto &c : errors)
        EXPECT_EQ(c.fn(nullptr, buf, sizeof(buf), c.arg), c.result) << c.name;

    EXPECT_NE(write(rly("", build_tac_GetAccessPointState_rly, "AP&1")).find("<tac:Enabled>false</tac:Enabled>"),
              std::string::npos);

    // Selections by token: request order, unknown tokens leave no trace.
    doc aps(write(rly("", build_tac_GetAccessPoints_rly, &f.tokens)));
    auto got = all_named(aps.root, "AccessPoint");
    ASSERT_EQ(got.size(), 2u);
    // The attribute comes straight from the parsed tree in its escaped form, hence &amp; in the
    // expected text. The record readers, in contrast, return decoded text.
    EXPECT_STREQ(xml_attr_value(got[0], "token"), "AP&amp;2");
    EXPECT_STREQ(xml_attr_value(got[1], "token"), "AP&amp;0");
    onvif_TokenList none{};
    SET(none.Token[0], "x");
    // A selection in which no token is known gives an empty response and not an error, unlike the
    // state lookups above.
    EXPECT_EQ(write(rly("", build_tdc_GetDoors_rly, &none)), "<tdc:GetDoorsResponse></tdc:GetDoorsResponse>");
    EXPECT_EQ(write(rly("", build_trv_GetReceivers_rly, nullptr)), "<trv:GetReceiversResponse></trv:GetReceiversResponse>");
    // Ten tokens at most; the tenth is answered.
    onvif_TokenList ten{};
    // Fills the ten slots completely, so no empty token marks the end of the list and the match
    // sits in the last slot. A loop that stops one short would miss it.
    for (int i = 0; i < 10; i++)
        SET(ten.Token[i], i == 9 ? "AREA&1" : "x");
    EXPECT_NE(write(rly("", build_tac_GetAreas_rly, &ten)).find("token=\"AREA&amp;1\""), std::string::npos);

    // Pages: NextStartReference first, only with its bit.
    std::string info = write(rly("", build_tsc_GetScheduleInfoList_rly, &f.info_page));
    // rfind() with position 0 can match at the start alone, so a result of 0 means that the reply
    // begins with this text.
    EXPECT_EQ(info.rfind("<tsc:GetScheduleInfoListResponse><tsc:NextStartReference>NEXT&amp;2</tsc:NextStartReference>"
                         "<tsc:ScheduleInfo token=\"INFO&amp;1\">",
                         0),
              0u)
        << info;
    // Clears the bit but leaves the text NEXT&2 in the record, so the element disappears only if
    // the writer goes by the bit.
    f.info_page.flags = 0;
    EXPECT_EQ(write(rly("", build_tsc_GetScheduleInfoList_rly, &f.info_page)).find("NextStartReference"),
              std::string::npos);
    std::string white = write(rly("", build_tcr_GetWhitelist_rly, &f.white));
    EXPECT_LT(white.find("NextStartReference"), white.find("<tcr:Identifier>"));
}

TEST(SchemaAccessFamilies, WrittenFormsAndReaderEdges)
{
    access_fixture f;
    // Receiver: Mode 3 is Unknown both ways; a bad protocol is refused.
    EXPECT_NE(write(frag("", build_tt_Receiver, &f.receivers[1].Receiver)).find("<tt:Mode>Unknown</tt:Mode>"),
              std::string::npos);
    // An unknown mode is accepted and stored as Unknown, but an unknown protocol makes the read
    // fail with Protocol set to -1. In that row the mode and stream are still filled in, so
    // callers have to check the return value and not the record.
    struct {
        const char *xml;
        int result, mode, stream, protocol;
    } receivers[] = {
        {"<C><Mode>Sometimes</Mode><MediaUri>rtsp://x</MediaUri></C>", 0, ReceiverMode_Unknown, 0, 0},
        {"<C><Mode>neverconnect</Mode><StreamSetup><Stream>RTP-Multicast</Stream><Transport><Protocol>HTTP</Protocol>"
         "</Transport></StreamSetup></C>", 0, ReceiverMode_NeverConnect, 1, 3},
        {"<C><Mode>AutoConnect</Mode><StreamSetup><Stream>RTP-Unicast</Stream><Transport><Protocol>HTTPS</Protocol>"
         "</Transport></StreamSetup></C>", ONVIF_ERR_InvalidStreamSetup, ReceiverMode_AutoConnect, 0, -1},
    };
    for (auto &c : receivers) {
        onvif_ReceiverConfiguration rc{};
        EXPECT_EQ(read_back(c.xml, parse_tt_ReceiverConfiguration, &rc), c.result) << c.xml;
        EXPECT_EQ(rc.Mode, c.mode) << c.xml;
        EXPECT_EQ(rc.StreamSetup.Stream, c.stream) << c.xml;
        EXPECT_EQ(rc.StreamSetup.Protocol, c.protocol) << c.xml;
    }
    // The mask 0x12 is 10010 in binary, so out of the five values 1 to 5 the second and the fifth
    // are written: Tilt with 2 and Focus with 5.
    EXPECT_EQ(write(rly("", build_tpv_GetUsage_rly, &f.usage)),
              "<tpv:GetUsageResponse><tpv:Usage><tpv:Tilt>2</tpv:Tilt><tpv:Focus>5</tpv:Focus></tpv:Usage>"
              "</tpv:GetUsageResponse>");

    // Thermal polarity and cooler.
    for (auto c : {std::make_pair("whitehot", 0), std::make_pair("BLACKHOT", 1), std::make_pair("Sepia", 0)}) {
        // Polarity ignores case, and an unknown word such as Sepia falls back to 0, which is
        // written as WhiteHot. Each record is written again to check the exact spelling that goes
        // out.
        onvif_ThermalConfiguration tc{};
        read_back(std::string("<C><Polarity>") + c.first + "</Polarity><Cooler><Enabled>true</Enabled>"
                  "<RunTime>5</RunTime></Cooler></C>", parse_tth_Configuration, &tc);
        EXPECT_EQ(tc.Polarity, c.second) << c.first;
        std::string w = write(frag("", build_tth_Configuration, &tc));
        EXPECT_NE(w.find(c.second ? ">BlackHot<" : ">WhiteHot<"), std::string::npos);
        EXPECT_EQ(w.find("RunTime"), std::string::npos) << w;   // cooler word not set
    }
    onvif_RadiometryConfiguration rad{};
    read_back("<C></C>", parse_tth_RadiometryConfiguration, &rad);
    // A configuration without its optional part gives no text at all, not even an empty element.
    EXPECT_EQ(write(frag("", build_tth_RadiometryConfiguration, &rad)), "");

    // Access point: the EntityType's declaration travels with it; Duress
    // set by TRUE, kept when absent, cleared by another value.
    onvif_AccessPoint ap{};
    // Sets the Duress bit in advance, so that its survival can be seen when the attribute is
    // absent from the request.
    ap.Capabilities.flags = 0x2;
    read_back("<AccessPoint token=\"A\"><Name>n</Name><EntityType xmlns:d=\"urn:x&amp;y\">d:Door</EntityType>"
              "<Capabilities DisableAccessPoint=\"TRUE\" SupportedFeedbackTypes=\"f\"/></AccessPoint>",
              parse_tac_AccessPoint, &ap);
    EXPECT_EQ(ap.flags, 0x18u);
    // The declaration is stored decoded but ready to be placed in a tag, with its name and quotes.
    // Writing it has to escape the ampersand again, which the check on the written text covers.
    EXPECT_STREQ(ap.EntityTypeAttr, "xmlns:d=\"urn:x&y\"");
    // The Duress bit 0x2 is kept from before, and the two attributes in the request add 0x81,
    // which makes 0x83.
    EXPECT_EQ(ap.Capabilities.flags, 0x83u);
    std::string w = write(frag("", build_tac_AccessPointInfo, &ap));
    EXPECT_NE(w.find("<tac:EntityType xmlns:d=\"urn:x&amp;y\">d:Door</tac:EntityType>"), std::string::npos) << w;
    onvif_AccessPointCapabilities caps{};
    caps.flags = 0x2;
    read_back("<C Duress=\"no\"/>", parse_tac_AccessPointCapabilities, &caps);
    EXPECT_EQ(caps.flags, 0u);

    // Doors: optional timings, modes, an empty Tamper.
    std::string door = write(frag("", build_tdc_Door, &f.doors[1].Door));
    // The CR LF between the elements is part of the expected text, so a change in the writer's
    // layout shows up here as well as a change in content. The durations turn from seconds into
    // PT5S and PT10S.
    EXPECT_NE(door.find("<tdc:Timings>\r\n<tdc:ReleaseTime>PT5S</tdc:ReleaseTime>\r\n<tdc:OpenTime>PT10S</tdc:OpenTime>"
                        "\r\n</tdc:Timings>"),
              std::string::npos)
        << door;
    onvif_DoorState ds{};
    read_back("<S><DoorMode>LOCKEDOPEN</DoorMode><Tamper/><Alarm>Bogus</Alarm></S>", parse_tdc_DoorState, &ds);
    EXPECT_EQ(ds.DoorMode, 6);
    // 0x18 is 0x8 + 0x10, for the Alarm and the Tamper, which are also the two optional parts in
    // the text written below. An empty Tamper and an unknown alarm word still count as present.
    EXPECT_EQ(ds.flags, 0x18u);
    EXPECT_EQ(ds.Alarm, 0);
    // A mode outside the known names must be written as Unknown. Used as an index without a range
    // check, it would read past the end of a table.
    ds.DoorMode = 9;
    EXPECT_EQ(write(frag("", build_tdc_DoorState, &ds)),
              "<tdc:Alarm>Normal</tdc:Alarm>\r\n<tdc:Tamper>\r\n<tdc:State>Unknown</tdc:State>\r\n</tdc:Tamper>\r\n"
              "<tdc:DoorMode>Unknown</tdc:DoorMode>\r\n");
    onvif_AccessDoor ad{};
    read_back("<A><Token>D</Token><UseExtendedTime>true</UseExtendedTime><PreAlarmTime>PT1M</PreAlarmTime></A>",
              parse_tdc_AccessDoor, &ad);
    // 0x1 and 0x8 mark the extended time and the pre-alarm time. The token is required and has no
    // bit, and the two bits between stay clear for parts the request leaves out.
    EXPECT_EQ(ad.flags, 0x9u);
    EXPECT_EQ(ad.PreAlarmTime, 60);

    // Credentials: an identifier beyond 2047 is cut there; an eleventh is ignored.
    std::string c = "<Credential token=\"C\">";
    // Eleven identifiers, the first with 3000 characters. Too long a value is cut to 2047 here and
    // the read goes on, unlike the passphrases, which are refused.
    for (int i = 0; i < 11; i++)
        c += "<CredentialIdentifier><Type><Name>pt:Card</Name></Type><Value>" + filled(i == 0 ? 3000 : 10) +
             "</Value></CredentialIdentifier>";
    c += "<Attribute Name=\"n\"/></Credential>";
    onvif_Credential cred{};
    read_back(c, parse_tcr_Credential, &cred);
    EXPECT_EQ(cred.sizeCredentialIdentifier, 10);
    EXPECT_EQ(strlen(cred.CredentialIdentifier[0].Value), 2047u);
    // A Name without a Value leaves the flags clear, and this is what makes the writer leave the
    // value out when the credential is written again.
    EXPECT_EQ(cred.Attribute[0].flags, 0u);
    w = write(frag("", build_tcr_Credential, &cred));
    EXPECT_NE(w.find("<tcr:Attribute Name=\"n\"/>"), std::string::npos);
    onvif_CredentialState st{0, 1, "", 0};
    // With no bits set the state comes down to its required element; the reason and the
    // anti-passback part leave no trace.
    EXPECT_EQ(write(frag("", build_tcr_CredentialState, &st)), "<tcr:Enabled>true</tcr:Enabled>\r\n");
    onvif_GetWhitelist gw{};
    read_back("<G><Limit>5</Limit><Value>" + filled(2047) + "</Value></G>", parse_tcr_GetWhitelist, &gw);
    // 0x11 is 0x1 for the Limit plus 0x10 for the Value, and the bits between belong to filters
    // that this request does not use.
    EXPECT_EQ(gw.flags, 0x11u);
    EXPECT_EQ(strlen(gw.Value), 2047u);

    // Schedules: a range without Until, a policy without EntityType, eleven policies.
    std::string sched = write(frag("", build_tsc_Schedule, &f.schedule));
    EXPECT_NE(sched.find("<tsc:TimeRange>\r\n<tsc:From>14:00:00</tsc:From>\r\n</tsc:TimeRange>"), std::string::npos);
    std::string prof = write(frag("", build_tar_AccessProfile, &f.profile));
    // The closing policy tag directly after Entity proves that no empty EntityType is written for
    // the policy that lacks one.
    EXPECT_NE(prof.find("<tar:Entity>AP&amp;1</tar:Entity>\r\n</tar:AccessPolicy>"), std::string::npos);
    std::string many = "<P>";
    for (int i = 0; i < 11; i++)
        many += "<AccessPolicy><ScheduleToken>S" + std::to_string(i) + "</ScheduleToken></AccessPolicy>";
    onvif_AccessProfile ap2{};
    read_back(many + "</P>", parse_tar_AccessProfile, &ap2);
    // The eleventh policy is dropped without an error, just like the surplus credential
    // identifiers.
    EXPECT_EQ(ap2.sizeAccessPolicy, 10);
    // The third value is 1 while its bit is clear, so the reply must contain Active alone. A
    // writer that looked at the value and not at the bit would add an element here.
    onvif_ScheduleState ss{0, 1, 1};
    EXPECT_EQ(write(rly("", build_tsc_GetScheduleState_rly, &ss)),
              "<tsc:GetScheduleStateResponse><tsc:ScheduleState><tsc:Active>true</tsc:Active></tsc:ScheduleState>"
              "</tsc:GetScheduleStateResponse>");
}
