// The recording, search and replay services of one running ozsvc on its
// default model (RecordingToken_1 with the tracks VIDEO001, AUDIO001 and
// META001 over the last hour; RecordingJobToken_1 Active at priority 1;
// the profiles ProfileToken_1 and ProfileToken_2): tables of requests with
// XPath expectations over curl and xmllint, search pages and the expiry of
// a session by the one-second tick, the job state events through a pull
// point, the npm onvif client, and the replay address played by ffprobe
// and GStreamer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oz_onvif_env.h"
#include "oz_test.h"
#include "oz_time.h"
#include "soap_fixture.h"

using namespace soaptest;
using namespace std::chrono_literals;

namespace {

const char k_trc_ns[] = "http://www.onvif.org/ver10/recording/wsdl";
const char k_tse_ns[] = "http://www.onvif.org/ver10/search/wsdl";
const char k_trp_ns[] = "http://www.onvif.org/ver10/replay/wsdl";

struct service {
    const char *path, *prefix, *ns;
};
const service trc{"/onvif/recording_service", "trc", k_trc_ns};
const service tse{"/onvif/search_service", "tse", k_tse_ns};
const service trp{"/onvif/replay_service", "trp", k_trp_ns};

std::string local(const std::string &name) { return "//*[local-name()='" + name + "']"; }

class SoapRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rtsp_port_ = oztest::free_port();
        std::random_device rd;
        int udp_base = 30000 + (int)(rd() % 3000) * 8;
        std::string cfg = on_loopback(k_open_cfg);
        cfg.insert(cfg.find("<network>"), "<event><simulate_enable>0</simulate_enable></event>\n  ");
        dev_ = new Device(cfg, "<config><serverip>127.0.0.1</serverip><rtsp_port>" + std::to_string(rtsp_port_) +
                                   "</rtsp_port><udp_base_port>" + std::to_string(udp_base) +
                                   "</udp_base_port><need_auth>0</need_auth></config>\n");
    }
    static void TearDownTestSuite()
    {
        delete dev_;
        dev_ = nullptr;
    }
    void SetUp() override
    {
        if (!oztest::have_program("curl") || !oztest::have_program("xmllint"))
            GTEST_SKIP() << "curl or xmllint missing";
        ASSERT_TRUE(oztest::wait_for_port(dev_->port)) << dev_->svc.output();
    }

    static std::string call(const service &s, const std::string &op, const std::string &children = "")
    {
        std::string p(s.prefix);
        return body_of(post(*dev_, s.path,
                            envelope("<" + p + ":" + op + " xmlns:" + p + "=\"" + s.ns + "\">" + children + "</" +
                                     p + ":" + op + ">")));
    }
    static std::string subcode(const std::string &xml)
    {
        return xpath(xml, "string(" + local("Subcode") + "/*[local-name()='Subcode']/*[local-name()='Value'])");
    }
    static std::string value(const std::string &xml, const std::string &expr) { return xpath(xml, expr); }

    // One row: the request, then either the fault's second Subcode or an
    // XPath expression with the value it must give.
    struct row {
        const service *svc;
        const char *op;
        std::string children;
        std::string fault = {};   // "" success
        std::string expr = {};    // "" nothing more to check
        std::string want = {};
    };
    static void expect_rows(const std::vector<row> &rows)
    {
        for (const auto &r : rows) {
            std::string xml = call(*r.svc, r.op, r.children);
            EXPECT_EQ(subcode(xml), r.fault) << r.op << " " << r.children << "\n" << xml;
            if (!r.expr.empty()) {
                EXPECT_EQ(value(xml, r.expr), r.want) << r.op << " " << r.children << "\n" << xml;
            }
        }
    }

    static std::string token_of(const std::string &xml, const char *elem) { return value(xml, "string(" + local(elem) + ")"); }

    static Device *dev_;
    static int rtsp_port_;
};

Device *SoapRecording::dev_ = nullptr;
int SoapRecording::rtsp_port_ = 0;

std::string el(const char *prefix, const char *name, const std::string &v)
{
    std::string t = std::string(prefix) + ":" + name;
    return "<" + t + ">" + v + "</" + t + ">";
}

std::string track_cfg(const char *type)
{
    return "<trc:TrackConfiguration><tt:TrackType>" + std::string(type) +
           "</tt:TrackType><tt:Description>d</tt:Description></trc:TrackConfiguration>";
}

