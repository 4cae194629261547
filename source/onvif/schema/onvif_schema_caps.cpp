// Capabilities and service list: GetCapabilities, GetServices,
// GetServiceCapabilities and the Capabilities element of each service.
// The attribute lists of the service capability elements are tables read by
// one writer; the few irregular parts are written by hand.

#include "onvif/schema/onvif_schema_engine.h"

#include <stddef.h>
#include <string.h>

#include "foundation/str_util.h"

/*************************************************************************
 * Attribute tables
 *************************************************************************/

enum cap_kind : char {
    // The kind says how the bytes of the member are read as well as how they are printed. CA_BOOL,
    // CA_INT and CA_DUR read an int, CA_F1 reads a float, and CA_TEXT and CA_OPT read characters
    // stored inside the record.
    CA_BOOL = 'b',
    CA_INT = 'i',
    CA_TEXT = 's',      // always written
    CA_OPT = 'o',       // written when not empty
    CA_F1 = 'f',        // "%0.1f"
    CA_DUR = 'd',       // "PT%dS"
};

// One row describes one XML attribute: its name, its kind and where the member sits in the record.
// The struct type is not kept, so a table is only valid for the record type its rows were built
// from.
struct cap_attr {
    const char *name;
    char kind;
    // Sixteen bits limit the tables to members in the first 65536 bytes of a record. The macros
    // cast the offset, so a member at 65540 would be stored as 4 and a different field would be
    // read without a compile error.
    uint16_t off;
};

// The row macros take the struct, the XML name and the member separately because some XML names
// are not C identifiers, such as "TLS1.0" for TLS10 and "X.509Token" for X509Token. The macro
// picked must fit the member's type, since offsetof carries no type that the compiler could check.
#define CB(T, name, m) { name, CA_BOOL, (uint16_t)offsetof(T, m) }
#define CI(T, name, m) { name, CA_INT, (uint16_t)offsetof(T, m) }
#define CS(T, name, m) { name, CA_TEXT, (uint16_t)offsetof(T, m) }
#define CO(T, name, m) { name, CA_OPT, (uint16_t)offsetof(T, m) }
#define CF(T, name, m) { name, CA_F1, (uint16_t)offsetof(T, m) }
#define CD(T, name, m) { name, CA_DUR, (uint16_t)offsetof(T, m) }
// A null name ends a table. The loops over these tables have no length to go by, so a table
// without this last row would be read past its end.
#define CEND { nullptr, 0, 0 }

// Writes the attributes in table order into a start tag the caller has already opened, and leaves
// the tag open. Callers can therefore chain several tables and put hand-written attributes between
// them before they close the tag.
static void cap_attrs(soap_out *o, const void *rec, const cap_attr *tab)
{
    const char *base = (const char *)rec;
    for (const cap_attr *a = tab; a->name; a++) {
        // The address of the member is itself used as the string for text kinds. Such members must
        // be character arrays inside the record; with a char pointer member, the bytes of the
        // pointer would be printed.
        const void *m = base + a->off;
        switch (a->kind) {
        // Flags are stored as int, so the full int is read here. A one-byte bool member would make
        // this read its neighbours as well.
        case CA_BOOL: so_attr_bool(o, a->name, *(const int *)m); break;
        case CA_INT: so_attr_int(o, a->name, *(const int *)m); break;
        case CA_TEXT: so_attr(o, a->name, (const char *)m); break;
        case CA_OPT:
            // An empty string drops the whole attribute, name included. CA_TEXT differs in that it
            // writes the attribute with an empty value.
            if (((const char *)m)[0])
                so_attr(o, a->name, (const char *)m);
            break;
        case CA_F1: so_attr_float(o, a->name, "%0.1f", *(const float *)m); break;
        // The member holds whole seconds, so 5 becomes PT5S. The format brings its own leading
        // space, which separates it from the tag name or the attribute before it.
        case CA_DUR: so_fmt(o, " %s=\"PT%dS\"", a->name, *(const int *)m); break;
        }
    }
}

// <tag attrs... />
static void cap_empty_elem(soap_out *o, const char *tag, const void *rec, const cap_attr *tab)
{
    // The tag is left open here so that cap_attrs can add to it. The same record may be passed
    // again with another table, which is how one struct is spread over several sibling elements.
    so_fmt(o, "<%s", tag);
    cap_attrs(o, rec, tab);
    so_raw(o, " />");
}

typedef onvif_DeviceCapabilities DC;
// Most rows here are flags, but Dot1XConfigurations and NTP are numbers, so they use CI. Changing
// them to CB would reduce a count to true or false.
static const cap_attr g_tds_network[] = {
    CB(DC, "IPFilter", IPFilter), CB(DC, "ZeroConfiguration", ZeroConfiguration),
    CB(DC, "IPVersion6", IPVersion6), CB(DC, "DynDNS", DynDNS),
    CB(DC, "Dot11Configuration", Dot11Configuration), CI(DC, "Dot1XConfigurations", Dot1XConfigurations),
    CB(DC, "HostnameFromDHCP", HostnameFromDHCP), CI(DC, "NTP", NTP), CB(DC, "DHCPv6", DHCPv6), CEND};
// HashingAlgorithms is written even when empty, while SecurityPolicies disappears when empty. The
// difference lies only in CS against CO.
static const cap_attr g_tds_security[] = {
    CB(DC, "TLS1.0", TLS10), CB(DC, "TLS1.1", TLS11), CB(DC, "TLS1.2", TLS12),
    CB(DC, "OnboardKeyGeneration", OnboardKeyGeneration), CB(DC, "AccessPolicyConfig", AccessPolicyConfig),
    CB(DC, "DefaultAccessPolicy", DefaultAccessPolicy), CB(DC, "Dot1X", Dot1X),
    CB(DC, "RemoteUserHandling", RemoteUserHandling), CB(DC, "X.509Token", X509Token),
    CB(DC, "SAMLToken", SAMLToken), CB(DC, "KerberosToken", KerberosToken),
    CB(DC, "UsernameToken", UsernameToken), CB(DC, "HttpDigest", HttpDigest), CB(DC, "RELToken", RELToken),
    CB(DC, "JsonWebToken", JsonWebToken), CI(DC, "SupportedEAPMethods", SupportedEAPMethods),
    CI(DC, "MaxUsers", MaxUsers), CI(DC, "MaxUserNameLength", MaxUserNameLength),
    CI(DC, "MaxPasswordLength", MaxPasswordLength), CS(DC, "HashingAlgorithms", HashingAlgorithms),
    CO(DC, "SecurityPolicies", SecurityPolicies), CEND};
// AutoGeo and StorageTypesSupported are written even when empty; Addons and HardwareType are left
// out when they have no text.
static const cap_attr g_tds_system[] = {
    CB(DC, "DiscoveryResolve", DiscoveryResolve), CB(DC, "DiscoveryBye", DiscoveryBye),
    CB(DC, "RemoteDiscovery", RemoteDiscovery), CB(DC, "SystemBackup", SystemBackup),
    CB(DC, "SystemLogging", SystemLogging), CB(DC, "FirmwareUpgrade", FirmwareUpgrade),
    CB(DC, "HttpFirmwareUpgrade", HttpFirmwareUpgrade), CB(DC, "HttpSystemBackup", HttpSystemBackup),
    CB(DC, "HttpSystemLogging", HttpSystemLogging), CB(DC, "HttpSupportInformation", HttpSupportInformation),
    CB(DC, "StorageConfiguration", StorageConfiguration), CI(DC, "MaxStorageConfigurations", MaxStorageConfigurations),
    CI(DC, "GeoLocationEntries", GeoLocationEntries), CS(DC, "AutoGeo", AutoGeo),
    CS(DC, "StorageTypesSupported", StorageTypesSupported), CB(DC, "DiscoveryNotSupported", DiscoveryNotSupported),
    CB(DC, "NetworkConfigNotSupported", NetworkConfigNotSupported),
    CB(DC, "UserConfigNotSupported", UserConfigNotSupported), CO(DC, "Addons", Addons),
    CO(DC, "HardwareType", HardwareType), CEND};

