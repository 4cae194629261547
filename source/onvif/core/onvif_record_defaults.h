#pragma once
// What a new record of each kind starts with. The object lists' adders fill
// every record they make through these functions, and the start-up defaults
// use the same helpers; this module calls neither of them.

#include <initializer_list>

#include "onvif/core/onvif_device.h"

// Per-record defaults used by the adders. number is the source's counter
// value, which also numbers its mode token.
void onvif_fill_video_source(onvif_VideoSource *s, int width, int height, unsigned number);
void onvif_fill_video_source_configuration(onvif_VideoSourceConfigurationNode *c, int width, int height);
void onvif_fill_video_encoder_configuration(onvif_VideoEncoder2ConfigurationNode *c);
void onvif_fill_audio_encoder_configuration(onvif_AudioEncoder2ConfigurationNode *c);
void onvif_fill_ptz_configuration_options(onvif_PTZConfigurationOptions *o);
// Group 239.0.1.0, port 32002, TTL 128, not started automatically.
void onvif_fill_multicast(onvif_MulticastConfiguration *m);

// Appends an option for one audio encoding (bit rates 16 to 64, sample
// rates 8 to 48) to a list; null when memory runs out (list unchanged).
onvif_AudioEncoder2ConfigurationOptions *onvif_append_audio_option(onvif_AudioEncoder2ConfigurationOptions **head,
                                                                   const char *encoding, int code);

// Entries of a video source's thermal options (tokens unique among the
// source's entries), or null when the source has no thermal records or
// its table is full.
onvif_ColorPalette *onvif_add_ColorPalette(onvif_VideoSource *s);
onvif_NUCTable *onvif_add_NUCTable(onvif_VideoSource *s);

// Frame rate and resolution of a video source; channels of an audio source.
float onvif_vs_framerate(const onvif_VideoSource *s);
void onvif_vs_set(onvif_VideoSource *s, float framerate, int width, int height);
int onvif_vs_width(const onvif_VideoSource *s);
int onvif_vs_height(const onvif_VideoSource *s);
int onvif_as_channels(const onvif_AudioSource *s);
void onvif_as_set_channels(onvif_AudioSource *s, int channels);

// Option ranges and lists (a list keeps its first 10 values).
void onvif_set_range(onvif_FloatRange &r, float lo, float hi);
void onvif_set_range(onvif_IntRange &r, int lo, int hi);
void onvif_set_ints(onvif_IntList &l, std::initializer_list<int> v);
