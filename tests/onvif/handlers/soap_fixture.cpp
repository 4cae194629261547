/*
 * Runs an ozsvc server in a temporary directory on a free port and gives tests the means to
 * question it over SOAP. A request goes from envelope through post to curl, and the answer comes
 * back as raw text with headers. From there status_of reads the code, and body_of cuts out the XML
 * that xpath and the fault readers query with xmllint. A Device must exist before a request can be
 * sent, since post takes the address from its base.
 */
#include "soap_fixture.h"

#include <ctime>

#include "foundation/base64.h"
#include "foundation/digest.h"

namespace soaptest {

const char *const k_auth_cfg = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <http_port>@PORT@</http_port>
  <need_auth>1</need_auth>
  <log_enable>0</log_enable>
  <network><DiscoveryMode>NonDiscoverable</DiscoveryMode></network>
  <HashingAlgorithm md5="1" sha256="1"/>
  <user><username>admin</username><password>adm1n-pw</password><userlevel>Administrator</userlevel><fixed>false</fixed></user>
  <user><username>oper</username><password>oper-pw</password><userlevel>Operator</userlevel><fixed>false</fixed></user>
  <user><username>viewer</username><password>view-pw</password><userlevel>User</userlevel><fixed>false</fixed></user>
  <scope><ScopeDef>Fixed</ScopeDef><ScopeItem>onvif://www.onvif.org/location/fixed</ScopeItem></scope>
</config>
)";

const char *const k_open_cfg = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <http_port>@PORT@</http_port>
  <need_auth>0</need_auth>
  <log_enable>0</log_enable>
  <network><DiscoveryMode>NonDiscoverable</DiscoveryMode></network>
  <user><username>fixedone</username><password>pw</password><userlevel>Administrator</userlevel></user>
</config>
)";

// Inserts right after the opening tag, whose eight characters give the offset. Text without
// "<config>" comes back unchanged.
std::string on_loopback(const std::string &cfg)
{
    std::string out = cfg;
    size_t p = out.find("<config>");
    if (p != std::string::npos)
        out.insert(p + 8, "\n  <server_ip>127.0.0.1</server_ip>");
    return out;
}

// The port is picked first because both the configuration and base depend on it. The child is
// declared after the directory, so on destruction it goes before the files it works in.
Device::Device(const std::string &cfg, const std::string &rtsp_cfg)
{
    port = oztest::free_port();
    oztest::onvif_workdir(dir, cfg, port);
    if (!rtsp_cfg.empty())
        oztest::write_file(dir.file("rtsp.cfg"), rtsp_cfg);
    // rtsp.cfg has to be in place by now, as the server is started in this directory.
    svc = oztest::start_ozsvc(dir, port);
    base = "http://127.0.0.1:" + std::to_string(port);
}

std::string envelope(const std::string &op_xml, const std::string &header)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:a=\"http://www.w3.org/2005/08/addressing\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + op_xml +
           "</s:Body></s:Envelope>";
}

oztest::RunResult post(const Device &d, const std::string &path, const std::string &body,
                       const std::vector<std::string> &extra)
{
    std::vector<std::string> args = extra;
    // The address goes last, after the caller's options. --data-binary keeps line breaks in the
    // body as they are, but curl would take a body starting with "@" as a file name.
    args.insert(args.end(), {"-H", "Content-Type: application/soap+xml; charset=utf-8", "--data-binary", body,
                             d.base + path});
    return oztest::curl(args);
}

oztest::RunResult tds(const Device &d, const std::string &op_xml, const std::string &user)
{
    std::vector<std::string> extra;
    if (!user.empty())
        extra = {"--digest", "-u", user};
    return post(d, "/onvif/device_service", envelope(op_xml), extra);
}

// curl -i prints every answer of a Digest exchange: the last one counts.
static size_t last_status_line(const std::string &out)
{
    size_t pos = out.rfind("HTTP/1.1 ");
    return pos;
}