typedef onvif_EventCapabilities EC;
// The event attributes are split into this table and g_tev_tail because the broker attributes,
// which are conditional, are written between the two.
static const cap_attr g_tev[] = {
    CB(EC, "WSSubscriptionPolicySupport", WSSubscriptionPolicySupport),
    CB(EC, "WSPullPointSupport", WSPullPointSupport),
    CB(EC, "WSPausableSubscriptionManagerInterfaceSupport", WSPausableSubscriptionManagerInterfaceSupport),
    CI(EC, "MaxNotificationProducers", MaxNotificationProducers), CI(EC, "MaxPullPoints", MaxPullPoints),
    CB(EC, "PersistentNotificationStorage", PersistentNotificationStorage), CEND};
static const cap_attr g_tev_tail[] = {CB(EC, "MetadataOverMQTT", MetadataOverMQTT), CEND};

typedef onvif_MediaCapabilities MC;
static const cap_attr g_trt[] = {
    CB(MC, "SnapshotUri", SnapshotUri), CB(MC, "Rotation", Rotation), CB(MC, "VideoSourceMode", VideoSourceMode),
    CB(MC, "OSD", OSD), CB(MC, "TemporaryOSDText", TemporaryOSDText), CB(MC, "EXICompression", EXICompression), CEND};
// The media record feeds three elements: g_trt gives the attributes of the outer element, this
// table and g_trt_streaming those of its two children. A new row has to go into the table of the
// element it belongs to.
static const cap_attr g_trt_profile[] = {CI(MC, "MaximumNumberOfProfiles", MaximumNumberOfProfiles), CEND};
static const cap_attr g_trt_streaming[] = {
    CB(MC, "RTPMulticast", RTPMulticast), CB(MC, "RTP_TCP", RTP_TCP), CB(MC, "RTP_RTSP_TCP", RTP_RTSP_TCP),
    CB(MC, "NonAggregateControl", NonAggregateControl), CB(MC, "NoRTSPStreaming", NoRTSPStreaming), CEND};

typedef onvif_PTZCapabilities PC;
// MoveAndTrack is text and is left out when empty, unlike the flags before it, which are written
// as false when unset.
static const cap_attr g_tptz[] = {
    CB(PC, "EFlip", EFlip), CB(PC, "Reverse", Reverse),
    CB(PC, "GetCompatibleConfigurations", GetCompatibleConfigurations), CB(PC, "MoveStatus", MoveStatus),
    CB(PC, "StatusPosition", StatusPosition), CO(PC, "MoveAndTrack", MoveAndTrack), CEND};

typedef onvif_AnalyticsCapabilities AC;
static const cap_attr g_tan[] = {
    CB(AC, "RuleSupport", RuleSupport), CB(AC, "AnalyticsModuleSupport", AnalyticsModuleSupport),
    CB(AC, "CellBasedSceneDescriptionSupported", CellBasedSceneDescriptionSupported),
    CB(AC, "RuleOptionsSupported", RuleOptionsSupported),
    CB(AC, "AnalyticsModuleOptionsSupported", AnalyticsModuleOptionsSupported),
    CB(AC, "SupportedMetadata", SupportedMetadata), CS(AC, "ImageSendingType", ImageSendingType), CEND};

typedef onvif_ImagingCapabilities IC;
static const cap_attr g_timg[] = {
    CB(IC, "ImageStabilization", ImageStabilization), CB(IC, "Presets", Presets),
    CB(IC, "AdaptablePreset", AdaptablePreset), CEND};

typedef onvif_RecordingCapabilities RC;
// The head and tail are separate because build_trc_Capabilities puts the Encoding list between
// them. The order of the rows is the order of the attributes in the output.
static const cap_attr g_trc_head[] = {
    CB(RC, "DynamicRecordings", DynamicRecordings), CB(RC, "DynamicTracks", DynamicTracks), CEND};
// The two rates are floats printed with one decimal, so 25 becomes 25.0. The two event limits are
// whole seconds written as durations, so a limit of 10 becomes PT10S.
static const cap_attr g_trc_tail[] = {
    CF(RC, "MaxRate", MaxRate), CF(RC, "MaxTotalRate", MaxTotalRate), CI(RC, "MaxRecordings", MaxRecordings),
    CI(RC, "MaxRecordingJobs", MaxRecordingJobs), CB(RC, "Options", Options),
    CB(RC, "MetadataRecording", MetadataRecording), CS(RC, "SupportedExportFileFormats", SupportedExportFileFormats),
    CB(RC, "EventRecording", EventRecording), CD(RC, "BeforeEventLimit", BeforeEventLimit),
    CD(RC, "AfterEventLimit", AfterEventLimit), CO(RC, "SupportedTargetFormats", SupportedTargetFormats), CEND};

typedef onvif_SearchCapabilities SC;
static const cap_attr g_tse[] = {
    CB(SC, "MetadataSearch", MetadataSearch), CB(SC, "GeneralStartEvents", GeneralStartEvents), CEND};

typedef onvif_ReplayCapabilities RPC;
static const cap_attr g_trp_head[] = {CB(RPC, "ReversePlayback", ReversePlayback), CEND};
// RTSPWebSocketUri is a CS row here, so the attribute appears even when the stored text is empty.
// The media2 table uses CO for its attribute of the same name.
static const cap_attr g_trp_tail[] = {
    CB(RPC, "RTP_RTSP_TCP", RTP_RTSP_TCP), CS(RPC, "RTSPWebSocketUri", RTSPWebSocketUri), CEND};

typedef onvif_AccessControlCapabilities TAC;
static const cap_attr g_tac[] = {
    CI(TAC, "MaxLimit", MaxLimit), CI(TAC, "MaxAccessPoints", MaxAccessPoints), CI(TAC, "MaxAreas", MaxAreas),
    CB(TAC, "ClientSuppliedTokenSupported", ClientSuppliedTokenSupported),
    CB(TAC, "AccessPointManagementSupported", AccessPointManagementSupported),
    CB(TAC, "AreaManagementSupported", AreaManagementSupported), CEND};

typedef onvif_DoorControlCapabilities TDC;
static const cap_attr g_tdc[] = {
    CI(TDC, "MaxLimit", MaxLimit), CI(TDC, "MaxDoors", MaxDoors),
    CB(TDC, "ClientSuppliedTokenSupported", ClientSuppliedTokenSupported),
    CB(TDC, "DoorManagementSupported", DoorManagementSupported), CEND};

typedef onvif_DeviceIOCapabilities DIO;
static const cap_attr g_tmd[] = {
    CI(DIO, "VideoSources", VideoSources), CI(DIO, "VideoOutputs", VideoOutputs),
    CI(DIO, "AudioSources", AudioSources), CI(DIO, "AudioOutputs", AudioOutputs),
    CI(DIO, "RelayOutputs", RelayOutputs), CI(DIO, "SerialPorts", SerialPorts),
    CI(DIO, "DigitalInputs", DigitalInputs), CB(DIO, "DigitalInputOptions", DigitalInputOptions), CEND};

typedef onvif_Media2Capabilities M2;
static const cap_attr g_tr2[] = {
    CB(M2, "SnapshotUri", SnapshotUri), CB(M2, "Rotation", Rotation), CB(M2, "VideoSourceMode", VideoSourceMode),
    CB(M2, "OSD", OSD), CB(M2, "TemporaryOSDText", TemporaryOSDText), CB(M2, "Mask", Mask),
    CB(M2, "SourceMask", SourceMask), CEND};
static const cap_attr g_tr2_profile[] = {
    CI(M2, "MaximumNumberOfProfiles", MaximumNumberOfProfiles),
    CS(M2, "ConfigurationsSupported", ConfigurationsSupported), CEND};
