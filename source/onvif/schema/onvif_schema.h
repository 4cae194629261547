#pragma once
// The ONVIF schema codec: the records of the device model that ONVIF XML is
// read into, the readers (parse_*) that fill them from a parsed XML tree and
// the writers (build_*) that turn them back into reply bodies and
// configuration-file sections.
//
// Text rules, shared by every reader and writer of this module:
//  - records hold decoded text: readers decode the XML entity references of
//    element texts and attribute values before storing them;
//  - writers escape & < > " of every stored text through one helper
//    (so_text), and write a CR as "&#13;" so multi-line texts keep it; XML fragments kept whole (element items, samples) are
//    inserted as they stand;
//  - a text longer than its field is cut at a character boundary: never in
//    the middle of an entity (decoding comes first) or of a UTF-8 sequence;
//  - numbers are read and written in the C locale whatever the process locale.
//
// Writer contract: a reply writer (soap_build_fn) or fragment writer returns
// the bytes written, never counting a NUL, or a negative onvif_err_code. When
// a piece does not fit in the space left the writer stops and returns
// ONVIF_ERR_OutofMemory; nothing is ever written past the space. A writer
// that runs out of space leaves everything it reads as it was, so that its
// caller may run it again with more space.
//
// Reader contract: (element, record) -> 0 or a negative onvif_err_code; a
// null element reads nothing. The caller zeroes the record. Sub-readers that
// read part of a larger element return 1 and never fail.
//
// The codec holds no state of its own and calls nothing above it: what a
// writer needs besides its argument (the device model, the recordings, the
// service addresses, the event subscriptions) comes in the codec context
// (onvif_codec_ctx) that its caller fills and passes.

#include <stdint.h>
#include <stddef.h>
#include <mutex>
#include "foundation/xs_time.h"

struct XML_NODE;
struct HTTP_CLN;

/*************************************************************************
 * Conventions
 *************************************************************************/

// The SOAP envelope start tag (XML declaration included), shared by every
// reply, fault and notification of the server.
extern const char ONVIF_ENVELOPE_START[];

// The numbers of the ONVIF services.
enum onvif_service_id {
    ONVIF_SVC_ANALYTICS = 1,
    ONVIF_SVC_DEVICE = 2,
    ONVIF_SVC_EVENT = 3,
    ONVIF_SVC_IMAGING = 4,
    ONVIF_SVC_MEDIA = 5,
    ONVIF_SVC_PTZ = 6,
    ONVIF_SVC_RECORDING = 7,
    ONVIF_SVC_SEARCH = 8,
    ONVIF_SVC_REPLAY = 9,
    ONVIF_SVC_ACCESSCONTROL = 10,
    ONVIF_SVC_DOORCONTROL = 11,
    ONVIF_SVC_DEVICEIO = 12,
    ONVIF_SVC_MEDIA2 = 13,
    ONVIF_SVC_THERMAL = 14,
    ONVIF_SVC_CREDENTIAL = 15,
    ONVIF_SVC_ACCESSRULES = 16,
    ONVIF_SVC_SCHEDULE = 17,
    ONVIF_SVC_RECEIVER = 18,
    ONVIF_SVC_PROVISIONING = 19,
    ONVIF_SVC_SECURITY = 20,
    ONVIF_SVC_COUNT = 20
};

// Prefix ("tds") and namespace name of a service; null outside 1..20.
const char *onvif_service_prefix(int service);
const char *onvif_service_namespace(int service);

// The presence word at the head of most records: one bit per optional
// element or attribute, set by readers, tested by writers.
typedef uint32_t onvif_record_flags;

// A copy of an element's whole text in a zeroed heap buffer (length + 1),
// owned by the record that holds it; freed with onvif_free_heap_text.
typedef struct onvif_heap_text {
    char *text;
    int len;
} onvif_heap_text;

void onvif_free_heap_text(onvif_heap_text *p);

// Device error codes used by this codec (the full table belongs to the
// request handling).
enum {
    ONVIF_OK = 0,
    ONVIF_ERR_OutofMemory = -4094,
    ONVIF_ERR_ServiceNotSupported = -4089,
    ONVIF_ERR_MissingAttr = -4085,
    ONVIF_ERR_InvalidIPv4Address = -4092,
    ONVIF_ERR_InvalidIPv6Address = -4091,
    ONVIF_ERR_NoProfile = -4080,
    ONVIF_ERR_NoConfig = -4078,
    ONVIF_ERR_NoPTZProfile = -4077,
    ONVIF_ERR_NoToken = -4075,
    ONVIF_ERR_NoSource = -4060,
    ONVIF_ERR_PasswordTooLong = -4055,
    ONVIF_ERR_InvalidStreamSetup = -4046,
    ONVIF_ERR_BadConfiguration = -4045,
    ONVIF_ERR_NoVideoSource = -4005,
    ONVIF_ERR_InvalidArgVal = -3983,
};
typedef int onvif_err_code;

