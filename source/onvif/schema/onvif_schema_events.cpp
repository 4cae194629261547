// Event vocabulary: one event message, a notification and its holder, the
// subscription filter, and the replies of the event service. The topic set
// of GetEventProperties is a table of topics per service.

#include <stdio.h>
#include "onvif/schema/onvif_schema_engine.h"

#include <string.h>
#include <stdlib.h>
#include <time.h>

/*************************************************************************
 * Messages
 *************************************************************************/

static void items(soap_out *o, const char *tag, const onvif_ItemList *l)
{
    // The wrapper element is written even when both lists are empty, so a caller that wants no
    // Source, Key or Data element has to skip the call, as build_tt_Message does with its flag
    // tests.
    so_fmt(o, "<tt:%s>", tag);
    // Simple items go out before element items, whatever order the caller filled the two lists in.
    for (const onvif_SimpleItem *s = l->SimpleItem; s; s = s->next) {
        so_raw(o, "<tt:SimpleItem");
        so_attr(o, "Name", s->Name);
        so_attr(o, "Value", s->Value);
        so_raw(o, " />\r\n");
    }
    for (const onvif_ElementItem *e = l->ElementItem; e; e = e->next) {
        so_raw(o, "<tt:ElementItem");
        so_attr(o, "Name", e->Name);
        // Both the flag and the pointer are needed before content is written. With either missing,
        // the item keeps its Name but becomes an empty, self-closed element, so the document stays
        // well formed.
        if ((e->flags & 0x1) && e->Any) {
            so_raw(o, ">");
            so_raw(o, e->Any);      // an XML fragment, kept whole
            so_raw(o, "</tt:ElementItem>");
        } else {
            so_raw(o, " />");
        }
    }
    so_fmt(o, "</tt:%s>", tag);
}

// Writes one complete tt:Message element. The flags say which members of p hold data: 0x1
// PropertyOperation, 0x2 Source, 0x4 Key and 0x8 Data. UtcTime has no flag and is written for
// every message.
int build_tt_Message(char *p_buf, int mlen, const onvif_Message *p)
{
    char utc[32];
    onvif_format_utc(p->UtcTime, utc, sizeof(utc));
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Message");
    so_attr(&o, "UtcTime", utc);
    // Without flag 0x1 the attribute is left out altogether. With it, 1 gives Deleted, 2 gives
    // Changed, and 0 or an unexpected value falls back to Initialized.
    if (p->flags & 0x1)
        so_attr(&o, "PropertyOperation",
                p->PropertyOperation == 1 ? "Deleted" : p->PropertyOperation == 2 ? "Changed" : "Initialized");
    so_raw(&o, ">");
    if (p->flags & 0x2)
        items(&o, "Source", &p->Source);
    if (p->flags & 0x4)
        items(&o, "Key", &p->Key);
    if (p->flags & 0x8)
        items(&o, "Data", &p->Data);
    so_raw(&o, "</tt:Message>");
    return so_end(&o);
}

// Writes the two children of a notification but not the element around them. The topic goes
// through so_text because it is character data, while the message is built as nested XML by
// build_tt_Message.
static void topic_and_message(soap_out *o, const char *dialect, const char *topic, const onvif_Message *m)
{
    so_raw(o, "<wsnt:Topic");
    so_attr(o, "Dialect", dialect);
    so_raw(o, ">");
    so_text(o, topic);
    so_raw(o, "</wsnt:Topic>");
    so_raw(o, "<wsnt:Message>");
    SO_FRAG(o, build_tt_Message, m);
    so_raw(o, "</wsnt:Message>");
}

// Produces only the content of a notification: onvif_build_pull_messages puts the
// wsnt:NotificationMessage tags around it. Unlike the holder variant below, it has no flags, so
// topic and dialect are written every time.
int build_wsnt_NotificationMessage(char *p_buf, int mlen, const onvif_event_message *p)
{
    soap_out o = so_begin(p_buf, mlen);
    topic_and_message(&o, p->TopicDialect, p->Topic, &p->Message);
    return so_end(&o);
}