// RTSPWebSocketUri has to stay a CO row. service_caps empties the field when it cannot build a
// full address, and the attribute then drops out instead of being sent blank.
static const cap_attr g_tr2_streaming[] = {
    CB(M2, "RTSPStreaming", RTSPStreaming), CB(M2, "RTPMulticast", RTPMulticast),
    CB(M2, "RTP_RTSP_TCP", RTP_RTSP_TCP), CB(M2, "NonAggregateControl", NonAggregateControl),
    CO(M2, "RTSPWebSocketUri", RTSPWebSocketUri), CB(M2, "AutoStartMulticast", AutoStartMulticast),
    CB(M2, "SecureRTSPStreaming", SecureRTSPStreaming), CEND};
static const cap_attr g_tr2_signing[] = {CB(M2, "MediaSigningSupported", MediaSigningSupported), CEND};

typedef onvif_ThermalCapabilities TH;
static const cap_attr g_tth[] = {CB(TH, "Radiometry", Radiometry), CEND};

typedef onvif_CredentialCapabilities CR;
// Limits are CI rows and support flags are CB rows. The suspension duration is already text in the
// record, so it is copied out as it stands and not formatted from seconds as a CD row would be.
static const cap_attr g_tcr[] = {
    CI(CR, "MaxLimit", MaxLimit), CB(CR, "CredentialValiditySupported", CredentialValiditySupported),
    CB(CR, "CredentialAccessProfileValiditySupported", CredentialAccessProfileValiditySupported),
    CB(CR, "ValiditySupportsTimeValue", ValiditySupportsTimeValue), CI(CR, "MaxCredentials", MaxCredentials),
    CI(CR, "MaxAccessProfilesPerCredential", MaxAccessProfilesPerCredential),
    CB(CR, "ResetAntipassbackSupported", ResetAntipassbackSupported),
    CB(CR, "ClientSuppliedTokenSupported", ClientSuppliedTokenSupported),
    CS(CR, "DefaultCredentialSuspensionDuration", DefaultCredentialSuspensionDuration),
    CI(CR, "MaxWhitelistedItems", MaxWhitelistedItems), CI(CR, "MaxBlacklistedItems", MaxBlacklistedItems), CEND};

typedef onvif_AccessRulesCapabilities AR;
static const cap_attr g_tar[] = {
    CI(AR, "MaxLimit", MaxLimit), CI(AR, "MaxAccessProfiles", MaxAccessProfiles),
    CI(AR, "MaxAccessPoliciesPerAccessProfile", MaxAccessPoliciesPerAccessProfile),
    CB(AR, "MultipleSchedulesPerAccessPointSupported", MultipleSchedulesPerAccessPointSupported),
    CB(AR, "ClientSuppliedTokenSupported", ClientSuppliedTokenSupported), CEND};

typedef onvif_ScheduleCapabilities SCH;
static const cap_attr g_tsc[] = {
    CI(SCH, "MaxLimit", MaxLimit), CI(SCH, "MaxSchedules", MaxSchedules),
    CI(SCH, "MaxTimePeriodsPerDay", MaxTimePeriodsPerDay), CI(SCH, "MaxSpecialDayGroups", MaxSpecialDayGroups),
    CI(SCH, "MaxDaysInSpecialDayGroup", MaxDaysInSpecialDayGroup),
    CI(SCH, "MaxSpecialDaysSchedules", MaxSpecialDaysSchedules),
    CB(SCH, "ExtendedRecurrenceSupported", ExtendedRecurrenceSupported),
    CB(SCH, "SpecialDaysSupported", SpecialDaysSupported),
    CB(SCH, "StateReportingSupported", StateReportingSupported),
    CB(SCH, "ClientSuppliedTokenSupported", ClientSuppliedTokenSupported), CEND};

typedef onvif_ReceiverCapabilities RV;
static const cap_attr g_trv[] = {
    CB(RV, "RTP_Multicast", RTP_Multicast), CB(RV, "RTP_TCP", RTP_TCP), CB(RV, "RTP_RTSP_TCP", RTP_RTSP_TCP),
    CI(RV, "SupportedReceivers", SupportedReceivers), CI(RV, "MaximumRTSPURILength", MaximumRTSPURILength), CEND};

typedef onvif_SecurityCapabilities AS;
// The keystore attributes are cut into four tables at the points where
// build_tas_KeystoreCapabilities inserts attributes that depend on KeystoreFlags. Moving a row
// from one table to another changes its place in the output, not whether it is written.
static const cap_attr g_tas_ks1[] = {
    CI(AS, "MaximumNumberOfKeys", MaximumNumberOfKeys), CI(AS, "MaximumNumberOfCertificates", MaximumNumberOfCertificates),
    CI(AS, "MaximumNumberOfCertificationPaths", MaximumNumberOfCertificationPaths),
    CB(AS, "SetCertPath", SetCertPath), CB(AS, "RSAKeyPairGeneration", RSAKeyPairGeneration),
    CB(AS, "ECCKeyPairGeneration", ECCKeyPairGeneration), CEND};
static const cap_attr g_tas_ks2[] = {
    CB(AS, "PKCS10ExternalCertificationWithRSA", PKCS10ExternalCertificationWithRSA), CB(AS, "PKCS10", PKCS10),
    CB(AS, "SelfSignedCertificateCreationWithRSA", SelfSignedCertificateCreationWithRSA),
    CB(AS, "SelfSignedCertificateCreation", SelfSignedCertificateCreation), CEND};
static const cap_attr g_tas_ks3[] = {
    CI(AS, "MaximumNumberOfPassphrases", MaximumNumberOfPassphrases),
    CB(AS, "PKCS8RSAKeyPairUpload", PKCS8RSAKeyPairUpload), CB(AS, "PKCS8", PKCS8),
    CB(AS, "PKCS12CertificateWithRSAPrivateKeyUpload", PKCS12CertificateWithRSAPrivateKeyUpload),
    CB(AS, "PKCS12", PKCS12), CEND};
static const cap_attr g_tas_ks4[] = {
    CI(AS, "MaximumNumberOfCRLs", MaximumNumberOfCRLs),
    CI(AS, "MaximumNumberOfCertificationPathValidationPolicies", MaximumNumberOfCertificationPathValidationPolicies),
    CB(AS, "EnforceTLSWebClientAuthExtKeyUsage", EnforceTLSWebClientAuthExtKeyUsage),
    CB(AS, "NoPrivateKeySharing", NoPrivateKeySharing), CEND};
// This table and the three after it read the same security record as the keystore tables. Each
// fills one sibling element in build_tas_Capabilities.
static const cap_attr g_tas_tls[] = {
    CO(AS, "TLSServerSupported", TLSServerSupported), CB(AS, "EnabledVersionsSupported", EnabledVersionsSupported),
    CI(AS, "MaximumNumberOfTLSCertificationPaths", MaximumNumberOfTLSCertificationPaths),
    CB(AS, "TLSClientAuthSupported", TLSClientAuthSupported), CB(AS, "CnMapsToUserSupported", CnMapsToUserSupported),
    CI(AS, "MaximumNumberOfTLSCertificationPathValidationPolicies", MaximumNumberOfTLSCertificationPathValidationPolicies),
    CEND};
static const cap_attr g_tas_dot1x[] = {
    CI(AS, "MaximumNumberOfDot1XConfigurations", MaximumNumberOfDot1XConfigurations),
    CO(AS, "Dot1XMethods", Dot1XMethods), CEND};
static const cap_attr g_tas_authz[] = {
    CI(AS, "MaxConfigurations", MaxConfigurations), CO(AS, "ConfigurationTypesSupported", ConfigurationTypesSupported),
    CO(AS, "ClientAuthenticationMethodsSupported", ClientAuthenticationMethodsSupported), CEND};