// A reply writer: (codec context, output, space left, argument) -> bytes
// written or a negative onvif_err_code. The argument's type belongs to the
// writer; the context (onvif_schema_model.h) carries the model and lookups.
struct onvif_codec_ctx;
typedef int (*soap_build_fn)(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

// Writes a whole SOAP fault envelope into p_buf (16384 bytes).
int build_s_Fault_rly(char *p_buf, const char *code, const char *subcode, const char *subcode2,
                      const char *reason, const char *action);
#define ONVIF_FAULT_BUF_SIZE 16384


typedef struct onvif_Vector2D {
    onvif_record_flags flags;   // 0x1 space
    float x;
    float y;
    char space[256];
} onvif_Vector2D;

typedef struct onvif_Vector1D {
    onvif_record_flags flags;   // 0x1 space
    float x;
    char space[256];
} onvif_Vector1D;

typedef struct onvif_IntList {
    uint32_t count;
    int Items[10];
} onvif_IntList;

typedef struct onvif_FloatRange {
    float Min;
    float Max;
} onvif_FloatRange;

typedef struct onvif_IntRange {
    int Min;
    int Max;
} onvif_IntRange;

typedef struct onvif_VideoResolution {
    int Width;
    int Height;
} onvif_VideoResolution;

int parse_tt_Vector2D(XML_NODE *p_node, onvif_Vector2D *p_req);
int parse_tt_Vector1D(XML_NODE *p_node, onvif_Vector1D *p_req);
int parse_tt_IntList(XML_NODE *p_node, onvif_IntList *p_req);
int parse_tt_FloatRange(XML_NODE *p_node, onvif_FloatRange *p_req);
int parse_tt_IntRange(XML_NODE *p_node, onvif_IntRange *p_req);
int parse_tt_VideoResolution(XML_NODE *p_node, onvif_VideoResolution *p_req);


/*************************************************************************
 * Items, configuration entries and event messages
 *************************************************************************/

typedef struct onvif_SimpleItem {
    struct onvif_SimpleItem *next;
    char Name[100];
    char Value[100];
} onvif_SimpleItem;

// An item holding an XML fragment (kept whole, inserted as it stands).
typedef struct onvif_ElementItem {
    struct onvif_ElementItem *next;
    onvif_record_flags flags;   // 0x1 Any (has content)
    char Name[100];
    char *Any;                  // heap text, freed with the list
} onvif_ElementItem;

typedef struct onvif_ItemList {
    onvif_SimpleItem *SimpleItem;
    onvif_ElementItem *ElementItem;
} onvif_ItemList;

// One analytics rule or module (tt:Config).
typedef struct onvif_Config {
    struct onvif_Config *next;
    onvif_record_flags flags;   // 0x1 a namespace declaration is kept
    onvif_ItemList Parameters;
    char Name[100];
    char Type[100];
    char attr[256];             // the namespace declaration: name="value" (value decoded)
} onvif_Config;

void onvif_free_ItemList(onvif_ItemList *p_list);
// Frees every node of the list with its items, then sets the head to null.
void onvif_free_Configs(onvif_Config **pp_head);

typedef enum onvif_PropertyOperation {
    onvif_PropertyOperation_Initialized = 0,
    onvif_PropertyOperation_Deleted = 1,
    onvif_PropertyOperation_Changed = 2,
} onvif_PropertyOperation;

typedef struct onvif_Message {
    onvif_record_flags flags;   // 0x1 PropertyOperation, 0x2 Source, 0x4 Key, 0x8 Data
    int64_t UtcTime;
    onvif_ItemList Source;
    onvif_ItemList Key;
    onvif_ItemList Data;
    int PropertyOperation;
} onvif_Message;

// An event message; reference counted by the device core.
typedef struct onvif_event_message {
    int refcnt;
    char TopicDialect[256];
    char Topic[256];
    onvif_Message Message;
} onvif_event_message;

typedef struct onvif_NotificationMessageHolder {
    onvif_record_flags flags;   // 0x1 SubscriptionReference, 0x2 Topic, 0x4 ProducerReference
    char SubscriptionReference[128];
    char TopicDialect[128];
    char Topic[128];
    char ProducerReference[128];
    onvif_Message Message;
} onvif_NotificationMessageHolder;

typedef struct onvif_wsnt_Filter {
    char TopicExpression[10][256];
    char MessageContent[10][256];
} onvif_wsnt_Filter;

// A pull point's queued message (oldest first); entries are allocated with
// malloc/calloc and freed with free by whoever takes them out.
typedef struct onvif_pull_entry {
    struct onvif_pull_entry *next;
    struct onvif_pull_entry *prev;
    onvif_event_message *msg;
} onvif_pull_entry;

// What the event writers read of a subscription of the device core.
typedef struct onvif_subscription {
    char reference[256];        // the address written as wsa:Address
    int termination_interval;   // seconds
    int pull_point;             // non-zero for a pull point
    onvif_wsnt_Filter filter;
    std::mutex *queue_mutex;    // guards head/tail/count
    onvif_pull_entry *head;
    onvif_pull_entry *tail;
    int count;
    void *core;                 // the device core's own state of the unit
} onvif_subscription;

typedef struct onvif_PullMessages_arg {
    int index;                  // index in the subscription pool, -1 none
    int timeout;
    int limit;
} onvif_PullMessages_arg;

int build_tt_Message(char *p_buf, int mlen, const onvif_Message *p_msg);
int build_wsnt_NotificationMessage(char *p_buf, int mlen, const onvif_event_message *p_msg);
int build_wsnt_NotificationMessageHolderType(char *p_buf, int mlen, const onvif_NotificationMessageHolder *p_req);
int parse_wsnt_Filter(XML_NODE *p_node, onvif_wsnt_Filter *p_req);
int build_tev_GetEventProperties_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_wsnt_Subscribe_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);          // onvif_subscription
int build_wsnt_Renew_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tev_CreatePullPointSubscription_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_subscription
int build_tev_PullMessages_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);       // onvif_PullMessages_arg
// The PullMessages reply for a subscription found already: takes up to
// `limit` messages that pass its filter out of its queue, under its mutex.
int onvif_build_pull_messages(const onvif_codec_ctx *ctx, char *p_buf, int mlen, onvif_subscription *p_sub, int limit);
int build_wsnt_Unsubscribe_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tev_SetSynchronizationPoint_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

