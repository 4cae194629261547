/*
 * Keeps the ONVIF objects in singly linked lists hung off the global g_onvif_cfg, and the users
 * and scopes in fixed tables there. The adders go through add_node, which allocates a record,
 * numbers it from the per-kind counter in g_onvif_tokens and links it at the tail; search results,
 * which have no token, are the exception. Finders walk the same lists through find_node, using the
 * same token accessors as the adders. Returned pointers refer to the stored records themselves, so
 * a caller's change takes effect in place. The functions take no lock of their own.
 */
#include "onvif/core/onvif_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_record_defaults.h"
#include "foundation/str_util.h"

namespace {

// Every list node begins with its next link.
struct any_node {
    any_node *next;
};

// Walks the list from the head and returns the first node whose token matches exactly, case
// included. The tok callable tells where the node type keeps its token, so one template serves
// types that store it in different nested members.
template <typename N, typename TokFn>
N *find_node(N *head, const char *token, TokFn tok)
{
    // strcmp must not be given a null pointer, so a null token ends the search here and counts as
    // not found.
    if (!token)
        return nullptr;
    for (N *n = head; n; n = n->next)
        if (strcmp(tok(n), token) == 0)
            return n;
    return nullptr;
}

// Allocates a zeroed node, gives it the next token of the kind that no node
// of the list carries yet (and the name with the same number), appends it.
template <typename N, typename TokFn, typename NameFn>
N *add_node(N **head, int kind, const char *tok_fmt, TokFn tok, const char *name_fmt, NameFn name,
            size_t tok_size = 100)
{
    // calloc leaves next null, which terminates the list once the node is linked, and leaves the
    // remaining fields zero for the caller to fill. No constructor runs, so N has to stay a plain
    // data type.
    N *n = (N *)calloc(1, sizeof(N));
    // Tested before the counter is touched, so a failed allocation uses up no number.
    if (!n)
        return nullptr;
    // The counter belongs to the kind, not to the list. Lists that share a kind, such as the
    // presets of several profiles, therefore draw their numbers from one sequence.
    uint32_t &counter = g_onvif_tokens.value[kind];
    char t[100];
    // The list can already hold a token that the counter has not reached, so each candidate is
    // looked up before use. With the counter at 0 and "MaskToken_1" already listed, the first pass
    // makes 1 and collides, the second makes 2 and is accepted, and the counter stays at 2 for the
    // next call.
    do {
        counter++;
        snprintf(t, sizeof(t), tok_fmt, counter);
    } while (find_node(*head, t, tok));
    // tok_size must not exceed the size of the node's token field. The default of 100 suits the
    // ordinary tokens; the key store passes its own limit.
    str_copy(tok(n), tok_size, t);
    // The name takes the number the loop settled on, so "ProfileToken_3" goes with
    // "ProfileName_3". Names are not checked for duplicates; only tokens identify a record.
    if (name_fmt) {
        char nm[100];
        // The formats differ in their conversion: the two video configuration names use %d and the
        // others %u. The argument type has to agree with the conversion, hence the cast in the %d
        // branch.
        if (strstr(name_fmt, "%d"))
            snprintf(nm, sizeof(nm), name_fmt, (int)counter);
        else
            snprintf(nm, sizeof(nm), name_fmt, counter);
        str_copy(name(n), 100, nm);
    }
    // pp points at the link to be filled: first the head itself, then each node's next. An empty
    // list thus needs no special case, and the order of the list stays the order of adding.
    N **pp = head;
    while (*pp)
        pp = &(*pp)->next;
    *pp = n;
    return n;
}

// Overload for records that get a token but no generated name. The optional fifth argument is the
// token field size here, while in the other overload that position holds the name format.
template <typename N, typename TokFn>
N *add_node(N **head, int kind, const char *tok_fmt, TokFn tok, size_t tok_size = 100)
{
    // The null name format makes the other overload skip the name step, so the dummy lambda is
    // needed only to deduce NameFn and is not called.
    return add_node(head, kind, tok_fmt, tok, nullptr, [](N *) -> char * { return nullptr; }, tok_size);
}

// Accessors for the node types that keep token and name inside a Configuration member. They return
// a pointer into the node rather than a copy, because add_node writes through it and find_node
// reads through it.
#define CFG_TOKEN(N) [](N *n) -> char * { return n->Configuration.token; }
#define CFG_NAME(N) [](N *n) -> char * { return n->Configuration.Name; }

// Returns a reference, so taking the address of a list head through it lets add_node change the
// global model directly.
onvif_model &model() { return g_onvif_cfg.model; }

// Copies a template configuration into a new record, keeping the record's
// generated token and name.
template <typename Cfg>
void apply_template(Cfg &cfg, const Cfg *tmpl)
{
    // Without a template the record keeps its zeroed fields along with the generated token and
    // name.
    if (!tmpl)
        return;
    // The structure assignment below overwrites token and name too, so both are put aside first
    // and restored after it. A record numbered 3 made from a template numbered 1 thus ends up with
    // the template's settings but still answers to number 3. Without this, two records would share
    // a token and the finders would reach only the first.
    char token[100], name[100];
    str_copy(token, cfg.token);
    str_copy(name, cfg.Name);
    cfg = *tmpl;
    str_copy(cfg.token, token);
    str_copy(cfg.Name, name);
}

} // namespace

