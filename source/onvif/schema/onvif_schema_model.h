/*
 * Lays out the data that the writers walk to build ONVIF replies, as one tree hanging from a codec
 * context. The context points to the model; the model holds the heads of linked lists and one
 * capability record by value; media profiles point back into those same lists, so a configuration
 * node can be reached along two paths. The capability records share a common start, a support flag
 * and a version, followed by flags, limits and fixed text buffers. Questions that the data can't
 * answer go through function pointers in the context. The writers declared last take either the
 * whole context or just the part they need.
 */
#pragma once
// What the codec's writers read of the device model: the list nodes that hold
// the records above, the capability record, the model view that gathers them
// and the codec context that carries the model to the writers. The device
// core owns and fills the model; writers only read it, on the ONVIF task,
// without locks. Included by onvif_schema.h.

/*************************************************************************
 * List nodes of the device model: each begins with its next link, and a
 * configuration node holds its configuration right after it.
 *************************************************************************/

typedef struct onvif_VideoSource {
    // Keep the link as the first member: C guarantees that a pointer to a struct also points to
    // its first member, so list code that knows nothing of the node type can still follow the
    // chain. A null link ends the list.
    struct onvif_VideoSource *next;
    char token[100];
    onvif_VideoSourceMode VideoSourceMode;
    onvif_ImagingSettings20 ImagingSettings;
    onvif_ImagingOptions20 ImagingOptions;
    // Held by pointer, unlike the settings and options above, so copying a source copies the
    // pointer alone and both copies then share the same presets. Only one of them may free them.
    onvif_ImagingPreset *ImagingPresets;
    // The current preset is remembered by its token, not by a pointer. Removing a preset therefore
    // leaves no dangling pointer here, but the text can go on naming a preset that is gone until
    // it is rewritten.
    char CurrentPresetToken[100];
    // Kept apart from the pointer below, and nothing in the type ties the two together. Test the
    // pointer itself before following it, whatever this flag says.
    int thermal_support;
    struct onvif_VideoSourceThermal *thermal;  // the thermal records of the source, if any (heap)
} onvif_VideoSource;

typedef struct onvif_AudioSource {
    struct onvif_AudioSource *next;
    char token[100];
} onvif_AudioSource;

typedef struct onvif_VideoSourceConfigurationNode {
    struct onvif_VideoSourceConfigurationNode *next;
    onvif_VideoSourceConfiguration Configuration;
    // The options are embedded, so each configuration carries its own set of permitted values, and
    // a change to one node's options doesn't reach its neighbours.
    onvif_VideoSourceConfigurationOptions Options;
} onvif_VideoSourceConfigurationNode;

typedef struct onvif_VideoEncoder2ConfigurationNode {
    struct onvif_VideoEncoder2ConfigurationNode *next;
    onvif_VideoEncoder2Configuration Configuration;
    // The options type has no 2 in its name although the configuration type does. The two are
    // separate types, so don't assume that a field of one has a twin in the other.
    onvif_VideoEncoderConfigurationOptions Options;
} onvif_VideoEncoder2ConfigurationNode;

typedef struct onvif_AudioSourceConfigurationNode {
    struct onvif_AudioSourceConfigurationNode *next;
    onvif_AudioSourceConfiguration Configuration;
} onvif_AudioSourceConfigurationNode;

typedef struct onvif_AudioEncoder2ConfigurationNode {
    struct onvif_AudioEncoder2ConfigurationNode *next;
    onvif_AudioEncoder2Configuration Configuration;
    // A pointer here, where the video encoder node embeds its options. Test it for null before
    // reading, and don't copy a node by plain assignment unless both copies may share the same
    // options record.
    onvif_AudioEncoder2ConfigurationOptions *Options;
} onvif_AudioEncoder2ConfigurationNode;

typedef struct onvif_AudioDecoderConfigurationNode {
    struct onvif_AudioDecoderConfigurationNode *next;
    onvif_AudioDecoderConfiguration Configuration;
    onvif_AudioDecoderConfigurationOptions Options;
    // A second set of options next to the embedded one, of the type that the audio encoder node
    // also uses. The two are stored separately, so a change to what the decoder accepts has to be
    // made in both to keep them in step.
    onvif_AudioEncoder2ConfigurationOptions *Options2;
} onvif_AudioDecoderConfigurationNode;