/*************************************************************************
 * Device: network
 *************************************************************************/

typedef struct onvif_PrefixedIPv4Address {
    char Address[32];
    int PrefixLength;
} onvif_PrefixedIPv4Address;

typedef struct onvif_PrefixedIPv6Address {
    char Address[64];
    int PrefixLength;
} onvif_PrefixedIPv6Address;

typedef enum { onvif_Dot11StationMode_Adhoc = 0, onvif_Dot11StationMode_Infrastructure = 1, onvif_Dot11StationMode_Extended = 2 } onvif_Dot11StationMode;
typedef enum { onvif_Dot11SecurityMode_None = 0, onvif_Dot11SecurityMode_WEP, onvif_Dot11SecurityMode_PSK, onvif_Dot11SecurityMode_Dot1X, onvif_Dot11SecurityMode_Extended } onvif_Dot11SecurityMode;
typedef enum { onvif_Dot11Cipher_CCMP = 0, onvif_Dot11Cipher_TKIP, onvif_Dot11Cipher_Any, onvif_Dot11Cipher_Extended } onvif_Dot11Cipher;

typedef struct onvif_Dot11Configuration {
    char SSID[32];
    int Mode;
    char Alias[32];
    int Priority;
    onvif_record_flags flags;   // 0x1 Algorithm, 0x2 PSK, 0x4 Dot1X
    int SecurityMode;
    int Algorithm;
    onvif_record_flags PSKFlags; // 0x1 Key, 0x2 Passphrase
    char Key[256];
    char Passphrase[128];
    char Dot1X[100];
} onvif_Dot11Configuration;

typedef enum { onvif_IPv6DHCP_Auto = 0, onvif_IPv6DHCP_Stateful, onvif_IPv6DHCP_Stateless, onvif_IPv6DHCP_Off } onvif_IPv6DHCPConfiguration;

typedef struct onvif_NetworkInterface {
    onvif_record_flags flags;   // 0x1 Info, 0x2 IPv4, 0x4 IPv6, 0x8 Extension
    char token[100];
    int Enabled;
    onvif_record_flags InfoFlags; // 0x1 Name, 0x2 MTU
    char Name[100];
    char HwAddress[32];
    int MTU;
    int IPv4Enabled;
    onvif_record_flags IPv4Flags; // 0x1 LinkLocal
    int IPv4Count;
    onvif_PrefixedIPv4Address IPv4[4];
    onvif_PrefixedIPv4Address IPv4LinkLocal;
    int IPv4DHCP;
    int IPv6Enabled;
    int AcceptRouterAdvert;
    int IPv6Count;
    onvif_PrefixedIPv6Address IPv6[4];
    int IPv6LinkLocalCount;
    onvif_PrefixedIPv6Address IPv6LinkLocal[4];
    int IPv6DHCP;
    int InterfaceType;
    int Dot11Count;
    onvif_Dot11Configuration Dot11[4];
} onvif_NetworkInterface;

typedef struct onvif_Dot11Status {
    onvif_record_flags flags;   // 0x1 BSSID, 0x2 PairCipher, 0x4 GroupCipher, 0x8 SignalStrength
    char SSID[32];
    char BSSID[32];
    int PairCipher;
    int GroupCipher;
    int SignalStrength;         // None 0, Very Bad 1, Bad 2, Good 3, Very Good 4, Extended 5
    char ActiveConfigAlias[32];
} onvif_Dot11Status;

