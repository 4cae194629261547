// The credential, access rules and schedule services against one running
// ozsvc (curl requests, xmllint reads of the answers): creation, change,
// paging and the limits the services announce, the white and black lists,
// the credential state events through a pull point, and long texts through
// a stop and start.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Both programs are needed: curl sends the requests and xmllint reads the answers. The fixture
// asks twice, once before starting a device and once per test, so a machine lacking either skips
// the tests.
bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// The prefix is used twice and must agree: call() binds it to ns on the operation element, and the
// builders below write it into the children. A child with a prefix that the operation element does
// not declare would not be namespace-valid.
struct service {
    const char *path, *prefix, *ns;
};
const service k_tcr{"/onvif/credential_service", "tcr", "http://www.onvif.org/ver10/credential/wsdl"};
const service k_tar{"/onvif/accessrules_service", "tar", "http://www.onvif.org/ver10/accessrules/wsdl"};
const service k_tsc{"/onvif/schedule_service", "tsc", "http://www.onvif.org/ver10/schedule/wsdl"};

// v goes in unescaped, so it may be plain text or ready-made markup, and a text holding an
// ampersand or a less-than sign would break the request. With k_tcr, "Limit" and "3" the result is
// a tcr:Limit element around 3.
std::string el(const service &s, const std::string &name, const std::string &v)
{
    std::string t = std::string(s.prefix) + ":" + name;
    return "<" + t + ">" + v + "</" + t + ">";
}

// Texts of the answer: "" for a node set that is empty.
std::string value(const oztest::RunResult &r, const std::string &expr) { return xpath(body_of(r), expr); }
// Returns the number as text, which is why callers compare with "0" or "10". local-name() ignores
// the prefix but matches the whole name, so counting Credential does not pick up CredentialInfo.
std::string count(const oztest::RunResult &r, const std::string &local)
{
    return value(r, "count(//*[local-name()='" + local + "'])");
}
// string() takes the first match in document order when several exist. A missing element and an
// empty one both give "", so tests that must tell them apart use count().
std::string text(const oztest::RunResult &r, const std::string &local)
{
    return value(r, "string(//*[local-name()='" + local + "'])");
}
// The token attributes of the elements, joined by ",".
std::string tokens(const oztest::RunResult &r, const std::string &local)
{
    // xmllint prints attribute nodes as name and quoted value rather than the bare value, so the
    // values are cut out of that text below.
    std::string all = value(r, "//*[local-name()='" + local + "']/@token");
    std::string out;
    for (size_t p = 0; (p = all.find("token=\"", p)) != std::string::npos;) {
        // Skips the seven characters of token=" so that p stands on the value and e on its closing
        // quote. The next search starts at the value, so every round moves forward. Two attributes
        // a and b come out as "a,b".
        p += 7;
        size_t e = all.find('"', p);
        out += (out.empty() ? "" : ",") + all.substr(p, e - p);
    }
    return out;
}

// Order and repeats are kept as given, which the tests on request order and on the number of
// tokens read depend on.
std::string tokens_of(const service &s, const std::vector<std::string> &list)
{
    std::string out;
    for (const auto &t : list)
        out += el(s, "Token", t);
    return out;
}

// An empty token leaves the attribute out altogether instead of sending an empty one. Create
// operations are expected to refuse a token and Set operations to insist on one, so the same
// builder serves both and their refusals. extra follows the identifiers and carries the access
// profiles.
std::string credential(const std::string &token, const std::string &ids, const std::string &extra = "")
{
    std::string attr = token.empty() ? "" : " token=\"" + token + "\"";
    return "<tcr:Credential" + attr + "><tcr:CredentialHolderReference>holder</tcr:CredentialHolderReference>" + ids +
           extra + "</tcr:Credential>";
}

// The type name is what the service matches when it replaces or deletes an identifier of a
// credential, so two calls with the same type address the same slot. The format is fixed to GUID
// here; list_item() is the builder that varies it.
std::string identifier(const std::string &type, const std::string &value, const char *tag = "CredentialIdentifier")
{
    return std::string("<tcr:") + tag + "><tcr:Type><tcr:Name>" + type +
           "</tcr:Name><tcr:FormatType>GUID</tcr:FormatType></tcr:Type><tcr:ExemptedFromAuthentication>false"
           "</tcr:ExemptedFromAuthentication><tcr:Value>" + value + "</tcr:Value></tcr:" + tag + ">";
}

std::string card(const std::string &value) { return identifier("pt:Card", value); }

// The antipassback state is sent as violated, so that ResetAntipassbackViolation has something to
// clear and its effect can be seen. With enabled false, a later EnableCredential is a real change
// of state.
std::string set_credential(const std::string &token, const std::string &ids, bool enabled = true)
{
    return "<tcr:CredentialData>" + credential(token, ids) + "<tcr:CredentialState><tcr:Enabled>" +
           (enabled ? "true" : "false") +
           "</tcr:Enabled><tcr:AntipassbackState><tcr:AntipassbackViolated>true</tcr:AntipassbackViolated>"
           "</tcr:AntipassbackState></tcr:CredentialState></tcr:CredentialData>";
}

// Type, format and value together make up a list entry: the tests remove "v2" as CHUID and as GUID
// and expect these to be different entries.
std::string list_item(const std::string &type, const std::string &format, const std::string &value)
{
    return "<tcr:Identifier><tcr:Type><tcr:Name>" + type + "</tcr:Name><tcr:FormatType>" + format +
           "</tcr:FormatType></tcr:Type><tcr:Value>" + value + "</tcr:Value></tcr:Identifier>";
}

// policies is the number of access policies, numbered sched0 upwards. 0 gives a profile without
// any, and 11 is used to exceed the limit per profile.
std::string profile(const std::string &token, const std::string &name, int policies)
{
    std::string attr = token.empty() ? "" : " token=\"" + token + "\"";
    std::string p;
    for (int i = 0; i < policies; i++)
        p += "<tar:AccessPolicy><tar:ScheduleToken>sched" + std::to_string(i) +
             "</tar:ScheduleToken><tar:Entity>ap</tar:Entity></tar:AccessPolicy>";
    return "<tar:AccessProfile" + attr + "><tar:Name>" + name + "</tar:Name>" + p + "</tar:AccessProfile>";
}

