#pragma once
// A full device model for the codec tests (every list and option record
// filled, texts with characters that need escaping), and helpers to wrap a
// writer's output into an envelope, check it with xmllint and parse it back.

#include <functional>
#include <string>
#include <vector>

#include "onvif/core/onvif_codec_ctx.h"
#include "onvif/schema/onvif_schema.h"
#include "foundation/xml.h"

namespace schema_test {

// Fills onvif_get_model() with the fixture (idempotent).
void load_fixture();

// The server's codec context over that model (no connection), filled anew at
// each call so that it holds the recordings installed at the time.
const onvif_codec_ctx *codec_ctx();

// The fixture's records, for the round-trip comparisons.
extern onvif_NetworkInterface g_ni;
extern onvif_DNSInformation g_dns;
extern onvif_NTPInformation g_ntp;
extern onvif_NetworkGateway g_gw;
extern onvif_DynamicDNSInformation g_ddns;
extern onvif_NetworkZeroConfiguration g_zero;
extern onvif_IPAddressFilter g_filter;
extern onvif_NetworkProtocols g_protocols;
extern onvif_Dot11Status g_dot11_status;
extern onvif_Dot11AvailableNetworks g_dot11_nets[2];
extern onvif_SystemDateTime g_sdt;
extern onvif_SystemUris g_uris;
extern onvif_RemoteUser g_remote_user;
extern onvif_MoveOptions20 g_move_options;
extern onvif_ImagingStatus20 g_imaging_status;
extern onvif_SupportedMetadata g_supported_metadata;
extern onvif_MediaUri g_media_uri;
extern onvif_PTZPresetTourOptions g_tour_options;
extern onvif_PTZPreset g_preset;
extern onvif_VideoEncoderInstances g_instances;
extern onvif_VideoEncoder2ConfigurationOptions g_ve2_options[2];
extern onvif_event_message g_event;
extern onvif_NotificationMessageHolder g_holder;
extern onvif_subscription g_pull_point;

// One writer run with the fixture: out, space -> result.
struct writer_case {
    std::string name;
    std::function<int(char *, int)> run;
    bool fragment;      // writes children of an element rather than a reply body
};
// Every writer of the codec with a fixture argument.
const std::vector<writer_case> &all_writers();

// Runs a writer with ample space; fails the test on a negative result.
std::string write(const writer_case &w);
std::string write_fn(const std::function<int(char *, int)> &fn);

// The writer's output in a whole envelope (fragments inside one element).
std::string envelope(const std::string &body, bool fragment);
// xmllint --noout over the text; returns its error output ("" when accepted).
std::string xmllint(const std::string &xml);

// A parsed document that owns its buffer.
struct doc {
    std::vector<char> buf;
    XML_NODE *root = nullptr;
    explicit doc(const std::string &xml);
    ~doc();
    doc(const doc &) = delete;
    doc &operator=(const doc &) = delete;
    // The first element below the Body (or the root when there is no Body).
    XML_NODE *body_child() const;
};

} // namespace schema_test