typedef struct onvif_AudioOutputConfigurationNode {
    struct onvif_AudioOutputConfigurationNode *next;
    onvif_AudioOutputConfiguration Configuration;
    onvif_AudioOutputConfigurationOptions Options;
} onvif_AudioOutputConfigurationNode;

typedef struct onvif_MetadataConfigurationNode {
    struct onvif_MetadataConfigurationNode *next;
    // There is no options member in this node: the model keeps a single
    // MetadataConfigurationOptions that serves the whole list.
    onvif_MetadataConfiguration Configuration;
} onvif_MetadataConfigurationNode;

typedef struct onvif_VideoAnalyticsConfigurationNode {
    struct onvif_VideoAnalyticsConfigurationNode *next;
    onvif_VideoAnalyticsConfiguration Configuration;
    // The supported rules and modules are stored per configuration, so two analytics
    // configurations can offer different sets.
    onvif_SupportedRules SupportedRules;
    onvif_SupportedAnalyticsModules SupportedAnalyticsModules;
} onvif_VideoAnalyticsConfigurationNode;

typedef struct onvif_PTZConfigurationNode {
    struct onvif_PTZConfigurationNode *next;
    onvif_PTZConfiguration Configuration;
    onvif_PTZConfigurationOptions Options;
} onvif_PTZConfigurationNode;

// The doubled name is meant literally: the inner node is the ONVIF PTZ node, which describes a PTZ
// unit, and the outer one is the list link around it. PTZ configurations are kept in a list of
// their own.
typedef struct onvif_PTZNodeNode {
    struct onvif_PTZNodeNode *next;
    onvif_PTZNode PTZNode;
} onvif_PTZNodeNode;

typedef struct onvif_OSDConfigurationNode {
    struct onvif_OSDConfigurationNode *next;
    // As with metadata, the options for on-screen text stand once in the model and not in each
    // node. The mask list below follows the same pattern with MaskOptions.
    onvif_OSDConfiguration OSD;
} onvif_OSDConfigurationNode;

typedef struct onvif_MaskNode {
    struct onvif_MaskNode *next;
    onvif_Mask Mask;
} onvif_MaskNode;

// Tours, like the presets below, have no list head in the model. They hang from a media profile,
// so finding one means going through the profiles.
typedef struct onvif_PresetTourNode {
    struct onvif_PresetTourNode *next;
    onvif_PresetTour PresetTour;
} onvif_PresetTourNode;

typedef struct onvif_PTZPresetNode {
    struct onvif_PTZPresetNode *next;
    onvif_PTZPreset PTZPreset;
} onvif_PTZPresetNode;

// A media profile; a bound configuration is a pointer to its list node.
typedef struct onvif_profile {
    struct onvif_profile *next;
    char token[100];
    char Name[100];
    // In ONVIF a fixed profile can't be deleted by a client, so code that removes profiles has to
    // test this first.
    int fixed;
    // This and the other configuration pointers below lead into the lists whose heads the model
    // holds, and several profiles may point to one node. An edit made through one profile shows in
    // the others, and a node must be unbound from every profile before it is freed. Don't follow
    // next from here: it leads to the neighbouring configurations of the device, which this
    // profile doesn't use. Test for null first, since a profile need not have every kind bound.
    onvif_VideoSourceConfigurationNode *v_src_cfg;
    onvif_VideoEncoder2ConfigurationNode *v_enc_cfg;
    onvif_AudioSourceConfigurationNode *a_src_cfg;
    onvif_AudioEncoder2ConfigurationNode *a_enc_cfg;
    onvif_AudioDecoderConfigurationNode *a_dec_cfg;
    onvif_PTZConfigurationNode *ptz_cfg;
    onvif_MetadataConfigurationNode *metadata_cfg;
    onvif_VideoAnalyticsConfigurationNode *va_cfg;
    onvif_AudioOutputConfigurationNode *a_out_cfg;
    // Unlike the pointers above, these two are list heads, so here following next is right: it
    // visits the tours or presets of this profile.
    onvif_PresetTourNode *PresetTours;
    onvif_PTZPresetNode *Presets;
} onvif_profile;

/*************************************************************************
 * Capabilities (filled once at start by the device core)
 *************************************************************************/