// An empty until omits the Until element, which makes a range with a start and no end. The service
// accepts that, while it refuses a range whose two times are equal.
std::string range(const std::string &from, const std::string &until)
{
    return "<tsc:TimeRange><tsc:From>" + from + "</tsc:From>" +
           (until.empty() ? "" : "<tsc:Until>" + until + "</tsc:Until>") + "</tsc:TimeRange>";
}

// ranges is the joined output of any number of range() calls; "" gives a special day without time
// ranges.
std::string special_days(const std::string &group, const std::string &ranges)
{
    return "<tsc:SpecialDays><tsc:GroupToken>" + group + "</tsc:GroupToken>" + ranges + "</tsc:SpecialDays>";
}

// The line breaks are real characters in the request, and the schedule test compares the stored
// text with this constant byte for byte.
const char *const k_ical = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Access 24*7\nDTSTART:19700101T000000\n"
                           "RRULE:FREQ=DAILY\nEND:VEVENT\nEND:VCALENDAR";

// days comes from special_days() and may hold several joined results. standard is placed in the
// element unescaped, so it has to stay free of XML markup characters.
std::string schedule(const std::string &token, const std::string &name, const std::string &days = "",
                     const std::string &standard = k_ical)
{
    std::string attr = token.empty() ? "" : " token=\"" + token + "\"";
    return "<tsc:Schedule" + attr + "><tsc:Name>" + name + "</tsc:Name><tsc:Standard>" + standard +
           "</tsc:Standard>" + days + "</tsc:Schedule>";
}

std::string group(const std::string &token, const std::string &name)
{
    std::string attr = token.empty() ? "" : " token=\"" + token + "\"";
    return "<tsc:SpecialDayGroup" + attr + "><tsc:Name>" + name +
           "</tsc:Name><tsc:Days>BEGIN:VCALENDAR\nEND:VCALENDAR</tsc:Days></tsc:SpecialDayGroup>";
}

// All tests of the suite talk to one running process, so what one test stores is still there for
// the next. The record lists hold only ten entries, hence each test empties the kinds it uses
// before it starts counting, and cleans up the records again at its end.
class SoapAccessRules : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Without the tools dev stays null, and SetUp()
    // must skip before anything dereferences it.
    static void SetUpTestSuite()
    {
        if (tools())
            dev = std::make_unique<Device>(on_loopback(k_open_cfg));
    }
    // Ends the device right after the last test of the suite instead of at the destruction of
    // statics when the program exits.
    static void TearDownTestSuite() { dev.reset(); }

    void SetUp() override
    {
        // A skip or a failed assertion in SetUp() keeps the test body from running, so the bodies
        // can use *dev without checking it.
        if (!tools())
            GTEST_SKIP() << "curl or xmllint missing";
        // The message is built only on failure and tests dev again, because a null dev is one of
        // the two ways to get here.
        ASSERT_TRUE(dev && dev->ok()) << (dev ? dev->svc.output() : "");
    }

    // It is static so that its address fits the plain function pointer taken by expect_faults().
    // Default arguments do not survive such a pointer, so calls made through it have to pass
    // children even when empty.
    static oztest::RunResult call(const service &s, const std::string &op, const std::string &children = "")
    {
        std::string p = s.prefix;
        return post(*dev, s.path,
                    envelope("<" + p + ":" + op + " xmlns:" + p + "=\"" + s.ns + "\">" + children + "</" + p + ":" +
                             op + ">"));
    }

    // A success answer; "" when it is, else what went wrong.
    static std::string ok(const oztest::RunResult &r)
    {
        // Returning "" for success lets a test write ASSERT_EQ(ok(r), "") and have the HTTP status
        // and the whole answer printed when it fails.
        return status_of(r) == 200 ? "" : "HTTP " + std::to_string(status_of(r)) + ": " + body_of(r);
    }

    // The fault's "Code|Subcode|Subcode2|Reason".
    static std::string fault(const oztest::RunResult &r)
    {
        return status_of(r) == 200 ? "success" : fault_of(body_of(r));
    }

    // Deletes every record of a kind, paging through its list.
    static void clear(const service &s, const std::string &kind)
    {
        // Each round asks for the first page again, since the records of the previous one are gone
        // by then. The bound of five rounds ends the loop even if deletes are refused; their
        // answers are not looked at.
        for (int round = 0; round < 5; round++) {
            auto l = call(s, "Get" + kind + "List");
            std::string all = tokens(l, kind);
            if (all.empty())
                return;
            for (size_t p = 0; p < all.size();) {
                // Walks the comma-joined tokens. For "a,b" the first pass takes 0 to 1 and moves p
                // to 2; the second finds no comma, so e becomes the size 3, "b" is deleted, and p
                // = 4 ends the loop.
                size_t e = all.find(',', p);
                if (e == std::string::npos)
                    e = all.size();
                call(s, "Delete" + kind, el(s, "Token", all.substr(p, e - p)));
                p = e + 1;
            }
        }
    }

    // Static because the suite-level set-up and call() have no fixture object. It is null before
    // the set-up, after the tear-down, and when the tools are missing.
    static std::unique_ptr<Device> dev;
};

std::unique_ptr<Device> SoapAccessRules::dev;

// Only a part of the fault text is compared, so a row can leave the reason open. Bars around a
// subcode, as in "|ter:InvalidArgs|", pin it to a complete field. svc points at one of the
// constants above, while children owns its text because most rows build it on the spot.
struct fault_row {
    const service *svc;
    const char *op;
    std::string children;
    const char *fault;   // a part of "Code|Subcode|Subcode2|Reason"
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the others. The rows run in order
// against live state: a request that is accepted by mistake changes what later rows meet.
void expect_faults(const std::vector<fault_row> &rows,
                   oztest::RunResult (*call)(const service &, const std::string &, const std::string &))
{
    for (const auto &r : rows) {
        auto res = call(*r.svc, r.op, r.children);
        EXPECT_EQ(status_of(res), 400) << r.op << " " << r.children << "\n" << body_of(res);
        EXPECT_NE(fault_of(body_of(res)).find(r.fault), std::string::npos)
            << r.op << " " << r.children << ": " << fault_of(body_of(res));
    }
}

} // namespace