// The holder form has three optional parts, chosen by flags: 0x1 subscription reference, 0x2
// topic, 0x4 producer reference. Their order in the output is fixed by the code and does not
// depend on the flags.
int build_wsnt_NotificationMessageHolderType(char *p_buf, int mlen, const onvif_NotificationMessageHolder *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x1) {
        so_raw(&o, "<wsnt:SubscriptionReference>");
        so_elem(&o, "tt:Address", p->SubscriptionReference);
        so_raw(&o, "</wsnt:SubscriptionReference>");
    }
    if (p->flags & 0x2) {
        so_raw(&o, "<wsnt:Topic");
        so_attr(&o, "Dialect", p->TopicDialect);
        so_raw(&o, ">");
        so_text(&o, p->Topic);
        so_raw(&o, "</wsnt:Topic>");
    }
    if (p->flags & 0x4) {
        so_raw(&o, "<wsnt:ProducerReference>");
        so_elem(&o, "tt:Address", p->ProducerReference);
        so_raw(&o, "</wsnt:ProducerReference>");
    }
    // No flag guards the message, so p->Message must be filled in even when all the optional parts
    // are absent.
    so_raw(&o, "<wsnt:Message>");
    SO_FRAG(&o, build_tt_Message, &p->Message);
    so_raw(&o, "</wsnt:Message>");
    return so_end(&o);
}

// A missing filter is accepted and leaves p_req untouched. The function returns 0 on every path
// and stores no count, so the caller should clear p_req beforehand to tell filled slots from
// unused ones.
int parse_wsnt_Filter(XML_NODE *p_node, onvif_wsnt_Filter *p_req)
{
    if (!p_node)
        return 0;
    // n counts filled slots rather than visited elements: an element without text takes no slot,
    // so the results stay packed from index 0. After ten filled slots the remaining expressions
    // are ignored. Each slot is given a limit of 256 bytes.
    int n = 0;
    for (XML_NODE *e = xml_node_get(p_node, "TopicExpression"); e && n < 10; e = xml_node_next_same(e))
        if (e->text)
            xml_decode_text(p_req->TopicExpression[n++], 256, e->text);
    // The count restarts because MessageContent has its own array with its own ten slots.
    n = 0;
    for (XML_NODE *e = xml_node_get(p_node, "MessageContent"); e && n < 10; e = xml_node_next_same(e))
        if (e->text)
            xml_decode_text(p_req->MessageContent[n++], 256, e->text);
    return 0;
}

/*************************************************************************
 * Subscription replies
 *************************************************************************/

static void times(int64_t now, int interval, char *cur, char *term)
{
    // Both strings come from the same now value, so the two times in a reply differ by exactly
    // interval seconds. Both buffers must hold at least 32 bytes.
    onvif_format_utc(now, cur, 32);
    onvif_format_utc(now + interval, term, 32);
}

// The termination time a subscription really has: the smaller of its own
// interval and the configured renew interval.
static int sub_interval(const onvif_model *m, const onvif_subscription *s)
{
    int renew = m->renew_interval;
    // With a renew interval of 300, a termination interval of 60 gives 60, while 600 gives 300.
    // Zero or a negative value counts as not set and also gives 300.
    return (s->termination_interval > 0 && s->termination_interval < renew) ? s->termination_interval : renew;
}

// Subscribe and CreatePullPointSubscription answer alike: the reference of
// the new subscription with the current and the termination time.
static int subscription_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv,
                            const char *response, const char *ns)
{
    const onvif_subscription *s = (const onvif_subscription *)argv;
    // There is nothing to refer to without a subscription, so the builder returns -1 before it
    // writes anything to p_buf.
    if (!s)
        return -1;
    // tag must hold the response and reference start tags together. The longest pair, for
    // CreatePullPointSubscriptionResponse, takes 68 characters plus the terminator. A longer
    // response name would be cut by snprintf and break the XML.
    char cur[32], term[32], tag[80];
    times(time(nullptr), sub_interval(ctx->model, s), cur, term);
    soap_out o = so_begin(p_buf, mlen);
    snprintf(tag, sizeof tag, "<%s><%s:SubscriptionReference>", response, ns);
    so_raw(&o, tag);
    so_elem(&o, "wsa:Address", s->reference);
    // Only the reference element takes the caller's prefix. The address inside it stays in wsa and
    // the two times below stay in wsnt for both kinds of reply.
    snprintf(tag, sizeof tag, "</%s:SubscriptionReference>", ns);
    so_raw(&o, tag);
    so_elem(&o, "wsnt:CurrentTime", cur);
    so_elem(&o, "wsnt:TerminationTime", term);
    snprintf(tag, sizeof tag, "</%s>", response);
    so_raw(&o, tag);
    return so_end(&o);
}

