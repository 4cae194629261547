#pragma once
// Media2 back-ends: profiles made and composed from typed configuration
// references, the media2 video and audio encoder settings with their option
// checks, stream addresses by media2 protocol, privacy masks and the
// encoder option entries media2 announces. They share the media service's
// model and its use-count rule (onvif_profile_set_cfg); every check precedes
// the change. All run on the ONVIF task.

#include "onvif/core/onvif_media_be.h"

enum {
    ONVIF_ERR_MaxMasks = -3975,
    ONVIF_ERR_InvalidPolygon = -3947,
};

// The media2 name of a configuration kind ("VideoSource" ...) and back:
// the kind of a type text (case ignored), ONVIF_KIND_COUNT for "All", -1 for
// any other text.
const char *onvif_tr2_type_name(int kind);
int onvif_tr2_kind(const char *type);

// A new profile named `name` (empty when null) bound to the references in
// order; it takes the first profile's stream_uri. token_out: 100 bytes.
// 0, -4078 (a reference's token names no configuration of its type; no
// profile is made), -4081 (no more profiles than MaximumNumberOfProfiles).
int onvif_tr2_CreateProfile(const char *name, const onvif_ConfigurationRef *refs, int count, char *token_out);
// Name (when given) and the references, in order. 0, -4080, -4078 (as for
// CreateProfile; nothing changes).
int onvif_tr2_AddConfiguration(const onvif_AddConfigurationRequest *req);
// Clears the profile's references of the types named (tokens not looked at).
// 0, -4080.
int onvif_tr2_RemoveConfiguration(const char *profile_token, const onvif_ConfigurationRef *refs, int count);

// The media2 encoder option entries of a video encoder configuration
// ("JPEG", "MP4V-ES", "H264", "H265"), copied into out and linked in order.
// Returns the number of entries (at most 4).
int onvif_tr2_video_encoder_options(const onvif_VideoEncoder2ConfigurationNode *c,
                                    onvif_VideoEncoder2ConfigurationOptions out[4]);
// 0, -4078 no such configuration, -4068 quality or resolution outside the
// options of the requested Encoding.
int onvif_tr2_SetVideoEncoderConfiguration(const onvif_VideoEncoder2Configuration *req);
// 0, -4078, -4068 (SampleRate, kHz, not one of 8 16 24 32 48).
int onvif_tr2_SetAudioEncoderConfiguration(const onvif_AudioEncoder2Configuration *req);

// The stream address of a profile for a media2 protocol ("RtspUnicast",
// "RtspMulticast", "RTSP", "RtspOverHttp"; case ignored) into uri (size
// bytes, plain text). 0 or -4080.
int onvif_tr2_GetStreamUri(HTTP_CLN *cln, const char *protocol, const char *token, char *uri, int size);
int onvif_tr2_stream_uri(const onvif_conn_info *ci, const char *protocol, const char *token, char *uri, int size);
// Appends the media2 query to out (holding len characters, below room).
// Returns the characters appended.
int onvif_tr2_stream_uri_params(const char *protocol, const onvif_profile *p, char *out, int len, int room);

// Masks. Create: 0, -4078 no such video source configuration, -3947 no
// polygon point or more than MaxPoints, -3975 the configuration already has
// MaxMasks masks (or no memory); token_out 100 bytes. Set: 0, -4078, -3983
// empty ConfigurationToken or polygon, -3975. Delete: 0, -4078.
int onvif_tr2_CreateMask(const onvif_Mask *req, char *token_out);
int onvif_tr2_SetMask(const onvif_Mask *req);
int onvif_tr2_DeleteMask(const char *token);

// Total: the profiles whose video source configuration has the token.
// 0, -4078.
int onvif_tr2_GetVideoEncoderInstances(const char *vsc_token, onvif_VideoEncoderInstances *out);
