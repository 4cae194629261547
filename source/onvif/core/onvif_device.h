#pragma once
// The ONVIF device model: one process-wide record of settings and object
// lists (g_onvif_cfg) and one of running state (g_onvif_rt). Both are
// changed only on the ONVIF task, except that the HTTP receive threads read
// the switches and the IP address filter (settled before the servers start).

#include <cstdint>
#include <atomic>
#include <thread>

#include "foundation/httpd.h"
#include "foundation/owned.h"
#include "onvif/schema/onvif_schema.h"
#include "onvif/schema/onvif_schema_credential.h"
#include "onvif/schema/onvif_schema_deviceio.h"
#include "onvif/schema/onvif_schema_door.h"
#include "onvif/schema/onvif_schema_receiver.h"
#include "onvif/schema/onvif_schema_recording.h"
#include "onvif/schema/onvif_schema_schedule.h"
#include "onvif/schema/onvif_schema_security.h"
#include "onvif/schema/onvif_schema_thermal.h"

struct HTTP_SRV;
struct ZQUEUE;

// Bits of onvif_cfg.flags.
enum onvif_cfg_flags {
    ONVIF_CFG_IPV6 = 0x1,           // ipv6_enable
    ONVIF_CFG_NEED_AUTH = 0x2,      // need_auth
    ONVIF_CFG_SIMULATE = 0x4,       // simulate_enable
    ONVIF_CFG_LOG = 0x8,            // log_enable
    ONVIF_CFG_HTTP = 0x10,          // http_enable
    ONVIF_CFG_HTTPS = 0x20,         // https_enable
    ONVIF_CFG_GIVEN_DATETIME = 0x40,
    ONVIF_CFG_GIVEN_INFO = 0x80,
    ONVIF_CFG_GIVEN_USER = 0x100,
    ONVIF_CFG_GIVEN_SCOPE = 0x200,
    ONVIF_CFG_MD5 = 0x400,
    ONVIF_CFG_SHA256 = 0x800,
};

#define ONVIF_CFG_DEFAULT_FLAGS 0x41C

// Run flags of onvif_runtime.
enum {
    ONVIF_RUN_TASK = 0x2,
    ONVIF_RUN_DISCOVERY = 0x4,
};

#define ONVIF_MAX_USERS 10
#define ONVIF_MAX_SCOPES 100
#define ONVIF_MAX_IP_FILTER 20

struct onvif_device_information {
    char Manufacturer[64];
    char Model[64];
    char FirmwareVersion[64];
    char SerialNumber[64];
    char HardwareId[64];
};

struct onvif_NetworkInterfaceNode {
    onvif_NetworkInterfaceNode *next;
    onvif_NetworkInterface      NetworkInterface;
};

// Which parts of onvif_network the configuration file gave.
enum {
    ONVIF_NET_GIVEN_PROTOCOLS = 0x1,
    ONVIF_NET_GIVEN_DNS = 0x2,
    ONVIF_NET_GIVEN_NTP = 0x4,
    ONVIF_NET_GIVEN_HOSTNAME = 0x8,
    ONVIF_NET_GIVEN_GATEWAY = 0x10,
    ONVIF_NET_GIVEN_DISCOVERY = 0x20,
    ONVIF_NET_GIVEN_ZEROCONF = 0x40,
    ONVIF_NET_GIVEN_DYNDNS = 0x80,
};

struct onvif_hostname_information {
    int32_t present;
    int32_t FromDHCP;
    int32_t RebootNeeded;
    char    Name[100];
};

// The device's network settings (model only: the host is never changed).
struct onvif_network {
    uint32_t                       flags;          // ONVIF_NET_GIVEN_*
    onvif_NetworkProtocols         NetworkProtocols;
    onvif_DNSInformation           DNSInformation;
    onvif_NTPInformation           NTPInformation;
    onvif_hostname_information     HostnameInformation;
    onvif_NetworkGateway           NetworkGateway;
    int32_t                        DiscoveryMode;  // 0 Discoverable, 1 NonDiscoverable
    onvif_NetworkZeroConfiguration ZeroConfiguration;
    onvif_DynamicDNSInformation    DynamicDNSInformation;
    onvif_NetworkInterfaceNode    *interfaces;
};

