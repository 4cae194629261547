#pragma once
// Media back-ends: the stream and snapshot addresses the device gives out,
// the binding of configurations to profiles, profile deletion and the Set
// operations of the media configurations. All run on the ONVIF task; every
// check precedes the change, so a failure leaves the model as it was.

#include <sys/socket.h>

#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_deviceio.h"

struct HTTP_CLN;

enum {
    ONVIF_ERR_ProfileExists = -4082,
    ONVIF_ERR_DeletionOfFixedProfile = -4079,
    ONVIF_ERR_ConfigModify = -4068,
    ONVIF_ERR_ConfigurationConflict = -4067,
    ONVIF_ERR_MaxOSDs = -4047,
};

// The request connection as the address rules see it.
struct onvif_conn_info {
    int              valid;   // 0: no connection, the addresses are unknown
    int              tls;     // the request came over HTTPS
    sockaddr_storage local;
    sockaddr_storage peer;
};
void onvif_conn_info_get(HTTP_CLN *cln, onvif_conn_info *ci);
// The host (64 bytes) that addresses given to this peer carry, and the port
// of the ONVIF HTTP (tls 0) or HTTPS server in use.
void onvif_request_host(const onvif_conn_info *ci, char *host);
unsigned onvif_request_port(int tls);

struct onvif_GetStreamUri_req {
    char              ProfileToken[100];
    onvif_StreamSetup StreamSetup;   // Stream 0 unicast / 1 multicast; Protocol UDP, TCP, RTSP, HTTP
};

// The stream address of a profile: the configured stream_uri (with the query
// when append_params is set) or the default rtsp:// (or http(s):// for
// Protocol HTTP) address of "test.mp4" followed by the query. Texts are
// plain; the reply writer escapes them. 0 or -4080.
int onvif_trt_GetStreamUri(HTTP_CLN *cln, const onvif_GetStreamUri_req *req, onvif_MediaUri *uri);
int onvif_stream_uri(const onvif_conn_info *ci, const onvif_GetStreamUri_req *req, onvif_MediaUri *uri);
// Appends the query ("&t=..&p=..&ve=..") to out, whose text already holds
// `len` characters, keeping the whole below `room` characters; a parameter
// that does not fit whole ends the query. Returns the characters appended.
int onvif_trt_stream_query(const onvif_GetStreamUri_req *req, const onvif_profile *p, char *out, int len,
                           int room);

// Schemes of a default stream address.
enum { ONVIF_STREAM_RTSP, ONVIF_STREAM_HTTP, ONVIF_STREAM_RTSPS };
// The address part shared by media and media2: the profile's stream_uri, or
// "rtsp://host:rtsp_port/test.mp4" (HTTP: "http(s)://host:port/test.mp4" with
// the ONVIF port of the request's scheme; RTSPS: "rtsps://host:rtsps_port/...")
// into out. For HTTP a stream_uri of this server's own RTSP listener gives
// its path on that ONVIF port instead, where the tunnel is served. 1 when the query follows it (always after a default address;
// after a stream_uri only when append_params is set), 0 when not, -4046
// for RTSPS while the RTSP server offers no TLS port.
int onvif_stream_base(const onvif_conn_info *ci, const onvif_profile *p, int scheme, char *out, int size);
// The "&ve=..&w=..&h=.." and "&ae=..&sr=.." parameters of the profile's
// encoders, written from params[n] on; returns the new count.
int onvif_stream_codec_params(const onvif_profile *p, char (*params)[160], int n);
// Appends whole parameters to out (holding len characters) while the text
// stays below room characters. Returns the characters appended.
int onvif_stream_query_append(const char (*params)[160], int n, char *out, int len, int room);

// "http(s)://host:port/snapshot/<token>". 0 or -4080.
int onvif_trt_GetSnapshotUri(HTTP_CLN *cln, const char *token, onvif_MediaUri *uri);
int onvif_snapshot_uri(const onvif_conn_info *ci, const char *token, onvif_MediaUri *uri);

