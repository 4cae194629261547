#pragma once
// Defaults and built-in objects: what the configuration file left empty is
// filled so that a device started from an empty file still answers every
// service; the network record comes from the host; the service capability
// records are filled once per start.

#include "onvif/core/onvif_device.h"

// The file holding the built-in accounts (name, password, level), read from
// the working folder when the configuration gave no user.
#define ONVIF_BUILTIN_USERS_FILE "onvif_builtin_users.cfg"

void onvif_init_cfg();
void onvif_init_scopes();
void onvif_init_network();
void onvif_init_network_interfaces();
void onvif_update_zero_configuration();
void onvif_init_capabilities();
// Profiles without a PTZ, metadata or analytics configuration get the first
// of each list (use count raised).
void onvif_link_default_configurations();
// Reads the built-in accounts file; returns the accounts added.
int onvif_load_builtin_users(const char *path);

// Computes the time-zone text and daylight-saving switch of the host at t.
void onvif_host_timezone(time_t t, char *tz, size_t size, int *daylight);

// Per-record defaults used by the adders.
void onvif_fill_video_source(onvif_VideoSource *s, int width, int height, unsigned number);
void onvif_fill_video_source_configuration(onvif_VideoSourceConfigurationNode *c, int width, int height);
void onvif_fill_video_encoder_configuration(onvif_VideoEncoder2ConfigurationNode *c);
void onvif_fill_audio_encoder_configuration(onvif_AudioEncoder2ConfigurationNode *c);
void onvif_fill_ptz_configuration_options(onvif_PTZConfigurationOptions *o);

// Frame rate and resolution of a video source; channels of an audio source.
float onvif_vs_framerate(const onvif_VideoSource *s);
void onvif_vs_set(onvif_VideoSource *s, float framerate, int width, int height);
int onvif_vs_width(const onvif_VideoSource *s);
int onvif_vs_height(const onvif_VideoSource *s);
int onvif_as_channels(const onvif_AudioSource *s);
void onvif_as_set_channels(onvif_AudioSource *s, int channels);
