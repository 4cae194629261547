// The advanced security service: the key store (keys, certificates,
// certification paths, passphrases), the HTTPS server's certificate
// assignments and its TLS versions. Revocation lists, validation policies,
// client authentication and name mapping are not kept: those operations
// answer ter:CriticalError and their list operations empty lists.

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/onvif_security/onvif_security.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/schema/onvif_schema_security.h"

namespace {

// Serves key, certificate, certification path, passphrase and TLS operations. A handler copies the
// request's fields into local storage, calls a back-end or looks up a record, and sends the
// resulting code with a schema writer. The writers for whole lists live here and walk the lists in
// g_onvif_cfg directly. Buffers that held private keys or passphrases are wiped before the reply
// goes out, whether or not the back-end succeeded. Operations that the device does not keep data
// for share one fixed error, except two list requests that succeed with an empty list.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// Puts header and code in front so that handlers can leave out argv. The back-end's code goes in
// unchanged, with 0 meaning success.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// An identifier of the request (63 characters kept).
struct id_field {
    // Room for 63 characters and the closing zero.
    char v[64];
    // Reads the field during construction, so a handler can declare the identifier and use it in
    // the next statement.
    id_field(XML_NODE *body, const char *op, const char *field) { soap_op_field(body, op, field, v); }
};

// An operation answered by a writer that needs no argument, after code.
int answer(SOAP_ARGS, int code, soap_build_fn writer)
{
    (void)body;
    // Callers that report an error may pass a null writer, as the unsupported operations do; with
    // code 0 a real writer is given.
    return send(cln, msg, header, code, writer);
}

// Operations that hand one identifier of the request to a back-end.
int by_id(SOAP_ARGS, const char *op, const char *field, int (*backend)(const char *), soap_build_fn writer)
{
    id_field id(body, op, field);
    // The identifier lives on this function's stack, so a back-end that wants to keep it has to
    // copy it.
    return send(cln, msg, header, backend(id.v), writer);
}

/* Key store ------------------------------------------------------------- */

int soap_tas_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // Tells the shared capabilities writer which service to describe.
    static const int svc = ONVIF_SVC_SECURITY;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_tas_CreateRSAKeyPair(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char length[16], alias[32];
    soap_op_field(body, "CreateRSAKeyPair", "KeyLength", length);
    soap_op_field(body, "CreateRSAKeyPair", "Alias", alias);
    char *end = nullptr;
    long bits = strtol(length, &end, 10);
    // Accepts a number only if digits were found and nothing follows them. "2048" gives 2048,
    // while "2048x" and an empty text both give 0, and the generator is then called with 0 and
    // supplies the code for the reply.
    if (end == length || *end)
        bits = 0;
    // Cleared so that the writer does not see stray values if the generator stops early.
    onvif_KeyCreationResult res{};
    int rc = onvif_generate_rsa_keypair((int)bits, alias, &res);
    return send(cln, msg, header, rc, build_tas_CreateRSAKeyPair_rly, &res);
}

int soap_tas_CreateECCKeyPair(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Key pairs on elliptic curves are refused without reading the request.
    return answer(cln, msg, body, header, ONVIF_ERR_CriticalError, nullptr);
}

int soap_tas_UploadKeyPairInPKCS8(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // The empty initialiser matters for the cleanup: after a failed parse the wipe below finds a
    // null pointer and not a stray one.
    onvif_UploadKeyPairInPKCS8 req{};
    int rc = parse_tas_UploadKeyPairInPKCS8(soap_op_node(body, "UploadKeyPairInPKCS8"), &req);
    char key_id[64] = "";
    if (!rc)
        rc = onvif_tas_UploadKeyPairInPKCS8(&req, key_id);
    // Both secrets are wiped on each path, also when the parse failed and the back-end was not
    // called. The reply needs nothing from req, just the identifier in key_id, so this can come
    // before sending.
    onvif_wipe_text(&req.KeyPair);
    onvif_wipe(req.EncryptionPassphrase, sizeof(req.EncryptionPassphrase));
    return send(cln, msg, header, rc, build_tas_UploadKeyPairInPKCS8_rly, key_id);
}

int soap_tas_GetKeyStatus(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    id_field id(body, "GetKeyStatus", "KeyID");
    onvif_KeyNode *k = onvif_find_Key(id.v);
    // An unknown identifier gives ONVIF_ERR_KeyID and a null argument, so the node is not touched
    // in that case.
    return send(cln, msg, header, k ? 0 : ONVIF_ERR_KeyID, build_tas_GetKeyStatus_rly, k ? k->Key.KeyStatus : nullptr);
}

int soap_tas_GetPrivateKeyStatus(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    id_field id(body, "GetPrivateKeyStatus", "KeyID");
    onvif_KeyNode *k = onvif_find_Key(id.v);
    // The value is 0 both for an unknown key and for a key without its private half; the code
    // passed below tells the two apart.
    int has = k && k->privatekey ? 1 : 0;
    return send(cln, msg, header, k ? 0 : ONVIF_ERR_KeyID, build_tas_GetPrivateKeyStatus_rly, &has);
}

int soap_tas_DeleteKey(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_id(cln, msg, body, header, "DeleteKey", "KeyID", onvif_tas_DeleteKey,
                 build_tas_DeleteKey_rly);
}

// Builds the reply from the global key list, which is why the context and the argument are left
// unnamed. An empty list still yields the opening and closing tags, a valid answer with no
// entries.
int wr_all_keys(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetAllKeysResponse>");
    for (const onvif_KeyNode *k = g_onvif_cfg.Keys; k; k = k->next) {
        so_raw(&o, "<tas:KeyAttribute>");
        // Embeds the output of the schema's own fragment writer, so a key looks the same here as
        // elsewhere that writer is used.
        SO_FRAG(&o, build_tas_KeyAttribute, &k->Key);
        so_raw(&o, "</tas:KeyAttribute>");
    }
    so_raw(&o, "</tas:GetAllKeysResponse>");
    return so_end(&o);
}

int soap_tas_GetAllKeys(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return answer(cln, msg, body, header, 0, wr_all_keys);
}

/* Certificates ---------------------------------------------------------- */

int soap_tas_CreatePKCS10CSR(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "CreatePKCS10CSR");
    onvif_DistinguishedName subject{};
    onvif_AlgorithmIdentifier alg{};
    char key_id[64] = "";
    // Without the request node the back-end still runs, with an empty subject, an empty key
    // identifier and an empty algorithm, and its code becomes the reply.
    if (op) {
        parse_tas_DistinguishedName(xml_node_get(op, "Subject"), &subject);
        rd_text(op, "KeyID", key_id, sizeof(key_id));
        parse_tas_AlgorithmIdentifier(xml_node_get(op, "SignatureAlgorithm"), &alg);
    }
    char *csr = nullptr;
    int rc = onvif_tas_CreatePKCS10CSR(&subject, key_id, &alg, &csr);
    // The writer reads csr, so the reply has to be sent before the text is freed.
    send(cln, msg, header, rc, build_tas_CreatePKCS10CSR_rly, csr);
    // The parsed algorithm owns heap data of its own, which has to be released even when the
    // back-end failed.
    onvif_free_AlgorithmIdentifier(&alg);
    // The back-end hands over ownership and must have allocated the text with malloc or a relative
    // of it. On failure csr may still be null, which free accepts.
    free(csr);
    return rc;
}

