/*
 * Declares the fixed-size records for requests and replies, the parse_tas functions that fill
 * records from XML nodes, and the build_tas functions that write records and replies into a
 * caller's buffer. Optional members are marked by bits in a record's flags word, and repeated
 * members pair an inline array with a size count. Reply writers take their data through an untyped
 * argv, so caller and writer must agree on the type noted beside the prototype. Large base64
 * bodies are held by pointer-like members outside the inline arrays, so their lifetime has to be
 * managed apart from the record.
 */
#pragma once
// Records, readers and writers of the advanced security service (key store,
// certificates, certification paths, CRLs, validation policies, TLS server) of
// the schema codec. The conventions (text rules, writer and reader contracts)
// are those of onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

// Of the four flag bits only Alias has a member behind it; the other three are themselves the
// stored facts. Flags 0x3, for instance, means that Alias holds text and that the key has a
// private part.
typedef struct onvif_KeyAttribute {
    onvif_record_flags flags;   // 0x1 Alias, 0x2 hasPrivateKey, 0x4 externallyGenerated, 0x8 securelyStored
    char KeyID[64];
    char Alias[32];
    char KeyStatus[16];
} onvif_KeyAttribute;

// KeyID has the same 64-byte width as in onvif_KeyAttribute, so an identifier of up to 63
// characters plus its terminator can be carried from the key to its certificate uncut.
typedef struct onvif_X509Certificate {
    onvif_record_flags flags;   // 0x1 Alias
    char CertificateID[64];
    char KeyID[64];
    char Alias[64];
    onvif_heap_text CertificateContent;   // base64 of the DER certificate
} onvif_X509Certificate;

// The record does not hold the path's own ID. A new path's ID travels separately, as the plain
// text given to build_tas_CreateCertificationPath_rly.
typedef struct onvif_CertificationPath {
    onvif_record_flags flags;   // 0x1 Alias
    // Number of rows in use, from 0 to 10. Rows at or beyond this count carry no meaning, and a
    // larger count would lead a loop past the array.
    int sizeCertificateID;
    char CertificateID[10][64];
    char Alias[64];
} onvif_CertificationPath;

typedef struct onvif_CRL {
    onvif_record_flags flags;   // 0x1 Alias
    char CRLID[64];
    char Alias[64];
    // A plain const pointer, unlike the onvif_heap_text of onvif_X509Certificate: the record only
    // refers to the text, which must stay valid for as long as the record is being read.
    const char *CRLContent;     // base64 of the DER revocation list
} onvif_CRL;

// There is no flags word here, so once stored, a parameter that was left out cannot be told from
// one given as false.
typedef struct onvif_CertPathValidationParameters {
    int RequireTLSWWWClientAuthExtendedKeyUsage;
    int UseDeltaCRLs;
} onvif_CertPathValidationParameters;

typedef struct onvif_CertPathValidationPolicy {
    onvif_record_flags flags;   // 0x1 Alias
    char CertPathValidationPolicyID[64];
    char Alias[64];
    onvif_CertPathValidationParameters Parameters;
    // Counts the used rows of TrustAnchor, at most 4. Each row refers to a certificate by its ID
    // and does not contain the certificate itself.
    int sizeTrustAnchor;
    char TrustAnchor[4][64];    // CertificateID of each anchor
} onvif_CertPathValidationPolicy;

// Same content as onvif_CertPathValidationPolicy without the policy ID, because the ID does not
// exist until the policy is created; it then goes back through
// build_tas_CreateCertPathValidationPolicy_rly. A member added to one record usually belongs in
// the other too.
typedef struct onvif_CreateCertPathValidationPolicy {
    onvif_record_flags flags;   // 0x1 Alias
    char Alias[64];
    onvif_CertPathValidationParameters Parameters;
    int sizeTrustAnchor;
    char TrustAnchor[4][64];
} onvif_CreateCertPathValidationPolicy;

