// Search back-ends: the session list with its expiry, and the result pages
// made up from the recording model.

#include "onvif/core/onvif_search_be.h"

#include <strings.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/owned.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_recording_be.h"
#include "onvif/core/onvif_subscription.h"

namespace {

std::mutex g_search_lock;
std::vector<std::unique_ptr<onvif_search_session>> g_sessions;   // in order of opening

int64_t mono_secs() { return (int64_t)(sys_monotonic_ms() / 1000); }

const char k_ptz_spaces[] = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace "
                            "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";

// The common part of the three time-window searches.
struct find_window {
    int64_t start, end;
    bool has_end;
    int max_matches;
    bool has_max;
};

find_window window_of(const onvif_search_session *s)
{
    switch (s->kind) {
    case ONVIF_SEARCH_EVENTS: {
        const onvif_FindEvents &r = s->request.events;
        return {r.StartPoint, r.EndPoint, (r.flags & 0x1) != 0, r.MaxMatches, (r.flags & 0x2) != 0};
    }
    case ONVIF_SEARCH_PTZ_POSITION: {
        const onvif_FindPTZPosition &r = s->request.ptz;
        return {r.StartPoint, r.EndPoint, (r.flags & 0x1) != 0, r.MaxMatches, (r.flags & 0x2) != 0};
    }
    default: {
        const onvif_FindMetadata &r = s->request.metadata;
        return {r.StartPoint, r.EndPoint, (r.flags & 0x1) != 0, r.MaxMatches, (r.flags & 0x2) != 0};
    }
    }
}

// The two times of a search over recording r: T1 where it begins, T2 where
// it ends; backward when an EndPoint lies before the StartPoint.
struct span {
    int64_t t1, t2;
    bool backward;
};

span span_of(const find_window &w, const onvif_Recording *r)
{
    int64_t e = r->EarliestRecording, l = r->LatestRecording;
    span s{};
    s.backward = w.has_end && w.end < w.start;
    if (!s.backward) {
        s.t1 = w.start > e ? w.start : e;
        s.t2 = w.has_end ? (w.end < l ? w.end : l) : l;
    } else {
        s.t1 = w.start < l ? w.start : l;
        s.t2 = w.end > e ? w.end : e;
    }
    return s;
}

onvif_search_session *session_of(const char *token, int kind)
{
    onvif_search_session *s = onvif_find_search_session(token);
    return s && s->kind == kind ? s : nullptr;
}

// One event result: the recording state (track null) or a track's state.
bool add_event_result(onvif_EventSearchResults *res, const onvif_Recording *r, const onvif_Track *t, int64_t time,
                      bool value, int start_state)
{
    onvif_FindEventResultNode *n = onvif_add_search_result(&res->Result);
    if (!n)
        return false;
    str_copy(n->RecordingToken, r->RecordingToken);
    str_copy(n->TrackToken, t ? t->TrackToken : "");
    n->Time = time;
    n->StartStateEvent = start_state;
    onvif_NotificationMessageHolder &e = n->Event;
    e.flags = 0x2;
    str_copy(e.TopicDialect, ONVIF_TOPIC_DIALECT);
    str_copy(e.Topic, t ? "tns1:RecordingHistory/Track/State" : "tns1:RecordingHistory/Recording/State");
    e.Message.flags = 0x1 | 0x2 | 0x8;
    e.Message.UtcTime = time;
    e.Message.PropertyOperation = onvif_PropertyOperation_Changed;
    onvif_append_SimpleItem(&e.Message.Source.SimpleItem, "RecordingToken", r->RecordingToken);
    if (t)
        onvif_append_SimpleItem(&e.Message.Source.SimpleItem, "Track", t->TrackToken);
    onvif_append_SimpleItem(&e.Message.Data.SimpleItem, t ? "IsDataPresent" : "IsRecording", value ? "true" : "false");
    return true;
}

template <typename N>
void free_nodes(N *n)
{
    while (n) {
        N *next = n->next;
        free(n);
        n = next;
    }
}

// The metadata tracks of the first recording at T1, then at T2, kept when
// keep() takes them, up to MaxMatches; add() makes each result.
template <typename Keep, typename Add>
void track_results(const onvif_search_session *s, Keep keep, Add add)
{
    const onvif_Recording *r = g_onvif_cfg.Recordings;
    if (!r)
        return;
    find_window w = window_of(s);
    if (w.has_max && w.max_matches <= 0)
        return;
    span sp = span_of(w, r);
    int kept = 0;
    for (int64_t t : {sp.t1, sp.t2})
        for (const onvif_Track *tr = r->Tracks; tr; tr = tr->next) {
            if (tr->Configuration.TrackType != TrackType_Metadata || !keep(r, tr))
                continue;
            if (add(r, tr, t))
                kept++;
            if (w.has_max && kept >= w.max_matches)
                return;
        }
}

} // namespace

