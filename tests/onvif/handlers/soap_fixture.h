#pragma once
// A running ozsvc with a test configuration, SOAP requests over curl and
// XPath reads of the answers with xmllint.

#include <map>
#include <string>
#include <vector>

#include "oz_onvif_env.h"
#include "oz_test.h"

namespace soaptest {

// Both configurations keep discovery silent (NonDiscoverable): the tests
// send nothing to the network beyond loopback.
// Configuration with authentication on and three accounts (none fixed):
// admin/adm1n-pw Administrator, oper/oper-pw Operator, viewer/view-pw User;
// one Fixed scope, onvif://www.onvif.org/location/fixed.
extern const char *const k_auth_cfg;
// Configuration without authentication.
extern const char *const k_open_cfg;

// The configuration with the ONVIF servers bound to 127.0.0.1: inside a
// namespace of the test's own, loopback is the only interface.
std::string on_loopback(const std::string &cfg);

struct Device {
    oztest::TempDir dir;
    int port = 0;
    oztest::Child svc;
    std::string base;   // "http://127.0.0.1:port"

    // rtsp_cfg: the text of rtsp.cfg (none when empty: no RTSP server).
    explicit Device(const std::string &cfg, const std::string &rtsp_cfg = "");
    bool ok() { return svc.running(); }
};

// The SOAP envelope around an operation element (and an optional Header).
std::string envelope(const std::string &op_xml, const std::string &header = "");

// POSTs a SOAP body to path; extra curl arguments (e.g. "--digest", "-u",
// "admin:pw") go in front. The result holds headers and body (curl -i).
oztest::RunResult post(const Device &d, const std::string &path, const std::string &body,
                       const std::vector<std::string> &extra = {});
// A device service request as user:password with HTTP Digest (empty: none).
oztest::RunResult tds(const Device &d, const std::string &op_xml, const std::string &user = "");

// The HTTP status of a curl -i answer (0 when none).
int status_of(const oztest::RunResult &r);
// The body after the headers.
std::string body_of(const oztest::RunResult &r);
// xmllint --xpath of the expression over the XML text; elements are named
// by local-name() in the expression. "" when xmllint fails.
std::string xpath(const std::string &xml, const std::string &expr);
// "Code|Subcode|Subcode2|Reason" of a SOAP fault.
std::string fault_of(const std::string &xml);
// The second Subcode of a fault answer ("ter:NoProfile"), "" when none.
std::string fault_subcode(const oztest::RunResult &r);

// A WS-Security header with a UsernameToken digest for the password.
std::string username_token(const std::string &user, const std::string &password, const std::string &nonce,
                           const std::string &created, bool with_type = true);
// The current UTC time as xs:dateTime, shifted by secs.
std::string utc_now(long secs = 0);

// The flat {"key":"text"} object the npm client scripts print.
std::map<std::string, std::string> facts_of(const std::string &json);

} // namespace soaptest