typedef struct onvif_DNAttributeTypeAndValue {
    char Type[32];
    char Value[128];
} onvif_DNAttributeTypeAndValue;

// Every part is a list of up to four values with its own count, so an absent part is simply a
// count of 0 and needs no flag bit. Widths differ: a Country row holds 15 characters and a
// CommonName row 31, each plus the terminator. The text arrays alone take over 7000 bytes, which
// matters when the record is placed on a stack or copied.
typedef struct onvif_DistinguishedName {
    onvif_record_flags flags;   // 0x1 anyAttribute
    int sizeCountry;                    char Country[4][16];
    int sizeOrganization;               char Organization[4][16];
    int sizeOrganizationalUnit;         char OrganizationalUnit[4][16];
    int sizeDistinguishedNameQualifier; char DistinguishedNameQualifier[4][16];
    int sizeStateOrProvinceName;        char StateOrProvinceName[4][16];
    int sizeCommonName;                 char CommonName[4][32];
    int sizeSerialNumber;               char SerialNumber[4][16];
    int sizeLocality;                   char Locality[4][16];
    int sizeTitle;                      char Title[4][32];
    int sizeSurname;                    char Surname[4][32];
    int sizeGivenName;                  char GivenName[4][32];
    int sizeInitials;                   char Initials[4][32];
    int sizePseudonym;                  char Pseudonym[4][32];
    int sizeGenerationQualifier;        char GenerationQualifier[4][32];
    int sizeGenericAttribute;
    onvif_DNAttributeTypeAndValue GenericAttribute[4];
    // Two levels of counting: up to four groups, each with its own sizeAttribute of up to 8 pairs,
    // so at most 32 pairs in all. The inner count has to be checked separately for every group.
    int sizeMultiValuedRDN;
    struct {
        int sizeAttribute;
        onvif_DNAttributeTypeAndValue Attribute[8];
    } MultiValuedRDN[4];
    int sizeDomainComponent;
    char DomainComponent[4][32];
} onvif_DistinguishedName;

// The algorithm name is stored inline but parameters is a heap text, so a filled record has to be
// released with onvif_free_AlgorithmIdentifier.
typedef struct onvif_AlgorithmIdentifier {
    char algorithm[32];
    onvif_heap_text parameters;
} onvif_AlgorithmIdentifier;

typedef struct onvif_X509v3Extension {
    char extnOID[64];
    int critical;
    onvif_heap_text extnValue;
} onvif_X509v3Extension;

// Heap texts sit at two depths here, in SignatureAlgorithm.parameters and in the extnValue of each
// extension. Release the whole record with onvif_free_CreateSelfSignedCertificate instead of
// freeing single members.
typedef struct onvif_CreateSelfSignedCertificate {
    onvif_record_flags flags;   // 0x1 X509Version, 0x2 Alias, 0x4 notValidBefore, 0x8 notValidAfter
    int X509Version;
    onvif_DistinguishedName Subject;
    char KeyID[64];
    char Alias[64];
    // Test flag 0x4 for this time and 0x8 for notValidAfter before using them; the number alone
    // does not tell whether the request gave a limit.
    int64_t notValidBefore;
    int64_t notValidAfter;
    onvif_AlgorithmIdentifier SignatureAlgorithm;
    int sizeExtension;
    onvif_X509v3Extension Extension[4];
} onvif_CreateSelfSignedCertificate;

// The passphrase can be named by the ID of a stored one or given directly, and each form has its
// own bit. Alias is 32 bytes wide, matching onvif_KeyAttribute.
typedef struct onvif_UploadKeyPairInPKCS8 {
    onvif_record_flags flags;   // 0x1 Alias, 0x2 EncryptionPassphraseID, 0x4 EncryptionPassphrase
    onvif_heap_text KeyPair;    // base64 of the PKCS#8 data
    char Alias[32];
    char EncryptionPassphraseID[64];
    char EncryptionPassphrase[64];
} onvif_UploadKeyPairInPKCS8;

