// The SOAP entry, authentication, the reply and fault senders and the plain
// GET routes, against a running ozsvc (curl, xmllint) and, for the device
// error codes, against the senders on an in-process HTTP server.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "foundation/digest.h"
#include "oz_http_peer.h"
#include "soap_fixture.h"
#include "onvif/handlers/soap_entry.h"

using namespace soaptest;

namespace {

// Two operations with different needs: the tests below send k_gsdt without credentials and expect
// an answer, while k_gdi without credentials gets a 401 on a device with authentication on. Any
// listed user, down to the User level, may call k_gdi.
const char *k_gsdt = "<tds:GetSystemDateAndTime/>";
const char *k_gdi = "<tds:GetDeviceInformation/>";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Asked first in each test of this file: without these programs the test is skipped rather than
// failed.
bool tools()
{
    return oztest::have_program("curl") && oztest::have_program("xmllint");
}

// The WWW-Authenticate lines of the last answer, nonces blanked.
std::string challenges(const std::string &out)
{
    std::string lines;
    // The search starts at the last status line because curl --digest prints two answers, the 401
    // and the one that follows it, and only the final one counts. With no status line rfind gives
    // npos, the inner find gives npos too, and the result is empty.
    for (size_t p = out.find("WWW-Authenticate: ", out.rfind("HTTP/1.1 ")); p != std::string::npos;
         p = out.find("WWW-Authenticate: ", p + 1)) {
        // The line is cut before its CRLF and gets a plain newline below, which is the form
        // k_challenges is written in.
        std::string line = out.substr(p, out.find("\r\n", p) - p);
        size_t n = line.find("nonce=\"");
        // A nonce differs from run to run, so its value is replaced to let the lines be compared
        // as fixed text. The 7 is the length of nonce=" including the quote: nonce="ab12" becomes
        // nonce="N".
        if (n != std::string::npos)
            line.replace(n + 7, line.find('"', n + 7) - (n + 7), "N");
        // The order of the headers is kept, so a comparison with k_challenges also proves that the
        // MD5 challenge comes before the SHA-256 one.
        lines += line + "\n";
    }
    return lines;
}

// Realm first, as clients that look for a leading "Digest realm" need.
const char k_challenges[] =
    "WWW-Authenticate: Digest realm=\"tovarindesoft\", qop=\"auth\", nonce=\"N\", algorithm=MD5\n"
    "WWW-Authenticate: Digest realm=\"tovarindesoft\", qop=\"auth\", nonce=\"N\", algorithm=SHA-256\n";

} // namespace

// Each code travels in the request path, the handler passes it to soap_err_code_rly, and the
// answer is read back with curl. This reaches codes that would be hard to provoke through real
// operations.
TEST(SoapFaults, DeviceErrorCodesGiveTheirFaults)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    oztest::http_pools();
    // The server answers POST /<code> with that code's fault.
    oztest::HttpTestServer srv([](HTTP_CLN *cln, HTTP_MSG *msg) {
        // The target is the path with its leading slash, so + 1 skips the slash: "/-4080" is read
        // as -4080.
        soap_err_code_rly(cln, msg, atoi(msg->request_target + 1));
        // keep_alive is read before the message is freed, since it is a field of that message. The
        // connection itself is released only when it is not to be kept for another request.
        bool keep = msg->keep_alive;
        http_msg_buf_free(msg);
        if (!keep)
            http_free_used_cln(cln->p_srv, cln);
        return 1;
    });
    ASSERT_TRUE(srv.ok());
    // In the fault text an absent second subcode leaves two bars side by side. The last three rows
    // lie outside the table, which runs from -4096 to -3891: -1 is far off, -3890 is one above the
    // top and -4097 one below the bottom. They get the general "Action Not Implemented" fault. The
    // action flag is set for the two rows whose subcode comes from the wsrf-rw or wsntw namespace.
    const struct {
        int code;
        const char *fault;   // Code|Subcode|Subcode2|Reason
        bool action;
    } rows[] = {
        {-4080, "s:Sender|ter:InvalidArgVal|ter:NoProfile|Profile Not Exist", false},
        {-4061, "s:Receiver|wsrf-rw:ResourceUnknownFault||ResourceUnknownFault", true},
        {-4096, "s:Receiver|ter:CriticalError||The device has encountered an error", false},
        {-4093, "s:Receiver|ter:CriticalError||Critical Error", false},
        {-4090, "s:Sender|ter:InvalidArgVal|ter:InvalidDnsName|Invalid DNS Name", false},
        {-4066, "s:Sender|ter:InvalidArgVal|ter:InvalidPosition|Invalid Postion", false},
        {-4026, "s:Sender|ter:InvalidArgVal|wsntw:InvalidFilterFault|InvalidFilterFault", true},
        {-3973, "s:Sender|ter:InvalidArgVal|ter:NoIPv4Address|The IPv4 address to be removed does not exist. ", false},
        {-3987, "s:Sender|ter:InvalidArgs||InvalidArgs", false},
        {-3891, "s:Sender|ter:InvalidArgVal|ter:TLSVersion|A version is not recognized", false},
        {-1, "s:Receiver|ter:ActionNotSupported||Action Not Implemented", false},
        {-3890, "s:Receiver|ter:ActionNotSupported||Action Not Implemented", false},
        {-4097, "s:Receiver|ter:ActionNotSupported||Action Not Implemented", false},
    };
    for (const auto &r : rows) {
        // The body is a mere "x" because the handler looks only at the path; --data-binary is what
        // makes curl send a POST.
        auto res = oztest::curl({"-H", "Content-Type: application/soap+xml", "--data-binary", "x",
                                 "http://127.0.0.1:" + std::to_string(srv.port()) + "/" + std::to_string(r.code)});
        std::string body = body_of(res);
        // The HTTP status is 400 for Receiver faults as well as Sender faults; only the fault
        // inside the body tells them apart.
        EXPECT_EQ(status_of(res), 400) << r.code;
        EXPECT_TRUE(has(res.out, "400 Bad Request")) << r.code;
        EXPECT_EQ(fault_of(body), r.fault) << r.code << "\n" << body;
        // The flag is compared rather than just required, so a wsa:Action header on a fault that
        // should not have one fails as well.
        EXPECT_EQ(has(body, "<wsa:Action>http://www.w3.org/2005/08/addressing/soap/fault</wsa:Action>"), r.action)
            << r.code;
    }
    // Every code of the range has its own row.
    for (int code = -4096; code <= -3891; code++)
        ASSERT_NE(soap_fault_lookup(code), nullptr) << code;
}

