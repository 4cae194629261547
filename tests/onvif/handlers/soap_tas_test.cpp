// The advanced security service against a running ozsvc with HTTPS on:
// keys, certificates and paths made over SOAP, checked with the openssl
// command line (s_client for what the HTTPS server presents and which TLS
// versions it speaks, req and x509 for what the device made).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/base64.h"
#include "oz_http_peer.h"
#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Declared on the operation element itself, so the tas: and tt: prefixes inside a request body
// resolve whatever the envelope around it declares.
const char *const k_ns = "xmlns:tas=\"http://www.onvif.org/ver10/advancedsecurity/wsdl\" "
                         "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";

// The device of the whole suite, together with the certificate files its configuration points to.
// Members are destroyed in reverse order, so dev goes before certs_dir; keep dev declared last.
struct TasDevice {
    oztest::TempDir certs_dir;
    oztest::TestCerts certs;
    int https_port = 0;
    std::unique_ptr<Device> dev;

    TasDevice()
    {
        // Leaves dev null when the certificates cannot be made; SoapTas::SetUp turns that into a
        // failed assertion instead of a crash.
        if (!oztest::make_test_certs(certs_dir.path(), &certs))
            return;
        https_port = oztest::free_port();
        // The log at DEBUG: requests are logged whole, with their secrets masked.
        std::string cfg = on_loopback(k_open_cfg);
        // The count 26 is the exact length of the replaced element. If k_open_cfg stops containing
        // this text, find returns npos and replace throws std::out_of_range.
        cfg.replace(cfg.find("<log_enable>0</log_enable>"), 26, "<log_enable>1</log_enable><log_level>1</log_level>");
        // Swaps the 9 characters of the closing tag for the extra settings followed by the same
        // tag, so they land inside the root element. The limit of 32 users lies above the 20
        // parallel clients of the swap test.
        cfg.replace(cfg.find("</config>"), 9,
                    "  <http_max_users>32</http_max_users>\n  <https_enable>1</https_enable><https_port>" + std::to_string(https_port) +
                        "</https_port>\n  <cert_file>" + certs.cert + "</cert_file><key_file>" + certs.key +
                        "</key_file>\n</config>\n");
        dev = std::make_unique<Device>(cfg);
        oztest::wait_for_port(https_port);
    }

    // Stops ozsvc in order (it writes onvifrun.cfg) and starts it again in its folder.
    void restart()
    {
        dev->svc.stop(SIGTERM);
        // Same folder and same port, so dev->port and https_port stay valid for callers and the
        // new process finds the onvifrun.cfg that the old one wrote.
        dev->svc = oztest::start_ozsvc(dev->dir, dev->port);
        oztest::wait_for_port(https_port);
    }
};

// Wraps inner in an element named after the operation, posts it to the security service and
// returns the body of the reply, fault or not. The inner text goes in unescaped, so it must
// already be well-formed XML.
std::string tas(const Device &d, const std::string &op, const std::string &inner = "")
{
    std::string xml = "<tas:" + op + " " + k_ns + ">" + inner + "</tas:" + op + ">";
    return body_of(post(d, "/onvif/security_service", envelope(xml)));
}

// Matches by local name, so the prefix chosen by the device does not matter, and takes the first
// match in document order. The result is empty when there is no such element, which is also what a
// fault reply normally gives; callers use that as their failure check.
std::string text_of(const std::string &xml, const std::string &name)
{
    return xpath(xml, "string((//*[local-name()='" + name + "'])[1])");
}

// Reads the second level of the fault's nested subcodes, the specific one, such as ter:KeyLength.
// It is empty for a reply without a fault or with a single subcode level.
std::string subcode(const std::string &xml)
{
    return xpath(xml, "string(//*[local-name()='Subcode']/*[local-name()='Subcode']/*[local-name()='Value'])");
}

// What s_client printed for a connection to the HTTPS port (extra: version switches).
oztest::RunResult s_client(int port, const std::vector<std::string> &extra = {})
{
    // The exit code tells whether the connection and handshake worked. An untrusted certificate
    // does not make it nonzero, because s_client by default carries on after a verification error;
    // self-signed certificates can therefore be used throughout.
    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return oztest::run(argv, "", std::chrono::seconds(15));
}

