// Event messages, their reference rule and the producers that belong to the
// event module: relay, access-point and door states with their timed
// returns, recording job states and configuration changes. The sample
// producers of simulate_enable are in onvif_event_sim.cpp.

#include "onvif/core/onvif_event.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <utility>

#include "foundation/owned.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_access.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Stays null until onvif_set_event_observer stores a hook. It is a plain pointer without a lock,
// so the setter and the reader have to run on the same task.
onvif_event_observer_fn g_observer;

// Appends the pairs whose name and value are both given; 1 when any was.
int append_pairs(onvif_SimpleItem **head, const char *const *pairs, int count)
{
    int any = 0;
    // count is the number of pairs, not of strings: count 2 reads pairs[0] to pairs[3]. A pair
    // with one half missing is skipped and the scan goes on, so a gap does not hide later pairs.
    for (int i = 0; i < count; i++) {
        const char *name = pairs[2 * i], *value = pairs[2 * i + 1];
        if (name && value) {
            onvif_append_SimpleItem(head, name, value);
            any = 1;
        }
    }
    return any;
}

// Writes "<tag token=...attrs>" + body + "</tag>" into a buffer of size
// bytes on the C heap (the codec frees an item's text with free()); null
// when memory runs out or the record does not fit.
template <typename Body>
owned_c<char> config_xml(int size, const char *tag, const char *token, Body body)
{
    // size includes the terminator. The writer is given size - 1 bytes, so for 4096 the text ends
    // at 4095 at most and the closing '\0' still fits.
    owned_c<char> buf((char *)malloc(size));
    if (!buf)
        return nullptr;
    soap_out o = so_begin(buf.get(), size - 1);
    // The start tag is left open here so that body can add further attributes. Each body therefore
    // has to write its attributes first and then the ">" itself, before any content.
    so_fmt(&o, "<%s", tag);
    so_attr(&o, "token", token);
    body(&o);
    so_fmt(&o, "</%s>", tag);
    int n = so_end(&o);
    // The buffer is freed by its owner on this return. Callers still raise their event, only with
    // an item that has no content.
    if (n < 0)
        return nullptr;
    buf.get()[n] = '\0';
    return buf;
}

// Appends a Data element item holding the XML text (null: the item stays
// without content).
void add_element_item(onvif_event_message *m, const char *name, owned_c<char> xml)
{
    // Zeroed memory gives the item a null next, so it can become the tail as it is. If the
    // allocation fails, xml is freed when the parameter goes out of scope.
    auto *item = (onvif_ElementItem *)calloc(1, sizeof(onvif_ElementItem));
    if (!item)
        return;
    str_copy(item->Name, name);
    if (xml) {
        // Ownership of the text passes from the smart pointer to the item here; without release()
        // the buffer would be freed on return while the item still pointed at it.
        item->Any = xml.release();
        item->flags |= 0x1;
    }
    // Walking the address of the link rather than the node treats an empty list and a filled one
    // alike, and keeps the items in the order they were added.
    onvif_ElementItem **tail = &m->Message.Data.ElementItem;
    while (*tail)
        tail = &(*tail)->next;
    *tail = item;
    // The same Data bit that onvif_event_message_set sets for simple items. Configuration events
    // carry no simple data pairs, so for them it is set only here.
    m->Message.flags |= 0x8;
}

// One "Changed"-style configuration event; the XML text (it may be null:
// the item then stays without content) goes to the event's item.
void raise_config_event(const char *topic, int op, const char *token, owned_c<char> xml)
{
    onvif_event_message *m = onvif_new_event_message(topic, op, "Token", token, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr);
    if (!m)
        return;
    // The creation call above has just stamped the current time in whole seconds, so the shift has
    // to follow it.
    m->Message.UtcTime += 1;
    add_element_item(m, "Configuration", std::move(xml));
    // The producer's reference is given up here, so the item must already be attached and m must
    // not be used afterwards.
    onvif_put_event(m);
}

} // namespace

onvif_event_message *onvif_new_event_message(const char *topic, int op, const char *sn1, const char *sv1,
                                             const char *sn2, const char *sv2, const char *dn1,
                                             const char *dv1, const char *dn2, const char *dv2)
{
    // onvif_event_message_set only adds flag bits and appends to lists, so it relies on the
    // message starting out zeroed.
    auto *m = (onvif_event_message *)calloc(1, sizeof(onvif_event_message));
    if (!m)
        return nullptr;
    // This one reference belongs to the caller, who gives it up through onvif_put_event or
    // onvif_free_event_message.
    m->refcnt = 1;
    str_copy(m->TopicDialect, ONVIF_TOPIC_DIALECT);
    str_copy(m->Topic, topic ? topic : "");
    onvif_event_message_set(m, op, sn1, sv1, sn2, sv2, dn1, dv1, dn2, dv2, nullptr, nullptr, nullptr, nullptr);
    return m;
}

