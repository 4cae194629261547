#pragma once
// The key store's OpenSSL helpers, shared by its back-ends and the HTTPS
// certificate code: owners of the library's objects, the PEM and DER forms
// of keys, certificates and requests, subjects and digests.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>

#include "foundation/owned.h"
#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_security.h"

using bio_ptr = owned_by<BIO, BIO_free_all>;
using x509_ptr = owned_by<X509, X509_free>;
using x509_req_ptr = owned_by<X509_REQ, X509_REQ_free>;
using x509_name_ptr = owned_by<X509_NAME, X509_NAME_free>;
using evp_pkey_ptr = owned_by<EVP_PKEY, EVP_PKEY_free>;
using md_ptr = owned_by<EVP_MD, EVP_MD_free>;
using ssl_ctx_ptr = owned_by<SSL_CTX, SSL_CTX_free>;

// The reason text of the library's last error (the error queue is emptied).
const char *onvif_ssl_reason();

// The public key (SubjectPublicKeyInfo PEM) / private key (PKCS#1 PEM) of
// key into the entry's text. 1 done, 0 failed.
int onvif_save_public_key(EVP_PKEY *key, onvif_KeyNode *entry);
int onvif_save_private_key(EVP_PKEY *key, onvif_KeyNode *entry);
// Reads an RSA public key or (priv) key pair from PEM text into *key,
// replacing what it held. 1 done, 0 failed (*key unchanged).
int onvif_load_pem_rsa_key(const char *pem, EVP_PKEY **key, bool priv);
// The key object of a key entry's texts (the key pair when the private
// text is given), or null.
EVP_PKEY *onvif_get_evp_pkey(const char *pub_pem, const char *priv_pem);
EVP_MD *onvif_get_evp_md_from_oid(const char *oid);
int onvif_set_subject(const onvif_DistinguishedName *dn, X509_NAME *name);
// Base64 of the DER form in a new allocation (free()), its length in *len.
char *onvif_get_x509_base64_buff(X509 *x, int *len);
char *onvif_create_pkcs10_der(X509_NAME *name, EVP_PKEY *key, const EVP_MD *md, int *len);
char *onvif_create_self_singed_cert(const onvif_CreateSelfSignedCertificate *req, X509_NAME *name, EVP_PKEY *key,
                                    const EVP_MD *md, int *len);
ASN1_TIME *onvif_get_asn1_time(int64_t secs);
// The certificate of a certificate entry, or null.
X509 *onvif_cert_of(const onvif_CertificateNode *c);
