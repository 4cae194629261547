/*
 * Holds the process-wide model, running state and token counters, and manages their start values
 * and their release. A reset first frees every list of the model, then clears the record and
 * writes the defaults, after which loaders and default routines can fill the lists again. Release
 * goes through one list helper, which takes a hook for whatever a node owns besides itself. Nodes
 * are plain C allocations, so no destructor runs and each owned pointer needs its own release.
 * Extra data of a profile is kept in a side list keyed by the profile's address.
 */
#include "onvif/core/onvif_device.h"

#include <cstdlib>
#include <cstring>

#include "foundation/str_util.h"
#include "onvif/core/onvif_analytics.h"

onvif_cfg            g_onvif_cfg;
onvif_runtime        g_onvif_rt;
onvif_token_counters g_onvif_tokens;

namespace {

// The successor is saved and the hook runs before the node is freed, because both read the node.
// The head is passed by reference and ends up null, so freeing the same list again does nothing.
template <typename N, typename Fn>
void free_list(N *&head, Fn free_owned)
{
    while (head) {
        N *next = head->next;
        free_owned(head);
        free(head);
        head = next;
    }
}

template <typename N>
void free_list(N *&head)
{
    free_list(head, [](N *) {});
}

// Takes the head by value, so the caller's pointer is left dangling. Use it only for chains inside
// a node that is itself about to be freed.
template <typename N>
void free_chain(N *head)
{
    free_list(head);
}

} // namespace

// The lists must be freed before the memset, which would wipe the only pointers to them. The
// runtime record is reset field by field, as it holds atomics, a thread and an owning pointer that
// must not be overwritten as raw bytes. Server, socket and queue handles are only cleared, not
// closed, so whatever uses them has to be stopped first.
void onvif_reset_cfg()
{
    onvif_free_cfg();
    memset((void *)&g_onvif_cfg, 0, sizeof(g_onvif_cfg));
    g_onvif_tokens = onvif_token_counters{};

    g_onvif_rt.run_flags = 0;
    g_onvif_rt.http_port = g_onvif_rt.https_port = 0;
    g_onvif_rt.http_srv = g_onvif_rt.https_srv = nullptr;
    g_onvif_rt.tls_ctx = nullptr;
    g_onvif_rt.rtsp_port = g_onvif_rt.rtsps_port = 0;
    // Zero would be a valid descriptor, so -1 marks it closed.
    g_onvif_rt.discovery_fd = -1;
    g_onvif_rt.task_queue = nullptr;
    g_onvif_rt.httpd.reset();

    onvif_cfg &c = g_onvif_cfg;
    // 0x41C is 0x400 + 0x10 + 0x8 + 0x4: MD5, HTTP, logging and simulation are on, while IPv6,
    // authentication and HTTPS start off.
    c.flags = ONVIF_CFG_DEFAULT_FLAGS;
    c.http_port = 8000;
    c.https_port = 0;
    c.http_max_users = 16;
    c.log_level = 4;
    str_copy(c.snapshot, "snapshot.jpg");
    c.model.renew_interval = 60;
}

onvif_profile_extra *onvif_profile_extra_get(const onvif_profile *p, bool create)
{
    // Walks the links rather than the nodes. When nothing matches, pp ends on the last null link,
    // and storing the new record there appends it, even to an empty list.
    onvif_profile_extra **pp = &g_onvif_cfg.profile_extras;
    for (; *pp; pp = &(*pp)->next)
        if ((*pp)->profile == p)
            return *pp;
    if (!create || !p)
        return nullptr;
    auto *e = (onvif_profile_extra *)calloc(1, sizeof(onvif_profile_extra));
    if (e) {
        e->profile = p;
        *pp = e;
    }
    return e;
}

// Call this when the profile goes away: a later profile allocated at the same address would
// otherwise inherit the old stream address.
void onvif_profile_extra_drop(const onvif_profile *p)
{
    for (onvif_profile_extra **pp = &g_onvif_cfg.profile_extras; *pp; pp = &(*pp)->next) {
        if ((*pp)->profile == p) {
            onvif_profile_extra *e = *pp;
            *pp = e->next;
            free(e);
            return;
        }
    }
}