typedef struct onvif_UploadCertificate {
    onvif_record_flags flags;   // 0x1 Alias, 0x2 KeyAlias, 0x4 PrivateKeyRequired
    onvif_heap_text Certificate;
    char Alias[64];
    char KeyAlias[64];
    // Has both a value and a flag bit, so three cases stay distinct: bit 0x4 clear means not
    // given, bit set with 0 means given as false, and bit set with 1 means given as true.
    int PrivateKeyRequired;
} onvif_UploadCertificate;

typedef struct onvif_UploadCertificateWithPrivateKeyInPKCS12 {
    onvif_record_flags flags;   // 0x1 CertificationPathAlias, 0x2 KeyAlias, 0x4 IgnoreAdditionalCertificates,
                                // 0x8 IntegrityPassphraseID, 0x10 EncryptionPassphraseID, 0x20 Passphrase
    onvif_heap_text CertWithPrivateKey;   // base64 of the PKCS#12 bundle
    char CertificationPathAlias[64];
    char KeyAlias[64];
    // Read together with bit 0x4, as for PrivateKeyRequired above: a 0 here means an explicit
    // false only when the bit is set.
    int IgnoreAdditionalCertificates;
    char IntegrityPassphraseID[64];
    char EncryptionPassphraseID[64];
    char Passphrase[64];
} onvif_UploadCertificateWithPrivateKeyInPKCS12;

// Reply arguments prepared by the key store.
typedef struct onvif_KeyCreationResult {
    // Filled before the reply is written and passed as argv to both key pair creation writers, so
    // RSA and ECC replies share one layout.
    char KeyID[64];
    uint32_t EstimatedCreationTime;   // seconds
} onvif_KeyCreationResult;

// Shared by two reply writers. ID is a certificate's ID for build_tas_UploadCertificate_rly and a
// certification path's ID for the PKCS#12 upload; KeyID is the key that belongs to it.
typedef struct onvif_UploadResult {
    char ID[64];                // CertificateID or CertificationPathID
    char KeyID[64];
} onvif_UploadResult;

typedef struct onvif_IdentifierList {
    int count;
    // Points to rows of exactly 64 bytes, so ids[2] begins 128 bytes after ids[0]. It can refer
    // directly to an array such as CertificateID[10][64], but not to an array of char pointers.
    // The rows are not copied into this record and must outlive the reply writer's use of them.
    const char (*ids)[64];
} onvif_IdentifierList;

// Frees the heap texts of the request records.
void onvif_free_AlgorithmIdentifier(onvif_AlgorithmIdentifier *p);
void onvif_free_CreateSelfSignedCertificate(onvif_CreateSelfSignedCertificate *p);

int build_tas_KeyAttribute(char *p_buf, int mlen, const onvif_KeyAttribute *p);
int build_tas_X509Certificate(char *p_buf, int mlen, const onvif_X509Certificate *p);
int build_tas_CertificationPath(char *p_buf, int mlen, const onvif_CertificationPath *p);

