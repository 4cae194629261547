// What every ONVIF service announces (GetServices, GetCapabilities,
// GetServiceCapabilities): filled once per start. Four values follow the
// switches, the device IO counts follow the lists at that moment, the rest is
// fixed.

#include <cstring>

#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_lists.h"
#include "foundation/str_util.h"

namespace {

// A template because each service keeps its capabilities in a record type of its own; the record
// needs only a support member and a version that takes a major and a minor number. Fields set
// before the call stay as they are.
template <typename C>
void offer(C &c, int major, int minor)
{
    c.support = 1;
    c.version = {major, minor};
}

} // namespace

// Run this after the switches are read and the source, output, relay, input and serial port lists
// are filled. The counts are taken once, so an entry added later does not show in them until the
// function runs again. A second run is harmless to the record, as it is rebuilt from zero.
void onvif_init_capabilities()
{
    onvif_model &m = g_onvif_cfg.model;
    onvif_capabilities &c = m.capabilities;
    // Everything starts at 0 or empty text, so a capability that no line below sets is announced
    // as not supported. To withdraw one, take its assignment out; no line has to clear it.
    c = onvif_capabilities{};
    int ipv6 = onvif_flag(ONVIF_CFG_IPV6), https = onvif_flag(ONVIF_CFG_HTTPS);

    onvif_DeviceCapabilities &d = c.device;
    offer(d, 23, 12);
    d.IPFilter = d.ZeroConfiguration = d.DynDNS = d.Dot11Configuration = 1;
    d.IPVersion6 = d.DHCPv6 = ipv6;
    d.Dot1XConfigurations = 1;
    d.HostnameFromDHCP = 1;
    d.NTP = 2;
    // The system's TLS library refuses TLS 1.0 and 1.1 at its security
    // level: the device announces only what a client can reach.
    d.TLS12 = https;
    d.AccessPolicyConfig = d.DefaultAccessPolicy = d.Dot1X = d.RemoteUserHandling = 1;
    d.UsernameToken = d.HttpDigest = 1;
    d.MaxUsers = 10;
    d.MaxUserNameLength = 32;
    d.MaxPasswordLength = 32;
    // The text names the algorithms that are switched on: both give "MD5,SHA-256", SHA-256 alone
    // gives "SHA-256", and MD5 alone or neither gives "MD5". The last case agrees with
    // read_hashing, which falls back to MD5 when the file switches both off.
    bool md5 = onvif_flag(ONVIF_CFG_MD5), sha = onvif_flag(ONVIF_CFG_SHA256);
    str_copy(d.HashingAlgorithms, md5 && sha ? "MD5,SHA-256" : sha ? "SHA-256" : "MD5");
    d.DiscoveryResolve = d.DiscoveryBye = 1;
    d.SystemBackup = d.SystemLogging = d.FirmwareUpgrade = d.HttpFirmwareUpgrade = 1;
    d.HttpSystemBackup = d.HttpSystemLogging = d.HttpSupportInformation = d.StorageConfiguration = 1;
    d.MaxStorageConfigurations = 10;
    d.GeoLocationEntries = 10;
    str_copy(d.Addons, "TLSServerConfiguration");
    static const onvif_version versions[] = {{24, 12}, {24, 6}, {23, 12}, {23, 6}, {22, 12},
                                             {22, 6},  {21, 12}, {21, 6}, {20, 12}, {20, 6}};
    // The count stands apart from the table above, so a version added there needs this number
    // changed too. The copy takes the whole table, and SupportedVersions must have room for it.
    d.sizeSupportedVersions = 10;
    memcpy(d.SupportedVersions, versions, sizeof(versions));
    // These two counts are used again for the device IO service further down, so both services
    // report the same number of inputs and relays.
    d.InputConnectors = onvif_list_count(m.digital_inputs);
    d.RelayOutputs = onvif_list_count(m.relay_outputs);

    onvif_EventCapabilities &ev = c.events;
    offer(ev, 22, 6);
    ev.WSSubscriptionPolicySupport = ev.WSPullPointSupport = 1;
    ev.MaxNotificationProducers = ev.MaxPullPoints = 10;

    onvif_MediaCapabilities &me = c.media;
    offer(me, 22, 12);
    me.SnapshotUri = me.VideoSourceMode = me.OSD = 1;
    me.MaximumNumberOfProfiles = 10;
    me.RTP_TCP = me.RTP_RTSP_TCP = 1;

    onvif_Media2Capabilities &m2 = c.media2;
    offer(m2, 23, 6);
    m2.SnapshotUri = m2.VideoSourceMode = m2.OSD = m2.TemporaryOSDText = m2.Mask = m2.SourceMask = 1;
    // The same limit as in the first media service above; change the two together, as both
    // services work on the one list of profiles in the model.
    m2.MaximumNumberOfProfiles = 10;
    str_copy(m2.ConfigurationsSupported,
             "VideoSource VideoEncoder Metadata PTZ AudioSource AudioEncoder AudioOutput AudioDecoder Analytics");
    m2.RTSPStreaming = m2.RTPMulticast = m2.RTP_RTSP_TCP = 1;
    // The path only: each client gets it on the host and port it reached
    // the service on (the codec completes it).
    str_copy(m2.RTSPWebSocketUri, "/websocket");

    onvif_PTZCapabilities &ptz = c.ptz;
    offer(ptz, 23, 6);
    ptz.EFlip = ptz.Reverse = ptz.GetCompatibleConfigurations = ptz.MoveStatus = ptz.StatusPosition = 1;

    onvif_ImagingCapabilities &im = c.image;
    offer(im, 22, 6);
    im.Presets = im.AdaptablePreset = 1;

    onvif_AnalyticsCapabilities &an = c.analytics;
    offer(an, 23, 12);
    an.RuleSupport = an.AnalyticsModuleSupport = an.CellBasedSceneDescriptionSupported = 1;
    an.RuleOptionsSupported = an.AnalyticsModuleOptionsSupported = an.SupportedMetadata = 1;

    onvif_RecordingCapabilities &rc = c.recording;
    offer(rc, 23, 6);
    rc.DynamicRecordings = rc.DynamicTracks = 1;
    rc.JPEG = rc.MPEG4 = rc.H264 = rc.H265 = rc.G711 = rc.G726 = rc.AAC = 1;
    rc.MaxRate = 200.0f;
    rc.MaxTotalRate = 2000.0f;
    rc.MaxRecordings = rc.MaxRecordingJobs = 5;
    rc.Options = rc.MetadataRecording = 1;

    onvif_SearchCapabilities &se = c.search;
    offer(se, 22, 6);
    se.MetadataSearch = se.GeneralStartEvents = 1;

    onvif_ReplayCapabilities &rp = c.replay;
    offer(rp, 21, 12);
    rp.RTP_RTSP_TCP = 1;
    rp.SessionTimeoutRangeMin = 10.0f;
    rp.SessionTimeoutRangeMax = 100.0f;

    onvif_DeviceIOCapabilities &io = c.deviceIO;
    offer(io, 22, 6);
    // Counts of the things themselves (outputs, not their configurations),
    // as GetRelayOutputs, GetAudioOutputs and the other lists report them.
    io.VideoSources = onvif_list_count(m.v_src);
    io.VideoOutputs = onvif_list_count(m.v_out);
    io.AudioSources = onvif_list_count(m.a_src);
    // The audio outputs hang on the configuration itself, while the other lists counted here
    // belong to the model.
    io.AudioOutputs = onvif_list_count(g_onvif_cfg.AudioOutputs);
    io.RelayOutputs = d.RelayOutputs;
    io.DigitalInputs = d.InputConnectors;
    io.SerialPorts = onvif_list_count(m.serial_ports);
    io.DigitalInputOptions = 1;

    onvif_ThermalCapabilities &th = c.thermal;
    offer(th, 22, 6);
    th.Radiometry = 1;

    onvif_AccessControlCapabilities &ac = c.accesscontrol;
    offer(ac, 21, 6);
    ac.MaxLimit = ac.MaxAccessPoints = ac.MaxAreas = 10;
    ac.ClientSuppliedTokenSupported = ac.AccessPointManagementSupported = ac.AreaManagementSupported = 1;

    onvif_DoorControlCapabilities &dc = c.doorcontrol;
    offer(dc, 21, 6);
    dc.MaxLimit = dc.MaxDoors = 10;
    dc.ClientSuppliedTokenSupported = dc.DoorManagementSupported = 1;

    onvif_CredentialCapabilities &cr = c.credential;
    offer(cr, 21, 6);
    cr.MaxLimit = cr.MaxCredentials = cr.MaxAccessProfilesPerCredential = 10;
    cr.CredentialValiditySupported = cr.CredentialAccessProfileValiditySupported = 1;
    cr.ValiditySupportsTimeValue = cr.ResetAntipassbackSupported = cr.ClientSuppliedTokenSupported = 1;
    // An ISO 8601 duration: five minutes.
    str_copy(cr.DefaultCredentialSuspensionDuration, "PT5M");
    cr.MaxWhitelistedItems = cr.MaxBlacklistedItems = 16;   // a whole list still fits one reply
    // The size must equal the number of strings filled in below, since readers of the record have
    // nothing else to tell used entries from empty ones.
    cr.sizeSupportedIdentifierType = 3;
    str_copy(cr.SupportedIdentifierType[0], "pt:Card");
    str_copy(cr.SupportedIdentifierType[1], "pt:PIN");
    str_copy(cr.SupportedIdentifierType[2], "pt:Fingerprint");

    onvif_AccessRulesCapabilities &ar = c.accessrules;
    offer(ar, 19, 6);
    ar.MaxLimit = ar.MaxAccessProfiles = 10;
    ar.MaxAccessPoliciesPerAccessProfile = 1;
    ar.MultipleSchedulesPerAccessPointSupported = ar.ClientSuppliedTokenSupported = 1;

    onvif_ScheduleCapabilities &sc = c.schedule;
    offer(sc, 18, 12);
    sc.MaxLimit = sc.MaxSchedules = sc.MaxTimePeriodsPerDay = sc.MaxSpecialDayGroups = 10;
    sc.MaxDaysInSpecialDayGroup = sc.MaxSpecialDaysSchedules = 10;
    sc.ExtendedRecurrenceSupported = sc.SpecialDaysSupported = 1;

    onvif_ReceiverCapabilities &rv = c.receiver;
    offer(rv, 21, 12);
    rv.RTP_Multicast = rv.RTP_TCP = rv.RTP_RTSP_TCP = 1;
    rv.SupportedReceivers = 10;
    rv.MaximumRTSPURILength = 256;

    onvif_ProvisioningCapabilities &pv = c.provisioning;
    offer(pv, 18, 12);
    pv.DefaultTimeout = 60;
    pv.sizeSource = 1;
    onvif_ProvisioningSource &ps = pv.Source[0];
    // The list may be empty at this point. The token then keeps the empty text of the reset at the
    // top, and the other values of the entry are filled in all the same.
    if (m.v_src)
        str_copy(ps.VideoSourceToken, m.v_src->token);
    ps.flags = 0x7F;
    ps.MaximumPanMoves = ps.MaximumTiltMoves = ps.MaximumZoomMoves = ps.MaximumRollMoves = 60;
    ps.MaximumFocusMoves = 60;
    ps.AutoLevel = ps.AutoFocus = 1;

    onvif_SecurityCapabilities &sec = c.security;
    // The advanced security service reports the version of the access
    // control family it was built with.
    offer(sec, 21, 12);
    sec.KeystoreFlags = 0x1 | 0x4 | 0x8 | 0x10;
    sec.MaximumNumberOfKeys = sec.MaximumNumberOfCertificates = 16;
    sec.MaximumNumberOfCertificationPaths = 4;
    sec.RSAKeyPairGeneration = 1;
    // A 1024-bit key cannot serve TLS at the system's security level.
    str_copy(sec.RSAKeyLengths, "2048");
    sec.PKCS10ExternalCertificationWithRSA = sec.PKCS10 = 1;
    sec.SelfSignedCertificateCreationWithRSA = sec.SelfSignedCertificateCreation = 1;
    // Lists in the security service are separated by blanks, here as in TLSServerSupported below,
    // unlike the comma in HashingAlgorithms of the device service.
    str_copy(sec.X509Versions, "1 2 3");
    sec.MaximumNumberOfPassphrases = 16;
    sec.PKCS12CertificateWithRSAPrivateKeyUpload = sec.PKCS12 = 1;
    str_copy(sec.PasswordBasedEncryptionAlgorithms, "pbeWithSHAAnd3-KeyTripleDES-CBC");
    str_copy(sec.PasswordBasedMACAlgorithms, "hmacWithSHA256");
    sec.sizeSignatureAlgorithms = 2;
    // Algorithms are named by object identifier: the first is RSA with SHA-1, the second RSA with
    // SHA-256. The size above has to follow when an entry is added or taken away.
    str_copy(sec.SignatureAlgorithms[0].algorithm, "1.2.840.113549.1.1.5");
    str_copy(sec.SignatureAlgorithms[1].algorithm, "1.2.840.113549.1.1.11");
    str_copy(sec.TLSServerSupported, "1.2 1.3");
    sec.EnabledVersionsSupported = 1;
    sec.MaximumNumberOfTLSCertificationPaths = 4;
}