// Takes an untyped head so that one function counts lists of different node types. It reads the
// first member of each node as the link, so a type whose next is not its first member must not be
// passed. A null head counts as 0.
int onvif_list_count(const void *head)
{
    int n = 0;
    for (const any_node *p = (const any_node *)head; p; p = p->next)
        n++;
    return n;
}

// Returns null both when the limit is reached and when memory runs out; only the first case is
// logged.
onvif_profile *onvif_add_profile(int fixed)
{
    // Checked before add_node, so a refused profile neither allocates nor consumes a number. With
    // nine profiles listed a tenth is added; with ten the call stops here.
    if (onvif_list_count(model().profiles) >= ONVIF_MAX_PROFILES) {
        log_fn(LOG_LVL_WARN, "no more than %d profiles\r\n", ONVIF_MAX_PROFILES);
        return nullptr;
    }
    onvif_profile *p = add_node(&model().profiles, ONVIF_TOK_PROFILE, "ProfileToken_%u",
                                [](onvif_profile *n) -> char * { return n->token; }, "ProfileName_%u",
                                [](onvif_profile *n) -> char * { return n->Name; });
    if (p)
        p->fixed = fixed;
    return p;
}

onvif_VideoSource *onvif_add_VideoSource(int width, int height)
{
    onvif_VideoSource *s = add_node(&model().v_src, ONVIF_TOK_VIDEO_SOURCE, "VideoSourceToken_%u",
                                    [](onvif_VideoSource *n) -> char * { return n->token; });
    // add_node leaves the counter at the number it has just used, so the value read here is the
    // new source's own number, for example 2 for "VideoSourceToken_2". Another source must not be
    // added between the two steps.
    if (s)
        onvif_fill_video_source(s, width, height, g_onvif_tokens.value[ONVIF_TOK_VIDEO_SOURCE]);
    return s;
}

onvif_VideoSourceConfigurationNode *onvif_add_VideoSourceConfiguration(int width, int height)
{
    auto *c = add_node(&model().v_src_cfg, ONVIF_TOK_VIDEO_SOURCE_CFG, "VideoSourceConfigurationToken_%u",
                       CFG_TOKEN(onvif_VideoSourceConfigurationNode), "VideoSourceConfigurationName_%d",
                       CFG_NAME(onvif_VideoSourceConfigurationNode));
    // Runs on the linked record, after its token and name are set.
    if (c)
        onvif_fill_video_source_configuration(c, width, height);
    return c;
}

onvif_VideoEncoder2ConfigurationNode *onvif_add_VideoEncoderConfiguration(const onvif_VideoEncoder2Configuration *tmpl)
{
    auto *c = add_node(&model().v_enc_cfg, ONVIF_TOK_VIDEO_ENCODER_CFG, "VideoEncoderConfigurationToken_%u",
                       CFG_TOKEN(onvif_VideoEncoder2ConfigurationNode), "VideoEncoderConfigurationName_%d",
                       CFG_NAME(onvif_VideoEncoder2ConfigurationNode));
    if (!c)
        return nullptr;
    // The template goes in before the fill step, so the fill step works on the copied settings,
    // and whatever it sets replaces the template's value.
    apply_template(c->Configuration, tmpl);
    onvif_fill_video_encoder_configuration(c);
    return c;
}

onvif_AudioSource *onvif_add_AudioSource()
{
    // Only a token is generated for this record.
    return add_node(&model().a_src, ONVIF_TOK_AUDIO_SOURCE, "AudioSourceToken_%u",
                    [](onvif_AudioSource *n) -> char * { return n->token; });
}

