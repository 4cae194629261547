// The analytics, receiver, provisioning and thermal services of one real
// ozsvc (in a network namespace of its own), shared by the whole suite:
// tables of SOAP requests sent with curl, each answer read with xmllint
// XPath; a receiver's state changes read back through a pull point; the npm
// onvif client finding the analytics configuration in its profiles.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;

namespace {

// The first video source is a thermal one (every source is by default);
// the second declares none.
const char k_cfg[] = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <server_ip>127.0.0.1</server_ip>
  <http_port>@PORT@</http_port>
  <need_auth>0</need_auth>
  <log_enable>0</log_enable>
  <network><DiscoveryMode>NonDiscoverable</DiscoveryMode></network>
  <VideoSources token="VideoSourceToken_1"><ThermalSupport>true</ThermalSupport></VideoSources>
  <VideoSources token="ColdSource"><ThermalSupport>false</ThermalSupport></VideoSources>
</config>
)";

// Token named in the analytics requests and expected back later: the npm client must report it for
// both profiles, and the media service must list it. k_cfg does not mention it, so a change of the
// service's built-in token has to be matched here.
const char k_va[] = "VideoAnalyticsConfigurationToken_1";

// Wraps one operation element in a SOAP 1.2 envelope. The prefixes tt, tan, trv, tpv, tth and tev
// are declared on the Envelope, so table rows can use them without declarations; an operation with
// another prefix must declare it itself, as the x:GetRules row does. op is pasted in unescaped and
// has to be well-formed XML already.
std::string envelope(const std::string &op)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" "
           "xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\" "
           "xmlns:tpv=\"http://www.onvif.org/ver10/provisioning/wsdl\" "
           "xmlns:tth=\"http://www.onvif.org/ver10/thermal/wsdl\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">"
           "<s:Body>" + op + "</s:Body></s:Envelope>";
}

// XPath expressions over an answer.
std::string count(const std::string &local)
{
    // Matching on local-name() ignores the prefix the service picks, but the name must be equal as
    // a whole: count("Rule") does not count a RuleDescription. The result is text, so rows expect
    // "3" and not a number, and a reply without the element gives "0".
    return "count(//*[local-name()='" + local + "'])";
}
std::string text(const std::string &path)
{
    // XPath string() takes the first node in document order and gives an empty string when nothing
    // matches. A missing element therefore shows up as an empty value in the comparison, not as an
    // XPath error.
    return "string(" + path + ")";
}
// Reads the inner of the two nested Subcode elements of a SOAP 1.2 fault, where the specific
// reason stands. The value is compared as literal text with its prefix, such as ter:NoConfig. A
// successful answer has no Subcode and yields an empty string, so a row expecting a refusal fails
// when the request is accepted.
const char k_fault[] = "string(//*[local-name()='Subcode']/*[local-name()='Subcode']/*[local-name()='Value'])";

// One table row: a request and the one fact checked in its answer. The tables fill it by position,
// so the order of the fields must stay what, op, expr, expect.
struct Case {
    const char *what;
    std::string op;      // operation element
    std::string expr;    // XPath over the answer
    // Compared as a string with the XPath result, so the formatting counts: the thermal table
    // expects "100.00" in the options but "100.000000" in the stored configuration.
    std::string expect;
};

// Builds the element that selects the analytics configuration. Rows that leave it out of a rule
// request expect ter:NoConfig.
std::string cfg_token()
{
    return std::string("<tan:ConfigurationToken>") + k_va + "</tan:ConfigurationToken>";
}

// Builds a Rule for CreateRules and ModifyRules. items is raw XML placed inside Parameters, for
// example a tt:SimpleItem setting MinCount to 7; by default Parameters is sent empty. Names and
// types are not escaped.
std::string rule(const std::string &name, const std::string &type, const std::string &items = "")
{
    return "<tan:Rule Name=\"" + name + "\" Type=\"" + type + "\"><tt:Parameters>" + items + "</tt:Parameters></tan:Rule>";
}

// Builds an AnalyticsModule for the create and modify rows. The single Sensitivity parameter is
// fixed, so those rows differ by name and type and do not test a changed parameter value.
std::string module(const std::string &name, const std::string &type)
{
    return "<tan:AnalyticsModule Name=\"" + name + "\" Type=\"" + type +
           "\"><tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"3\"/></tt:Parameters></tan:AnalyticsModule>";
}