typedef struct onvif_version { int Major; int Minor; } onvif_version;

typedef struct onvif_DeviceCapabilities {
    // Each service's capability record opens with this flag and the version, in this order. A
    // record that is all zeroes therefore reads as an unsupported service. Keep the pair in front
    // when adding fields.
    int support;
    onvif_version version;
    // Network
    int IPFilter, ZeroConfiguration, IPVersion6, DynDNS, Dot11Configuration;
    int Dot1XConfigurations, HostnameFromDHCP, NTP, DHCPv6;
    // Security
    int TLS10, TLS11, TLS12, OnboardKeyGeneration, AccessPolicyConfig, DefaultAccessPolicy;
    int Dot1X, RemoteUserHandling, X509Token, SAMLToken, KerberosToken, UsernameToken;
    int HttpDigest, RELToken, JsonWebToken, SupportedEAPMethods, MaxUsers, MaxUserNameLength;
    int MaxPasswordLength;
    // The text buffers in these records have a fixed size that includes the closing zero, so this
    // one takes at most 31 characters. Whoever fills them has to bound the copy by the size of the
    // array.
    char HashingAlgorithms[32];
    char SecurityPolicies[100];
    // System
    int DiscoveryResolve, DiscoveryBye, RemoteDiscovery, SystemBackup, SystemLogging;
    int FirmwareUpgrade, HttpFirmwareUpgrade, HttpSystemBackup, HttpSystemLogging;
    int HttpSupportInformation, StorageConfiguration, MaxStorageConfigurations, GeoLocationEntries;
    char AutoGeo[256];
    char StorageTypesSupported[256];
    int DiscoveryNotSupported, NetworkConfigNotSupported, UserConfigNotSupported;
    char Addons[256];
    char HardwareType[64];
    // Number of entries in use in the array below, which must stay within 0..10. With a value of
    // 3, entries 0 to 2 count and the rest are to be ignored.
    int sizeSupportedVersions;
    onvif_version SupportedVersions[10];
    // IO (GetCapabilities)
    int InputConnectors, RelayOutputs, Auxiliary;
    int sizeAuxiliaryCommands;
    // Ten commands of up to 63 characters each, with the number in use kept in the member above.
    // An eleventh command has no room and must be refused before the count is raised.
    char AuxiliaryCommands[10][64];
} onvif_DeviceCapabilities;

typedef struct onvif_EventCapabilities {
    int support;
    onvif_version version;
    int WSSubscriptionPolicySupport, WSPullPointSupport, WSPausableSubscriptionManagerInterfaceSupport;
    int MaxNotificationProducers, MaxPullPoints, PersistentNotificationStorage;
    char EventBrokerProtocols[100];
    int MaxEventBrokers, MetadataOverMQTT;
} onvif_EventCapabilities;

typedef struct onvif_MediaCapabilities {
    int support;
    onvif_version version;
    int SnapshotUri, Rotation, VideoSourceMode, OSD, TemporaryOSDText, EXICompression;
    // Media2 has a field of the same name in its own record. The two are independent, so a new
    // profile limit has to be written to both if both services are to report it.
    int MaximumNumberOfProfiles;
    int RTPMulticast, RTP_TCP, RTP_RTSP_TCP, NonAggregateControl, NoRTSPStreaming;
} onvif_MediaCapabilities;

typedef struct onvif_PTZCapabilities {
    int support;
    onvif_version version;
    int EFlip, Reverse, GetCompatibleConfigurations, MoveStatus, StatusPosition;
    char MoveAndTrack[100];
} onvif_PTZCapabilities;

typedef struct onvif_AnalyticsCapabilities {
    int support;
    onvif_version version;
    int RuleSupport, AnalyticsModuleSupport, CellBasedSceneDescriptionSupported;
    int RuleOptionsSupported, AnalyticsModuleOptionsSupported, SupportedMetadata;
    char ImageSendingType[100];
} onvif_AnalyticsCapabilities;

typedef struct onvif_ImagingCapabilities {
    int support;
    onvif_version version;
    int ImageStabilization, Presets, AdaptablePreset;
} onvif_ImagingCapabilities;