int soap_tas_CreateSelfSignedCertificate(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_CreateSelfSignedCertificate req{};
    int rc = parse_tas_CreateSelfSignedCertificate(soap_op_node(body, "CreateSelfSignedCertificate"), &req);
    char cert_id[64] = "";
    if (!rc)
        rc = onvif_tas_CreateSelfSignedCertificate(&req, cert_id);
    // Released on both paths. The reply uses only cert_id, a local array that does not depend on
    // the request.
    onvif_free_CreateSelfSignedCertificate(&req);
    return send(cln, msg, header, rc, build_tas_CreateSelfSignedCertificate_rly, cert_id);
}

int soap_tas_UploadCertificate(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_UploadCertificate req{};
    int rc = parse_tas_UploadCertificate(soap_op_node(body, "UploadCertificate"), &req);
    onvif_UploadResult res{};
    if (!rc)
        rc = onvif_tas_UploadCertificate(&req, &res);
    // The certificate text is released before the reply is written, so res must not hold pointers
    // into the request.
    onvif_free_heap_text(&req.Certificate);
    return send(cln, msg, header, rc, build_tas_UploadCertificate_rly, &res);
}

int soap_tas_UploadCertificateWithPrivateKeyInPKCS12(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_UploadCertificateWithPrivateKeyInPKCS12 req{};
    int rc = parse_tas_UploadCertificateWithPrivateKeyInPKCS12(
        soap_op_node(body, "UploadCertificateWithPrivateKeyInPKCS12"), &req);
    onvif_UploadResult res{};
    if (!rc)
        rc = onvif_tas_UploadCertificateWithPrivateKeyInPKCS12(&req, &res);
    // The container carries a private key, so it is wiped and not merely freed; the passphrase
    // that opens it follows. Both steps run whatever rc is, and res must not refer to either
    // buffer.
    onvif_wipe_text(&req.CertWithPrivateKey);
    onvif_wipe(req.Passphrase, sizeof(req.Passphrase));
    return send(cln, msg, header, rc, build_tas_UploadCertificateWithPrivateKeyInPKCS12_rly, &res);
}