// Returns the whole line from "subject=" to the line end, or an empty string when no certificate
// was shown. Tests compare it literally, including the spaces openssl puts around the equals
// signs.
std::string subject_seen(int port)
{
    auto r = s_client(port);
    size_t p = r.out.find("subject=");
    return p == std::string::npos ? "" : r.out.substr(p, r.out.find('\n', p) - p);
}

// The fixed country is why the expected subjects read "C = DE, CN = ...": the device puts the
// country first although the common name comes first here.
std::string subject_xml(const std::string &cn)
{
    return "<tas:Subject><tt:CommonName>" + cn + "</tt:CommonName><tt:Country>DE</tt:Country></tas:Subject>";
}

// The algorithm is given as a dotted OID. The CSR test sends the word sha256 in the same element
// and expects it to be refused.
std::string sha256_rsa() { return "<tas:SignatureAlgorithm><tt:algorithm>1.2.840.113549.1.1.11</tt:algorithm></tas:SignatureAlgorithm>"; }

// A new RSA key, a self-signed certificate of it and a path holding it: the path's ID.
std::string self_signed_path(const Device &d, const std::string &cn, std::string *cert_id = nullptr)
{
    // Each of the three calls needs the ID returned by the one before. A fault yields an empty ID
    // that is passed on to the next request rather than stopping here, so callers that depend on
    // the result should check it.
    std::string key = text_of(tas(d, "CreateRSAKeyPair", "<tas:KeyLength>2048</tas:KeyLength>"), "KeyID");
    std::string cert = text_of(tas(d, "CreateSelfSignedCertificate",
                                   subject_xml(cn) + "<tas:KeyID>" + key + "</tas:KeyID>" + sha256_rsa()),
                               "CertificateID");
    if (cert_id)
        *cert_id = cert;
    return text_of(tas(d, "CreateCertificationPath",
                       "<tas:CertificateIDs><tas:CertificateID>" + cert + "</tas:CertificateID></tas:CertificateIDs>"),
                   "CertificationPathID");
}

// The path the HTTPS server serves now; one is made and assigned when there is none.
std::string current_path(const Device &d)
{
    // Several paths may be assigned at once; the first one listed is taken as the one being
    // served.
    std::string cur = text_of(tas(d, "GetAssignedServerCertificates"), "CertificationPathID");
    // Lets a test run alone or in another order: it need not rely on an earlier test having
    // assigned a path.
    if (cur.empty()) {
        cur = self_signed_path(d, "tas-current");
        tas(d, "AddServerCertificateAssignment", "<tas:CertificationPathID>" + cur + "</tas:CertificationPathID>");
    }
    return cur;
}

// Base64 text decoded into a file.
void write_der(const std::string &path, const std::string &b64)
{
    // Decoded data is shorter than its Base64 text, three bytes for four characters, so a buffer
    // of the text's length is large enough.
    std::string bin(b64.size(), '\0');
    int n = base64_decode(b64.c_str(), (int)b64.size(), (unsigned char *)bin.data(), (int)bin.size());
    // A zero or negative result gives an empty file, which the openssl command reading it then
    // rejects.
    bin.resize(n > 0 ? n : 0);
    oztest::write_file(path, bin);
}

// One device serves the whole suite, so keys, paths, assignments and TLS versions left by one test
// are there for the next. Tests must not assume an empty key store and must undo settings that
// would disturb others.
class SoapTas : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dev = new TasDevice(); }
    static void TearDownTestSuite()
    {
        delete s_dev;
        s_dev = nullptr;
    }
    // Tests dev before calling ok(), since the constructor may have left it null. A fatal failure
    // in SetUp makes gtest skip the test body, so d() is not reached with a null device.
    void SetUp() override { ASSERT_TRUE(s_dev->dev && s_dev->dev->ok()) << "ozsvc with HTTPS did not start"; }
    const Device &d() { return *s_dev->dev; }
    static TasDevice *s_dev;
};
TasDevice *SoapTas::s_dev = nullptr;