// What a profile carries beyond the codec's record: the stream address that
// GetStreamUri reports (as the configuration gave it) and whether the
// request's parameters are appended to it.
struct onvif_profile_extra {
    onvif_profile_extra *next;
    const onvif_profile *profile;
    char                 stream_uri[300];
    int32_t              append_params;
    int32_t              multicast_streaming;   // Start/StopMulticastStreaming; not saved
};

// An audio output of the device: its token only.
struct onvif_AudioOutputNode {
    onvif_AudioOutputNode *next;
    char                   token[100];
};

struct onvif_RecordingJobNode {
    onvif_RecordingJobNode *next;
    onvif_RecordingJob      RecordingJob;
};

// Access-control records of the credential, access rules and schedule
// services (the state rides with the record it describes).
struct onvif_CredentialNode {
    onvif_CredentialNode *next;
    onvif_Credential      Credential;
    onvif_CredentialState State;
};

struct onvif_AccessProfileNode {
    onvif_AccessProfileNode *next;
    onvif_AccessProfile      AccessProfile;
};

struct onvif_ScheduleNode {
    onvif_ScheduleNode *next;
    onvif_Schedule      Schedule;
    onvif_ScheduleState State;
};

struct onvif_SpecialDayGroupNode {
    onvif_SpecialDayGroupNode *next;
    onvif_SpecialDayGroup      SpecialDayGroup;
};

#define ONVIF_SECURITY_ID_LEN 64

// Key store entries. Key texts are PEM, each in an allocation of its own
// (null when the entry has no such part).
struct onvif_KeyNode {
    onvif_KeyNode     *next;
    onvif_KeyAttribute Key;
    char              *publickey;
    int                publickey_len;
    char              *privatekey;
    int                privatekey_len;
};

struct onvif_PassphraseNode {
    onvif_PassphraseNode *next;
    char                  PassphraseID[ONVIF_SECURITY_ID_LEN];
    int                   alias_present;
    char                  Alias[64];
    char                  Passphrase[64];
};

struct onvif_CertificateNode {
    onvif_CertificateNode *next;
    onvif_X509Certificate  Certificate;
};

struct onvif_CertificationPathNode {
    onvif_CertificationPathNode *next;
    char                         CertificationPathID[ONVIF_SECURITY_ID_LEN];
    onvif_CertificationPath      CertificationPath;
};

// TLS versions enabled on the HTTPS server and the certification paths
// assigned to it (empty slots unused).
struct onvif_security_cfg {
    char tlsversion[4][8];
    char certpathid[4][ONVIF_SECURITY_ID_LEN];
    char curcertpathid[ONVIF_SECURITY_ID_LEN];
};

// The device's settings and object lists. The lists and records that the
// reply writers read sit in `model` (onvif_codec_context() hands it to them).
struct onvif_cfg {
    onvif_model model;

    uint32_t flags;                // onvif_cfg_flags
    char     server_ip[128];
    uint16_t http_port;
    uint16_t https_port;
    int32_t  http_max_users;
    char     cert_file[256];
    char     key_file[256];
    int32_t  log_level;
    char     snapshot[256];
    char     EndpointReference[64];
    int32_t  replay_session_timeout;

    onvif_user               users[ONVIF_MAX_USERS];
    onvif_device_information information;
    onvif_RemoteUser         RemoteUser;
    onvif_SystemDateTime     SystemDateTime;
    onvif_network            network;
    onvif_IPAddressFilter    IPAddressFilter;
    onvif_profile_extra     *profile_extras;
    onvif_AudioOutputNode   *AudioOutputs;
    onvif_Recording             *Recordings;
    onvif_RecordingJobNode      *RecordingJobs;
    onvif_CredentialNode           *Credentials;
    onvif_CredentialIdentifierItem *CredentialWhitelist;
    onvif_CredentialIdentifierItem *CredentialBlacklist;
    onvif_AccessProfileNode        *AccessProfiles;
    onvif_ScheduleNode             *Schedules;
    onvif_SpecialDayGroupNode      *SpecialDayGroups;
    onvif_KeyNode               *Keys;
    onvif_PassphraseNode        *Passphrases;
    onvif_CertificateNode       *Certificates;
    onvif_CertificationPathNode *CertificatePaths;
    onvif_security_cfg           security;
};