typedef struct onvif_RecordingCapabilities {
    int support;
    onvif_version version;
    int ReceiverSource, MediaProfileSource, DynamicRecordings, DynamicTracks, MaxStringLength;
    int JPEG, MPEG4, H264, H265, G711, G726, AAC;   // supported encodings
    float MaxRate, MaxTotalRate;
    int MaxRecordings, MaxRecordingJobs, Options, MetadataRecording;
    char SupportedExportFileFormats[100];
    int EventRecording, BeforeEventLimit, AfterEventLimit;
    char SupportedTargetFormats[100];
    // The flag is separate from the limit, so a limit of 0 can be told apart from a limit that was
    // not given. Look at the flag before using the value.
    int EncryptionEntryLimitFlag, EncryptionEntryLimit;
    char SupportedEncryptionModes[100];
} onvif_RecordingCapabilities;

typedef struct onvif_SearchCapabilities {
    int support;
    onvif_version version;
    int MetadataSearch, GeneralStartEvents;
} onvif_SearchCapabilities;

typedef struct onvif_ReplayCapabilities {
    int support;
    onvif_version version;
    int ReversePlayback, RTP_RTSP_TCP;
    // The two ends of one range, in floating point; set them together, with the minimum not above
    // the maximum.
    float SessionTimeoutRangeMin, SessionTimeoutRangeMax;
    char RTSPWebSocketUri[256];
} onvif_ReplayCapabilities;

typedef struct onvif_AccessControlCapabilities {
    int support;
    onvif_version version;
    // In ONVIF, MaxLimit bounds how many entries one list request may return, while the other
    // maxima bound how many may exist. With a MaxLimit of 50 and 120 access points, a client needs
    // at least three requests: 50, 50 and 20.
    int MaxLimit, MaxAccessPoints, MaxAreas, ClientSuppliedTokenSupported;
    int AccessPointManagementSupported, AreaManagementSupported;
} onvif_AccessControlCapabilities;

typedef struct onvif_DoorControlCapabilities {
    int support;
    onvif_version version;
    int MaxLimit, MaxDoors, ClientSuppliedTokenSupported, DoorManagementSupported;
} onvif_DoorControlCapabilities;

typedef struct onvif_DeviceIOCapabilities {
    int support;
    onvif_version version;
    // RelayOutputs also appears in the device record, and the relays themselves are a list in the
    // model. Nothing links these values, so adding a relay to the list changes neither number.
    int VideoSources, VideoOutputs, AudioSources, AudioOutputs, RelayOutputs, SerialPorts, DigitalInputs;
    int DigitalInputOptions;
} onvif_DeviceIOCapabilities;

typedef struct onvif_Media2Capabilities {
    int support;
    onvif_version version;
    int SnapshotUri, Rotation, VideoSourceMode, OSD, TemporaryOSDText, Mask, SourceMask;
    int MaximumNumberOfProfiles;
    char ConfigurationsSupported[256];
    int RTSPStreaming, RTPMulticast, RTP_RTSP_TCP, NonAggregateControl;
    char RTSPWebSocketUri[256];
    int AutoStartMulticast, SecureRTSPStreaming, MediaSigningSupported;
} onvif_Media2Capabilities;

typedef struct onvif_ThermalCapabilities {
    int support;
    onvif_version version;
    int Radiometry;
} onvif_ThermalCapabilities;

typedef struct onvif_CredentialCapabilities {
    int support;
    onvif_version version;
    int MaxLimit, CredentialValiditySupported, CredentialAccessProfileValiditySupported;
    int ValiditySupportsTimeValue, MaxCredentials, MaxAccessProfilesPerCredential;
    int ResetAntipassbackSupported, ClientSuppliedTokenSupported;
    // A duration held as text, not as a number of seconds. In the XML duration form, five minutes
    // is PT5M.
    char DefaultCredentialSuspensionDuration[32];
    int MaxWhitelistedItems, MaxBlacklistedItems;
    // This record has two such pairs of count and array, one for identifier types and one for
    // exemption types. Each count covers only the array that follows it, and each must stay within
    // 0..10.
    int sizeSupportedIdentifierType;
    char SupportedIdentifierType[10][32];
    int SupportedExemptionFromAuthentication;
    int sizeSupportedExemptionType;
    char SupportedExemptionType[10][32];
} onvif_CredentialCapabilities;