typedef struct onvif_Dot11AvailableNetworks {
    onvif_record_flags flags;   // 0x1 BSSID, 0x2 SignalStrength
    char SSID[32];
    char BSSID[32];
    int AuthCount;
    int AuthAndMangementSuite[4]; // None 0, Dot1X 1, PSK 2, Extended 3
    int PairCipherCount;
    int PairCipher[4];
    int GroupCipherCount;
    int GroupCipher[4];
    int SignalStrength;
} onvif_Dot11AvailableNetworks;

typedef struct onvif_ScanAvailableDot11Networks_arg {
    int count;
    const onvif_Dot11AvailableNetworks *networks;
} onvif_ScanAvailableDot11Networks_arg;

typedef struct onvif_NetworkProtocols {
    int HTTPFlag;
    int HTTPEnabled;
    int HTTPSFlag;
    int HTTPSEnabled;
    int RTSPFlag;
    int RTSPEnabled;
    int HTTPPort[4];
    int HTTPSPort[4];
    int RTSPPort[4];
} onvif_NetworkProtocols;

typedef struct onvif_DNSInformation {
    onvif_record_flags flags;   // 0x1 SearchDomain
    int FromDHCP;
    char SearchDomain[4][64];
    char DNSServer[2][64];
} onvif_DNSInformation;

typedef struct onvif_NTPInformation {
    int FromDHCP;
    char NTPServer[2][100];
} onvif_NTPInformation;

typedef struct onvif_NetworkGateway {
    char IPv4Address[2][32];
    char IPv6Address[2][64];
} onvif_NetworkGateway;

typedef struct onvif_DynamicDNSInformation {
    onvif_record_flags flags;   // 0x1 Name, 0x2 TTL
    int Type;                   // NoUpdate 0, ClientUpdates 1, ServerUpdates 2
    char Name[100];
    int TTL;
} onvif_DynamicDNSInformation;

typedef struct onvif_NetworkZeroConfiguration {
    char InterfaceToken[100];
    int Enabled;
    int sizeAddresses;
    char Addresses[4][32];
} onvif_NetworkZeroConfiguration;

typedef struct onvif_PrefixedIPAddress {
    char Address[100];
    int PrefixLength;
} onvif_PrefixedIPAddress;

typedef struct onvif_IPAddressFilter {
    int Type;                   // Allow 0, Deny 1
    onvif_PrefixedIPAddress IPv4Address[20];
    onvif_PrefixedIPAddress IPv6Address[20];
} onvif_IPAddressFilter;

typedef struct onvif_StreamSetup {
    int Stream;                 // RTP-Unicast 0, RTP-Multicast 1
    int Protocol;               // UDP 0, TCP 1, RTSP 2, HTTP 3
} onvif_StreamSetup;

int parse_tds_SetNetworkInterfaces(XML_NODE *p_node, onvif_NetworkInterface *p_req);
int parse_tt_Dot11Configuration(XML_NODE *p_node, onvif_Dot11Configuration *p_req);
int parse_tds_NetworkProtocols(XML_NODE *p_node, onvif_NetworkProtocols *p_req);
int parse_tt_DNSInformation(XML_NODE *p_node, onvif_DNSInformation *p_req);
int parse_tt_NTPInformation(XML_NODE *p_node, onvif_NTPInformation *p_req);
int parse_tt_NetworkGateway(XML_NODE *p_node, onvif_NetworkGateway *p_req);
int parse_tt_DynamicDNSInformation(XML_NODE *p_node, onvif_DynamicDNSInformation *p_req);
int parse_tt_IPAddressFilter(XML_NODE *p_node, onvif_IPAddressFilter *p_req);
int parse_tt_PrefixedIPAddress(XML_NODE *p_node, onvif_PrefixedIPAddress *p_req);
int parse_tt_StreamSetup(XML_NODE *p_node, onvif_StreamSetup *p_req);

int build_tt_NetworkInterface(char *p_buf, int mlen, const onvif_NetworkInterface *p_req);
int build_tt_Dot11Configuration(char *p_buf, int mlen, const onvif_Dot11Configuration *p_req);
int build_tt_Dot11AvailableNetworks(char *p_buf, int mlen, const onvif_Dot11AvailableNetworks *p_req);
int build_tds_NetworkProtocols(char *p_buf, int mlen, const onvif_NetworkProtocols *p_req);
int build_tt_DNSInformation(char *p_buf, int mlen, const onvif_DNSInformation *p_req);
int build_tt_NTPInformation(char *p_buf, int mlen, const onvif_NTPInformation *p_req);
int build_tt_NetworkGateway(char *p_buf, int mlen, const onvif_NetworkGateway *p_req);
int build_tt_DynamicDNSInformation(char *p_buf, int mlen, const onvif_DynamicDNSInformation *p_req);
int build_tt_NetworkZeroConfiguration(char *p_buf, int mlen, const onvif_NetworkZeroConfiguration *p_req);
int build_tt_IPAddressFilter(char *p_buf, int mlen, const onvif_IPAddressFilter *p_req);