int build_wsnt_Subscribe_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return subscription_rly(ctx, p_buf, mlen, argv, "wsnt:SubscribeResponse", "wsnt");
}

int build_tev_CreatePullPointSubscription_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return subscription_rly(ctx, p_buf, mlen, argv, "tev:CreatePullPointSubscriptionResponse", "tev");
}

// Renew answers the termination time the subscription really has when the
// device core passes it; without one, the renew interval.
int build_wsnt_Renew_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_subscription *s = (const onvif_subscription *)argv;
    // A null argument is legal here, unlike in subscription_rly, because the reply carries only
    // times and no reference.
    int interval = s ? sub_interval(ctx->model, s) : ctx->model->renew_interval;
    char cur[32], term[32];
    times(time(nullptr), interval, cur, term);
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<wsnt:RenewResponse>");
    // Termination time comes before current time here, the reverse of the subscribe replies. The
    // schema defines these children as a sequence, so the order should not be aligned with the
    // others.
    so_elem(&o, "wsnt:TerminationTime", term);
    so_elem(&o, "wsnt:CurrentTime", cur);
    so_raw(&o, "</wsnt:RenewResponse>");
    return so_end(&o);
}

// Writes up to limit matching messages from the queue of s and removes what it has dealt with. The
// reply is complete XML even when s is null, when the queue is empty, or when limit is zero or
// less; it then just carries the two times.
int onvif_build_pull_messages(const onvif_codec_ctx *ctx, char *p_buf, int mlen, onvif_subscription *s, int limit)
{
    int interval = s ? sub_interval(ctx->model, s) : ctx->model->renew_interval;
    char cur[32], term[32];
    times(time(nullptr), interval, cur, term);
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tev:PullMessagesResponse>");
    so_elem(&o, "tev:CurrentTime", cur);
    so_elem(&o, "tev:TerminationTime", term);
    // Without a subscription or a queue mutex the queue cannot be read, so the reply ends here
    // with no messages. This has to come before the lock below, which dereferences both pointers.
    if (!s || !s->queue_mutex) {
        so_raw(&o, "</tev:PullMessagesResponse>");
        return so_end(&o);
    }
    // Held until return, so the entries walked in the first loop are still there in the second.
    // The filter and free callbacks run under this lock and must not take the same mutex, since
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(*s->queue_mutex);
    // First write the messages, then take the visited entries out only when
    // the whole reply fits: a reply that fails loses no message.
    int written = 0;
    // stop marks the first entry not yet visited. With the queue A, B, C, D, where B does not
    // match, and limit 2, A and C are written and stop ends at D.
    onvif_pull_entry *stop = s->head;
    while (stop && written < limit && !o.fail) {
        if (ctx->event_filter_match(stop->msg, s)) {
            so_raw(&o, "<wsnt:NotificationMessage>");
            SO_FRAG(&o, build_wsnt_NotificationMessage, stop->msg);
            so_raw(&o, "</wsnt:NotificationMessage>");
            written++;
        }
        // The step is taken for entries that fail the filter too. They do not count towards limit,
        // but they lie before stop and are therefore discarded along with the delivered ones.
        stop = stop->next;
    }
    // The closing tag is written before the failure test so that a buffer too short for this tag
    // alone also keeps the queue intact.
    so_raw(&o, "</tev:PullMessagesResponse>");
    if (o.fail)
        return so_end(&o);
    // Entries are unlinked from the head until stop is reached; in the example above A, B and C go
    // and count drops by 3. If the first loop ran to the end, stop is null and the queue is
    // emptied.
    while (s->head != stop) {
        onvif_pull_entry *e = s->head;
        s->head = e->next;
        // The new head must have no predecessor, and an emptied queue must clear tail too, or tail
        // would point to freed memory.
        if (s->head)
            s->head->prev = nullptr;
        else
            s->tail = nullptr;
        s->count--;
        // The message is released through the context and the entry itself with free, so queue
        // entries must be allocated with malloc. The next pointer was already saved in head above.
        ctx->free_event_message(e->msg);
        free(e);
    }
    return so_end(&o);
}

int build_tev_PullMessages_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_PullMessages_arg *a = (const onvif_PullMessages_arg *)argv;
    // The request carries an index rather than a pointer. If the lookup finds nothing, or the
    // argument is null, the null subscription leads to a reply without messages and with the renew
    // interval as its termination time.
    onvif_subscription *s = a ? ctx->subscription_by_index(a->index) : nullptr;
    return onvif_build_pull_messages(ctx, p_buf, mlen, s, a ? a->limit : 0);
}

