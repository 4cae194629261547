#pragma once
// The advanced security key store: RSA key pairs, certificates,
// certification paths and passphrases of the device model, the HTTPS
// server's certificate and its enabled TLS versions.
//
// Everything runs on the ONVIF task, except onvif_tls_https_started (the
// start, before requests reach the key store). The HTTPS server's receive
// threads use its TLS context concurrently: a context is never changed once
// the server has it; a new one is built and swapped in whole
// (http_srv_swap_tls_ctx), and connections already accepted keep the old one.
//
// Private keys and passphrases never reach the log; they are kept in the
// device model and written only to onvifrun.cfg (mode 0600, temporary file
// and rename).

#include <cstddef>
#include <cstdint>

#include "foundation/http.h"
#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_security.h"

enum {
    ONVIF_ERR_Action = -4095,
    ONVIF_ERR_CriticalError = -4096,
    ONVIF_ERR_MaxKeys = -3940,                  // ter:MaximumNumberOfKeysReached
    ONVIF_ERR_KeyLength = -3939,
    ONVIF_ERR_KeyID = -3937,
    ONVIF_ERR_ReferenceExists = -3935,
    ONVIF_ERR_CSRCreationFailed = -3934,
    ONVIF_ERR_UnsupportedSignatureAlgorithm = -3933,
    ONVIF_ERR_InvalidKeyStatus = -3931,
    ONVIF_ERR_InvalidSubject = -3930,
    ONVIF_ERR_PassphraseID = -3928,
    ONVIF_ERR_DecryptionFailed = -3927,
    ONVIF_ERR_BadPKCS8File = -3925,
    ONVIF_ERR_MaxCertificates = -3922,          // ter:MaximumNumberOfCertificatesReached
    ONVIF_ERR_NoMatchingPrivateKey = -3921,
    ONVIF_ERR_BadCertificate = -3920,
    ONVIF_ERR_MaxCertificationPaths = -3918,    // ter:MaximumNumberOfCertificationPathsReached
    ONVIF_ERR_BadPKCS12File = -3917,
    ONVIF_ERR_CertificateID = -3915,
    ONVIF_ERR_CertificationPathID = -3912,
    ONVIF_ERR_MaxTLSCertificationPaths = -3906,
    ONVIF_ERR_OldCertificationPathID = -3905,
    ONVIF_ERR_NewCertificationPathID = -3904,
    ONVIF_ERR_MaxPassphrases = -3898,           // ter:MaximumNumberOfPassphrasesReached
    ONVIF_ERR_EmptyList = -3892,
    ONVIF_ERR_TLSVersion = -3891,
};

/* Key store (onvif_security.cpp) --------------------------------------- */

// CreateRSAKeyPair: KeyLength 1024 or 2048; the key is made before the
// answer (EstimatedCreationTime 1 s) and one KeyStatus event is raised.
int onvif_generate_rsa_keypair(int key_length, const char *alias, onvif_KeyCreationResult *out);
int onvif_tas_UploadKeyPairInPKCS8(const onvif_UploadKeyPairInPKCS8 *req, char key_id[64]);
int onvif_tas_CreateSelfSignedCertificate(const onvif_CreateSelfSignedCertificate *req, char cert_id[64]);
// The base64 DER request into *out (free with free()).
int onvif_tas_CreatePKCS10CSR(const onvif_DistinguishedName *subject, const char *key_id,
                              const onvif_AlgorithmIdentifier *alg, char **out);
int onvif_tas_UploadCertificate(const onvif_UploadCertificate *req, onvif_UploadResult *out);
int onvif_tas_UploadCertificateWithPrivateKeyInPKCS12(const onvif_UploadCertificateWithPrivateKeyInPKCS12 *req,
                                                      onvif_UploadResult *out);

int onvif_tas_DeleteKey(const char *key_id);
int onvif_tas_DeleteCertificate(const char *cert_id);
int onvif_tas_CreateCertificationPath(const onvif_CertificationPath *path, char path_id[64]);
int onvif_tas_SetCertificationPath(const char *path_id, const onvif_CertificationPath *path);
int onvif_tas_DeleteCertificationPath(const char *path_id);
int onvif_tas_UploadPassphrase(const char *passphrase, const char *alias, char passphrase_id[64]);
int onvif_tas_DeletePassphrase(const char *passphrase_id);

/* The HTTPS server (onvif_security_tls.cpp) ---------------------------- */

int onvif_tas_AddServerCertificateAssignment(const char *path_id);
int onvif_tas_RemoveServerCertificateAssignment(const char *path_id);
int onvif_tas_ReplaceServerCertificateAssignment(const char *old_id, const char *new_id);
// Versions: blank-separated words, each one of the announced
// TLSServerSupported versions. A refused list leaves the stored one as it was.
int onvif_tas_SetEnabledTLSVersions(const char *versions);
// The enabled versions joined by single blanks into out (64 bytes).
void onvif_tas_GetEnabledTLSVersions(char *out, int size);
// 1 when the HTTPS server's context was replaced by one serving the path's
// first certificate (with the stored TLS versions).
int onvif_tas_load_server_certificate(const onvif_CertificationPath *path);
// The start hook of the HTTPS server: the current certification path and
// the stored TLS versions are put in force.
void onvif_tls_https_started(HTTP_SRV *srv);
// Forgets that the HTTPS server started (tests that reset the model).
void onvif_tls_reset();

// Secrets of a request (key material, passphrases) are wiped before their
// memory goes back; onvif_wipe_text also frees the text.
void onvif_wipe(void *p, size_t len);
void onvif_wipe_text(onvif_heap_text *t);
