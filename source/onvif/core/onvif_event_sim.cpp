// The sample events of simulate_enable: the DigitalInput, Relay and access
// control sample messages, and onvif_simulate_topic_event, which raises the
// samples that belong to one topic expression so that a recorder that
// subscribes to a topic sees an event of it at once. Runs on the ONVIF task.
//
// Topic expressions are compared with the known topics by the rule of
// xml_name_cmp (case and one namespace prefix ignored); the first known
// topic that matches decides, and the raised messages carry the
// expression as the client wrote it.

#include <stdio.h>
#include <string.h>

#include "foundation/xml.h"
#include "onvif/core/onvif_analytics.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/schema/onvif_schema_access.h"

namespace {

// Source item name shared by the access control samples here, by config_sample for access points
// and by onvif_new_AccessControl_event, so all of them name their source alike.
const char *const k_ap = "AccessPointToken";

onvif_model &M()
{
    return g_onvif_cfg.model;
}

// With no video source in the model a fixed token stands in, so the video topics still raise a
// sample instead of reading through a null node.
const char *first_video_source()
{
    return M().v_src ? M().v_src->token : "VideoSourceToken_1";
}

// One sample message with up to two source and two data pairs, Initialized
// unless op says otherwise.
void sample(const char *topic, const char *sn1, const char *sv1, const char *sn2 = nullptr,
           const char *sv2 = nullptr, const char *dn1 = nullptr, const char *dv1 = nullptr,
           const char *dn2 = nullptr, const char *dv2 = nullptr, int op = onvif_PropertyOperation_Initialized)
{
    // op comes last in this helper so that it can have a default, but second in
    // onvif_new_event_message; the name and value pairs keep their order.
    onvif_put_event(onvif_new_event_message(topic, op, sn1, sv1, sn2, sv2, dn1, dv1, dn2, dv2));
}

// True as soon as one name matches. The list carries no count, so it must end with nullptr or the
// loop runs past the array.
bool is_one_of(const char *expr, const char *const *names)
{
    for (; *names; names++)
        if (xml_name_cmp(expr, *names) == 0)
            return true;
    return false;
}

/* Steps that need a list of the model -------------------------------- */

// "Changed" per object, "Removed" once with the token "testtoken".
template <typename Node, typename TokenOf>
bool config_sample(const char *expr, const char *kind, const char *source, Node *head, TokenOf token_of)
{
    // For the kind "Door" the two names become Configuration/Door/Changed and
    // Configuration/Door/Removed. The longest kind in use, AccessPoint, needs 34 bytes with the
    // terminator, so 64 is enough; a much longer kind would be cut and then never match.
    char changed[64], removed[64];
    snprintf(changed, sizeof changed, "Configuration/%s/Changed", kind);
    snprintf(removed, sizeof removed, "Configuration/%s/Removed", kind);
    // Removed is answered without looking at the list, because it reports a made-up object and
    // works with an empty model too.
    if (xml_name_cmp(expr, removed) == 0) {
        sample(expr, source, "testtoken");
        return true;
    }
    if (xml_name_cmp(expr, changed) != 0)
        return false;
    // An empty list raises nothing but still returns true below: the result says that the topic is
    // known, not that a message was raised. Otherwise the caller would go on to its default
    // samples.
    for (Node *n = head; n; n = n->next)
        sample(expr, source, token_of(n));
    return true;
}

// A named function rather than a lambda, because it is both passed to config_sample as token_of
// and called directly by the access control steps.
const char *ap_token(const onvif_AccessPointNode *n) { return n->AccessPoint.token; }

// True when the topic is one of the access control topics, even if no access point exists and
// nothing is raised. Identifier topics raise one message per access point; the others raise a
// single one, for the first access point in the list.
bool access_control_sample(const char *expr)
{
    static const char *const anonymous[] = {"AccessControl/AccessGranted/Anonymous", "AccessControl/AccessTaken/Anonymous",
                                            "AccessControl/AccessNotTaken/Anonymous", nullptr};
    static const char *const with_reason[] = {"AccessControl/Denied/Anonymous", "AccessControl/Duress", nullptr};
    static const char *const by_credential[] = {"AccessControl/AccessGranted/Credential",
                                                "AccessControl/AccessTaken/Credential",
                                                "AccessControl/AccessNotTaken/Credential", nullptr};
    static const char *const by_identifier[] = {"AccessControl/AccessGranted/Identifier",
                                                "AccessControl/AccessTaken/Identifier",
                                                "AccessControl/AccessNotTaken/Identifier", nullptr};
    const onvif_AccessPointNode *first = M().access_points;
    // Token of the first credential in the list, or null when the list is empty.
    const char *cred = g_onvif_cfg.Credentials ? g_onvif_cfg.Credentials->Credential.token : nullptr;

    // Both groups share one call and differ only in the name of the data item.
    // AccessControl/Duress gets Reason with CredentialNotEnabled, while
    // AccessControl/AccessTaken/Anonymous passes a null name beside the same value.
    if (is_one_of(expr, anonymous) || is_one_of(expr, with_reason)) {
        if (first)
            sample(expr, k_ap, ap_token(first), nullptr, nullptr, is_one_of(expr, with_reason) ? "Reason" : nullptr,
                  "CredentialNotEnabled");
        return true;
    }
    if (is_one_of(expr, by_identifier) || xml_name_cmp(expr, "AccessControl/Denied/Identifier") == 0) {
        bool denied = xml_name_cmp(expr, "AccessControl/Denied/Identifier") == 0;
        // These messages carry more data pairs than the two that sample can take, so they are
        // built by onvif_new_AccessControl_event. Only the Denied topic hands it a reason.
        for (const onvif_AccessPointNode *n = first; n; n = n->next)
            onvif_put_event(onvif_new_AccessControl_event(expr, ap_token(n), denied ? "Reason" : nullptr,
                                                          denied ? "CredentialNotActive" : nullptr));
        return true;
    }
    // Without an access point this only answers whether the topic is known. It has to name the
    // same topics as the chain below: one added there alone would be reported as unknown while the
    // list is empty, and the client would get the default samples.
    if (!first)
        return is_one_of(expr, by_credential) || xml_name_cmp(expr, "AccessControl/Denied/Credential") == 0 ||
               xml_name_cmp(expr, "AccessControl/Denied/CredentialNotFound") == 0 ||
               xml_name_cmp(expr, "AccessControl/Denied/CredentialNotFound/Card") == 0;
    if (is_one_of(expr, by_credential))
        sample(expr, k_ap, ap_token(first), nullptr, nullptr, "CredentialToken", cred);
    else if (xml_name_cmp(expr, "AccessControl/Denied/Credential") == 0)
        sample(expr, k_ap, ap_token(first), nullptr, nullptr, "CredentialToken", cred, "Reason", "CredentialNotActive");
    else if (xml_name_cmp(expr, "AccessControl/Denied/CredentialNotFound") == 0)
        sample(expr, k_ap, ap_token(first), nullptr, nullptr, "IdentifierType", "pt:Card", "IdentifierValue", "E7F6D9B8");
    else if (xml_name_cmp(expr, "AccessControl/Denied/CredentialNotFound/Card") == 0)
        sample(expr, k_ap, ap_token(first), nullptr, nullptr, "Card", "908716290871629");
    else
        return false;
    return true;
}

/* Door states -------------------------------------------------------- */

const char *physical_name(int v)
{
    // The position is the numeric state, so the order of the names matters. A value outside 0 to 3
    // reads as Unknown instead of indexing past the table.
    static const char *const n[] = {"Unknown", "Open", "Closed", "Fault"};
    return v >= 0 && v <= 3 ? n[v] : "Unknown";
}
const char *lock_name(int v)
{
    static const char *const n[] = {"Unknown", "Locked", "Unlocked", "Fault"};
    return v >= 0 && v <= 3 ? n[v] : "Unknown";
}
// Values other than 1 and 2 mean Normal here, whereas tamper_name and fault_name below turn them
// into Unknown.
const char *alarm_name(int v) { return v == 1 ? "DoorForcedOpen" : v == 2 ? "DoorOpenTooLong" : "Normal"; }
const char *tamper_name(int v) { return v == 1 ? "NotInTamper" : v == 2 ? "TamperDetected" : "Unknown"; }
const char *fault_name(int v) { return v == 1 ? "NotInFault" : v == 2 ? "FaultDetected" : "Unknown"; }

// The door-state topics with the State value of a door. Every topic but
// DoorMode has a first-time mark: the first request after start raises one
// Changed message for the first door only.
const struct door_topic {
    const char *topic;
    // Turns the state of one door into its text. The table's lambdas capture nothing, which is
    // what lets them convert to this plain function pointer.
    const char *(*state)(const onvif_DoorState &);
    // Start value of the topic's mark. The mark itself lives in g_first_time at the same index,
    // since this table is const, and onvif_simulate_reset copies it from here.
    bool first_time;
} k_door_topics[] = {
    {"Door/State/DoorMode", [](const onvif_DoorState &s) { return onvif_get_door_mode_str(s.DoorMode); }, false},
    {"Door/State/DoorPhysicalState", [](const onvif_DoorState &s) { return physical_name(s.DoorPhysicalState); }, true},
    {"Door/State/LockPhysicalState", [](const onvif_DoorState &s) { return lock_name(s.LockPhysicalState); }, true},
    {"Door/State/DoubleLockPhysicalState", [](const onvif_DoorState &s) { return lock_name(s.DoubleLockPhysicalState); },
     true},
    {"Door/State/DoorAlarm", [](const onvif_DoorState &s) { return alarm_name(s.Alarm); }, true},
    {"Door/State/DoorTamper", [](const onvif_DoorState &s) { return tamper_name(s.Tamper.State); }, true},
    {"Door/State/DoorFault", [](const onvif_DoorState &s) { return fault_name(s.Fault.State); }, true},
};
constexpr int k_door_topic_count = (int)(sizeof(k_door_topics) / sizeof(k_door_topics[0]));

// Set while the topic has not been asked for since start.
bool g_first_time[k_door_topic_count] = {false, true, true, true, true, true, true};

// Finds the row of the topic and raises its State for the doors in the list. With three doors, the
// first DoorAlarm request after a reset raises one Changed message for the first door; the second
// request raises three Initialized messages.
bool door_state_sample(const char *expr)
{
    for (int i = 0; i < k_door_topic_count; i++) {
        const door_topic &t = k_door_topics[i];
        if (xml_name_cmp(expr, t.topic) != 0)
            continue;
        // The mark is read before the next line clears it. It is cleared even when there are no
        // doors, so a request against an empty list uses up the first time as well.
        bool first = t.first_time && g_first_time[i];
        g_first_time[i] = false;
        // DoorFault is recognised by being the last row, and only it gets the Reason pair. A new
        // topic has to go in before it, or the reason moves to the wrong topic.
        bool fault = i == k_door_topic_count - 1;
        for (const onvif_DoorNode *d = M().doors; d; d = d->next) {
            sample(expr, "DoorToken", d->Door.token, nullptr, nullptr, "State", t.state(d->DoorState),
                  fault ? "Reason" : nullptr, d->DoorState.Fault.Reason,
                  first ? onvif_PropertyOperation_Changed : onvif_PropertyOperation_Initialized);
            // Ends the walk after the first door, which keeps the first request to a single
            // Changed message.
            if (first)
                break;
        }
        return true;
    }
    return false;
}

/* The other list-driven steps --------------------------------------- */

bool schedule_sample(const char *expr)
{
    if (xml_name_cmp(expr, "Schedule/State/Active") != 0)
        return false;
    // Each schedule gives one message with two source and two data pairs. The operation follows
    // the state: an active schedule is sent as Changed, an inactive one as Initialized.
    for (const onvif_ScheduleNode *s = g_onvif_cfg.Schedules; s; s = s->next)
        sample(expr, "ScheduleToken", s->Schedule.token, "Name", s->Schedule.Name, "Active",
              s->State.Active ? "true" : "false", "SpecialDay", s->State.SpecialDay ? "true" : "false",
              s->State.Active ? onvif_PropertyOperation_Changed : onvif_PropertyOperation_Initialized);
    return true;
}

bool job_state_sample(const char *expr)
{
    if (xml_name_cmp(expr, "RecordingConfig/JobState") != 0)
        return false;
    // expr only selects this step. The message is raised by onvif_event_RecordingJobState, which
    // is given the job and the operation but not the client's expression.
    for (const onvif_RecordingJobNode *j = g_onvif_cfg.RecordingJobs; j; j = j->next)
        onvif_event_RecordingJobState(&j->RecordingJob, onvif_PropertyOperation_Initialized);
    return true;
}

bool counter_sample(const char *expr)
{
    if (xml_name_cmp(expr, "RuleEngine/CountAggregation/Counter") != 0)
        return false;
    // Only the first analytics configuration is searched for a line counting rule. If there is no
    // configuration or no such rule, the sample is still raised, with an empty rule name.
    const onvif_Config *line = M().va_cfg ? onvif_find_Config_LineCounting(M().va_cfg->Configuration.Rules) : nullptr;
    const char *rule = line ? line->Name : "";
    // The topic is the fixed prefixed name rather than expr, and the count is a constant 1 that is
    // not read from the rule.
    sample("tns1:RuleEngine/CountAggregation/Counter", "VideoSource",
          M().v_src_cfg ? M().v_src_cfg->Configuration.token : "", "Rule", rule, "Count", "1");
    return true;
}

} // namespace

