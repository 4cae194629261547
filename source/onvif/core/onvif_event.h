#pragma once
// Event messages of the device and their producers: the relay, access-point
// and door state events with their timed returns, the configuration-change
// events, the sample events of simulate_enable and the topic-driven sample
// producer. A producer makes a message and hands it to onvif_put_event
// (onvif_subscription.h), which delivers it and drops the producer's
// reference. Everything here runs on the ONVIF task.

#include "onvif/schema/onvif_schema.h"

struct onvif_RelayOutputNode;
struct onvif_AccessPointNode;
struct onvif_DoorNode;
struct onvif_RecordingJob;
struct onvif_RecordingJobStateInformation;

#define ONVIF_TOPIC_DIALECT "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"

// A new message (reference count 1) with the topic, the property operation
// (-1: none) and the complete name/value pairs of source and data; null when
// memory runs out.
onvif_event_message *onvif_new_event_message(const char *topic, int op, const char *sn1, const char *sv1,
                                             const char *sn2, const char *sv2, const char *dn1,
                                             const char *dv1, const char *dn2, const char *dv2);
// Sets the property operation (unless -1), the time (now) and appends the
// complete pairs as simple items. Returns 1.
int onvif_event_message_set(onvif_event_message *msg, int op, const char *sn1, const char *sv1,
                            const char *sn2, const char *sv2, const char *dn1, const char *dv1,
                            const char *dn2, const char *dv2, const char *dn3, const char *dv3,
                            const char *dn4, const char *dv4);
// Appends a simple item at the tail of an item list (nothing when memory
// runs out).
void onvif_append_SimpleItem(onvif_SimpleItem **head, const char *name, const char *value);
// Appends a Data element item with a copy of the XML text (null or a copy
// that cannot be made: the item stays without content).
void onvif_event_add_element(onvif_event_message *msg, const char *name, const char *xml);
// Drops one reference of an event message; frees it at zero.
void onvif_free_event_message(onvif_event_message *p_msg);

// State events. None reports failure: the operation that raised one
// succeeds whatever becomes of the event.
// The relay trigger: "tns1:Device/Trigger/Relay", Source "RelayToken", Data
// "LogicalState" active or inactive as the relay now is.
void onvif_event_RelayTrigger(const onvif_RelayOutputNode *relay);
// Timer callback of a relay's return to inactive; arg is the generation of
// the return (onvif_relay_set_state). A return that a later change of the
// relay has replaced or cancelled finds no relay and does nothing.
void onvif_relay_timeout_cb(void *arg);
void onvif_event_AccessPointEnabled(const onvif_AccessPointNode *ap);
void onvif_event_DoorMode(const onvif_DoorNode *door);
// Timer callback of AccessDoor's return; arg is the mark of the return
// (onvif_tdc_door_command). The door that still carries the mark goes back
// to Locked; a deleted door, or one that a later command gave another mode,
// carries it no more and is left alone.
void onvif_door_timeout_cb(void *arg);
// "tns1:RecordingConfig/JobState" of a job with the property operation.
void onvif_event_RecordingJobState(const onvif_RecordingJob *job, int op);
// The state record of a job: its recording, and its Mode as the state of
// the job, of each source and of each track.
void onvif_fill_RecordingJobState(const onvif_RecordingJob *job, onvif_RecordingJobStateInformation *info);

// Configuration-change events: Source "Token", Data element item
// "Configuration" with the record as XML, stamped one second ahead.
void onvif_event_ConfigurationProfile(const onvif_profile *p, int op);
void onvif_event_VideoSourceConfiguration(const onvif_VideoSourceConfigurationNode *c);
void onvif_event_MetadataConfiguration(const onvif_MetadataConfigurationNode *c);
void onvif_event_VideoEncoderConfiguration(const onvif_VideoEncoder2ConfigurationNode *c);
void onvif_event_AudioSourceConfiguration(const onvif_AudioSourceConfigurationNode *c);
void onvif_event_AudioEncoderConfiguration(const onvif_AudioEncoder2ConfigurationNode *c);
void onvif_event_VideoAnalyticsConfiguration(const onvif_VideoAnalyticsConfigurationNode *c);
// The media2 change notices, operation Changed: "tns1:Media/ProfileChanged"
// with Source "Token", "tns1:Media/ConfigurationChanged" with Source "Token"
// and "Type" (the media2 configuration type, "VideoEncoder" ...).
void onvif_event_MediaProfileChanged(const char *token);
void onvif_event_MediaConfigurationChanged(const char *token, const char *type);

// Sample messages (null when memory runs out); the caller hands them to
// onvif_put_event.
onvif_event_message *onvif_new_DigitalInput_event();
onvif_event_message *onvif_new_Relay_event();
onvif_event_message *onvif_new_AccessControl_event(const char *topic, const char *ap_token, const char *reason_name,
                                                   const char *reason_value);
// Raises the sample events that belong to one topic expression; any
// expression the device does not know (the empty one too) raises the
// DigitalInput sample and then the Relay sample.
void onvif_simulate_topic_event(const char *expr);
// Sets the first-time marks of the door-state samples again (start).
void onvif_simulate_reset();

// Test hook: called with every message onvif_put_event receives, before
// delivery (null: none).
typedef void (*onvif_event_observer_fn)(const onvif_event_message *msg);
void onvif_set_event_observer(onvif_event_observer_fn fn);
onvif_event_observer_fn onvif_event_observer();

// Delivery lives with the subscriptions; declared here as well because
// every producer calls it.
void onvif_put_event(onvif_event_message *msg);
