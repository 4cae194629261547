#pragma once
// The device model's object lists: adders that append a zeroed record with a
// generated unique token (and name), finders by exact token, the user and
// scope tables and the IP filter lookup.

#include <cstdint>

#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_search.h"

// Profiles the media services announce (MaximumNumberOfProfiles); more
// would make replies the clients were told to expect overflow.
#define ONVIF_MAX_PROFILES 10

enum {
    ONVIF_ERR_MaxNVTProfiles = -4081,
    ONVIF_ERR_TooManyUsers = -4052,
    ONVIF_ERR_UsernameClash = -4056,
    ONVIF_ERR_ScopeOverwrite = -4062,
    ONVIF_ERR_TooManyScopes = -4065,
};

// Adders: a new zeroed record at the tail with a unique token, or null when
// memory runs out (list and counter unchanged). onvif_add_profile also
// refuses an eleventh profile (ONVIF_ERR_MaxNVTProfiles for a request).
onvif_profile *onvif_add_profile(int fixed);
onvif_VideoSource *onvif_add_VideoSource(int width, int height);
onvif_VideoSourceConfigurationNode *onvif_add_VideoSourceConfiguration(int width, int height);
onvif_VideoEncoder2ConfigurationNode *onvif_add_VideoEncoderConfiguration(const onvif_VideoEncoder2Configuration *tmpl);
onvif_AudioSource *onvif_add_AudioSource();
onvif_AudioSourceConfigurationNode *onvif_add_AudioSourceConfiguration();
onvif_AudioEncoder2ConfigurationNode *onvif_add_AudioEncoderConfiguration(const onvif_AudioEncoder2Configuration *tmpl);
onvif_AudioDecoderConfigurationNode *onvif_add_AudioDecoderConfiguration();
onvif_MetadataConfigurationNode *onvif_add_MetadataConfiguration();
onvif_OSDConfigurationNode *onvif_add_OSDConfiguration();
onvif_NetworkInterfaceNode *onvif_add_NetworkInterface();
onvif_MaskNode *onvif_add_Mask();
onvif_PTZNodeNode *onvif_add_PTZNode();
// Also gives the configuration its options (time-out range, direction modes).
onvif_PTZConfigurationNode *onvif_add_PTZConfiguration();
onvif_PTZPresetNode *onvif_add_PTZPreset(onvif_profile *p);
onvif_PresetTourNode *onvif_add_PresetTour(onvif_profile *p);
onvif_VideoAnalyticsConfigurationNode *onvif_add_VideoAnalyticsConfiguration();
onvif_AudioOutputNode *onvif_add_AudioOutput();
onvif_AudioOutputConfigurationNode *onvif_add_AudioOutputConfiguration();
onvif_VideoOutputNode *onvif_add_VideoOutput();
onvif_VideoOutputConfigurationNode *onvif_add_VideoOutputConfiguration();
onvif_RelayOutputNode *onvif_add_RelayOutput();
onvif_DigitalInputNode *onvif_add_DigitalInput();
onvif_SerialPortNode *onvif_add_SerialPort();
onvif_Recording *onvif_add_Recording();
onvif_RecordingJobNode *onvif_add_RecordingJob();
onvif_DoorNode *onvif_add_Door();
onvif_AreaNode *onvif_add_Area();
onvif_AccessPointNode *onvif_add_AccessPoint();
onvif_ReceiverNode *onvif_add_Receiver();
onvif_CredentialNode *onvif_add_Credential();
// The entries of a video source's thermal options are added with the
// source's defaults (onvif_add_ColorPalette, onvif_add_NUCTable in
// onvif_record_defaults.h).
onvif_AccessProfileNode *onvif_add_AccessProfile();
onvif_ScheduleNode *onvif_add_Schedule();
onvif_SpecialDayGroupNode *onvif_add_SpecialDayGroup();
// A new zeroed event search result at the tail of a result list (null
// when memory runs out).
onvif_FindEventResultNode *onvif_add_search_result(onvif_FindEventResultNode **pp_head);
// A new track with a generated token at the tail of a recording's tracks.
onvif_Track *onvif_add_Track(onvif_Track **pp_head);