static const cap_attr g_tas_signing[] = {
    CB(AS, "MediaSigningSupported", MediaSigningSupported),
    CB(AS, "UserMediaSigningKeySupported", UserMediaSigningKeySupported), CEND};

/*************************************************************************
 * Service capability elements
 *************************************************************************/

int build_tds_DeviceServiceCapabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    // The three tables all hold offsets into the device record, so this one pointer serves the
    // Network, Security and System elements.
    const DC *c = &caps->device;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:Capabilities>");
    cap_empty_elem(&o, "tds:Network", c, g_tds_network);
    cap_empty_elem(&o, "tds:Security", c, g_tds_security);
    cap_empty_elem(&o, "tds:System", c, g_tds_system);
    // The commands form one space-separated attribute value. A space follows each of them, so the
    // commands A and B give "A B " with a trailing space, and no commands give an empty attribute.
    so_raw(&o, "<tds:Misc AuxiliaryCommands=\"");
    // The second limit stops the loop after ten entries whatever count the record claims. The
    // other lists of the device record are read with the same limit.
    for (int i = 0; i < c->sizeAuxiliaryCommands && i < 10; i++) {
        // The command is free text from the model placed inside an attribute value, so it goes
        // through so_text, whereas the fixed separators use so_raw.
        so_text(&o, c->AuxiliaryCommands[i]);
        so_raw(&o, " ");
    }
    so_raw(&o, "\" /></tds:Capabilities>");
    return so_end(&o);
}

int build_tev_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    const EC *c = &caps->events;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tev:Capabilities");
    cap_attrs(&o, c, g_tev);
    // The protocol text decides for both attributes. When it is empty, MaxEventBrokers is left out
    // too, even if the record holds a number above zero.
    if (c->EventBrokerProtocols[0]) {
        so_attr(&o, "EventBrokerProtocols", c->EventBrokerProtocols);
        so_attr_int(&o, "MaxEventBrokers", c->MaxEventBrokers);
    }
    cap_attrs(&o, c, g_tev_tail);
    so_raw(&o, "></tev:Capabilities>");
    return so_end(&o);
}

int build_trt_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    // The start tag is closed by hand below instead of with cap_empty_elem, because this element
    // has both attributes and children.
    const MC *c = &caps->media;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:Capabilities");
    cap_attrs(&o, c, g_trt);
    so_raw(&o, ">");
    cap_empty_elem(&o, "trt:ProfileCapabilities", c, g_trt_profile);
    cap_empty_elem(&o, "trt:StreamingCapabilities", c, g_trt_streaming);
    so_raw(&o, "</trt:Capabilities>");
    return so_end(&o);
}

// Generates the writer for a service whose capabilities are a single element with attributes only.
// The generated functions share the signature of service_caps_fn, so they can stand in
// g_service_caps beside the hand-written ones.
#define SIMPLE_CAPS(fn, tag, member, tab) \
    int fn(char *p_buf, int mlen, const onvif_capabilities *caps) \
    { \
        soap_out o = so_begin(p_buf, mlen); \
        cap_empty_elem(&o, tag, &caps->member, tab); \
        return so_end(&o); \
    }
// In each line the table must have been built from the struct type of the caps member named beside
// it. The record passes through a void pointer, so a mismatched pair compiles and prints unrelated
// fields.
SIMPLE_CAPS(build_tptz_Capabilities, "tptz:Capabilities", ptz, g_tptz)
SIMPLE_CAPS(build_tan_Capabilities, "tan:Capabilities", analytics, g_tan)
SIMPLE_CAPS(build_timg_Capabilities, "timg:Capabilities", image, g_timg)
SIMPLE_CAPS(build_tse_Capabilities, "tse:Capabilities", search, g_tse)
SIMPLE_CAPS(build_tac_Capabilities, "tac:Capabilities", accesscontrol, g_tac)
SIMPLE_CAPS(build_tdc_Capabilities, "tdc:Capabilities", doorcontrol, g_tdc)
SIMPLE_CAPS(build_tmd_Capabilities, "tmd:Capabilities", deviceIO, g_tmd)
SIMPLE_CAPS(build_tth_Capabilities, "tth:Capabilities", thermal, g_tth)
SIMPLE_CAPS(build_tar_Capabilities, "tar:Capabilities", accessrules, g_tar)
SIMPLE_CAPS(build_tsc_Capabilities, "tsc:Capabilities", schedule, g_tsc)
SIMPLE_CAPS(build_trv_Capabilities, "trv:Capabilities", receiver, g_trv)

int build_trc_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    // The attributes go out in the order head table, Encoding, tail table, then the two encryption
    // attributes. All of them belong to one start tag, which is only closed at the end.
    const RC *c = &caps->recording;
    // One flag in the record stands for each encoding, and the row order here is the order of the
    // names in the output. A new encoding needs an int flag in the record and a row here.
    static const struct { const char *name; size_t off; } encodings[] = {
        {"JPEG", offsetof(RC, JPEG)}, {"MPEG4", offsetof(RC, MPEG4)}, {"H264", offsetof(RC, H264)},
        {"H265", offsetof(RC, H265)}, {"G711", offsetof(RC, G711)}, {"G726", offsetof(RC, G726)},
        {"AAC", offsetof(RC, AAC)}};
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:Capabilities");
    cap_attrs(&o, c, g_trc_head);
    so_raw(&o, " Encoding=\"");
    // Names of set flags are joined with a space after each, so G711 and AAC alone give "G711 AAC
    // ". With no flag set the attribute is still written, with an empty value.
    for (const auto &e : encodings) {
        if (*(const int *)((const char *)c + e.off)) {
            so_raw(&o, e.name);
            so_raw(&o, " ");
        }
    }
    so_raw(&o, "\"");
    cap_attrs(&o, c, g_trc_tail);
    // A separate flag marks the limit as present, so a limit of zero can still be reported. The
    // encryption modes need no flag, because empty text already means absent.
    if (c->EncryptionEntryLimitFlag)
        so_attr_int(&o, "EncryptionEntryLimit", c->EncryptionEntryLimit);
    if (c->SupportedEncryptionModes[0])
        so_attr(&o, "SupportedEncryptionModes", c->SupportedEncryptionModes);
    so_raw(&o, " />");
    return so_end(&o);
}

int build_trp_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    // The timeout range combines two floats in one attribute, which a table row cannot express. It
    // is written by hand between the head and tail tables: 0 and 60 give "0.0 60.0".
    const RPC *c = &caps->replay;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trp:Capabilities");
    cap_attrs(&o, c, g_trp_head);
    so_fmt(&o, " SessionTimeoutRange=\"%0.1f %0.1f\"", c->SessionTimeoutRangeMin, c->SessionTimeoutRangeMax);
    cap_attrs(&o, c, g_trp_tail);
    so_raw(&o, " />");
    return so_end(&o);
}

// Takes the media2 record itself and not the whole capability set, so that service_caps can pass a
// changed copy while build_tr2_Capabilities passes the stored one.
static int tr2_caps(char *p_buf, int mlen, const M2 *c)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tr2:Capabilities");
    cap_attrs(&o, c, g_tr2);
    so_raw(&o, ">");
    cap_empty_elem(&o, "tr2:ProfileCapabilities", c, g_tr2_profile);
    cap_empty_elem(&o, "tr2:StreamingCapabilities", c, g_tr2_streaming);
    cap_empty_elem(&o, "tr2:MediaSigningCapabilities", c, g_tr2_signing);
    so_raw(&o, "</tr2:Capabilities>");
    return so_end(&o);
}

int build_tr2_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    // Writes the WebSocket address just as the model stores it. Replies to a client reach this
    // function through service_caps, which handles a stored path itself and does not call it then.
    return tr2_caps(p_buf, mlen, &caps->media2);
}

