// Recording, replay and search vocabulary: every writer's output is
// well-formed and bounded, readers restore what writers wrote, lookups and
// enumerations answer as ONVIF clients expect.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "schema_cases.h"
#include "schema_fixture.h"
#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_search.h"
#include "onvif/schema/onvif_schema_engine.h"

using namespace schema_test;

namespace {

// Records with every optional part present and texts that need escaping.
struct recording_fixture {
    onvif_RecordingConfiguration cfg{};
    onvif_Recording rec{};
    onvif_Track tracks[2]{};
    onvif_RecordingJob job{};
    onvif_RecordingJobStateInformation state{};
    onvif_RecordingOptions options{};
    onvif_ExportRecordedDataResult export_result{};
    onvif_ExportState export_state{};
    onvif_GetTrackConfiguration track_req{};
    int timeout = 60;

    // The records point at one another inside the same object (rec.Tracks at tracks[0],
    // tracks[0].next at tracks[1]). A copied or moved instance would still point into the old one,
    // so rf() hands out a reference to a single static object.
    recording_fixture()
    {
        // Marks the optional parts as present. Bit 0x1 stands for MaximumRetentionTime, as the
        // reader tests show; the reader does not restore the other bit, because it leaves the
        // target out.
        cfg.flags = 0x3;
        SET(cfg.Source.SourceId, "urn:src&1");
        SET(cfg.Source.Name, "Desk <main>");
        SET(cfg.Source.Location, "Office \"A\"");
        SET(cfg.Source.Description, "Screen");
        SET(cfg.Source.Address, "http://192.0.2.1/onvif?a=1&b=2");
        SET(cfg.Content, "Screen recording");
        cfg.MaximumRetentionTime = 3600;
        cfg.Target.flags = 0xF;
        SET(cfg.Target.Storage, "Storage1");
        SET(cfg.Target.Format, "MP4");
        SET(cfg.Target.Prefix, "rec_");
        SET(cfg.Target.Postfix, ".mp4");
        // Larger than the signed 32-bit maximum of 2147483647, so a writer that formatted it as an
        // int would print a negative duration. The text test expects PT4000000000S.
        cfg.Target.SpanDuration = 4000000000u;
        cfg.Target.SegmentDuration = 60;
        cfg.Target.sizeEncryption = 1;
        cfg.Target.Encryption[0].flags = 0x1;
        SET(cfg.Target.Encryption[0].KID, "kid1");
        SET(cfg.Target.Encryption[0].Key, "00112233");
        SET(cfg.Target.Encryption[0].Mode, "CENC");
        cfg.Target.Encryption[0].sizeTrack = 2;
        SET(cfg.Target.Encryption[0].Track[0], "VIDEO001");
        SET(cfg.Target.Encryption[0].Track[1], "AUDIO001");

        SET(rec.RecordingToken, "REC&1");
        // A copy by value: cfg must be complete at this point, and later changes to cfg would not
        // reach rec.
        rec.Configuration = cfg;
        SET(tracks[0].TrackToken, "VIDEO001");
        tracks[0].Configuration.TrackType = TrackType_Video;
        SET(tracks[0].Configuration.Description, "video <h264>");
        SET(tracks[1].TrackToken, "META001");
        tracks[1].Configuration.TrackType = TrackType_Metadata;
        // These nodes are members of the fixture, so the list must not be freed, unlike the one
        // the recording reader allocates.
        tracks[0].next = &tracks[1];
        rec.Tracks = &tracks[0];

        SET(job.JobToken, "JOB1");
        onvif_RecordingJobConfiguration *jc = &job.JobConfiguration;
        // The same token as rec.RecordingToken. It is repeated in the job state and the track
        // request so that the records describe one recording, and its ampersand exercises
        // escaping.
        SET(jc->RecordingToken, "REC&1");
        SET(jc->Mode, "Active");
        jc->Priority = 7;
        SET(jc->ScheduleToken, "SCH\"1");
        jc->sizeSource = 2;
        // In a job source, 0x1 stands for SourceToken and 0x2 for AutoCreateReceiver, as the
        // reader edge test shows. The second bit stays clear here because the writer does not emit
        // that element.
        jc->Source[0].flags = 0x1;
        // Inside the token itself, 0x1 says that Type is given as well. A token without a Type
        // reads back with flags 0.
        jc->Source[0].SourceToken.flags = 0x1;
        SET(jc->Source[0].SourceToken.Token, "PROFILE_000");
        SET(jc->Source[0].SourceToken.Type, "http://www.onvif.org/ver10/schema/Profile");
        jc->Source[0].sizeTracks = 2;
        SET(jc->Source[0].Tracks[0].SourceTag, "V");
        SET(jc->Source[0].Tracks[0].Destination, "VIDEO001");
        SET(jc->Source[0].Tracks[1].SourceTag, "A");
        SET(jc->Source[0].Tracks[1].Destination, "AUDIO001");
        jc->Source[1].sizeTracks = 1;       // no SourceToken: only its tracks
        SET(jc->Source[1].Tracks[0].SourceTag, "M");
        SET(jc->Source[1].Tracks[0].Destination, "META001");

        SET(state.RecordingToken, "REC&1");
        SET(state.State, "Active");
        state.sizeSources = 1;
        state.Sources[0].flags = 0x1;
        SET(state.Sources[0].Token, "PROFILE_000");
        SET(state.Sources[0].Type, "Profile");
        SET(state.Sources[0].State, "Active");
        state.Sources[0].sizeTrack = 1;
        state.Sources[0].Track[0].flags = 0x1;
        SET(state.Sources[0].Track[0].SourceTag, "V");
        SET(state.Sources[0].Track[0].Destination, "VIDEO001");
        SET(state.Sources[0].Track[0].Error, "disk <full>");
        SET(state.Sources[0].Track[0].State, "Error");

        options.JobFlags = 0x3;
        options.Spare = 2;
        SET(options.CompatibleSources, "PROFILE_000 PROFILE_001");
        // Four bits for the four spare counts set below, which the text test expects as four
        // attributes of one Track element.
        options.TrackFlags = 0xF;
        options.SpareTotal = 4;
        options.SpareVideo = 1;
        options.SpareAudio = 2;
        options.SpareMetadata = 1;

        SET(export_result.OperationToken, "OP1");
        export_result.sizeFileNames = 2;
        SET(export_result.FileNames[0], "a&b.mp4");
        SET(export_result.FileNames[1], "c.mp4");
        export_state.Progress = 0.5f;
        export_state.sizeFileProgress = 2;
        SET(export_state.FileProgress[0].FileName, "a&b.mp4");
        export_state.FileProgress[0].Progress = 1.0f;
        SET(export_state.FileProgress[1].FileName, "c.mp4");
        export_state.FileProgress[1].Progress = 0.25f;

        SET(track_req.RecordingToken, "REC&1");
        // Names the second track in the list, so a lookup has to walk past the head to find it.
        SET(track_req.TrackToken, "META001");
    }
};

// Records for the search replies: recording information, a summary, media attributes and one page
// for each kind of result. The pages and nodes hold pointers to other members, so an instance must
// stay where it was built. The constructor also copies g_holder, so load_fixture() has to run
// first; sf() takes care of both.
struct search_fixture {
    onvif_RecordingInformation info{};
    onvif_RecordingSummary summary{};
    onvif_MediaAttributes attrs[2]{};
    onvif_MediaAttributesList attr_list{};
    onvif_RecordingSearchResultNode rec_nodes[2]{};
    onvif_RecordingSearchResults rec_page{};
    onvif_RecordingSearchResults empty_page{};
    onvif_FindEventResultNode event_node{};
    onvif_EventSearchResults event_page{};
    onvif_FindMetadataResultNode meta_node{};
    onvif_MetadataSearchResults meta_page{};
    onvif_FindPTZPositionResultNode ptz_nodes[2]{};
    onvif_PTZPositionSearchResults ptz_page{};
    int64_t endpoint = 1700000000;
    int state = SearchState_Searching;