// Fixture that starts the service once for the suite. What a test stores in the service stays
// there for the tests after it, so a new test that adds rules, modules, receivers or thermal
// settings must put them back or allow for the fixed counts expected elsewhere. When the setup
// cannot finish, the tests are skipped and not failed.
class ServicesE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning early leaves svc_ null, which SetUp turns into a skip of each test.
        for (const char *p : {"curl", "xmllint"})
            if (!oztest::have_program(p))
                return;
        // The namespace has to be entered before the port is chosen and the service started: the
        // port must be free inside it, and the service and the curl processes must share its
        // loopback address.
        if (!oztest::enter_private_netns())
            return;
        dir_ = new oztest::TempDir();
        // The same number goes into the working directory's configuration, to the service at its
        // start and into the URLs that call() builds.
        port_ = oztest::free_port();
        oztest::onvif_workdir(*dir_, k_cfg, port_);
        // Needs the working directory and configuration to be in place already. The objects live
        // on the heap because they must outlast this static function and are released in
        // TearDownTestSuite.
        svc_ = new oztest::Child(oztest::start_ozsvc(*dir_, port_));
        // Zero marks a service that did not start listening in time. svc_ stays set in that case,
        // so the teardown still disposes of the child process while SetUp skips the tests.
        if (!oztest::wait_for_port(port_))
            port_ = 0;
    }
    // Runs after an incomplete setup too; deleting a null pointer does nothing.
    static void TearDownTestSuite()
    {
        // The service goes before its directory, since it was started to work in there. The
        // pointers are then cleared because port_ keeps its old value: after another setup that
        // returns early, the null svc_ is what makes SetUp skip.
        delete svc_;
        delete dir_;
        svc_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        // Both conditions are needed: a null svc_ means the setup stopped before the start, a zero
        // port_ means the service was started but never accepted a connection.
        if (!svc_ || !port_)
            GTEST_SKIP() << "needs curl, xmllint and root for a network namespace";
    }

    // The body of the answer to an operation posted to a service path.
    static std::string call(const std::string &path, const std::string &op)
    {
        // The -i option puts the HTTP headers in front of the output, which body_of then removes.
        // Without --fail, curl also delivers the body of an error status, which the fault rows
        // depend on. --data-binary sends the envelope unchanged. The limit of 10 seconds must stay
        // above the wait asked for in PullMessages, which is 2 seconds.
        auto r = oztest::curl({"-s", "-i", "--max-time", "10", "-H", "Content-Type: application/soap+xml",
                               "--data-binary", envelope(op), "http://127.0.0.1:" + std::to_string(port_) + path});
        return soaptest::body_of(r);
    }

    // Sends the rows in order, one after another, so a row sees what earlier rows changed in the
    // service. Reordering or removing an edit can break the rows below it.
    static void run_cases(const std::string &path, const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            std::string answer = call(path, c.op);
            // A mismatch does not stop the table. Later rows may then fail just because an earlier
            // edit did not happen, so start reading at the first failure.
            EXPECT_EQ(soaptest::xpath(answer, c.expr), c.expect) << c.what << "\n" << answer;
        }
    }

    // Static because SetUpTestSuite and TearDownTestSuite are static and gtest makes a new fixture
    // object for each test.
    static oztest::TempDir *dir_;
    static oztest::Child *svc_;
    static int port_;
};

// These initial values are what SetUp reads when the suite setup returns before creating anything.
oztest::TempDir *ServicesE2E::dir_ = nullptr;
oztest::Child *ServicesE2E::svc_ = nullptr;
int ServicesE2E::port_ = 0;

} // namespace

