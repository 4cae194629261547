// The event service: WS-BaseNotification Subscribe with Renew and
// Unsubscribe, the pull-point operations CreatePullPointSubscription,
// PullMessages and SetSynchronizationPoint, GetEventProperties and
// GetServiceCapabilities. Handlers read the request, call the subscription
// back-ends (onvif_subscription.h) and answer once; a PullMessages instead
// waits on its connection until the per-second check answers it through
// soap_tev_answer_pull.
//
// With simulate_enable on, Subscribe, CreatePullPointSubscription and
// SetSynchronizationPoint raise sample events after their reply, so that a
// recorder sees events at once.

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_subscription.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// The three action macros join adjacent string literals at compile time, so op and port must be
// literals and not variables.
#define TEV_ACTION(op) "http://www.onvif.org/ver10/events/wsdl/EventPortType/" op "Response"
#define PULL_ACTION(op) "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/" op "Response"
// Needs the port as well, because Subscribe belongs to NotificationProducer while Renew and
// Unsubscribe belong to SubscriptionManager.
#define WSN_ACTION(port, op) "http://docs.oasis-open.org/wsn/bw-2/" port "/" op "Response"

// The subscription number a request addresses: from wsa:To when it names
// ".../event_service/N", else from a request path "/event_service/N".
// -1 when neither carries one: such a request names no subscription.
int subscription_number(HTTP_MSG *msg, XML_NODE *header)
{
    const char *text = nullptr;
    // A To value that contains "/event_service" settles the matter: the request path is consulted
    // only when the text is not found there. A To ending in /event_service with no number
    // therefore gives -1, even if the path carries one.
    if (const char *to = header ? xml_child_text(header, "To") : nullptr)
        text = strstr(to, "/event_service");
    if (!text) {
        const char *path = msg ? http_msg_url(msg) : nullptr;
        if (path && strncmp(path, "/event_service/", 15) == 0)
            text = path;
    }
    // The prefix is 15 characters long, so text[15] is the first character of the number. It must
    // be a digit, because strtoul alone would also accept leading blanks or a sign.
    if (!text || strncmp(text, "/event_service/", 15) != 0 || text[15] < '0' || text[15] > '9')
        return -1;
    unsigned long n = strtoul(text + 15, nullptr, 10);
    // Large values are held at the highest int. With a 64-bit long, 4294967301 would otherwise be
    // cut down to 5 and address somebody else's subscription.
    return n > 0x7fffffffUL ? 0x7fffffff : (int)n;
}

// InitialTerminationTime and Filter, common to both kinds of subscription.
void read_subscription(XML_NODE *op, onvif_subscribe_req *req)
{
    const char *itt = xml_child_text(op, "InitialTerminationTime");
    if (itt && itt[0]) {
        char text[64];
        xml_decode_text(text, sizeof text, itt);
        req->flags |= 0x2;
        // The current time is passed along because the standard allows an absolute end time as
        // well as a duration, and an absolute one only becomes a lifetime relative to the clock.
        req->lifetime = onvif_initial_termination(text, (int64_t)time(nullptr));
    }
    if (XML_NODE *filter = xml_node_get(op, "Filter")) {
        req->flags |= 0x1;
        parse_wsnt_Filter(filter, &req->filter);
    }
}

bool simulating()
{
    return onvif_flag(ONVIF_CFG_SIMULATE);
}

void raise_samples()
{
    onvif_put_event(onvif_new_DigitalInput_event());
    onvif_put_event(onvif_new_Relay_event());
}