typedef struct onvif_AccessRulesCapabilities {
    int support;
    onvif_version version;
    int MaxLimit, MaxAccessProfiles, MaxAccessPoliciesPerAccessProfile;
    int MultipleSchedulesPerAccessPointSupported, ClientSuppliedTokenSupported;
} onvif_AccessRulesCapabilities;

typedef struct onvif_ScheduleCapabilities {
    int support;
    onvif_version version;
    int MaxLimit, MaxSchedules, MaxTimePeriodsPerDay, MaxSpecialDayGroups, MaxDaysInSpecialDayGroup;
    int MaxSpecialDaysSchedules, ExtendedRecurrenceSupported, SpecialDaysSupported;
    int StateReportingSupported, ClientSuppliedTokenSupported;
} onvif_ScheduleCapabilities;

typedef struct onvif_ReceiverCapabilities {
    int support;
    onvif_version version;
    int RTP_Multicast, RTP_TCP, RTP_RTSP_TCP, SupportedReceivers, MaximumRTSPURILength;
} onvif_ReceiverCapabilities;

typedef struct onvif_ProvisioningSource {
    char VideoSourceToken[100];
    // One bit for each of the seven values below, so a value of 0 can be told from one that is
    // absent. A source with only MaximumPanMoves and AutoFocus set has 0x1 + 0x40 = 0x41. A new
    // value needs its bit as well, or it counts as absent.
    onvif_record_flags flags;   // 0x1 MaximumPanMoves .. 0x40 AutoFocus in attribute order
    int MaximumPanMoves, MaximumTiltMoves, MaximumZoomMoves, MaximumRollMoves;
    int AutoLevel, MaximumFocusMoves, AutoFocus;
} onvif_ProvisioningSource;

typedef struct onvif_ProvisioningCapabilities {
    int support;
    onvif_version version;
    int DefaultTimeout;
    // Must stay within 0..4, the size of the array below; a device with more video sources can
    // describe just four of them here.
    int sizeSource;
    onvif_ProvisioningSource Source[4];
} onvif_ProvisioningCapabilities;

typedef struct onvif_SignatureAlgorithm {
    char algorithm[64];
    char parameters[128];
    // Number of bytes used in parameters, at most 128. Take the length from here and not from a
    // search for a closing zero, as a full buffer has no room for one.
    int parameters_len;
} onvif_SignatureAlgorithm;

typedef struct onvif_SecurityCapabilities {
    int support;
    onvif_version version;
    // These bits cover the five text lists of the keystore part. A record with RSAKeyLengths and
    // X509Versions present has 0x1 + 0x4 = 0x5. The plain numbers and flags that follow have no
    // bit.
    onvif_record_flags KeystoreFlags; // 0x1 RSAKeyLengths, 0x2 EllipticCurves, 0x4 X509Versions,
                                      // 0x8 PasswordBasedEncryptionAlgorithms, 0x10 PasswordBasedMACAlgorithms
    int MaximumNumberOfKeys, MaximumNumberOfCertificates, MaximumNumberOfCertificationPaths;
    int SetCertPath, RSAKeyPairGeneration, ECCKeyPairGeneration;
    char RSAKeyLengths[64];
    char EllipticCurves[128];
    int PKCS10ExternalCertificationWithRSA, PKCS10, SelfSignedCertificateCreationWithRSA, SelfSignedCertificateCreation;
    char X509Versions[32];
    int MaximumNumberOfPassphrases, PKCS8RSAKeyPairUpload, PKCS8, PKCS12CertificateWithRSAPrivateKeyUpload, PKCS12;
    char PasswordBasedEncryptionAlgorithms[128];
    char PasswordBasedMACAlgorithms[128];
    int MaximumNumberOfCRLs, MaximumNumberOfCertificationPathValidationPolicies;
    int EnforceTLSWebClientAuthExtKeyUsage, NoPrivateKeySharing;
    // Entries in use in the array below, within 0..10. Each entry brings its own parameter length,
    // so this count says nothing about those.
    int sizeSignatureAlgorithms;
    onvif_SignatureAlgorithm SignatureAlgorithms[10];
    char TLSServerSupported[64];
    int EnabledVersionsSupported, MaximumNumberOfTLSCertificationPaths, TLSClientAuthSupported;
    int CnMapsToUserSupported, MaximumNumberOfTLSCertificationPathValidationPolicies;
    int Dot1XSupport, MaximumNumberOfDot1XConfigurations;
    char Dot1XMethods[64];
    int AuthorizationServerSupport, MaxConfigurations;
    char ConfigurationTypesSupported[64];
    char ClientAuthenticationMethodsSupported[64];
    int MediaSigningCapabilitySupport, MediaSigningSupported, UserMediaSigningKeySupported;
} onvif_SecurityCapabilities;