std::string job_cfg(const std::string &rec, const char *mode, int priority, const std::string &source = "")
{
    return "<trc:JobConfiguration><tt:RecordingToken>" + rec + "</tt:RecordingToken><tt:Mode>" + mode +
           "</tt:Mode><tt:Priority>" + std::to_string(priority) + "</tt:Priority>" + source +
           "</trc:JobConfiguration>";
}

const std::string k_recording_cfg =
    "<trc:RecordingConfiguration><tt:Source><tt:SourceId>s</tt:SourceId><tt:Name>n</tt:Name>"
    "<tt:Location>l</tt:Location><tt:Description>d</tt:Description><tt:Address>a</tt:Address></tt:Source>"
    "<tt:Content>made here</tt:Content><tt:MaximumRetentionTime>PT1H</tt:MaximumRetentionTime>"
    "</trc:RecordingConfiguration>";

} // namespace

// What the default model answers, and the faults of tokens and bodies that
// name nothing; tracks are limited to the spares GetRecordingOptions reports.
TEST_F(SoapRecording, DefaultModelAnswersAndFaults)
{
    const std::string r1 = el("trc", "RecordingToken", "RecordingToken_1");
    const std::string j1 = el("trc", "JobToken", "RecordingJobToken_1");
    expect_rows({
        {&trc, "GetServiceCapabilities", "", "", "count(" + local("Capabilities") + ")", "1"},
        {&tse, "GetServiceCapabilities", "", "", "count(" + local("Capabilities") + ")", "1"},
        {&trp, "GetServiceCapabilities", "", "", "count(" + local("Capabilities") + ")", "1"},
        {&trc, "GetRecordingOptions", "<trc:RecordingToken/>", "", "string(" + local("Job") + "/@CompatibleSources)",
         "ProfileToken_1 ProfileToken_2 "},
        {&trc, "GetRecordingOptions", r1, "",
         "concat(" + local("Job") + "/@Spare,'/'," + local("Track") + "/@SpareTotal,'/'," + local("Track") +
             "/@SpareVideo,'/'," + local("Track") + "/@SpareAudio,'/'," + local("Track") + "/@SpareMetadata)",
         "2/2/1/1/0"},
        {&trc, "GetRecordingOptions", "", "ter:NoRecording"},
        {&trc, "GetRecordingConfiguration", "<trc:RecordingToken></trc:RecordingToken>", "",
         "string(" + local("Content") + ")", "Recording from device"},
        {&trc, "GetRecordingConfiguration", "", "ter:NoRecording"},
        {&trc, "GetRecordingConfiguration", el("trc", "RecordingToken", "nope"), "ter:NoRecording"},
        {&trc, "GetTrackConfiguration", r1 + el("trc", "TrackToken", "META001"), "",
         "string(" + local("TrackType") + ")", "Metadata"},
        {&trc, "GetTrackConfiguration", r1 + el("trc", "TrackToken", "nope"), "ter:NoTrack"},
        {&trc, "GetRecordingJobConfiguration", j1, "",
         "concat(" + local("JobConfiguration") + "/@ScheduleToken,'|'," + local("Mode") + ")", "|Active"},
        {&trc, "GetRecordingJobConfiguration", "", "ter:NoRecordingJob"},
        {&trc, "GetRecordingJobState", j1, "", "string(" + local("State") + "/*[local-name()='State'])", "Active"},
        {&trc, "GetRecordingJobState", el("trc", "JobToken", ""), "ter:NoRecordingJob"},
        {&trc, "SetRecordingJobMode", j1 + el("trc", "Mode", "active"), "ter:BadMode"},
        {&trc, "SetRecordingJobMode", j1 + el("trc", "Mode", "Active"), ""},
        {&trc, "DeleteRecordingJob", el("trc", "JobToken", "nope"), "ter:NoRecordingJob"},
        {&trc, "CreateRecording", "", "ter:BadConfiguration"},
        {&trc, "CreateRecordingJob", job_cfg("nope", "Idle", 1), "ter:NoRecording"},
        {&trc, "SetRecordingJobConfiguration", j1 + job_cfg("nope", "Active", 1), "ter:BadConfiguration"},
        {&trc, "ExportRecordedData", "", "", "string(" + local("OperationToken") + ")", ""},
        {&trc, "StopExportRecordedData", el("trc", "OperationToken", "x"), "", "number(" + local("Progress") + ")",
         "0"},
        {&tse, "GetRecordingSummary", "", "", "string(" + local("NumberRecordings") + ")", "1"},
        {&tse, "GetRecordingInformation", "<tse:RecordingToken/>", "",
         "concat(" + local("RecordingInformation") + "/*[local-name()='RecordingToken'],'/',count(" +
             local("Track") + "))",
         "RecordingToken_1/3"},
        {&tse, "GetRecordingInformation", el("tse", "RecordingToken", "nope"), "ter:InvalidToken"},
        {&tse, "GetMediaAttributes", el("tse", "RecordingTokens", "RecordingToken_1"), "",
         "concat(count(" + local("TrackAttributes") + "),'/',count(" + local("MetadataAttributes") + "))", "3/1"},
        {&tse, "GetMediaAttributes",
         el("tse", "RecordingTokens", "RecordingToken_1") + el("tse", "RecordingTokens", "nope"), "ter:NoRecording"},
        {&tse, "GetMediaAttributes", el("tse", "Time", "1999-01-01T00:00:00Z"), "",
         "count(" + local("MediaAttributes") + ")", "0"},
        {&tse, "GetSearchState", el("tse", "SearchToken", "nope"), "ter:InvalidToken"},
        {&trp, "SetReplayConfiguration",
         "<trp:Configuration><tt:SessionTimeout>PT2M</tt:SessionTimeout></trp:Configuration>", ""},
        {&trp, "GetReplayConfiguration", "", "", "string(" + local("SessionTimeout") + ")", "PT120S"},
        {&trp, "SetReplayConfiguration", "", ""},
        {&trp, "GetReplayConfiguration", "", "", "string(" + local("SessionTimeout") + ")", "PT0S"},
        {&trp, "GetReplayUri", el("trp", "RecordingToken", "nope"), "ter:NoRecording"},
        {&trp, "GetReplayUri",
         "<trp:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>HTTP</tt:Protocol>"
         "</tt:Transport></trp:StreamSetup>",
         "", "substring-before(" + local("Uri") + ",'?')", dev_->base + "/replay"},
        {&trp, "GetReplayUri",
         "<trp:StreamSetup><tt:Stream>RTP-Broadcast</tt:Stream></trp:StreamSetup>", "ter:InvalidStreamSetup"},
    });

    // Tracks: a recording holds one metadata track, two video, two audio
    // and five in all; a TrackType outside the four names is refused.
    expect_rows({
        {&trc, "CreateTrack", r1 + track_cfg("metadata"), "ter:MaxTracks"},
        {&trc, "CreateTrack", r1 + track_cfg("Depth"), "ter:BadConfiguration"},
        {&trc, "CreateTrack", el("trc", "RecordingToken", "nope") + track_cfg("Video"), "ter:NoRecording"},
    });
    std::string made = token_of(call(trc, "CreateTrack", r1 + track_cfg("video")), "TrackToken");
    EXPECT_EQ(made.rfind("TrackToken_", 0), 0u) << made;
    std::string extended = token_of(call(trc, "CreateTrack", r1 + track_cfg("Extended")), "TrackToken");
    EXPECT_EQ(extended.rfind("TrackToken_", 0), 0u) << extended;
    expect_rows({
        {&trc, "CreateTrack", r1 + track_cfg("Audio"), "ter:MaxTracks"},
        {&trc, "GetRecordingOptions", r1, "", "string(" + local("Track") + "/@SpareTotal)", "0"},
        {&trc, "SetTrackConfiguration", r1 + el("trc", "TrackToken", made), ""},
        {&trc, "GetTrackConfiguration", r1 + el("trc", "TrackToken", made), "",
         "concat(" + local("TrackType") + ",'/'," + local("Description") + ")", "Video/"},
        {&trc, "DeleteTrack", r1 + el("trc", "TrackToken", made), ""},
        {&trc, "DeleteTrack", r1 + el("trc", "TrackToken", extended), ""},
        {&trc, "DeleteTrack", r1 + el("trc", "TrackToken", extended), "ter:NoTrack"},
        {&trc, "GetRecordingOptions", r1, "", "string(" + local("Track") + "/@SpareTotal)", "2"},
    });
}