int build_tds_SetNetworkInterfaces_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // const int * RebootNeeded
int build_tds_SetHostnameFromDHCP_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_GetDot11Status_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);         // onvif_Dot11Status
int build_tds_ScanAvailableDot11Networks_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_ScanAvailableDot11Networks_arg
int build_tds_SetHostname_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetNetworkProtocols_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetNetworkDefaultGateway_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetDiscoveryMode_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetDNS_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetDynamicDNS_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetNTP_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetZeroConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetIPAddressFilter_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_AddIPAddressFilter_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_RemoveIPAddressFilter_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

/*************************************************************************
 * Imaging
 *************************************************************************/

typedef struct onvif_BacklightCompensation20 {
    onvif_record_flags flags;   // 0x1 Level
    int Mode;                   // OFF 0, ON 1
    float Level;
} onvif_BacklightCompensation20;

typedef struct onvif_Rectangle {
    float bottom;
    float top;
    float right;
    float left;
} onvif_Rectangle;

typedef struct onvif_Exposure20 {
    onvif_record_flags flags;   // 0x1 Priority, 0x2 Window, 0x4 MinExposureTime .. 0x400 Iris
    int Mode;                   // AUTO 0, MANUAL 1
    int Priority;               // LowNoise 0, FrameRate 1
    onvif_Rectangle Window;
    float MinExposureTime;
    float MaxExposureTime;
    float MinGain;
    float MaxGain;
    float MinIris;
    float MaxIris;
    float ExposureTime;
    float Gain;
    float Iris;
} onvif_Exposure20;

typedef struct onvif_FocusConfiguration20 {
    onvif_record_flags flags;   // 0x1 DefaultSpeed, 0x2 NearLimit, 0x4 FarLimit
    int AutoFocusMode;          // AUTO 0, MANUAL 1
    float DefaultSpeed;
    float NearLimit;
    float FarLimit;
} onvif_FocusConfiguration20;

typedef struct onvif_WideDynamicRange20 {
    onvif_record_flags flags;   // 0x1 Level
    int Mode;                   // OFF 0, ON 1
    float Level;
} onvif_WideDynamicRange20;

typedef struct onvif_WhiteBalance20 {
    onvif_record_flags flags;   // 0x1 CrGain, 0x2 CbGain
    int Mode;                   // AUTO 0, MANUAL 1
    float CrGain;
    float CbGain;
} onvif_WhiteBalance20;

typedef struct onvif_ImagingSettings20 {
    onvif_record_flags flags;   // 0x1 BacklightCompensation, 0x2 Brightness, 0x4 ColorSaturation, 0x8 Contrast,
                                // 0x10 Exposure, 0x20 Focus, 0x40 IrCutFilter, 0x80 Sharpness,
                                // 0x100 WideDynamicRange, 0x200 WhiteBalance
    onvif_BacklightCompensation20 BacklightCompensation;
    float Brightness;
    float ColorSaturation;
    float Contrast;
    onvif_Exposure20 Exposure;
    onvif_FocusConfiguration20 Focus;
    int IrCutFilter;            // ON 0, OFF 1, AUTO 2
    float Sharpness;
    onvif_WideDynamicRange20 WideDynamicRange;
    onvif_WhiteBalance20 WhiteBalance;
} onvif_ImagingSettings20;

typedef struct onvif_ImagingOptions20 {
    onvif_record_flags flags;   // 0x1/0x2/0x4 IrCutFilter ON/OFF/AUTO offered, 0x8 BacklightCompensation,
                                // 0x10 Brightness, 0x20 ColorSaturation, 0x40 Contrast, 0x80 Exposure,
                                // 0x100 Focus, 0x200 Sharpness, 0x400 WideDynamicRange, 0x800 WhiteBalance
    struct {
        onvif_record_flags flags; // 0x1 ON, 0x2 OFF, 0x4 Level
        onvif_FloatRange Level;
    } BacklightCompensation;
    onvif_FloatRange Brightness;
    onvif_FloatRange ColorSaturation;
    onvif_FloatRange Contrast;
    struct {
        onvif_record_flags flags; // 0x1 AUTO, 0x2 MANUAL, 0x4 LowNoise, 0x8 FrameRate, 0x10 MinExposureTime .. 0x1000 Iris
        onvif_FloatRange MinExposureTime, MaxExposureTime, MinGain, MaxGain, MinIris, MaxIris, ExposureTime, Gain, Iris;
    } Exposure;
    struct {
        onvif_record_flags flags; // 0x1 AUTO, 0x2 MANUAL, 0x4 DefaultSpeed, 0x8 NearLimit, 0x10 FarLimit
        onvif_FloatRange DefaultSpeed, NearLimit, FarLimit;
    } Focus;
    onvif_FloatRange Sharpness;
    struct {
        onvif_record_flags flags; // 0x1 ON, 0x2 OFF, 0x4 Level
        onvif_FloatRange Level;
    } WideDynamicRange;
    struct {
        onvif_record_flags flags; // 0x1 AUTO, 0x2 MANUAL, 0x4 YrGain, 0x8 YbGain
        onvif_FloatRange YrGain, YbGain;
    } WhiteBalance;
} onvif_ImagingOptions20;