// The first rows read the defaults and must come before the edits. After "Edits." the rows form
// one story: Counter is created, refused requests must leave the rules alone, Counter is deleted,
// and then the modules get the same treatment. The name taken and too many rows depend on entries
// that already exist.
TEST_F(ServicesE2E, AnalyticsAnswersEveryOperationAndKeepsToWhatItAnnounces)
{
    // Put in front of the rules and modules of a request. The rows without it, or with the token
    // "none", check that the service does not fall back to some default configuration, while
    // GetSupportedMetadata is asked without any configuration.
    const std::string va = cfg_token();
    // The number of rules is followed through the table: 2 defaults, 3 with Counter, still 3 after
    // the refused creates and the refused delete, and 2 again once Counter is deleted. Naming
    // Counter twice in one delete succeeds and removes one rule.
    const std::string rules = count("Rule");
    // An edit is all or nothing. MinCount is set to 7; then a request setting it to 9 also names
    // the unknown rule Nobody, is refused, and the next read must still give 7. Likewise Counter
    // must survive a delete that also names Nobody. Limits per type hold for modify as well:
    // turning TamperingDetection into a second LineCounting rule is refused. For modules, deleting
    // MyMotionRegionDetector frees the place that Region then takes, and Region is expected second
    // in the list.
    run_cases("/onvif/analytics_service", {
        {"capabilities", "<tan:GetServiceCapabilities/>", text("//*[local-name()='Capabilities']/@RuleSupport"),
         "true"},
        {"supported rules", "<tan:GetSupportedRules>" + va + "</tan:GetSupportedRules>", count("RuleDescription"), "6"},
        {"cell motion instances", "<tan:GetSupportedRules>" + va + "</tan:GetSupportedRules>",
         text("//*[local-name()='RuleDescription'][@Name='tt:CellMotionDetector']/@maxInstances"), "10"},
        {"supported rules, no token", "<tan:GetSupportedRules/>", k_fault, "ter:NoConfig"},
        {"default rules", "<tan:GetRules>" + va + "</tan:GetRules>", rules, "2"},
        {"default module layout", "<tan:GetAnalyticsModules>" + va + "</tan:GetAnalyticsModules>",
         text("//*[local-name()='CellLayout']/@Columns"), "22"},
        {"rule options of one type, prefix-blind",
         "<tan:GetRuleOptions><tan:RuleType>CellMotionDetector</tan:RuleType>" + va + "</tan:GetRuleOptions>",
         count("RuleOptions"), "3"},
        {"rule options of every type", "<tan:GetRuleOptions>" + va + "</tan:GetRuleOptions>", count("RuleOptions"),
         "7"},
        {"rule options of an unknown configuration",
         "<tan:GetRuleOptions><tan:ConfigurationToken>none</tan:ConfigurationToken></tan:GetRuleOptions>", k_fault,
         "ter:NoConfig"},
        {"supported modules", "<tan:GetSupportedAnalyticsModules>" + va + "</tan:GetSupportedAnalyticsModules>",
         count("AnalyticsModuleDescription"), "2"},
        {"module options",
         "<tan:GetAnalyticsModuleOptions><tan:Type>tt:MotionRegionDetector</tan:Type>" + va +
             "</tan:GetAnalyticsModuleOptions>",
         text("//*[local-name()='Options']/*[local-name()='IntRange']/*[local-name()='Max']"), "10"},
        {"metadata of every module", "<tan:GetSupportedMetadata/>", count("Object"), "10"},
        {"sample time in UTC", "<tan:GetSupportedMetadata/>",
         "substring(//*[local-name()='SampleFrame'][1]/@UtcTime, 20)", "Z"},
        {"metadata of one module", "<tan:GetSupportedMetadata><tan:Type>CellMotionEngine</tan:Type></tan:GetSupportedMetadata>",
         count("SampleFrame"), "1"},
        {"metadata of a rule type", "<tan:GetSupportedMetadata><tan:Type>tt:FaceRecognition</tan:Type></tan:GetSupportedMetadata>",
         k_fault, "ter:TypeNotExistent"},
        // Edits.
        {"create a counting rule", "<tan:CreateRules>" + va + rule("Counter", "tt:LineCounting") + "</tan:CreateRules>",
         count("CreateRulesResponse"), "1"},
        {"three rules now", "<tan:GetRules>" + va + "</tan:GetRules>", rules, "3"},
        {"name taken", "<tan:CreateRules>" + va + rule("Counter", "tt:FaceRecognition") + "</tan:CreateRules>", k_fault,
         "ter:RuleAlreadyExistent"},
        {"name twice in one request",
         "<tan:CreateRules>" + va + rule("Twin", "tt:FaceRecognition") + rule("Twin", "tt:LicensePlateRecognition") +
             "</tan:CreateRules>",
         k_fault, "ter:RuleAlreadyExistent"},
        {"a second counting rule is more than announced",
         "<tan:CreateRules>" + va + rule("Counter2", "tt:LineCounting") + "</tan:CreateRules>", k_fault,
         "ter:TooManyRules"},
        {"nothing added by refused requests", "<tan:GetRules>" + va + "</tan:GetRules>", rules, "3"},
        {"create without a rule", "<tan:CreateRules>" + va + "</tan:CreateRules>", k_fault, "ter:InvalidRule"},
        {"create in no configuration", "<tan:CreateRules>" + rule("X", "tt:FaceRecognition") + "</tan:CreateRules>",
         k_fault, "ter:NoConfig"},
        {"modify without a rule", "<tan:ModifyRules>" + va + "</tan:ModifyRules>", k_fault, "ter:InvalidRule"},
        {"modify a rule",
         "<tan:ModifyRules>" + va +
             rule("MyCellMotionDetector", "tt:CellMotionDetector", "<tt:SimpleItem Name=\"MinCount\" Value=\"7\"/>") +
             "</tan:ModifyRules>",
         count("ModifyRulesResponse"), "1"},
        {"modified in place", "<tan:GetRules>" + va + "</tan:GetRules>",
         text("//*[local-name()='Rule'][1]//*[@Name='MinCount']/@Value"), "7"},
        {"modify an unknown rule", "<tan:ModifyRules>" + va + rule("Nobody", "tt:LineCounting") + "</tan:ModifyRules>",
         k_fault, "ter:RuleNotExistent"},
        {"modify into a type beyond its instances",
         "<tan:ModifyRules>" + va + rule("TamperingDetection", "tt:LineCounting") + "</tan:ModifyRules>", k_fault,
         "ter:TooManyRules"},
        {"modify a rule, then an unknown one",
         "<tan:ModifyRules>" + va +
             rule("MyCellMotionDetector", "tt:CellMotionDetector", "<tt:SimpleItem Name=\"MinCount\" Value=\"9\"/>") +
             rule("Nobody", "tt:LineCounting") + "</tan:ModifyRules>",
         k_fault, "ter:RuleNotExistent"},
        {"the refused edit changed nothing", "<tan:GetRules>" + va + "</tan:GetRules>",
         text("//*[local-name()='Rule'][1]//*[@Name='MinCount']/@Value"), "7"},
        {"delete a rule, then an unknown one",
         "<tan:DeleteRules>" + va + "<tan:RuleName>Counter</tan:RuleName><tan:RuleName>Nobody</tan:RuleName></tan:DeleteRules>",
         k_fault, "ter:RuleNotExistent"},
        {"the refused delete removed nothing", "<tan:GetRules>" + va + "</tan:GetRules>", rules, "3"},
        {"delete a rule named twice",
         "<tan:DeleteRules>" + va + "<tan:RuleName>Counter</tan:RuleName><tan:RuleName>Counter</tan:RuleName></tan:DeleteRules>",
         count("DeleteRulesResponse"), "1"},
        {"the rule is gone", "<tan:GetRules>" + va + "</tan:GetRules>", rules, "2"},
        {"another prefix on the operation",
         std::string("<x:GetRules xmlns:x=\"urn:elsewhere\"><x:ConfigurationToken>") + k_va +
             "</x:ConfigurationToken></x:GetRules>",
         rules, "2"},
        {"a second cell motion engine is more than announced",
         "<tan:CreateAnalyticsModules>" + va + module("Engine2", "tt:CellMotionEngine") + "</tan:CreateAnalyticsModules>",
         k_fault, "ter:TooManyModules"},
        {"module name taken",
         "<tan:CreateAnalyticsModules>" + va + module("MyCellMotionEngine", "tt:CellMotionEngine") +
             "</tan:CreateAnalyticsModules>",
         k_fault, "ter:NameAlreadyExistent"},
        {"create without a module", "<tan:CreateAnalyticsModules>" + va + "</tan:CreateAnalyticsModules>", k_fault,
         "ter:InvalidModule"},
        {"delete an unknown module",
         "<tan:DeleteAnalyticsModules>" + va + "<tan:AnalyticsModuleName>Nobody</tan:AnalyticsModuleName>"
                                               "</tan:DeleteAnalyticsModules>",
         k_fault, "ter:InvalidModule"},
        {"delete a module",
         "<tan:DeleteAnalyticsModules>" + va + "<tan:AnalyticsModuleName>MyMotionRegionDetector</tan:AnalyticsModuleName>"
                                               "</tan:DeleteAnalyticsModules>",
         count("DeleteAnalyticsModulesResponse"), "1"},
        {"room for it again",
         "<tan:CreateAnalyticsModules>" + va + module("Region", "tt:MotionRegionDetector") +
             "</tan:CreateAnalyticsModules>",
         count("CreateAnalyticsModulesResponse"), "1"},
        {"modify an unknown module",
         "<tan:ModifyAnalyticsModules>" + va + module("Nobody", "tt:MotionRegionDetector") +
             "</tan:ModifyAnalyticsModules>",
         k_fault, "ter:InvalidModule"},
        {"modify a module",
         "<tan:ModifyAnalyticsModules>" + va + module("Region", "tt:MotionRegionDetector") +
             "</tan:ModifyAnalyticsModules>",
         count("ModifyAnalyticsModulesResponse"), "1"},
        {"modules now", "<tan:GetAnalyticsModules>" + va + "</tan:GetAnalyticsModules>",
         text("//*[local-name()='AnalyticsModule'][2]/@Name"), "Region"},
    });

    // The descriptions and option replies are well-formed documents.
    for (const std::string &op : {"<tan:GetSupportedRules>" + va + "</tan:GetSupportedRules>",
                                  "<tan:GetRuleOptions>" + va + "</tan:GetRuleOptions>"}) {
        // Both replies use the same file, one overwriting the other; xmllint is given a file name
        // to read.
        std::string file = dir_->file("answer.xml");
        oztest::write_file(file, call("/onvif/analytics_service", op));
        // With --noout the document is parsed and not printed, so the exit code tells whether it
        // is well-formed. It does not validate against a schema.
        auto lint = oztest::run({"xmllint", "--noout", file});
        EXPECT_EQ(lint.exit_code, 0) << op << "\n" << lint.err;
    }
}