// The assignment, the path replacement (a PKCS#12 bundle) and the TLS
// versions each change what a fresh connection sees; all of it survives an
// orderly restart.
TEST_F(SoapTas, AssignedPathsAndVersionsServeHttpsAndSurviveARestart)
{
    // At this point the server still presents the certificate from its configuration file. That
    // holds only until a path is assigned, so this test must run before the others that assign
    // one.
    EXPECT_NE(subject_seen(s_dev->https_port).find("localhost"), std::string::npos);

    std::string cert_id;
    std::string path = self_signed_path(d(), "tas-selfsigned", &cert_id);
    ASSERT_FALSE(path.empty());
    // fault_of joins four fields with bars, as in "s:Receiver|ter:CriticalError||The device has
    // encountered an error" further down. Three bare bars mean that all four are empty: the call
    // succeeded.
    EXPECT_EQ(fault_of(tas(d(), "AddServerCertificateAssignment",
                           "<tas:CertificationPathID>" + path + "</tas:CertificationPathID>")),
              "|||");
    EXPECT_EQ(subject_seen(s_dev->https_port), "subject=C = DE, CN = tas-selfsigned");

    // The self-signed certificate: a CA valid until the end of 9999.
    oztest::TempDir t;
    write_der(t.file("c.der"), text_of(tas(d(), "GetCertificate", "<tas:CertificateID>" + cert_id + "</tas:CertificateID>"),
                                       "CertificateContent"));
    auto x = oztest::run({"openssl", "x509", "-inform", "DER", "-in", t.file("c.der"), "-noout", "-enddate", "-ext",
                          "basicConstraints"});
    EXPECT_NE(x.out.find("notAfter=Dec 31 23:59:59 9999 GMT"), std::string::npos) << x.out;
    EXPECT_NE(x.out.find("CA:TRUE"), std::string::npos) << x.out;

    // A bundle from openssl pkcs12 -export, opened with its passphrase.
    ASSERT_EQ(oztest::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", t.file("b.key"),
                           "-out", t.file("b.pem"), "-days", "2", "-subj", "/CN=tas-bundle"})
                  .exit_code,
              0);
    ASSERT_EQ(oztest::run({"openssl", "pkcs12", "-export", "-inkey", t.file("b.key"), "-in", t.file("b.pem"), "-out",
                           t.file("b.p12"), "-passout", "pass:bundle-pw"})
                  .exit_code,
              0);
    // -w0 keeps the Base64 on one line, so no line breaks end up in the request element.
    std::string p12 = oztest::run({"base64", "-w0", t.file("b.p12")}).out;
    std::string wrong = tas(d(), "UploadCertificateWithPrivateKeyInPKCS12",
                            "<tas:CertWithPrivateKey>" + p12 + "</tas:CertWithPrivateKey><tas:Passphrase>nope</tas:Passphrase>");
    EXPECT_EQ(subcode(wrong), "ter:DecryptionFailed");
    std::string up = tas(d(), "UploadCertificateWithPrivateKeyInPKCS12",
                         "<tas:CertWithPrivateKey>" + p12 + "</tas:CertWithPrivateKey><tas:Passphrase>bundle-pw</tas:Passphrase>");
    std::string bundle_path = text_of(up, "CertificationPathID");
    ASSERT_FALSE(bundle_path.empty()) << up;
    // The upload returns a key ID beside the path ID; this confirms that the private key was taken
    // from the bundle, not just the certificate.
    EXPECT_EQ(text_of(tas(d(), "GetPrivateKeyStatus", "<tas:KeyID>" + text_of(up, "KeyID") + "</tas:KeyID>"),
                      "hasPrivateKey"),
              "true");
    tas(d(), "ReplaceServerCertificateAssignment",
        "<tas:OldCertificationPathID>" + path + "</tas:OldCertificationPathID><tas:NewCertificationPathID>" +
            bundle_path + "</tas:NewCertificationPathID>");
    // The reply to the replacement is not looked at; its effect is checked here by a fresh
    // handshake and next by the assignment list. The bundle's subject has no country, hence the
    // shorter line.
    EXPECT_EQ(subject_seen(s_dev->https_port), "subject=CN = tas-bundle");
    EXPECT_EQ(text_of(tas(d(), "GetAssignedServerCertificates"), "CertificationPathID"), bundle_path);

    // TLS 1.3 only; the refused lists leave it so.
    EXPECT_EQ(fault_of(tas(d(), "SetEnabledTLSVersions", "<tas:Versions>1.3</tas:Versions>")), "|||");
    // The list must hold supported versions separated by exactly one space. The cases are an
    // unknown version, a double space, a version that is too old, a trailing space and an
    // incomplete number.
    for (const char *bad : {"1.4", "1.2  1.3", "1.0", "1.3 ", "1"})
        EXPECT_EQ(subcode(tas(d(), "SetEnabledTLSVersions", std::string("<tas:Versions>") + bad + "</tas:Versions>")),
                  "ter:TLSVersion")
            << bad;
    EXPECT_EQ(subcode(tas(d(), "SetEnabledTLSVersions", "<tas:Versions></tas:Versions>")), "ter:EmptyList");
    EXPECT_EQ(text_of(tas(d(), "GetEnabledTLSVersions"), "Versions"), "1.3");

    // Round 0 checks the running server and then restarts it; round 1 repeats the same checks on
    // the new process and does not restart again.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after a restart" : "before a restart");
        EXPECT_NE(s_client(s_dev->https_port, {"-tls1_2"}).exit_code, 0);
        EXPECT_EQ(s_client(s_dev->https_port, {"-tls1_3"}).exit_code, 0);
        EXPECT_EQ(subject_seen(s_dev->https_port), "subject=CN = tas-bundle");
        if (round == 0)
            s_dev->restart();
    }
    EXPECT_EQ(text_of(tas(d(), "GetEnabledTLSVersions"), "Versions"), "1.3");
    // The key store reached onvifrun.cfg, readable by its owner only.
    struct stat st{};
    ASSERT_EQ(stat(d().dir.file("onvifrun.cfg").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(oztest::read_file(d().dir.file("onvifrun.cfg")).find("BEGIN RSA PRIVATE KEY"), std::string::npos);

    // Back to both versions for the tests after this one.
    tas(d(), "SetEnabledTLSVersions", "<tas:Versions>1.2 1.3</tas:Versions>");
    // Confirms that the reset took effect, since the device is shared with the tests that follow.
    EXPECT_EQ(s_client(s_dev->https_port, {"-tls1_2"}).exit_code, 0);
}

TEST_F(SoapTas, CsrVerifiesWithTheKeysPublicKey)
{
    std::string key = text_of(tas(d(), "CreateRSAKeyPair", "<tas:KeyLength>2048</tas:KeyLength>"), "KeyID");
    std::string csr = tas(d(), "CreatePKCS10CSR", subject_xml("tas-request") + "<tas:KeyID>" + key + "</tas:KeyID>" + sha256_rsa());
    oztest::TempDir t;
    write_der(t.file("r.der"), text_of(csr, "PKCS10CSR"));
    // -verify checks the request's signature against the public key contained in the request.
    auto r = oztest::run({"openssl", "req", "-inform", "DER", "-in", t.file("r.der"), "-verify", "-noout", "-subject"});
    EXPECT_EQ(r.exit_code, 0) << csr << r.err;
    EXPECT_NE(r.out.find("CN = tas-request"), std::string::npos) << r.out;

    // The key exists here, so the algorithm alone can be the reason for the refusal. The next call
    // turns this round: a valid algorithm with an unknown key.
    EXPECT_EQ(subcode(tas(d(), "CreatePKCS10CSR",
                          subject_xml("x") + "<tas:KeyID>" + key +
                              "</tas:KeyID><tas:SignatureAlgorithm><tt:algorithm>sha256</tt:algorithm></tas:SignatureAlgorithm>")),
              "ter:UnsupportedSignatureAlgorithm");
    EXPECT_EQ(subcode(tas(d(), "CreatePKCS10CSR", subject_xml("x") + "<tas:KeyID>nokey</tas:KeyID>" + sha256_rsa())),
              "ter:KeyID");
}

// The key store's references: a key used by a certificate, a certificate
// listed by a path and an assigned path cannot be deleted.
TEST_F(SoapTas, ReferencesKeepEntries)
{
    std::string cert;
    std::string path = self_signed_path(d(), "tas-refs", &cert);
    // self_signed_path does not hand out the key's ID, so it is read back from the certificate
    // that refers to it.
    std::string key = text_of(tas(d(), "GetCertificate", "<tas:CertificateID>" + cert + "</tas:CertificateID>"), "KeyID");
    EXPECT_EQ(subcode(tas(d(), "DeleteKey", "<tas:KeyID>" + key + "</tas:KeyID>")), "ter:ReferenceExists");
    EXPECT_EQ(subcode(tas(d(), "DeleteCertificate", "<tas:CertificateID>" + cert + "</tas:CertificateID>")),
              "ter:ReferenceExists");
    EXPECT_EQ(subcode(tas(d(), "CreateCertificationPath",
                          "<tas:CertificateIDs><tas:CertificateID>none</tas:CertificateID></tas:CertificateIDs>")),
              "ter:CertificateID");

    // The path in use cannot be unassigned while the server runs; another
    // assigned path can, and then be deleted.
    std::string cur = "<tas:CertificationPathID>" + current_path(d()) + "</tas:CertificationPathID>";
    EXPECT_EQ(subcode(tas(d(), "RemoveServerCertificateAssignment", cur)), "ter:ReferenceExists");
    std::string pid = "<tas:CertificationPathID>" + path + "</tas:CertificationPathID>";
    EXPECT_EQ(fault_of(tas(d(), "AddServerCertificateAssignment", pid)), "|||");
    EXPECT_EQ(subcode(tas(d(), "DeleteCertificationPath", pid)), "ter:ReferenceExists");
    // References are released from the top down: assignment, path, certificate, key. Any earlier
    // deletion in this chain would meet ter:ReferenceExists, as the checks above show.
    EXPECT_EQ(fault_of(tas(d(), "RemoveServerCertificateAssignment", pid)), "|||");
    EXPECT_EQ(fault_of(tas(d(), "DeleteCertificationPath", pid)), "|||");
    EXPECT_EQ(fault_of(tas(d(), "DeleteCertificate", "<tas:CertificateID>" + cert + "</tas:CertificateID>")), "|||");
    EXPECT_EQ(fault_of(tas(d(), "DeleteKey", "<tas:KeyID>" + key + "</tas:KeyID>")), "|||");

    // Passphrases are listed without their text.
    std::string pp = tas(d(), "UploadPassphrase", "<tas:Passphrase>s3cret-pp</tas:Passphrase><tas:PassphraseAlias>a</tas:PassphraseAlias>");
    EXPECT_FALSE(text_of(pp, "PassphraseID").empty());
    std::string all = tas(d(), "GetAllPassphrases");
    EXPECT_EQ(all.find("s3cret-pp"), std::string::npos);
    // The ID must be in the list; otherwise an empty reply would also pass the check that the
    // passphrase text is absent.
    EXPECT_NE(all.find(text_of(pp, "PassphraseID")), std::string::npos);

    EXPECT_EQ(fault_of(tas(d(), "GetCRL", "<tas:CrlID>x</tas:CrlID>")),
              "s:Receiver|ter:CriticalError||The device has encountered an error");
    EXPECT_EQ(xpath(tas(d(), "GetAllCRLs"), "count(//*[local-name()='GetAllCRLsResponse']/*)"), "0");
    EXPECT_EQ(subcode(tas(d(), "CreateRSAKeyPair", "<tas:KeyLength>4096</tas:KeyLength>")), "ter:KeyLength");
}

// 20 clients send SOAP requests over HTTPS while the server's path is
// replaced twice: the swap cuts no connection and fails no handshake.
TEST_F(SoapTas, ClientsKeepWorkingWhileThePathIsReplaced)
{
    // Both paths are made before the clients start, so the slow key generation does not run among
    // their requests.
    std::string a = self_signed_path(d(), "tas-swap-a");
    std::string b = self_signed_path(d(), "tas-swap-b");
    std::string cur = current_path(d());
    auto replace = [&](const std::string &from, const std::string &to) {
        return fault_of(tas(d(), "ReplaceServerCertificateAssignment",
                            "<tas:OldCertificationPathID>" + from + "</tas:OldCertificationPathID><tas:NewCertificationPathID>" +
                                to + "</tas:NewCertificationPathID>"));
    };

    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, failed{0};
    std::mutex first_failure_mutex;
    std::string first_failure;
    std::string url = "https://127.0.0.1:" + std::to_string(s_dev->https_port) + "/onvif/security_service";
    // Built by hand because tas() posts through the Device, whereas the clients send this text
    // with curl to the HTTPS port.
    std::string req = envelope(std::string("<tas:GetServiceCapabilities ") + k_ns + "/>");
    std::vector<std::thread> clients;
    // Each client sends at most 200 requests, 4000 in all, so the threads end even if stop were
    // not set.
    for (int i = 0; i < 20; i++)
        clients.emplace_back([&] {
            for (int n = 0; n < 200 && !stop; n++) {
                // Every request is a new curl process and so a new TLS handshake. -k accepts the
                // self-signed certificates, and with the body sent to /dev/null the output is just
                // the status code. Curl's 10 second limit is below the 15 given to run, so curl
                // can report its own timeout.
                auto r = oztest::run({"curl", "-sk", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                      "Content-Type: application/soap+xml", "--data-binary", req, url},
                                     "", std::chrono::seconds(15));
                if (r.exit_code == 0 && r.out == "200") {
                    ok++;
                } else if (failed++ == 0) {
                    std::lock_guard<std::mutex> g(first_failure_mutex);
                    first_failure = "curl " + std::to_string(r.exit_code) + " " + r.out + " " + r.err;
                }
            }
        });
    // Each step waits for a third of the answers the test asks for, so the
    // swaps fall among requests however slowly the machine serves them.
    auto answered = [&](int n) {
        // Failures count as answers too, so a broken server does not hold the test up until the
        // timeout. The argument is a running total, not a number of further requests.
        return oztest::wait_until([&] { return ok.load() + failed.load() >= n; }, oztest::scaled(std::chrono::seconds(20)), std::chrono::milliseconds(20));
    };
    answered(14);
    EXPECT_EQ(replace(cur, a), "|||");
    answered(28);
    EXPECT_EQ(replace(a, b), "|||");
    // With no failures, 41 answers are just enough for the check below that more than 40
    // succeeded.
    answered(41);
    stop = true;
    // Each thread finishes its current request first. Joining must come before the results are
    // read and before the locals captured by reference go out of scope.
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(failed.load(), 0) << ok.load() << " requests answered; first failure: " << first_failure;
    EXPECT_GT(ok.load(), 40);
    EXPECT_EQ(subject_seen(s_dev->https_port), "subject=C = DE, CN = tas-swap-b");
    EXPECT_TRUE(s_dev->dev->svc.running());
}

// Passphrases and private keys of requests never reach the log.
TEST_F(SoapTas, SecretsStayOutOfTheLog)
{
    tas(d(), "UploadPassphrase", "<tas:Passphrase>log-pp-7731</tas:Passphrase>");
    oztest::TempDir t;
    ASSERT_EQ(oztest::run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                           t.file("k.pem")})
                  .exit_code,
              0);
    ASSERT_EQ(oztest::run({"openssl", "pkcs8", "-topk8", "-in", t.file("k.pem"), "-outform", "DER", "-out",
                           t.file("k.der"), "-v2", "aes-256-cbc", "-passout", "pass:log-pp-8842"})
                  .exit_code,
              0);
    std::string key = oztest::run({"base64", "-w0", t.file("k.der")}).out;
    std::string up = tas(d(), "UploadKeyPairInPKCS8",
                         "<tas:KeyPair>" + key + "</tas:KeyPair><tas:EncryptionPassphrase>log-pp-8842</tas:EncryptionPassphrase>");
    // A key ID shows that the device decrypted the upload, so the passphrase and the key really
    // passed through the service before the log is searched.
    ASSERT_FALSE(text_of(up, "KeyID").empty()) << up;

    // The folder is passed as $0 and quoted, so special characters in it are harmless while the
    // shell still expands *.log.
    auto logs = oztest::run({"sh", "-c", "cat \"$0\"/*.log", d().dir.path()});
    // Proves that requests were logged at all; without it, an empty log would pass the search for
    // secrets.
    EXPECT_NE(logs.out.find("soap_tas_UploadKeyPairInPKCS8"), std::string::npos) << "the log is not at DEBUG";
    // The first 40 characters of the Base64 key are enough to find it even if the log cut the
    // request short.
    for (const std::string &secret : std::vector<std::string>{"log-pp-7731", "log-pp-8842", key.substr(0, 40), "PRIVATE KEY"})
        EXPECT_EQ(logs.out.find(secret), std::string::npos) << secret;
}

} // namespace