// All reply writers share one signature, so they can be called through a single function pointer
// type. The price is that the compiler cannot check argv: passing a record of another type
// compiles and is then read with the wrong layout.
int build_tas_CreateRSAKeyPair_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // onvif_KeyCreationResult
int build_tas_CreateECCKeyPair_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // onvif_KeyCreationResult
int build_tas_UploadKeyPairInPKCS8_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // KeyID text
int build_tas_GetKeyStatus_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // KeyStatus text
// Expects the address of an int, not the number itself cast to a pointer; the same goes for the
// two other writers marked const int *.
int build_tas_GetPrivateKeyStatus_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // const int *
int build_tas_CreatePKCS10CSR_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // request text
int build_tas_CreateSelfSignedCertificate_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // CertificateID
int build_tas_UploadCertificate_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_UploadResult
int build_tas_UploadCertificateWithPrivateKeyInPKCS12_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_UploadResult
int build_tas_GetCertificate_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // onvif_X509Certificate
int build_tas_CreateCertificationPath_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // path ID text
int build_tas_GetCertificationPath_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_CertificationPath
int build_tas_UploadCRL_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);           // CrlID text
int build_tas_GetCRL_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);              // onvif_CRL
int build_tas_CreateCertPathValidationPolicy_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // policy ID
int build_tas_GetCertPathValidationPolicy_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_CertPathValidationPolicy
// Takes the onvif_IdentifierList itself, not its ids pointer, since the count is needed to know
// where the rows end.
int build_tas_GetAssignedServerCertificates_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_IdentifierList
int build_tas_GetClientAuthenticationRequired_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // const int *
int build_tas_GetCnMapsToUser_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // const int *
int build_tas_GetAssignedCertPathValidationPolicies_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_IdentifierList
int build_tas_GetEnabledTLSVersions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // versions text
int build_tas_UploadPassphrase_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // PassphraseID text
// From here to build_tas_DeletePassphrase_rly no argument type is noted. The argv parameter stays
// so that the signature matches the writers above.
int build_tas_DeleteKey_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCertificate_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_SetCertificationPath_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCertificationPath_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCRL_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_SetCertPathValidationPolicy_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCertPathValidationPolicy_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_AddServerCertificateAssignment_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_RemoveServerCertificateAssignment_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_ReplaceServerCertificateAssignment_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_SetClientAuthenticationRequired_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_SetCnMapsToUser_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_AddCertPathValidationPolicyAssignment_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_RemoveCertPathValidationPolicyAssignment_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_ReplaceCertPathValidationPolicyAssignment_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_SetEnabledTLSVersions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tas_DeletePassphrase_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

int parse_tas_DNAttributeTypeAndValue(XML_NODE *p_node, onvif_DNAttributeTypeAndValue *p_req);
int parse_tas_DistinguishedName(XML_NODE *p_node, onvif_DistinguishedName *p_req);
int parse_tas_AlgorithmIdentifier(XML_NODE *p_node, onvif_AlgorithmIdentifier *p_req);
int parse_tas_CertificationPath(XML_NODE *p_node, onvif_CertificationPath *p_req);
// Fills the same record type as parse_tas_CertificationPath, so code that handles a path need not
// care which of the two requests it came from.
int parse_tas_CreateCertificationPath(XML_NODE *p_node, onvif_CertificationPath *p_req);
int parse_tas_CertPathValidationParameters(XML_NODE *p_node, onvif_CertPathValidationParameters *p_req);
int parse_tas_CertPathValidationPolicy(XML_NODE *p_node, onvif_CertPathValidationPolicy *p_req);
int parse_tas_CreateCertPathValidationPolicy(XML_NODE *p_node, onvif_CreateCertPathValidationPolicy *p_req);
int parse_tas_KeyAttribute(XML_NODE *p_node, onvif_KeyAttribute *p_req);
int parse_tas_X509Certificate(XML_NODE *p_node, onvif_X509Certificate *p_req);
// Refuses (ONVIF_ERR_InvalidArgVal) a passphrase longer than its field
// rather than keeping a cut, different secret.
int parse_tas_UploadKeyPairInPKCS8(XML_NODE *p_node, onvif_UploadKeyPairInPKCS8 *p_req);
// Pairs with onvif_free_CreateSelfSignedCertificate, which the caller uses once it has finished
// with the parsed request.
int parse_tas_CreateSelfSignedCertificate(XML_NODE *p_node, onvif_CreateSelfSignedCertificate *p_req);
int parse_tas_UploadCertificate(XML_NODE *p_node, onvif_UploadCertificate *p_req);
int parse_tas_UploadCertificateWithPrivateKeyInPKCS12(XML_NODE *p_node, onvif_UploadCertificateWithPrivateKeyInPKCS12 *p_req);