/* Sessions ------------------------------------------------------------------ */

namespace {

// "SearchToken_" and 32 hexadecimal digits from the OS random source.
bool new_search_token(char *out, size_t size)
{
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof(b)) {
        ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    int len = snprintf(out, size, "SearchToken_");
    for (unsigned char c : b)
        len += snprintf(out + len, size - (size_t)len, "%02x", c);
    return true;
}

bool is_admin(int level) { return level == ONVIF_LEVEL_ADMINISTRATOR; }

// An Administrator finds every slot taken: the oldest search opened by a
// lower level ends to make room. 1 when one ended.
int make_room_for_admin()
{
    std::lock_guard<std::mutex> g(g_search_lock);
    for (auto it = g_sessions.begin(); it != g_sessions.end(); ++it)
        if ((*it)->owner_level > ONVIF_LEVEL_ADMINISTRATOR) {
            g_sessions.erase(it);
            return 1;
        }
    return 0;
}

} // namespace

int onvif_search_open(int kind, const void *request, char *token, onvif_search_caller caller)
{
    token[0] = '\0';
    if (onvif_search_count() >= ONVIF_SEARCH_MAX_SESSIONS && !(is_admin(caller.level) && make_room_for_admin()))
        return -4095;   // Action Failed: every search slot is taken
    std::unique_ptr<onvif_search_session> s = owned_new<onvif_search_session>();
    if (!s)
        return ONVIF_ERR_OutofMemory;
    s->kind = kind;
    int keep_alive = 0;
    switch (kind) {
    case ONVIF_SEARCH_EVENTS:
        s->request.events = *(const onvif_FindEvents *)request;
        keep_alive = s->request.events.KeepAliveTime;
        break;
    case ONVIF_SEARCH_RECORDINGS:
        s->request.recordings = *(const onvif_FindRecordings *)request;
        keep_alive = s->request.recordings.KeepAliveTime;
        break;
    case ONVIF_SEARCH_PTZ_POSITION:
        s->request.ptz = *(const onvif_FindPTZPosition *)request;
        keep_alive = s->request.ptz.KeepAliveTime;
        break;
    default:
        s->kind = ONVIF_SEARCH_METADATA;
        s->request.metadata = *(const onvif_FindMetadata *)request;
        keep_alive = s->request.metadata.KeepAliveTime;
        break;
    }
    s->keep_alive = keep_alive <= 0                          ? ONVIF_SEARCH_DEFAULT_KEEPALIVE
                    : keep_alive > ONVIF_SEARCH_MAX_KEEPALIVE ? ONVIF_SEARCH_MAX_KEEPALIVE
                                                              : keep_alive;
    s->created = mono_secs();
    str_copy(s->owner, caller.name ? caller.name : "");
    s->owner_level = caller.level;
    if (!new_search_token(s->SearchToken, sizeof(s->SearchToken))) {
        log_fn(LOG_LVL_ERROR, "no random bytes for a search token\r\n");
        return -4095;
    }
    char made[100];
    str_copy(made, s->SearchToken);
    if (!onvif_add_search_session(std::move(s)))
        return -4095;
    str_copy(token, 100, made);
    return 0;
}

