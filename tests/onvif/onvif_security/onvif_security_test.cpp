// The key store's back-ends on the device model, without a server: key
// matching, the announced limits, PKCS#8 and certificate uploads made by
// the openssl command line, and the TLS version list.

#include "onvif/onvif_security/onvif_security.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "oz_test.h"

namespace {

// The functions under test work on the global g_onvif_cfg, so each test starts from a freshly
// reset model and calls them directly. Keys, certificates and limits set by one test must not
// reach the next.
class KeyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_free_cfg();
        onvif_reset_cfg();
        // The capabilities are filled in after the reset. The limits test reads its counts from
        // them, so a reset after this call would take those counts away.
        onvif_init_capabilities();
    }
    void TearDown() override
    {
        // The model is reset on the way out as well, so that tests outside this fixture do not
        // inherit its keys.
        onvif_free_cfg();
        onvif_reset_cfg();
    }

    // A file's bytes as base64.
    static std::string b64_file(const std::string &path)
    {
        std::string bin = oztest::read_file(path);
        // Base64 makes 4 characters of 3 bytes, rounded up to a full group. For 10 bytes the space
        // is 13 + 8 = 21, enough for the 16 characters and a terminator.
        std::string out(bin.size() * 4 / 3 + 8, '\0');
        int n = base64_encode((const unsigned char *)bin.data(), (int)bin.size(), out.data(), (int)out.size());
        // The string is cut to the encoded length. An encoder failure gives an empty string, which
        // the upload tests show to be refused.
        out.resize(n > 0 ? n : 0);
        return out;
    }

    // Exit code 0 is the one success. The tests assert on it, because a key file that was not made
    // would make the later upload checks meaningless.
    static bool openssl(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return oztest::run(argv).exit_code == 0;
    }

    int upload_pkcs8(const std::string &b64, const char *pass, char id[64])
    {
        onvif_UploadKeyPairInPKCS8 req{};
        // The request borrows the string's own buffer instead of copying it, so b64 has to live
        // until the upload returns.
        req.KeyPair = {const_cast<char *>(b64.c_str()), (int)b64.size()};
        // A passphrase is marked as given by bit 0x4. With a null pass both the bit and the text
        // stay unset, which is how an unencrypted key is sent.
        if (pass) {
            req.flags |= 0x4;
            strcpy(req.EncryptionPassphrase, pass);
        }
        return onvif_tas_UploadKeyPairInPKCS8(&req, id);
    }

    int upload_cert(const std::string &b64, int private_required, onvif_UploadResult *res)
    {
        onvif_UploadCertificate req{};
        req.Certificate = {const_cast<char *>(b64.c_str()), (int)b64.size()};
        // Here too the optional member needs its bit 0x4 beside the value.
        if (private_required) {
            req.flags |= 0x4;
            req.PrivateKeyRequired = 1;
        }
        return onvif_tas_UploadCertificate(&req, res);
    }

    oztest::TempDir dir;
};

// The observer is a plain function without a context argument, so what it records has to go into a
// global. A test clears it before it starts to listen.
std::vector<std::string> g_events;

// Flattens an event to one line, the topic followed by name=value pairs. Source items come before
// data items, so KeyID stands ahead of OldStatus and NewStatus in the expected text.
void record_event(const onvif_event_message *m)
{
    std::string e = m->Topic;
    for (const onvif_ItemList *l : {&m->Message.Source, &m->Message.Data})
        for (const onvif_SimpleItem *i = l->SimpleItem; i; i = i->next)
            e += std::string(" ") + i->Name + "=" + i->Value;
    g_events.push_back(e);
}

TEST_F(KeyStore, GeneratedKeysAreReadyWithTheirEvent)
{
    // The observer is active during the two refused calls as well. Finding exactly one event at
    // the end therefore also shows that a refused key length raises none.
    g_events.clear();
    onvif_set_event_observer(record_event);
    onvif_KeyCreationResult made{};
    EXPECT_EQ(onvif_generate_rsa_keypair(4096, nullptr, &made), ONVIF_ERR_KeyLength);
    EXPECT_EQ(onvif_generate_rsa_keypair(1023, nullptr, &made), ONVIF_ERR_KeyLength);
    ASSERT_EQ(onvif_generate_rsa_keypair(2048, "gen", &made), 0);
    // The observer is taken away before the checks, so that later work on the key store adds
    // nothing to g_events.
    onvif_set_event_observer(nullptr);
    EXPECT_EQ(made.EstimatedCreationTime, 1u);
    onvif_KeyNode *k = onvif_find_Key(made.KeyID);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(strncmp(made.KeyID, "keyid_", 6), 0);
    EXPECT_STREQ(k->Key.KeyStatus, "ok");
    EXPECT_STREQ(k->Key.Alias, "gen");
    EXPECT_EQ(k->Key.flags & 0x7, 0x3u);   // Alias, hasPrivateKey; not externally generated
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0], "tns1:Advancedsecurity/Keystore/KeyStatus KeyID=" + std::string(made.KeyID) +
                               " OldStatus=generating NewStatus=ok");
}