ONVIF_EMPTY_RLY(build_wsnt_Unsubscribe_rly, "<wsnt:UnsubscribeResponse")
ONVIF_EMPTY_RLY(build_tev_SetSynchronizationPoint_rly, "<tev:SetSynchronizationPointResponse")

/*************************************************************************
 * GetEventProperties: the device's fixed topic set
 *************************************************************************/

// One topic: its path below tns1, IsProperty, and its items as
// "S:Name:Type" (Source), "K:..." (Key), "D:..." (Data), "E:Name:Type"
// (Data element item), separated by blanks.
struct topic_def {
    // Steps are separated by slashes and carry no prefix; topic_group adds tns1 to the first one.
    // A null path ends a table, so each table needs that last row.
    const char *path;
    int property;
    // Must not be null in a real row, because topic_part and strstr read it directly. Extra blanks
    // between or after items are skipped.
    const char *items;
};

// The argument has to be a string literal, since the pieces are joined by the compiler. The
// trailing blank separates this item from whatever literal follows.
#define SRC_TOKEN(n) "S:" n ":tt:ReferenceToken "
// Row order matters in all these tables: topic_group compares a row only with the elements still
// open from the row before. Topics with the same leading steps must stay next to each other, or
// the shared parent is written more than once.
static const topic_def g_topics_imaging[] = {
    {"VideoSource/ImageTooBlurry/ImagingService", 1, SRC_TOKEN("Source") "D:State:xs:boolean"},
    {"VideoSource/ImageTooDark/ImagingService", 1, SRC_TOKEN("Source") "D:State:xs:boolean"},
    {"VideoSource/ImageTooBright/ImagingService", 1, SRC_TOKEN("Source") "D:State:xs:boolean"},
    {"VideoSource/GlobalSceneChange/ImagingService", 1, SRC_TOKEN("Source") "D:State:xs:boolean"},
    {"VideoSource/SignalLoss", 1, SRC_TOKEN("Source") "D:State:xs:boolean"},
    {"VideoSource/MotionAlarm", 1, SRC_TOKEN("Source") "D:State:xs:boolean"},
    {nullptr, 0, nullptr}};
static const topic_def g_topics_media[] = {
    {"Configuration/Profile", 1, SRC_TOKEN("Token") "E:Configuration:tt:Profile"},
    {"Configuration/VideoEncoderConfiguration", 1, SRC_TOKEN("Token") "E:Configuration:tt:VideoEncoderConfiguration"},
    {"Configuration/VideoSourceConfiguration/MediaService", 1, SRC_TOKEN("Token") "E:Configuration:tt:VideoSourceConfiguration"},
    {"Configuration/VideoOutputConfiguration/MediaService", 1, SRC_TOKEN("Token") "E:Configuration:tt:VideoOutputConfiguration"},
    {"Configuration/MetadataConfiguration", 1, SRC_TOKEN("Token") "E:Configuration:tt:MetadataConfiguration"},
    {"Configuration/AudioEncoderConfiguration", 1, SRC_TOKEN("Token") "E:Configuration:tt:AudioEncoderConfiguration"},
    {"Configuration/AudioSourceConfiguration/MediaService", 1, SRC_TOKEN("Token") "E:Configuration:tt:AudioSourceConfiguration"},
    {"Configuration/AudioOutputConfiguration/MediaService", 1, SRC_TOKEN("Token") "E:Configuration:tt:AudioOutputConfiguration"},
    {"Configuration/PTZConfiguration", 1, SRC_TOKEN("Token") "E:Configuration:tt:PTZConfiguration"},
    {"Configuration/VideoAnalyticsConfiguration", 1, SRC_TOKEN("Token") "E:Configuration:tt:VideoAnalyticsConfiguration"},
    {nullptr, 0, nullptr}};
// These rows have only Source items. topic_part still writes a Data element for them, with nothing
// inside.
static const topic_def g_topics_media2[] = {
    {"Media/ProfileChanged", 1, SRC_TOKEN("Token")},
    {"Media/ConfigurationChanged", 1, SRC_TOKEN("Token") "S:Type:xs:string"},
    {nullptr, 0, nullptr}};