void onvif_free_profile(onvif_profile *p)
{
    // Tour spots hang off each tour and go first. The configurations the profile points at are
    // shared and belong to the model's lists, so they are left alone.
    free_list(p->PresetTours, [](onvif_PresetTourNode *t) { free_chain(t->PresetTour.TourSpot); });
    free_list(p->Presets);
    free(p);
}

// Empties the lists but leaves plain settings unchanged. A new list in the model needs a line
// here, with a hook if its nodes own further allocations.
void onvif_free_cfg()
{
    onvif_model &m = g_onvif_cfg.model;
    free_list(g_onvif_cfg.network.interfaces);
    free_list(g_onvif_cfg.profile_extras);
    free_list(g_onvif_cfg.AudioOutputs);
    free_list(g_onvif_cfg.Recordings, [](onvif_Recording *r) { free_chain(r->Tracks); });
    free_list(g_onvif_cfg.RecordingJobs);
    free_list(g_onvif_cfg.Credentials);
    onvif_free_CredentialIdentifierItems(&g_onvif_cfg.CredentialWhitelist);
    onvif_free_CredentialIdentifierItems(&g_onvif_cfg.CredentialBlacklist);
    free_list(g_onvif_cfg.AccessProfiles);
    free_list(g_onvif_cfg.Schedules);
    free_list(g_onvif_cfg.SpecialDayGroups);
    free_list(g_onvif_cfg.Keys, [](onvif_KeyNode *k) {
        // Either key may be null, which free accepts.
        free(k->publickey);
        free(k->privatekey);
    });
    free_list(g_onvif_cfg.Passphrases);
    free_list(g_onvif_cfg.Certificates,
              [](onvif_CertificateNode *c) { onvif_free_heap_text(&c->Certificate.CertificateContent); });
    free_list(g_onvif_cfg.CertificatePaths);
    free_list(m.v_src, [](onvif_VideoSource *s) {
        free_chain(s->ImagingPresets);
        free(s->thermal);
    });
    free_list(m.v_src_cfg);
    free_list(m.v_enc_cfg);
    free_list(m.a_src);
    free_list(m.a_src_cfg);
    free_list(m.a_enc_cfg, [](onvif_AudioEncoder2ConfigurationNode *c) { free_chain(c->Options); });
    free_list(m.a_dec_cfg, [](onvif_AudioDecoderConfigurationNode *c) { free_chain(c->Options2); });
    // The head moves on before the call, because onvif_free_profile frees the node. The
    // configurations it points at are already gone by now, which is harmless as long as that
    // function does not follow those pointers.
    while (onvif_profile *p = m.profiles) {
        m.profiles = p->next;
        onvif_free_profile(p);
    }
    free_list(m.OSDs);
    free_list(m.metadata_cfg,
              [](onvif_MetadataConfigurationNode *c) { onvif_free_Configs(&c->Configuration.AnalyticsEngineConfiguration); });
    free_list(m.masks);
    free_list(m.ptz_node);
    free_list(m.ptz_cfg);
    free_list(m.va_cfg, [](onvif_VideoAnalyticsConfigurationNode *c) {
        onvif_free_Configs(&c->Configuration.AnalyticsModules);
        onvif_free_Configs(&c->Configuration.Rules);
        onvif_free_ConfigDescriptions(&c->SupportedRules.RuleDescription);
        onvif_free_ConfigDescriptions(&c->SupportedAnalyticsModules.AnalyticsModuleDescription);
    });
    free_list(m.a_out_cfg);
    free_list(m.v_out, [](onvif_VideoOutputNode *v) { onvif_free_PaneLayouts(&v->VideoOutput.Layout); });
    free_list(m.v_out_cfg);
    free_list(m.relay_outputs);
    free_list(m.digital_inputs);
    free_list(m.serial_ports);
    free_list(m.doors);
    free_list(m.areas);
    free_list(m.access_points);
    free_list(m.receivers);
    free_list(m.storage_cfg);
    free_list(m.locations);
}