int onvif_add_search_session(std::unique_ptr<onvif_search_session> s)
{
    std::lock_guard<std::mutex> g(g_search_lock);
    if ((int)g_sessions.size() >= ONVIF_SEARCH_MAX_SESSIONS)
        return 0;
    try {
        g_sessions.push_back(std::move(s));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

onvif_search_session *onvif_find_search_session(const char *token)
{
    if (!token)
        return nullptr;
    std::lock_guard<std::mutex> g(g_search_lock);
    for (auto &s : g_sessions)
        if (strcmp(s->SearchToken, token) == 0)
            return s.get();
    return nullptr;
}

int onvif_tse_EndSearch(const char *token, int64_t *endpoint, onvif_search_caller caller)
{
    onvif_search_session *s = onvif_find_search_session(token);
    if (!s || (!is_admin(caller.level) && strcmp(s->owner, caller.name ? caller.name : "") != 0))
        return ONVIF_ERR_InvalidToken;
    *endpoint = s->kind == ONVIF_SEARCH_RECORDINGS ? (int64_t)time(nullptr)
                : (window_of(s).has_end)           ? window_of(s).end
                                                   : 0;
    std::lock_guard<std::mutex> g(g_search_lock);
    for (auto it = g_sessions.begin(); it != g_sessions.end(); ++it)
        if (it->get() == s) {
            g_sessions.erase(it);
            break;
        }
    return 0;
}

void onvif_search_sweep()
{
    int64_t now = mono_secs();
    std::lock_guard<std::mutex> g(g_search_lock);
    for (auto it = g_sessions.begin(); it != g_sessions.end();)
        if (now - (*it)->created >= (*it)->keep_alive)
            it = g_sessions.erase(it);
        else
            ++it;
}

void onvif_search_free_all()
{
    std::lock_guard<std::mutex> g(g_search_lock);
    g_sessions.clear();
}

int onvif_search_count()
{
    std::lock_guard<std::mutex> g(g_search_lock);
    return (int)g_sessions.size();
}

/* Results ---------------------------------------------------------------------- */

void onvif_tse_fill_RecordingInformation(const onvif_Recording *r, onvif_RecordingInformation *info)
{
    memset(info, 0, sizeof(*info));
    str_copy(info->RecordingToken, r->RecordingToken);
    info->Source = r->Configuration.Source;
    info->flags = 0x3;
    info->EarliestRecording = r->EarliestRecording;
    info->LatestRecording = r->LatestRecording;
    str_copy(info->Content, r->Configuration.Content);
    info->RecordingStatus = r->RecordingStatus;
    for (const onvif_Track *t = r->Tracks; t && info->sizeTrack < 5; t = t->next) {
        onvif_TrackInformation &ti = info->Track[info->sizeTrack++];
        str_copy(ti.TrackToken, t->TrackToken);
        ti.TrackType = t->Configuration.TrackType;
        str_copy(ti.Description, t->Configuration.Description);
        ti.DataFrom = t->DataFrom;
        ti.DataTo = t->DataTo;
    }
}

int onvif_tse_GetRecordingSearchResults(const onvif_GetSearchResults *req, onvif_RecordingSearchResults *res)
{
    memset(res, 0, sizeof(*res));
    if (!session_of(req->SearchToken, ONVIF_SEARCH_RECORDINGS))
        return ONVIF_ERR_InvalidToken;
    res->SearchState = SearchState_Completed;
    bool limited = (req->flags & 0x2) != 0;
    int count = 0;
    onvif_RecordingSearchResultNode **tail = &res->RecordInformation;
    for (const onvif_Recording *r = g_onvif_cfg.Recordings; r; r = r->next) {
        if (limited && count >= req->MaxResults)
            break;
        auto *n = (onvif_RecordingSearchResultNode *)calloc(1, sizeof(onvif_RecordingSearchResultNode));
        if (!n)
            continue;
        onvif_tse_fill_RecordingInformation(r, &n->RecordingInformation);
        *tail = n;
        tail = &n->next;
        count++;
    }
    return 0;
}

int onvif_tse_GetEventSearchResults(const onvif_GetSearchResults *req, onvif_EventSearchResults *res)
{
    memset(res, 0, sizeof(*res));
    const onvif_search_session *s = session_of(req->SearchToken, ONVIF_SEARCH_EVENTS);
    if (!s)
        return ONVIF_ERR_InvalidToken;
    res->SearchState = SearchState_Completed;
    const onvif_Recording *r = g_onvif_cfg.Recordings;
    if (!r)
        return 0;
    const onvif_FindEvents &f = s->request.events;
    find_window w = window_of(s);
    span sp = span_of(w, r);
    int produced = 0;
    // False once MaxMatches results stand (the first is always made).
    auto room = [&] { return !w.has_max || produced < w.max_matches || produced == 0; };
    auto at = [&](int64_t time, bool value) {
        if (room() && add_event_result(res, r, nullptr, time, value, f.IncludeStartState))
            produced++;
        for (const onvif_Track *t = r->Tracks; t && room(); t = t->next)
            if (add_event_result(res, r, t, time, value, f.IncludeStartState))
                produced++;
    };
    at(sp.t1, !sp.backward);
    if (!f.IncludeStartState || sp.backward)
        at(sp.t2, sp.backward);
    return 0;
}

int onvif_tse_GetMetadataSearchResults(const onvif_GetSearchResults *req, onvif_MetadataSearchResults *res)
{
    memset(res, 0, sizeof(*res));
    const onvif_search_session *s = session_of(req->SearchToken, ONVIF_SEARCH_METADATA);
    if (!s)
        return ONVIF_ERR_InvalidToken;
    res->SearchState = SearchState_Completed;
    const char *filter = s->request.metadata.MetadataStreamFilter;
    onvif_FindMetadataResultNode **tail = &res->Result;
    track_results(
        s,
        [filter](const onvif_Recording *r, const onvif_Track *t) {
            if (!filter[0])
                return true;
            onvif_FindMetadataResultNode probe{};
            str_copy(probe.RecordingToken, r->RecordingToken);
            str_copy(probe.TrackToken, t->TrackToken);
            return onvif_tse_match_metadata_filter(filter, &probe) != 0;
        },
        [&tail](const onvif_Recording *r, const onvif_Track *t, int64_t time) {
            auto *n = (onvif_FindMetadataResultNode *)calloc(1, sizeof(onvif_FindMetadataResultNode));
            if (!n)
                return false;
            str_copy(n->RecordingToken, r->RecordingToken);
            str_copy(n->TrackToken, t->TrackToken);
            n->Time = time;
            *tail = n;
            tail = &n->next;
            return true;
        });
    return 0;
}

int onvif_tse_GetPTZPositionSearchResults(const onvif_GetSearchResults *req, onvif_PTZPositionSearchResults *res)
{
    memset(res, 0, sizeof(*res));
    const onvif_search_session *s = session_of(req->SearchToken, ONVIF_SEARCH_PTZ_POSITION);
    if (!s)
        return ONVIF_ERR_InvalidToken;
    res->SearchState = SearchState_Completed;
    onvif_FindPTZPositionResultNode **tail = &res->Result;
    track_results(
        s, [](const onvif_Recording *, const onvif_Track *) { return true; },
        [&tail](const onvif_Recording *r, const onvif_Track *t, int64_t time) {
            auto *n = (onvif_FindPTZPositionResultNode *)calloc(1, sizeof(onvif_FindPTZPositionResultNode));
            if (!n)
                return false;
            str_copy(n->RecordingToken, r->RecordingToken);
            str_copy(n->TrackToken, t->TrackToken);
            n->Time = time;
            n->Position.flags = 0x3;   // PanTilt and Zoom at 0
            *tail = n;
            tail = &n->next;
            return true;
        });
    return 0;
}

void onvif_free_search_results(onvif_RecordingSearchResults *res)
{
    free_nodes(res->RecordInformation);
    res->RecordInformation = nullptr;
}

void onvif_free_search_results(onvif_EventSearchResults *res)
{
    for (onvif_FindEventResultNode *n = res->Result; n; n = n->next) {
        onvif_free_ItemList(&n->Event.Message.Source);
        onvif_free_ItemList(&n->Event.Message.Data);
    }
    free_nodes(res->Result);
    res->Result = nullptr;
}

void onvif_free_search_results(onvif_MetadataSearchResults *res)
{
    free_nodes(res->Result);
    res->Result = nullptr;
}

void onvif_free_search_results(onvif_PTZPositionSearchResults *res)
{
    free_nodes(res->Result);
    res->Result = nullptr;
}

int onvif_tse_match_metadata_filter(const char *filter, const onvif_FindMetadataResultNode *result)
{
    constexpr int k_max_words = 100;
    std::unique_ptr<char[][128]> words(new (std::nothrow) char[k_max_words][128]);
    if (!words)
        return 0;
    int n = onvif_filter_words(filter, words.get(), k_max_words);
    if (n == 0)
        return 0;
    enum { NONE, AND, OR } op = NONE;
    bool negate = false, result_value = false;
    for (int i = 0; i < n; i++) {
        const char *w = words[i];
        if (strcmp(w, "not") == 0) {
            negate = true;
        } else if (strcmp(w, "and") == 0) {
            op = AND;
        } else if (strcmp(w, "or") == 0) {
            op = OR;
        } else if (strcmp(w, "boolean") == 0) {
            bool term = i + 3 < n && strcasecmp(words[i + 1], "track") == 0 &&
                        strcasecmp(words[i + 2], "tracktoken") == 0 && strcmp(words[i + 3], result->TrackToken) == 0;
            if (negate)
                term = !term;
            negate = false;
            result_value = op == AND ? (result_value && term) : op == OR ? (result_value || term) : term;
        }
    }
    return result_value ? 1 : 0;
}

/* Media attributes and summary ----------------------------------------------------- */

void onvif_tse_GetMediaAttributes(const onvif_Recording *r, onvif_MediaAttributes *attr)
{
    memset(attr, 0, sizeof(*attr));
    str_copy(attr->RecordingToken, r->RecordingToken);
    attr->From = r->EarliestRecording;
    attr->Until = r->LatestRecording;
    for (const onvif_Track *t = r->Tracks; t && attr->sizeTrackAttributes < 4; t = t->next) {
        onvif_TrackAttributes &ta = attr->TrackAttributes[attr->sizeTrackAttributes++];
        onvif_TrackInformation &ti = ta.TrackInformation;
        str_copy(ti.TrackToken, t->TrackToken);
        ti.TrackType = t->Configuration.TrackType;
        str_copy(ti.Description, t->Configuration.Description);
        ti.DataFrom = r->EarliestRecording;
        ti.DataTo = r->LatestRecording;
        if (t->Configuration.TrackType == TrackType_Metadata) {
            ta.flags |= 0x4;
            onvif_MetadataAttributes &m = ta.MetadataAttributes;
            m.flags = 0x1;
            m.CanContainPTZ = m.CanContainAnalytics = m.CanContainNotifications = 1;
            str_copy(m.PtzSpaces, k_ptz_spaces);
        }
    }
}

void onvif_tse_GetRecordingSummary(onvif_RecordingSummary *summary)
{
    memset(summary, 0, sizeof(*summary));
    bool have_from = false;
    for (const onvif_Recording *r = g_onvif_cfg.Recordings; r; r = r->next) {
        summary->NumberRecordings++;
        if (r->LatestRecording > summary->DataUntil)
            summary->DataUntil = r->LatestRecording;
        // Recordings made over ONVIF hold no data (EarliestRecording 0) and
        // do not move the start of the data.
        if (r->EarliestRecording != 0 && (!have_from || r->EarliestRecording < summary->DataFrom)) {
            summary->DataFrom = r->EarliestRecording;
            have_from = true;
        }
    }
}
