#pragma once
// Back-ends of the receiver service. A receiver never connects to anything:
// its state follows its mode alone, and each change of state raises
// "tns1:Receiver/ChangeState". Everything runs on the ONVIF task.

#include "onvif/core/onvif_device.h"

enum {
    ONVIF_ERR_UnknownToken = -3977,
    ONVIF_ERR_MaxReceivers = -4038,
};

// A new receiver with a fresh token and the configuration (NotConnected,
// not auto-created, no event); 0 or -4038 when SupportedReceivers exist or
// no record can be made. *out gets the new receiver.
int onvif_trv_CreateReceiver(const onvif_ReceiverConfiguration *cfg, onvif_ReceiverNode **out);
// 0 or -3977 for a token that names no receiver.
int onvif_trv_DeleteReceiver(const char *token);
// Replace the configuration (or only its Mode), then apply the state rule.
int onvif_trv_ConfigureReceiver(const char *token, const onvif_ReceiverConfiguration *cfg);
int onvif_trv_SetReceiverMode(const char *token, int mode);
// Raises the ChangeState event of the receiver (NewState, MediaUri).
void onvif_event_ReceiverChangeState(const onvif_ReceiverNode *r);