// The running state that shares the model's lifetime.
struct onvif_runtime {
    std::atomic<uint32_t> run_flags;
    uint16_t          http_port;      // ports in use
    uint16_t          https_port;
    // Null when not started. Lent once the listeners run, so a request can
    // already be reading them while the start stores them.
    std::atomic<HTTP_SRV *> http_srv;
    std::atomic<HTTP_SRV *> https_srv;
    void             *tls_ctx;        // TLS context of the HTTPS server
    uint16_t          rtsp_port;      // copied in by the process start
    uint16_t          rtsps_port;     // the same for RTSP over TLS; 0 when it is off
    std::atomic<int>  discovery_fd;   // -1 when closed; the task reads it while start/stop set it
    ZQUEUE           *task_queue;
    std::thread       task_thread;
    owned_by<HTTPD_CTX, httpd_free> httpd;   // the static file server
};

// Kinds of generated identifiers, one counter each: the adders number new
// records from them, and a reset of the model starts them again.
enum onvif_token_kind {
    ONVIF_TOK_VIDEO_SOURCE,
    ONVIF_TOK_VIDEO_SOURCE_CFG,
    ONVIF_TOK_VIDEO_ENCODER_CFG,
    ONVIF_TOK_PROFILE,
    ONVIF_TOK_NETWORK_INTERFACE,
    ONVIF_TOK_OSD_CFG,
    ONVIF_TOK_METADATA_CFG,
    ONVIF_TOK_MASK,
    ONVIF_TOK_AUDIO_SOURCE,
    ONVIF_TOK_AUDIO_SOURCE_CFG,
    ONVIF_TOK_AUDIO_ENCODER_CFG,
    ONVIF_TOK_AUDIO_DECODER_CFG,
    ONVIF_TOK_PTZ_NODE,
    ONVIF_TOK_PTZ_CFG,
    ONVIF_TOK_PTZ_PRESET,
    ONVIF_TOK_PRESET_TOUR,
    ONVIF_TOK_AUDIO_OUTPUT_CFG,
    ONVIF_TOK_VIDEO_ANALYTICS_CFG,
    ONVIF_TOK_AUDIO_OUTPUT,
    ONVIF_TOK_VIDEO_OUTPUT,
    ONVIF_TOK_VIDEO_OUTPUT_CFG,
    ONVIF_TOK_RELAY_OUTPUT,
    ONVIF_TOK_DIGITAL_INPUT,
    ONVIF_TOK_SERIAL_PORT,
    ONVIF_TOK_RECORDING,
    ONVIF_TOK_RECORDING_JOB,
    ONVIF_TOK_TRACK,
    ONVIF_TOK_DOOR,
    ONVIF_TOK_AREA,
    ONVIF_TOK_ACCESS_POINT,
    ONVIF_TOK_RECEIVER,
    ONVIF_TOK_KEY,
    ONVIF_TOK_PASSPHRASE,
    ONVIF_TOK_CERTIFICATE,
    ONVIF_TOK_CERTIFICATION_PATH,
    ONVIF_TOK_CREDENTIAL,
    ONVIF_TOK_ACCESS_PROFILE,
    ONVIF_TOK_SCHEDULE,
    ONVIF_TOK_SPECIAL_DAY_GROUP,
    ONVIF_TOK_COLOR_PALETTE,
    ONVIF_TOK_NUC_TABLE,
    ONVIF_TOK_COUNT,
};

struct onvif_token_counters {
    uint32_t value[ONVIF_TOK_COUNT];
};

extern onvif_token_counters g_onvif_tokens;

extern onvif_cfg     g_onvif_cfg;
extern onvif_runtime g_onvif_rt;

// Zeroes the model and the running state and writes the start values
// (switches 0x41C, HTTP port 8000, 16 users, log level ERROR, ...).
void onvif_reset_cfg();
// Frees every object list of the model and empties the heads.
void onvif_free_cfg();
// Frees a profile that is out of the model's list, with what only it owns:
// its PTZ presets and preset tours.
void onvif_free_profile(onvif_profile *p);

// The extra record of a profile (made when create is set), or null.
onvif_profile_extra *onvif_profile_extra_get(const onvif_profile *p, bool create);
// Forgets the extra record of a profile that is being removed.
void onvif_profile_extra_drop(const onvif_profile *p);

inline bool onvif_flag(uint32_t bit) { return (g_onvif_cfg.flags & bit) != 0; }