// Follows a request through the entry on a device with authentication on: an open operation, the
// framing of its reply, an operation nobody implements, and bodies that are no usable envelope.
TEST(SoapEntry, EnvelopeRoutingAndReplyFraming)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    // Open operations pass without credentials whatever prefix or case.
    for (const char *op : {"<tds:GetSystemDateAndTime/>", "<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>",
                           "<x:getsystemdateandtime xmlns:x=\"urn:x\"/>"}) {
        // No user is passed, so the request carries no credentials. The operation is found by its
        // local name without regard to case: the third form has a foreign namespace and is all in
        // lower case.
        auto r = tds(d, op);
        EXPECT_EQ(status_of(r), 200) << op << r.out;
        // The status alone would not show which operation ran; exactly one Date under UTCDateTime
        // shows that the date reply came back.
        EXPECT_EQ(xpath(body_of(r), "count(//*[local-name()='UTCDateTime']/*[local-name()='Date'])"), "1") << op;
    }

    // Content-Type comes back whole; MessageID and ReplyTo are echoed,
    // escaped, and the reply stays well-formed.
    std::string hdr = "<a:MessageID>urn:uuid:1&amp;2&lt;3</a:MessageID>"
                      "<a:ReplyTo><a:Address>http://x/?a=1&amp;b=&lt;2&gt;</a:Address></a:ReplyTo>";
    // This type has two parameters, one of them quoted, so a reply that kept only the media type
    // or stopped at the first parameter would differ.
    auto r = oztest::curl({"-H", "Content-Type: application/soap+xml; charset=utf-8; action=\"urn:x\"",
                           "--data-binary", envelope(k_gsdt, hdr), d.base + "/onvif/device_service"});
    // The CRLF at the end of the expected text matters: it proves that nothing was added after the
    // echoed value.
    EXPECT_TRUE(has(r.out, "Content-Type: application/soap+xml; charset=utf-8; action=\"urn:x\"\r\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Connection: close\r\n"));
    std::string body = body_of(r);
    // xpath gives the decoded text, so urn:uuid:1&amp;2&lt;3 on the wire reads as urn:uuid:1&2<3
    // here. An echo that lost its escaping would leave a reply that does not parse.
    EXPECT_EQ(xpath(body, "string(//*[local-name()='Header']/*[local-name()='MessageID'])"), "urn:uuid:1&2<3") << body;
    // The Address of the request's ReplyTo comes back as the To header of the reply.
    EXPECT_EQ(xpath(body, "string(//*[local-name()='Header']/*[local-name()='To'])"), "http://x/?a=1&b=<2>") << body;

    // An operation the device service lacks, and a service not built yet:
    // the not-implemented fault (after authentication).
    for (const char *path : {"/onvif/device_service", "/onvif/ptz_service"}) {
        // Right credentials are sent because authentication is decided first: without them the
        // answer would be about the sender and not about the operation.
        auto np = post(d, path, envelope("<tds:GetNodesOrProfiles/>"), {"--digest", "-u", "admin:adm1n-pw"});
        EXPECT_EQ(status_of(np), 400) << path;
        EXPECT_EQ(fault_of(body_of(np)), "s:Receiver|ter:ActionNotSupported||Action Not Implemented") << path;
    }

    // Not XML, or not a SOAP envelope with an operation: a sender fault.
    const struct {
        // The first two bodies fail in the parser. The other three parse but lack the shape: a
        // root called Envelopes instead of Envelope, an envelope with no Body, and a Body with no
        // operation in it.
        const char *body;
        const char *fault;
    } bad[] = {
        {"<s:Envelope", "s:Sender|ter:WellFormed||XML Well-formed violation"},
        {"GetSystemDateAndTime please", "s:Sender|ter:WellFormed||XML Well-formed violation"},
        {"<Envelopes><Body><GetSystemDateAndTime/></Body></Envelopes>",
         "s:Sender|ter:TagMismatch||There was a tag name or namespace mismatch"},
        {"<s:Envelope xmlns:s=\"urn:s\"><s:Header/></s:Envelope>",
         "s:Sender|ter:TagMismatch||There was a tag name or namespace mismatch"},
        {"<s:Envelope xmlns:s=\"urn:s\"><s:Body></s:Body></s:Envelope>",
         "s:Sender|ter:TagMismatch||There was a tag name or namespace mismatch"},
    };
    for (const auto &b : bad) {
        // These are sent without credentials to a device that asks for them and still get a 400
        // with their own fault, so the form of the envelope is judged before the sender is.
        auto nr = post(d, "/onvif/device_service", b.body);
        EXPECT_EQ(status_of(nr), 400) << b.body << nr.out;
        EXPECT_EQ(fault_of(body_of(nr)), b.fault) << b.body;
    }
}