int soap_tas_GetCertificate(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    id_field id(body, "GetCertificate", "CertificateID");
    onvif_CertificateNode *c = onvif_find_Certificate(id.v);
    // The writer gets a pointer into the stored node and not a copy, so the node has to stay in
    // place until the reply is built.
    return send(cln, msg, header, c ? 0 : ONVIF_ERR_CertificateID, build_tas_GetCertificate_rly,
                c ? &c->Certificate : nullptr);
}

// Same frame as wr_all_keys, over the certificate list: one element per node, and just the outer
// tags if there is none.
int wr_all_certificates(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetAllCertificatesResponse>");
    for (const onvif_CertificateNode *c = g_onvif_cfg.Certificates; c; c = c->next) {
        so_raw(&o, "<tas:Certificate>");
        SO_FRAG(&o, build_tas_X509Certificate, &c->Certificate);
        so_raw(&o, "</tas:Certificate>");
    }
    so_raw(&o, "</tas:GetAllCertificatesResponse>");
    return so_end(&o);
}

int soap_tas_GetAllCertificates(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return answer(cln, msg, body, header, 0, wr_all_certificates);
}

int soap_tas_DeleteCertificate(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_id(cln, msg, body, header, "DeleteCertificate", "CertificateID", onvif_tas_DeleteCertificate,
                 build_tas_DeleteCertificate_rly);
}

/* Certification paths --------------------------------------------------- */

int soap_tas_CreateCertificationPath(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Starts empty, so a request without the expected element hands the back-end an empty path and
    // lets it choose the code.
    onvif_CertificationPath path{};
    parse_tas_CreateCertificationPath(soap_op_node(body, "CreateCertificationPath"), &path);
    char path_id[64] = "";
    int rc = onvif_tas_CreateCertificationPath(&path, path_id);
    // path_id stays an empty string unless the back-end fills it in, so the writer has a
    // terminated text in either case.
    return send(cln, msg, header, rc, build_tas_CreateCertificationPath_rly, path_id);
}

