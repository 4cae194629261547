// Receivers of the device model: records made, configured and removed by the
// receiver service, with the state each mode gives.

#include "onvif/core/onvif_receiver_be.h"

#include <cstdlib>
#include <cstring>

#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"

namespace {

// Keeps receivers as records in one linked list of the global device model and derives their
// connection state from the configured mode. Configuring a receiver and setting its mode both end
// in the same rule, which stores the new state and raises an event only if it differs from the old
// one. Creation skips that rule, so a requested mode first takes effect on the state at the next
// configuration or mode call. Deletion frees the record, so a pointer handed out at creation must
// not be used afterwards.
const char *state_name(int state)
{
    switch (state) {
    case ReceiverState_NotConnected: return "NotConnected";
    case ReceiverState_Connecting: return "Connecting";
    case ReceiverState_Connected: return "Connected";
    default: return "Unknown";
    }
}

// Nothing is ever connected to: AutoConnect and AlwaysConnect count as
// connected at once (AutoConnect as made by the device), any other mode as
// not connected.
void apply_mode(onvif_ReceiverNode *r)
{
    int mode = r->Receiver.Configuration.Mode;
    int state = (mode == ReceiverMode_AutoConnect || mode == ReceiverMode_AlwaysConnect) ? ReceiverState_Connected
                                                                                         : ReceiverState_NotConnected;
    // Set before the early return, because a change from AutoConnect to AlwaysConnect leaves the
    // state Connected but must still clear this flag.
    r->AutoCreated = mode == ReceiverMode_AutoConnect;
    if (state == r->State)
        return;
    // The state is stored first because the event reads NewState from the record.
    r->State = state;
    onvif_event_ReceiverChangeState(r);
}

} // namespace

void onvif_event_ReceiverChangeState(const onvif_ReceiverNode *r)
{
    onvif_event_message *m = onvif_new_event_message(
        "tns1:Receiver/ChangeState", onvif_PropertyOperation_Changed, "ReceiverToken", r->Receiver.Token, nullptr,
        nullptr, "NewState", state_name(r->State), "MediaUri", r->Receiver.Configuration.MediaUri);
    if (m)
        onvif_put_event(m);
}

int onvif_trv_CreateReceiver(const onvif_ReceiverConfiguration *cfg, onvif_ReceiverNode **out)
{
    if (onvif_list_count(g_onvif_cfg.model.receivers) >= g_onvif_cfg.model.capabilities.receiver.SupportedReceivers)
        return ONVIF_ERR_MaxReceivers;
    onvif_ReceiverNode *r = onvif_add_Receiver();
    if (!r)
        return ONVIF_ERR_MaxReceivers;
    // Only the Configuration part is overwritten, so the token the new record was given stays in
    // place.
    r->Receiver.Configuration = *cfg;
    r->State = ReceiverState_NotConnected;
    r->AutoCreated = 0;
    *out = r;
    return 0;
}

int onvif_trv_DeleteReceiver(const char *token)
{
    // pp points at the link that leads to the current node, so removing the first receiver and
    // removing a later one are the same assignment.
    for (onvif_ReceiverNode **pp = &g_onvif_cfg.model.receivers; *pp; pp = &(*pp)->next)
        if (strcmp((*pp)->Receiver.Token, token) == 0) {
            onvif_ReceiverNode *r = *pp;
            *pp = r->next;
            free(r);
            return 0;
        }
    return ONVIF_ERR_UnknownToken;
}

int onvif_trv_ConfigureReceiver(const char *token, const onvif_ReceiverConfiguration *cfg)
{
    onvif_ReceiverNode *r = onvif_find_Receiver(token);
    if (!r)
        return ONVIF_ERR_UnknownToken;
    r->Receiver.Configuration = *cfg;
    apply_mode(r);
    return 0;
}

int onvif_trv_SetReceiverMode(const char *token, int mode)
{
    onvif_ReceiverNode *r = onvif_find_Receiver(token);
    if (!r)
        return ONVIF_ERR_UnknownToken;
    // The rest of the configuration stays, including the MediaUri that a resulting event reports.
    r->Receiver.Configuration.Mode = mode;
    apply_mode(r);
    return 0;
}