onvif_AudioSourceConfigurationNode *onvif_add_AudioSourceConfiguration()
{
    return add_node(&model().a_src_cfg, ONVIF_TOK_AUDIO_SOURCE_CFG, "AudioSourceConfigurationToken_%u",
                    CFG_TOKEN(onvif_AudioSourceConfigurationNode), "AudioSourceConfigurationName_%u",
                    CFG_NAME(onvif_AudioSourceConfigurationNode));
}

onvif_AudioEncoder2ConfigurationNode *onvif_add_AudioEncoderConfiguration(const onvif_AudioEncoder2Configuration *tmpl)
{
    auto *c = add_node(&model().a_enc_cfg, ONVIF_TOK_AUDIO_ENCODER_CFG, "AudioEncoderConfigurationToken_%u",
                       CFG_TOKEN(onvif_AudioEncoder2ConfigurationNode), "AudioEncoderConfigurationName_%u",
                       CFG_NAME(onvif_AudioEncoder2ConfigurationNode));
    if (!c)
        return nullptr;
    // Same order as for video encoders: the template first, then the fill step on the result.
    apply_template(c->Configuration, tmpl);
    onvif_fill_audio_encoder_configuration(c);
    return c;
}

onvif_AudioDecoderConfigurationNode *onvif_add_AudioDecoderConfiguration()
{
    return add_node(&model().a_dec_cfg, ONVIF_TOK_AUDIO_DECODER_CFG, "AudioDecoderConfigurationToken_%u",
                    CFG_TOKEN(onvif_AudioDecoderConfigurationNode), "AudioDecoderConfigurationName_%u",
                    CFG_NAME(onvif_AudioDecoderConfigurationNode));
}

onvif_MetadataConfigurationNode *onvif_add_MetadataConfiguration()
{
    return add_node(&model().metadata_cfg, ONVIF_TOK_METADATA_CFG, "MetadataConfigurationToken_%u",
                    CFG_TOKEN(onvif_MetadataConfigurationNode), "MetadataConfigurationName_%u",
                    CFG_NAME(onvif_MetadataConfigurationNode));
}

onvif_OSDConfigurationNode *onvif_add_OSDConfiguration()
{
    return add_node(&model().OSDs, ONVIF_TOK_OSD_CFG, "OSDConfigurationToken_%u",
                    [](onvif_OSDConfigurationNode *n) -> char * { return n->OSD.token; });
}

// This list hangs off the network part of the configuration, not off the media model.
onvif_NetworkInterfaceNode *onvif_add_NetworkInterface()
{
    return add_node(&g_onvif_cfg.network.interfaces, ONVIF_TOK_NETWORK_INTERFACE, "NetworkInterfaceToken_%u",
                    [](onvif_NetworkInterfaceNode *n) -> char * { return n->NetworkInterface.token; });
}

// Each of these accessors serves both the adder and the finder of its type, so the two cannot
// disagree about which field holds the token.
#define PTZ_NODE_TOKEN [](onvif_PTZNodeNode *n) -> char * { return n->PTZNode.token; }
#define PRESET_TOKEN [](onvif_PTZPresetNode *n) -> char * { return n->PTZPreset.token; }
#define TOUR_TOKEN [](onvif_PresetTourNode *n) -> char * { return n->PresetTour.token; }
#define MASK_TOKEN [](onvif_MaskNode *n) -> char * { return n->Mask.token; }
#define AUDIO_OUTPUT_TOKEN [](onvif_AudioOutputNode *n) -> char * { return n->token; }

onvif_MaskNode *onvif_add_Mask()
{
    return add_node(&model().masks, ONVIF_TOK_MASK, "MaskToken_%u", MASK_TOKEN);
}

onvif_PTZNodeNode *onvif_add_PTZNode()
{
    return add_node(&model().ptz_node, ONVIF_TOK_PTZ_NODE, "PTZNodeToken_%u", PTZ_NODE_TOKEN, "PTZNodeName_%u",
                    [](onvif_PTZNodeNode *n) -> char * { return n->PTZNode.Name; });
}

onvif_PTZConfigurationNode *onvif_add_PTZConfiguration()
{
    auto *c = add_node(&model().ptz_cfg, ONVIF_TOK_PTZ_CFG, "PTZConfigurationToken_%u",
                       CFG_TOKEN(onvif_PTZConfigurationNode), "PTZConfigurationName_%u",
                       CFG_NAME(onvif_PTZConfigurationNode));
    // The options are part of the node and start out zeroed, so they are filled here before a
    // caller sees the record.
    if (c)
        onvif_fill_ptz_configuration_options(&c->Options);
    return c;
}

