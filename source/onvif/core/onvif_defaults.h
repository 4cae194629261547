#pragma once
// Defaults and built-in objects: what the configuration file left empty is
// filled so that a device started from an empty file still answers every
// service; the network record comes from the host; the service capability
// records are filled once per start. What a single new record starts with
// is onvif_record_defaults.h's.

#include <ctime>

#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_record_defaults.h"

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
// of each list (use count raised). Done once, as profiles are made from a
// factory description (the default profiles, those of the shipped file),
// never for profiles read back from the saved file: what a client removed
// from a profile stays removed.
void onvif_link_default_configurations();
// Reads the built-in accounts file; returns the accounts added.
int onvif_load_builtin_users(const char *path);

// Computes the time-zone text and daylight-saving switch of the host at t.
void onvif_host_timezone(time_t t, char *tz, size_t size, int *daylight);

// The areas onvif_init_cfg fills, in its order; each adds only the objects
// of its lists that are still empty.
void onvif_init_media();            // sources, encoders, metadata, OSD, masks, profiles
void onvif_init_ptz();              // one PTZ node and configuration
void onvif_init_audio_output();     // device IO: audio output and its configuration
void onvif_init_access_control();   // doors, areas, access points
void onvif_init_device_io();        // relay output, digital input, serial port
void onvif_init_recording();        // one recording and one recording job
void onvif_init_access_rules();     // access profile, credential, schedule
