// The codec tests' fixture model and writer registry.

#include "schema_fixture.h"

#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "oz_test.h"

namespace schema_test {

// All of these objects have static storage, so they start zeroed, and the fill functions set only
// the members that a case needs. The registry's closures keep their addresses and not copies, so a
// test that changes one of them also changes what later runs of the same writer produce.
onvif_NetworkInterface g_ni;
onvif_DNSInformation g_dns;
onvif_NTPInformation g_ntp;
onvif_NetworkGateway g_gw;
onvif_DynamicDNSInformation g_ddns;
onvif_NetworkZeroConfiguration g_zero;
onvif_IPAddressFilter g_filter;
onvif_NetworkProtocols g_protocols;
onvif_Dot11Status g_dot11_status;
onvif_Dot11AvailableNetworks g_dot11_nets[2];
onvif_SystemDateTime g_sdt;
onvif_SystemUris g_uris;
onvif_RemoteUser g_remote_user;
onvif_MoveOptions20 g_move_options;
onvif_ImagingStatus20 g_imaging_status;
onvif_SupportedMetadata g_supported_metadata;
onvif_MediaUri g_media_uri;
onvif_PTZPresetTourOptions g_tour_options;
onvif_PTZPreset g_preset;
onvif_VideoEncoderInstances g_instances;
onvif_VideoEncoder2ConfigurationOptions g_ve2_options[2];
onvif_event_message g_event;
onvif_NotificationMessageHolder g_holder;
onvif_subscription g_pull_point;

// Builds a heap node holding one simple item and one element item. calloc zeroes the members not
// set here, so each item is the last of its list. The strings go in with strcpy, so they must fit
// the fixed arrays of the structs. The nodes are handed to the model and stay allocated for the
// whole run; each further call allocates a new set.
static onvif_Config *config(const char *name, const char *type, const char *decl)
{
    auto *c = (onvif_Config *)calloc(1, sizeof(onvif_Config));
    strcpy(c->Name, name);
    strcpy(c->Type, type);
    // The attribute text and bit 0x1 go together: a null decl leaves the text empty and the bit
    // clear. Below, the rule passes a namespace declaration, while the modules and the metadata
    // engine pass null, so both forms occur in the fixture.
    if (decl) {
        strcpy(c->attr, decl);
        c->flags |= 0x1;
    }
    auto *s = (onvif_SimpleItem *)calloc(1, sizeof(onvif_SimpleItem));
    strcpy(s->Name, "Sensitivity");
    // The ampersand and angle brackets are deliberate input for escaping. Copied raw into the
    // output, they would make the document malformed and the xmllint run in check_writers would
    // fail.
    strcpy(s->Value, "50 & <up>");
    c->Parameters.SimpleItem = s;
    auto *e = (onvif_ElementItem *)calloc(1, sizeof(onvif_ElementItem));
    strcpy(e->Name, "Layout");
    // Any holds finished markup and not plain text, so escaping it like the value above would
    // destroy the elements. Its tt prefix has to be bound by the document around it. The text is a
    // heap copy, like the rest of the node.
    e->Any = strdup("<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation><tt:Translate x=\"-1.0\" y=\"-1.0\" />"
                    "</tt:Transformation></tt:CellLayout>");
    e->flags = 0x1;
    c->Parameters.ElementItem = e;
    return c;
}

// Fills the settings, the options and the preset list of one video source. The flag words have
// their low bits set without gaps, for example 0x3FF for ten bits and 0xFFF for twelve, so that a
// single record takes a writer through many optional parts at once.
static void fill_imaging(onvif_VideoSource *s)
{
    onvif_ImagingSettings20 &i = s->ImagingSettings;
    i.flags = 0x3FF;
    // Brace lists like this one assign by position. If the struct's members are reordered or one
    // is inserted, values of compatible types move to other members without a compile error, so
    // check these lines whenever the header changes.
    i.BacklightCompensation = {0x1, 1, 10.0f};
    i.Brightness = 55.0f;
    i.ColorSaturation = 50.0f;
    i.Contrast = 40.0f;
    i.Exposure.flags = 0x7FF;
    i.Exposure.Mode = 1;
    i.Exposure.Priority = 1;
    i.Exposure.Window = {1.0f, 0.0f, 1.0f, 0.0f};
    i.Exposure.MinExposureTime = 10.0f;
    i.Exposure.MaxExposureTime = 40000.0f;
    i.Exposure.MinGain = 0.0f;
    i.Exposure.MaxGain = 100.0f;
    i.Exposure.MinIris = 0.5f;
    i.Exposure.MaxIris = 2.5f;
    i.Exposure.ExposureTime = 100.0f;
    i.Exposure.Gain = 20.0f;
    i.Exposure.Iris = 1.5f;
    i.Focus = {0x7, 1, 1.5f, 0.5f, 9.5f};
    i.IrCutFilter = 2;
    i.Sharpness = 30.0f;
    i.WideDynamicRange = {0x1, 1, 60.0f};
    i.WhiteBalance = {0x3, 1, 12.0f, 34.0f};

    onvif_ImagingOptions20 &o = s->ImagingOptions;
    o.flags = 0xFFF;
    o.BacklightCompensation.flags = 0x7;
    o.BacklightCompensation.Level = {0, 100};
    o.Brightness = {0, 100};
    o.ColorSaturation = {0, 100};
    o.Contrast = {0, 100};
    o.Exposure.flags = 0x1FFF;
    // The chain runs from right to left: the braces build the range for ExposureTime, and that
    // value is then copied to the maximum and the minimum. All three end up with 10 to 40000; the
    // two lines below work in the same way.
    o.Exposure.MinExposureTime = o.Exposure.MaxExposureTime = o.Exposure.ExposureTime = {10, 40000};
    o.Exposure.MinGain = o.Exposure.MaxGain = o.Exposure.Gain = {0, 100};
    o.Exposure.MinIris = o.Exposure.MaxIris = o.Exposure.Iris = {0.5f, 2.5f};
    o.Focus.flags = 0x1F;
    o.Focus.DefaultSpeed = {0, 1};
    o.Focus.NearLimit = {0, 1};
    o.Focus.FarLimit = {0, 10};
    o.Sharpness = {0, 100};
    o.WideDynamicRange.flags = 0x7;
    o.WideDynamicRange.Level = {0, 100};
    o.WhiteBalance.flags = 0xF;
    o.WhiteBalance.YrGain = {0, 255};
    o.WhiteBalance.YbGain = {0, 128};

    // The source keeps only a pointer to this list, so the array must be static to outlive the
    // call. A second source filled by this function would share the same two nodes. The last
    // node's next stays null from zero initialisation and ends the list.
    static onvif_ImagingPreset presets[2];
    strcpy(presets[0].Name, "Day");
    strcpy(presets[0].token, "Preset_Day");
    strcpy(presets[0].type, "Custom");
    presets[0].next = &presets[1];
    strcpy(presets[1].Name, "Night & low light");
    strcpy(presets[1].token, "Preset_Night");
    strcpy(presets[1].type, "Custom");
    s->ImagingPresets = presets;
    // This has to equal the token of one of the presets above. It names the second node, so a
    // search for it has to go past the head of the list.
    strcpy(s->CurrentPresetToken, "Preset_Night");
}

// Sets a version and a supported flag for each service in the table, then a selection of
// capability members for several of the services. What is not set here keeps the value that the
// model already had.
static void fill_capabilities(onvif_capabilities *c)
{
    // A service that should appear as supported with a known version needs a row here. Each row
    // must use an id for which onvif_service_version finds a version inside c, because the result
    // is written through at once.
    const struct { int svc; int major, minor; } versions[] = {
        {ONVIF_SVC_EVENT, 22, 6}, {ONVIF_SVC_MEDIA2, 23, 6}, {ONVIF_SVC_MEDIA, 22, 12}, {ONVIF_SVC_PTZ, 23, 6},
        {ONVIF_SVC_IMAGING, 22, 6}, {ONVIF_SVC_ANALYTICS, 23, 12}, {ONVIF_SVC_DEVICE, 23, 12},
        {ONVIF_SVC_DEVICEIO, 22, 6}, {ONVIF_SVC_RECORDING, 23, 6}, {ONVIF_SVC_CREDENTIAL, 21, 6},
        {ONVIF_SVC_SECURITY, 1, 0}, {ONVIF_SVC_PROVISIONING, 18, 12}, {ONVIF_SVC_THERMAL, 22, 6}};
    for (const auto &v : versions) {
        // The lookup returns a pointer to const, and the cast allows writing through it. That is
        // valid because c itself is not const and the version is one of its members.
        auto *ver = const_cast<onvif_version *>(onvif_service_version(c, v.svc));
        *ver = {v.major, v.minor};
        // Index -1 steps back by one int from the start of the version, so this depends on each
        // capability struct placing its int flag directly before its version. With a member
        // inserted between the two, the 1 would land in that member and the flag would stay unset.
        reinterpret_cast<int *>(ver)[-1] = 1;    // the supported flag before the version
    }
    c->device.IPFilter = c->device.ZeroConfiguration = c->device.DiscoveryResolve = 1;
    c->device.MaxUsers = 10;
    strcpy(c->device.HashingAlgorithms, "MD5,SHA-256");
    // Counts and arrays are set separately throughout the fixture, and nothing ties them together.
    // Here 2 covers entries 0 and 1; an added third version needs the count raised to 3 as well,
    // or it lies beyond the stated size.
    c->device.sizeSupportedVersions = 2;
    c->device.SupportedVersions[0] = {24, 12};
    c->device.SupportedVersions[1] = {23, 12};
    c->device.sizeAuxiliaryCommands = 2;
    strcpy(c->device.AuxiliaryCommands[0], "tt:Wiper|On");
    strcpy(c->device.AuxiliaryCommands[1], "tt:IRLamp|Auto");
    c->events.WSPullPointSupport = 1;
    c->events.MaxPullPoints = 10;
    strcpy(c->events.EventBrokerProtocols, "mqtt");
    c->events.MaxEventBrokers = 2;
    c->media.SnapshotUri = c->media.RTP_TCP = c->media.RTP_RTSP_TCP = 1;
    c->media.MaximumNumberOfProfiles = 10;
    c->media2.MaximumNumberOfProfiles = 10;
    strcpy(c->media2.ConfigurationsSupported, "VideoSource VideoEncoder AudioSource AudioEncoder PTZ Metadata");
    c->media2.RTSPStreaming = 1;
    c->ptz.MoveStatus = 1;
    strcpy(c->ptz.MoveAndTrack, "PresetToken");
    c->analytics.RuleSupport = c->analytics.AnalyticsModuleSupport = 1;
    c->recording.H264 = c->recording.AAC = 1;
    c->recording.MaxRate = 1024.5f;
    c->recording.BeforeEventLimit = 10;
    // Three identifier types go with a count of 3, while the exemption list below has a count of 1
    // for its single entry. Both lists hold prefixed names in fixed arrays.
    c->credential.sizeSupportedIdentifierType = 3;
    strcpy(c->credential.SupportedIdentifierType[0], "pt:Card");
    strcpy(c->credential.SupportedIdentifierType[1], "pt:PIN");
    strcpy(c->credential.SupportedIdentifierType[2], "pt:Fingerprint");
    c->credential.SupportedExemptionFromAuthentication = 1;
    c->credential.sizeSupportedExemptionType = 1;
    strcpy(c->credential.SupportedExemptionType[0], "pt:Card");
    c->provisioning.DefaultTimeout = 30;
    c->provisioning.sizeSource = 1;
    strcpy(c->provisioning.Source[0].VideoSourceToken, "VideoSource_1");
    c->provisioning.Source[0].flags = 0x11;
    c->provisioning.Source[0].MaximumPanMoves = 5;
    c->provisioning.Source[0].AutoLevel = 1;
    c->security.KeystoreFlags = 0x1;
    strcpy(c->security.RSAKeyLengths, "1024 2048");
    c->security.sizeSignatureAlgorithms = 1;
    strcpy(c->security.SignatureAlgorithms[0].algorithm, "1.2.840.113549.1.1.11");
    c->security.Dot1XSupport = 1;
    c->thermal.Radiometry = 1;
}

// Fills the network globals. Apart from the link-local entry, the IP addresses come from blocks
// reserved for documentation, so they name no real host. The hardware addresses have the locally
// administered bit set, so they belong to no manufacturer's range.
static void fill_network()
{
    g_ni.flags = 0xF;
    strcpy(g_ni.token, "eth0");
    g_ni.Enabled = 1;
    g_ni.InfoFlags = 0x3;
    strcpy(g_ni.Name, "eth0");
    strcpy(g_ni.HwAddress, "02:00:00:00:00:01");
    g_ni.MTU = 1500;
    g_ni.IPv4Enabled = 1;
    // The count covers the two entries below. Having two of them takes a writer through its loop
    // more than once, while the IPv6 list and the Dot11 list have one entry each.
    g_ni.IPv4Count = 2;
    strcpy(g_ni.IPv4[0].Address, "192.0.2.20");
    g_ni.IPv4[0].PrefixLength = 24;
    strcpy(g_ni.IPv4[1].Address, "198.51.100.20");
    g_ni.IPv4[1].PrefixLength = 24;
    g_ni.IPv6Enabled = 1;
    g_ni.IPv6DHCP = onvif_IPv6DHCP_Off;
    g_ni.IPv6Count = 1;
    strcpy(g_ni.IPv6[0].Address, "2001:db8::20");
    g_ni.IPv6[0].PrefixLength = 64;
    g_ni.InterfaceType = 71;
    g_ni.Dot11Count = 1;
    // Another text with an ampersand, this time inside a nested record. The registry writes that
    // record twice: as part of the interface and through build_tt_Dot11Configuration on its own.
    strcpy(g_ni.Dot11[0].SSID, "lab & test");
    g_ni.Dot11[0].Mode = 1;
    strcpy(g_ni.Dot11[0].Alias, "alias");
    g_ni.Dot11[0].Priority = 3;
    g_ni.Dot11[0].SecurityMode = 2;
    g_ni.Dot11[0].flags = 0x5;
    g_ni.Dot11[0].Algorithm = 1;
    strcpy(g_ni.Dot11[0].Dot1X, "Dot1X_1");

    g_dns.flags = 0x1;
    // Unlike the interface's address lists, the lists from here to the gateway get no count.
    // Entries are filled from index 0 upwards and the remaining ones stay empty strings, so a new
    // entry belongs in the next free slot.
    strcpy(g_dns.SearchDomain[0], "example.org");
    strcpy(g_dns.DNSServer[0], "192.0.2.53");
    // The second server is an IPv6 address after an IPv4 one, and the time servers below pair an
    // address with a host name. One list therefore covers two kinds of entry, which a writer may
    // have to tell apart by looking at the text.
    strcpy(g_dns.DNSServer[1], "2001:db8::53");
    strcpy(g_ntp.NTPServer[0], "192.0.2.10");
    strcpy(g_ntp.NTPServer[1], "ntp.example.org");
    strcpy(g_gw.IPv4Address[0], "192.0.2.1");
    strcpy(g_gw.IPv6Address[0], "2001:db8::1");
    g_ddns = {0x3, 1, "cam.example.org", 3600};
    strcpy(g_zero.InterfaceToken, "eth0");
    g_zero.Enabled = 1;
    g_zero.sizeAddresses = 1;
    strcpy(g_zero.Addresses[0], "169.254.1.2");
    g_filter.Type = 1;
    strcpy(g_filter.IPv4Address[0].Address, "192.0.2.0");
    g_filter.IPv4Address[0].PrefixLength = 24;
    strcpy(g_filter.IPv6Address[0].Address, "2001:db8::");
    g_filter.IPv6Address[0].PrefixLength = 32;
    g_protocols.HTTPFlag = g_protocols.HTTPEnabled = 1;
    g_protocols.HTTPPort[0] = 8000;
    g_protocols.RTSPFlag = g_protocols.RTSPEnabled = 1;
    // RTSP gets two ports and HTTP only one. The port arrays have no count either, so slots that
    // are not set stay 0.
    g_protocols.RTSPPort[0] = 554;
    g_protocols.RTSPPort[1] = 8554;
    g_dot11_status = {0xF, "lab", "02:00:00:00:00:02", 1, 2, 3, "alias"};
    g_dot11_nets[0].flags = 0x3;
    strcpy(g_dot11_nets[0].SSID, "lab");
    strcpy(g_dot11_nets[0].BSSID, "02:00:00:00:00:02");
    // The count of 1 goes with the suite value on the next line. The two cipher counts are also 1,
    // but no cipher value is set, so their first entries are 0. The second network has only its
    // name, which puts a full and a sparse record into the same scan reply.
    g_dot11_nets[0].AuthCount = 1;
    g_dot11_nets[0].AuthAndMangementSuite[0] = 2;
    g_dot11_nets[0].PairCipherCount = 1;
    g_dot11_nets[0].GroupCipherCount = 1;
    g_dot11_nets[0].SignalStrength = 4;
    strcpy(g_dot11_nets[1].SSID, "other");
}

// Links a set of nodes into the shared model. The nodes are function statics because the model
// keeps plain pointers to them after the return, and being static also gives them zeroed members
// and null next links. The profiles come late because they point to the configuration nodes built
// before them. Calling this again would repeat the heap allocations, which load_fixture prevents.
static onvif_model *build_model()
{
    onvif_model *m = onvif_get_model();
    fill_capabilities(&m->capabilities);
    m->renew_interval = 60;
    // Slots 0 and 3 are set and the two between them are left as the model had them, so the
    // entries filled here are not adjacent. The second text also contains an ampersand that has to
    // be escaped.
    m->scopes[0] = {0, "onvif://www.onvif.org/type/video_encoder"};
    m->scopes[3] = {1, "onvif://www.onvif.org/name/Screen&Co"};

    static onvif_VideoSource vs;
    strcpy(vs.token, "VideoSource_1");
    vs.VideoSourceMode = {0x7, 30.0f, "H264", "Screen <1080p>", "VideoSourceMode_1", 1920, 1080};
    fill_imaging(&vs);
    m->v_src = &vs;
    static onvif_AudioSource as;
    strcpy(as.token, "AudioSource_1");
    m->a_src = &as;

    static onvif_VideoSourceConfigurationNode vsc;
    // The third value, 2, equals the number of profiles that link to this node further down. If a
    // profile gains or loses the link, adjust it. The fifth value is the token of the video source
    // above, which ties the two records together.
    vsc.Configuration = {0, "Screen source", 2, "VideoSourceToken_1", "VideoSource_1", {0, 0, 1920, 1080}};
    vsc.Options.flags = 0x3;
    vsc.Options.XRange = {0, 0};
    vsc.Options.WidthRange = {1920, 1920};
    vsc.Options.sizeVideoSourceTokensAvailable = 1;
    strcpy(vsc.Options.VideoSourceTokensAvailable[0], "VideoSource_1");
    // The inner braces are a count followed by its list: 3 and then the three values 0, 90 and
    // 180. The audio options below use the same pattern, for example 2 followed by 64 and 128.
    vsc.Options.Rotate = {0x1, 0x3, {3, {0, 90, 180}}};
    vsc.Options.MaximumNumberOfProfiles = 10;
    m->v_src_cfg = &vsc;

    static onvif_VideoEncoder2ConfigurationNode venc;
    onvif_VideoEncoder2Configuration &v = venc.Configuration;
    v.flags = 0x1F;
    strcpy(v.Name, "Main & HD");
    v.UseCount = 1;
    strcpy(v.token, "VideoEncoderToken_1");
    // The encoding is stored twice, as text here and as a number on the next line. Neither is
    // derived from the other in the fixture, so a change of encoding has to touch both.
    strcpy(v.Encoding, "H264");
    v.encoding = 2;
    v.Width = 1920;
    v.Height = 1080;
    v.RateControlFlags = 0x1;
    v.FrameRateLimit = 25.0f;
    v.BitrateLimit = 4096;
    v.ConstantBitRate = 1;
    v.EncodingInterval = 1;
    v.Multicast = {"239.0.0.1", 5000, 2, 0};
    // 3.7 has no exact binary form and the nearest float is slightly larger, so the text in the
    // output depends on the writer's number format. Values such as 25 or 0.5 elsewhere in the
    // fixture are exact.
    v.Quality = 3.7f;
    v.GovLength = 50;
    strcpy(v.Profile, "High");
    v.AnchorFrameDistance = 2;
    v.SessionTimeout = 60;
    venc.Options.flags = 0xF;
    venc.Options.QualityRange = {0, 100};
    venc.Options.JPEG.ResolutionsAvailable[0] = {1920, 1080};
    // Only one side of this resolution is set, so it is neither a full entry nor an all-zero
    // unused slot. It lets the run cover a writer's handling of an entry that is zero in one
    // member only.
    venc.Options.JPEG.ResolutionsAvailable[1] = {0, 720};
    venc.Options.H264.Profiles = 0xF;
    venc.Options.H264.ResolutionsAvailable[0] = {1280, 720};
    venc.Options.MPEG4.Profiles = 0x3;
    venc.Options.ExtensionFlags = 0x7;
    venc.Options.ExtH264BitrateRange = {64, 8192};
    m->v_enc_cfg = &venc;

    static onvif_AudioSourceConfigurationNode asc;
    asc.Configuration = {"Mic", 1, "AudioSourceToken_1", "AudioSource_1"};
    m->a_src_cfg = &asc;

    static onvif_AudioEncoder2ConfigurationOptions aopts[2];
    // The first member links to the second element, which ends the list with null. Taking its
    // address before the next line fills it is fine, since the element already exists and only the
    // address is stored.
    aopts[0] = {&aopts[1], "PCMU", 0, {2, {64, 128}}, {1, {8}}};
    aopts[1] = {nullptr, "opus", -1, {1, {32}}, {1, {48}}};
    static onvif_AudioEncoder2ConfigurationNode aenc;
    aenc.Configuration.flags = 0x1;
    strcpy(aenc.Configuration.Name, "G711");
    strcpy(aenc.Configuration.token, "AudioEncoderToken_1");
    strcpy(aenc.Configuration.Encoding, "PCMU");
    aenc.Configuration.Multicast = {"239.0.0.2", 5002, 2, 1};
    aenc.Configuration.Bitrate = 64;
    aenc.Configuration.SampleRate = 8;
    aenc.Configuration.SessionTimeout = 60;
    aenc.Options = aopts;
    m->a_enc_cfg = &aenc;

    static onvif_AudioDecoderConfigurationNode adec;
    adec.Configuration = {"Decoder", 1, "AudioDecoderToken_1"};
    adec.Options.flags = 0x7;
    adec.Options.G711Bitrate = {1, {64}};
    adec.Options.G711SampleRateRange = {2, {8, 16}};
    // The decoder uses the same two-node list as the encoder configuration above. An edit to aopts
    // therefore changes the encoder option replies as well as anything that reads the decoder's
    // second option list.
    adec.Options2 = aopts;
    m->a_dec_cfg = &adec;

    static onvif_AudioOutputConfigurationNode aout;
    aout.Configuration = {0x1, "Speaker", 1, "AudioOutputToken_1", "AudioOutput_1",
                          "www.onvif.org/ver20/HalfDuplex/Auto", 5};
    aout.Options.sizeOutputTokensAvailable = 1;
    strcpy(aout.Options.OutputTokensAvailable[0], "AudioOutput_1");
    aout.Options.OutputLevelRange = {0, 10};
    m->a_out_cfg = &aout;

    static onvif_MetadataConfigurationNode md;
    onvif_MetadataConfiguration &mc = md.Configuration;
    // The two parts combine to 0x3F, the low six bits.
    mc.flags = 0x1F | 0x20;
    strcpy(mc.Name, "Metadata");
    strcpy(mc.token, "MetadataToken_1");
    mc.Analytics = 1;
    mc.SessionTimeout = 60;
    mc.PTZStatusFlags = 0x3;
    strcpy(mc.Dialect, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
    strcpy(mc.TopicExpression, "tns1:RuleEngine//.");
    mc.Multicast = {"239.0.0.3", 5004, 1, 0};
    mc.AnalyticsEngineConfiguration = config("Motion", "tt:CellMotionEngine", nullptr);
    m->metadata_cfg = &md;

    static onvif_VideoAnalyticsConfigurationNode va;
    strcpy(va.Configuration.Name, "Analytics");
    strcpy(va.Configuration.token, "VideoAnalyticsToken_1");
    va.Configuration.AnalyticsModules = config("CellMotion", "tt:CellMotionEngine", nullptr);
    // The rule carries its own namespace declaration, whereas the module above has none. The
    // registry also reaches this node's Parameters for the item list writer, so Rules must not be
    // null when the list is built.
    va.Configuration.Rules = config("MyMotion", "tt:CellMotionDetector", "xmlns:tt=\"http://www.onvif.org/ver10/schema\"");
    va.SupportedRules.sizeRuleContentSchemaLocation = 1;
    strcpy(va.SupportedRules.RuleContentSchemaLocation[0], "http://www.onvif.org/ver10/schema/onvif.xsd");
    // An array may refer to its own elements in its initialiser because their addresses are fixed.
    // The first description links to the second, and the second ends the list.
    static onvif_ItemDescription idesc[2] = {{&idesc[1], "MinCount", "xs:integer"}, {nullptr, "Layout", "tt:CellLayout"}};
    static onvif_ConfigOptions ropts[2];
    // The two options fill opposite members: the first has text in its third member and none in
    // its sixth, the second the reverse, with different flag bits. Only the first has markup, and
    // the second's null covers the missing case. Their names match the two item descriptions
    // above.
    ropts[0] = {&ropts[1], 0x1, "tt:CellMotionDetector", "MinCount", "xs:integer", "", strdup("<tt:IntRange><tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:IntRange>")};
    ropts[1] = {nullptr, 0x2, "", "Layout", "tt:CellLayout", "tt:CellMotionEngine", nullptr};
    static onvif_ConfigDescription_Messages msgs;
    msgs.IsProperty = 1;
    msgs.MessageDescription.flags = 0x5;
    // Source and Data point to the same list, so a message description writes both items twice,
    // once under each part. A change to idesc shows up in both places.
    msgs.MessageDescription.Source.SimpleItemDescription = &idesc[0];
    msgs.MessageDescription.Data.SimpleItemDescription = &idesc[0];
    strcpy(msgs.MessageDescription.ParentTopic, "tns1:RuleEngine/CellMotionDetector/Motion");
    static onvif_ConfigDescription rdesc[2];
    // Both pointers lead into one linked list, at different nodes. Starting at idesc[0] gives
    // MinCount and then Layout; starting at idesc[1] gives Layout alone. The same happens with the
    // options: this description sees both ropts nodes, and the next one, starting at ropts[1],
    // sees only the last.
    rdesc[0] = {&rdesc[1], "CellMotionDetector", 1, 1, {&idesc[0], &idesc[1]}, &msgs, &ropts[0]};
    // The second description has no items and no messages, so writers meet null pointers in the
    // same list that also holds a full entry.
    rdesc[1] = {nullptr, "LineDetector", 0, 2, {nullptr, nullptr}, nullptr, &ropts[1]};
    va.SupportedRules.RuleDescription = &rdesc[0];
    va.SupportedAnalyticsModules.sizeAnalyticsModuleContentSchemaLocation = 1;
    strcpy(va.SupportedAnalyticsModules.AnalyticsModuleContentSchemaLocation[0], "http://www.onvif.org/ver10/schema/onvif.xsd");
    // The analytics modules reuse the rule descriptions, so an edit to rdesc changes the replies
    // for rules and for modules together.
    va.SupportedAnalyticsModules.AnalyticsModuleDescription = &rdesc[0];
    m->va_cfg = &va;

    static onvif_PTZNodeNode node;
    onvif_PTZNode &pn = node.PTZNode;
    pn.flags = 0x3;
    strcpy(pn.token, "PTZNodeToken_1");
    strcpy(pn.Name, "Screen PTZ");
    // All eight bits are set, but only four of the spaces get ranges below. A space that is
    // flagged and not filled keeps a range of 0 to 0.
    pn.SupportedPTZSpaces.flags = 0xFF;
    pn.SupportedPTZSpaces.AbsolutePanTiltPositionSpace.XRange = {-1, 1};
    pn.SupportedPTZSpaces.AbsolutePanTiltPositionSpace.YRange = {-1, 1};
    pn.SupportedPTZSpaces.AbsoluteZoomPositionSpace.XRange = {0, 1};
    pn.SupportedPTZSpaces.ContinuousPanTiltVelocitySpace.XRange = {-1, 1};
    pn.SupportedPTZSpaces.ContinuousPanTiltVelocitySpace.YRange = {-1, 1};
    pn.SupportedPTZSpaces.PanTiltSpeedSpace.XRange = {0, 1};
    pn.MaximumNumberOfPresets = 100;
    pn.HomeSupported = 1;
    pn.PresetTourFlags = 0x1;
    pn.PresetTourOperations = 0x7;
    pn.MaximumNumberOfPresetTours = 5;
    pn.FixedHomePosition = 1;
    pn.sizeAuxiliaryCommands = 1;
    strcpy(pn.AuxiliaryCommands[0], "tt:Wiper|On");
    m->ptz_node = &node;

    static onvif_PTZConfigurationNode ptz;
    onvif_PTZConfiguration &pc = ptz.Configuration;
    pc.flags = 0xFF;
    strcpy(pc.Name, "PTZ");
    pc.UseCount = 1;
    strcpy(pc.token, "PTZToken_1");
    // This must match the token of the node above, since the text is the only link between the two
    // records; there is no pointer between them.
    strcpy(pc.NodeToken, "PTZNodeToken_1");
    pc.DefaultPTZSpeed.flags = 0x3;
    pc.DefaultPTZSpeed.PanTilt = {0x1, 0.5f, 0.5f, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace"};
    pc.DefaultPTZSpeed.Zoom = {0x1, 0.5f, "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace"};
    pc.DefaultPTZTimeout = 5;
    pc.PanTiltLimitsX = pc.PanTiltLimitsY = {-1, 1};
    pc.ZoomLimitsX = {0, 1};
    pc.PTControlDirectionFlags = 0x1;
    pc.DirectionFlags = 0x3;
    pc.EFlipMode = 1;
    pc.ReverseMode = 2;
    pc.MoveRamp = 1;
    pc.PresetRamp = 2;
    pc.PresetTourRamp = 3;
    ptz.Options = {0x1, 1, 60, 0x7F};
    m->ptz_cfg = &ptz;

    // The two entries take different routes: the first has position, text, font and colours, while
    // the second sets another flag bit, a type of 1 and an image path. Requests in the registry
    // ask for OSD_2, so a search by token has to pass the first entry.
    static onvif_OSDConfigurationNode osd[2];
    onvif_OSDConfiguration &o1 = osd[0].OSD;
    o1.flags = 0x1;
    strcpy(o1.token, "OSD_1");
    strcpy(o1.VideoSourceConfigurationToken, "VideoSourceToken_1");
    o1.PositionFlags = 0x1;
    o1.PositionType = 4;
    o1.Pos.x = 0.5f;
    o1.Pos.y = -0.5f;
    o1.TextFlags = 0x1C;
    o1.TextType = 3;
    strcpy(o1.DateFormat, "yyyy-MM-dd");
    strcpy(o1.TimeFormat, "HH:mm:ss");
    o1.FontSize = 32;
    o1.FontColor = {0x2, 1.0f, 2.0f, 3.0f, 0};
    o1.BackgroundColor = {0, 4.0f, 5.0f, 6.0f, 0};
    osd[0].next = &osd[1];
    onvif_OSDConfiguration &o2 = osd[1].OSD;
    o2.flags = 0x2;
    strcpy(o2.token, "OSD_2");
    strcpy(o2.VideoSourceConfigurationToken, "VideoSourceToken_1");
    o2.Type = 1;
    strcpy(o2.ImgPath, "logo.png");
    m->OSDs = &osd[0];

    static onvif_MaskNode mask;
    onvif_Mask &mk = mask.Mask;
    mk.flags = 0x1;
    strcpy(mk.ConfigurationToken, "VideoSourceToken_1");
    // The count covers the four points below, which are the corners of a square with sides of
    // length 1 around the origin. They run in order round the edge, so consecutive points share a
    // side; swapping two neighbours would make the outline cross itself.
    mk.sizePolygon = 4;
    mk.Polygon[0].x = -0.5f, mk.Polygon[0].y = -0.5f;
    mk.Polygon[1].x = 0.5f, mk.Polygon[1].y = -0.5f;
    mk.Polygon[2].x = 0.5f, mk.Polygon[2].y = 0.5f;
    mk.Polygon[3].x = -0.5f, mk.Polygon[3].y = 0.5f;
    strcpy(mk.Type, "Color");
    mk.ColorFlags = 0x1;
    mk.X = 0.25f;
    mk.Y = 0.5f;
    mk.Z = 0.75f;
    strcpy(mk.Colorspace, "http://www.onvif.org/ver10/colorspace/YCbCr");
    mk.Enabled = 1;
    strcpy(mk.token, "Mask_1");
    m->masks = &mask;

    static onvif_PresetTourNode tour;
    onvif_PresetTour &t = tour.PresetTour;
    strcpy(t.Name, "Tour");
    strcpy(t.token, "PresetTour_1");
    t.AutoStart = 1;
    t.StatusFlags = 0x1;
    t.State = 1;
    // The detail bits vary between the three spots of this tour: 0x1 with a preset token here, 0x4
    // with a position in the first listed spot, and 0x2 with Home in the second. Together they
    // cover the three bits that g_tour_options sets as 0x7.
    t.CurrentTourSpot.DetailFlags = 0x1;
    strcpy(t.CurrentTourSpot.PresetToken, "Preset_1");
    t.StartingCondition = {0xF, 3, 600, 1, 1};
    static onvif_PTZPresetTourSpotNode spots[2];
    spots[0].next = &spots[1];
    spots[0].Spot.flags = 0x3;
    spots[0].Spot.DetailFlags = 0x4;
    spots[0].Spot.PTZPosition.flags = 0x3;
    spots[0].Spot.PTZPosition.PanTilt.x = 0.5f;
    spots[0].Spot.PTZPosition.PanTilt.y = -0.25f;
    spots[0].Spot.PTZPosition.Zoom.x = 0.75f;
    spots[0].Spot.Speed.flags = 0x1;
    spots[0].Spot.Speed.PanTilt.x = 1.0f;
    spots[0].Spot.Speed.PanTilt.y = 1.0f;
    spots[0].Spot.StayTime = 10;
    spots[1].Spot.DetailFlags = 0x2;
    spots[1].Spot.Home = 1;
    t.TourSpot = &spots[0];

    // The first profile links to many of the nodes built above and the second only to the video
    // source configuration, so the profile writers meet both set and null links. This block has to
    // stay after the nodes and the preset tour, whose addresses it takes.
    static onvif_profile prof[2];
    strcpy(prof[0].token, "Profile_1");
    strcpy(prof[0].Name, "Screen <main>");
    prof[0].fixed = 1;
    prof[0].v_src_cfg = &vsc;
    prof[0].v_enc_cfg = &venc;
    prof[0].a_src_cfg = &asc;
    prof[0].a_enc_cfg = &aenc;
    prof[0].a_dec_cfg = &adec;
    prof[0].ptz_cfg = &ptz;
    prof[0].metadata_cfg = &md;
    prof[0].va_cfg = &va;
    prof[0].a_out_cfg = &aout;
    prof[0].PresetTours = &tour;
    prof[0].next = &prof[1];
    strcpy(prof[1].token, "Profile_2");
    strcpy(prof[1].Name, "Second");
    prof[1].v_src_cfg = &vsc;
    m->profiles = &prof[0];

    static onvif_StorageConfiguration storage;
    strcpy(storage.token, "Storage_1");
    storage.Data.flags = 0x1F;
    strcpy(storage.Data.LocalPath, "/var/rec");
    // The raw ampersand in the query would start an entity reference that is never completed. The
    // registry writes this record through both storage fragment writers and, by its token, through
    // the storage reply.
    strcpy(storage.Data.StorageUri, "smb://nas/rec?a=1&b=2");
    storage.Data.UserFlags = 0x1;
    strcpy(storage.Data.UserName, "rec");
    strcpy(storage.Data.Password, "secret");
    strcpy(storage.Data.type, "NFS");
    strcpy(storage.Data.Region, "eu");
    strcpy(storage.Data.CertPathValidationPolicyID, "policy_1");
    m->storage_cfg = &storage;

    static onvif_Location loc;
    loc.Location.flags = 0x1FF;
    loc.Location.GeoLocation = {0x7, 13.4, 52.5, 34.0f};
    loc.Location.GeoOrientation = {0x7, 1.0f, 2.0f, 3.0f};
    // The flags line up with the values that follow: 0x1 goes with a nonzero first value, and 0x6
    // on the next line with nonzero second and third values. The members without a bit are left at
    // 0.
    loc.Location.LocalLocation = {0x1, 1.5f, 0, 0};
    loc.Location.LocalOrientation = {0x6, 0, 10.0f, 20.0f};
    strcpy(loc.Location.Entity, "VideoSource");
    strcpy(loc.Location.Token, "VideoSource_1");
    loc.Location.Fixed = 1;
    strcpy(loc.Location.GeoSource, "gps");
    m->locations = &loc;

    // The 2 counts the two names in the inner braces, so adding a name means raising it too.
    m->MetadataConfigurationOptions = {0x3, 0xF, 2, {"GZIP", "EXI"}};
    onvif_OSDConfigurationOptions &oo = m->OSDConfigurationOptions;
    oo.flags = 0x3FF;
    oo.LimitFlags = 0x3;
    oo.Total = 4;
    oo.Image = 1;
    oo.PlainText = 2;
    oo.TextOption.flags = 0x7F;
    oo.TextOption.FontSizeRange = {8, 64};
    oo.TextOption.sizeDateFormat = 1;
    strcpy(oo.TextOption.DateFormat[0], "yyyy-MM-dd");
    oo.TextOption.sizeTimeFormat = 1;
    strcpy(oo.TextOption.TimeFormat[0], "HH:mm:ss");
    oo.TextOption.FontColor.flags = 0x3;
    oo.TextOption.FontColor.Color.sizeColorList = 1;
    oo.TextOption.FontColor.Color.ColorList[0] = {0x1, 1, 2, 3, "YCbCr"};
    oo.TextOption.FontColor.Transparent = {0, 2};
    oo.sizeImagePath = 1;
    strcpy(oo.ImagePath[0], "logo.png");
    onvif_MaskOptions &mo = m->MaskOptions;
    mo.MaxMasks = 4;
    mo.MaxPoints = 8;
    mo.sizeTypes = 2;
    strcpy(mo.Types[0], "Color");
    strcpy(mo.Types[1], "Pixelated");
    mo.Color.sizeColorspaceRange = 1;
    mo.Color.ColorspaceRange[0] = {{0, 1}, {0, 1}, {0, 1}, "YCbCr"};
    mo.RectangleOnly = 1;
    return m;
}

// Fills the records that are passed to writers directly as arguments and are not linked into the
// model. The order matters near the end: the holder copies from g_event, so the event has to be
// complete by then.
static void fill_arguments()
{
    // The text follows the POSIX time zone form: one hour ahead of UTC, with summer time from the
    // last Sunday in March to the last Sunday in October, ending at 03:00. The slash and commas
    // are part of the value.
    g_sdt = {0x1, 1, 1, "CET-1CEST,M3.5.0,M10.5.0/3"};
    g_uris = {0xF, "http://h/SystemLog", "http://h/AccessLog", "http://h/SupportInfo", "http://h/SystemBackup"};
    g_remote_user = {0x1, "remote", "hidden", 1};
    g_move_options = {0x7, 0x1, {0, 1}, {0, 1}, {-1, 1}, {0, 1}, {-1, 1}};
    g_imaging_status = {0x1, 0x1, 0.5f, 1, "motor <stuck>"};
    g_supported_metadata.count = 1;
    g_supported_metadata.entries[0].flags = 0x1;
    strcpy(g_supported_metadata.entries[0].Type, "tt:CellMotionEngine");
    strcpy(g_supported_metadata.entries[0].attr, "xmlns:tt=\"http://www.onvif.org/ver10/schema\"");
    g_supported_metadata.entries[0].SampleFrame = strdup("<tt:Frame UtcTime=\"2024-03-01T10:00:00Z\"></tt:Frame>");
    // The same record feeds several replies: the media ones take the whole struct, while
    // build_tr2_GetStreamUri_rly gets only the Uri text. The ampersand in the query therefore has
    // to be escaped on both routes.
    g_media_uri = {"rtsp://192.0.2.20:554/screenlive?w=1920&h=1080", 0, 0, 60};
    g_tour_options.AutoStart = 1;
    g_tour_options.StartingConditionFlags = 0x1F;
    g_tour_options.RecurringTimeMin = 1;
    g_tour_options.RecurringTimeMax = 10;
    g_tour_options.RecurringDurationMax = 3600;
    g_tour_options.PresetDetailFlags = 0x7;
    g_tour_options.sizePresetToken = 2;
    strcpy(g_tour_options.PresetToken[0], "Preset_1");
    strcpy(g_tour_options.PresetToken[1], "Preset_2");
    strcpy(g_tour_options.PanTiltSpaceURI, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace");
    g_tour_options.PanTiltXRange = g_tour_options.PanTiltYRange = {-1, 1};
    strcpy(g_tour_options.ZoomSpaceURI, "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace");
    g_tour_options.ZoomXRange = {0, 1};
    g_tour_options.StayTimeMax = 60;
    g_preset.flags = 0x1;
    strcpy(g_preset.Name, "Door");
    strcpy(g_preset.token, "Preset_1");
    g_preset.PTZPosition.flags = 0x3;
    g_preset.PTZPosition.PanTilt.x = 0.5f;
    g_preset.PTZPosition.Zoom.x = 0.25f;
    g_instances.sizeCodec = 2;
    g_instances.Codec[0] = {"H264", 2};
    g_instances.Codec[1] = {"JPEG", 1};
    g_instances.Total = 3;
    // The first node is filled in full and the second has only its encoding, with all flags clear.
    // One reply therefore contains a complete and a nearly empty set of options.
    g_ve2_options[0].next = &g_ve2_options[1];
    g_ve2_options[0].flags = 0x3F;
    strcpy(g_ve2_options[0].Encoding, "H264");
    g_ve2_options[0].QualityRange = {0, 100};
    g_ve2_options[0].ResolutionsAvailable[0] = {1920, 1080};
    g_ve2_options[0].BitrateRange = {64, 4096};
    strcpy(g_ve2_options[0].GovLengthRange, "1 60");
    g_ve2_options[0].MaxAnchorFrameDistance = 2;
    strcpy(g_ve2_options[0].FrameRatesSupported, "30 25 15");
    strcpy(g_ve2_options[0].ProfilesSupported, "Baseline Main High");
    strcpy(g_ve2_options[1].Encoding, "JPEG");

    strcpy(g_event.TopicDialect, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
    strcpy(g_event.Topic, "tns1:VideoSource/MotionAlarm");
    g_event.refcnt = 1000;   // never freed by the tests
    g_event.Message.flags = 0xF;
    // Seconds since the Unix epoch, the same moment as the UtcTime in the sample frame above. A
    // fixed value keeps this message's stored time independent of the clock, which matters because
    // check_writers compares repeated runs byte by byte.
    g_event.Message.UtcTime = 1709287200;
    g_event.Message.PropertyOperation = 2;
    static onvif_SimpleItem src = {nullptr, "Source", "VideoSource_1"};
    static onvif_SimpleItem data = {nullptr, "State", "true"};
    static onvif_SimpleItem key = {nullptr, "Id", "a&b"};
    // The cast only removes const from a string literal, because the member is a plain char
    // pointer. Nothing may modify or free this text, in contrast to the markup copied with strdup
    // in config.
    static onvif_ElementItem el = {nullptr, 0x1, "Box", (char *)"<tt:Rectangle bottom=\"1\" top=\"0\" />"};
    static onvif_ElementItem empty_el = {nullptr, 0, "Empty", nullptr};
    // The link is set here because empty_el is declared after el. The linked item has no flag and
    // no markup, so the event covers an element item without content right after one that has it.
    el.next = &empty_el;
    g_event.Message.Source.SimpleItem = &src;
    g_event.Message.Key.SimpleItem = &key;
    g_event.Message.Data.SimpleItem = &data;
    g_event.Message.Data.ElementItem = &el;
    g_holder.flags = 0x7;
    strcpy(g_holder.SubscriptionReference, "http://192.0.2.20:8000/event_service/1");
    strcpy(g_holder.TopicDialect, g_event.TopicDialect);
    strcpy(g_holder.Topic, g_event.Topic);
    strcpy(g_holder.ProducerReference, "http://192.0.2.20:8000/onvif/event_service");
    // Struct assignment copies the item pointers and not the items, so the event and the holder
    // share the same static lists. Times and flags are separate copies: a later change to
    // g_event.Message.flags does not reach the holder.
    g_holder.Message = g_event.Message;
    strcpy(g_pull_point.reference, "http://192.0.2.20:8000/event_service/0");
    g_pull_point.termination_interval = 600;
    g_pull_point.pull_point = 1;
}

// Prepares the globals and the model once per process; later calls return at once. Running it
// again would allocate new configuration nodes and markup copies. It has to finish before
// all_writers builds its list, since that code follows pointers such as m->v_src and m->va_cfg.
void load_fixture()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    // Service addresses come from the device core: this device answers at 127.0.0.1:8000.
    str_copy(g_onvif_cfg.server_ip, sizeof(g_onvif_cfg.server_ip), "127.0.0.1");
    g_onvif_rt.http_port = 8000;
    fill_network();
    build_model();
    fill_arguments();
}

// Returns a context that belongs to the calling thread and is refilled on every call. The pointer
// stays usable while the thread lives, but the next call on that thread overwrites the contents,
// so don't hold on to it in order to compare two contexts.
const onvif_codec_ctx *codec_ctx()
{
    thread_local onvif_codec_ctx ctx;
    ctx = onvif_codec_context(nullptr);
    return &ctx;
}

/*************************************************************************
 * Writer registry
 *************************************************************************/

template <typename F>
static writer_case rly(const char *name, F fn, const void *arg)
{
    // The closure stores the argument pointer and fetches the context only when it runs, so each
    // run gets a refreshed one. The false means that the output goes into the envelope's body
    // without a wrapper element.
    return {name, [fn, arg](char *b, int n) { return fn(codec_ctx(), b, n, arg); }, false};
}

// The record keeps its own type up to the writer call, so a record of the wrong type is a compile
// error. The reply helper above loses that check, because its argument arrives as a void pointer.
template <typename F, typename R>
static writer_case frag(const char *name, F fn, const R *rec)
{
    return {name, [fn, rec](char *b, int n) { return fn(b, n, rec); }, true};
}

// The writer's own name becomes the case name. Names can repeat, since some writers are registered
// with two different arguments; check_writers puts the index in front of the file name, so the
// files don't overwrite each other. The cast also accepts any argument type, so compare it by hand
// with what the writer reads.
#define RLY(fn, arg) rly(#fn, fn, (const void *)(arg))
#define FRAG(fn, rec) frag(#fn, fn, rec)

// Builds the registry on the first call and returns a reference to the same vector afterwards.
// load_fixture must come first because the entries dereference model pointers while the list is
// being built. For a new case, add an entry whose argument has static or fixture lifetime.
const std::vector<writer_case> &all_writers()
{
    load_fixture();
    static std::vector<writer_case> list;
    if (!list.empty())
        return list;
    onvif_model *m = onvif_get_model();
    // These values are passed by address and read only when a case runs, long after this function
    // has returned, so they have to be static. The request records below are static for the same
    // reason.
    static const int zero = 0, one = 1, category_all = 0, category_media = 5, svc_media2 = ONVIF_SVC_MEDIA2;
    static onvif_VideoSourceTokenRequest vs_req = {"VideoSource_1"};
    static onvif_TokenRequest storage_req = {"Storage_1"};
    // Two entries are filled and the other 98 are empty strings. The void pointer hides both
    // dimensions, so the compiler cannot tell if this layout and the one the writer reads drift
    // apart.
    static char removed[100][128] = {"onvif://www.onvif.org/name/a&b", "onvif://www.onvif.org/x"};
    // The 2 must match the size of g_dot11_nets, since only the pointer is passed on with it.
    static onvif_ScanAvailableDot11Networks_arg scan = {2, g_dot11_nets};
    static onvif_StartFirmwareUpgrade_arg fw = {"http://192.0.2.20:8000/FirmwareUpgrade", 5, 60};
    static onvif_StartSystemRestore_arg restore = {"http://192.0.2.20:8000/SystemRestore", 30};
    // This request leaves its first text empty and the one below fills it, so the two option
    // replies cover a request without that name and one with it. The second text must be the token
    // of the analytics configuration in the model.
    static onvif_GetRuleOptions_Request rule_opts = {"", "VideoAnalyticsToken_1"};
    static onvif_GetAnalyticsModuleOptions_Request mod_opts = {"tt:CellMotionDetector", "VideoAnalyticsToken_1"};
    // One request type serves three cases. With bit 0x1 the first text is a configuration token
    // here and an OSD token in the next record, while the mask request leaves the bit and both
    // texts empty.
    static onvif_GetOSDs_Request osds_req = {0x1, "VideoSourceToken_1", ""};
    static onvif_GetOSDs_Request osd2_req = {0x1, "OSD_2", ""};
    static onvif_GetOSDs_Request masks_req = {0, "", ""};
    // The flags say which texts are filled: 0x3 with both tokens, 0x1 with only the first in
    // aenc_req, and 0 with none in none_req. The tokens are those given in build_model, so
    // renaming one there means changing it here too.
    static onvif_ConfigurationRequest cfg_req = {0x3, "VideoSourceToken_1", "Profile_1"};
    static onvif_ConfigurationRequest none_req = {0, "", ""};
    static onvif_ConfigurationRequest aenc_req = {0x1, "AudioEncoderToken_1", ""};
    static onvif_GetPresetTour_Request tour_req = {"Profile_1", "PresetTour_1"};
    static onvif_GetProfilesRequest profiles_req = {0, "", 1, {"All"}};
    static onvif_PullMessages_arg pull = {-1, 10, 10};
    // The entries take their pointers now and the closures keep them, so relinking the model later
    // does not redirect a case. String literals are valid as arguments because they live for the
    // whole program. Each entry has to produce some output, since check_writers rejects an empty
    // result.
    list = {
        // Capabilities and service list
        RLY(build_tds_GetCapabilities_rly, &category_all), RLY(build_tds_GetCapabilities_rly, &category_media),
        RLY(build_tds_GetServices_rly, &one), RLY(build_tds_GetServices_rly, &zero),
        RLY(build_GetServiceCapabilities_rly, &svc_media2),
        // Device: network
        FRAG(build_tt_NetworkInterface, &g_ni), FRAG(build_tt_Dot11Configuration, &g_ni.Dot11[0]),
        FRAG(build_tt_Dot11AvailableNetworks, &g_dot11_nets[0]), FRAG(build_tds_NetworkProtocols, &g_protocols),
        FRAG(build_tt_DNSInformation, &g_dns), FRAG(build_tt_NTPInformation, &g_ntp),
        FRAG(build_tt_NetworkGateway, &g_gw), FRAG(build_tt_DynamicDNSInformation, &g_ddns),
        FRAG(build_tt_NetworkZeroConfiguration, &g_zero), FRAG(build_tt_IPAddressFilter, &g_filter),
        RLY(build_tds_SetNetworkInterfaces_rly, &one), RLY(build_tds_SetHostnameFromDHCP_rly, nullptr),
        RLY(build_tds_GetDot11Status_rly, &g_dot11_status), RLY(build_tds_ScanAvailableDot11Networks_rly, &scan),
        RLY(build_tds_SetHostname_rly, nullptr), RLY(build_tds_SetNetworkProtocols_rly, nullptr),
        RLY(build_tds_SetNetworkDefaultGateway_rly, nullptr), RLY(build_tds_SetDiscoveryMode_rly, nullptr),
        RLY(build_tds_SetDNS_rly, nullptr), RLY(build_tds_SetDynamicDNS_rly, nullptr), RLY(build_tds_SetNTP_rly, nullptr),
        RLY(build_tds_SetZeroConfiguration_rly, nullptr), RLY(build_tds_SetIPAddressFilter_rly, nullptr),
        RLY(build_tds_AddIPAddressFilter_rly, nullptr), RLY(build_tds_RemoveIPAddressFilter_rly, nullptr),
        // Device: system
        FRAG(build_tt_SystemDateTime, &g_sdt), FRAG(build_tds_StorageConfigurationData, &m->storage_cfg->Data),
        FRAG(build_tds_StorageConfiguration, &m->storage_cfg->Data), FRAG(build_tt_LocationEntity, &m->locations->Location),
        RLY(build_tds_GetScopes_rly, nullptr), RLY(build_tds_RemoveScopes_rly, removed),
        RLY(build_tds_GetSystemUris_rly, &g_uris), RLY(build_tds_GetSystemLog_rly, "boot <ok> & \"done\""),
        RLY(build_tds_StartFirmwareUpgrade_rly, &fw), RLY(build_tds_StartSystemRestore_rly, &restore),
        RLY(build_tds_GetRemoteUser_rly, &g_remote_user), RLY(build_tds_GetStorageConfiguration_rly, &storage_req),
        RLY(build_tds_CreateStorageConfiguration_rly, "Storage_2"), RLY(build_tds_GetGeoLocation_rly, nullptr),
        RLY(build_tds_SetSystemFactoryDefault_rly, nullptr), RLY(build_tds_SetSystemDateAndTime_rly, nullptr),
        RLY(build_tds_AddScopes_rly, nullptr), RLY(build_tds_SetScopes_rly, nullptr), RLY(build_tds_CreateUsers_rly, nullptr),
        RLY(build_tds_DeleteUsers_rly, nullptr), RLY(build_tds_SetUser_rly, nullptr), RLY(build_tds_SetRemoteUser_rly, nullptr),
        RLY(build_tds_SetHashingAlgorithm_rly, nullptr), RLY(build_tds_SetRelayOutputSettings_rly, nullptr),
        RLY(build_tds_SetRelayOutputState_rly, nullptr), RLY(build_tds_SetStorageConfiguration_rly, nullptr),
        RLY(build_tds_DeleteStorageConfiguration_rly, nullptr), RLY(build_tds_SetGeoLocation_rly, nullptr),
        RLY(build_tds_DeleteGeoLocation_rly, nullptr),
        // Events
        FRAG(build_tt_Message, &g_event.Message), FRAG(build_wsnt_NotificationMessage, &g_event),
        FRAG(build_wsnt_NotificationMessageHolderType, &g_holder), RLY(build_tev_GetEventProperties_rly, nullptr),
        RLY(build_wsnt_Subscribe_rly, &g_pull_point), RLY(build_wsnt_Renew_rly, &g_pull_point),
        RLY(build_tev_CreatePullPointSubscription_rly, &g_pull_point), RLY(build_tev_PullMessages_rly, &pull),
        RLY(build_wsnt_Unsubscribe_rly, nullptr), RLY(build_tev_SetSynchronizationPoint_rly, nullptr),
        // Imaging
        FRAG(build_tt_ImagingSettings20, &m->v_src->ImagingSettings), FRAG(build_tt_ImagingOptions20, &m->v_src->ImagingOptions),
        RLY(build_timg_GetImagingSettings_rly, &vs_req), RLY(build_timg_GetOptions_rly, &vs_req),
        RLY(build_timg_GetMoveOptions_rly, &g_move_options), RLY(build_timg_GetStatus_rly, &g_imaging_status),
        RLY(build_timg_GetPresets_rly, &vs_req), RLY(build_timg_GetCurrentPreset_rly, &vs_req),
        RLY(build_timg_SetImagingSettings_rly, nullptr), RLY(build_timg_Move_rly, nullptr), RLY(build_timg_Stop_rly, nullptr),
        RLY(build_timg_SetCurrentPreset_rly, nullptr),
        // Analytics
        FRAG(build_tt_ItemList, &m->va_cfg->Configuration.Rules->Parameters),
        FRAG(build_tt_AnalyticsModule, m->va_cfg->Configuration.AnalyticsModules),
        FRAG(build_tt_Rule, m->va_cfg->Configuration.Rules),
        FRAG(build_tt_VideoAnalyticsConfiguration, &m->va_cfg->Configuration),
        FRAG(build_tt_ItemListDescription, &m->va_cfg->SupportedRules.RuleDescription->Parameters),
        FRAG(build_tt_MessageDescription, &m->va_cfg->SupportedRules.RuleDescription->Messages->MessageDescription),
        FRAG(build_tt_ConfigDescription, m->va_cfg->SupportedRules.RuleDescription),
        RLY(build_tan_GetSupportedRules_rly, &m->va_cfg->SupportedRules),
        RLY(build_tan_GetRules_rly, m->va_cfg->Configuration.Rules),
        RLY(build_tan_GetAnalyticsModules_rly, m->va_cfg->Configuration.AnalyticsModules),
        RLY(build_tan_GetRuleOptions_rly, &rule_opts),
        RLY(build_tan_GetSupportedAnalyticsModules_rly, "VideoAnalyticsToken_1"),
        RLY(build_tan_GetAnalyticsModuleOptions_rly, &mod_opts),
        RLY(build_tan_GetSupportedMetadata_rly, &g_supported_metadata),
        RLY(build_tan_CreateRules_rly, nullptr), RLY(build_tan_DeleteRules_rly, nullptr), RLY(build_tan_ModifyRules_rly, nullptr),
        RLY(build_tan_CreateAnalyticsModules_rly, nullptr), RLY(build_tan_DeleteAnalyticsModules_rly, nullptr),
        RLY(build_tan_ModifyAnalyticsModules_rly, nullptr),
        // Media
        FRAG(build_tt_VideoEncoderConfiguration, &m->v_enc_cfg->Configuration),
        FRAG(build_tt_VideoEncoder2Configuration, &m->v_enc_cfg->Configuration),
        FRAG(build_tt_AudioEncoderConfiguration, &m->a_enc_cfg->Configuration),
        FRAG(build_tt_AudioEncoder2Configuration, &m->a_enc_cfg->Configuration),
        FRAG(build_tt_AudioOutputConfiguration, &m->a_out_cfg->Configuration),
        FRAG(build_tt_AudioOutputConfigurationOptions, &m->a_out_cfg->Options),
        FRAG(build_tt_MetadataConfiguration, &m->metadata_cfg->Configuration),
        FRAG(build_tt_OSDConfiguration, &m->OSDs->OSD), FRAG(build_trt_VideoSourceMode, &m->v_src->VideoSourceMode),
        FRAG(build_tt_Profile, m->profiles),
        RLY(build_trt_GetProfile_rly, "Profile_1"), RLY(build_trt_CreateProfile_rly, "Profile_2"),
        RLY(build_trt_GetStreamUri_rly, &g_media_uri), RLY(build_trt_GetSnapshotUri_rly, &g_media_uri),
        RLY(build_trt_GetOSDs_rly, &osds_req), RLY(build_trt_GetOSD_rly, "OSD_2"),
        RLY(build_trt_GetVideoSourceModes_rly, "VideoSource_1"),
        RLY(build_trt_GetCompatibleAudioOutputConfigurations_rly, "Profile_1"),
        RLY(build_trt_GetAudioOutputConfiguration_rly, "AudioOutputToken_1"),
        RLY(build_trt_GetVideoAnalyticsConfiguration_rly, "VideoAnalyticsToken_1"),
        RLY(build_trt_GetCompatibleVideoAnalyticsConfigurations_rly, "Profile_1"),
        RLY(build_trt_CreateOSD_rly, "OSD_3"), RLY(build_trt_SetVideoSourceMode_rly, &one),
        // Media options
        FRAG(build_tt_VideoSourceConfigurationOptions, &m->v_src_cfg->Options),
        FRAG(build_tt_RotateOptions, &m->v_src_cfg->Options.Rotate),
        FRAG(build_tt_JpegOptions, &m->v_enc_cfg->Options.JPEG), FRAG(build_tt_Mpeg4Options, &m->v_enc_cfg->Options.MPEG4),
        FRAG(build_tt_H264Options, &m->v_enc_cfg->Options.H264),
        FRAG(build_tt_MetadataConfigurationOptions, &m->MetadataConfigurationOptions),
        FRAG(build_tt_AudioSourceConfigurationOptions, m->a_src),
        FRAG(build_tt_AudioDecoderConfigurationOptions, &m->a_dec_cfg->Options),
        RLY(build_trt_GetVideoSourceConfigurationOptions_rly, &cfg_req),
        RLY(build_trt_GetVideoEncoderConfigurationOptions_rly, &m->v_enc_cfg->Options),
        RLY(build_trt_GetMetadataConfigurationOptions_rly, &cfg_req),
        RLY(build_trt_GetAudioSourceConfigurationOptions_rly, &none_req),
        RLY(build_trt_GetAudioEncoderConfigurationOptions_rly, &aenc_req),
        RLY(build_trt_GetAudioDecoderConfigurationOptions_rly, &none_req),
        RLY(build_trt_GetAudioOutputConfigurationOptions_rly, &none_req),
        RLY(build_trt_GetOSDOptions_rly, nullptr),
        // PTZ
        FRAG(build_tt_PTZSpaces, &m->ptz_node->PTZNode.SupportedPTZSpaces), FRAG(build_tt_PTZNode, &m->ptz_node->PTZNode),
        FRAG(build_tt_PTZConfiguration, &m->ptz_cfg->Configuration), FRAG(build_tt_PTZPreset, &g_preset),
        FRAG(build_tt_PTZPresetTourPresetDetail, &m->profiles->PresetTours->PresetTour.TourSpot->Spot),
        FRAG(build_tt_PTZPresetTourSpot, &m->profiles->PresetTours->PresetTour.TourSpot->Spot),
        FRAG(build_tt_PresetTour, &m->profiles->PresetTours->PresetTour),
        FRAG(build_tt_PTZPresetTourStartingConditionOptions, &g_tour_options),
        FRAG(build_tt_PTZPresetTourPresetDetailOptions, &g_tour_options),
        FRAG(build_tt_PTZPresetTourOptions, &g_tour_options),
        RLY(build_tptz_GetCompatibleConfigurations_rly, "Profile_1"), RLY(build_tptz_GetConfigurationOptions_rly, "PTZToken_1"),
        RLY(build_tptz_GetStatus_rly, "Profile_1"), RLY(build_tptz_GetPresetTours_rly, "Profile_1"),
        RLY(build_tptz_GetPresetTour_rly, &tour_req), RLY(build_tptz_GetPresetTourOptions_rly, &g_tour_options),
        RLY(build_tptz_SetPreset_rly, "Preset_1"), RLY(build_tptz_CreatePresetTour_rly, "PresetTour_2"),
        RLY(build_tptz_SendAuxiliaryCommand_rly, "tt:Wiper|On"),
        // Media2
        FRAG(build_tt_ColorOptions, &m->MaskOptions.Color),
        FRAG(build_tt_OSDColorOptions, &m->OSDConfigurationOptions.TextOption.FontColor),
        FRAG(build_tt_OSDTextOptions, &m->OSDConfigurationOptions.TextOption), FRAG(build_tr2_Mask, &m->masks->Mask),
        FRAG(build_tt_AudioEncoder2ConfigurationOptions, m->a_enc_cfg->Options),
        RLY(build_tr2_GetProfiles_rly, &profiles_req),
        RLY(build_tr2_GetVideoSourceConfigurations_rly, &none_req), RLY(build_tr2_GetVideoEncoderConfigurations_rly, &none_req),
        RLY(build_tr2_GetAudioEncoderConfigurations_rly, &none_req), RLY(build_tr2_GetAudioSourceConfigurations_rly, &none_req),
        RLY(build_tr2_GetAudioDecoderConfigurations_rly, &none_req), RLY(build_tr2_GetAudioOutputConfigurations_rly, &none_req),
        RLY(build_tr2_GetMetadataConfigurations_rly, &none_req), RLY(build_tr2_GetAnalyticsConfigurations_rly, &none_req),
        RLY(build_tr2_GetVideoSourceConfigurationOptions_rly, &none_req),
        RLY(build_tr2_GetVideoEncoderConfigurationOptions_rly, &g_ve2_options[0]),
        RLY(build_tr2_GetMetadataConfigurationOptions_rly, &none_req),
        RLY(build_tr2_GetAudioSourceConfigurationOptions_rly, &none_req),
        RLY(build_tr2_GetAudioEncoderConfigurationOptions_rly, &none_req),
        RLY(build_tr2_GetAudioDecoderConfigurationOptions_rly, &none_req),
        RLY(build_tr2_GetAudioOutputConfigurationOptions_rly, &none_req),
        RLY(build_tr2_GetVideoEncoderInstances_rly, &g_instances), RLY(build_tr2_GetStreamUri_rly, g_media_uri.Uri),
        RLY(build_tr2_GetVideoSourceModes_rly, "VideoSource_1"), RLY(build_tr2_GetOSDOptions_rly, nullptr),
        RLY(build_tr2_GetOSDs_rly, &osd2_req), RLY(build_tr2_GetMasks_rly, &masks_req), RLY(build_tr2_GetMaskOptions_rly, nullptr),
        RLY(build_tr2_CreateProfile_rly, "Profile_3"), RLY(build_tr2_SetVideoSourceMode_rly, &zero),
        RLY(build_tr2_GetSnapshotUri_rly, "http://192.0.2.20:8000/snapshot/Profile_1"),
        RLY(build_tr2_CreateOSD_rly, "OSD_3"), RLY(build_tr2_CreateMask_rly, "Mask_2"),
    };
    // The constant writers of the media, PTZ and media2 services, listed once in their header.
#define CONST_RLY(fn) list.push_back(RLY(fn, "Token_x"));
    // The header macros apply CONST_RLY to each writer they list, so a writer added there is
    // registered without a change here. CONST_RLY ends in its own semicolon, which is why this
    // line has none. Every such writer gets the same placeholder token as its argument.
    ONVIF_MEDIA_CONST_RLYS(CONST_RLY)
    ONVIF_PTZ_CONST_RLYS(CONST_RLY)
    return list;
}

/*************************************************************************
 * Helpers
 *************************************************************************/

std::string write_fn(const std::function<int(char *, int)> &fn)
{
    // 256 KiB on the heap is the room for the reference output, from which check_writers then
    // takes the exact length. A writer whose reply needs more must have this raised.
    std::vector<char> buf(256 * 1024);
    int n = fn(buf.data(), (int)buf.size());
    EXPECT_GE(n, 0);
    // The length comes from the return value and not from a terminator. On a negative result the
    // expectation above records the failure without stopping the test, and the empty string keeps
    // the negative number from being used as a length.
    return n >= 0 ? std::string(buf.data(), n) : std::string();
}

// Gives the output of one case with ample room. check_writers uses it as the reference, then
// repeats the run with every shorter size and with the exact one.
std::string write(const writer_case &w)
{
    return write_fn(w.run);
}

std::string envelope(const std::string &body, bool fragment)
{
    std::string s = ONVIF_ENVELOPE_START;
    s += "<s:Body>\r\n";
    // The plus signs bind tighter than the conditional, so the wrapper is added only for a
    // fragment. It gives a fragment one enclosing element whatever the writer emits. The name
    // needs no schema entry, because xmllint is run without a schema and so checks only the form
    // of the document.
    s += fragment ? "<tt:Fragment>" + body + "</tt:Fragment>" : body;
    s += "</s:Body>\r\n</s:Envelope>\r\n";
    return s;
}

// Feeds the text to xmllint through standard input, which the dash selects, and returns an empty
// string for success.
std::string xmllint(const std::string &xml)
{
    auto r = oztest::run({"xmllint", "--noout", "-"}, xml);
    // The fixed message covers a failure that prints nothing; without it, such a failure would
    // return an empty string and look like success. With exit code 0 any printed warnings are
    // dropped, whereas check_writers also requires the error output to be empty.
    return r.exit_code == 0 ? std::string() : (r.err.empty() ? std::string("xmllint failed") : r.err);
}

// Copies the text into a buffer owned by the object, because the parser takes a writable pointer
// and the caller's string is const.
doc::doc(const std::string &xml) : buf(xml.begin(), xml.end())
{
    // The terminator goes in before the parse, since growing the vector may move its storage and
    // the pointer is taken afterwards. It is not part of the length passed on: for 10 characters
    // the buffer holds 11 bytes and the parser is told 10.
    buf.push_back('\0');
    root = xxx_zxml_parse(buf.data(), (int)xml.size());
}

doc::~doc()
{
    // A destructor's body runs before the members are destroyed, so the buffer still exists while
    // the tree is freed. That order matters if nodes refer to text in it.
    xml_node_free(root);
}

// Accepts both a full envelope and a bare element. With a Body the result is its first child, or
// null if it is empty; without one it is the root itself, and null if there is no root. The node
// belongs to the tree, so it must not be used after the doc is gone.
XML_NODE *doc::body_child() const
{
    XML_NODE *body = root ? xml_node_get(root, "Body") : nullptr;
    return body ? body->f_child : root;
}

} // namespace schema_test