typedef struct onvif_FocusMove {
    char VideoSourceToken[100];
    onvif_record_flags flags;   // 0x1 Absolute, 0x2 Relative, 0x4 Continuous
    onvif_record_flags AbsoluteFlags; // 0x1 Speed
    float AbsolutePosition;
    float AbsoluteSpeed;
    onvif_record_flags RelativeFlags; // 0x1 Speed
    float RelativeDistance;
    float RelativeSpeed;
    float ContinuousSpeed;
} onvif_FocusMove;

typedef struct onvif_MoveOptions20 {
    onvif_record_flags flags;   // 0x1 Absolute, 0x2 Relative, 0x4 Continuous
    onvif_record_flags SpeedFlags; // 0x1 speed ranges given
    onvif_FloatRange AbsolutePosition;
    onvif_FloatRange AbsoluteSpeed;
    onvif_FloatRange RelativeDistance;
    onvif_FloatRange RelativeSpeed;
    onvif_FloatRange ContinuousSpeed;
} onvif_MoveOptions20;

typedef struct onvif_ImagingStatus20 {
    onvif_record_flags flags;   // 0x1 FocusStatus
    onvif_record_flags ErrorFlags; // 0x1 Error
    float Position;
    int MoveStatus;             // IDLE 0, MOVING 1, UNKNOWN 2
    char Error[100];
} onvif_ImagingStatus20;

typedef struct onvif_ImagingPreset {
    struct onvif_ImagingPreset *next;
    char Name[100];
    char token[100];
    char type[64];
} onvif_ImagingPreset;

// A request that names a video source (GetImagingSettings, GetOptions, GetPresets ...).
typedef struct onvif_VideoSourceTokenRequest {
    char VideoSourceToken[100];
} onvif_VideoSourceTokenRequest;

int parse_tt_ImagingSettings20(XML_NODE *p_node, onvif_ImagingSettings20 *p_req);
int parse_tt_ImagingOptions20(XML_NODE *p_node, onvif_ImagingOptions20 *p_req);
int parse_timg_Move(XML_NODE *p_node, onvif_FocusMove *p_req);
int build_tt_ImagingSettings20(char *p_buf, int mlen, const onvif_ImagingSettings20 *p_req);
int build_tt_ImagingOptions20(char *p_buf, int mlen, const onvif_ImagingOptions20 *p_req);
int build_timg_GetImagingSettings_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_VideoSourceTokenRequest
int build_timg_GetOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);         // onvif_VideoSourceTokenRequest
int build_timg_GetMoveOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // onvif_MoveOptions20
int build_timg_GetStatus_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);          // onvif_ImagingStatus20
int build_timg_GetPresets_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);         // onvif_VideoSourceTokenRequest
int build_timg_GetCurrentPreset_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_VideoSourceTokenRequest
int build_timg_SetImagingSettings_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_timg_Move_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_timg_Stop_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_timg_SetCurrentPreset_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

/*************************************************************************
 * Analytics
 *************************************************************************/

typedef struct onvif_ItemDescription {
    struct onvif_ItemDescription *next;
    char Name[100];
    char Type[100];
} onvif_ItemDescription;

typedef struct onvif_ItemListDescription {
    onvif_ItemDescription *SimpleItemDescription;
    onvif_ItemDescription *ElementItemDescription;
} onvif_ItemListDescription;

typedef struct onvif_MessageDescription {
    onvif_record_flags flags;   // 0x1 Source, 0x2 Key, 0x4 Data
    onvif_ItemListDescription Source;
    onvif_ItemListDescription Key;
    onvif_ItemListDescription Data;
    char ParentTopic[256];
} onvif_MessageDescription;

typedef struct onvif_ConfigDescription_Messages {
    struct onvif_ConfigDescription_Messages *next;
    int IsProperty;
    onvif_MessageDescription MessageDescription;
} onvif_ConfigDescription_Messages;

typedef struct onvif_ConfigOptions {
    struct onvif_ConfigOptions *next;
    onvif_record_flags flags;   // 0x1 RuleType, 0x2 AnalyticsModule
    char RuleType[100];
    char Name[100];
    char Type[100];
    char AnalyticsModule[100];
    char *any;                  // XML fragment, inserted as it stands
} onvif_ConfigOptions;

typedef struct onvif_ConfigDescription {
    struct onvif_ConfigDescription *next;
    char Name[100];
    int fixed;
    int maxInstances;
    onvif_ItemListDescription Parameters;
    onvif_ConfigDescription_Messages *Messages;
    onvif_ConfigOptions *Options;
} onvif_ConfigDescription;

typedef struct onvif_SupportedRules {
    uint32_t sizeRuleContentSchemaLocation;
    char RuleContentSchemaLocation[10][256];
    onvif_ConfigDescription *RuleDescription;
} onvif_SupportedRules;