// Builds the message for the first digital input, or for a fixed token when the model has none,
// and leaves queueing to the caller. LogicalState is a constant true and does not follow the
// input.
onvif_event_message *onvif_new_DigitalInput_event()
{
    const onvif_DigitalInputNode *di = M().digital_inputs;
    return onvif_new_event_message("tns1:Device/Trigger/DigitalInput", onvif_PropertyOperation_Initialized,
                                   "InputToken", di ? di->DigitalInput.token : "DigitalInputToken_1", nullptr,
                                   nullptr, "LogicalState", "true", nullptr, nullptr);
}

// Describes the first relay output, or a fixed token when there is none. A stored logical state of
// 0 reads as active; any other value, and a missing relay, read as inactive.
onvif_event_message *onvif_new_Relay_event()
{
    const onvif_RelayOutputNode *r = M().relay_outputs;
    return onvif_new_event_message("tns1:Device/Trigger/Relay", onvif_PropertyOperation_Initialized, "RelayToken",
                                   r ? r->RelayOutput.token : "RelayOutputToken_1", nullptr, nullptr,
                                   "LogicalState", (r && r->RelayLogicalState == 0) ? "active" : "inactive",
                                   nullptr, nullptr);
}

// Returns the message without queueing it, or null if it could not be created. reason_name and
// reason_value may be null, as they are for the identifier topics that are not Denied.
onvif_event_message *onvif_new_AccessControl_event(const char *topic, const char *ap_token, const char *reason_name,
                                                   const char *reason_value)
{
    // Built in two steps, because the creating call has room for two data pairs and this message
    // has three plus the optional reason. The source pair is set here and the data pairs by the
    // second call, which must not run on a null message.
    onvif_event_message *m = onvif_new_event_message(topic, -1, k_ap, ap_token, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr);
    if (m)
        onvif_event_message_set(m, -1, nullptr, nullptr, nullptr, nullptr, "IdentifierType", "pt:Card", "FormatType",
                                "GUID", "IdentifierValue", "E7F6D9B8", reason_name, reason_value);
    return m;
}