// Recordings and jobs up to the numbers the device announces (5 each), the
// tracks every new recording gets, the Active arbitration by priority and
// the hand-over when the Active job goes.
TEST_F(SoapRecording, RecordingsAndJobsKeepTheirLimitsAndOneActiveJob)
{
    std::string list = call(trc, "GetRecordings");
    int before = std::stoi(value(list, "count(" + local("RecordingItem") + ")"));
    std::vector<std::string> made;
    for (int i = before; i < 5; i++) {
        std::string r = call(trc, "CreateRecording", k_recording_cfg);
        made.push_back(token_of(r, "RecordingToken"));
        ASSERT_EQ(made.back().rfind("RecordingToken_", 0), 0u) << r;
    }
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(subcode(call(trc, "CreateRecording", k_recording_cfg)), "ter:MaxRecordings");
    list = call(trc, "GetRecordings");
    const std::string item = local("RecordingItem") + "[*[local-name()='RecordingToken']='" + made[0] + "']";
    EXPECT_EQ(value(list, "concat(count(" + item + "//*[local-name()='Track']),'/'," + item +
                              "//*[local-name()='Track'][3]/*[local-name()='TrackToken'],'/'," + item +
                              "//*[local-name()='Content'])"),
              "3/META001/made here");

    // A new Active job of lower priority is stored Idle; the profile source
    // of AutoCreateReceiver is filled in; a higher one takes over.
    const std::string autosrc = "<tt:Source><tt:AutoCreateReceiver>true</tt:AutoCreateReceiver></tt:Source>";
    std::string low = call(trc, "CreateRecordingJob", job_cfg(made[0], "Active", -1, autosrc));
    std::string low_token = token_of(low, "JobToken");
    EXPECT_EQ(value(low, "concat(" + local("Mode") + ",'|'," + local("SourceToken") + "/@Type,'|'," +
                             local("SourceToken") + "/*[local-name()='Token'])"),
              "Idle|http://www.onvif.org/ver10/schema/Profile|ProfileToken_1")
        << low;
    std::string high = call(trc, "CreateRecordingJob", job_cfg(made[0], "Active", 50));
    std::string high_token = token_of(high, "JobToken");
    EXPECT_EQ(token_of(high, "Mode"), "Active") << high;
    std::string jobs = call(trc, "GetRecordingJobs");
    EXPECT_EQ(value(jobs, "count(" + local("JobItem") + "[.//*[local-name()='Mode']='Active'])"), "1") << jobs;
    EXPECT_EQ(value(jobs, "count(" + local("JobConfiguration") + "[@ScheduleToken=''])"),
              value(jobs, "count(" + local("JobItem") + ")"));

    int njobs = std::stoi(value(jobs, "count(" + local("JobItem") + ")"));
    std::vector<std::string> extra;
    for (int i = njobs; i < 5; i++)
        extra.push_back(token_of(call(trc, "CreateRecordingJob", job_cfg(made[0], "Idle", 0)), "JobToken"));
    EXPECT_EQ(subcode(call(trc, "CreateRecordingJob", job_cfg(made[0], "Idle", 0))), "ter:MaxRecordingJobs");

    // The Active job goes: the job of highest priority left becomes Active.
    call(trc, "SetRecordingJobMode", el("trc", "JobToken", low_token) + el("trc", "Mode", "Idle"));
    EXPECT_EQ(subcode(call(trc, "DeleteRecordingJob", el("trc", "JobToken", high_token))), "");
    jobs = call(trc, "GetRecordingJobs");
    EXPECT_EQ(value(jobs, "count(" + local("JobItem") + "[.//*[local-name()='Mode']='Active'])"), "1") << jobs;

    for (const auto &j : extra)
        call(trc, "DeleteRecordingJob", el("trc", "JobToken", j));
    call(trc, "DeleteRecordingJob", el("trc", "JobToken", low_token));
    for (const auto &r : made)
        EXPECT_EQ(subcode(call(trc, "DeleteRecording", el("trc", "RecordingToken", r))), "");
    EXPECT_EQ(value(call(trc, "GetRecordings"), "count(" + local("RecordingItem") + ")"), std::to_string(before));
    EXPECT_EQ(subcode(call(trc, "DeleteRecording", el("trc", "RecordingToken", made[0]))), "ter:NoRecording");
}