    search_fixture()
    {
        info.flags = 0x3;
        SET(info.RecordingToken, "REC&1");
        SET(info.Source.SourceId, "urn:src&1");
        SET(info.Source.Name, "Desk <main>");
        info.EarliestRecording = 1600000000;
        info.LatestRecording = 1700000000;
        SET(info.Content, "Screen");
        info.sizeTrack = 2;
        SET(info.Track[0].TrackToken, "VIDEO001");
        info.Track[0].TrackType = TrackType_Video;
        info.Track[0].DataFrom = 1600000000;
        info.Track[0].DataTo = 1700000000;
        SET(info.Track[1].TrackToken, "AUDIO001");
        info.Track[1].TrackType = TrackType_Audio;
        info.RecordingStatus = 1;

        // Filled by position: first and last data times, then the number of recordings. 1600000000
        // is 2020-09-13T12:26:40Z, the text the summary test looks for.
        summary = {1600000000, 1700000000, 3};

        SET(attrs[0].RecordingToken, "REC&1");
        attrs[0].sizeTrackAttributes = 3;
        // Each of the three entries sets a different bit and fills the matching part: 0x1 for
        // video, 0x2 for audio and 0x4 for metadata. One MediaAttributes record thereby takes the
        // writer through all three forms.
        onvif_TrackAttributes *t = attrs[0].TrackAttributes;
        t[0].flags = 0x1;
        SET(t[0].TrackInformation.TrackToken, "VIDEO001");
        // This initialiser and the audio one below follow the declaration order of the struct, so
        // reordering its fields would shift the values without an error wherever the types still
        // convert.
        t[0].VideoAttributes = {0x1, 4000, 1920, 1080, 2, 25.0f};
        t[1].flags = 0x2;
        SET(t[1].TrackInformation.TrackToken, "AUDIO001");
        t[1].TrackInformation.TrackType = TrackType_Audio;
        t[1].AudioAttributes = {0x1, 64, 2, 48};
        t[2].flags = 0x4;
        t[2].TrackInformation.TrackType = TrackType_Metadata;
        t[2].MetadataAttributes.flags = 0x1;
        t[2].MetadataAttributes.CanContainPTZ = 1;
        SET(t[2].MetadataAttributes.PtzSpaces, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace");
        attrs[0].From = 1600000000;
        attrs[0].Until = 1700000000;
        // The second entry has a token and nothing else, which covers a recording with no track
        // attributes and zero times.
        SET(attrs[1].RecordingToken, "REC2");
        attr_list = {2, attrs};

        // Both nodes copy info, so it has to be filled before this point. Two nodes make the
        // writer follow the next pointer.
        rec_nodes[0].RecordingInformation = info;
        rec_nodes[1].RecordingInformation = info;
        rec_nodes[0].next = &rec_nodes[1];
        rec_page = {SearchState_Searching, &rec_nodes[0]};
        // A finished search with no hits: the null list must still give a valid reply, and the
        // text test compares that reply in full.
        empty_page = {SearchState_Completed, nullptr};

        SET(event_node.RecordingToken, "REC&1");
        SET(event_node.TrackToken, "META001");
        event_node.Time = 1650000000;
        // Copies the notification as it is now. A later change to g_holder does not alter this
        // node.
        event_node.Event = g_holder;
        event_node.StartStateEvent = 1;
        event_page = {SearchState_Completed, &event_node};

        SET(meta_node.RecordingToken, "REC&1");
        SET(meta_node.TrackToken, "META001");
        meta_node.Time = 1650000000;
        meta_page = {SearchState_Searching, &meta_node};

        SET(ptz_nodes[0].RecordingToken, "REC&1");
        // In a position, 0x1 stands for PanTilt and 0x2 for Zoom, so this node has both and the
        // next one only the second.
        ptz_nodes[0].Position.flags = 0x3;
        ptz_nodes[0].Position.PanTilt.x = 0.5f;
        ptz_nodes[0].Position.PanTilt.y = -0.5f;
        ptz_nodes[0].Position.Zoom.x = 0.2f;
        ptz_nodes[1].Position.flags = 0x2;  // a Zoom alone
        ptz_nodes[1].Position.Zoom.x = 1.0f;
        ptz_nodes[0].next = &ptz_nodes[1];
        // 7 is used here as a state without a name of its own; the text test expects the writer to
        // report it as Queued.
        ptz_page = {7, &ptz_nodes[0]};
    }
};

// Built on first use and shared by all tests in the process, so a test that needs different values
// changes a copy.
recording_fixture &rf()
{
    static recording_fixture f;
    return f;
}

search_fixture &sf()
{
    // Runs on each call, but what matters is that it comes before the first construction of f,
    // which copies g_holder.
    load_fixture();
    static search_fixture f;
    return f;
}

// Installs the fixture recording as the model's only recording.
struct with_recordings {
    // Stores the pointer without taking ownership, so the recording must outlive this object. The
    // destructor also runs when an ASSERT leaves the test early, so the next test starts with an
    // empty list. It sets null rather than the former value, so two of these must not be nested.
    explicit with_recordings(onvif_Recording *head) { g_onvif_cfg.Recordings = head; }
    ~with_recordings() { g_onvif_cfg.Recordings = nullptr; }
};

// The table of writers under test, each with an argument that fills its output. The frag entries
// are writers that emit inner content from a record; the rly entries build a response and are
// called with the codec context. The cases keep pointers into the static fixtures, which therefore
// remain valid after this function returns. The two entries that look up "REC&1" in the model need
// with_recordings in force when they run.
std::vector<writer_case> writers()
{
    recording_fixture &r = rf();
    search_fixture &s = sf();
    return {
        frag("RecordingTargetConfiguration", build_tt_RecordingTargetConfiguration, &r.cfg.Target),
        frag("RecordingConfiguration", build_tt_RecordingConfiguration, &r.cfg),
        frag("GetRecordingsResponseItem", build_tt_GetRecordingsResponseItem, &r.rec),
        frag("RecordingJobConfiguration", build_tt_RecordingJobConfiguration, &r.job.JobConfiguration),
        frag("GetRecordingJobsResponseItem", build_tt_GetRecordingJobsResponseItem, &r.job),
        frag("RecordingJobStateInformation", build_tt_RecordingJobStateInformation, &r.state),
        frag("ArrayOfFileProgress", build_tt_ArrayOfFileProgress, &r.export_state),
        rly("CreateRecording", build_trc_CreateRecording_rly, "REC&1"),
        rly("GetRecordingConfiguration", build_trc_GetRecordingConfiguration_rly, "REC&1"),
        rly("CreateTrack", build_trc_CreateTrack_rly, "TRK<1>"),
        rly("GetTrackConfiguration", build_trc_GetTrackConfiguration_rly, &r.track_req),
        rly("CreateRecordingJob", build_trc_CreateRecordingJob_rly, &r.job),
        rly("SetRecordingJobConfiguration", build_trc_SetRecordingJobConfiguration_rly, &r.job),
        rly("GetRecordingJobState", build_trc_GetRecordingJobState_rly, &r.state),
        rly("GetRecordingOptions", build_trc_GetRecordingOptions_rly, &r.options),
        rly("ExportRecordedData", build_trc_ExportRecordedData_rly, &r.export_result),
        rly("StopExportRecordedData", build_trc_StopExportRecordedData_rly, &r.export_state),
        rly("GetExportRecordedDataState", build_trc_GetExportRecordedDataState_rly, &r.export_state),
        rly("GetReplayUri", build_trp_GetReplayUri_rly, "rtsp://192.0.2.1/replay?a=1&b=2"),
        rly("GetReplayConfiguration", build_trp_GetReplayConfiguration_rly, &r.timeout),
        rly("DeleteRecording", build_trc_DeleteRecording_rly, nullptr),
        rly("SetRecordingConfiguration", build_trc_SetRecordingConfiguration_rly, nullptr),
        rly("DeleteTrack", build_trc_DeleteTrack_rly, nullptr),
        rly("SetTrackConfiguration", build_trc_SetTrackConfiguration_rly, nullptr),
        rly("DeleteRecordingJob", build_trc_DeleteRecordingJob_rly, nullptr),
        rly("SetRecordingJobMode", build_trc_SetRecordingJobMode_rly, nullptr),
        rly("SetReplayConfiguration", build_trp_SetReplayConfiguration_rly, nullptr),
        frag("TrackInformation", build_tt_TrackInformation, &s.info.Track[0]),
        frag("RecordingInformation", build_tt_RecordingInformation, &s.info),
        frag("TrackAttributes", build_tt_TrackAttributes, &s.attrs[0].TrackAttributes[0]),
        frag("MediaAttributes", build_tt_MediaAttributes, &s.attrs[0]),
        rly("GetRecordingInformation", build_tse_GetRecordingInformation_rly, &s.info),
        rly("GetRecordingSummary", build_tse_GetRecordingSummary_rly, &s.summary),
        rly("GetMediaAttributes", build_tse_GetMediaAttributes_rly, &s.attr_list),
        rly("FindRecordings", build_tse_FindRecordings_rly, "SEARCH&1"),
        rly("FindEvents", build_tse_FindEvents_rly, "SEARCH&1"),
        rly("FindMetadata", build_tse_FindMetadata_rly, "SEARCH&1"),
        rly("FindPTZPosition", build_tse_FindPTZPosition_rly, "SEARCH&1"),
        rly("GetRecordingSearchResults", build_tse_GetRecordingSearchResults_rly, &s.rec_page),
        rly("GetRecordingSearchResults(empty)", build_tse_GetRecordingSearchResults_rly, &s.empty_page),
        rly("GetEventSearchResults", build_tse_GetEventSearchResults_rly, &s.event_page),
        rly("GetMetadataSearchResults", build_tse_GetMetadataSearchResults_rly, &s.meta_page),
        rly("GetPTZPositionSearchResults", build_tse_GetPTZPositionSearchResults_rly, &s.ptz_page),
        rly("EndSearch", build_tse_EndSearch_rly, &s.endpoint),
        rly("GetSearchState", build_tse_GetSearchState_rly, &s.state),
    };
}

} // namespace

TEST(SchemaRecordingSearch, EveryWriterIsWellFormedAndBounded)
{
    // Must be in place before the cases run: GetRecordingConfiguration and GetTrackConfiguration
    // answer ONVIF_ERR_NoRecording while the model has no recordings.
    with_recordings installed(&rf().rec);
    check_writers(writers());
}

TEST(SchemaRecordingSearch, WrittenTextsMatchWhatClientsExpect)
{
    with_recordings installed(&rf().rec);
    search_fixture &s = sf();
    std::string ptz = write(rly("", build_tse_GetPTZPositionSearchResults_rly, &s.ptz_page));
    // The page carries state 7, and the reply has to show a state that clients know.
    EXPECT_NE(ptz.find("<tt:SearchState>Queued</tt:SearchState>"), std::string::npos);
    // The second node has only the Zoom bit, so its Position must hold no PanTilt at all, not one
    // with zeros. A whole number is still printed with a decimal, as "1.0".
    EXPECT_NE(ptz.find("<tt:Position><tt:Zoom x=\"1.0\" space=\"http://www.onvif.org/ver10/tptz/ZoomSpaces/"
                       "PositionGenericSpace\" /></tt:Position>"),
              std::string::npos)
        << ptz;
    EXPECT_NE(ptz.find("<tt:PanTilt x=\"0.5\" y=\"-0.5\" space="), std::string::npos);

    // Compared as a whole, so that a stray empty result element in the list would be noticed.
    EXPECT_EQ(write(rly("", build_tse_GetRecordingSearchResults_rly, &s.empty_page)),
              "<tse:GetRecordingSearchResultsResponse><tse:ResultList><tt:SearchState>Completed</tt:SearchState>"
              "</tse:ResultList></tse:GetRecordingSearchResultsResponse>");

    // Times are UTC whatever the host's zone.
    setenv("TZ", "America/New_York", 1);
    // The C library picks up a changed TZ for its local time functions here. New York is four
    // hours behind UTC on that September day, so a writer using local time would print 08:26:40
    // instead of 12:26:40.
    tzset();
    std::string summary = write(rly("", build_tse_GetRecordingSummary_rly, &s.summary));
    // TZ belongs to the whole process, so it is cleared right after the one write that needs it.
    unsetenv("TZ");
    tzset();
    EXPECT_NE(summary.find("<tt:DataFrom>2020-09-13T12:26:40Z</tt:DataFrom>"), std::string::npos) << summary;

    std::string job = write(frag("", build_tt_RecordingJobConfiguration, &rf().job.JobConfiguration));
    // The second source has no SourceToken, so Tracks must follow directly after the opening tag.
    // The line breaks are part of the expected text.
    EXPECT_NE(job.find("<tt:Source>\r\n<tt:Tracks>\r\n<tt:SourceTag>M</tt:SourceTag>"), std::string::npos) << job;

    std::string target = write(frag("", build_tt_RecordingTargetConfiguration, &rf().cfg.Target));
    EXPECT_NE(target.find("<tt:SpanDuration>PT4000000000S</tt:SpanDuration>"), std::string::npos);
    // Mode is an attribute of Encryption, while the other fields do not belong in the opening tag;
    // the closing bracket in the expected text checks that.
    EXPECT_NE(target.find("<tt:Encryption Mode=\"CENC\">\r\n"), std::string::npos);

    std::string options = write(rly("", build_trc_GetRecordingOptions_rly, &rf().options));
    EXPECT_NE(options.find("<trc:Track SpareTotal=\"4\" SpareVideo=\"1\" SpareAudio=\"2\" SpareMetadata=\"1\">"),
              std::string::npos)
        << options;
}

TEST(SchemaRecordingSearch, RecordingReadersRestoreWhatWritersWrote)
{
    recording_fixture &r = rf();
    // Configuration: the target is not read back.
    onvif_RecordingConfiguration cfg{};
    // The writer emits only the children, while the reader is given their parent element, so the
    // fragment is wrapped first. The recording and job checks below do the same.
    std::string x = "<tt:RecordingConfiguration>" + write(frag("", build_tt_RecordingConfiguration, &r.cfg)) +
                    "</tt:RecordingConfiguration>";
    ASSERT_EQ(read_back(x, parse_tt_RecordingConfiguration, &cfg), 0);
    // The expected record is the fixture minus what the reader leaves out: the target is zeroed
    // and only the 0x1 bit remains in flags.
    onvif_RecordingConfiguration want = r.cfg;
    want.flags = 0x1;
    memset(&want.Target, 0, sizeof(want.Target));
    // A byte comparison also covers what follows the end of each string, so the reader must leave
    // the unused rest of its text fields at zero.
    EXPECT_EQ(memcmp(&cfg, &want, sizeof(cfg)), 0);

    // A recording with its track list.
    onvif_Recording rec{};
    x = "<tt:Recording>" + write(frag("", build_tt_GetRecordingsResponseItem, &r.rec)) + "</tt:Recording>";
    // This reader also needs the codec context, so the lambda supplies it and leaves the two
    // arguments read_back passes. The unary plus below turns it into a plain function pointer.
    auto read_item = [](XML_NODE *n, onvif_Recording *p) { return parse_tt_GetRecordingsResponseItem(codec_ctx(), n, p); };
    ASSERT_EQ(read_back(x, +read_item, &rec), 0);
    EXPECT_STREQ(rec.RecordingToken, r.rec.RecordingToken);
    int n = 0;
    // Runs while either list has a node, so lists of different length meet the ASSERT below with
    // one null pointer before it is dereferenced. Stopping at the shorter list would hide the
    // difference.
    for (onvif_Track *t = rec.Tracks, *w = r.rec.Tracks; t || w; t = t->next, w = w->next, n++) {
        ASSERT_TRUE(t && w);
        EXPECT_STREQ(t->TrackToken, w->TrackToken);
        EXPECT_EQ(memcmp(&t->Configuration, &w->Configuration, sizeof(t->Configuration)), 0);
    }
    // Without this count, two empty lists would also pass the loop.
    EXPECT_EQ(n, 2);
    // The reader allocates the track nodes and the caller owns them. The next pointer is saved
    // first because the node is gone after free.
    for (onvif_Track *t = rec.Tracks; t;) {
        onvif_Track *next = t->next;
        free(t);
        t = next;
    }

    // A job configuration (AutoCreateReceiver is not written).
    onvif_RecordingJobConfiguration job{};
    x = "<tt:JobConfiguration>" + write(frag("", build_tt_RecordingJobConfiguration, &r.job.JobConfiguration)) +
        "</tt:JobConfiguration>";
    ASSERT_EQ(read_back(x, parse_tt_RecordingJobConfiguration, &job), 0);
    // The fixture never sets AutoCreateReceiver or its bit, so leaving it out of the XML causes no
    // difference in the comparison.
    onvif_RecordingJobConfiguration want_job = r.job.JobConfiguration;
    memset(want_job.ScheduleToken, 0, sizeof(want_job.ScheduleToken));   // read by the caller
    EXPECT_EQ(memcmp(&job, &want_job, sizeof(job)), 0);
}

TEST(SchemaRecordingSearch, RecordingReaderEdges)
{
    // Track type names match in any letter case, as "audio" and "EXTENDED" show. A name that is
    // not known gives ONVIF_ERR_BadConfiguration and a type of -1.
    struct {
        const char *xml;
        int result;
        int type;
    } tracks[] = {
        {"<C><TrackType>audio</TrackType><Description>d</Description></C>", 0, TrackType_Audio},
        {"<C><TrackType>EXTENDED</TrackType></C>", 0, TrackType_Extended},
        {"<C><TrackType>Audio2</TrackType><Description>d</Description></C>", ONVIF_ERR_BadConfiguration, -1},
    };
    for (auto &c : tracks) {
        onvif_TrackConfiguration t{};
        EXPECT_EQ(read_back(c.xml, parse_tt_TrackConfiguration, &t), c.result) << c.xml;
        EXPECT_EQ(t.TrackType, c.type) << c.xml;
        // The failing row does contain a Description; it must stay empty because the reader gives
        // up at the track type.
        if (c.result) {
            EXPECT_STREQ(t.Description, "");
        }
    }

    onvif_RecordingConfiguration cfg{};
    // PT1H is stored as 3600 seconds and written back as PT3600S, so the value survives a round
    // trip although its text changes.
    read_back("<R><MaximumRetentionTime>PT1H</MaximumRetentionTime></R>", parse_tt_RecordingConfiguration, &cfg);
    EXPECT_EQ(cfg.flags, 0x1u);
    EXPECT_EQ(cfg.MaximumRetentionTime, 3600);
    EXPECT_NE(write(frag("", build_tt_RecordingConfiguration, &cfg))
                  .find("<tt:MaximumRetentionTime>PT3600S</tt:MaximumRetentionTime>"),
              std::string::npos);
    // Reset so that the flag and value of the previous read cannot show up in the next check.
    cfg = {};
    read_back("<R><MaximumRetentionTime>1 hour</MaximumRetentionTime></R>", parse_tt_RecordingConfiguration, &cfg);
    // A duration that does not convert leaves the bit clear, so the field counts as absent. The
    // search readers treat their fields differently, see SearchRequestReaders.
    EXPECT_EQ(cfg.flags, 0u);

    std::string six = "<J>";
    // Six sources against room for five: S0 to S4 are kept, S5 is dropped, and the count stays at
    // 5 without an error from the array's end.
    for (int i = 0; i < 6; i++)
        six += "<Source><SourceToken><Token>S" + std::to_string(i) + "</Token></SourceToken>"
               "<AutoCreateReceiver>TRUE</AutoCreateReceiver></Source>";
    six += "</J>";
    onvif_RecordingJobConfiguration job{};
    read_back(six, parse_tt_RecordingJobConfiguration, &job);
    EXPECT_EQ(job.sizeSource, 5);
    EXPECT_STREQ(job.Source[4].SourceToken.Token, "S4");
    // Both SourceToken (0x1) and AutoCreateReceiver (0x2) were present. The token has no Type, so
    // its own flags are 0, and "TRUE" in capitals is read as 1.
    EXPECT_EQ(job.Source[0].flags, 0x3u);
    EXPECT_EQ(job.Source[0].SourceToken.flags, 0u);
    EXPECT_EQ(job.Source[0].AutoCreateReceiver, 1);

    onvif_ExportRecordedData ex{};
    read_back("<E><StartPoint>2020-01-01T00:00:00Z</StartPoint><EndPoint>2020-01-02T00:00:00Z</EndPoint>"
              "<SearchScope><IncludedSources><Token>P&amp;1</Token></IncludedSources>"
              "<IncludedRecordings>R1</IncludedRecordings><IncludedRecordings>R2</IncludedRecordings></SearchScope>"
              "<FileFormat>MP4</FileFormat><StorageDestination><StorageToken>ST</StorageToken>"
              "<RelativePath>a/b</RelativePath></StorageDestination></E>",
              parse_trc_ExportRecordedData, &ex);
    // Midnight to midnight on the next day is 86400 seconds, which checks both times without
    // spelling out their absolute values.
    EXPECT_EQ(ex.EndPoint - ex.StartPoint, 86400);
    EXPECT_EQ(ex.SearchScope.sizeIncludedSources, 1);
    EXPECT_EQ(ex.SearchScope.IncludedSources[0].flags, 0u);
    // The entity in the XML arrives decoded, as a plain ampersand.
    EXPECT_STREQ(ex.SearchScope.IncludedSources[0].Token, "P&1");
    EXPECT_EQ(ex.SearchScope.sizeIncludedRecordings, 2);
    EXPECT_STREQ(ex.SearchScope.IncludedRecordings[1], "R2");
    EXPECT_STREQ(ex.RelativePath, "a/b");
}

TEST(SchemaRecordingSearch, RecordingAndTrackLookups)
{
    recording_fixture &r = rf();
    char buf[8192];
    // A copy, because the token is changed further down and the fixture is shared with the other
    // tests.
    onvif_GetTrackConfiguration req = r.track_req;
    // With nothing installed, even the empty token finds no recording, and the track lookup fails
    // at the recording before it gets to the track.
    EXPECT_EQ(build_trc_GetRecordingConfiguration_rly(codec_ctx(), buf, sizeof(buf), ""), ONVIF_ERR_NoRecording);
    EXPECT_EQ(build_trc_GetTrackConfiguration_rly(codec_ctx(), buf, sizeof(buf), &req), ONVIF_ERR_NoRecording);

    with_recordings installed(&r.rec);
    // An empty or null token is accepted and answered with the installed recording. A token that
    // is given must match exactly, including case, as "rec&1" shows.
    EXPECT_GT(build_trc_GetRecordingConfiguration_rly(codec_ctx(), buf, sizeof(buf), ""), 0);
    EXPECT_GT(build_trc_GetRecordingConfiguration_rly(codec_ctx(), buf, sizeof(buf), nullptr), 0);
    EXPECT_EQ(build_trc_GetRecordingConfiguration_rly(codec_ctx(), buf, sizeof(buf), "rec&1"), ONVIF_ERR_NoRecording);
    int n = build_trc_GetTrackConfiguration_rly(codec_ctx(), buf, sizeof(buf), &req);
    ASSERT_GT(n, 0);
    // META001 is the second track, so finding its type in the reply shows that the lookup did not
    // stop at the head of the list.
    EXPECT_NE(std::string(buf, n).find("<tt:TrackType>Metadata</tt:TrackType>"), std::string::npos);
    // The recording token still matches, so the error now concerns the track: track tokens are
    // case-sensitive too.
    SET(req.TrackToken, "meta001");
    EXPECT_EQ(build_trc_GetTrackConfiguration_rly(codec_ctx(), buf, sizeof(buf), &req), ONVIF_ERR_NoTrack);
}

TEST(SchemaRecordingSearch, SearchRequestReaders)
{
    onvif_FindPTZPosition p{};
    read_back("<FindPTZPosition><StartPoint>2020-01-01T00:00:00Z</StartPoint>"
              "<Scope><IncludedSources Type=\"Profile\"><Token>P1</Token></IncludedSources></Scope>"
              "<SearchFilter><MinPosition><PanTilt x=\"-1\" y=\"-0.5\"/></MinPosition>"
              "<MaxPosition><Zoom x=\"1\"/></MaxPosition><EnterOrExit>true</EnterOrExit></SearchFilter>"
              "<MaxMatches>10</MaxMatches><KeepAliveTime>PT10S</KeepAliveTime></FindPTZPosition>",
              parse_tse_FindPTZPosition, &p);
    // MaxMatches is 0x2 and KeepAliveTime 0x4, which makes 0x6. EndPoint would add 0x1 but is not
    // in the request, and StartPoint has no bit of its own.
    EXPECT_EQ(p.flags, 0x6u);
    EXPECT_EQ(p.StartPoint, 1577836800);
    EXPECT_EQ(p.Scope.IncludedSources[0].flags, 0x1u);
    EXPECT_STREQ(p.Scope.IncludedSources[0].Type, "Profile");
    // The lower bound gives only PanTilt (0x1) and the upper one only Zoom (0x2), so each position
    // keeps its own record of what was sent.
    EXPECT_EQ(p.MinPosition.flags, 0x1u);
    EXPECT_FLOAT_EQ(p.MinPosition.PanTilt.y, -0.5f);
    EXPECT_EQ(p.MaxPosition.flags, 0x2u);
    EXPECT_EQ(p.EnterOrExit, 1);
    EXPECT_EQ(p.MaxMatches, 10);
    EXPECT_EQ(p.KeepAliveTime, 10);

    // Presence follows the text, not the conversion.
    onvif_FindEvents e{};
    read_back("<FindEvents><EndPoint>soon</EndPoint><IncludeStartState>TRUE</IncludeStartState>"
              "<KeepAliveTime>ten</KeepAliveTime></FindEvents>",
              parse_tse_FindEvents, &e);
    // EndPoint (0x1) and KeepAliveTime (0x4) are both marked as present although neither "soon"
    // nor "ten" converts. A caller therefore cannot take a set bit as proof of a usable value.
    EXPECT_EQ(e.flags, 0x5u);
    EXPECT_EQ(e.IncludeStartState, 1);

    onvif_FindMetadata m{};
    read_back("<FindMetadata><EndPoint>2020-01-01T00:00:00Z</EndPoint><MetadataFilter>"
              "<MetadataStreamFilter>boolean(//Object)</MetadataStreamFilter></MetadataFilter></FindMetadata>",
              parse_tse_FindMetadata, &m);
    // Only EndPoint has a bit here. The filter text is stored without one, so it is recognised by
    // its content.
    EXPECT_EQ(m.flags, 0x1u);
    EXPECT_EQ(m.EndPoint, 1577836800);
    EXPECT_STREQ(m.MetadataStreamFilter, "boolean(//Object)");
}