// No trailing blank here, as this macro is the whole item list of a row. Appending another item
// after it would need a blank first.
#define PRESET_ITEMS SRC_TOKEN("PTZConfigurationToken") "D:PresetToken:tt:ReferenceToken D:PresetName:tt:Name"
static const topic_def g_topics_ptz[] = {
    {"PTZController/PTZPresets/Invoked", 1, PRESET_ITEMS},
    {"PTZController/PTZPresets/Reached", 1, PRESET_ITEMS},
    {"PTZController/PTZPresets/Aborted", 1, PRESET_ITEMS},
    {"PTZController/PTZPresets/Left", 1, PRESET_ITEMS},
    {nullptr, 0, nullptr}};
// Expands to three Source items, so a row that uses it starts with its own Data or Key items.
#define RECOG_SRC SRC_TOKEN("VideoSource") SRC_TOKEN("AnalyticsConfiguration") "S:Rule:xs:string "
static const topic_def g_topics_analytics[] = {
    {"RuleEngine/MotionRegionDetector/Motion", 1, SRC_TOKEN("VideoSource") "S:RuleName:xs:string D:State:xs:boolean"},
    {"RuleEngine/CellMotionDetector/Motion", 1,
     SRC_TOKEN("VideoSourceConfigurationToken") SRC_TOKEN("VideoAnalyticsConfigurationToken")
     "S:Rule:xs:string D:IsMotion:xs:boolean"},
    {"RuleEngine/Recognition/Face", 0,
     RECOG_SRC "D:Likelihood:xs:float D:Label:xs:string D:ImageUri:xs:anyURI D:EnrollmentID:xs:string "
     "D:RefImageUri:xs:anyURI E:Image:xs:base64Binary E:BoundingBox:tt:Rectangle"},
    {"RuleEngine/Recognition/LicensePlate", 0,
     RECOG_SRC "D:Likelihood:xs:float D:Label:xs:string D:ImageUri:xs:anyURI D:VehicleImageURI:xs:anyURI "
     "E:Image:xs:base64Binary E:BoundingBox:tt:Rectangle E:LicensePlateInfo:tt:LicensePlateInfo "
     "E:VehicleInfo:tt:VehicleInfo E:VehicleImage:xs:base64Binary"},
    {"RuleEngine/CountAggregation/Counter", 1, RECOG_SRC "K:ObjectId:xs:integer D:Count:xs:int"},
    {nullptr, 0, nullptr}};
static const topic_def g_topics_deviceio[] = {
    {"Device/Trigger/DigitalInput", 1, SRC_TOKEN("InputToken") "D:LogicalState:xs:boolean"},
    {"Device/Trigger/Relay", 1, SRC_TOKEN("RelayToken") "D:LogicalState:tt:RelayLogicalState"},
    {nullptr, 0, nullptr}};
// TRACK_SRC builds on REC_SRC, so a change to the recording item also reaches the track topics
// that use it.
#define REC_SRC "S:RecordingToken:tt:RecordingReference "
#define TRACK_SRC REC_SRC "S:TrackToken:tt:TrackReference "
static const topic_def g_topics_recording[] = {
    {"RecordingConfig/CreateRecording", 0, REC_SRC},
    {"RecordingConfig/DeleteRecording", 0, REC_SRC},
    {"RecordingConfig/CreateTrack", 0, TRACK_SRC},
    {"RecordingConfig/DeleteTrack", 0, TRACK_SRC},
    {"RecordingConfig/JobState", 1,
     "S:RecordingJobToken:tt:RecordingJobReference D:State:xs:string E:Information:tt:RecordingJobStateInformation"},
    {"RecordingConfig/RecordingConfiguration", 0, REC_SRC "E:Configuration:tt:RecordingConfiguration"},
    {"RecordingConfig/TrackConfiguration", 0, TRACK_SRC "E:Configuration:tt:TrackConfiguration"},
    {"RecordingConfig/RecordingJobConfiguration", 0,
     "S:RecordingJobToken:tt:RecordingJobReference E:Configuration:tt:RecordingJobConfiguration"},
    {"RecordingConfig/DeleteTrackData", 0, TRACK_SRC "D:StartTime:xs:dateTime D:EndTime:xs:dateTime"},
    {"RecordingHistory/Recording/State", 1, REC_SRC "D:IsRecording:xs:boolean"},
    {"RecordingHistory/Track/State", 1, REC_SRC "S:Track:tt:TrackReference D:IsDataPresent:xs:boolean"},
    {nullptr, 0, nullptr}};