int soap_tas_GetCertificationPath(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    id_field id(body, "GetCertificationPath", "CertificationPathID");
    onvif_CertificationPathNode *p = onvif_find_CertificationPath(id.v);
    // Lookup and answer follow the same pattern as for certificates, with a path's own error code
    // for an unknown identifier.
    return send(cln, msg, header, p ? 0 : ONVIF_ERR_CertificationPathID, build_tas_GetCertificationPath_rly,
                p ? &p->CertificationPath : nullptr);
}

int wr_all_paths(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetAllCertificationPathsResponse>");
    for (const onvif_CertificationPathNode *p = g_onvif_cfg.CertificatePaths; p; p = p->next)
        so_elem(&o, "tas:CertificationPathID", p->CertificationPathID);
    so_raw(&o, "</tas:GetAllCertificationPathsResponse>");
    return so_end(&o);
}

int soap_tas_GetAllCertificationPaths(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return answer(cln, msg, body, header, 0, wr_all_paths);
}

int soap_tas_SetCertificationPath(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    id_field id(body, "SetCertificationPath", "CertificationPathID");
    XML_NODE *op = soap_op_node(body, "SetCertificationPath");
    onvif_CertificationPath path{};
    // The node is searched only if the operation's element exists. Otherwise the parser gets null
    // and path keeps its empty start value.
    parse_tas_CertificationPath(op ? xml_node_get(op, "CertificationPath") : nullptr, &path);
    // The identifier selects the path and the parsed value is its new content; the reply has no
    // data of its own, so no argument follows the writer.
    return send(cln, msg, header, onvif_tas_SetCertificationPath(id.v, &path), build_tas_SetCertificationPath_rly);
}

int soap_tas_DeleteCertificationPath(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_id(cln, msg, body, header, "DeleteCertificationPath", "CertificationPathID", onvif_tas_DeleteCertificationPath,
                 build_tas_DeleteCertificationPath_rly);
}

/* Passphrases ----------------------------------------------------------- */

int soap_tas_UploadPassphrase(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char pass[64], alias[64], id[64] = "";
    soap_op_field(body, "UploadPassphrase", "Passphrase", pass);
    soap_op_field(body, "UploadPassphrase", "PassphraseAlias", alias);
    // The back-end returns the new identifier in id, which begins as an empty string so that it is
    // terminated even after a failure.
    int rc = onvif_tas_UploadPassphrase(pass, alias, id);
    // Follows directly on the last use, so the clear text is gone from the stack before the reply
    // is sent. Keep new uses of pass above this line.
    onvif_wipe(pass, sizeof(pass));
    return send(cln, msg, header, rc, build_tas_UploadPassphrase_rly, id);
}

// The passphrase itself is never sent.
int wr_all_passphrases(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetAllPassphrasesResponse>");
    for (const onvif_PassphraseNode *p = g_onvif_cfg.Passphrases; p; p = p->next) {
        so_raw(&o, "<tas:PassphraseAttribute>");
        so_elem(&o, "tas:PassphraseID", p->PassphraseID);
        // The flag separates a passphrase stored without an alias from one whose alias is empty:
        // the element is left out in the first case and written empty in the second.
        if (p->alias_present)
            so_elem(&o, "tas:Alias", p->Alias);
        so_raw(&o, "</tas:PassphraseAttribute>");
    }
    so_raw(&o, "</tas:GetAllPassphrasesResponse>");
    return so_end(&o);
}

int soap_tas_GetAllPassphrases(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return answer(cln, msg, body, header, 0, wr_all_passphrases);
}

int soap_tas_DeletePassphrase(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_id(cln, msg, body, header, "DeletePassphrase", "PassphraseID", onvif_tas_DeletePassphrase,
                 build_tas_DeletePassphrase_rly);
}

/* HTTPS server and TLS -------------------------------------------------- */

int soap_tas_AddServerCertificateAssignment(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // The identifier names a certification path, not a single certificate. The back-end changes
    // the assignment and its code becomes the reply.
    return by_id(cln, msg, body, header, "AddServerCertificateAssignment", "CertificationPathID", onvif_tas_AddServerCertificateAssignment,
                 build_tas_AddServerCertificateAssignment_rly);
}