TEST_F(SoapAccessRules, CredentialsAreStoredPagedAndBounded)
{
    clear(k_tcr, "Credential");
    // Ten records fill the store completely, which both the paging checks and the MaxCredentials
    // rows need. Record i has token c0i and card value 0i, so an answer shows which record it came
    // from.
    for (int i = 0; i < 10; i++) {
        auto r = call(k_tcr, "SetCredential", set_credential("c0" + std::to_string(i), card("0" + std::to_string(i))));
        ASSERT_EQ(ok(r), "") << i;
    }
    // Paging by reference with the maximum of ten per reply.
    auto all = call(k_tcr, "GetCredentialInfoList");
    EXPECT_EQ(tokens(all, "CredentialInfo"), "c00,c01,c02,c03,c04,c05,c06,c07,c08,c09");
    EXPECT_EQ(count(all, "NextStartReference"), "0");
    // The reference handed out is the token of the first record not returned: c00 to c02 are sent,
    // so the next page starts at c03.
    auto first = call(k_tcr, "GetCredentialInfoList", el(k_tcr, "Limit", "3"));
    EXPECT_EQ(tokens(first, "CredentialInfo"), "c00,c01,c02");
    EXPECT_EQ(text(first, "NextStartReference"), "c03");
    // A start reference is inclusive. From c08 only two records are left, fewer than the limit of
    // 3, so no further reference may appear. The first Value, "08", shows that the full records
    // are returned and not only their info.
    auto rest = call(k_tcr, "GetCredentialList", el(k_tcr, "Limit", "3") + el(k_tcr, "StartReference", "c08"));
    EXPECT_EQ(tokens(rest, "Credential"), "c08,c09");
    EXPECT_EQ(count(rest, "NextStartReference"), "0");
    EXPECT_EQ(text(rest, "Value"), "08");
    // Limits below one act as one: the answer holds a single record instead of being empty,
    // unlimited or a fault.
    for (const char *limit : {"0", "-5"})
        EXPECT_EQ(tokens(call(k_tcr, "GetCredentialList", el(k_tcr, "Limit", limit)), "Credential"), "c00") << limit;
    // Token runs: request order, unknown tokens skipped, the tenth the last one read.
    EXPECT_EQ(tokens(call(k_tcr, "GetCredentialInfo", tokens_of(k_tcr, {"c05", "nope", "c01"})), "CredentialInfo"),
              "c05,c01");
    // Repeated tokens return the record again each time. Here nine times c09 and then c08 make
    // ten, so c07 and c06 are never read; exactly one c08 shows that the cut falls after the tenth
    // token and not before it.
    auto twelve = call(k_tcr, "GetCredentials",
                       tokens_of(k_tcr, {"c09", "c09", "c09", "c09", "c09", "c09", "c09", "c09", "c09", "c08", "c07",
                                         "c06"}));
    EXPECT_EQ(count(twelve, "Credential"), "10");
    EXPECT_EQ(value(twelve, "count(//*[local-name()='Credential'][@token='c08'])"), "1");

    // The store is full throughout, so the rows also show which check wins. A Set without a token
    // and a Create with one are reported as argument faults rather than as MaxCredentials. An
    // empty token in GetCredentialState counts as an unknown record, not as a bad argument.
    expect_faults(
        {
            {&k_tcr, "GetCredentialInfoList", el(k_tcr, "StartReference", "nope"), "ter:InvalidStartReference"},
            {&k_tcr, "GetCredentialList", el(k_tcr, "StartReference", "nope"), "ter:InvalidStartReference"},
            // Full at the announced MaxCredentials.
            {&k_tcr, "SetCredential", set_credential("c10", card("10")), "ter:MaxCredentials"},
            {&k_tcr, "CreateCredential", credential("", card("10")), "ter:MaxCredentials"},
            {&k_tcr, "SetCredential", set_credential("", card("10")), "|ter:InvalidArgs|"},
            {&k_tcr, "CreateCredential", credential("mine", card("10")), "|ter:InvalidArgVal|"},
            {&k_tcr, "ModifyCredential", credential("nope", card("10")), "ter:NotFound"},
            {&k_tcr, "DeleteCredential", el(k_tcr, "Token", "nope"), "ter:NotFound"},
            {&k_tcr, "GetCredentialState", el(k_tcr, "Token", ""), "ter:NotFound"},
            {&k_tcr, "EnableCredential", el(k_tcr, "Token", "nope"), "ter:NotFound"},
            {&k_tcr, "ResetAntipassbackViolation", el(k_tcr, "CredentialToken", "nope"), "ter:NotFound"},
            {&k_tcr, "GetCredentialIdentifiers", el(k_tcr, "CredentialToken", "nope"), "ter:NotFound"},
        },
        call);
    // None of the refused requests may have added, removed or reordered a record.
    EXPECT_EQ(tokens(call(k_tcr, "GetCredentialList"), "Credential"), "c00,c01,c02,c03,c04,c05,c06,c07,c08,c09");

    // Create hands out its own token once there is room.
    ASSERT_EQ(ok(call(k_tcr, "DeleteCredential", el(k_tcr, "Token", "c09"))), "");
    // Create takes the credential and a State element side by side, unlike Set, which wraps both
    // in CredentialData. No antipassback state is sent, and the count of 0 below checks that none
    // is made up.
    auto made = call(k_tcr, "CreateCredential",
                     credential("", card("new")) + "<tcr:State><tcr:Enabled>true</tcr:Enabled></tcr:State>");
    ASSERT_EQ(ok(made), "");
    std::string token = text(made, "Token");
    // rfind() with position 0 can match only at the start, so this is a prefix test; the rest of
    // the token is up to the service.
    EXPECT_EQ(token.rfind("CredentialToken_", 0), 0u) << token;
    auto state = call(k_tcr, "GetCredentialState", el(k_tcr, "Token", token));
    EXPECT_EQ(text(state, "Enabled"), "true");
    EXPECT_EQ(count(state, "AntipassbackState"), "0");
    // Modify replaces the record and keeps the state.
    ASSERT_EQ(ok(call(k_tcr, "ModifyCredential",
                      "<tcr:Credential token=\"" + token + "\"><tcr:Description>changed</tcr:Description>" +
                          card("other") + "</tcr:Credential>")),
              "");
    EXPECT_EQ(text(call(k_tcr, "GetCredentialInfo", el(k_tcr, "Token", token)), "Description"), "changed");
    EXPECT_EQ(text(call(k_tcr, "GetCredentialState", el(k_tcr, "Token", token)), "Enabled"), "true");

    // The positions matter here: GUID has to be listed first and CHUID second for this type.
    auto formats = call(k_tcr, "GetSupportedFormatTypes", el(k_tcr, "CredentialIdentifierTypeName", "pt:PIN"));
    EXPECT_EQ(value(formats, "string(//*[local-name()='FormatTypeInfo'][1]/*[local-name()='FormatType'])"), "GUID");
    EXPECT_EQ(value(formats, "string(//*[local-name()='FormatTypeInfo'][2]/*[local-name()='FormatType'])"), "CHUID");
    clear(k_tcr, "Credential");
}