// The profile must not be null, since its list head is used directly. The token is checked only
// against this profile's presets, but the shared counter still separates profiles: if one gets
// "PTZPresetToken_1", the next preset added to another profile gets a higher number.
onvif_PTZPresetNode *onvif_add_PTZPreset(onvif_profile *p)
{
    return add_node(&p->Presets, ONVIF_TOK_PTZ_PRESET, "PTZPresetToken_%u", PRESET_TOKEN, "PTZPresetName_%u",
                    [](onvif_PTZPresetNode *n) -> char * { return n->PTZPreset.Name; });
}

// Tours follow the preset scheme: the list belongs to the profile, which must not be null, and the
// counter is shared by all profiles.
onvif_PresetTourNode *onvif_add_PresetTour(onvif_profile *p)
{
    return add_node(&p->PresetTours, ONVIF_TOK_PRESET_TOUR, "PresetTourToken_%u", TOUR_TOKEN, "PresetTourName_%u",
                    [](onvif_PresetTourNode *n) -> char * { return n->PresetTour.Name; });
}

onvif_VideoAnalyticsConfigurationNode *onvif_add_VideoAnalyticsConfiguration()
{
    return add_node(&model().va_cfg, ONVIF_TOK_VIDEO_ANALYTICS_CFG, "VideoAnalyticsConfigurationToken_%u",
                    CFG_TOKEN(onvif_VideoAnalyticsConfigurationNode), "VideoAnalyticsConfigurationName_%u",
                    CFG_NAME(onvif_VideoAnalyticsConfigurationNode));
}

// Audio outputs are listed directly in g_onvif_cfg, while their configurations are in the model,
// so the two adders use different roots.
onvif_AudioOutputNode *onvif_add_AudioOutput()
{
    return add_node(&g_onvif_cfg.AudioOutputs, ONVIF_TOK_AUDIO_OUTPUT, "AudioOutputToken_%u", AUDIO_OUTPUT_TOKEN);
}

onvif_AudioOutputConfigurationNode *onvif_add_AudioOutputConfiguration()
{
    return add_node(&model().a_out_cfg, ONVIF_TOK_AUDIO_OUTPUT_CFG, "AudioOutputConfigurationToken_%u",
                    CFG_TOKEN(onvif_AudioOutputConfigurationNode), "AudioOutputConfigurationName_%u",
                    CFG_NAME(onvif_AudioOutputConfigurationNode));
}

// The output and port types keep their tokens in differently named members, so each has its own
// accessor, used for adding and finding alike.
#define VIDEO_OUTPUT_TOKEN [](onvif_VideoOutputNode *n) -> char * { return n->VideoOutput.token; }
#define RELAY_TOKEN [](onvif_RelayOutputNode *n) -> char * { return n->RelayOutput.token; }
#define DI_TOKEN [](onvif_DigitalInputNode *n) -> char * { return n->DigitalInput.token; }
#define SERIAL_TOKEN [](onvif_SerialPortNode *n) -> char * { return n->token; }

onvif_VideoOutputNode *onvif_add_VideoOutput()
{
    return add_node(&model().v_out, ONVIF_TOK_VIDEO_OUTPUT, "VideoOutputToken_%u", VIDEO_OUTPUT_TOKEN);
}

onvif_VideoOutputConfigurationNode *onvif_add_VideoOutputConfiguration()
{
    return add_node(&model().v_out_cfg, ONVIF_TOK_VIDEO_OUTPUT_CFG, "VideoOutputConfigurationToken_%u",
                    CFG_TOKEN(onvif_VideoOutputConfigurationNode), "VideoOutputConfigurationName_%u",
                    CFG_NAME(onvif_VideoOutputConfigurationNode));
}

onvif_RelayOutputNode *onvif_add_RelayOutput()
{
    return add_node(&model().relay_outputs, ONVIF_TOK_RELAY_OUTPUT, "RelayOutputToken_%u", RELAY_TOKEN);
}

onvif_DigitalInputNode *onvif_add_DigitalInput()
{
    return add_node(&model().digital_inputs, ONVIF_TOK_DIGITAL_INPUT, "DigitalInputToken_%u", DI_TOKEN);
}

onvif_SerialPortNode *onvif_add_SerialPort()
{
    return add_node(&model().serial_ports, ONVIF_TOK_SERIAL_PORT, "SerialPortToken_%u", SERIAL_TOKEN);
}

onvif_VideoOutputNode *onvif_find_VideoOutput(const char *token)
{
    return find_node(model().v_out, token, VIDEO_OUTPUT_TOKEN);
}