int soap_tas_RemoveServerCertificateAssignment(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_id(cln, msg, body, header, "RemoveServerCertificateAssignment", "CertificationPathID", onvif_tas_RemoveServerCertificateAssignment,
                 build_tas_RemoveServerCertificateAssignment_rly);
}

int soap_tas_ReplaceServerCertificateAssignment(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Old and new identifiers need separate buffers, because both are in use during the one
    // back-end call. Doing the exchange there avoids a remove followed by an add from this
    // handler.
    id_field old_id(body, "ReplaceServerCertificateAssignment", "OldCertificationPathID");
    id_field new_id(body, "ReplaceServerCertificateAssignment", "NewCertificationPathID");
    return send(cln, msg, header, onvif_tas_ReplaceServerCertificateAssignment(old_id.v, new_id.v),
                build_tas_ReplaceServerCertificateAssignment_rly);
}

int soap_tas_GetAssignedServerCertificates(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    char ids[4][64];
    int count = 0;
    // Assignments sit in fixed slots and a free slot is an empty string, so gaps are closed here.
    // Slots holding "", "A", "" and "B" give ids "A" and "B" with count 2. The loop has no bound
    // of its own, so ids must have at least as many rows as certpathid.
    for (const auto &s : g_onvif_cfg.security.certpathid)
        if (s[0])
            str_copy(ids[count++], s);
    // The list refers to ids and does not own it, so the reply has to be built before this
    // function returns.
    onvif_IdentifierList list{count, ids};
    return send(cln, msg, header, 0, build_tas_GetAssignedServerCertificates_rly, &list);
}

int soap_tas_SetEnabledTLSVersions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char versions[64];
    // The versions arrive as one text and are passed on undivided; splitting and checking them is
    // left to the back-end, whose code is the reply.
    soap_op_field(body, "SetEnabledTLSVersions", "Versions", versions);
    return send(cln, msg, header, onvif_tas_SetEnabledTLSVersions(versions), build_tas_SetEnabledTLSVersions_rly);
}

int soap_tas_GetEnabledTLSVersions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    char versions[64];
    // The back-end writes the text into the caller's buffer and is given its size. No error code
    // is taken from it, so the reply goes out with code 0.
    onvif_tas_GetEnabledTLSVersions(versions, sizeof(versions));
    return send(cln, msg, header, 0, build_tas_GetEnabledTLSVersions_rly, versions);
}

/* Operations without a model --------------------------------------------- */

int wr_empty_crls(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetAllCRLsResponse></tas:GetAllCRLsResponse>");
    return so_end(&o);
}

// The counterpart for validation policies, with its own element name.
int wr_empty_policies(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetAllCertPathValidationPoliciesResponse></tas:GetAllCertPathValidationPoliciesResponse>");
    return so_end(&o);
}

int soap_tas_GetAllCRLs(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Answering with code 0 lets a client that reads the whole list go on normally, where the
    // other revocation list operations give an error.
    return answer(cln, msg, body, header, 0, wr_empty_crls);
}

int soap_tas_GetAllCertPathValidationPolicies(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return answer(cln, msg, body, header, 0, wr_empty_policies);
}

// Generates a handler that does not look at the request. The null writer is acceptable because the
// code is an error and there is no response content to build.
#define TAS_UNSUPPORTED(op)                                                            \
    int soap_tas_##op(SOAP_ARGS)                                                       \
    {                                                                                  \
        SOAP_LOG_ENTRY();                                                              \
        return answer(cln, msg, body, header, ONVIF_ERR_CriticalError, nullptr);       \
    }