typedef struct onvif_SupportedAnalyticsModules {
    uint32_t sizeAnalyticsModuleContentSchemaLocation;
    char AnalyticsModuleContentSchemaLocation[10][128];
    onvif_ConfigDescription *AnalyticsModuleDescription;
} onvif_SupportedAnalyticsModules;

typedef struct onvif_VideoAnalyticsConfiguration {
    char Name[100];
    int UseCount;
    char token[100];
    onvif_Config *AnalyticsModules;   // AnalyticsEngineConfiguration
    onvif_Config *Rules;              // RuleEngineConfiguration
} onvif_VideoAnalyticsConfiguration;

// Create/Modify Rules and AnalyticsModules requests.
typedef struct onvif_ConfigList_Request {
    char ConfigurationToken[100];
    onvif_Config *Configs;
} onvif_ConfigList_Request;

typedef struct onvif_GetRuleOptions_Request {
    char RuleType[100];
    char ConfigurationToken[100];
} onvif_GetRuleOptions_Request;

typedef struct onvif_GetAnalyticsModuleOptions_Request {
    char Type[128];
    char ConfigurationToken[100];
} onvif_GetAnalyticsModuleOptions_Request;

typedef struct onvif_SupportedMetadataEntry {
    onvif_record_flags flags;   // 0x1 namespace declaration given
    char Type[128];
    char attr[256];
    char *SampleFrame;
} onvif_SupportedMetadataEntry;

typedef struct onvif_SupportedMetadata {
    int count;
    onvif_SupportedMetadataEntry entries[10];
} onvif_SupportedMetadata;

int parse_tt_Config(XML_NODE *p_node, onvif_Config *p_req);
int parse_tan_CreateRules(XML_NODE *p_node, onvif_ConfigList_Request *p_req);
int parse_tan_CreateAnalyticsModules(XML_NODE *p_node, onvif_ConfigList_Request *p_req);
int build_tt_ItemList(char *p_buf, int mlen, const onvif_ItemList *p_req);
int build_tt_AnalyticsModule(char *p_buf, int mlen, const onvif_Config *p_list);
int build_tt_Rule(char *p_buf, int mlen, const onvif_Config *p_list);
int build_tt_VideoAnalyticsConfiguration(char *p_buf, int mlen, const onvif_VideoAnalyticsConfiguration *p_req);
int build_tt_ItemListDescription(char *p_buf, int mlen, const onvif_ItemListDescription *p_req);
int build_tt_MessageDescription(char *p_buf, int mlen, const onvif_MessageDescription *p_req);
int build_tt_ConfigDescription(char *p_buf, int mlen, const onvif_ConfigDescription *p_req);
int build_tan_GetSupportedRules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // onvif_SupportedRules
int build_tan_GetRules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);                 // onvif_Config list head
int build_tan_GetAnalyticsModules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // onvif_Config list head
int build_tan_GetRuleOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);           // onvif_GetRuleOptions_Request
int build_tan_GetSupportedAnalyticsModules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // ConfigurationToken text
int build_tan_GetAnalyticsModuleOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_GetAnalyticsModuleOptions_Request
int build_tan_GetSupportedMetadata_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // onvif_SupportedMetadata
int build_tan_CreateRules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tan_DeleteRules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tan_ModifyRules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tan_CreateAnalyticsModules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tan_DeleteAnalyticsModules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tan_ModifyAnalyticsModules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

/*************************************************************************
 * Device: system, users, storage
 *************************************************************************/

enum onvif_user_level {
    ONVIF_LEVEL_ADMINISTRATOR = 0,
    ONVIF_LEVEL_OPERATOR = 1,
    ONVIF_LEVEL_USER = 2,
    ONVIF_LEVEL_ANONYMOUS = 3,
    ONVIF_LEVEL_EXTENDED = 4,
};

// One slot of the device's user table (10 slots).
struct onvif_user {
    int32_t used;
    int32_t fixed;              // a fixed user cannot be deleted
    char username[100];
    char password[100];
    int32_t level;              // onvif_user_level
};

typedef struct onvif_RemoteUser {
    onvif_record_flags flags;   // 0x1 a remote user is set
    char Username[100];
    char Password[100];
    int UseDerivedPassword;
} onvif_RemoteUser;

typedef struct onvif_SystemDateTime {
    onvif_record_flags flags;   // 0x1 TimeZone
    int DaylightSavings;
    int DateTimeType;           // Manual 0, NTP 1
    char TZ[128];
} onvif_SystemDateTime;

typedef struct onvif_SetSystemDateAndTime_Request {
    onvif_record_flags flags;   // 0x1 UTCDateTime
    onvif_SystemDateTime SystemDateTime;
    int Hour, Minute, Second;
    int Year, Month, Day;
} onvif_SetSystemDateAndTime_Request;

