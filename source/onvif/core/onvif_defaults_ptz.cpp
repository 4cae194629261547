// Start-up defaults of PTZ: one node with every space and one configuration on it.

#include "onvif/core/onvif_defaults.h"

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_record_defaults.h"

namespace {

onvif_model &model() { return g_onvif_cfg.model; }

} // namespace

// The node has to exist before the configuration, which copies its token. Each is made only when
// its list is empty, so a loaded node can receive a default configuration. Profiles are not
// touched here; onvif_link_default_configurations attaches the configuration and counts its users.
void onvif_init_ptz()
{
    if (!model().ptz_node) {
        if (auto *n = onvif_add_PTZNode()) {
            onvif_PTZNode &p = n->PTZNode;
            p.flags |= 0x1 | 0x2;
            onvif_PTZSpaces &sp = p.SupportedPTZSpaces;
            sp.flags = 0xFF;
            // The three pan/tilt spaces share one square, -1 to 1 on both axes, with 0 as the
            // centre or as no movement.
            for (onvif_Space2DDescription *d : {&sp.AbsolutePanTiltPositionSpace, &sp.RelativePanTiltTranslationSpace,
                                                &sp.ContinuousPanTiltVelocitySpace}) {
                onvif_set_range(d->XRange, -1.0f, 1.0f);
                onvif_set_range(d->YRange, -1.0f, 1.0f);
            }
            // A zoom position runs from 0 to 1, while a zoom translation or velocity needs a sign
            // for its direction and so runs from -1 to 1. Speeds are plain magnitudes, hence 0 to
            // 1.
            onvif_set_range(sp.AbsoluteZoomPositionSpace.XRange, 0.0f, 1.0f);
            onvif_set_range(sp.RelativeZoomTranslationSpace.XRange, -1.0f, 1.0f);
            onvif_set_range(sp.ContinuousZoomVelocitySpace.XRange, -1.0f, 1.0f);
            onvif_set_range(sp.PanTiltSpeedSpace.XRange, 0.0f, 1.0f);
            onvif_set_range(sp.ZoomSpeedSpace.XRange, 0.0f, 1.0f);
            p.MaximumNumberOfPresets = 100;
            p.HomeSupported = 1;
            p.FixedHomePosition = 0;
            p.GeoMove = 1;
            // Must match the number of command slots filled below.
            p.sizeAuxiliaryCommands = 2;
            str_copy(p.AuxiliaryCommands[0], "Wiper start");
            str_copy(p.AuxiliaryCommands[1], "Wiper stop");
            p.PresetTourFlags = 0x1;
            p.MaximumNumberOfPresetTours = 10;
            p.PresetTourOperations = 0x1 | 0x2 | 0x4;
        }
    }
    if (!model().ptz_cfg) {
        // The node is still missing only if adding it failed. The configuration is then left out,
        // since its token is read through the node pointer.
        if (!model().ptz_node) {
            log_fn(LOG_LVL_WARN, "PTZ node is empty!!!\r\n");
        } else if (auto *c = onvif_add_PTZConfiguration()) {
            onvif_PTZConfiguration &p = c->Configuration;
            p.flags |= 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
            str_copy(p.NodeToken, model().ptz_node->PTZNode.token);
            p.DefaultPTZSpeed.flags = 0x1 | 0x2;
            // Half of the top speed, as the speed spaces above end at 1.
            p.DefaultPTZSpeed.PanTilt.x = p.DefaultPTZSpeed.PanTilt.y = 0.5f;
            p.DefaultPTZSpeed.Zoom.x = 0.5f;
            p.DefaultPTZTimeout = 5;
            // The limits equal the absolute position spaces of the default node, so they do not
            // narrow its movement.
            onvif_set_range(p.PanTiltLimitsX, -1.0f, 1.0f);
            onvif_set_range(p.PanTiltLimitsY, -1.0f, 1.0f);
            onvif_set_range(p.ZoomLimitsX, 0.0f, 1.0f);
            p.PTControlDirectionFlags = 0x1;
            p.DirectionFlags = 0x1 | 0x2;
            p.EFlipMode = 0;
            p.ReverseMode = 0;
        }
    }
}