int build_tcr_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    const CR *c = &caps->credential;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tcr:Capabilities");
    cap_attrs(&o, c, g_tcr);
    so_raw(&o, ">");
    // These are repeated child elements and not attributes, so they have to come after the start
    // tag has been closed. At most ten are written.
    for (int i = 0; i < c->sizeSupportedIdentifierType && i < 10; i++)
        so_elem(&o, "tcr:SupportedIdentifierType", c->SupportedIdentifierType[i]);
    // The flag alone decides whether the Extension element appears. With the flag set and no types
    // listed, an empty Extension is written; with it clear, listed types are ignored.
    if (c->SupportedExemptionFromAuthentication) {
        so_raw(&o, "<tcr:Extension>");
        for (int i = 0; i < c->sizeSupportedExemptionType && i < 10; i++)
            so_elem(&o, "tcr:SupportedExemptionType", c->SupportedExemptionType[i]);
        so_raw(&o, "</tcr:Extension>");
    }
    so_raw(&o, "</tcr:Capabilities>");
    return so_end(&o);
}

int build_tpv_SourceCapabilities(char *p_buf, int mlen, const onvif_ProvisioningSource *s)
{
    // The position of a row is also its bit number in the flags of the source, so rows must not be
    // reordered or inserted in the middle without changing the code that sets the flags.
    static const struct { const char *name; size_t off; int is_bool; } attrs[] = {
        {"MaximumPanMoves", offsetof(onvif_ProvisioningSource, MaximumPanMoves), 0},
        {"MaximumTiltMoves", offsetof(onvif_ProvisioningSource, MaximumTiltMoves), 0},
        {"MaximumZoomMoves", offsetof(onvif_ProvisioningSource, MaximumZoomMoves), 0},
        {"MaximumRollMoves", offsetof(onvif_ProvisioningSource, MaximumRollMoves), 0},
        {"AutoLevel", offsetof(onvif_ProvisioningSource, AutoLevel), 1},
        {"MaximumFocusMoves", offsetof(onvif_ProvisioningSource, MaximumFocusMoves), 0},
        {"AutoFocus", offsetof(onvif_ProvisioningSource, AutoFocus), 1}};
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tpv:Source");
    so_attr(&o, "VideoSourceToken", s->VideoSourceToken);
    for (size_t i = 0; i < sizeof(attrs) / sizeof(attrs[0]); i++) {
        // A clear bit means the attribute is absent, which differs from being present as zero or
        // false. Flags of 0x11 have bits 0 and 4 set, so only MaximumPanMoves and AutoLevel are
        // written after the token.
        if (!(s->flags & (1u << i)))
            continue;
        int v = *(const int *)((const char *)s + attrs[i].off);
        if (attrs[i].is_bool)
            so_attr_bool(&o, attrs[i].name, v);
        else
            so_attr_int(&o, attrs[i].name, v);
    }
    so_raw(&o, "></tpv:Source>");
    return so_end(&o);
}

int build_tpv_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    const onvif_ProvisioningCapabilities *c = &caps->provisioning;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tpv:Capabilities>");
    // The timeout is written before the sources and does not depend on them, so a record with no
    // sources still yields a valid non-empty element.
    so_elem_dur(&o, "tpv:DefaultTimeout", c->DefaultTimeout);
    // At most four sources are written, whatever the stored count. Each one is built as a fragment
    // of its own by build_tpv_SourceCapabilities.
    for (int i = 0; i < c->sizeSource && i < 4; i++)
        SO_FRAG(&o, build_tpv_SourceCapabilities, &c->Source[i]);
    so_raw(&o, "</tpv:Capabilities>");
    return so_end(&o);
}

// Everything up to the closing bracket is a single start tag, put together from four tables and
// five optional attributes. The signature algorithms are child elements and so follow after it.
int build_tas_KeystoreCapabilities(char *p_buf, int mlen, const AS *c)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:KeystoreCapabilities");
    cap_attrs(&o, c, g_tas_ks1);
    // Each bit of KeystoreFlags marks one text attribute as present, so the text itself is not
    // tested and may be written empty. Flags of 0x5 write RSAKeyLengths and X509Versions and leave
    // out the other three.
    if (c->KeystoreFlags & 0x1)
        so_attr(&o, "RSAKeyLengths", c->RSAKeyLengths);
    if (c->KeystoreFlags & 0x2)
        so_attr(&o, "EllipticCurves", c->EllipticCurves);
    cap_attrs(&o, c, g_tas_ks2);
    if (c->KeystoreFlags & 0x4)
        so_attr(&o, "X509Versions", c->X509Versions);
    cap_attrs(&o, c, g_tas_ks3);
    if (c->KeystoreFlags & 0x8)
        so_attr(&o, "PasswordBasedEncryptionAlgorithms", c->PasswordBasedEncryptionAlgorithms);
    if (c->KeystoreFlags & 0x10)
        so_attr(&o, "PasswordBasedMACAlgorithms", c->PasswordBasedMACAlgorithms);
    cap_attrs(&o, c, g_tas_ks4);
    so_raw(&o, ">");
    for (int i = 0; i < c->sizeSignatureAlgorithms && i < 10; i++) {
        const onvif_SignatureAlgorithm *a = &c->SignatureAlgorithms[i];
        so_raw(&o, "<tas:SignatureAlgorithms>");
        so_elem(&o, "tas:algorithm", a->algorithm);
        // The parameters are optional: both a non-empty text and a positive length are needed. The
        // length only takes part in this test; the text is written as a terminated string.
        if (a->parameters[0] && a->parameters_len > 0)
            so_elem(&o, "tas:parameters", a->parameters);
        so_raw(&o, "</tas:SignatureAlgorithms>");
    }
    so_raw(&o, "</tas:KeystoreCapabilities>");
    return so_end(&o);
}

int build_tas_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps)
{
    // Every child element below reads this one security record. The keystore and TLS server
    // elements are always written, and the remaining three appear only when their own support flag
    // is set.
    const AS *c = &caps->security;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:Capabilities>");
    // The keystore element is built by its own function as a fragment in the rest of this buffer,
    // since it has conditional attributes and children that cap_empty_elem cannot produce.
    SO_FRAG(&o, build_tas_KeystoreCapabilities, c);
    cap_empty_elem(&o, "tas:TLSServerCapabilities", c, g_tas_tls);
    if (c->Dot1XSupport)
        cap_empty_elem(&o, "tas:Dot1XCapabilities", c, g_tas_dot1x);
    if (c->AuthorizationServerSupport)
        cap_empty_elem(&o, "tas:AuthorizationServer", c, g_tas_authz);
    if (c->MediaSigningCapabilitySupport)
        cap_empty_elem(&o, "tas:MediaSigning", c, g_tas_signing);
    so_raw(&o, "</tas:Capabilities>");
    return so_end(&o);
}

// The capability element writer of each service number.
typedef int (*service_caps_fn)(char *, int, const onvif_capabilities *);
// Indexed directly by service number, with slot 0 unused: entry 1 is analytics, 2 is device and 20
// is security. The order has to match the ONVIF_SVC numbers and the offsets in service_head. A new
// service at the end needs an entry in both, or its slot here stays null and service_caps would
// call it.
static const service_caps_fn g_service_caps[ONVIF_SVC_COUNT + 1] = {
    nullptr, build_tan_Capabilities, build_tds_DeviceServiceCapabilities, build_tev_Capabilities,
    build_timg_Capabilities, build_trt_Capabilities, build_tptz_Capabilities, build_trc_Capabilities,
    build_tse_Capabilities, build_trp_Capabilities, build_tac_Capabilities, build_tdc_Capabilities,
    build_tmd_Capabilities, build_tr2_Capabilities, build_tth_Capabilities, build_tcr_Capabilities,
    build_tar_Capabilities, build_tsc_Capabilities, build_trv_Capabilities, build_tpv_Capabilities,
    build_tas_Capabilities,
};