// What a Create, Set or Add operation cannot keep as it was sent is refused
// with the operation's fault and changes nothing; values at the limits are
// kept whole.
TEST(SoapEntry, ValuesTheDeviceCannotKeepAreRefused)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    const std::string dev = "/onvif/device_service", media = "/onvif/media_service",
                      media2 = "/onvif/media2_service", ptz = "/onvif/ptz_service",
                      rec = "/onvif/recording_service", ac = "/onvif/accesscontrol_service",
                      ev = "/onvif/event_service";
    const char *trc_ns = "http://www.onvif.org/ver10/recording/wsdl",
               *tac_ns = "http://www.onvif.org/ver10/accesscontrol/wsdl";
    // Requests go out as the Administrator, so that a refusal can come only from the value sent
    // and never from the access level.
    auto call = [&](const std::string &path, const std::string &op) {
        return post(d, path, envelope(op), {"--digest", "-u", "admin:adm1n-pw"});
    };
    // The operation's namespace is bound to the prefix x, which el and ref also use, so their
    // elements land in the namespace of whatever operation encloses them.
    auto op = [](const char *ns, const std::string &name, const std::string &children) {
        return "<x:" + name + " xmlns:x=\"" + ns + "\">" + children + "</x:" + name + ">";
    };
    auto trt = [&](const std::string &name, const std::string &children) {
        return op("http://www.onvif.org/ver10/media/wsdl", name, children);
    };
    auto tr2 = [&](const std::string &name, const std::string &children) {
        return op("http://www.onvif.org/ver20/media/wsdl", name, children);
    };
    // The text goes in unescaped. That lets a caller pass an entity such as &amp; on purpose, but
    // a bare & or < in a value would break the envelope.
    auto el = [](const std::string &name, const std::string &text) { return "<x:" + name + ">" + text + "</x:" + name + ">"; };
    auto user = [](const std::string &name, const std::string &pw, const std::string &level) {
        return "<tds:User><tt:Username>" + name + "</tt:Username><tt:Password>" + pw + "</tt:Password><tt:UserLevel>" +
               level + "</tt:UserLevel></tds:User>";
    };
    auto ref = [&](const std::string &type, const std::string &token) {
        return "<x:Configuration><x:Type>" + type + "</x:Type><x:Token>" + token + "</x:Token></x:Configuration>";
    };
    // Each turn adds one character that UTF-8 writes in two bytes. The string separates the two
    // limits on a name: 50 characters are within 64, but 100 bytes are over 99, so it must be
    // refused.
    std::string arabic50;   // 50 characters, 100 bytes
    for (int i = 0; i < 50; i++)
        arabic50 += "\xD8\xA8";
    const std::string p1 = el("ProfileToken", "ProfileToken_1");
    // Compared as a whole with what fault_of returns; the empty field between the bars means that
    // there is no second subcode.
    const std::string invalid = "s:Sender|ter:InvalidArgVal||InvalidArgVal";
    const std::string no_config = "s:Sender|ter:InvalidArgVal|ter:NoConfig|Config Not Exist";

    // What every refused request could have changed.
    auto state = [&] {
        // The bodies are joined and compared as text, so an operation added here must give the
        // same reply each time it is asked with nothing changed. A refused request that touches
        // another kind of data needs its reading operation added, or a partial change would go
        // unseen.
        return body_of(call(dev, "<tds:GetUsers/>")) + body_of(call(dev, "<tds:GetScopes/>")) +
               body_of(call(dev, "<tds:GetHostname/>")) + body_of(call(dev, "<tds:GetRemoteUser/>")) +
               body_of(call(media, trt("GetProfiles", ""))) +
               body_of(call(ptz, op("http://www.onvif.org/ver20/ptz/wsdl", "GetPresets", p1))) +
               body_of(call(rec, op(trc_ns, "GetRecordings", ""))) + body_of(call(ac, op(tac_ns, "GetAreaList", "")));
    };
    // Taken before the first refused request, and compared before the requests at the limits
    // further down, which do change the device.
    const std::string before = state();

    const struct {
        std::string path, op, fault;
    } refused[] = {
        {dev, "<tds:CreateUsers>" + user("", "", "Bogus") + "</tds:CreateUsers>", invalid},
        {dev, "<tds:CreateUsers>" + user("", "pw-12345", "User") + "</tds:CreateUsers>",
         "s:Sender|ter:OperationProhibited|ter:UsernameTooShort|The username is too short"},
        {dev, "<tds:CreateUsers><tds:User><tt:Password>pw</tt:Password></tds:User></tds:CreateUsers>",
         "s:Sender|ter:OperationProhibited|ter:UsernameTooShort|The username is too short"},
        {dev, "<tds:CreateUsers>" + user(std::string(100, 'u'), "pw-12345", "User") + "</tds:CreateUsers>",
         "s:Sender|ter:OperationProhibited|ter:UsernameTooLong|The username is too long"},
        {dev, "<tds:SetUser>" + user("viewer", "pw-12345", "Bogus") + "</tds:SetUser>", invalid},
        {dev, "<tds:SetRemoteUser><tds:RemoteUser><tt:Username>far</tt:Username><tt:Password>" + std::string(100, 'p') +
                  "</tt:Password><tt:UseDerivedPassword>false</tt:UseDerivedPassword></tds:RemoteUser></tds:SetRemoteUser>",
         "s:Sender|ter:OperationProhibited|ter:PasswordTooLong|The password is too long"},
        {dev, "<tds:AddScopes><tds:ScopeItem>onvif://www.onvif.org/name/" + std::string(101, 's') +
                  "</tds:ScopeItem></tds:AddScopes>", invalid},
        {dev, "<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/name/" + std::string(101, 's') +
                  "</tds:Scopes></tds:SetScopes>", invalid},
        {dev, "<tds:SetHostname><tds:Name>" + std::string(100, 'h') + "</tds:Name></tds:SetHostname>",
         "s:Sender|ter:InvalidArgVal|ter:InvalidHostname|Invalid Hostname"},
        {media, trt("CreateProfile", el("Name", std::string(1000, 'n'))), invalid},
        {media, trt("CreateProfile", el("Name", std::string(65, 'n'))), invalid},
        {media, trt("CreateProfile", el("Name", "x") + el("Token", std::string(65, 't'))), invalid},
        {media, trt("CreateProfile", el("Name", arabic50)), invalid},
        {media, trt("SetVideoSourceConfiguration",
                    "<x:Configuration token=\"VideoSourceConfigurationToken_1\">" + el("Name", std::string(65, 'n')) +
                        "<tt:SourceToken>VideoSourceToken_1</tt:SourceToken></x:Configuration>" +
                        el("ForcePersistence", "true")),
         invalid},
        {media2, tr2("CreateProfile", el("Name", std::string(1000, 'n'))), invalid},
        {media2, tr2("CreateProfile", el("Name", "x") + ref("VideoEncoder", "nope")), no_config},
        {media2, tr2("AddConfiguration", p1 + el("Name", "renamed") + ref("Metadata", "nope")), no_config},
        {ptz, op("http://www.onvif.org/ver20/ptz/wsdl", "SetPreset", p1 + el("PresetName", std::string(65, 'n'))),
         invalid},
        {ac, op(tac_ns, "CreateArea", "<x:Area token=\"\">" + el("Name", "a") + el("Description", std::string(1024, 'd')) +
                                          "</x:Area>"),
         invalid},
        {rec, op(trc_ns, "CreateRecording",
                 "<x:RecordingConfiguration><tt:Source><tt:SourceId>s</tt:SourceId><tt:Name>n</tt:Name>"
                 "<tt:Location>l</tt:Location><tt:Description>" + std::string(128, 'd') + "</tt:Description>"
                 "<tt:Address>a</tt:Address></tt:Source><tt:Content>c</tt:Content>"
                 "<tt:MaximumRetentionTime>PT0S</tt:MaximumRetentionTime></x:RecordingConfiguration>"),
         invalid},
        {"/onvif/analytics_service",
         op("http://www.onvif.org/ver20/analytics/wsdl", "CreateAnalyticsModules",
            el("ConfigurationToken", "VideoAnalyticsConfigurationToken_1") + "<x:AnalyticsModule Name=\"" +
                std::string(100, 'm') + "\" Type=\"tt:MotionRegionDetector\"><tt:Parameters>"
                "<tt:SimpleItem Name=\"Sensitivity\" Value=\"6\"/></tt:Parameters></x:AnalyticsModule>"),
         invalid},
        {"/onvif/analytics_service",
         op("http://www.onvif.org/ver20/analytics/wsdl", "CreateAnalyticsModules",
            el("ConfigurationToken", "VideoAnalyticsConfigurationToken_1") +
                "<x:AnalyticsModule Name=\"m\" Type=\"tt:MotionRegionDetector\"><tt:Parameters><tt:ElementItem Name=\"" +
                std::string(100, 'e') + "\"><tt:Region/></tt:ElementItem></tt:Parameters></x:AnalyticsModule>"),
         invalid},
        {ev, op("http://docs.oasis-open.org/wsn/b-2", "Subscribe",
                "<x:ConsumerReference><a:Address>http://127.0.0.1:9/" + std::string(250, 'c') +
                    "</a:Address></x:ConsumerReference>"),
         invalid},
    };
    for (const auto &r : refused) {
        auto res = call(r.path, r.op);
        // Some operations carry a value of 1000 characters; the cut at 300 keeps a failure message
        // readable, and substr takes a shorter text whole.
        EXPECT_EQ(status_of(res), 400) << r.op.substr(0, 300);
        EXPECT_EQ(fault_of(body_of(res)), r.fault) << r.op.substr(0, 300);
    }
    // One comparison after the loop covers all rows together. It shows that something changed but
    // not which row did it; to find that, compare inside the loop.
    EXPECT_EQ(state(), before) << "a refused request changed the device";

    // At the limits: 64 characters (an entity counts as one), 99 bytes, and
    // a scope item of 127.
    const std::string name64 = std::string(63, 'n') + "&amp;", token64(64, 't');
    // The name is 64 characters once decoded but 68 as sent, since &amp; takes five. It is
    // accepted, so the limit applies to the decoded text.
    auto made = call(media, trt("CreateProfile", el("Name", name64) + el("Token", token64)));
    ASSERT_EQ(status_of(made), 200) << body_of(made);
    auto got = call(media, trt("GetProfile", el("ProfileToken", token64)));
    // Reading the profile back shows that the last character was neither cut off nor stored in its
    // escaped form.
    EXPECT_EQ(xpath(body_of(got), "string(//*[local-name()='Profile']/*[local-name()='Name'])"),
              std::string(63, 'n') + "&");
    // 66 bytes are 33 whole characters of two bytes; an odd count would split one and leave
    // invalid UTF-8. The name is longer than 64 bytes but shorter than 64 characters, so its
    // acceptance shows that the 64 counts characters.
    const std::string arabic33 = arabic50.substr(0, 66);
    auto made2 = call(media2, tr2("CreateProfile", el("Name", arabic33)));
    ASSERT_EQ(status_of(made2), 200) << body_of(made2);
    // No token was sent this time, so the one in the reply was chosen by the device and has to be
    // read from there.
    const std::string token2 = xpath(body_of(made2), "string(//*[local-name()='Token'])");
    // Created through media2 and read through media: both services work on the same profiles.
    auto got2 = call(media, trt("GetProfile", el("ProfileToken", token2)));
    EXPECT_EQ(xpath(body_of(got2), "string(//*[local-name()='Profile']/*[local-name()='Name'])"), arabic33);
    // The prefix of 27 characters and 100 more make 127, one fewer than the item refused above.
    const std::string scope127 = "onvif://www.onvif.org/name/" + std::string(100, 's');
    ASSERT_EQ(status_of(call(dev, "<tds:AddScopes><tds:ScopeItem>" + scope127 + "</tds:ScopeItem></tds:AddScopes>")), 200);
    // The match is on the full text, so a shortened item would count 0 and one stored twice would
    // count 2.
    EXPECT_EQ(xpath(body_of(call(dev, "<tds:GetScopes/>")),
                    "count(//*[local-name()='ScopeItem'][.='" + scope127 + "'])"),
              "1");
    // One byte below the 100 that gave UsernameTooLong above.
    const std::string name99(99, 'u');
    ASSERT_EQ(status_of(call(dev, "<tds:CreateUsers>" + user(name99, "pw-12345", "Operator") + "</tds:CreateUsers>")), 200);
    EXPECT_EQ(xpath(body_of(call(dev, "<tds:GetUsers/>")), "count(//*[local-name()='Username'][.='" + name99 + "'])"),
              "1");
}