TEST_F(SoapAccessRules, IdentifiersAndAccessProfilesOfACredential)
{
    clear(k_tcr, "Credential");
    ASSERT_EQ(ok(call(k_tcr, "SetCredential", set_credential("idc", card("A1")))), "");
    auto ct = el(k_tcr, "CredentialToken", "idc");
    // Sends a new request on every call, so it shows the state at that moment. xmllint puts each
    // text node on its own line; turning the breaks into commas gives the values in slot order,
    // such as "A1,P2".
    auto ids = [&] {
        std::string all = value(call(k_tcr, "GetCredentialIdentifiers", ct), "//*[local-name()='Value']/text()");
        for (auto &c : all)
            c = c == '\n' ? ',' : c;
        return all;
    };
    // Replace by type name, else the first free slot.
    ASSERT_EQ(ok(call(k_tcr, "SetCredentialIdentifier", ct + identifier("pt:PIN", "P1"))), "");
    ASSERT_EQ(ok(call(k_tcr, "SetCredentialIdentifier", ct + identifier("pt:PIN", "P2"))), "");
    EXPECT_EQ(ids(), "A1,P2");
    ASSERT_EQ(ok(call(k_tcr, "DeleteCredentialIdentifier", ct + el(k_tcr, "CredentialIdentifierTypeName", "pt:Card"))),
              "");
    EXPECT_EQ(ids(), "P2");
    ASSERT_EQ(ok(call(k_tcr, "SetCredentialIdentifier", ct + identifier("pt:Fingerprint", "F1"))), "");
    EXPECT_EQ(ids(), "F1,P2");   // slot 0, freed before, is taken first
    ASSERT_EQ(ok(call(k_tcr, "DeleteCredentialIdentifier",
                      ct + el(k_tcr, "CredentialIdentifierTypeName", "pt:Fingerprint"))),
              "");
    // Slot 0 is empty again and only slot 1 is in use. The full record must still list P2, so
    // readers may not stop at the first empty slot.
    EXPECT_EQ(text(call(k_tcr, "GetCredentials", el(k_tcr, "Token", "idc")), "Value"), "P2");
    // Types t0 to t8 take the nine free slots; with pt:PIN all ten are in use, as the TooManyItems
    // row for t9 needs.
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(ok(call(k_tcr, "SetCredentialIdentifier", ct + identifier("t" + std::to_string(i), "v"))), "");

    // Both texts hold one item more than the ten allowed. The eleven identifiers share one type,
    // so it is their number that is refused and they are not merged first.
    std::string eleven, many_profiles;
    for (int i = 0; i < 11; i++) {
        eleven += card(std::to_string(i));
        many_profiles += "<tcr:CredentialAccessProfile><tcr:AccessProfileToken>ap" + std::to_string(i) +
                         "</tcr:AccessProfileToken></tcr:CredentialAccessProfile>";
    }
    expect_faults(
        {
            {&k_tcr, "DeleteCredentialIdentifier", el(k_tcr, "CredentialToken", "nope"), "ter:NotFound"},
            // All ten slots hold other types: refused, not dropped.
            {&k_tcr, "SetCredentialIdentifier", ct + identifier("t9", "v"), "ter:TooManyItems"},
            {&k_tcr, "SetCredential", set_credential("big", eleven), "ter:TooManyItems"},
            {&k_tcr, "CreateCredential", credential("", card("1"), many_profiles), "ter:MaxAccessProfilesPerCredential"},
            {&k_tcr, "SetCredentialAccessProfiles", ct + many_profiles, "ter:MaxAccessProfilesPerCredential"},
        },
        call);
    // A refused run must leave nothing behind: not the first ten profiles, and in the next check
    // no partly stored credential "big".
    EXPECT_EQ(count(call(k_tcr, "GetCredentialAccessProfiles", ct), "CredentialAccessProfile"), "0");
    EXPECT_EQ(count(call(k_tcr, "GetCredentials", el(k_tcr, "Token", "big")), "Credential"), "0");

    // The last identifier of a credential stays.
    ASSERT_EQ(ok(call(k_tcr, "SetCredential", set_credential("one", card("X")))), "");
    expect_faults({{&k_tcr, "DeleteCredentialIdentifier",
                    el(k_tcr, "CredentialToken", "one") + el(k_tcr, "CredentialIdentifierTypeName", "pt:Card"),
                    "ter:MinIdentifiersPerCredential"}},
                  call);

    auto cap = [&](const std::string &t, const std::string &from) {
        return "<tcr:CredentialAccessProfile><tcr:AccessProfileToken>" + t + "</tcr:AccessProfileToken>" +
               (from.empty() ? "" : "<tcr:ValidFrom>" + from + "</tcr:ValidFrom>") + "</tcr:CredentialAccessProfile>";
    };
    // p1 is set twice, the second time with a start date. The count of 3 and not 4 shows that it
    // is replaced by token while p2 and p3 are added. Only p1 has a ValidFrom, so the date read
    // below has to be the new one.
    ASSERT_EQ(ok(call(k_tcr, "SetCredentialAccessProfiles", ct + cap("p1", ""))), "");
    ASSERT_EQ(ok(call(k_tcr, "SetCredentialAccessProfiles",
                      ct + cap("p1", "2020-01-01T00:00:00Z") + cap("p2", "") + cap("p3", ""))),
              "");
    auto aps = call(k_tcr, "GetCredentialAccessProfiles", ct);
    EXPECT_EQ(count(aps, "CredentialAccessProfile"), "3");
    EXPECT_EQ(text(aps, "ValidFrom"), "2020-01-01T00:00:00Z");
    // The unknown token "none" is passed over and the request still succeeds. After p1 is gone, p2
    // must be the first profile.
    ASSERT_EQ(ok(call(k_tcr, "DeleteCredentialAccessProfiles",
                      ct + el(k_tcr, "AccessProfileToken", "p1") + el(k_tcr, "AccessProfileToken", "none"))),
              "");
    EXPECT_EQ(value(call(k_tcr, "GetCredentialAccessProfiles", ct),
                    "string(//*[local-name()='CredentialAccessProfile'][1]/*[local-name()='AccessProfileToken'])"),
              "p2");
    clear(k_tcr, "Credential");
}