// Follows one receiver through its modes, reads the resulting events, then fills the service up to
// its limit. The counts expected further down assume that no receiver existed when the test began.
TEST_F(ServicesE2E, ReceiverStateChangesReachAPullPoint)
{
    // The subscription comes before the receiver is created and switched, so that its pull point
    // is there when the state changes happen.
    std::string sub = call("/onvif/event_service", "<tev:CreatePullPointSubscription/>");
    std::string address = soaptest::xpath(sub, text("//*[local-name()='SubscriptionReference']/*[local-name()='Address']"));
    size_t at = address.find("/event_service/");
    ASSERT_NE(at, std::string::npos) << sub;
    const std::string pull_path = address.substr(at);

    // NeverConnect gives a known starting state, NotConnected, so the later switch to
    // AlwaysConnect is a real change.
    std::string created = call("/onvif/receiver_service",
                               "<trv:CreateReceiver><trv:Configuration><tt:Mode>NeverConnect</tt:Mode>"
                               "<tt:MediaUri>rtsp://198.51.100.7/cam</tt:MediaUri></trv:Configuration></trv:CreateReceiver>");
    const std::string token = soaptest::xpath(created, text("//*[local-name()='Token']"));
    // rfind with position 0 can match at the start alone, which makes this a prefix test. It is an
    // assertion because the requests below are built from the token.
    ASSERT_EQ(token.rfind("ReceiverToken_", 0), 0u) << created;
    const std::string state = text("//*[local-name()='State']");
    // Builds the request that switches this receiver to mode m. The token is captured by
    // reference, so it must stay alive as long as the lambda is used.
    auto mode = [&](const char *m) {
        return "<trv:SetReceiverMode><trv:ReceiverToken>" + token + "</trv:ReceiverToken><trv:Mode>" + m +
               "</trv:Mode></trv:SetReceiverMode>";
    };
    // Asked again after the mode changes and once more after ConfigureReceiver, to see the state
    // each of them left behind.
    const std::string get_state = "<trv:GetReceiverState><trv:ReceiverToken>" + token + "</trv:ReceiverToken></trv:GetReceiverState>";
    // The modes and the states they lead to: NeverConnect is NotConnected, AlwaysConnect is
    // Connected, AutoConnect is Connected with AutoCreated true, and NeverConnect is NotConnected
    // again. Three switches thus make two changes of state, which is the number of events expected
    // below.
    run_cases("/onvif/receiver_service", {
        {"a new receiver", get_state, "concat(//*[local-name()='State'],'/',//*[local-name()='AutoCreated'])",
         "NotConnected/false"},
        {"always connect", mode("AlwaysConnect"), count("SetReceiverModeResponse"), "1"},
        {"auto connect: same state, made by the device", mode("AutoConnect"), count("SetReceiverModeResponse"), "1"},
        {"auto created", get_state, "concat(//*[local-name()='State'],'/',//*[local-name()='AutoCreated'])",
         "Connected/true"},
        {"never connect", mode("NeverConnect"), count("SetReceiverModeResponse"), "1"},
    });

    // The message limit of 10 leaves room for other events beside the two wanted, and the 2 second
    // timeout stays within curl's own limit.
    std::string pulled = call(pull_path, "<tev:PullMessages><tev:Timeout>PT2S</tev:Timeout>"
                                         "<tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>");
    // Picks the receiver events out of whatever else was pulled. contains() accepts any prefix in
    // front of the topic. A position appended to this path, as in [1] or [2], counts among
    // matching siblings of one parent, which works because the messages of one answer stand side
    // by side.
    const std::string change = "//*[local-name()='NotificationMessage'][contains(*[local-name()='Topic'],'Receiver/ChangeState')]";
    // Creating the receiver must not show up as a change, nor must the step from AlwaysConnect to
    // AutoConnect, where the state stays Connected.
    EXPECT_EQ(soaptest::xpath(pulled, "count(" + change + ")"), "2") << "one event per change of state\n" << pulled;
    // Also fixes the order: the change to Connected has to be delivered before the one back to
    // NotConnected.
    EXPECT_EQ(soaptest::xpath(pulled, "concat(" + change + "[1]//*[@Name='NewState']/@Value,'/'," + change +
                                          "[2]//*[@Name='NewState']/@Value)"),
              "Connected/NotConnected");
    // The event must identify the receiver by the token that CreateReceiver returned, so that a
    // subscriber can tell several receivers apart.
    EXPECT_EQ(soaptest::xpath(pulled, text(change + "[1]//*[@Name='ReceiverToken']/@Value")), token);
    EXPECT_EQ(soaptest::xpath(pulled, text(change + "[1]//*[@Name='MediaUri']/@Value")), "rtsp://198.51.100.7/cam");
    EXPECT_EQ(soaptest::xpath(pulled, text(change + "[1]//*[local-name()='Message']/@PropertyOperation")), "Changed");

    const std::string unknown = "<trv:ReceiverToken>nobody</trv:ReceiverToken>";
    // A vector, as the loops below append to it before the whole list is run. ConfigureReceiver
    // moves the receiver from NeverConnect to AlwaysConnect, hence Connected in the following row.
    // The refused stream setup must not leave a receiver behind, or the limit would be reached one
    // too early.
    std::vector<Case> cases = {
        {"one receiver listed", "<trv:GetReceivers/>", count("Receivers"), "1"},
        {"capabilities", "<trv:GetServiceCapabilities/>",
         text("//*[local-name()='Capabilities']/@SupportedReceivers"), "10"},
        {"its configuration", "<trv:GetReceiver><trv:ReceiverToken>" + token + "</trv:ReceiverToken></trv:GetReceiver>",
         text("//*[local-name()='MediaUri']"), "rtsp://198.51.100.7/cam"},
        {"reconfigured", "<trv:ConfigureReceiver><trv:ReceiverToken>" + token +
                             "</trv:ReceiverToken><trv:Configuration><tt:Mode>AlwaysConnect</tt:Mode><tt:MediaUri>"
                             "rtsp://198.51.100.8/b</tt:MediaUri></trv:Configuration></trv:ConfigureReceiver>",
         count("ConfigureReceiverResponse"), "1"},
        {"its new state", get_state, state, "Connected"},
        {"a stream setup it does not take",
         "<trv:CreateReceiver><trv:Configuration><tt:StreamSetup><tt:Stream>RTP-Bogus</tt:Stream></tt:StreamSetup>"
         "</trv:Configuration></trv:CreateReceiver>",
         k_fault, "ter:InvalidStreamSetup"},
    };
    // The operation name serves as both the row's label and the element name. SetReceiverMode is
    // sent here without a Mode, and the unknown token is still the fault expected.
    for (const char *op : {"GetReceiver", "DeleteReceiver", "GetReceiverState", "SetReceiverMode"})
        cases.push_back({op, std::string("<trv:") + op + ">" + unknown + "</trv:" + op + ">", k_fault, "ter:UnknownToken"});
    // Sent without a Configuration; again the answer must be about the token.
    cases.push_back({"ConfigureReceiver", "<trv:ConfigureReceiver>" + unknown + "</trv:ConfigureReceiver>", k_fault,
                     "ter:UnknownToken"});
    // One receiver exists already, so i from 2 to 10 adds nine and makes ten. These requests carry
    // no configuration, and the mode the service then chooses is AutoConnect.
    for (int i = 2; i <= 10; i++)
        cases.push_back({"up to ten receivers", "<trv:CreateReceiver/>", text("//*[local-name()='Mode']"), "AutoConnect"});
    // Ten is also what the capabilities row reads as SupportedReceivers, so the announced limit
    // and the enforced one must change together.
    cases.push_back({"the eleventh", "<trv:CreateReceiver/>", k_fault, "ter:MaxReceivers"});
    cases.push_back({"delete", "<trv:DeleteReceiver><trv:ReceiverToken>" + token + "</trv:ReceiverToken></trv:DeleteReceiver>",
                     count("DeleteReceiverResponse"), "1"});
    // Ten less the deleted one. These nine stay in the service after the test.
    cases.push_back({"nine left", "<trv:GetReceivers/>", count("Receivers"), "9"});
    run_cases("/onvif/receiver_service", cases);
}