// Search sessions: pages made from the recordings, the session kinds kept
// apart, EndSearch, the cap on open sessions, and a session with
// KeepAliveTime PT10S ended by the tick with no request in between.
// A session lives KeepAliveTime from its Find on, whatever names it later;
// every session but the PT10S one lives long enough for a slow run (a
// minute on an idle machine, where the test takes seconds), so none ends
// while the test still uses it.
TEST_F(SoapRecording, SearchesPageAndExpire)
{
    const std::string keep_alive =
        el("tse", "KeepAliveTime", "PT" + std::to_string(oztest::scaled_seconds(60s)) + "S");
    auto clock_start = std::chrono::steady_clock::now();
    std::string shortlived = token_of(call(tse, "FindRecordings", el("tse", "KeepAliveTime", "PT10S")), "SearchToken");
    ASSERT_EQ(shortlived.rfind("SearchToken_", 0), 0u);
    EXPECT_EQ(value(call(tse, "GetSearchState", el("tse", "SearchToken", shortlived)), "string(" + local("State") + ")"),
              "Completed");

    const std::string start = el("tse", "StartPoint", "2000-01-01T00:00:00Z");
    auto find_events = [&](const std::string &more) {
        return token_of(call(tse, "FindEvents", start + more + keep_alive), "SearchToken");
    };
    auto events = [&](const std::string &token) {
        return call(tse, "GetEventSearchResults", el("tse", "SearchToken", token));
    };
    const std::string results = "count(" + local("Result") + ")";
    // Forward without the start state: recording and three tracks at the
    // start of the recording with true, then at its end with false.
    std::string fwd = find_events(el("tse", "IncludeStartState", "false"));
    std::string page = events(fwd);
    EXPECT_EQ(value(page, results), "8") << page;
    EXPECT_EQ(value(page, "concat(" + local("SearchState") + ",'|'," + local("Result") +
                              "[1]//*[local-name()='Topic'],'|'," + local("Result") + "[1]//*[@Name='IsRecording']/@Value,'|'," +
                              local("Result") + "[8]//*[@Name='IsDataPresent']/@Value,'|'," + local("Result") +
                              "[2]//*[@Name='Track']/@Value)"),
              "Completed|tns1:RecordingHistory/Recording/State|true|false|VIDEO001");
    EXPECT_EQ(value(events(find_events(el("tse", "IncludeStartState", "true"))), results), "4");
    EXPECT_EQ(value(events(find_events(el("tse", "IncludeStartState", "false") + el("tse", "MaxMatches", "2"))), results),
              "2");
    // Backward (EndPoint before StartPoint): the first value is false.
    std::string back = token_of(call(tse, "FindEvents",
                                     el("tse", "StartPoint", "2100-01-01T00:00:00Z") +
                                         el("tse", "EndPoint", "2000-01-01T00:00:00Z") +
                                         el("tse", "IncludeStartState", "true") + keep_alive),
                                "SearchToken");
    EXPECT_EQ(value(events(back), "concat(count(" + local("Result") + "),'|'," + local("Result") +
                                      "[1]//*[@Name='IsRecording']/@Value)"),
              "8|false");

    // Metadata filters on the track token; PTZ positions at zero.
    auto metadata = [&](const std::string &filter) {
        std::string t = token_of(call(tse, "FindMetadata",
                                      start + "<tse:MetadataFilter><tt:MetadataStreamFilter>" + filter +
                                          "</tt:MetadataStreamFilter></tse:MetadataFilter>" + keep_alive),
                                 "SearchToken");
        std::string p = call(tse, "GetMetadataSearchResults", el("tse", "SearchToken", t));
        call(tse, "EndSearch", el("tse", "SearchToken", t));
        return value(p, "concat(count(" + local("Result") + "),'|'," + local("Result") + "[1]/*[local-name()='TrackToken'])");
    };
    EXPECT_EQ(metadata("boolean(//Track[TrackToken = &quot;META001&quot;])"), "2|META001");
    EXPECT_EQ(metadata("not boolean(//Track[TrackToken = &quot;META001&quot;])"), "0|");
    EXPECT_EQ(metadata("boolean(//Track[TrackToken = &quot;META001&quot;]"), "0|");
    EXPECT_EQ(metadata(""), "2|META001");
    std::string ptz = token_of(call(tse, "FindPTZPosition", start + keep_alive), "SearchToken");
    EXPECT_EQ(value(call(tse, "GetPTZPositionSearchResults", el("tse", "SearchToken", ptz)),
                    "concat(count(" + local("Result") + "),'|'," + local("PanTilt") + "[1]/@x)"),
              "2|0.0");

    // Kinds stay apart; recordings come in pages of MaxResults.
    std::string recordings = token_of(call(tse, "FindRecordings", keep_alive), "SearchToken");
    EXPECT_EQ(subcode(call(tse, "GetRecordingSearchResults", el("tse", "SearchToken", fwd))), "ter:InvalidToken");
    EXPECT_EQ(subcode(call(tse, "GetEventSearchResults", el("tse", "SearchToken", recordings))), "ter:InvalidToken");
    std::string recs = call(tse, "GetRecordingSearchResults",
                            el("tse", "SearchToken", recordings) + el("tse", "MaxResults", "1"));
    EXPECT_EQ(value(recs, "concat(count(" + local("RecordingInformation") + "),'|'," +
                              local("RecordingInformation") + "/*[local-name()='RecordingStatus'])"),
              "1|Initiated")
        << recs;
    EXPECT_EQ(value(call(tse, "GetRecordingSearchResults",
                         el("tse", "SearchToken", recordings) + el("tse", "MaxResults", "0")),
                    "count(" + local("RecordingInformation") + ")"),
              "0");

    // EndSearch: an event search without EndPoint ends at the epoch; a
    // second EndSearch finds nothing.
    EXPECT_EQ(token_of(call(tse, "EndSearch", el("tse", "SearchToken", fwd)), "Endpoint"), "1970-01-01T00:00:00Z");
    EXPECT_EQ(subcode(call(tse, "EndSearch", el("tse", "SearchToken", fwd))), "ter:InvalidToken");

    // At most 16 sessions are open; a Find beyond them is refused with a
    // fault, never with an empty token, and room comes back with EndSearch.
    std::vector<std::string> opened;
    std::string refused;
    for (int i = 0; i < 20 && refused.empty(); i++) {
        std::string r = call(tse, "FindRecordings", keep_alive);
        std::string t = token_of(r, "SearchToken");
        if (t.empty())
            refused = r;
        else
            opened.push_back(t);
    }
    ASSERT_FALSE(refused.empty()) << "no limit on search sessions";
    EXPECT_EQ(fault_of(refused), "s:Receiver|ter:Action||Action Failed");
    for (const auto &t : opened)
        call(tse, "EndSearch", el("tse", "SearchToken", t));
    for (const auto &t : {back, ptz, recordings})
        call(tse, "EndSearch", el("tse", "SearchToken", t));
    EXPECT_EQ(token_of(call(tse, "FindRecordings", el("tse", "KeepAliveTime", "PT1S")), "SearchToken").empty(), false);

    // The PT10S session: no request names it from here on until it is due;
    // then the one-second tick ends it (within 1.5 s on an idle machine),
    // and a request naming it meanwhile does not lengthen it.
    std::this_thread::sleep_until(clock_start + 11500ms);
    oztest::wait_until(
        [&] { return subcode(call(tse, "GetSearchState", el("tse", "SearchToken", shortlived))) == "ter:InvalidToken"; },
        oztest::scaled(3s), 500ms);
    EXPECT_EQ(subcode(call(tse, "GetSearchState", el("tse", "SearchToken", shortlived))), "ter:InvalidToken");
    EXPECT_EQ(subcode(call(tse, "GetRecordingSearchResults", el("tse", "SearchToken", shortlived))),
              "ter:InvalidToken");
}