// Gathers twenty records by value, one for each service number in 1..20. There is nothing to
// allocate or free, and copying this struct copies all the texts and arrays, so pass it by
// pointer.
typedef struct onvif_capabilities {
    onvif_AnalyticsCapabilities analytics;
    onvif_DeviceCapabilities device;
    onvif_EventCapabilities events;
    onvif_ImagingCapabilities image;
    onvif_MediaCapabilities media;
    onvif_PTZCapabilities ptz;
    onvif_RecordingCapabilities recording;
    onvif_SearchCapabilities search;
    onvif_ReplayCapabilities replay;
    onvif_AccessControlCapabilities accesscontrol;
    onvif_DoorControlCapabilities doorcontrol;
    onvif_DeviceIOCapabilities deviceIO;
    onvif_Media2Capabilities media2;
    onvif_ThermalCapabilities thermal;
    onvif_CredentialCapabilities credential;
    onvif_AccessRulesCapabilities accessrules;
    onvif_ScheduleCapabilities schedule;
    onvif_ReceiverCapabilities receiver;
    onvif_ProvisioningCapabilities provisioning;
    onvif_SecurityCapabilities security;
} onvif_capabilities;

// Supported flag and version of a service number (null outside 1..20).
int onvif_service_supported(const onvif_capabilities *caps, int service);
// Check the result for null before reading Major or Minor, because a service number such as 0 or
// 21 gives no version.
const onvif_version *onvif_service_version(const onvif_capabilities *caps, int service);

/*************************************************************************
 * The model view
 *************************************************************************/

typedef struct onvif_model {
    // Each list pointer in the model is a head, and null means an empty list. Members such as
    // v_enc_cfg share their names with members of a profile, but here they start the device's full
    // list, while in a profile they pick one node of it.
    onvif_profile *profiles;
    onvif_VideoSource *v_src;
    onvif_AudioSource *a_src;
    onvif_VideoSourceConfigurationNode *v_src_cfg;
    onvif_VideoEncoder2ConfigurationNode *v_enc_cfg;
    onvif_AudioSourceConfigurationNode *a_src_cfg;
    onvif_AudioEncoder2ConfigurationNode *a_enc_cfg;
    onvif_AudioDecoderConfigurationNode *a_dec_cfg;
    onvif_AudioOutputConfigurationNode *a_out_cfg;
    onvif_MetadataConfigurationNode *metadata_cfg;
    onvif_VideoAnalyticsConfigurationNode *va_cfg;
    onvif_OSDConfigurationNode *OSDs;
    onvif_MaskNode *masks;
    onvif_PTZNodeNode *ptz_node;
    onvif_PTZConfigurationNode *ptz_cfg;
    onvif_StorageConfiguration *storage_cfg;
    onvif_Location *locations;
    // A fixed array with no count beside it, so a loop over the scopes has to stop at 100 by
    // itself.
    onvif_scope scopes[100];
    int renew_interval;         // seconds
    int hostname_reboot_needed; // RebootNeeded of the hostname information
    // One options record each for metadata, on-screen text and masks, shared by all nodes of the
    // matching list. A change here applies to every such configuration at once.
    onvif_MetadataConfigurationOptions MetadataConfigurationOptions;
    onvif_OSDConfigurationOptions OSDConfigurationOptions;
    onvif_MaskOptions MaskOptions;
    // Embedded, so the capability writers can be handed the address of this member and need no
    // other part of the model.
    onvif_capabilities capabilities;
    // Device IO, access control, door and receiver lists (their families' headers).
    struct onvif_VideoOutputNode *v_out;
    // The pointers in this group name struct types that are left incomplete here, which is enough
    // to store and pass them. Code that walks one of these lists has to include the header that
    // defines its node.
    struct onvif_VideoOutputConfigurationNode *v_out_cfg;
    struct onvif_RelayOutputNode *relay_outputs;
    struct onvif_DigitalInputNode *digital_inputs;
    struct onvif_SerialPortNode *serial_ports;
    struct onvif_AccessPointNode *access_points;
    struct onvif_AreaNode *areas;
    struct onvif_DoorNode *doors;
    struct onvif_ReceiverNode *receivers;
} onvif_model;