onvif_VideoOutputConfigurationNode *onvif_find_VideoOutputConfiguration(const char *token)
{
    return find_node(model().v_out_cfg, token, CFG_TOKEN(onvif_VideoOutputConfigurationNode));
}

onvif_RelayOutputNode *onvif_find_RelayOutput(const char *token)
{
    return find_node(model().relay_outputs, token, RELAY_TOKEN);
}

onvif_DigitalInputNode *onvif_find_DigitalInput(const char *token)
{
    return find_node(model().digital_inputs, token, DI_TOKEN);
}

onvif_SerialPortNode *onvif_find_SerialPort(const char *token)
{
    return find_node(model().serial_ports, token, SERIAL_TOKEN);
}

// In the key store the identifier plays the part of the token, so the same templates work once
// these accessors point at the identifier fields.
#define KEY_ID [](onvif_KeyNode *n) -> char * { return n->Key.KeyID; }
#define PASSPHRASE_ID [](onvif_PassphraseNode *n) -> char * { return n->PassphraseID; }
#define CERT_ID [](onvif_CertificateNode *n) -> char * { return n->Certificate.CertificateID; }
#define CERT_PATH_ID [](onvif_CertificationPathNode *n) -> char * { return n->CertificationPathID; }

// ONVIF_SECURITY_ID_LEN replaces the default of 100 as the copy limit, because the identifier
// fields are shorter than ordinary tokens. The other three key store adders pass it for the same
// reason.
onvif_KeyNode *onvif_add_Key()
{
    return add_node(&g_onvif_cfg.Keys, ONVIF_TOK_KEY, "keyid_%u", KEY_ID, ONVIF_SECURITY_ID_LEN);
}

onvif_PassphraseNode *onvif_add_Passphrase()
{
    return add_node(&g_onvif_cfg.Passphrases, ONVIF_TOK_PASSPHRASE, "Passphrase_%u", PASSPHRASE_ID,
                    ONVIF_SECURITY_ID_LEN);
}

onvif_CertificateNode *onvif_add_Certificate()
{
    return add_node(&g_onvif_cfg.Certificates, ONVIF_TOK_CERTIFICATE, "Certificate_%u", CERT_ID,
                    ONVIF_SECURITY_ID_LEN);
}

onvif_CertificationPathNode *onvif_add_CertificationPath()
{
    return add_node(&g_onvif_cfg.CertificatePaths, ONVIF_TOK_CERTIFICATION_PATH, "Certificatepath_%u", CERT_PATH_ID,
                    ONVIF_SECURITY_ID_LEN);
}

// The whole identifier must match: "keyid_1" does not find "keyid_10".
onvif_KeyNode *onvif_find_Key(const char *id)
{
    return find_node(g_onvif_cfg.Keys, id, KEY_ID);
}

onvif_PassphraseNode *onvif_find_Passphrase(const char *id)
{
    return find_node(g_onvif_cfg.Passphrases, id, PASSPHRASE_ID);
}

onvif_CertificateNode *onvif_find_Certificate(const char *id)
{
    return find_node(g_onvif_cfg.Certificates, id, CERT_ID);
}

onvif_CertificationPathNode *onvif_find_CertificationPath(const char *id)
{
    return find_node(g_onvif_cfg.CertificatePaths, id, CERT_PATH_ID);
}

onvif_KeyNode *onvif_find_key_by_pubkey(const char *pem)
{
    if (!pem)
        return nullptr;
    // The whole key: a stored text that only begins the other (or an empty
    // one) is another key.
    size_t len = strlen(pem);
    // The length tests come first, so memcmp runs only when both texts have the same size and
    // cannot read past either. A stored length of 450 against a text of 451 characters is rejected
    // without comparing, so even one extra line break at the end makes a different key. The sign
    // is tested before the cast, because a negative length would turn into a huge size_t. Among
    // equal keys the earliest in the list is returned.
    for (onvif_KeyNode *k = g_onvif_cfg.Keys; k; k = k->next)
        if (k->publickey && k->publickey_len > 0 && (size_t)k->publickey_len == len &&
            memcmp(k->publickey, pem, len) == 0)
            return k;
    return nullptr;
}

#define RECORDING_TOKEN [](onvif_Recording *n) -> char * { return n->RecordingToken; }
#define JOB_TOKEN [](onvif_RecordingJobNode *n) -> char * { return n->RecordingJob.JobToken; }
#define TRACK_TOKEN [](onvif_Track *n) -> char * { return n->TrackToken; }