// A stored public key that only begins the certificate's key, or an entry
// without one, is another key.
TEST_F(KeyStore, KeyMatchingComparesWholeKeys)
{
    // The search is tried against a real key and two entries that a looser comparison would
    // accept: one without a key and one with just the first 40 characters.
    onvif_KeyCreationResult made{};
    ASSERT_EQ(onvif_generate_rsa_keypair(2048, "a", &made), 0);
    onvif_KeyNode *real = onvif_find_Key(made.KeyID);
    ASSERT_NE(real, nullptr);
    ASSERT_STREQ(real->Key.KeyStatus, "ok");
    // The text is built from pointer and stored length, so the test uses the same extent the entry
    // itself records.
    std::string pem(real->publickey, real->publickey_len);

    onvif_KeyNode *empty = onvif_add_Key();
    onvif_KeyNode *prefix = onvif_add_Key();
    prefix->publickey = strdup(pem.substr(0, 40).c_str());
    prefix->publickey_len = 40;
    // Put the impostors first in the list.
    g_onvif_cfg.Keys = real->next;
    // The list now runs empty, prefix, real. Without clearing this pointer it would become a
    // circle once prefix points at real.
    real->next = nullptr;
    prefix->next = real;

    // The two impostors are met first, so the real entry is found only if they are passed over.
    // The empty text must not match the entry without a key, and one extra character must not
    // match the real one.
    EXPECT_EQ(onvif_find_key_by_pubkey(pem.c_str()), real);
    EXPECT_EQ(onvif_find_key_by_pubkey(""), nullptr);
    EXPECT_EQ(onvif_find_key_by_pubkey((pem + "x").c_str()), nullptr);
    EXPECT_EQ(onvif_find_key_by_pubkey(pem.substr(0, 40).c_str()), prefix);
    (void)empty;
}

// The key store refuses entries past what the capabilities announce.
TEST_F(KeyStore, ListsAreLimitedToTheAnnouncedCounts)
{
    // The loops take their counts from the announced capabilities, so changed limits are followed
    // without touching the test.
    const onvif_SecurityCapabilities &c = g_onvif_cfg.model.capabilities.security;
    for (int i = 0; i < c.MaximumNumberOfKeys; i++)
        ASSERT_NE(onvif_add_Key(), nullptr);
    // Filling the list with bare entries avoids generating a real RSA key for each. The refused
    // generation must leave the count where it was.
    onvif_KeyCreationResult made{};
    EXPECT_EQ(onvif_generate_rsa_keypair(2048, nullptr, &made), ONVIF_ERR_MaxKeys);
    EXPECT_EQ(onvif_list_count(g_onvif_cfg.Keys), (int)c.MaximumNumberOfKeys);

    char id[64];
    for (int i = 0; i < c.MaximumNumberOfPassphrases; i++)
        ASSERT_EQ(onvif_tas_UploadPassphrase("pw", nullptr, id), 0);
    EXPECT_EQ(onvif_tas_UploadPassphrase("pw", nullptr, id), ONVIF_ERR_MaxPassphrases);

    // One empty path is enough for all rounds, since each call creates a new entry from it.
    onvif_CertificationPath empty{};
    for (int i = 0; i < c.MaximumNumberOfCertificationPaths; i++)
        ASSERT_EQ(onvif_tas_CreateCertificationPath(&empty, id), 0);
    EXPECT_EQ(onvif_tas_CreateCertificationPath(&empty, id), ONVIF_ERR_MaxCertificationPaths);
}

