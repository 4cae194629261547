// PTZ back-ends: presets, configurations and the checks of moves.

#include "onvif/core/onvif_ptz_be.h"

#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"

namespace {

// A value more than 0.01 outside its range.
bool outside(float v, const onvif_FloatRange &r)
{
    // The difference is taken in float and widened to double before the comparison. With a range
    // of -1 to 1, a value of 1.005 exceeds Max by about 0.005 and passes, while 1.02 exceeds it by
    // about 0.02 and counts as outside.
    return (double)(v - r.Min) < -0.01 || (double)(v - r.Max) > 0.01;
}

} // namespace

// Both outputs are written only after every check has passed, so on an error the caller's pointers
// keep the values they had.
int onvif_ptz_chain(const char *profile_token, int need_node, onvif_profile **pp, onvif_PTZNodeNode **node)
{
    onvif_profile *p = onvif_find_profile(profile_token);
    if (!p)
        return ONVIF_ERR_NoProfile;
    if (!p->ptz_cfg)
        return ONVIF_ERR_NoPTZProfile;
    onvif_PTZNodeNode *n = onvif_find_PTZNode(p->ptz_cfg->Configuration.NodeToken);
    // With need_node 0 a configuration that names an unknown node still succeeds and *node becomes
    // null, so such a caller must test it, as onvif_ptz_SetPreset does.
    if (need_node && !n)
        return ONVIF_ERR_NoPTZProfile;
    // Either output may be null: onvif_ptz_check_move passes no profile pointer because it only
    // wants the node.
    if (pp)
        *pp = p;
    if (node)
        *node = n;
    return 0;
}

int onvif_ptz_check_move(const char *profile_token, int move, const onvif_PTZVector *v)
{
    onvif_PTZNodeNode *n = nullptr;
    // need_node is 1 here, so a return of 0 guarantees a node and n can be dereferenced without a
    // test.
    int err = onvif_ptz_chain(profile_token, 1, nullptr, &n);
    if (err)
        return err;
    const onvif_PTZSpaces &sp = n->PTZNode.SupportedPTZSpaces;
    // The absolute spaces are the starting choice, so a move value other than relative or
    // continuous is checked as an absolute one.
    const onvif_Space2DDescription *pt = &sp.AbsolutePanTiltPositionSpace;
    const onvif_Space1DDescription *z = &sp.AbsoluteZoomPositionSpace;
    int fault = ONVIF_ERR_InvalidPosition;
    if (move == ONVIF_PTZ_RELATIVE) {
        pt = &sp.RelativePanTiltTranslationSpace;
        z = &sp.RelativeZoomTranslationSpace;
        fault = ONVIF_ERR_InvalidTranslation;
    } else if (move == ONVIF_PTZ_CONTINUOUS) {
        pt = &sp.ContinuousPanTiltVelocitySpace;
        z = &sp.ContinuousZoomVelocitySpace;
        fault = ONVIF_ERR_InvalidVelocity;
    }
    // Bit 0x1 of the vector says that pan and tilt are given; without it their values are ignored.
    // One axis out of range is enough to refuse the move.
    if ((v->flags & 0x1) && (outside(v->PanTilt.x, pt->XRange) || outside(v->PanTilt.y, pt->YRange)))
        return fault;
    if ((v->flags & 0x2) && outside(v->Zoom.x, z->XRange))
        return fault;
    return 0;
}

int onvif_ptz_SetPreset(onvif_SetPreset_req *req)
{
    onvif_profile *p = nullptr;
    onvif_PTZNodeNode *node = nullptr;
    int err = onvif_ptz_chain(req->ProfileToken, 0, &p, &node);
    if (err)
        return err;
    onvif_PTZPresetNode *preset = nullptr;
    // A token that is flagged but empty counts as not given and leads to a new preset.
    if ((req->flags & 0x1) && req->PresetToken[0]) {
        // An unknown token is refused; it does not create a preset under that name.
        if (!(preset = onvif_find_PTZPreset(p, req->PresetToken)))
            return ONVIF_ERR_NoToken;
    } else {
        // The node announces how many presets it keeps; a client that was
        // told the maximum is refused beyond it.
        if (node && node->PTZNode.MaximumNumberOfPresets > 0 &&
            onvif_list_count(p->Presets) >= node->PTZNode.MaximumNumberOfPresets)
            return ONVIF_ERR_TooManyPresets;
        if (!(preset = onvif_add_PTZPreset(p)))
            return ONVIF_ERR_TooManyPresets;
    }
    onvif_PTZPreset &r = preset->PTZPreset;
    if ((req->flags & 0x2) && req->PresetName[0])
        str_copy(r.Name, req->PresetName);
    // Copied back for both paths, so the caller can answer with the token whether it was given or
    // generated.
    str_copy(req->PresetToken, r.token);
    r.flags |= 0x1;
    r.PTZPosition.flags = 0x1 | 0x2;
    r.PTZPosition.PanTilt.x = r.PTZPosition.PanTilt.y = 0.0f;
    r.PTZPosition.Zoom.x = 0.0f;
    return 0;
}

