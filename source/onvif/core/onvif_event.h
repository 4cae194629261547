#pragma once
// Event messages of the device and the producers of configuration-change
// events. Runs on the ONVIF task.

#include "onvif/schema/onvif_schema.h"

struct onvif_RelayOutputNode;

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
// Hands a message to the subscriptions and drops the producer's reference.
void onvif_put_event(onvif_event_message *msg);

// Configuration-change events: Source "Token", Data element item
// "Configuration" with the record as XML. None reports failure.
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

// The relay trigger: "tns1:Device/Trigger/Relay", Source "RelayToken", Data
// "LogicalState" active or inactive as the relay now is.
void onvif_event_RelayTrigger(const struct onvif_RelayOutputNode *r);
// Timer callback of a relay's return to inactive; arg is the generation of
// the return (onvif_relay_set_state). A return that a later change of the
// relay has replaced or cancelled finds no relay and does nothing.
void onvif_relay_timeout_cb(void *arg);

// Drops one reference of an event message; frees it at zero.
void onvif_free_event_message(onvif_event_message *p_msg);
// Non-zero when the message passes the subscription's filters.
int onvif_event_filter_match(const onvif_event_message *p_msg, const onvif_subscription *p_sub);
// The subscription at an index of the subscription pool, or null.
onvif_subscription *onvif_get_subscription_by_index(int index);

// Test hook: called with every message onvif_put_event receives, before the
// producer's reference is dropped (null: none).
typedef void (*onvif_event_observer_fn)(const onvif_event_message *msg);
void onvif_set_event_observer(onvif_event_observer_fn fn);
