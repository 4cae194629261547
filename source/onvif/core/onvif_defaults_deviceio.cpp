// Start-up defaults of device IO: audio output, relay output, digital input
// and serial port.

#include "onvif/core/onvif_defaults.h"

#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_record_defaults.h"

namespace {

// Gives the device one audio output with its configuration, one relay output, one digital input
// and one serial port, each only where its list is empty. Every record is filled in place after
// its add function returned a node, and a failed add leaves that object out without stopping the
// others. Options are written beside the settings they describe, and the two have to agree.
onvif_model &model() { return g_onvif_cfg.model; }

} // namespace

// Device IO: one audio output whose token also names its configuration.
void onvif_init_audio_output()
{
    if (!g_onvif_cfg.AudioOutputs)
        onvif_add_AudioOutput();
    // The add above may have failed, so the output list is tested again before its first token is
    // used. An existing configuration is left untouched.
    if (model().a_out_cfg || !g_onvif_cfg.AudioOutputs)
        return;
    auto *c = onvif_add_AudioOutputConfiguration();
    if (!c)
        return;
    const char *out = g_onvif_cfg.AudioOutputs->token;
    onvif_AudioOutputConfiguration &a = c->Configuration;
    str_copy(a.OutputToken, out);
    // Has to lie within OutputLevelRange below; 100 is its upper end.
    a.OutputLevel = 100;
    a.flags |= 0x1;
    str_copy(a.SendPrimacy, "www.onvif.org/ver20/HalfDuplex/Server");
    onvif_AudioOutputConfigurationOptions &o = c->Options;
    o.sizeOutputTokensAvailable = 1;
    str_copy(o.OutputTokensAvailable[0], out);
    const char *prim[] = {"www.onvif.org/ver20/HalfDuplex/Server", "www.onvif.org/ver20/HalfDuplex/Client",
                          "www.onvif.org/ver20/HalfDuplex/Auto"};
    // The count must equal the number of texts copied by the loop, and the SendPrimacy chosen
    // above is the first of them.
    o.sizeSendPrimacyOptions = 3;
    for (int i = 0; i < 3; i++)
        str_copy(o.SendPrimacyOptions[i], prim[i]);
    o.OutputLevelRange.Min = 0;
    o.OutputLevelRange.Max = 100;
}

// Device IO: one relay output, one digital input and one serial port.
void onvif_init_device_io()
{
    if (!model().relay_outputs) {
        if (auto *r = onvif_add_RelayOutput()) {
            r->RelayOutput.Properties.Mode = RelayMode_Bistable;
            r->RelayOutput.Properties.DelayTime = 10;
            r->RelayOutput.Properties.IdleState = RelayIdleState_closed;
            r->Options.flags = 0x1 | 0x2 | 0x4;
            str_copy(r->Options.DelayTimes, "1 120");
            // The options carry the token of their own relay, so the two can be matched when they
            // are sent apart.
            str_copy(r->Options.token, r->RelayOutput.token);
        }
    }
    if (!model().digital_inputs) {
        if (auto *d = onvif_add_DigitalInput()) {
            d->DigitalInput.flags |= 0x1;
            d->DigitalInput.IdleState = 0;
            d->Options = 0x1 | 0x2;
        }
    }
    if (!model().serial_ports) {
        if (auto *sp = onvif_add_SerialPort()) {
            onvif_SerialPortConfiguration &c = sp->Configuration;
            str_copy(c.token, sp->token);
            c.BaudRate = 115200;
            c.CharacterLength = 8;
            c.StopBit = 1.0f;
            c.ParityBit = ParityBit_Odd;
            c.type = SerialPortType_RS485FullDuplex;
            onvif_SerialPortConfigurationOptions &o = sp->Options;
            str_copy(o.token, sp->token);
            // The chosen 115200 baud, odd parity, 8 bits and 1.0 stop bit each appear in these
            // lists. Whoever changes a default has to keep it among the options.
            onvif_set_ints(o.BaudRateList, {115200, 98000});
            o.ParityBitList.count = 2;
            o.ParityBitList.Items[0] = ParityBit_Odd;
            o.ParityBitList.Items[1] = ParityBit_Even;
            onvif_set_ints(o.CharacterLengthList, {8});
            o.StopBitList.count = 1;
            o.StopBitList.Items[0] = 1.0f;
        }
    }
}