// The key store: identifiers "keyid_%u", "Passphrase_%u", "Certificate_%u"
// and "Certificatepath_%u" (at most 63 characters).
onvif_KeyNode *onvif_add_Key();
onvif_PassphraseNode *onvif_add_Passphrase();
onvif_CertificateNode *onvif_add_Certificate();
onvif_CertificationPathNode *onvif_add_CertificationPath();

// Finders by exact token (null text finds nothing).
onvif_profile *onvif_find_profile(const char *token);
onvif_VideoSource *onvif_find_VideoSource(const char *token);
onvif_VideoSourceConfigurationNode *onvif_find_VideoSourceConfiguration(const char *token);
onvif_VideoEncoder2ConfigurationNode *onvif_find_VideoEncoderConfiguration(const char *token);
onvif_AudioSource *onvif_find_AudioSource(const char *token);
onvif_AudioSourceConfigurationNode *onvif_find_AudioSourceConfiguration(const char *token);
onvif_AudioEncoder2ConfigurationNode *onvif_find_AudioEncoderConfiguration(const char *token);
onvif_AudioDecoderConfigurationNode *onvif_find_AudioDecoderConfiguration(const char *token);
onvif_MetadataConfigurationNode *onvif_find_MetadataConfiguration(const char *token);
onvif_MaskNode *onvif_find_Mask(const char *token);
onvif_PTZNodeNode *onvif_find_PTZNode(const char *token);
onvif_PTZConfigurationNode *onvif_find_PTZConfiguration(const char *token);
onvif_PTZPresetNode *onvif_find_PTZPreset(onvif_profile *p, const char *token);
onvif_PresetTourNode *onvif_find_PresetTour(onvif_profile *p, const char *token);
onvif_VideoAnalyticsConfigurationNode *onvif_find_VideoAnalyticsConfiguration(const char *token);
onvif_AudioOutputNode *onvif_find_AudioOutput(const char *token);
onvif_AudioOutputConfigurationNode *onvif_find_AudioOutputConfiguration(const char *token);
onvif_VideoOutputNode *onvif_find_VideoOutput(const char *token);
onvif_VideoOutputConfigurationNode *onvif_find_VideoOutputConfiguration(const char *token);
onvif_RelayOutputNode *onvif_find_RelayOutput(const char *token);
onvif_DigitalInputNode *onvif_find_DigitalInput(const char *token);
onvif_SerialPortNode *onvif_find_SerialPort(const char *token);
// A null or empty token finds the first recording.
onvif_Recording *onvif_find_Recording(const char *token);
onvif_RecordingJobNode *onvif_find_RecordingJob(const char *token);
onvif_DoorNode *onvif_find_Door(const char *token);
onvif_AreaNode *onvif_find_Area(const char *token);
onvif_AccessPointNode *onvif_find_AccessPoint(const char *token);
onvif_ReceiverNode *onvif_find_Receiver(const char *token);
onvif_CredentialNode *onvif_find_Credential(const char *token);
onvif_AccessProfileNode *onvif_find_AccessProfile(const char *token);
onvif_ScheduleNode *onvif_find_Schedule(const char *token);
onvif_SpecialDayGroupNode *onvif_find_SpecialDayGroup(const char *token);
onvif_KeyNode *onvif_find_Key(const char *id);
onvif_PassphraseNode *onvif_find_Passphrase(const char *id);
onvif_CertificateNode *onvif_find_Certificate(const char *id);
onvif_CertificationPathNode *onvif_find_CertificationPath(const char *id);
// The first key whose stored public key (PEM) equals the text whole; keys
// without a public key match nothing.
onvif_KeyNode *onvif_find_key_by_pubkey(const char *pem);

// Users and scopes.
int onvif_add_user(const onvif_user *user);       // 0, -4056 name exists, -4052 table full
onvif_user *onvif_find_user(const char *username);
onvif_user *onvif_get_idle_user();
int onvif_add_scope(const char *item, int fixed);  // 0, -4062 exists, -4065 table full
onvif_scope *onvif_get_idle_scope();
onvif_PrefixedIPAddress *onvif_find_ip_filter(onvif_PrefixedIPAddress *table, const onvif_PrefixedIPAddress *entry);

// Number of records in a list whose nodes begin with their next link.
int onvif_list_count(const void *head);