// All refusals come before the first write to the stored configuration, so a refused request
// leaves it as it was.
int onvif_ptz_SetConfiguration(const onvif_PTZConfiguration *req)
{
    onvif_PTZConfigurationNode *c = onvif_find_PTZConfiguration(req->token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    if (!onvif_find_PTZNode(req->NodeToken))
        return ONVIF_ERR_PTZ_ConfigModify;
    // Both limits are allowed values: with 1 to 100, a time-out of 100 is stored and 101 is
    // refused. A request without bit 0x2 skips the test.
    if ((req->flags & 0x2) && (req->DefaultPTZTimeout < c->Options.PTZTimeoutMin ||
                               req->DefaultPTZTimeout > c->Options.PTZTimeoutMax))
        return ONVIF_ERR_PTZ_ConfigModify;

    // Every part stored is marked present, so that Get reports what Set
    // stored and the configuration writer keeps it over a restart.
    onvif_PTZConfiguration &cfg = c->Configuration;
    if (req->flags & 0x20)
        cfg.MoveRamp = req->MoveRamp;
    if (req->flags & 0x40)
        cfg.PresetRamp = req->PresetRamp;
    if (req->flags & 0x80)
        cfg.PresetTourRamp = req->PresetTourRamp;
    str_copy(cfg.Name, req->Name);
    if (req->flags & 0x1) {
        if (req->DefaultPTZSpeed.flags & 0x1)
            cfg.DefaultPTZSpeed.PanTilt = req->DefaultPTZSpeed.PanTilt;
        if (req->DefaultPTZSpeed.flags & 0x2)
            cfg.DefaultPTZSpeed.Zoom = req->DefaultPTZSpeed.Zoom;
        // The flags are merged: with pan/tilt stored (0x1) and only zoom sent (0x2) the result is
        // 0x3, and the stored pan/tilt speed stays valid.
        cfg.DefaultPTZSpeed.flags |= req->DefaultPTZSpeed.flags & 0x3;
    }
    if (req->flags & 0x2)
        cfg.DefaultPTZTimeout = req->DefaultPTZTimeout;
    if (req->flags & 0x4) {
        cfg.PanTiltLimitsX = req->PanTiltLimitsX;
        cfg.PanTiltLimitsY = req->PanTiltLimitsY;
    }
    if (req->flags & 0x8)
        cfg.ZoomLimitsX = req->ZoomLimitsX;
    // Direction settings need both the outer bit 0x10 and the inner bit 0x1; after that each mode
    // is taken by its own bit.
    if ((req->flags & 0x10) && (req->PTControlDirectionFlags & 0x1)) {
        if (req->DirectionFlags & 0x1)
            cfg.EFlipMode = req->EFlipMode;
        if (req->DirectionFlags & 0x2)
            cfg.ReverseMode = req->ReverseMode;
        cfg.PTControlDirectionFlags |= 0x1;
        cfg.DirectionFlags |= req->DirectionFlags & 0x3;
    }
    // Bits are only added: stored 0x03 with a request of 0x24 gives 0x27, so a part left out keeps
    // its value and its mark.
    cfg.flags |= req->flags & 0xFF;

    // When no event can be made, the configuration stays stored and the call still returns 0.
    if (onvif_event_message *m = onvif_new_event_message("tns1:Media/ConfigurationChanged", -1, "Token", cfg.token,
                                                         "Type", "PTZ", nullptr, nullptr, nullptr, nullptr))
        onvif_put_event(m);
    return 0;
}
