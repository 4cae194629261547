// Start-up defaults of recording: one recording with its tracks and one job.

#include "onvif/core/onvif_defaults.h"

#include <ctime>

#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"

namespace {

onvif_model &model() { return g_onvif_cfg.model; }

} // namespace

// One recording of the profile with a video, an audio and a metadata track
// covering the last hour, and one active job recording the first profile.
void onvif_init_recording()
{
    // The recording and the job are guarded separately, so a loaded recording without a job still
    // gets the default job.
    if (!g_onvif_cfg.Recordings) {
        if (onvif_Recording *r = onvif_add_Recording()) {
            onvif_RecordingConfiguration &c = r->Configuration;
            str_copy(c.Source.SourceId, "http://localhost/sourceID");
            str_copy(c.Source.Name, "CameraName");
            str_copy(c.Source.Location, "LocationDescription");
            str_copy(c.Source.Description, "SourceDescription");
            str_copy(c.Source.Address, "http://www.onvif.org/ver10/schema/Profile");
            str_copy(c.Content, "Recording from device");
            c.flags |= 0x1;
            // In ONVIF, 0 sets no time limit on retention.
            c.MaximumRetentionTime = 0;
            r->LatestRecording = (int64_t)time(nullptr);
            // Times are in seconds, so 3600 is one hour: a latest time of 10000 gives an earliest
            // time of 6400. The tracks below copy both values and cover the same span.
            r->EarliestRecording = r->LatestRecording - 3600;
            const struct {
                const char *token;
                int type;
            } tracks[] = {{"VIDEO001", TrackType_Video}, {"AUDIO001", TrackType_Audio}, {"META001", TrackType_Metadata}};
            for (const auto &t : tracks) {
                // The track is added to the recording's own chain, which onvif_free_cfg frees
                // before the recording itself. A failed add skips only that track.
                onvif_Track *tr = onvif_add_Track(&r->Tracks);
                if (!tr)
                    continue;
                // Sets a fixed token. The job below refers to the video track by this text, so the
                // two must change together.
                str_copy(tr->TrackToken, t.token);
                tr->Configuration.TrackType = t.type;
                tr->DataFrom = r->EarliestRecording;
                tr->DataTo = r->LatestRecording;
            }
        }
    }
    if (!g_onvif_cfg.RecordingJobs) {
        if (onvif_RecordingJobNode *j = onvif_add_RecordingJob()) {
            onvif_RecordingJobConfiguration &c = j->RecordingJob.JobConfiguration;
            str_copy(c.Mode, "Active");
            c.Priority = 1;
            // Without a recording the job is still kept, but no recording token is copied into it.
            if (g_onvif_cfg.Recordings)
                str_copy(c.RecordingToken, g_onvif_cfg.Recordings->RecordingToken);
            // Needs the profiles, so onvif_init_media has to run earlier; otherwise the job gets
            // no source. The profile is tied by a copy of its token, not by a pointer.
            if (model().profiles) {
                c.sizeSource = 1;
                onvif_RecordingJobSource &src = c.Source[0];
                src.flags |= 0x1;
                src.SourceToken.flags |= 0x1;
                str_copy(src.SourceToken.Type, "http://www.onvif.org/ver10/schema/Profile");
                str_copy(src.SourceToken.Token, model().profiles->token);
                // Only the video track is routed; the audio and metadata tracks get no entry in
                // the job.
                src.sizeTracks = 1;
                str_copy(src.Tracks[0].SourceTag, "SourceTag");
                str_copy(src.Tracks[0].Destination, "VIDEO001");
            }
        }
    }
}