#define AP "S:AccessPointToken:pt:ReferenceToken "
// Both CRED and IDENT end in a blank and can be followed directly by another item. A plain literal
// placed before them, such as the External item, has to bring its own blank.
#define CRED "D:CredentialToken:pt:ReferenceToken D:CredentialHolderName:xs:string "
#define IDENT "D:IdentifierType:xs:string D:FormatType:xs:string D:IdentifierValue:xs:hexBinary "
static const topic_def g_topics_accesscontrol[] = {
    {"AccessControl/AccessGranted/Anonymous", 0, AP "D:External:xs:boolean"},
    {"AccessControl/AccessGranted/Credential", 0, AP "D:External:xs:boolean " CRED},
    {"AccessControl/AccessGranted/Identifier", 0, AP IDENT},
    {"AccessControl/AccessTaken/Anonymous", 0, AP},
    {"AccessControl/AccessTaken/Credential", 0, AP CRED},
    {"AccessControl/AccessTaken/Identifier", 0, AP IDENT},
    {"AccessControl/AccessNotTaken/Anonymous", 0, AP},
    {"AccessControl/AccessNotTaken/Credential", 0, AP CRED},
    {"AccessControl/AccessNotTaken/Identifier", 0, AP IDENT},
    {"AccessControl/Denied/Anonymous", 0, AP "D:External:xs:boolean D:Reason:xs:string"},
    {"AccessControl/Denied/Credential", 0, AP "D:External:xs:boolean " CRED "D:Reason:xs:string"},
    {"AccessControl/Denied/Identifier", 0, AP IDENT "D:Reason:xs:string"},
    {"AccessControl/Denied/CredentialNotFound", 0, AP "D:IdentifierType:xs:string D:IdentifierValue:xs:hexBinary"},
    {"AccessControl/Denied/CredentialNotFound/Card", 0, AP "D:Card:xs:string"},
    {"AccessControl/Duress", 0, AP CRED "D:Reason:xs:string"},
    {"AccessPoint/State/Enabled", 1, AP "D:State:xs:boolean"},
    {"Configuration/AccessPoint/Changed", 0, AP},
    {"Configuration/AccessPoint/Removed", 0, AP},
    {"Configuration/Area/Changed", 0, "S:AreaToken:pt:ReferenceToken"},
    {"Configuration/Area/Removed", 0, "S:AreaToken:pt:ReferenceToken"},
    {nullptr, 0, nullptr}};
#define DOOR "S:DoorToken:pt:ReferenceToken "
static const topic_def g_topics_door[] = {
    {"Configuration/Door/Changed", 0, DOOR},
    {"Configuration/Door/Removed", 0, DOOR},
    {"Door/State/DoorMode", 1, DOOR "D:State:tdc:DoorMode"},
    {"Door/State/DoorPhysicalState", 1, DOOR "D:State:tdc:DoorPhysicalState"},
    {"Door/State/LockPhysicalState", 1, DOOR "D:State:tdc:LockPhysicalState"},
    {"Door/State/DoubleLockPhysicalState", 1, DOOR "D:State:tdc:LockPhysicalState"},
    {"Door/State/DoorAlarm", 1, DOOR "D:State:tdc:DoorAlarmState"},
    {"Door/State/DoorTamper", 1, DOOR "D:State:tdc:DoorTamperState"},
    {"Door/State/DoorFault", 1, DOOR "D:State:tdc:DoorFaultState D:Reason:xs:string"},
    {nullptr, 0, nullptr}};
#define CREDTOK "S:CredentialToken:pt:ReferenceToken "
static const topic_def g_topics_credential[] = {
    {"Credential/State/Enabled", 0, CREDTOK "D:State:xs:boolean D:Reason:xs:string D:ClientUpdated:xs:boolean"},
    {"Credential/State/ApbViolation", 0, CREDTOK "D:ApbViolation:xs:boolean D:ClientUpdated:xs:boolean"},
    {"Configuration/Credential/Changed", 0, CREDTOK},
    {"Configuration/Credential/Removed", 0, CREDTOK},
    {nullptr, 0, nullptr}};
static const topic_def g_topics_accessrules[] = {
    {"Configuration/AccessProfile/Changed", 0, "S:AccessProfileToken:pt:ReferenceToken"},
    {"Configuration/AccessProfile/Removed", 0, "S:AccessProfileToken:pt:ReferenceToken"},
    {nullptr, 0, nullptr}};