// Kinds of configurations a profile references.
enum onvif_cfg_kind {
    ONVIF_KIND_VIDEO_SOURCE,
    ONVIF_KIND_VIDEO_ENCODER,
    ONVIF_KIND_AUDIO_SOURCE,
    ONVIF_KIND_AUDIO_ENCODER,
    ONVIF_KIND_AUDIO_DECODER,
    ONVIF_KIND_AUDIO_OUTPUT,
    ONVIF_KIND_PTZ,
    ONVIF_KIND_METADATA,
    ONVIF_KIND_VIDEO_ANALYTICS,
    ONVIF_KIND_COUNT
};

// The configuration node of a kind with that token (null: none), the first
// of the kind, and the one a profile references.
void *onvif_kind_find(int kind, const char *token);
void *onvif_kind_first(int kind);
void *onvif_profile_cfg(const onvif_profile *p, int kind);
const char *onvif_kind_token(int kind, const void *node);
void *onvif_kind_next(int kind, const void *node);

// The one use-count rule of the media and media2 services: the profile's
// reference of the kind becomes `node` (null clears it); the entry it
// replaces is released (its use count drops, never below 0) and the new one
// counted. Setting the same entry again changes nothing.
void onvif_profile_set_cfg(onvif_profile *p, int kind, void *node);

// Makes the profile reference the configuration of the kind with that token
// (use counts moved; the same one again changes nothing) and raises the
// profile's Changed event. 0 or -4078.
int onvif_profile_add_cfg(onvif_profile *p, int kind, const char *token);
// Drops the profile's configuration of the kind (accepted when it has none)
// and raises the Changed event. 0, or -4067 for a video (audio) source still
// needed by the profile's video (audio) encoder.
int onvif_profile_remove_cfg(onvif_profile *p, int kind);

// A new profile named `name` with the given token (or its generated one).
// 0, -4082 token taken, -4081 no room.
int onvif_trt_CreateProfile(const char *name, const char *token, onvif_profile **out);
// 0, -4080, -4079.
int onvif_trt_DeleteProfile(const char *token);

int onvif_trt_SetVideoSourceConfiguration(const onvif_VideoSourceConfiguration *req);   // 0, -4078, -4068
int onvif_trt_SetVideoEncoderConfiguration(const onvif_VideoEncoderConfiguration *req); // 0, -4078, -4068
int onvif_trt_SetAudioSourceConfiguration(const onvif_AudioSourceConfiguration *req);   // 0, -4078
// The audio encoder configuration a Set may change: the one with the token
// whose new SampleRate (kHz) is 8, 16, 24, 32 or 48; null with -4078 (no
// such configuration) or -4068 (another rate) in err.
onvif_AudioEncoder2ConfigurationNode *onvif_audio_encoder_for_set(const char *token, int sample_rate, int *err);
int onvif_trt_SetAudioEncoderConfiguration(const onvif_AudioEncoderConfiguration *req); // 0, -4078, -4068
int onvif_trt_SetMetadataConfiguration(const onvif_MetadataConfiguration *req);         // 0, -4078, -4068
// Takes the request's module and rule lists on success (they are cleared in
// the request); on failure the caller still owns them. 0, -4078.
int onvif_trt_SetVideoAnalyticsConfiguration(onvif_VideoAnalyticsConfiguration *req);

// The audio decoder configuration takes the request's Name (nothing else).
// 0, -4078.
int onvif_trt_SetAudioDecoderConfiguration(const onvif_AudioDecoderConfiguration *req);
// Name, OutputToken, SendPrimacy (when given) and OutputLevel. 0, -4016 no
// such configuration or output, -4068 level outside the configuration's range.
int onvif_trt_SetAudioOutputConfiguration(const onvif_AudioOutputConfiguration *req);

// OSDs. Create makes one with the request's content under a new token
// (token_out, 100 bytes); the announced maximum (MaximumNumberOfOSDs) is
// never passed: 0, -4047. Set replaces the OSD of the request's token whole,
// Delete removes it: 0, -4078.
int onvif_trt_CreateOSD(const onvif_OSDConfiguration *req, char *token_out);
int onvif_trt_SetOSD(const onvif_OSDConfiguration *req);
int onvif_trt_DeleteOSD(const char *token);

// The multicast-streaming switch of a profile (kept for the process only).
int onvif_trt_SetMulticastStreaming(const char *token, int on);   // 0, -4080