// Every capability record begins with its supported flag and version.
struct caps_head {
    // service_head casts the address of a record to this type, which the compiler cannot check. A
    // record with any member placed before these two would report the wrong flag and version.
    int support;
    onvif_version version;
};

// Finds the common head of a service record by number, so that the flag and version can be read
// without a switch over the services. The result points into the caller's structure and is null
// for null capabilities or an unknown number.
static const caps_head *service_head(const onvif_capabilities *c, int service)
{
    // The order repeats that of g_service_caps. If the two differ, a service is announced with the
    // flag and version of one record and the capabilities of another.
    static const size_t offsets[ONVIF_SVC_COUNT + 1] = {
        0, offsetof(onvif_capabilities, analytics), offsetof(onvif_capabilities, device),
        offsetof(onvif_capabilities, events), offsetof(onvif_capabilities, image),
        offsetof(onvif_capabilities, media), offsetof(onvif_capabilities, ptz),
        offsetof(onvif_capabilities, recording), offsetof(onvif_capabilities, search),
        offsetof(onvif_capabilities, replay), offsetof(onvif_capabilities, accesscontrol),
        offsetof(onvif_capabilities, doorcontrol), offsetof(onvif_capabilities, deviceIO),
        offsetof(onvif_capabilities, media2), offsetof(onvif_capabilities, thermal),
        offsetof(onvif_capabilities, credential), offsetof(onvif_capabilities, accessrules),
        offsetof(onvif_capabilities, schedule), offsetof(onvif_capabilities, receiver),
        offsetof(onvif_capabilities, provisioning), offsetof(onvif_capabilities, security)};
    // The range check also keeps out slot 0, whose offset of 0 is only a filler and would
    // otherwise pass for the start of the structure.
    if (!c || service < 1 || service > ONVIF_SVC_COUNT)
        return nullptr;
    return (const caps_head *)((const char *)c + offsets[service]);
}

// Returns the stored flag as it is, so callers should test it for non-zero. Null capabilities and
// unknown numbers count as unsupported.
int onvif_service_supported(const onvif_capabilities *c, int service)
{
    const caps_head *h = service_head(c, service);
    return h ? h->support : 0;
}

// The pointer refers to the version inside the capabilities, not to a copy, so it is valid only as
// long as they are. It is null in the same cases as in service_head.
const onvif_version *onvif_service_version(const onvif_capabilities *c, int service)
{
    const caps_head *h = service_head(c, service);
    return h ? &h->version : nullptr;
}

// A service's capabilities as this client is to see them. The model holds
// media2's WebSocket address as a path: the client gets it on the scheme
// (ws for http, wss for https), host and port of the service address it
// reached, as every address given to it.
static int service_caps(const onvif_codec_ctx *ctx, int svc, char *p_buf, int mlen)
{
    // The caller must pass a service number between 1 and ONVIF_SVC_COUNT, since it is used as a
    // table index below without a further check.
    const onvif_capabilities *c = &ctx->model->capabilities;
    // Only a media2 address that begins with a slash needs the client's host. An empty one, or one
    // that is already complete, takes the ordinary route through the table.
    if (svc != ONVIF_SVC_MEDIA2 || c->media2.RTSPWebSocketUri[0] != '/')
        return g_service_caps[svc](p_buf, mlen, c);
    // The model is only read here, and the address depends on the client being answered. The
    // change is therefore made in a local copy that lasts for this one reply.
    M2 m2 = c->media2;
    char xaddr[256] = "";
    // The address starts out empty and the callback is optional here. Without it no host is found
    // below, and the attribute is left out of the reply.
    if (ctx->service_xaddr)
        ctx->service_xaddr(ctx->cln, svc, xaddr);
    // The comparison covers all eight characters of the prefix, so plain http does not match. Any
    // other scheme, and an empty address, selects ws.
    const char *scheme = strncmp(xaddr, "https://", 8) == 0 ? "wss" : "ws";
    const char *host = strstr(xaddr, "://");
    // Counting starts after the three characters of the separator and stops at the first slash or
    // space, so the port stays part of the host. The space matters when the text holds several
    // addresses: only the first one is used.
    size_t host_len = host ? strcspn(host + 3, "/ ") : 0;
    // The buffer has room for the full service address plus the full path. The new scheme is
    // shorter than the one it replaces, so the joined text fits.
    char uri[sizeof(xaddr) + sizeof(m2.RTSPWebSocketUri)] = "";
    // For an https service address with host cam:8443 and a stored path of /ws, the parts joined
    // are wss, the separator, cam:8443 and /ws. Without a host nothing is printed and uri stays
    // empty, so no address lacking its host reaches the client.
    if (host_len > 0)
        snprintf(uri, sizeof(uri), "%s://%.*s%s", scheme, (int)host_len, host + 3, c->media2.RTSPWebSocketUri);
    str_copy(m2.RTSPWebSocketUri, uri);
    return tr2_caps(p_buf, mlen, &m2);
}

int build_GetServiceCapabilities_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    // The argument is an int holding the service number. A null argument becomes 0, which the
    // check below refuses.
    int svc = argv ? *(const int *)argv : 0;
    // An unknown number returns 0 with nothing written to the buffer. The check also protects the
    // table lookup in service_caps.
    if (svc < 1 || svc > ONVIF_SVC_COUNT)
        return 0;
    // The response element takes the namespace prefix of the service asked about, so this one
    // function answers the request for all services.
    const char *prefix = onvif_service_prefix(svc);
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<%s:GetServiceCapabilitiesResponse>", prefix);
    // The inner writer works directly in what is left of this buffer and returns its result to
    // so_add. Once the output has failed, it is not called at all and -1 is passed in its place.
    so_add(&o, o.fail ? -1 : service_caps(ctx, svc, so_pos(&o), so_left(&o)));
    so_fmt(&o, "</%s:GetServiceCapabilitiesResponse>", prefix);
    return so_end(&o);
}

/*************************************************************************
 * GetServices
 *************************************************************************/

int build_tds_GetServices_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    // Sets the order of the services in the reply, which is not their numeric order: device comes
    // first and media2 comes before media. A service missing from this list is not announced, even
    // if its support flag is set.
    static const int order[] = {
        ONVIF_SVC_DEVICE, ONVIF_SVC_EVENT, ONVIF_SVC_MEDIA2, ONVIF_SVC_MEDIA, ONVIF_SVC_PTZ,
        ONVIF_SVC_IMAGING, ONVIF_SVC_ANALYTICS, ONVIF_SVC_RECORDING, ONVIF_SVC_SEARCH, ONVIF_SVC_REPLAY,
        ONVIF_SVC_ACCESSCONTROL, ONVIF_SVC_DOORCONTROL, ONVIF_SVC_DEVICEIO, ONVIF_SVC_THERMAL,
        ONVIF_SVC_CREDENTIAL, ONVIF_SVC_ACCESSRULES, ONVIF_SVC_SCHEDULE, ONVIF_SVC_RECEIVER,
        ONVIF_SVC_PROVISIONING, ONVIF_SVC_SECURITY};
    // The argument is an int that says whether capabilities are wanted. A null argument counts as
    // no.
    int include = argv ? *(const int *)argv : 0;
    const onvif_capabilities *c = &ctx->model->capabilities;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetServicesResponse>");
    for (int svc : order) {
        // The device service is listed whatever its flag says; the others need their support flag
        // set.
        if (svc != ONVIF_SVC_DEVICE && !onvif_service_supported(c, svc))
            continue;
        char xaddr[256] = "";
        // The address is asked for per client and per service, so two clients may be given
        // different addresses. The context must supply this callback here, whereas service_caps
        // can do without it.
        ctx->service_xaddr(ctx->cln, svc, xaddr);
        so_raw(&o, "<tds:Service>");
        so_elem(&o, "tds:Namespace", onvif_service_namespace(svc));
        so_elem(&o, "tds:XAddr", xaddr);
        if (include) {
            so_raw(&o, "<tds:Capabilities>");
            // This is the same path as in GetServiceCapabilities, so both replies describe a
            // service alike, including the media2 WebSocket address.
            so_add(&o, o.fail ? -1 : service_caps(ctx, svc, so_pos(&o), so_left(&o)));
            so_raw(&o, "</tds:Capabilities>");
        }
        // No null check is needed: the capabilities are part of the model and the numbers in the
        // list are valid services, the two things service_head tests.
        const onvif_version *v = onvif_service_version(c, svc);
        so_fmt(&o, "<tds:Version><tt:Major>%d</tt:Major><tt:Minor>%d</tt:Minor></tds:Version>", v->Major, v->Minor);
        so_raw(&o, "</tds:Service>");
    }
    so_raw(&o, "</tds:GetServicesResponse>");
    return so_end(&o);
}