// For each movement operation one request names a configured video source and one an unknown
// source. The rows check that the request is answered, not that anything moves: GetUsage is
// expected to have no counters at all.
TEST_F(ServicesE2E, ProvisioningAnswersForVideoSourcesOnly)
{
    std::vector<Case> cases = {
        {"capabilities", "<tpv:GetServiceCapabilities/>", text("//*[local-name()='DefaultTimeout']"), "PT60S"},
        {"usage without counters", "<tpv:GetUsage><tpv:VideoSource>VideoSourceToken_1</tpv:VideoSource></tpv:GetUsage>",
         "count(//*[local-name()='Usage']/*)", "0"},
    };
    // The operations share one request shape, so Stop and FocusMove are also sent a Direction of
    // Left and a Timeout.
    for (const char *op : {"PanMove", "TiltMove", "ZoomMove", "RollMove", "FocusMove", "Stop"}) {
        // A std::string is needed to build the element text, since a string literal and a const
        // char pointer cannot be added. PanMove, for instance, gives the request element
        // tpv:PanMove and the expected PanMoveResponse.
        const std::string o = op;
        cases.push_back({op, "<tpv:" + o + "><tpv:VideoSource>VideoSourceToken_1</tpv:VideoSource><tpv:Direction>Left"
                                           "</tpv:Direction><tpv:Timeout>PT5S</tpv:Timeout></tpv:" + o + ">",
                         count(o + "Response"), "1"});
        // Direction and Timeout are left out here; the unknown source is what must be reported.
        cases.push_back({op, "<tpv:" + o + "><tpv:VideoSource>nowhere</tpv:VideoSource></tpv:" + o + ">", k_fault,
                         "ter:NoSource"});
    }
    run_cases("/onvif/provisioning_service", cases);
}