void onvif_append_SimpleItem(onvif_SimpleItem **head, const char *name, const char *value)
{
    auto *it = (onvif_SimpleItem *)calloc(1, sizeof(onvif_SimpleItem));
    if (!it)
        return;
    str_copy(it->Name, name);
    str_copy(it->Value, value);
    // The parameter itself serves as the cursor, so the caller's head pointer changes only when
    // the list was empty.
    while (*head)
        head = &(*head)->next;
    *head = it;
}

void onvif_event_add_element(onvif_event_message *msg, const char *name, const char *xml)
{
    // The message later frees its text, so it needs a heap copy of its own; the caller keeps xml.
    add_element_item(msg, name, owned_c<char>(xml ? strdup(xml) : nullptr));
}

int onvif_event_message_set(onvif_event_message *msg, int op, const char *sn1, const char *sv1,
                            const char *sn2, const char *sv2, const char *dn1, const char *dv1,
                            const char *dn2, const char *dv2, const char *dn3, const char *dv3,
                            const char *dn4, const char *dv4)
{
    // With -1 the flag stays as it was, so a message without an operation can be told from one
    // whose operation has the value 0.
    if (op != -1) {
        msg->Message.flags |= 0x1;
        msg->Message.PropertyOperation = op;
    }
    // Each call stamps the time afresh, while the pairs below are added to those already present.
    // A second call on the same message extends it and does not replace its items.
    msg->Message.UtcTime = (int64_t)time(nullptr);
    const char *src[] = {sn1, sv1, sn2, sv2};
    if (append_pairs(&msg->Message.Source.SimpleItem, src, 2))
        msg->Message.flags |= 0x2;
    const char *data[] = {dn1, dv1, dn2, dv2, dn3, dv3, dn4, dv4};
    if (append_pairs(&msg->Message.Data.SimpleItem, data, 4))
        msg->Message.flags |= 0x8;
    return 1;
}

void onvif_set_event_observer(onvif_event_observer_fn fn)
{
    g_observer = fn;
}

onvif_event_observer_fn onvif_event_observer()
{
    return g_observer;
}

/* State events ------------------------------------------------------- */

void onvif_event_AccessPointEnabled(const onvif_AccessPointNode *ap)
{
    onvif_put_event(onvif_new_event_message("tns1:AccessPoint/State/Enabled", onvif_PropertyOperation_Changed,
                                            "AccessPointToken", ap->AccessPoint.token, nullptr, nullptr, "State",
                                            (ap->state & 0x1) ? "true" : "false", nullptr, nullptr));
}

void onvif_event_DoorMode(const onvif_DoorNode *door)
{
    onvif_put_event(onvif_new_event_message("tns1:Door/State/DoorMode", onvif_PropertyOperation_Changed,
                                            "DoorToken", door->Door.token, nullptr, nullptr, "State",
                                            onvif_get_door_mode_str(door->DoorState.DoorMode), nullptr, nullptr));
}

void onvif_door_timeout_cb(void *arg)
{
    // The number travels in the pointer value itself, so there is nothing to free. Looking the
    // door up by mark, instead of keeping its address, means a door deleted in the meantime is
    // never dereferenced.
    uint32_t generation = (uint32_t)(uintptr_t)arg;
    for (onvif_DoorNode *d = g_onvif_cfg.model.doors; d; d = d->next) {
        // 0 means that no return is pending. Without the first test, an argument of 0 would match
        // the first idle door and lock it.
        if (!generation || d->ReturnGeneration != generation)
            continue;
        // Clearing the mark uses up the return: the same callback firing again finds no door.
        d->ReturnGeneration = 0;
        d->DoorState.DoorMode = 1;   // Locked
        onvif_event_DoorMode(d);
        return;
    }
}