/*************************************************************************
 * GetCapabilities (the older per-category form)
 *************************************************************************/

static void xaddr_elem(soap_out *o, const onvif_codec_ctx *ctx, int svc)
{
    // Shared by the category and extension writers, which all begin with the address of their
    // service. It calls the callback without a test, so the context must have one.
    char xaddr[256] = "";
    ctx->service_xaddr(ctx->cln, svc, xaddr);
    so_elem(o, "tt:XAddr", xaddr);
}

// <tt:Name>bool</tt:Name> for each row of a table.
static void cap_bool_elems(soap_out *o, const void *rec, const cap_attr *tab)
{
    const char *base = (const char *)rec;
    // Walks the same kind of table as cap_attrs but turns each row into a child element, so the
    // enclosing start tag must already be closed.
    for (const cap_attr *a = tab; a->name; a++) {
        // The tag is put together in 96 bytes. Three go to the prefix and one to the terminator,
        // which leaves 92 characters for a name.
        char tag[96];
        buf_printf(tag, sizeof(tag), "tt:%s", a->name);
        // Any kind other than CA_BOOL is read as an int and printed as a number. Text, float and
        // duration rows must therefore not appear in the tables given to this function.
        if (a->kind == CA_BOOL)
            so_elem_bool(o, tag, *(const int *)(base + a->off));
        else
            so_elem_int(o, tag, *(const int *)(base + a->off));
    }
}

// Like the other category writers, it takes the whole context and not just the capabilities,
// because the service address depends on the client. It writes the element whether or not the
// service is supported.
int build_tt_AnalyticsCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx)
{
    const AC *c = &ctx->model->capabilities.analytics;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Analytics>");
    xaddr_elem(&o, ctx, ONVIF_SVC_ANALYTICS);
    so_elem_bool(&o, "tt:RuleSupport", c->RuleSupport);
    so_elem_bool(&o, "tt:AnalyticsModuleSupport", c->AnalyticsModuleSupport);
    so_raw(&o, "</tt:Analytics>");
    return so_end(&o);
}

// The older reply has fewer fields and nests them differently, so it has its own tables over the
// same device record. A flag added to g_tds_network does not show up here by itself.
static const cap_attr g_tt_network[] = {
    CB(DC, "IPFilter", IPFilter), CB(DC, "ZeroConfiguration", ZeroConfiguration),
    CB(DC, "IPVersion6", IPVersion6), CB(DC, "DynDNS", DynDNS), CEND};
static const cap_attr g_tt_system[] = {
    CB(DC, "DiscoveryResolve", DiscoveryResolve), CB(DC, "DiscoveryBye", DiscoveryBye),
    CB(DC, "RemoteDiscovery", RemoteDiscovery), CB(DC, "SystemBackup", SystemBackup),
    CB(DC, "SystemLogging", SystemLogging), CB(DC, "FirmwareUpgrade", FirmwareUpgrade), CEND};
// Kept apart from g_tt_system because these elements sit inside an Extension and the supported
// versions are written between the two groups.
static const cap_attr g_tt_system_ext[] = {
    CB(DC, "HttpFirmwareUpgrade", HttpFirmwareUpgrade), CB(DC, "HttpSystemBackup", HttpSystemBackup),
    CB(DC, "HttpSystemLogging", HttpSystemLogging), CB(DC, "HttpSupportInformation", HttpSupportInformation), CEND};
// TLS1.0 and Dot1X are missing from this table on purpose of nesting: build_tt_DeviceCapabilities
// writes them by hand in the inner Extension elements.
static const cap_attr g_tt_security[] = {
    CB(DC, "TLS1.1", TLS11), CB(DC, "TLS1.2", TLS12), CB(DC, "OnboardKeyGeneration", OnboardKeyGeneration),
    CB(DC, "AccessPolicyConfig", AccessPolicyConfig), CB(DC, "X.509Token", X509Token),
    CB(DC, "SAMLToken", SAMLToken), CB(DC, "KerberosToken", KerberosToken), CB(DC, "RELToken", RELToken), CEND};

int build_tt_DeviceCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx)
{
    // Network, System, IO and Security are all filled from this one record. The closing and
    // opening tags are often joined in one string, so moving a block means splitting those
    // strings.
    const DC *c = &ctx->model->capabilities.device;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Device>");
    xaddr_elem(&o, ctx, ONVIF_SVC_DEVICE);
    so_raw(&o, "<tt:Network>");
    cap_bool_elems(&o, c, g_tt_network);
    so_raw(&o, "<tt:Extension>");
    so_elem_bool(&o, "tt:Dot11Configuration", c->Dot11Configuration);
    so_raw(&o, "</tt:Extension></tt:Network><tt:System>");
    cap_bool_elems(&o, c, g_tt_system);
    // The protocol versions come between the system flags and the system Extension. No more than
    // ten are written.
    for (int i = 0; i < c->sizeSupportedVersions && i < 10; i++)
        so_fmt(&o, "<tt:SupportedVersions><tt:Major>%d</tt:Major><tt:Minor>%d</tt:Minor></tt:SupportedVersions>",
               c->SupportedVersions[i].Major, c->SupportedVersions[i].Minor);
    so_raw(&o, "<tt:Extension>");
    cap_bool_elems(&o, c, g_tt_system_ext);
    so_raw(&o, "</tt:Extension></tt:System><tt:IO>");
    so_elem_int(&o, "tt:InputConnectors", c->InputConnectors);
    so_elem_int(&o, "tt:RelayOutputs", c->RelayOutputs);
    so_raw(&o, "<tt:Extension>");
    so_elem_bool(&o, "tt:Auxiliary", c->Auxiliary);
    // Each command gets an element of its own here, while the newer form in
    // build_tds_DeviceServiceCapabilities joins them in one attribute.
    for (int i = 0; i < c->sizeAuxiliaryCommands && i < 10; i++)
        so_elem(&o, "tt:AuxiliaryCommands", c->AuxiliaryCommands[i]);
    so_raw(&o, "<tt:Extension /></tt:Extension></tt:IO><tt:Security>");
    cap_bool_elems(&o, c, g_tt_security);
    // Security has two Extension levels, one inside the other: TLS1.0 is in the first, and Dot1X,
    // the EAP number and remote user handling are in the second. Both are closed together with the
    // section at the end.
    so_raw(&o, "<tt:Extension>");
    so_elem_bool(&o, "tt:TLS1.0", c->TLS10);
    so_raw(&o, "<tt:Extension>");
    so_elem_bool(&o, "tt:Dot1X", c->Dot1X);
    so_elem_int(&o, "tt:SupportedEAPMethod", c->SupportedEAPMethods);
    so_elem_bool(&o, "tt:RemoteUserHandling", c->RemoteUserHandling);
    so_raw(&o, "</tt:Extension></tt:Extension></tt:Security></tt:Device>");
    return so_end(&o);
}