onvif_Recording *onvif_add_Recording()
{
    return add_node(&g_onvif_cfg.Recordings, ONVIF_TOK_RECORDING, "RecordingToken_%u", RECORDING_TOKEN);
}

onvif_RecordingJobNode *onvif_add_RecordingJob()
{
    return add_node(&g_onvif_cfg.RecordingJobs, ONVIF_TOK_RECORDING_JOB, "RecordingJobToken_%u", JOB_TOKEN);
}

// The caller passes the address of the track list head, since tracks belong to a recording and not
// to a global list. Uniqueness is checked in that list only, while the track counter runs on
// across all recordings.
onvif_Track *onvif_add_Track(onvif_Track **pp_head)
{
    return add_node(pp_head, ONVIF_TOK_TRACK, "TrackToken_%u", TRACK_TOKEN);
}

// Results carry no generated token, so this repeats the allocation and tail append of add_node
// without the numbering. The head must be null or a valid list before the first call, and results
// keep the order in which they were added.
onvif_FindEventResultNode *onvif_add_search_result(onvif_FindEventResultNode **pp_head)
{
    auto *n = (onvif_FindEventResultNode *)calloc(1, sizeof(onvif_FindEventResultNode));
    if (!n)
        return nullptr;
    onvif_FindEventResultNode **tail = pp_head;
    while (*tail)
        tail = &(*tail)->next;
    *tail = n;
    return n;
}

onvif_Recording *onvif_find_Recording(const char *token)
{
    // Handled ahead of find_node, which would return null for a null token. The result is still
    // null when there are no recordings, and a non-empty token that is unknown does not fall back
    // to the first one.
    if (!token || !token[0])
        return g_onvif_cfg.Recordings;
    return find_node(g_onvif_cfg.Recordings, token, RECORDING_TOKEN);
}

// Unlike the recording finder this has no default: a null or unknown token gives null.
onvif_RecordingJobNode *onvif_find_RecordingJob(const char *token)
{
    return find_node(g_onvif_cfg.RecordingJobs, token, JOB_TOKEN);
}

// The receiver's field is spelled Token and the others token; the accessors hide the difference
// from the templates.
#define DOOR_TOKEN [](onvif_DoorNode *n) -> char * { return n->Door.token; }
#define AREA_TOKEN [](onvif_AreaNode *n) -> char * { return n->Area.token; }
#define AP_TOKEN [](onvif_AccessPointNode *n) -> char * { return n->AccessPoint.token; }
#define RECEIVER_TOKEN [](onvif_ReceiverNode *n) -> char * { return n->Receiver.Token; }

onvif_DoorNode *onvif_add_Door()
{
    return add_node(&model().doors, ONVIF_TOK_DOOR, "DoorToken_%u", DOOR_TOKEN, "DoorName_%u",
                    [](onvif_DoorNode *n) -> char * { return n->Door.Name; });
}

onvif_AreaNode *onvif_add_Area()
{
    return add_node(&model().areas, ONVIF_TOK_AREA, "AreaToken_%u", AREA_TOKEN, "AreaName_%u",
                    [](onvif_AreaNode *n) -> char * { return n->Area.Name; });
}

onvif_AccessPointNode *onvif_add_AccessPoint()
{
    return add_node(&model().access_points, ONVIF_TOK_ACCESS_POINT, "AccessPointToken_%u", AP_TOKEN,
                    "AccessPointName_%u", [](onvif_AccessPointNode *n) -> char * { return n->AccessPoint.Name; });
}

onvif_ReceiverNode *onvif_add_Receiver()
{
    return add_node(&model().receivers, ONVIF_TOK_RECEIVER, "ReceiverToken_%u", RECEIVER_TOKEN);
}

onvif_DoorNode *onvif_find_Door(const char *token)
{
    return find_node(model().doors, token, DOOR_TOKEN);
}

onvif_AreaNode *onvif_find_Area(const char *token)
{
    return find_node(model().areas, token, AREA_TOKEN);
}

onvif_AccessPointNode *onvif_find_AccessPoint(const char *token)
{
    return find_node(model().access_points, token, AP_TOKEN);
}

onvif_ReceiverNode *onvif_find_Receiver(const char *token)
{
    return find_node(model().receivers, token, RECEIVER_TOKEN);
}