// The samples of each alternative of the first topic filter, or the
// DigitalInput and Relay samples without one.
void raise_topic_samples(const onvif_subscribe_req &req)
{
    // Without flag 0x1 no filter was parsed, so an empty text stands in and leads to the default
    // samples below.
    const char *expr = (req.flags & 0x1) ? req.filter.TopicExpression[0] : "";
    if (!expr[0]) {
        onvif_simulate_topic_event("");
        return;
    }
    // Splits at "|" and trims each piece. For "A | B", n is 2, the piece "A " is trimmed to "A",
    // and p moves 3 characters on to " B". There p[n] is the end of the string, so the loop stops
    // after "B".
    for (const char *p = expr;;) {
        size_t n = strcspn(p, "|");
        const char *b = p, *e = p + n;
        while (b < e && strchr(" \t\r\n", *b))
            b++;
        while (e > b && strchr(" \t\r\n", e[-1]))
            e--;
        char one[256];
        str_copy_n(one, b, (size_t)(e - b));
        onvif_simulate_topic_event(one);
        if (!p[n])
            break;
        p += n + 1;
    }
}

int soap_tev_GetServiceCapabilities(SOAP_ARGS)
{
    (void)body;
    SOAP_LOG_ENTRY();
    // Tells the shared capabilities writer which service to describe. The imaging service uses the
    // same writer with its own constant.
    static const int svc = ONVIF_SVC_EVENT;
    return soap_send_rly(cln, msg, 0, build_GetServiceCapabilities_rly, &svc, TEV_ACTION("GetServiceCapabilities"),
                         header);
}

int soap_tev_GetEventProperties(SOAP_ARGS)
{
    (void)body;
    SOAP_LOG_ENTRY();
    return soap_send_rly(cln, msg, 0, build_tev_GetEventProperties_rly, nullptr, TEV_ACTION("GetEventProperties"),
                         header);
}

int soap_tev_Subscribe(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_subscribe_req req{};
    XML_NODE *op = soap_op_node(body, "Subscribe");
    XML_NODE *consumer = op ? xml_node_get(op, "ConsumerReference") : nullptr;
    // Stands unless a ConsumerReference is found, so a request without one is refused before the
    // back end is called.
    int rc = ONVIF_ERR_MissingAttribute;
    if (consumer) {
        if (const char *addr = xml_child_text(consumer, "Address"))
            xml_decode_text(req.consumer, sizeof req.consumer, addr);
        read_subscription(op, &req);
        rc = onvif_tev_Subscribe(cln, &req);
    }
    // req.unit starts as null and is set, if at all, by the back-end call. The reply must come
    // before the samples, so that the client has its subscription answer before the events are
    // raised.
    soap_send_rly(cln, msg, rc, build_wsnt_Subscribe_rly, req.unit, WSN_ACTION("NotificationProducer", "Subscribe"),
                  header);
    if (rc == 0 && simulating())
        raise_samples();
    return rc;
}

int soap_tev_Unsubscribe(SOAP_ARGS)
{
    (void)body;
    SOAP_LOG_ENTRY();
    // A request that names no subscription passes -1 to the lookup. When nothing is found, nothing
    // is freed and the answer is ONVIF_ERR_ResourceUnknown.
    onvif_subscription *s = onvif_get_subscription_by_index(subscription_number(msg, header));
    if (s)
        onvif_free_subscription(s);
    return soap_send_rly(cln, msg, s ? 0 : ONVIF_ERR_ResourceUnknown, build_wsnt_Unsubscribe_rly, nullptr,
                         WSN_ACTION("SubscriptionManager", "Unsubscribe"), header);
}

int soap_tev_Renew(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "Renew");
    const char *term = op ? xml_child_text(op, "TerminationTime") : nullptr;
    int rc = ONVIF_ERR_MissingAttribute;
    int index = subscription_number(msg, header);
    // TerminationTime must be present and not empty, or the subscription is left unrenewed and the
    // answer is ONVIF_ERR_MissingAttribute.
    if (term && term[0])
        rc = onvif_subscription_renew(index);
    // The requested time is read but not used: a renewal always lasts the
    // subscription's own interval, which the answer announces.
    return soap_send_rly(cln, msg, rc, build_wsnt_Renew_rly, rc ? nullptr : onvif_get_subscription_by_index(index),
                         WSN_ACTION("SubscriptionManager", "Renew"), header);
}