// Brings the marks back to their start values, so the next request for each marked door topic
// again raises one Changed message. DoorMode stays unmarked because its row says false.
void onvif_simulate_reset()
{
    for (int i = 0; i < k_door_topic_count; i++)
        g_first_time[i] = k_door_topics[i].first_time;
}

// Tries the fixed topics first, then the steps in the order written. Each step returns true when
// it knows the topic, and the || chain stops there, so one request is answered by one step. A new
// step must return false without raising anything for topics that are not its own.
void onvif_simulate_topic_event(const char *expr)
{
    static const char *const video_source[] = {
        "VideoSource/ImageTooBlurry/ImagingService", "VideoSource/ImageTooDark/ImagingService",
        "VideoSource/ImageTooBright/ImagingService", "VideoSource/GlobalSceneChange/ImagingService",
        "VideoSource/MotionAlarm", nullptr};
    // The comparisons below all take expr as a string, so a null expression is replaced before the
    // first of them.
    if (!expr)
        expr = "";

    if (is_one_of(expr, video_source)) {
        sample(expr, "Source", first_video_source(), nullptr, nullptr, "State", "true");
    } else if (xml_name_cmp(expr, "RuleEngine/MotionRegionDetector/Motion") == 0) {
        sample(expr, "VideoSource", first_video_source(), "RuleName", "TestMotionRegion", "State", "true");
    } else if (xml_name_cmp(expr, "AccessPoint/State/Enabled") == 0) {
        // Every access point is reported as enabled, whatever the model says. With no access
        // points nothing is raised, and the default samples are not used either.
        for (const onvif_AccessPointNode *n = M().access_points; n; n = n->next)
            sample(expr, k_ap, ap_token(n), nullptr, nullptr, "State", "true");
    } else if (config_sample(expr, "Area", "AreaToken", M().areas,
                             [](const onvif_AreaNode *n) { return n->Area.token; }) ||
               config_sample(expr, "AccessPoint", k_ap, M().access_points, ap_token) ||
               access_control_sample(expr) ||
               config_sample(expr, "Door", "DoorToken", M().doors,
                             [](const onvif_DoorNode *n) { return n->Door.token; }) ||
               door_state_sample(expr) || schedule_sample(expr) || job_state_sample(expr) ||
               counter_sample(expr)) {
        // raised by the step that knew the topic
    } else {
        // Reached only when no step knew the topic: the client then gets one digital input and one
        // relay sample, under their own topics instead of its expression.
        onvif_put_event(onvif_new_DigitalInput_event());
        onvif_put_event(onvif_new_Relay_event());
    }
}