// Records of these four types are listed directly in g_onvif_cfg, unlike doors, areas and access
// points, which belong to the model.
#define CREDENTIAL_TOKEN [](onvif_CredentialNode *n) -> char * { return n->Credential.token; }
#define ACCESS_PROFILE_TOKEN [](onvif_AccessProfileNode *n) -> char * { return n->AccessProfile.token; }
#define SCHEDULE_TOKEN [](onvif_ScheduleNode *n) -> char * { return n->Schedule.token; }
#define SPECIAL_DAY_GROUP_TOKEN [](onvif_SpecialDayGroupNode *n) -> char * { return n->SpecialDayGroup.token; }

onvif_CredentialNode *onvif_add_Credential()
{
    return add_node(&g_onvif_cfg.Credentials, ONVIF_TOK_CREDENTIAL, "CredentialToken_%u", CREDENTIAL_TOKEN);
}

onvif_AccessProfileNode *onvif_add_AccessProfile()
{
    return add_node(&g_onvif_cfg.AccessProfiles, ONVIF_TOK_ACCESS_PROFILE, "AccessProfileToken_%u",
                    ACCESS_PROFILE_TOKEN, "AccessProfileName_%u",
                    [](onvif_AccessProfileNode *n) -> char * { return n->AccessProfile.Name; });
}

onvif_ScheduleNode *onvif_add_Schedule()
{
    return add_node(&g_onvif_cfg.Schedules, ONVIF_TOK_SCHEDULE, "ScheduleToken_%u", SCHEDULE_TOKEN,
                    "ScheduleName_%u", [](onvif_ScheduleNode *n) -> char * { return n->Schedule.Name; });
}

// Unlike access profiles and schedules, this record gets no generated name.
onvif_SpecialDayGroupNode *onvif_add_SpecialDayGroup()
{
    return add_node(&g_onvif_cfg.SpecialDayGroups, ONVIF_TOK_SPECIAL_DAY_GROUP, "SpecialDayGroupToken_%u",
                    SPECIAL_DAY_GROUP_TOKEN);
}

onvif_CredentialNode *onvif_find_Credential(const char *token)
{
    return find_node(g_onvif_cfg.Credentials, token, CREDENTIAL_TOKEN);
}

onvif_AccessProfileNode *onvif_find_AccessProfile(const char *token)
{
    return find_node(g_onvif_cfg.AccessProfiles, token, ACCESS_PROFILE_TOKEN);
}

onvif_ScheduleNode *onvif_find_Schedule(const char *token)
{
    return find_node(g_onvif_cfg.Schedules, token, SCHEDULE_TOKEN);
}

onvif_SpecialDayGroupNode *onvif_find_SpecialDayGroup(const char *token)
{
    return find_node(g_onvif_cfg.SpecialDayGroups, token, SPECIAL_DAY_GROUP_TOKEN);
}

onvif_MaskNode *onvif_find_Mask(const char *token)
{
    return find_node(model().masks, token, MASK_TOKEN);
}

onvif_PTZNodeNode *onvif_find_PTZNode(const char *token)
{
    return find_node(model().ptz_node, token, PTZ_NODE_TOKEN);
}

onvif_PTZConfigurationNode *onvif_find_PTZConfiguration(const char *token)
{
    return find_node(model().ptz_cfg, token, CFG_TOKEN(onvif_PTZConfigurationNode));
}

// A null profile gives null, so the result of onvif_find_profile can be passed in without a test
// in between. The adder for presets does not allow this.
onvif_PTZPresetNode *onvif_find_PTZPreset(onvif_profile *p, const char *token)
{
    return p ? find_node(p->Presets, token, PRESET_TOKEN) : nullptr;
}

// Accepts a null profile in the same way as the preset finder.
onvif_PresetTourNode *onvif_find_PresetTour(onvif_profile *p, const char *token)
{
    return p ? find_node(p->PresetTours, token, TOUR_TOKEN) : nullptr;
}

onvif_VideoAnalyticsConfigurationNode *onvif_find_VideoAnalyticsConfiguration(const char *token)
{
    return find_node(model().va_cfg, token, CFG_TOKEN(onvif_VideoAnalyticsConfigurationNode));
}

onvif_AudioOutputNode *onvif_find_AudioOutput(const char *token)
{
    return find_node(g_onvif_cfg.AudioOutputs, token, AUDIO_OUTPUT_TOKEN);
}

onvif_AudioOutputConfigurationNode *onvif_find_AudioOutputConfiguration(const char *token)
{
    return find_node(model().a_out_cfg, token, CFG_TOKEN(onvif_AudioOutputConfigurationNode));
}

onvif_profile *onvif_find_profile(const char *token)
{
    return find_node(model().profiles, token, [](onvif_profile *n) -> char * { return n->token; });
}