// To give one of these operations a real implementation, remove its line and define a handler with
// the same name and arguments; the table row refers to it by name and can stay as it is.
TAS_UNSUPPORTED(UploadCRL)
TAS_UNSUPPORTED(GetCRL)
TAS_UNSUPPORTED(DeleteCRL)
TAS_UNSUPPORTED(CreateCertPathValidationPolicy)
TAS_UNSUPPORTED(GetCertPathValidationPolicy)
TAS_UNSUPPORTED(SetCertPathValidationPolicy)
TAS_UNSUPPORTED(DeleteCertPathValidationPolicy)
TAS_UNSUPPORTED(SetClientAuthenticationRequired)
TAS_UNSUPPORTED(GetClientAuthenticationRequired)
TAS_UNSUPPORTED(SetCnMapsToUser)
TAS_UNSUPPORTED(GetCnMapsToUser)
TAS_UNSUPPORTED(AddCertPathValidationPolicyAssignment)
TAS_UNSUPPORTED(RemoveCertPathValidationPolicyAssignment)
TAS_UNSUPPORTED(ReplaceCertPathValidationPolicyAssignment)
TAS_UNSUPPORTED(GetAssignedCertPathValidationPolicies)

} // namespace

// Derives the request name and the handler from one word, so the two cannot drift apart. It also
// sets the third field to SOAP_ACC_BY_NAME, where the other service tables write 0.
#define TAS_OP(op) {#op, soap_tas_##op, SOAP_ACC_BY_NAME}

// Unsupported operations are listed too, so that they reach their handlers and get the fixed error
// from there. SOAP_OP_END has to stay the last row.
const soap_op soap_tas_ops[] = {
    TAS_OP(GetServiceCapabilities),
    TAS_OP(CreateRSAKeyPair),
    TAS_OP(CreateECCKeyPair),
    TAS_OP(UploadKeyPairInPKCS8),
    TAS_OP(GetKeyStatus),
    TAS_OP(GetPrivateKeyStatus),
    TAS_OP(DeleteKey),
    TAS_OP(GetAllKeys),
    TAS_OP(CreatePKCS10CSR),
    TAS_OP(CreateSelfSignedCertificate),
    TAS_OP(UploadCertificate),
    TAS_OP(UploadCertificateWithPrivateKeyInPKCS12),
    TAS_OP(GetCertificate),
    TAS_OP(GetAllCertificates),
    TAS_OP(DeleteCertificate),
    TAS_OP(CreateCertificationPath),
    TAS_OP(GetCertificationPath),
    TAS_OP(GetAllCertificationPaths),
    TAS_OP(SetCertificationPath),
    TAS_OP(DeleteCertificationPath),
    TAS_OP(UploadCRL),
    TAS_OP(GetCRL),
    TAS_OP(GetAllCRLs),
    TAS_OP(DeleteCRL),
    TAS_OP(CreateCertPathValidationPolicy),
    TAS_OP(GetCertPathValidationPolicy),
    TAS_OP(GetAllCertPathValidationPolicies),
    TAS_OP(SetCertPathValidationPolicy),
    TAS_OP(DeleteCertPathValidationPolicy),
    TAS_OP(AddServerCertificateAssignment),
    TAS_OP(RemoveServerCertificateAssignment),
    TAS_OP(ReplaceServerCertificateAssignment),
    TAS_OP(GetAssignedServerCertificates),
    TAS_OP(SetClientAuthenticationRequired),
    TAS_OP(GetClientAuthenticationRequired),
    TAS_OP(SetCnMapsToUser),
    TAS_OP(GetCnMapsToUser),
    TAS_OP(AddCertPathValidationPolicyAssignment),
    TAS_OP(RemoveCertPathValidationPolicyAssignment),
    TAS_OP(ReplaceCertPathValidationPolicyAssignment),
    TAS_OP(GetAssignedCertPathValidationPolicies),
    TAS_OP(SetEnabledTLSVersions),
    TAS_OP(GetEnabledTLSVersions),
    TAS_OP(UploadPassphrase),
    TAS_OP(GetAllPassphrases),
    TAS_OP(DeletePassphrase),
    SOAP_OP_END,
};