// Takes the ways to prove who is asking in turn, HTTP Digest and then the WS-Security token, and
// after that what each level may do. A refused Digest answers 401 with challenges, while a refused
// token answers 400 with the same fault.
TEST(SoapAuth, DigestUsernameTokenAndLevels)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    // No or wrong credentials: 401 with both challenges and the fault.
    for (const char *user : {"", "admin:wrong", "nobody:adm1n-pw"}) {
        auto r = tds(d, k_gdi, user);
        EXPECT_EQ(status_of(r), 401) << user;
        EXPECT_TRUE(has(r.out, "401 Not Authorized"));
        EXPECT_EQ(fault_of(body_of(r)), "s:Sender|ter:NotAuthorized||Sender not Authorized") << user;
        // Compared as a whole, so there must be exactly these two challenges, and neither may
        // carry stale=true: a wrong password is not a worn-out nonce.
        EXPECT_EQ(challenges(r.out), k_challenges) << r.out;
    }
    // curl --digest.
    auto ok = tds(d, k_gdi, "admin:adm1n-pw");
    EXPECT_EQ(status_of(ok), 200) << ok.out;
    EXPECT_NE(xpath(body_of(ok), "string(//*[local-name()='Manufacturer'])"), "");

    // WS-Security UsernameToken: one nonce for a whole session with a new
    // Created each time passes; the exact token twice is a replay (400).
    for (long i = 0; i < 3; i++) {
        // Created moves on by 10 seconds with each turn, so the three tokens differ although the
        // loop may finish within one second.
        auto ws = post(d, "/onvif/device_service",
                       envelope(k_gdi, username_token("viewer", "view-pw", "session-nonce", utc_now(10 * i))));
        EXPECT_EQ(status_of(ws), 200) << i << ws.out;
    }
    // The exact token again: taken from the same address within a second
    // (a client that sent several requests in one millisecond), refused
    // once the second has passed.
    std::string tok = username_token("viewer", "view-pw", "nonce-0123456789", utc_now());
    auto ws1 = post(d, "/onvif/device_service", envelope(k_gdi, tok));
    EXPECT_EQ(status_of(ws1), 200) << ws1.out;
    // The token was built once, so both posts carry the same bytes. 1100 ms is just over the
    // second in which a repeat from the same address is still taken; a shorter sleep would let the
    // second post pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto ws2 = post(d, "/onvif/device_service", envelope(k_gdi, tok));
    EXPECT_EQ(status_of(ws2), 400) << ws2.out;
    EXPECT_EQ(fault_of(body_of(ws2)), "s:Sender|ter:NotAuthorized||Sender not Authorized");
    // Each token has a nonce of its own, so none can be refused as a repeat of another; what is
    // named in the first column is the only reason left.
    const struct {
        const char *what;
        std::string token;
    } refused[] = {
        {"wrong password", username_token("viewer", "nope", "n1", utc_now())},
        {"no Type", username_token("viewer", "view-pw", "n2", utc_now(), false)},
        {"two days old", username_token("viewer", "view-pw", "n3", utc_now(-2 * 86400))},
        {"unknown user", username_token("ghost", "view-pw", "n4", utc_now())},
    };
    for (const auto &c : refused)
        EXPECT_EQ(status_of(post(d, "/onvif/device_service", envelope(k_gdi, c.token))), 400) << c.what;
    // A wrong token with a right HTTP Digest passes.
    auto both = post(d, "/onvif/device_service", envelope(k_gdi, username_token("viewer", "nope", "n5", utc_now())),
                     {"--digest", "-u", "viewer:view-pw"});
    EXPECT_EQ(status_of(both), 200) << both.out;

    // Access classes: who may do what (200 = allowed; a refusal is 401).
    const std::string set_admin_pw =
        "<tds:SetUser><tds:User><tt:Username>admin</tt:Username><tt:Password>hijacked</tt:Password>"
        "<tt:UserLevel>Administrator</tt:UserLevel></tds:User></tds:SetUser>";
    // All credentials here are right, so a 401 means that the level is too low. The Operator is
    // refused changes to scopes and users, and the User may not even list the users.
    const struct {
        const char *user;
        std::string op;
        int status;
    } access[] = {
        {"viewer:view-pw", set_admin_pw, 401},
        {"oper:oper-pw", set_admin_pw, 401},
        {"viewer:view-pw", "<tds:GetUsers/>", 401},
        {"oper:oper-pw", "<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/x</tds:Scopes></tds:SetScopes>", 401},
        {"oper:oper-pw", "<tds:CreateUsers><tds:User><tt:Username>newbie</tt:Username><tt:Password>pw12</tt:Password>"
                         "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>", 401},
        {"viewer:view-pw", "<tds:SystemReboot/>", 401},
        {"viewer:view-pw", "<tds:GetScopes/>", 200},
        {"oper:oper-pw", "<tds:GetDeviceInformation/>", 200},
        {"admin:adm1n-pw", "<tds:GetUsers/>", 200},
    };
    for (const auto &a : access)
        EXPECT_EQ(status_of(tds(d, a.op, a.user)), a.status) << a.user << " " << a.op;
    // The admin password was not changed by the refused requests.
    EXPECT_EQ(status_of(tds(d, k_gdi, "admin:adm1n-pw")), 200);

    // Plain routes: Digest as well; the system log only for an Administrator.
    auto log_admin = oztest::curl({"--digest", "-u", "admin:adm1n-pw", d.base + "/SystemLog"});
    // The same route answers 200 to the Administrator and 401 to the viewer, whose password is
    // just as right: the level decides here as it does for SOAP operations.
    EXPECT_EQ(status_of(log_admin), 200) << log_admin.out;
    EXPECT_EQ(body_of(log_admin), "test system log");
    EXPECT_EQ(status_of(oztest::curl({"--digest", "-u", "viewer:view-pw", d.base + "/SystemLog"})), 401);
    // No credentials at all: a plain route offers the same two challenges as the SOAP entry.
    auto route = oztest::curl({d.base + "/SystemBackup"});
    EXPECT_EQ(status_of(route), 401);
    EXPECT_EQ(challenges(route.out), k_challenges) << route.out;
    // A snapshot address that names no profile: nothing there, and no
    // challenge to a client whose credentials passed.
    for (const char *path : {"/onvif/snapshot", "/onvif/snapshot/NoSuchProfile"}) {
        auto none = oztest::curl({"--digest", "-u", "viewer:view-pw", d.base + path});
        EXPECT_EQ(status_of(none), 404) << none.out;
        // curl's first, unauthenticated try may well have been challenged, but challenges() looks
        // only at the last answer, so the text must be empty here.
        EXPECT_EQ(challenges(none.out), "") << none.out;
    }
}