int soap_tev_CreatePullPointSubscription(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_subscribe_req req{};
    // Unlike in Subscribe, nothing here is required. Without the element, req stays zeroed, which
    // means no filter and no requested lifetime, and the back end is still called.
    if (XML_NODE *op = soap_op_node(body, "CreatePullPointSubscription"))
        read_subscription(op, &req);
    int rc = onvif_tev_CreatePullPointSubscription(cln, &req);
    soap_send_rly(cln, msg, rc, build_tev_CreatePullPointSubscription_rly, req.unit,
                  TEV_ACTION("CreatePullPointSubscription"), header);
    if (rc == 0 && simulating())
        raise_topic_samples(req);
    return rc;
}

int soap_tev_PullMessages(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Starts with a timeout and limit of 0, which remain when the request leaves those fields out.
    onvif_PullMessages_arg req{subscription_number(msg, header), 0, 0};
    if (XML_NODE *op = soap_op_node(body, "PullMessages")) {
        rd_dur(op, "Timeout", &req.timeout);
        const char *limit = xml_child_text(op, "MessageLimit");
        req.limit = limit ? onvif_atoi(limit) : 0;
        // A negative limit is treated like a missing one: "-5" becomes 0.
        if (req.limit < 0)
            req.limit = 0;
    }
    // On 0 the request is parked and nothing is sent here; soap_tev_answer_pull replies later.
    // Only a refusal is answered at once. req is a local, so parked state must not point at it
    // after this handler returns.
    int rc = onvif_pull_park(cln, &req);
    if (rc)
        soap_send_rly(cln, msg, rc, nullptr, nullptr, nullptr, header);
    return rc;
}

int soap_tev_SetSynchronizationPoint(SOAP_ARGS)
{
    (void)body;
    SOAP_LOG_ENTRY();
    int rc = soap_send_rly(cln, msg, 0, build_tev_SetSynchronizationPoint_rly, nullptr,
                           PULL_ACTION("SetSynchronizationPoint"), header);
    if (simulating()) {
        // The first configured video source lends its token to the sample motion event. A fixed
        // token is used when there is no source, so the event can still be built.
        const onvif_VideoSource *vs = g_onvif_cfg.model.v_src;
        onvif_put_event(onvif_new_event_message("tns1:RuleEngine/MotionRegionDetector/Motion",
                                                onvif_PropertyOperation_Initialized, "VideoSource",
                                                vs ? vs->token : "VideoSourceToken_1", "RuleName",
                                                "MyMotionRegionDetector", "State", "true", nullptr, nullptr));
        onvif_put_event(onvif_new_DigitalInput_event());
    }
    return rc;
}

} // namespace

// The handlers have internal linkage and are reached through this table. Most also look up their
// request element by the same name as a literal, so a renamed operation must be changed in both
// places.
const soap_op soap_tev_ops[] = {
    {"GetServiceCapabilities", soap_tev_GetServiceCapabilities, 0},
    {"GetEventProperties", soap_tev_GetEventProperties, 0},
    {"Subscribe", soap_tev_Subscribe, 0},
    {"Unsubscribe", soap_tev_Unsubscribe, 0},
    {"Renew", soap_tev_Renew, 0},
    {"CreatePullPointSubscription", soap_tev_CreatePullPointSubscription, 0},
    {"PullMessages", soap_tev_PullMessages, 0},
    {"SetSynchronizationPoint", soap_tev_SetSynchronizationPoint, 0},
    SOAP_OP_END,
};

// Completes a request that soap_tev_PullMessages parked. The original message and header are no
// longer at hand by then, so both are passed as null, and req goes to the reply writer as its
// record.
void soap_tev_answer_pull(HTTP_CLN *cln, const onvif_PullMessages_arg *req)
{
    soap_send_rly(cln, nullptr, 0, build_tev_PullMessages_rly, req, PULL_ACTION("PullMessages"), nullptr);
}