int status_of(const oztest::RunResult &r)
{
    size_t p = last_status_line(r.out);
    // Nine is the length of "HTTP/1.1 ", and atoi stops at the space after the code: "HTTP/1.1 401
    // Unauthorized" gives 401.
    return p == std::string::npos ? 0 : atoi(r.out.c_str() + p + 9);
}

std::string body_of(const oztest::RunResult &r)
{
    size_t p = last_status_line(r.out);
    if (p == std::string::npos)
        return "";
    // The search starts at the last status line, so the blank line that ends an earlier 401 answer
    // is not taken for this one.
    size_t b = r.out.find("\r\n\r\n", p);
    return b == std::string::npos ? "" : r.out.substr(b + 4);
}

std::string xpath(const std::string &xml, const std::string &expr)
{
    oztest::TempDir t;
    oztest::write_file(t.file("x.xml"), xml);
    auto r = oztest::run({"xmllint", "--xpath", expr, t.file("x.xml")});
    if (r.exit_code != 0)
        return "";
    // xmllint ends its output with a newline, which would spoil exact comparisons.
    if (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

std::string fault_of(const std::string &xml)
{
    // A missing part leaves its field empty but keeps the bars: a fault with one Subcode reads
    // "Code|Subcode||Reason".
    return xpath(xml, "concat(//*[local-name()='Code']/*[local-name()='Value'],'|',"
                      "//*[local-name()='Code']/*[local-name()='Subcode']/*[local-name()='Value'],'|',"
                      "//*[local-name()='Subcode']/*[local-name()='Subcode']/*[local-name()='Value'],'|',"
                      "//*[local-name()='Reason']/*[local-name()='Text'])");
}

std::string fault_subcode(const oztest::RunResult &r)
{
    return xpath(body_of(r), "string(//*[local-name()='Subcode']/*[local-name()='Subcode']/*[local-name()='Value'])");
}

std::string username_token(const std::string &user, const std::string &password, const std::string &nonce,
                           const std::string &created, bool with_type)
{
    sha1_ctx c;
    sha1_init(&c);
    // The hash covers the raw nonce, then created, then the password. The server repeats this
    // order, so a change here makes the digest differ. The nonce is sent in Base64 but hashed as
    // plain bytes.
    sha1_update(&c, nonce.data(), (uint32_t)nonce.size());
    sha1_update(&c, created.data(), (uint32_t)created.size());
    sha1_update(&c, password.data(), (uint32_t)password.size());
    unsigned char dig[SHA1_DIGEST_LEN];
    sha1_final(&c, dig);
    char d64[64], n64[256];
    base64_encode(dig, sizeof(dig), d64, sizeof(d64));
    base64_encode((const unsigned char *)nonce.data(), (int)nonce.size(), n64, sizeof(n64));
    std::string type = with_type ? " Type=\"http://docs.oasis-open.org/wss/2004/01/"
                                   "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\""
                                 : "";
    return "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
           "<UsernameToken><Username>" + user + "</Username><Password" + type + ">" + d64 +
           "</Password><Nonce>" + n64 + "</Nonce><Created>" + created + "</Created></UsernameToken></Security>";
}

std::string utc_now(long secs)
{
    // The shift is applied before the split into fields, so it carries over midnight or a month's
    // end. A negative value gives a past time.
    time_t t = time(nullptr) + secs;
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::map<std::string, std::string> facts_of(const std::string &json)
{
    std::map<std::string, std::string> m;
    size_t p = 0;
    // Each round takes four quotes: in {"a":"b"} they stand at 1, 3, 5 and 7, which stores a = b
    // and resumes at 8. Values must be quoted and free of escaped quotes; a repeated key keeps its
    // last value.
    while ((p = json.find('"', p)) != std::string::npos) {
        size_t k = json.find('"', p + 1);
        size_t v = json.find('"', json.find(':', k) + 1);
        size_t e = json.find('"', v + 1);
        if (k == std::string::npos || v == std::string::npos || e == std::string::npos)
            break;
        m[json.substr(p + 1, k - p - 1)] = json.substr(v + 1, e - v - 1);
        p = e + 1;
    }
    return m;
}

} // namespace soaptest