// A Digest answer is good once: its exact repeat (a captured header sent
// again) is refused with stale=true on SOAP and on the GET routes, whatever
// the body; answers may arrive out of the order of their nc. Real clients
// keep working over many requests on one nonce.
TEST(SoapAuth, ReplayedDigestAnswersAreRefused)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    auto challenge = tds(d, k_gdi);
    std::smatch m;
    // regex_search stops at the first match, which is the nonce of the MD5 challenge, as that one
    // comes first. The answers built below use MD5.
    ASSERT_TRUE(std::regex_search(challenge.out, m, std::regex("nonce=\"([0-9A-Fa-f]+)\""))) << challenge.out;
    const std::string nonce = m[1];
    // Gives the digest as hex text, which is how Digest feeds HA1 and HA2 into the final hash; the
    // extra byte in the buffer is for the closing zero.
    auto md5 = [](const std::string &t) {
        unsigned char dg[MD5_DIGEST_LEN];
        md5_digest(t.data(), (uint32_t)t.size(), dg);
        char hex[2 * MD5_DIGEST_LEN + 1];
        digest_to_hex(dg, MD5_DIGEST_LEN, hex);
        return std::string(hex);
    };
    auto answer = [&](const std::string &method, const std::string &uri, const std::string &nc, const std::string &cnonce) {
        // The usual Digest sum with qop=auth: the hash of HA1, nonce, nc, cnonce, qop and HA2. The
        // realm is part of HA1 and must be the one in k_challenges. The body is not part of the
        // sum, so a captured header fits any body sent to the same address with the same method.
        std::string ha1 = md5("admin:tovarindesoft:adm1n-pw"), ha2 = md5(method + ":" + uri);
        return "Authorization: Digest username=\"admin\", realm=\"tovarindesoft\", nonce=\"" + nonce + "\", uri=\"" +
               uri + "\", algorithm=MD5, qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" +
               md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) + "\"";
    };
    const std::string svc = "/onvif/device_service";
    // The count 2 is used before 1 and both must pass: requests sent side by side may arrive in
    // another order than they were counted. A server that only accepted rising counts would refuse
    // the second.
    EXPECT_EQ(status_of(post(d, svc, envelope(k_gdi), {"-H", answer("POST", svc, "00000002", "c2")})), 200);
    EXPECT_EQ(status_of(post(d, svc, envelope(k_gdi), {"-H", answer("POST", svc, "00000001", "c1")})), 200);
    auto replay = post(d, svc, envelope("<tds:GetUsers/>"), {"-H", answer("POST", svc, "00000002", "c2")});
    EXPECT_EQ(status_of(replay), 401) << replay.out;
    // stale=true tells a client that its password was right and only the nonce has to be renewed,
    // so it can try again without asking the user.
    EXPECT_TRUE(has(replay.out, "stale=true")) << replay.out;
    // A new count is enough even though cnonce c2 was used before, and the refused repeat has not
    // spoilt the nonce for later answers.
    EXPECT_EQ(status_of(post(d, svc, envelope(k_gdi), {"-H", answer("POST", svc, "00000003", "c2")})), 200);

    // The count goes on from the SOAP requests, on the same nonce. The header is built once and
    // sent twice, so the second request is an exact repeat.
    const std::string log_get = answer("GET", "/SystemLog", "00000004", "c4");
    EXPECT_EQ(status_of(oztest::curl({"-H", log_get, d.base + "/SystemLog"})), 200);
    auto again = oztest::curl({"-H", log_get, d.base + "/SystemLog"});
    EXPECT_EQ(status_of(again), 401) << again.out;
    EXPECT_TRUE(has(again.out, "stale=true")) << again.out;

    // Without qop an answer has nothing that changes between requests: its
    // nonce is spent by its first use, on SOAP and on the GET routes alike.
    auto plain = [&](const std::string &method, const std::string &uri, const std::string &n) {
        // The older form without qop hashes only HA1, nonce and HA2. For one method, address and
        // nonce it gives the same text each time, so there is no count by which a repeat could be
        // told from a new request.
        std::string ha1 = md5("admin:tovarindesoft:adm1n-pw"), ha2 = md5(method + ":" + uri);
        return "Authorization: Digest username=\"admin\", realm=\"tovarindesoft\", nonce=\"" + n + "\", uri=\"" +
               uri + "\", response=\"" + md5(ha1 + ":" + n + ":" + ha2) + "\"";
    };
    // Takes the first nonce of an answer, again the MD5 one. With no match fm is empty and the
    // result is an empty string.
    auto fresh_nonce = [&](const oztest::RunResult &r) {
        std::smatch fm;
        std::regex_search(r.out, fm, std::regex("nonce=\"([0-9A-Fa-f]+)\""));
        return fm.size() > 1 ? fm[1].str() : std::string();
    };
    const std::string captured = plain("POST", svc, nonce);
    // This nonce has already served four answers with a count, 2, 1, 3 and 4, and is still
    // accepted once without one.
    EXPECT_EQ(status_of(post(d, svc, envelope(k_gdi), {"-H", captured})), 200);
    const std::string create = "<tds:CreateUsers><tds:User><tt:Username>intruder</tt:Username><tt:Password>x1y2z3"
                               "</tt:Password><tt:UserLevel>Administrator</tt:UserLevel></tds:User></tds:CreateUsers>";
    // The same header now carries a request that would create an Administrator. The check for
    // "intruder" further down proves that it was not carried out, beyond being answered with a
    // 401.
    auto spent = post(d, svc, envelope(create), {"-H", captured});
    EXPECT_EQ(status_of(spent), 401) << spent.out;
    EXPECT_TRUE(has(spent.out, "stale=true")) << spent.out;
    // The client takes the 401's new nonce, and that one is good once too.
    const std::string renewed = plain("POST", svc, fresh_nonce(spent));
    // The nonce came from the refusal itself, so a client recovers with one more request and needs
    // no separate round for a challenge.
    EXPECT_EQ(status_of(post(d, svc, envelope(k_gdi), {"-H", renewed})), 200);
    EXPECT_EQ(status_of(post(d, svc, envelope(k_gdi), {"-H", renewed})), 401);
    EXPECT_FALSE(has(tds(d, "<tds:GetUsers/>", "admin:adm1n-pw").out, "intruder"));

    // The request without credentials is there only for its 401, which brings an unused nonce for
    // the GET route.
    const std::string log_plain = plain("GET", "/SystemLog", fresh_nonce(oztest::curl({d.base + "/SystemLog"})));
    EXPECT_EQ(status_of(oztest::curl({"-H", log_plain, d.base + "/SystemLog"})), 200);
    auto log_spent = oztest::curl({"-H", log_plain, d.base + "/SystemLog"});
    EXPECT_EQ(status_of(log_spent), 401) << log_spent.out;
    EXPECT_TRUE(has(log_spent.out, "stale=true")) << log_spent.out;

    // curl --digest: one challenge, then 30 requests answering the same nonce.
    std::vector<std::string> args = {"curl", "-s", "-w", "%{http_code} ", "--digest", "-u", "admin:adm1n-pw", "-H",
                                     "Content-Type: application/soap+xml", "--data-binary", envelope(k_gdi)};
    std::string want;
    for (int i = 0; i < 30; i++) {
        // curl pairs each -o with a URL, so every URL needs its own or its body would mix with the
        // codes on standard output. One process makes all the requests, which is what lets it
        // reuse the nonce.
        args.insert(args.end(), {"-o", "/dev/null", d.base + svc});
        want += "200 ";
    }
    // The -w text is printed once per URL with the code of its last answer, so the 401 that brings
    // the challenge does not show, and 30 successes give "200 " 30 times.
    EXPECT_EQ(oztest::run(args).out, want);

    // The npm onvif client with HTTP Digest alone.
    std::string modules = oztest::source_dir() + "/tests/node/node_modules";
    // This skip stands at the end on purpose: the curl checks above have already run, and their
    // failures still count when node is missing.
    if (!oztest::have_program("node") || access((modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "node or the npm onvif client is missing";
    auto node = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/soap_peer_client.js", modules,
                             std::to_string(d.port), "viewer", "view-pw", "digest", "30"},
                            "", std::chrono::seconds(60));
    EXPECT_EQ(node.exit_code, 0) << node.out << node.err;
    // The exit code alone would not show how much was done; the output must also report all 30
    // reads that were asked for.
    EXPECT_TRUE(has(node.out, "\"reads\":30")) << node.out << node.err;
}