TEST_F(KeyStore, Pkcs8Uploads)
{
    // One RSA key is saved in an encrypted and a plain form, and an EC key serves as a valid file
    // of a kind the store refuses.
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir.file("rsa.pem")}));
    ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-in", dir.file("rsa.pem"), "-outform", "DER", "-out", dir.file("enc.der"),
                         "-v2", "aes-256-cbc", "-passout", "pass:right-pw"}));
    ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", dir.file("rsa.pem"), "-outform", "DER", "-out",
                         dir.file("plain.der")}));
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-outform", "DER",
                         "-out", dir.file("ec.der")}));
    char id[64] = "";
    // The refused uploads come first, while the store is empty, so that the null list below proves
    // that none of them left an entry. A wrong passphrase has an error of its own, apart from a
    // bad file.
    EXPECT_EQ(upload_pkcs8(b64_file(dir.file("enc.der")), "wrong-pw", id), ONVIF_ERR_DecryptionFailed);
    EXPECT_EQ(upload_pkcs8(b64_file(dir.file("ec.der")), nullptr, id), ONVIF_ERR_BadPKCS8File);
    EXPECT_EQ(upload_pkcs8("", nullptr, id), ONVIF_ERR_BadPKCS8File);
    EXPECT_EQ(g_onvif_cfg.Keys, nullptr);

    ASSERT_EQ(upload_pkcs8(b64_file(dir.file("enc.der")), "right-pw", id), 0);
    onvif_KeyNode *k = onvif_find_Key(id);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Key.flags & 0x6, 0x6u);   // hasPrivateKey, externallyGenerated
    // The upload was binary PKCS#8, yet the store keeps text: the private key in the traditional
    // RSA form and the public key beside it.
    EXPECT_NE(std::string(k->privatekey).find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    EXPECT_NE(std::string(k->publickey).find("BEGIN PUBLIC KEY"), std::string::npos);

    // The unencrypted form is read without a passphrase.
    ASSERT_EQ(upload_pkcs8(b64_file(dir.file("plain.der")), nullptr, id), 0);
}

TEST_F(KeyStore, CertificateUploadsShareOneKeyEntry)
{
    ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("k.pem"), "-outform", "DER",
                         "-out", dir.file("c.der"), "-days", "2", "-subj", "/CN=upload"}));
    std::string cert = b64_file(dir.file("c.der"));
    onvif_UploadResult a{}, b{};
    // A private key is demanded while the store has none, so the upload is refused, and neither a
    // key nor a certificate may remain.
    EXPECT_EQ(upload_cert(cert, 1, &a), ONVIF_ERR_NoMatchingPrivateKey);
    EXPECT_EQ(g_onvif_cfg.Keys, nullptr);
    EXPECT_EQ(g_onvif_cfg.Certificates, nullptr);

    // The same certificate is sent twice. Each upload gets its own certificate ID, while the
    // public key is recognised the second time and its entry reused.
    ASSERT_EQ(upload_cert(cert, 0, &a), 0);
    ASSERT_EQ(upload_cert(cert, 0, &b), 0);
    EXPECT_STRNE(a.ID, b.ID);
    EXPECT_STREQ(a.KeyID, b.KeyID);
    onvif_KeyNode *k = onvif_find_Key(a.KeyID);
    ASSERT_NE(k, nullptr);
    // The entry was made from a certificate, which carries the public half alone.
    EXPECT_EQ(k->privatekey, nullptr);
    // This is valid base64 for three zero bytes, so it passes the decoding and fails as a
    // certificate.
    EXPECT_EQ(upload_cert("AAAA", 0, &a), ONVIF_ERR_BadCertificate);
}

TEST_F(KeyStore, TlsVersionListIsCheckedWhole)
{
    // This accepted list is the state that each refused call below must leave untouched.
    ASSERT_EQ(onvif_tas_SetEnabledTLSVersions("1.2 1.3"), 0);
    char out[64];
    onvif_tas_GetEnabledTLSVersions(out, sizeof(out));
    EXPECT_STREQ(out, "1.2 1.3");
    // The cases cover an empty list, a good version followed by a bad one, a doubled or leading
    // space, and a text that merely begins a known version.
    const struct {
        const char *versions;
        int code;
    } refused[] = {
        {"", ONVIF_ERR_EmptyList},  {"1.4", ONVIF_ERR_TLSVersion},     {"1.3 1.4", ONVIF_ERR_TLSVersion},
        {"1.2  1.3", ONVIF_ERR_TLSVersion}, {" 1.3", ONVIF_ERR_TLSVersion}, {"1", ONVIF_ERR_TLSVersion},
        {"1.1", ONVIF_ERR_TLSVersion},  // refused by the system's TLS library, so not announced
    };
    for (const auto &r : refused) {
        // Reading the list back after each refusal shows that it is checked before anything is
        // stored: "1.3 1.4" must not leave 1.3 behind.
        EXPECT_EQ(onvif_tas_SetEnabledTLSVersions(r.versions), r.code) << r.versions;
        onvif_tas_GetEnabledTLSVersions(out, sizeof(out));
        EXPECT_STREQ(out, "1.2 1.3") << r.versions;
    }
    // A repeated version is accepted and kept once.
    ASSERT_EQ(onvif_tas_SetEnabledTLSVersions("1.3 1.3"), 0);
    onvif_tas_GetEnabledTLSVersions(out, sizeof(out));
    EXPECT_STREQ(out, "1.3");
}

} // namespace