static const topic_def g_topics_schedule[] = {
    {"Schedule/State/Active", 1,
     "S:ScheduleToken:pt:ReferenceToken S:Name:xs:string D:Active:xs:boolean D:SpecialDay:xs:boolean"},
    {"Configuration/Schedule/Changed", 0, "S:ScheduleToken:pt:ReferenceToken"},
    {"Configuration/Schedule/Removed", 0, "S:ScheduleToken:pt:ReferenceToken"},
    {"Configuration/SpecialDays/Changed", 0, "S:SpecialDaysToken:pt:ReferenceToken"},
    {"Configuration/SpecialDays/Removed", 0, "S:SpecialDaysToken:pt:ReferenceToken"},
    {nullptr, 0, nullptr}};
static const topic_def g_topics_receiver[] = {
    {"Receiver/ChangeState", 0, SRC_TOKEN("ReceiverToken") "D:NewState:tt:ReceiverState D:MediaUri:tt:MediaUri"},
    {"Receiver/ConnectionFailed", 0, SRC_TOKEN("ReceiverToken") "D:MediaUri:tt:MediaUri"},
    {nullptr, 0, nullptr}};
static const topic_def g_topics_thermal[] = {
    {"VideoSource/RadiometryAlarm", 0, SRC_TOKEN("VideoSource") "D:State:xs:boolean"},
    {nullptr, 0, nullptr}};
static const topic_def g_topics_security[] = {
    {"Advancedsecurity/Keystore/KeyStatus", 0,
     "S:KeyID:tas:KeyID D:OldStatus:tas:KeyStatus D:NewStatus:tas:KeyStatus"},
    {nullptr, 0, nullptr}};

// Writes the description part (Source, Key or Data) holding the items of kind k.
static void topic_part(soap_out *o, const char *items, char k, const char *tag)
{
    // The part element is written even if no item matches k, so Source and Data appear for every
    // topic. Only Key is made conditional, by the caller.
    so_fmt(o, "<tt:%s>", tag);
    const char *p = items;
    while (*p) {
        const char *end = strchr(p, ' ');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        // The length test makes sure the kind letter, its colon and at least one more character
        // exist before they are read. Asking for D also accepts E, so simple and element items
        // share the Data part in the order listed.
        if (n > 2 && (p[0] == k || (k == 'D' && p[0] == 'E')) && p[1] == ':') {
            const char *name = p + 2;
            // Only the first colon after the name splits the item, because the type has a colon of
            // its own. S:Source:tt:ReferenceToken gives the name Source and the type
            // tt:ReferenceToken. An item without this colon is skipped.
            const char *colon = (const char *)memchr(name, ':', n - 2);
            if (colon) {
                so_raw(o, p[0] == 'E' ? "<tt:ElementItemDescription Name=\"" : "<tt:SimpleItemDescription Name=\"");
                // Name and type are slices of the table string with no terminator of their own,
                // hence the explicit lengths.
                so_rawn(o, name, (int)(colon - name));
                so_raw(o, "\" Type=\"");
                so_rawn(o, colon + 1, (int)(p + n - colon - 1));
                so_raw(o, "\" />");
            }
        }
        // Moves past the item, then past any blanks, so a trailing blank leads to the terminator
        // and not to an empty item.
        p += n;
        while (*p == ' ')
            p++;
    }
    so_fmt(o, "</tt:%s>", tag);
}