onvif_VideoSource *onvif_find_VideoSource(const char *token)
{
    return find_node(model().v_src, token, [](onvif_VideoSource *n) -> char * { return n->token; });
}

onvif_VideoSourceConfigurationNode *onvif_find_VideoSourceConfiguration(const char *token)
{
    return find_node(model().v_src_cfg, token, CFG_TOKEN(onvif_VideoSourceConfigurationNode));
}

onvif_VideoEncoder2ConfigurationNode *onvif_find_VideoEncoderConfiguration(const char *token)
{
    return find_node(model().v_enc_cfg, token, CFG_TOKEN(onvif_VideoEncoder2ConfigurationNode));
}

onvif_AudioSource *onvif_find_AudioSource(const char *token)
{
    return find_node(model().a_src, token, [](onvif_AudioSource *n) -> char * { return n->token; });
}

onvif_AudioSourceConfigurationNode *onvif_find_AudioSourceConfiguration(const char *token)
{
    return find_node(model().a_src_cfg, token, CFG_TOKEN(onvif_AudioSourceConfigurationNode));
}

onvif_AudioEncoder2ConfigurationNode *onvif_find_AudioEncoderConfiguration(const char *token)
{
    return find_node(model().a_enc_cfg, token, CFG_TOKEN(onvif_AudioEncoder2ConfigurationNode));
}

onvif_AudioDecoderConfigurationNode *onvif_find_AudioDecoderConfiguration(const char *token)
{
    return find_node(model().a_dec_cfg, token, CFG_TOKEN(onvif_AudioDecoderConfigurationNode));
}

onvif_MetadataConfigurationNode *onvif_find_MetadataConfiguration(const char *token)
{
    return find_node(model().metadata_cfg, token, CFG_TOKEN(onvif_MetadataConfigurationNode));
}

// Returns the table entry itself, so changes to it alter the stored user.
onvif_user *onvif_find_user(const char *username)
{
    if (!username)
        return nullptr;
    // An empty username marks a free slot. Such slots are skipped, so searching for an empty name
    // gives null instead of an unused entry.
    for (auto &u : g_onvif_cfg.users)
        if (u.username[0] && strcmp(u.username, username) == 0)
            return &u;
    return nullptr;
}

// The slot is not reserved: it counts as free until a username is written, so two calls in a row
// return the same entry.
onvif_user *onvif_get_idle_user()
{
    for (auto &u : g_onvif_cfg.users)
        if (!u.username[0])
            return &u;
    return nullptr;
}

int onvif_add_user(const onvif_user *user)
{
    // The name is tested before the space, so adding an existing name to a full table reports the
    // clash and not the full table.
    if (onvif_find_user(user->username))
        return ONVIF_ERR_UsernameClash;
    onvif_user *slot = onvif_get_idle_user();
    if (!slot)
        return ONVIF_ERR_TooManyUsers;
    *slot = *user;
    return 0;
}

// A scope slot is free while its item is empty, and like a user slot it stays free until that text
// is written.
onvif_scope *onvif_get_idle_scope()
{
    for (auto &s : model().scopes)
        if (!s.item[0])
            return &s;
    return nullptr;
}

int onvif_add_scope(const char *item, int fixed)
{
    // Free slots compare as empty texts, so an empty item is always a duplicate.
    for (auto &s : model().scopes)
        if (strcmp(s.item, item ? item : "") == 0)
            return ONVIF_ERR_ScopeOverwrite;
    // Past this test item is neither null nor empty: a free slot would have matched such an item
    // in the loop above, and with no free slot the function returns here. The copy below therefore
    // always has a text to store.
    onvif_scope *slot = onvif_get_idle_scope();
    if (!slot)
        return ONVIF_ERR_TooManyScopes;
    // type holds the reverse of the argument: 0 for a fixed scope, 1 for the others.
    slot->type = fixed ? 0 : 1;
    str_copy(slot->item, sizeof(slot->item), item);
    return 0;
}

// Returns the matching row of the caller's table, or null. The table must have at least
// ONVIF_MAX_IP_FILTER rows, because all of them are examined until one matches.
onvif_PrefixedIPAddress *onvif_find_ip_filter(onvif_PrefixedIPAddress *table, const onvif_PrefixedIPAddress *entry)
{
    for (int i = 0; i < ONVIF_MAX_IP_FILTER; i++)
        if (strcmp(table[i].Address, entry->Address) == 0 && table[i].PrefixLength == entry->PrefixLength)
            return &table[i];
    return nullptr;
}