// The job state events of a recorder's job calls reach a pull point; the
// npm onvif client creates, reads and deletes a job and gets the replay
// address, which ffprobe and GStreamer in its ONVIF mode play.
TEST_F(SoapRecording, NpmClientJobEventsAndReplayPlay)
{
    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    for (const char *p : {"node", "ffmpeg", "ffprobe"})
        if (!oztest::have_program(p))
            GTEST_SKIP() << p << " missing";
    if (access((node_modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(oztest::wait_for_port(rtsp_port_)) << dev_->svc.output();

    const service tev{"/onvif/event_service", "tev", "http://www.onvif.org/ver10/events/wsdl"};
    std::string sub = call(tev, "CreatePullPointSubscription");
    std::string address = value(sub, "string(" + local("SubscriptionReference") + "/*[local-name()='Address'])");
    ASSERT_NE(address.find("/event_service/"), std::string::npos) << sub;
    std::string pull_path = address.substr(address.find("/event_service/"));
    const service pp{pull_path.c_str(), "tev", "http://www.onvif.org/ver10/events/wsdl"};

    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_recording_client.js",
                          node_modules, std::to_string(dev_->port)},
                         "", 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << "\n" << dev_->svc.output();
    auto f = facts_of(r.out);
    EXPECT_EQ(f["recordingToken"], "RecordingToken_1") << r.out;
    EXPECT_EQ(f["tracks"], "VIDEO001,AUDIO001,META001");
    EXPECT_EQ(f["spareTotal"], "2");
    EXPECT_EQ(f["compatibleSources"], "ProfileToken_1 ProfileToken_2 ");
    EXPECT_EQ(f["jobMode"], "Active");
    EXPECT_EQ(f["jobSource"], "ProfileToken_1");
    EXPECT_EQ(f["jobState"], "Active");
    EXPECT_EQ(f["jobStateSource"], "ProfileToken_1");
    EXPECT_NE(f["stateAfterDelete"].find("existing job"), std::string::npos) << f["stateAfterDelete"];
    const std::string uri = f["replayUri"];
    EXPECT_EQ(uri.rfind("rtsp://127.0.0.1:" + std::to_string(rtsp_port_) + "/replay?earliest=", 0), 0u) << uri;
    EXPECT_NE(uri.find("&latest="), std::string::npos) << uri;

    // A recording made, changed and deleted meanwhile.
    std::string rec = token_of(call(trc, "CreateRecording", k_recording_cfg), "RecordingToken");
    call(trc, "SetRecordingConfiguration", el("trc", "RecordingToken", rec) + k_recording_cfg);
    call(trc, "DeleteRecording", el("trc", "RecordingToken", rec));

    // The new job's state, the default job turned Idle by it and turned
    // Active again when it went, as the pull point saw them.
    std::string msgs = call(pp, "PullMessages", el("tev", "Timeout", "PT2S") + el("tev", "MessageLimit", "20"));
    // The topics in order, one a line.
    std::string topics = oztest::run({"xmllint", "--xpath", local("Topic") + "/text()", "-"}, msgs).out;
    for (auto &c : topics)
        if (c == '\n')
            c = ',';
    const std::string rc = "tns1:RecordingConfig/";
    EXPECT_NE(topics.find(rc + "CreateRecording," + rc + "CreateTrack," + rc + "CreateTrack," + rc + "CreateTrack," +
                          rc + "RecordingConfiguration," + rc + "DeleteTrack," + rc + "DeleteTrack," + rc +
                          "DeleteTrack," + rc + "DeleteRecording"),
              std::string::npos)
        << topics;
    const std::string job_events = local("NotificationMessage") + "[.//*[local-name()='Topic']='tns1:RecordingConfig/JobState']";
    EXPECT_EQ(value(msgs, "count(" + job_events + "[.//*[@Name='RecordingJobToken'][@Value='" + f["jobToken"] +
                              "']][.//*[@Name='State'][@Value='Active']])"),
              "1")
        << msgs;
    EXPECT_EQ(value(msgs, "concat(count(" + job_events + "[.//*[@Name='RecordingJobToken'][@Value='RecordingJobToken_1']]),'|'," +
                              job_events + "[.//*[@Name='RecordingJobToken'][@Value='RecordingJobToken_1']][1]//*[@Name='State']/@Value)"),
              "2|Idle")
        << msgs;
    EXPECT_EQ(value(msgs, "string(" + job_events + "[1]//*[local-name()='RecordingJobStateInformation']/*[local-name()='RecordingToken'])"),
              "RecordingToken_1");

    // The replay path plays test.mp4 to clients that require onvif-replay.
    auto clip = oztest::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=4", "-c:v",
                             "libx264", "-pix_fmt", "yuv420p", dev_->dir.file("test.mp4")});
    ASSERT_EQ(clip.exit_code, 0) << clip.err;
    // ffprobe has no option for a request header: the Require line rides
    // after its User-Agent.
    auto probe = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-user_agent",
                              "ffprobe\r\nRequire: onvif-replay", "-show_entries", "stream=codec_name,width,height",
                              "-of", "csv=p=0", uri},
                             "", 20s);
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, "h264,320,240\n");
    if (oztest::have_program("gst-launch-1.0")) {
        auto g = oztest::run({"/usr/bin/python3", oztest::fixture("streaming/gst_onvif_play.py"), uri}, "", 30s);
        EXPECT_EQ(g.exit_code, 0) << g.out << g.err;
    }
}