TEST_F(SoapAccessRules, WhiteAndBlackListsPageByPosition)
{
    // These lists are not records with tokens, so clear() cannot empty them; each has its own
    // delete operation.
    ASSERT_EQ(ok(call(k_tcr, "DeleteWhitelist")), "");
    ASSERT_EQ(ok(call(k_tcr, "DeleteBlacklist")), "");
    std::string five;
    // Formats alternate: v1 and v3 are GUID, while v0, v2 and v4 are CHUID. The filter rows below
    // depend on this pattern.
    for (int i = 0; i < 5; i++)
        five += list_item("pt:Card", i == 1 || i == 3 ? "GUID" : "CHUID", "v" + std::to_string(i));
    ASSERT_EQ(ok(call(k_tcr, "AddToWhitelist", five)), "");
    // Gives the values and the next reference in one string. "v0,v1|2" is a page with more to
    // come, and a trailing bar with nothing after it marks the last page.
    auto values = [](const oztest::RunResult &r) {
        std::string all = xpath(body_of(r), "//*[local-name()='Value']/text()");
        for (auto &c : all)
            c = c == '\n' ? ',' : c;
        return all + "|" + xpath(body_of(r), "string(//*[local-name()='NextStartReference'])");
    };
    // Here the reference is a position in the whole list, also under a filter. With GUID and limit
    // 1 the first page finds v1 at position 1 and answers 2; from 2 it skips v2, finds v3 at
    // position 3 and answers 4. That reference is given although v4 does not match the filter. A
    // start past the end gives an empty page, not a fault.
    struct page_row {
        std::string query;
        const char *expect;   // values | NextStartReference
    } rows[] = {
        {el(k_tcr, "Limit", "2"), "v0,v1|2"},
        {el(k_tcr, "Limit", "2") + el(k_tcr, "StartReference", "2"), "v2,v3|4"},
        {el(k_tcr, "Limit", "2") + el(k_tcr, "StartReference", "4"), "v4|"},
        {el(k_tcr, "StartReference", "7"), "|"},
        {el(k_tcr, "Limit", "1") + el(k_tcr, "StartReference", "-3"), "v0|1"},   // negative reads as 0
        {el(k_tcr, "Limit", "1") + el(k_tcr, "FormatType", "GUID"), "v1|2"},
        {el(k_tcr, "Limit", "1") + el(k_tcr, "FormatType", "GUID") + el(k_tcr, "StartReference", "2"), "v3|4"},
        {el(k_tcr, "Value", "v4") + el(k_tcr, "IdentifierType", "pt:Card"), "v4|"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(values(call(k_tcr, "GetWhitelist", r.query)), r.expect) << r.query;

    ASSERT_EQ(ok(call(k_tcr, "AddToBlacklist", list_item("pt:PIN", "GUID", "b0"))), "");
    EXPECT_EQ(values(call(k_tcr, "GetBlacklist")), "b0|");
    EXPECT_EQ(values(call(k_tcr, "GetWhitelist", el(k_tcr, "Limit", "9"))), "v0,v1,v2,v3,v4|");
    // v2 is on the list already and adding it again appends a second copy. The removal takes only
    // the first match, so the copy at the end remains, which explains the order v0,v1,v3,v4,v2.
    // The GUID form of v2 matches nothing and is ignored without a fault.
    ASSERT_EQ(ok(call(k_tcr, "AddToWhitelist", list_item("pt:Card", "CHUID", "v2"))), "");
    ASSERT_EQ(ok(call(k_tcr, "RemoveFromWhitelist",
                      list_item("pt:Card", "CHUID", "v2") + list_item("pt:Card", "GUID", "v2"))),
              "");
    EXPECT_EQ(values(call(k_tcr, "GetWhitelist")), "v0,v1,v3,v4,v2|");

    // The announced size (16) is kept whole: a run that would pass it is refused entirely.
    std::string eleven, twelve;
    // x0 to x10 go into eleven and x11 alone into twelve. Five entries are present, so the first
    // run reaches 16 exactly, and the single further item is one too many.
    for (int i = 0; i < 12; i++)
        (i < 11 ? eleven : twelve) += list_item("pt:Card", "GUID", "x" + std::to_string(i));
    ASSERT_EQ(ok(call(k_tcr, "AddToWhitelist", eleven)), "");
    expect_faults({{&k_tcr, "AddToWhitelist", twelve, "ter:TooManyItems"}}, call);
    // Without a limit the whole list comes back, so the ten-per-reply maximum of the credential
    // lists does not apply here.
    EXPECT_EQ(count(call(k_tcr, "GetWhitelist"), "Identifier"), "16");
    auto caps = call(k_tcr, "GetServiceCapabilities");
    EXPECT_EQ(value(caps, "string(//*[local-name()='Capabilities']/@MaxWhitelistedItems)"), "16");
    ASSERT_EQ(ok(call(k_tcr, "DeleteWhitelist")), "");
    EXPECT_EQ(count(call(k_tcr, "GetWhitelist"), "Identifier"), "0");
    // Emptying the white list must leave the black list entry b0 in place.
    EXPECT_EQ(count(call(k_tcr, "GetBlacklist"), "Identifier"), "1");
}

TEST_F(SoapAccessRules, AccessProfiles)
{
    clear(k_tar, "AccessProfile");
    auto made = call(k_tar, "CreateAccessProfile", profile("", "three", 3));
    ASSERT_EQ(ok(made), "");
    std::string first = text(made, "Token");
    EXPECT_EQ(first.rfind("AccessProfileToken_", 0), 0u) << first;
    EXPECT_EQ(count(call(k_tar, "GetAccessProfiles", el(k_tar, "Token", first)), "AccessPolicy"), "3");
    ASSERT_EQ(ok(call(k_tar, "SetAccessProfile", profile("mine", "client", 1))), "");
    EXPECT_EQ(text(call(k_tar, "GetAccessProfileInfo", el(k_tar, "Token", "mine")), "Name"), "client");
    // Modify replaces the whole record: the one policy stored before is gone, because the new
    // profile has none.
    ASSERT_EQ(ok(call(k_tar, "ModifyAccessProfile", profile("mine", "renamed", 0))), "");
    auto got = call(k_tar, "GetAccessProfiles", el(k_tar, "Token", "mine"));
    EXPECT_EQ(text(got, "Name"), "renamed");
    EXPECT_EQ(count(got, "AccessPolicy"), "0");
    // Eight more, on top of the generated one and "mine", fill the list to its ten.
    for (int i = 2; i < 10; i++)
        ASSERT_EQ(ok(call(k_tar, "CreateAccessProfile", profile("", "p" + std::to_string(i), 1))), "") << i;

    // Three of ten are returned, and the reference names the fourth. Since the start is inclusive,
    // the rest must be exactly 7.
    auto page = call(k_tar, "GetAccessProfileInfoList", el(k_tar, "Limit", "3"));
    EXPECT_EQ(count(page, "AccessProfileInfo"), "3");
    std::string next = text(page, "NextStartReference");
    auto tail = call(k_tar, "GetAccessProfileList", el(k_tar, "StartReference", next));
    EXPECT_EQ(count(tail, "AccessProfile"), "7");
    EXPECT_EQ(count(tail, "NextStartReference"), "0");

    std::string eleven_policies = profile("", "many", 11);
    // An absent token is an argument fault for Set but NotFound for Modify. "mine" exists, so its
    // eleven policies get as far as the limit per profile, and the name read afterwards shows that
    // the refused change was not applied.
    expect_faults(
        {
            {&k_tar, "CreateAccessProfile", profile("", "full", 1), "ter:MaxAccessProfiles"},
            {&k_tar, "SetAccessProfile", profile("new", "full", 1), "ter:MaxAccessProfiles"},
            {&k_tar, "CreateAccessProfile", profile("given", "x", 1), "|ter:InvalidArgVal|"},
            {&k_tar, "SetAccessProfile", profile("", "x", 1), "|ter:InvalidArgs|"},
            {&k_tar, "ModifyAccessProfile", profile("", "x", 1), "ter:NotFound"},
            {&k_tar, "ModifyAccessProfile", profile("mine", "x", 11), "ter:MaxAccessPoliciesPerAccessProfile"},
            {&k_tar, "DeleteAccessProfile", el(k_tar, "Token", "nope"), "ter:NotFound"},
            {&k_tar, "GetAccessProfileInfoList", el(k_tar, "StartReference", "nope"), "ter:InvalidStartReference"},
        },
        call);
    EXPECT_EQ(text(call(k_tar, "GetAccessProfileInfo", el(k_tar, "Token", "mine")), "Name"), "renamed");
    // Set replaces an existing profile also when the list is full.
    ASSERT_EQ(ok(call(k_tar, "SetAccessProfile", profile("mine", "again", 2))), "");
    ASSERT_EQ(ok(call(k_tar, "DeleteAccessProfile", el(k_tar, "Token", "mine"))), "");
    // Asking for a deleted token is not a fault: the answer succeeds and is empty.
    EXPECT_EQ(count(call(k_tar, "GetAccessProfileInfo", el(k_tar, "Token", "mine")), "AccessProfileInfo"), "0");
    clear(k_tar, "AccessProfile");
}

TEST_F(SoapAccessRules, SchedulesAndSpecialDayGroups)
{
    clear(k_tsc, "Schedule");
    clear(k_tsc, "SpecialDayGroup");
    // Joins both flags as "Active/SpecialDay". An absent SpecialDay leaves nothing after the
    // slash, so "false/" differs from "false/false". The expected texts are fixed, so the answers
    // may not depend on the hour at which the test runs.
    auto state = [&](const std::string &token) {
        auto r = call(k_tsc, "GetScheduleState", el(k_tsc, "Token", token));
        return text(r, "Active") + "/" + text(r, "SpecialDay");
    };
    auto made = call(k_tsc, "CreateSchedule", schedule("", "open", special_days("g", range("10:00:00", ""))));
    ASSERT_EQ(ok(made), "");
    std::string created = text(made, "Token");
    EXPECT_EQ(created.rfind("ScheduleToken_", 0), 0u) << created;
    EXPECT_EQ(state(created), "true/true");
    ASSERT_EQ(ok(call(k_tsc, "SetSchedule", schedule("client", "set"))), "");
    EXPECT_EQ(state("client"), "false/");
    // Special days are added and then taken away again. Afterwards the schedule is inactive but
    // still reports a SpecialDay flag, unlike right after the Set above, where there was none.
    ASSERT_EQ(ok(call(k_tsc, "ModifySchedule",
                      schedule("client", "days", special_days("g", range("08:00:00", "17:30:00"))))),
              "");
    ASSERT_EQ(ok(call(k_tsc, "ModifySchedule", schedule("client", "none"))), "");
    EXPECT_EQ(state("client"), "false/true");

    // A multi-line iCalendar text comes back as it was stored.
    auto got = call(k_tsc, "GetSchedules", el(k_tsc, "Token", "client"));
    EXPECT_EQ(text(got, "Standard"), k_ical);
    EXPECT_EQ(text(got, "Name"), "none");

    // One special day and one time range too many. The hour uses i % 10 to stay at two digits, so
    // the eleventh range repeats 00:00:00 and is still counted.
    std::string eleven_days, eleven_ranges;
    for (int i = 0; i < 11; i++) {
        eleven_days += special_days("g" + std::to_string(i), "");
        eleven_ranges += range("0" + std::to_string(i % 10) + ":00:00", "");
    }
    const std::string same = special_days("g", range("10:00:00", "10:00:00"));
    // For Modify the token is looked up before the ranges are judged: an unknown token with a bad
    // range gives NotFound, while Create and Set report the range itself.
    expect_faults(
        {
            {&k_tsc, "CreateSchedule", schedule("", "bad", same), "|ter:InvalidArgVal|"},
            {&k_tsc, "SetSchedule", schedule("other", "bad", same), "|ter:InvalidArgVal|"},
            {&k_tsc, "ModifySchedule", schedule("nope", "bad", same), "ter:NotFound"},
            {&k_tsc, "CreateSchedule", schedule("given", "x"), "|ter:InvalidArgVal|"},
            {&k_tsc, "SetSchedule", schedule("", "x"), "|ter:InvalidArgs|"},
            {&k_tsc, "CreateSchedule", schedule("", "x", eleven_days), "ter:MaxSpecialDaysSchedule"},
            {&k_tsc, "CreateSchedule", schedule("", "x", special_days("g", eleven_ranges)), "ter:MaxTimePeriodsPerDay"},
            {&k_tsc, "GetScheduleState", el(k_tsc, "Token", "nope"), "ter:NotFound"},
            {&k_tsc, "GetScheduleInfoList", el(k_tsc, "StartReference", "nope"), "ter:InvalidStartReference"},
            {&k_tsc, "DeleteSchedule", el(k_tsc, "Token", "nope"), "ter:NotFound"},
        },
        call);
    EXPECT_EQ(count(call(k_tsc, "GetSchedules", el(k_tsc, "Token", "other")), "Schedule"), "0");

    // With the generated schedule and "client" this makes ten, the limit that the next two rows
    // run into.
    for (int i = 2; i < 10; i++)
        ASSERT_EQ(ok(call(k_tsc, "CreateSchedule", schedule("", "s" + std::to_string(i)))), "") << i;
    expect_faults({{&k_tsc, "CreateSchedule", schedule("", "full"), "ter:MaxSchedules"},
                   {&k_tsc, "SetSchedule", schedule("new", "full"), "ter:MaxSchedules"}},
                  call);
    // "client" was stored second, so nine records remain from there on; four are returned and a
    // reference to the fifth must follow.
    auto page = call(k_tsc, "GetScheduleList", el(k_tsc, "Limit", "4") + el(k_tsc, "StartReference", "client"));
    EXPECT_EQ(count(page, "Schedule"), "4");
    EXPECT_NE(text(page, "NextStartReference"), "");
    EXPECT_EQ(count(call(k_tsc, "GetScheduleInfoList"), "ScheduleInfo"), "10");
    ASSERT_EQ(ok(call(k_tsc, "DeleteSchedule", el(k_tsc, "Token", created))), "");
    EXPECT_EQ(count(call(k_tsc, "GetScheduleInfo", tokens_of(k_tsc, {created, "client"})), "ScheduleInfo"), "1");

    // Special day groups: the same pattern without time ranges or state.
    auto g = call(k_tsc, "CreateSpecialDayGroup", group("", "holidays"));
    ASSERT_EQ(ok(g), "");
    std::string gt = text(g, "Token");
    EXPECT_EQ(gt.rfind("SpecialDayGroupToken_", 0), 0u) << gt;
    ASSERT_EQ(ok(call(k_tsc, "SetSpecialDayGroup", group("mine", "client"))), "");
    ASSERT_EQ(ok(call(k_tsc, "ModifySpecialDayGroup", group("mine", "renamed"))), "");
    EXPECT_EQ(text(call(k_tsc, "GetSpecialDayGroupInfo", el(k_tsc, "Token", "mine")), "Name"), "renamed");
    EXPECT_EQ(text(call(k_tsc, "GetSpecialDayGroups", el(k_tsc, "Token", "mine")), "Days"),
              "BEGIN:VCALENDAR\nEND:VCALENDAR");
    // The generated group, "mine" and these eight make ten, so a limit of 9 leaves one for the
    // next reference and any new group is refused.
    for (int i = 2; i < 10; i++)
        ASSERT_EQ(ok(call(k_tsc, "CreateSpecialDayGroup", group("", "g" + std::to_string(i)))), "") << i;
    auto gp = call(k_tsc, "GetSpecialDayGroupInfoList", el(k_tsc, "Limit", "9"));
    EXPECT_EQ(count(gp, "SpecialDayGroupInfo"), "9");
    EXPECT_NE(text(gp, "NextStartReference"), "");
    expect_faults(
        {
            {&k_tsc, "CreateSpecialDayGroup", group("", "full"), "ter:MaxSpecialDayGroups"},
            {&k_tsc, "SetSpecialDayGroup", group("new", "full"), "ter:MaxSpecialDayGroups"},
            {&k_tsc, "CreateSpecialDayGroup", group("given", "x"), "|ter:InvalidArgVal|"},
            {&k_tsc, "SetSpecialDayGroup", group("", "x"), "|ter:InvalidArgs|"},
            {&k_tsc, "ModifySpecialDayGroup", group("nope", "x"), "ter:NotFound"},
            {&k_tsc, "DeleteSpecialDayGroup", el(k_tsc, "Token", "nope"), "ter:NotFound"},
            {&k_tsc, "GetSpecialDayGroupList", el(k_tsc, "StartReference", "nope"), "ter:InvalidStartReference"},
        },
        call);
    ASSERT_EQ(ok(call(k_tsc, "DeleteSpecialDayGroup", el(k_tsc, "Token", gt))), "");
    EXPECT_EQ(count(call(k_tsc, "GetSpecialDayGroupList"), "SpecialDayGroup"), "9");
    clear(k_tsc, "Schedule");
    clear(k_tsc, "SpecialDayGroup");
}

TEST_F(SoapAccessRules, CredentialStateChangesAreEvents)
{
    const service tev{"/onvif/event_service", "tev", "http://www.onvif.org/ver10/events/wsdl"};
    // The subscription comes before the changes, because the pull point is expected to report what
    // happens from then on.
    auto sub = call(tev, "CreatePullPointSubscription");
    ASSERT_EQ(ok(sub), "");
    std::string address = text(sub, "Address");
    ASSERT_NE(address.find("/event_service/"), std::string::npos) << body_of(sub);
    // The answer gives a full address, while post() wants only a path on the device. The assertion
    // above has to come first: substr() throws when the text was not found.
    std::string path = address.substr(address.find("/event_service/"));

    clear(k_tcr, "Credential");
    // Stored as disabled and violated, so the three operations that follow each change something
    // and can each raise an event.
    ASSERT_EQ(ok(call(k_tcr, "SetCredential", set_credential("ev", card("E1"), false))), "");
    auto ct = el(k_tcr, "Token", "ev");
    ASSERT_EQ(ok(call(k_tcr, "EnableCredential", ct + el(k_tcr, "Reason", "welcome"))), "");
    // No reason is given here on purpose; the second event is expected to repeat "welcome" from
    // the enable.
    ASSERT_EQ(ok(call(k_tcr, "DisableCredential", ct)), "");
    ASSERT_EQ(ok(call(k_tcr, "ResetAntipassbackViolation", el(k_tcr, "CredentialToken", "ev"))), "");
    EXPECT_EQ(text(call(k_tcr, "GetCredentialState", ct), "AntipassbackViolated"), "false");

    // Built by hand because the path is that of the subscription and not the fixed one in tev.
    // There is a single pull, so the limit of 20 has to leave room for every event the steps above
    // raise; otherwise the counts would fall short.
    auto pulled = post(*dev, path,
                       envelope("<tev:PullMessages xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">"
                                "<tev:Timeout>PT2S</tev:Timeout><tev:MessageLimit>20</tev:MessageLimit>"
                                "</tev:PullMessages>"));
    ASSERT_EQ(ok(pulled), "");
    const std::string msg = "//*[local-name()='NotificationMessage']";
    // Matches a part of the topic, so prefixes and parent topics in front of it do not matter.
    auto topic_count = [&](const std::string &topic) {
        return value(pulled, "count(" + msg + "[contains(*[local-name()='Topic'], '" + topic + "')])");
    };
    EXPECT_EQ(topic_count("Configuration/Credential/Changed"), "1") << body_of(pulled);
    EXPECT_EQ(topic_count("Credential/State/Enabled"), "2");
    EXPECT_EQ(topic_count("Credential/State/ApbViolation"), "1");
    // nth starts at 1. The parentheses around the node set make the index count over all matching
    // messages in document order; without them it would apply among the siblings of each parent.
    auto data = [&](const std::string &topic, int nth, const std::string &name) {
        return value(pulled, "string((" + msg + "[contains(*[local-name()='Topic'], '" + topic + "')])[" +
                                 std::to_string(nth) + "]//*[local-name()='Data']/*[@Name='" + name + "']/@Value)");
    };
    EXPECT_EQ(data("State/Enabled", 1, "State"), "true");
    EXPECT_EQ(data("State/Enabled", 1, "Reason"), "welcome");
    EXPECT_EQ(data("State/Enabled", 1, "ClientUpdated"), "true");
    EXPECT_EQ(data("State/Enabled", 2, "State"), "false");
    EXPECT_EQ(data("State/Enabled", 2, "Reason"), "welcome");   // kept when none is given
    EXPECT_EQ(data("ApbViolation", 1, "ApbViolation"), "false");
    // The token is looked up under Source and not under Data: it tells which credential the event
    // is about, while Data holds what changed.
    EXPECT_EQ(value(pulled, "string((" + msg + "[contains(*[local-name()='Topic'], 'State/Enabled')])[1]"
                            "//*[local-name()='Source']/*[@Name='CredentialToken']/@Value)"),
              "ev");
    clear(k_tcr, "Credential");
}

// Long texts survive the configuration file written at an orderly stop.
TEST(SoapAccessRulesSaved, LongTextsRoundTripThroughAStopAndStart)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    // A device of its own, since this test stops the process; doing that to the shared one would
    // break the fixture's tests.
    Device d(on_loopback(k_open_cfg));
    ASSERT_TRUE(d.ok()) << d.svc.output();
    // The fixture's call() is tied to the shared device, so the same envelope is built here for d.
    auto call = [&](const service &s, const std::string &op, const std::string &children) {
        std::string p = s.prefix;
        return post(d, s.path,
                    envelope("<" + p + ":" + op + " xmlns:" + p + "=\"" + s.ns + "\">" + children + "</" + p + ":" +
                             op + ">"));
    };
    // The repeating pattern makes a cut or shifted text differ from the original, which a run of
    // equal letters would hide in part. 2047 is 127 times 16 plus 15, so the value ends in E.
    std::string id(2047, 'A');
    for (size_t i = 0; i < id.size(); i++)
        id[i] = "0123456789ABCDEF"[i % 16];
    const std::string ical = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240101T080000\r\nDTEND:20240101T170000\r\n"
                             "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR\r\nEND:VEVENT\r\nEND:VCALENDAR";
    ASSERT_EQ(status_of(call(k_tcr, "SetCredential", set_credential("long", card(id)))), 200);
    ASSERT_EQ(status_of(call(k_tsc, "SetSchedule",
                             schedule("week", "Office hours",
                                      special_days("hol", range("08:00:00", "12:00:00")), ical))),
              200);
    // Run on both sides of the restart, so a failure before the stop points at storing or
    // answering and one only after it at the saved file.
    auto check = [&](const char *when) {
        auto c = call(k_tcr, "GetCredentials", el(k_tcr, "Token", "long"));
        EXPECT_EQ(value(c, "string(//*[local-name()='Value'])"), id) << when;
        auto s = call(k_tsc, "GetSchedules", el(k_tsc, "Token", "week"));
        // An XML parser reads a literal CR LF as a single LF, so this comparison can hold only
        // when the answer writes the CR as a character reference.
        EXPECT_EQ(value(s, "string(//*[local-name()='Standard'])"), ical) << when;   // CR LF line ends too
        EXPECT_EQ(value(s, "string(//*[local-name()='Until'])"), "12:00:00") << when;
    };
    check("before the stop");
    d.svc.stop(SIGINT);
    // The same directory lets the new process find what the old one wrote, and the same port lets
    // requests made through d reach it. again must stay in scope until the last check.
    oztest::Child again = oztest::start_ozsvc(d.dir, d.port);
    ASSERT_TRUE(again.running()) << again.output();
    check("after the start");
}