void onvif_fill_RecordingJobState(const onvif_RecordingJob *job, onvif_RecordingJobStateInformation *info)
{
    // Callers may pass an uninitialised record, as onvif_event_RecordingJobState does with its
    // local one.
    memset(info, 0, sizeof(*info));
    const onvif_RecordingJobConfiguration &c = job->JobConfiguration;
    str_copy(info->RecordingToken, c.RecordingToken);
    str_copy(info->State, c.Mode);
    // At most five sources are reported: a job with 7 gives 5 entries and the last two are left
    // out. Tracks are capped the same way within each source.
    info->sizeSources = c.sizeSource < 5 ? c.sizeSource : 5;
    for (int i = 0; i < info->sizeSources; i++) {
        const onvif_RecordingJobSource &src = c.Source[i];
        onvif_RecordingJobStateSource &s = info->Sources[i];
        s.flags = 0x1;
        str_copy(s.Token, src.SourceToken.Token);
        str_copy(s.Type, src.SourceToken.Type);
        str_copy(s.State, c.Mode);
        s.sizeTrack = src.sizeTracks < 5 ? src.sizeTracks : 5;
        for (int j = 0; j < s.sizeTrack; j++) {
            str_copy(s.Track[j].SourceTag, src.Tracks[j].SourceTag);
            str_copy(s.Track[j].Destination, src.Tracks[j].Destination);
            str_copy(s.Track[j].State, c.Mode);
        }
    }
}

void onvif_event_ConfigurationProfile(const onvif_profile *p, int op)
{
    // A profile gets 10240 bytes where the single configurations get 4096. The lambda runs before
    // config_xml returns, so capturing the bare pointer is enough.
    owned_c<char> xml = config_xml(10240, "tt:Profile", p->token, [p](soap_out *o) {
        so_attr_bool(o, "fixed", p->fixed);
        so_raw(o, ">");
        SO_FRAG(o, build_tt_Profile, p);
    });
    raise_config_event("tns1:Configuration/Profile", op, p->token, std::move(xml));
}

void onvif_event_VideoSourceConfiguration(const onvif_VideoSourceConfigurationNode *c)
{
    const onvif_VideoSourceConfiguration *v = &c->Configuration;
    owned_c<char> xml = config_xml(4096, "tt:VideoSourceConfiguration", v->token, [v](soap_out *o) {
        so_raw(o, ">");
        onvif_write_vsc_body(o, v);
    });
    raise_config_event("tns1:Configuration/VideoSourceConfiguration/MediaService", onvif_PropertyOperation_Changed,
                       v->token, std::move(xml));
}

void onvif_event_MetadataConfiguration(const onvif_MetadataConfigurationNode *c)
{
    const onvif_MetadataConfiguration *m = &c->Configuration;
    owned_c<char> xml = config_xml(4096, "tt:MetadataConfiguration", m->token, [m](soap_out *o) {
        so_attr(o, "CompressionType", m->CompressionType);
        // These two attributes come from bits 0x20 and 0x40 of the flags and must be written
        // before the ">" that closes the start tag.
        so_attr_bool(o, "GeoLocation", m->flags & 0x20);
        so_attr_bool(o, "ShapePolygon", m->flags & 0x40);
        so_raw(o, ">\r\n");
        SO_FRAG(o, build_tt_MetadataConfiguration, m);
    });
    raise_config_event("tns1:Configuration/MetadataConfiguration", onvif_PropertyOperation_Changed, m->token,
                       std::move(xml));
}

// A configuration whose element body a fragment writer of the codec writes.
template <typename R>
void changed_event(const char *topic, const char *tag, const R *rec, int (*fn)(char *, int, const R *))
{
    // R is deduced from both the record and the writer, so pairing a record with another type's
    // writer does not compile.
    owned_c<char> xml = config_xml(4096, tag, rec->token, [rec, fn](soap_out *o) {
        so_raw(o, ">");
        SO_FRAG(o, fn, rec);
    });
    raise_config_event(topic, onvif_PropertyOperation_Changed, rec->token, std::move(xml));
}

void onvif_event_VideoEncoderConfiguration(const onvif_VideoEncoder2ConfigurationNode *c)
{
    changed_event("tns1:Configuration/VideoEncoderConfiguration", "tt:VideoEncoderConfiguration", &c->Configuration,
                  build_tt_VideoEncoderConfiguration);
}

void onvif_event_AudioSourceConfiguration(const onvif_AudioSourceConfigurationNode *c)
{
    const onvif_AudioSourceConfiguration *a = &c->Configuration;
    owned_c<char> xml = config_xml(4096, "tt:AudioSourceConfiguration", a->token, [a](soap_out *o) {
        so_raw(o, ">");
        onvif_write_asc_body(o, a);
    });
    raise_config_event("tns1:Configuration/AudioSourceConfiguration/MediaService", onvif_PropertyOperation_Changed,
                       a->token, std::move(xml));
}