int build_tt_EventCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx)
{
    // Only three of the event flags have a place in this form. The limits and broker details are
    // given by build_tev_Capabilities alone.
    const EC *c = &ctx->model->capabilities.events;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Events>");
    xaddr_elem(&o, ctx, ONVIF_SVC_EVENT);
    so_elem_bool(&o, "tt:WSSubscriptionPolicySupport", c->WSSubscriptionPolicySupport);
    so_elem_bool(&o, "tt:WSPullPointSupport", c->WSPullPointSupport);
    so_elem_bool(&o, "tt:WSPausableSubscriptionManagerInterfaceSupport",
                 c->WSPausableSubscriptionManagerInterfaceSupport);
    so_raw(&o, "</tt:Events>");
    return so_end(&o);
}

int build_tt_ImagingCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx)
{
    // The imaging category consists of the service address only; its flags are reported by
    // build_timg_Capabilities.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Imaging>");
    xaddr_elem(&o, ctx, ONVIF_SVC_IMAGING);
    so_raw(&o, "</tt:Imaging>");
    return so_end(&o);
}

int build_tt_MediaCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx)
{
    // The three streaming flags are direct children of their group, while the profile limit lies
    // one level deeper inside an Extension. All four come from the record that
    // build_trt_Capabilities also reads.
    const MC *c = &ctx->model->capabilities.media;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Media>");
    xaddr_elem(&o, ctx, ONVIF_SVC_MEDIA);
    so_raw(&o, "<tt:StreamingCapabilities>");
    so_elem_bool(&o, "tt:RTPMulticast", c->RTPMulticast);
    so_elem_bool(&o, "tt:RTP_TCP", c->RTP_TCP);
    so_elem_bool(&o, "tt:RTP_RTSP_TCP", c->RTP_RTSP_TCP);
    so_raw(&o, "</tt:StreamingCapabilities><tt:Extension><tt:ProfileCapabilities>");
    so_elem_int(&o, "tt:MaximumNumberOfProfiles", c->MaximumNumberOfProfiles);
    so_raw(&o, "</tt:ProfileCapabilities></tt:Extension></tt:Media>");
    return so_end(&o);
}

int build_tt_PTZCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx)
{
    // As with imaging, the address is the whole content. The PTZ flags are given by
    // build_tptz_Capabilities.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:PTZ>");
    xaddr_elem(&o, ctx, ONVIF_SVC_PTZ);
    so_raw(&o, "</tt:PTZ>");
    return so_end(&o);
}

// The extension writers add to the caller's output directly, unlike the category writers, which
// start an output of their own in the remaining space. They return nothing, and any failure stays
// recorded in the shared output.
static void ext_deviceio(soap_out *o, const onvif_codec_ctx *ctx)
{
    const DIO *c = &ctx->model->capabilities.deviceIO;
    so_raw(o, "<tt:DeviceIO>");
    xaddr_elem(o, ctx, ONVIF_SVC_DEVICEIO);
    so_elem_int(o, "tt:VideoSources", c->VideoSources);
    so_elem_int(o, "tt:VideoOutputs", c->VideoOutputs);
    so_elem_int(o, "tt:AudioSources", c->AudioSources);
    so_elem_int(o, "tt:AudioOutputs", c->AudioOutputs);
    so_elem_int(o, "tt:RelayOutputs", c->RelayOutputs);
    so_raw(o, "</tt:DeviceIO>");
}

static void ext_recording(soap_out *o, const onvif_codec_ctx *ctx)
{
    // ReceiverSource, MediaProfileSource and MaxStringLength are reported only in this older form;
    // the tables for build_trc_Capabilities do not contain them.
    const RC *c = &ctx->model->capabilities.recording;
    so_raw(o, "<tt:Recording>");
    xaddr_elem(o, ctx, ONVIF_SVC_RECORDING);
    so_elem_bool(o, "tt:ReceiverSource", c->ReceiverSource);
    so_elem_bool(o, "tt:MediaProfileSource", c->MediaProfileSource);
    so_elem_bool(o, "tt:DynamicRecordings", c->DynamicRecordings);
    so_elem_bool(o, "tt:DynamicTracks", c->DynamicTracks);
    so_elem_int(o, "tt:MaxStringLength", c->MaxStringLength);
    so_raw(o, "</tt:Recording>");
}

static void ext_search(soap_out *o, const onvif_codec_ctx *ctx)
{
    so_raw(o, "<tt:Search>");
    xaddr_elem(o, ctx, ONVIF_SVC_SEARCH);
    // GeneralStartEvents has no element here and is only found in the newer form written from
    // g_tse.
    so_elem_bool(o, "tt:MetadataSearch", ctx->model->capabilities.search.MetadataSearch);
    so_raw(o, "</tt:Search>");
}

static void ext_replay(soap_out *o, const onvif_codec_ctx *ctx)
{
    so_raw(o, "<tt:Replay>");
    xaddr_elem(o, ctx, ONVIF_SVC_REPLAY);
    so_raw(o, "</tt:Replay>");
}

static void ext_receiver(soap_out *o, const onvif_codec_ctx *ctx)
{
    // Reports the same five values as g_trv, but as child elements after the address instead of
    // attributes.
    const RV *c = &ctx->model->capabilities.receiver;
    so_raw(o, "<tt:Receiver>");
    xaddr_elem(o, ctx, ONVIF_SVC_RECEIVER);
    so_elem_bool(o, "tt:RTP_Multicast", c->RTP_Multicast);
    so_elem_bool(o, "tt:RTP_TCP", c->RTP_TCP);
    so_elem_bool(o, "tt:RTP_RTSP_TCP", c->RTP_RTSP_TCP);
    so_elem_int(o, "tt:SupportedReceivers", c->SupportedReceivers);
    so_elem_int(o, "tt:MaximumRTSPURILength", c->MaximumRTSPURILength);
    so_raw(o, "</tt:Receiver>");
}

int build_tds_GetCapabilities_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    typedef int (*cat_fn)(char *, int, const onvif_codec_ctx *);
    // The order is fixed by the category number in the request: number n uses entry n - 1, so
    // category 2 gives the device element. The same order is used when everything is asked for.
    static const cat_fn categories[] = {
        build_tt_AnalyticsCapabilities, build_tt_DeviceCapabilities, build_tt_EventCapabilities,
        build_tt_ImagingCapabilities, build_tt_MediaCapabilities, build_tt_PTZCapabilities};
    // These services have no category number of their own. They can only be seen in the reply that
    // covers everything.
    static const struct { int svc; void (*fn)(soap_out *, const onvif_codec_ctx *); } extensions[] = {
        {ONVIF_SVC_DEVICEIO, ext_deviceio}, {ONVIF_SVC_RECORDING, ext_recording},
        {ONVIF_SVC_SEARCH, ext_search}, {ONVIF_SVC_REPLAY, ext_replay}, {ONVIF_SVC_RECEIVER, ext_receiver}};
    // A null argument means category 0, which stands for everything.
    int category = argv ? *(const int *)argv : 0;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetCapabilitiesResponse><tds:Capabilities>");
    // A single category is written without its support flag being looked at, and without the
    // Extension element. A number outside 0 to 6 matches neither branch and leaves the
    // Capabilities element empty.
    if (category >= 1 && category <= 6) {
        so_add(&o, o.fail ? -1 : categories[category - 1](so_pos(&o), so_left(&o), ctx));
    } else if (category == 0) {
        for (cat_fn fn : categories)
            so_add(&o, o.fail ? -1 : fn(so_pos(&o), so_left(&o), ctx));
        so_raw(&o, "<tt:Extension>");
        // Unlike the six categories, the extensions are filtered by their support flag. The
        // Extension element around them is written even when none of them is supported.
        for (const auto &e : extensions)
            if (onvif_service_supported(&ctx->model->capabilities, e.svc))
                e.fn(&o, ctx);
        so_raw(&o, "</tt:Extension>");
    }
    so_raw(&o, "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    return so_end(&o);
}