// Uses the two sources of k_cfg: VideoSourceToken_1 with thermal support and ColdSource without
// it. Configuration rows come in pairs of a set and a get, so a get shows what the set before it
// stored.
TEST_F(ServicesE2E, ThermalAnswersForThermalSources)
{
    // Builds a request for one source, with more as raw XML after the token. Left empty it suits
    // the get operations, and also the SetConfiguration on ColdSource, where the missing thermal
    // support has to be reported although no configuration was sent.
    auto on = [](const std::string &op, const std::string &source, const std::string &more = "") {
        return "<tth:" + op + "><tth:VideoSourceToken>" + source + "</tth:VideoSourceToken>" + more + "</tth:" + op + ">";
    };
    // Emissivity is passed as text so that a row decides exactly what is sent, such as "100" or
    // "100.5". The other two parameters are constant and within what the service accepts, as the
    // row with "100" shows.
    auto radiometry = [&](const std::string &emissivity, const std::string &source = "VideoSourceToken_1") {
        return on("SetRadiometryConfiguration", source,
                  "<tth:Configuration><tth:RadiometryGlobalParameters><tth:ReflectedAmbientTemperature>20"
                  "</tth:ReflectedAmbientTemperature><tth:Emissivity>" + emissivity +
                      "</tth:Emissivity><tth:DistanceToObject>5</tth:DistanceToObject>"
                      "</tth:RadiometryGlobalParameters></tth:Configuration>");
    };
    // Used for the stored configuration, where Emissivity holds the value itself. In the options
    // reply it holds a range, so that row goes one level deeper to Max.
    const std::string emissivity = text("//*[local-name()='Emissivity']");
    // The maximum counts as valid: 100 is stored, 100.5 is refused, and the reads after the
    // refusal and after an empty Configuration must both still give 100.000000. Polarity is
    // treated differently: an unknown one such as Purple is accepted, and the next read gives
    // WhiteHot in place of the earlier BlackHot.
    run_cases("/onvif/thermal_service", {
        {"capabilities", "<tth:GetServiceCapabilities/>", text("//*[local-name()='Capabilities']/@Radiometry"), "true"},
        {"thermal sources only", "<tth:GetConfigurations/>",
         text("//*[local-name()='Configurations']/@token"), "VideoSourceToken_1"},
        {"one configuration", "<tth:GetConfigurations/>", count("Configurations"), "1"},
        {"no such source", on("GetConfiguration", "nowhere"), k_fault, "ter:NoSource"},
        {"no thermal", on("GetConfiguration", "ColdSource"), k_fault, "ter:NoThermalForSource"},
        {"no radiometry", on("GetRadiometryConfiguration", "ColdSource"), k_fault, "ter:NoRadiometryForSource"},
        {"options", on("GetConfigurationOptions", "VideoSourceToken_1"), count("ColorPalette"), "2"},
        {"black hot", on("SetConfiguration", "VideoSourceToken_1",
                         "<tth:Configuration><tth:ColorPalette token=\"ColorPaletteToken_2\" Type=\"BlackHot\">"
                         "<tth:Name>Dark</tth:Name></tth:ColorPalette><tth:Polarity>BlackHot</tth:Polarity>"
                         "</tth:Configuration>"),
         count("SetConfigurationResponse"), "1"},
        {"stored", on("GetConfiguration", "VideoSourceToken_1"),
         "concat(//*[local-name()='Polarity'],'/',//*[local-name()='ColorPalette']/@token)",
         "BlackHot/ColorPaletteToken_2"},
        {"an unknown polarity", on("SetConfiguration", "VideoSourceToken_1",
                                   "<tth:Configuration><tth:Polarity>Purple</tth:Polarity></tth:Configuration>"),
         count("SetConfigurationResponse"), "1"},
        {"reads as white hot", on("GetConfiguration", "VideoSourceToken_1"), text("//*[local-name()='Polarity']"),
         "WhiteHot"},
        {"set on a cold source", on("SetConfiguration", "ColdSource"), k_fault, "ter:NoThermalForSource"},
        {"radiometry options", on("GetRadiometryConfigurationOptions", "VideoSourceToken_1"),
         text("//*[local-name()='Emissivity']/*[local-name()='Max']"), "100.00"},
        {"emissivity at its maximum", radiometry("100"), count("SetRadiometryConfigurationResponse"), "1"},
        {"stored", on("GetRadiometryConfiguration", "VideoSourceToken_1"), emissivity, "100.000000"},
        {"just above", radiometry("100.5"), k_fault, "ter:InvalidConfiguration"},
        {"kept", on("GetRadiometryConfiguration", "VideoSourceToken_1"), emissivity, "100.000000"},
        {"without parameters", on("SetRadiometryConfiguration", "VideoSourceToken_1", "<tth:Configuration/>"),
         count("SetRadiometryConfigurationResponse"), "1"},
        {"nothing changed", on("GetRadiometryConfiguration", "VideoSourceToken_1"), emissivity, "100.000000"},
        {"radiometry of a cold source", radiometry("1", "ColdSource"), k_fault, "ter:NoRadiometryForSource"},
    });
}