void onvif_event_AudioEncoderConfiguration(const onvif_AudioEncoder2ConfigurationNode *c)
{
    changed_event("tns1:Configuration/AudioEncoderConfiguration", "tt:AudioEncoderConfiguration", &c->Configuration,
                  build_tt_AudioEncoderConfiguration);
}

void onvif_event_VideoAnalyticsConfiguration(const onvif_VideoAnalyticsConfigurationNode *c)
{
    changed_event("tns1:Configuration/VideoAnalyticsConfiguration", "tt:VideoAnalyticsConfiguration",
                  &c->Configuration, build_tt_VideoAnalyticsConfiguration);
}

void onvif_event_RecordingJobState(const onvif_RecordingJob *job, int op)
{
    onvif_RecordingJobStateInformation info;
    onvif_fill_RecordingJobState(job, &info);
    // Built by hand instead of through config_xml, because this element carries no token
    // attribute.
    owned_c<char> xml((char *)malloc(4096));
    if (xml) {
        soap_out o = so_begin(xml.get(), 4095);
        so_raw(&o, "<tt:RecordingJobStateInformation>");
        SO_FRAG(&o, build_tt_RecordingJobStateInformation, &info);
        so_raw(&o, "</tt:RecordingJobStateInformation>");
        int n = so_end(&o);
        // Text that does not fit is dropped, but the event still goes out with its simple State
        // item.
        if (n < 0)
            xml.reset();
        else
            xml.get()[n] = '\0';
    }
    onvif_event_message *m = onvif_new_event_message("tns1:RecordingConfig/JobState", op, "RecordingJobToken",
                                                     job->JobToken, nullptr, nullptr, "State",
                                                     job->JobConfiguration.Mode, nullptr, nullptr);
    if (!m)
        return;
    m->Message.UtcTime += 1;
    add_element_item(m, "Information", std::move(xml));
    onvif_put_event(m);
}

void onvif_event_MediaProfileChanged(const char *token)
{
    onvif_put_event(onvif_new_event_message("tns1:Media/ProfileChanged", onvif_PropertyOperation_Changed, "Token",
                                            token, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

void onvif_event_MediaConfigurationChanged(const char *token, const char *type)
{
    // Type is a second Source pair; if it is null, the pair is left out and Token stands alone.
    onvif_put_event(onvif_new_event_message("tns1:Media/ConfigurationChanged", onvif_PropertyOperation_Changed,
                                            "Token", token, "Type", type, nullptr, nullptr, nullptr, nullptr));
}

void onvif_event_RelayTrigger(const onvif_RelayOutputNode *r)
{
    if (onvif_event_message *m = onvif_new_event_message(
            "tns1:Device/Trigger/Relay", onvif_PropertyOperation_Changed, "RelayToken", r->RelayOutput.token, nullptr,
            nullptr, "LogicalState", r->RelayLogicalState == 0 ? "active" : "inactive", nullptr, nullptr))
        onvif_put_event(m);
}

void onvif_relay_timeout_cb(void *arg)
{
    uint32_t generation = (uint32_t)(uintptr_t)arg;
    for (onvif_RelayOutputNode *r = g_onvif_cfg.model.relay_outputs; r; r = r->next) {
        // As with doors, 0 marks a relay without a pending return and must never match.
        if (!generation || r->ReturnGeneration != generation)
            continue;
        r->ReturnGeneration = 0;
        // 1 is the inactive state, since onvif_event_RelayTrigger reports only 0 as active. A
        // relay that is already inactive just loses its mark and raises no second event.
        if (r->RelayLogicalState != 1) {
            r->RelayLogicalState = 1;
            onvif_event_RelayTrigger(r);
        }
        return;
    }
}

void onvif_free_event_message(onvif_event_message *p_msg)
{
    // Counts down before testing: with two references the first call leaves 1 and returns, the
    // second reaches 0 and frees. The item lists go first because they are reached through the
    // message.
    if (!p_msg || --p_msg->refcnt > 0)
        return;
    onvif_free_ItemList(&p_msg->Message.Source);
    onvif_free_ItemList(&p_msg->Message.Key);
    onvif_free_ItemList(&p_msg->Message.Data);
    free(p_msg);
}