/*************************************************************************
 * The codec context
 *************************************************************************/

struct onvif_Recording;
// Forward declarations suffice because the context only holds pointers to these types; reading a
// member needs the full definition.
struct onvif_Track;

// What a writer (or reader) needs beyond its own argument: the device model
// it reads and the few answers that only the model's owner can give. The
// caller fills every member and passes it to each writer it runs, the way a
// muxer is handed its format context; the codec reaches nothing else. The
// device core fills the server's.
typedef struct onvif_codec_ctx {
    // The const covers the model struct itself but not what its pointers lead to: the compiler
    // rejects a new list head, yet accepts a write to a node reached through one. Keeping the
    // nodes unchanged is up to the writers.
    const onvif_model *model;
    // The recordings (a list of onvif_Recording nodes; null when none).
    const struct onvif_Recording *recordings;
    // The request's connection, handed back to service_xaddr (null outside a request).
    HTTP_CLN *cln;
    // The XAddr of a service for the connection into out (256 bytes).
    char *(*service_xaddr)(HTTP_CLN *cln, int svc, char *out);
    // A new zeroed track with a generated token at the tail of a track list
    // (null when memory runs out); the reader of recordings asks for each track.
    struct onvif_Track *(*add_track)(struct onvif_Track **pp_head);
    // Non-zero when the message passes the subscription's filters.
    int (*event_filter_match)(const onvif_event_message *p_msg, const onvif_subscription *p_sub);
    // Drops one reference of an event message; frees it at zero.
    void (*free_event_message)(onvif_event_message *p_msg);
    // The subscription at an index of the subscription pool, or null.
    onvif_subscription *(*subscription_by_index)(int index);
} onvif_codec_ctx;

/*************************************************************************
 * Capabilities and service list writers
 *************************************************************************/

int build_tds_GetCapabilities_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // const int * category
// The argument arrives as a const void pointer, so the compiler can't check it. Pass the address
// of an int; passing the int itself, or the address of a narrower type, compiles or slips through
// with a cast and then reads the wrong memory.
int build_tds_GetServices_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);       // const int * IncludeCapability
// Shares its signature with the two writers above, so one function pointer type fits all three.
// The int here selects the service, where the others take a category or a yes/no choice.
int build_GetServiceCapabilities_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // const int * service number

// These six take the buffer first and the context last, the reverse of the reply writers above, so
// take care with the order when adding a call. They receive the full context and so can reach its
// callbacks, such as the one that supplies a service address.
int build_tt_AnalyticsCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx);
int build_tt_DeviceCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx);
int build_tt_EventCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx);
int build_tt_ImagingCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx);
int build_tt_MediaCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx);
int build_tt_PTZCapabilities(char *p_buf, int mlen, const onvif_codec_ctx *ctx);

// One service's Capabilities element, from the device's capability record.
int build_tds_DeviceServiceCapabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
// The writers in this group get only the capability record, so they have no way through their
// arguments to the lists, the connection or the callbacks. A value that depends on the request has
// no path into them.
int build_tev_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_trt_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tptz_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tan_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_timg_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_trc_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tse_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_trp_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tac_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tdc_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tmd_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tr2_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tth_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tcr_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tar_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tsc_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_trv_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
int build_tpv_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
// Takes a single source entry, not the whole record, so the caller has to loop over Source and
// stop at sizeSource.
int build_tpv_SourceCapabilities(char *p_buf, int mlen, const onvif_ProvisioningSource *p_req);
int build_tas_Capabilities(char *p_buf, int mlen, const onvif_capabilities *caps);
// Takes the security record directly, where the writer above takes the record of all services; the
// matching argument is the address of its security member.
int build_tas_KeystoreCapabilities(char *p_buf, int mlen, const onvif_SecurityCapabilities *p_req);