// Checks the same token from two sides: as the npm client sees it in the profiles, and in the
// media service's own list.
TEST_F(ServicesE2E, NpmClientFindsTheAnalyticsConfigurationInItsProfiles)
{
    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    // This skip comes on top of the one in SetUp, as the other tests of the suite need neither
    // node nor the npm package.
    if (!oztest::have_program("node") || access((node_modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing (scripts/install-deps.sh installs it)";
    // The client gets the module directory and the port as arguments and is given 30 seconds.
    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_analytics_client.js", node_modules,
                          std::to_string(port_)},
                         "", 30s);
    // Without a successful run there are no facts to compare, so the test ends here and shows the
    // service's output beside the client's errors.
    ASSERT_EQ(r.exit_code, 0) << r.err << "\n" << svc_->output();
    auto f = soaptest::facts_of(r.out);
    EXPECT_EQ(f["profiles"], "2");
    // The token appears twice, once for each of the two profiles, which means that they share one
    // configuration.
    EXPECT_EQ(f["analytics"], std::string(k_va) + "," + k_va) << r.out;

    // The media service lists it with both profiles as its users.
    std::string listed = call("/onvif/media_service",
                              "<GetVideoAnalyticsConfigurations xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/>");
    // Joins token and UseCount so that one comparison covers both. The count of 2 has to agree
    // with the two profiles found above.
    EXPECT_EQ(soaptest::xpath(listed, "concat(//*[local-name()='Configurations']/@token,'/',"
                                      "//*[local-name()='Configurations']/*[local-name()='UseCount'])"),
              std::string(k_va) + "/2")
        << listed;
}