// One slot of the scope table (100 slots); an empty item is a free slot.
struct onvif_scope {
    int32_t type;               // 0 Fixed, non-zero Configurable
    char item[128];
};

typedef struct onvif_StorageConfigurationData {
    onvif_record_flags flags;   // 0x1 LocalPath, 0x2 StorageUri, 0x4 User, 0x8 Region, 0x10 CertPathValidationPolicyID
    char LocalPath[256];
    char StorageUri[256];
    onvif_record_flags UserFlags; // 0x1 Password
    char UserName[64];
    char Password[64];
    char type[100];
    char Region[100];
    char CertPathValidationPolicyID[100];
} onvif_StorageConfigurationData;

typedef struct onvif_StorageConfiguration {
    struct onvif_StorageConfiguration *next;
    char token[100];
    onvif_StorageConfigurationData Data;
} onvif_StorageConfiguration;

typedef struct onvif_LocationEntity {
    onvif_record_flags flags;   // 0x1 GeoLocation, 0x2 GeoOrientation, 0x4 LocalLocation, 0x8 LocalOrientation,
                                // 0x10 Entity, 0x20 Token, 0x40 Fixed, 0x80 GeoSource, 0x100 AutoGeo
    struct { onvif_record_flags flags; double lon; double lat; float elevation; } GeoLocation;
    struct { onvif_record_flags flags; float roll; float pitch; float yaw; } GeoOrientation;
    struct { onvif_record_flags flags; float x; float y; float z; } LocalLocation;
    struct { onvif_record_flags flags; float pan; float tilt; float roll; } LocalOrientation;
    char Entity[200];
    char Token[100];
    int Fixed;
    char GeoSource[256];
    int AutoGeo;
} onvif_LocationEntity;

typedef struct onvif_Location {
    struct onvif_Location *next;
    onvif_LocationEntity Location;
} onvif_Location;

typedef struct onvif_SystemUris {
    onvif_record_flags flags;   // 0x1 system log, 0x2 access log, 0x4 support info, 0x8 system backup
    char SystemLogUri[256];
    char AccessLogUri[256];
    char SupportInfoUri[256];
    char SystemBackupUri[256];
} onvif_SystemUris;

typedef struct onvif_StartFirmwareUpgrade_arg {
    char UploadUri[256];
    int UploadDelay;
    int ExpectedDownTime;
} onvif_StartFirmwareUpgrade_arg;

typedef struct onvif_StartSystemRestore_arg {
    char UploadUri[256];
    int ExpectedDownTime;
} onvif_StartSystemRestore_arg;

typedef struct onvif_SetRelayOutputState_Request {
    char RelayOutputToken[100];
    int LogicalState;           // active 0, inactive 1
} onvif_SetRelayOutputState_Request;

typedef struct onvif_TokenRequest {
    char Token[100];
} onvif_TokenRequest;

// -4055 for a password longer than its field, -3983 for a UserLevel that
// names no level.
int parse_tt_User(XML_NODE *p_node, onvif_user *p_req);
int parse_tds_SetSystemDateAndTime(XML_NODE *p_node, onvif_SetSystemDateAndTime_Request *p_req);
int parse_tds_StorageConfiguration(XML_NODE *p_node, onvif_StorageConfigurationData *p_req);
int parse_tt_LocationEntity(XML_NODE *p_node, onvif_LocationEntity *p_req);
int parse_tds_SetRelayOutputState(XML_NODE *p_node, onvif_SetRelayOutputState_Request *p_req);
int build_tt_SystemDateTime(char *p_buf, int mlen, const onvif_SystemDateTime *p_req);
int build_tds_StorageConfigurationData(char *p_buf, int mlen, const onvif_StorageConfigurationData *p_req);
int build_tds_StorageConfiguration(char *p_buf, int mlen, const onvif_StorageConfigurationData *p_req);
int build_tt_LocationEntity(char *p_buf, int mlen, const onvif_LocationEntity *p_req);

int build_tds_GetScopes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_RemoveScopes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);         // char [100][128]
int build_tds_GetSystemUris_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // onvif_SystemUris
int build_tds_GetSystemLog_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);         // log text
int build_tds_StartFirmwareUpgrade_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_StartFirmwareUpgrade_arg
int build_tds_StartSystemRestore_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_StartSystemRestore_arg
int build_tds_GetRemoteUser_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // onvif_RemoteUser
int build_tds_GetStorageConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_TokenRequest
int build_tds_CreateStorageConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // token text
int build_tds_GetGeoLocation_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetSystemFactoryDefault_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetSystemDateAndTime_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_AddScopes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetScopes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_CreateUsers_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_DeleteUsers_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetUser_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetRemoteUser_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetHashingAlgorithm_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetRelayOutputSettings_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetRelayOutputState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetStorageConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_DeleteStorageConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_SetGeoLocation_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tds_DeleteGeoLocation_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

#include "onvif/schema/onvif_schema_media.h"
#include "onvif/schema/onvif_schema_model.h"