// Runs with the open configuration, so the requests carry no credentials and the answers depend on
// the routes alone.
TEST(SoapGetRoutes, SnapshotAndTextRoutes)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    // The file goes into the device's own folder while the server is already running. Its content
    // is only filler, as the test looks at the type and the size and not at the picture.
    oztest::write_file(d.dir.file("snapshot.jpg"), std::string(10000, 'j'));
    auto snap = oztest::curl({d.base + "/onvif/snapshot/ProfileToken_1"});
    EXPECT_EQ(status_of(snap), 200) << snap.out.substr(0, 300);
    EXPECT_TRUE(has(snap.out, "Content-Type: image/jpeg\r\nContent-Length: 10000\r\n"));
    EXPECT_EQ(body_of(snap).size(), 10000u);

    // An unknown profile, an empty name and no name at all are treated alike; none of them falls
    // back to a default profile.
    for (const char *none : {"/onvif/snapshot/NoSuchProfile", "/onvif/snapshot/", "/onvif/snapshot"})
        EXPECT_EQ(status_of(oztest::curl({d.base + none})), 404) << none;
    // 204801 is 200 * 1024 + 1, and a file of that size gives a 500 instead of a shortened
    // picture. The new size takes effect without a restart, so the file is read when it is asked
    // for.
    oztest::write_file(d.dir.file("snapshot.jpg"), std::string(204801, 'j'));
    EXPECT_EQ(status_of(oztest::curl({d.base + "/onvif/snapshot/ProfileToken_1"})), 500);

    const struct { const char *path, *text; } rows[] = {
        {"/SystemLog", "test system log"}, {"/AccessLog", "test access log"},
        {"/SupportInfo", "test support info"}, {"/SystemBackup", "test system backup"}};
    for (const auto &r : rows) {
        auto res = oztest::curl({d.base + r.path});
        // The CRLF right after text/plain shows that no charset or other parameter follows the
        // type.
        EXPECT_TRUE(has(res.out, "Content-Type: text/plain\r\n")) << r.path;
        EXPECT_EQ(body_of(res), r.text) << r.path;
    }
    // A SOAP POST to a plain route gets the route's text.
    EXPECT_EQ(body_of(post(d, "/onvif/SupportInfo", envelope(k_gdi))), "test support info");
}