// Writes the topics of one group as a tree: consecutive topics that share
// leading path steps share their open elements.
static void topic_group(soap_out *o, const topic_def *defs)
{
    // Holds the names of the parent elements that are open at the moment; depth says how many are
    // valid. Leaves never enter it, since each is closed as soon as its description is written.
    char open[8][64];
    int depth = 0;
    for (const topic_def *t = defs; t->path; t++) {
        char steps[8][64];
        int n = 0;
        const char *p = t->path;
        // Splits the path into at most eight steps. Each step must fit in 63 characters plus its
        // terminator, which is a rule for anyone adding a topic, as the length is not checked
        // here.
        while (*p && n < 8) {
            const char *slash = strchr(p, '/');
            size_t len = slash ? (size_t)(slash - p) : strlen(p);
            memcpy(steps[n], p, len);
            steps[n][len] = '\0';
            n++;
            p = slash ? slash + 1 : p + len;
        }
        // The limit n - 1 keeps the leaf out of the comparison, so it is opened anew for each
        // topic. After VideoSource/ImageTooBlurry/ImagingService, the path
        // VideoSource/ImageTooDark/ImagingService has common 1: only VideoSource is shared.
        int common = 0;
        while (common < depth && common < n - 1 && strcmp(open[common], steps[common]) == 0)
            common++;
        // A topic that is itself the parent of the previous one's leaf cannot
        // share; close down to the common part.
        while (depth > common) {
            // depth is lowered first so that it indexes the innermost open element. At 0 that
            // element is the root step, whose end tag needs the same tns1 prefix as its start tag.
            depth--;
            so_fmt(o, "</%s%s>", depth == 0 ? "tns1:" : "", open[depth]);
        }
        for (int i = depth; i < n; i++) {
            so_fmt(o, "<%s%s wstop:topic=\"true\">", i == 0 ? "tns1:" : "", steps[i]);
            // Steps before the last become open parents and raise depth. In the example above,
            // ImageTooDark is stored at index 1 and depth becomes 2, while ImagingService is only
            // written.
            if (i < n - 1) {
                memcpy(open[i], steps[i], sizeof(open[i]));
                depth = i + 1;
            }
        }
        so_fmt(o, "<tt:MessageDescription IsProperty=\"%s\">", so_bool_str(t->property));
        topic_part(o, t->items, 'S', "Source");
        // Key is rare among the topics; of the tables here only CountAggregation has such an item.
        // The test avoids an empty Key element in all the other descriptions.
        if (strstr(t->items, "K:"))
            topic_part(o, t->items, 'K', "Key");
        topic_part(o, t->items, 'D', "Data");
        so_raw(o, "</tt:MessageDescription>");
        // Closes the leaf. Its prefix depends on n because a path of a single step would be its
        // own root.
        so_fmt(o, "</%s%s>", n == 1 ? "tns1:" : "", steps[n - 1]);
    }
    // Closes the parents left open by the last topic, innermost first. Each group thus starts and
    // ends at depth 0, so two groups with the same first step, such as Configuration, each write
    // their own root element.
    while (depth > 0) {
        depth--;
        so_fmt(o, "</%s%s>", depth == 0 ? "tns1:" : "", open[depth]);
    }
}

// The request argument is ignored: the reply depends only on the capabilities in the model. They
// are read at each call, so a changed capability shows in the next reply.
int build_tev_GetEventProperties_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    const onvif_capabilities *c = &ctx->model->capabilities;
    // Pairs each capability switch with its table; the order here is the order of the output.
    // Thermal is tied to Radiometry and not to a support flag, as its only topic is the radiometry
    // alarm.
    const struct { int on; const topic_def *defs; } groups[] = {
        {c->image.support, g_topics_imaging}, {c->media.support, g_topics_media},
        {c->media2.support, g_topics_media2}, {c->ptz.support, g_topics_ptz},
        {c->analytics.support, g_topics_analytics}, {c->deviceIO.support, g_topics_deviceio},
        {c->recording.support, g_topics_recording}, {c->accesscontrol.support, g_topics_accesscontrol},
        {c->doorcontrol.support, g_topics_door}, {c->credential.support, g_topics_credential},
        {c->accessrules.support, g_topics_accessrules}, {c->schedule.support, g_topics_schedule},
        {c->receiver.support, g_topics_receiver}, {c->thermal.Radiometry, g_topics_thermal},
        {c->security.support, g_topics_security}};
    soap_out o = so_begin(p_buf, mlen);
    // The empty xmlns on TopicSet puts the unprefixed topic steps below it in no namespace,
    // whatever default an enclosing element sets. Only the root steps, with tns1, belong to a
    // namespace.
    so_raw(&o, "<tev:GetEventPropertiesResponse><tev:TopicNamespaceLocation>"
               "http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>"
               "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet><wstop:TopicSet xmlns=\"\">");
    for (const auto &g : groups)
        if (g.on)
            topic_group(&o, g.defs);
    // The topic set is closed before the dialects are listed. With no capability switched on it is
    // simply empty, and this fixed tail is written all the same.
    so_raw(&o, "</wstop:TopicSet>"
               "<wsnt:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
               "</wsnt:TopicExpressionDialect>"
               "<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsnt/t-1/TopicExpression/ConcreteSet"
               "</wsnt:TopicExpressionDialect>"
               "<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete"
               "</wsnt:TopicExpressionDialect>"
               "<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
               "</tev:MessageContentFilterDialect>"
               "<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd"
               "</tev:MessageContentSchemaLocation>"
               "</tev:GetEventPropertiesResponse>");
    return so_end(&o);
}
