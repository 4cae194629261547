#pragma once
// Records, readers and writers of the device IO, advanced security, thermal,
// receiver and provisioning, access control, door control, credential,
// access rules and schedule services of the schema codec. The conventions
// (text rules, writer and reader contracts) are those of onvif_schema.h.

#include "onvif_schema.h"

// A copy of an element's whole text in a zeroed heap buffer (length + 1),
// owned by the record that holds it; freed with onvif_free_heap_text.
typedef struct onvif_heap_text {
    char *text;
    int len;
} onvif_heap_text;

void onvif_free_heap_text(onvif_heap_text *p);

/*************************************************************************
 * Device IO
 *************************************************************************/

enum {
    ONVIF_ERR_InvalidSerialPort = -4013,
    ONVIF_ERR_NoAudioOutput = -4016,
    ONVIF_ERR_NoVideoOutput = -4017,
};

typedef struct onvif_PaneLayout {
    struct onvif_PaneLayout *next;
    char Pane[100];
    struct { float bottom, top, right, left; } Area;
} onvif_PaneLayout;

typedef struct onvif_VideoOutput {
    onvif_record_flags flags;   // 0x1 Resolution, 0x2 RefreshRate, 0x4 AspectRatio
    char token[100];
    onvif_PaneLayout *Layout;
    onvif_VideoResolution Resolution;
    float RefreshRate;
    float AspectRatio;
} onvif_VideoOutput;

typedef struct onvif_VideoOutputConfiguration {
    char Name[100];
    int UseCount;
    char token[100];
    char OutputToken[100];
} onvif_VideoOutputConfiguration;

enum { RelayMode_Monostable = 0, RelayMode_Bistable = 1 };
enum { RelayIdleState_closed = 0, RelayIdleState_open = 1 };

typedef struct onvif_RelayOutputSettings {
    int Mode;
    int DelayTime;              // seconds
    int IdleState;
} onvif_RelayOutputSettings;

typedef struct onvif_RelayOutput {
    char token[100];
    onvif_RelayOutputSettings Properties;
} onvif_RelayOutput;

typedef struct onvif_RelayOutputOptions {
    onvif_record_flags flags;   // 0x1 Bistable offered, 0x2 Monostable offered, 0x4 DelayTimes, 0x8 Discrete
    char DelayTimes[100];
    int Discrete;
    char token[100];
} onvif_RelayOutputOptions;

typedef struct onvif_DigitalInput {
    onvif_record_flags flags;   // 0x1 IdleState
    char token[100];
    int IdleState;              // 0 closed, 1 open
} onvif_DigitalInput;

// 0x1 closed offered, 0x2 open offered
typedef uint32_t onvif_DigitalInputConfigurationOptions;

enum onvif_ParityBit {
    ParityBit_None = 0, ParityBit_Even = 1, ParityBit_Odd = 2, ParityBit_Mark = 3, ParityBit_Space = 4,
    ParityBit_Extended = 5
};
enum onvif_SerialPortType {
    SerialPortType_RS232 = 0, SerialPortType_RS422HalfDuplex = 1, SerialPortType_RS422FullDuplex = 2,
    SerialPortType_RS485HalfDuplex = 3, SerialPortType_RS485FullDuplex = 4, SerialPortType_Generic = 5
};

typedef struct onvif_SerialPortConfiguration {
    int BaudRate;
    int CharacterLength;
    float StopBit;
    char token[100];
    int ParityBit;
    int type;
} onvif_SerialPortConfiguration;

typedef struct onvif_SerialPortConfigurationOptions {
    onvif_IntList BaudRateList;
    struct { int count; int Items[10]; } ParityBitList;
    onvif_IntList CharacterLengthList;
    struct { int count; float Items[10]; } StopBitList;
    char token[100];
} onvif_SerialPortConfigurationOptions;

enum { SerialData_Binary = 0, SerialData_String = 1 };

typedef struct onvif_SendReceiveSerialCommand {
    char Token[100];
    onvif_record_flags flags;   // 0x1 SerialData, 0x2 TimeOut, 0x4 DataLength, 0x8 Delimiter
    int SerialDataKind;
    char *SerialData;           // heap copy owned by the record
    int TimeOut;
    int DataLength;
    char Delimiter[100];
} onvif_SendReceiveSerialCommand;

// Frees the serial data copy of the request record.
void onvif_free_SendReceiveSerialCommand(onvif_SendReceiveSerialCommand *p);

typedef struct onvif_SerialData {
    onvif_record_flags flags;   // 0x1 SerialData
    int kind;                   // 0 Binary, any other String
    const char *text;
} onvif_SerialData;

typedef struct onvif_GetRelayOutputOptions {
    onvif_record_flags flags;   // 0x1 RelayOutputToken
    char RelayOutputToken[100];
} onvif_GetRelayOutputOptions;

typedef struct onvif_GetDigitalInputConfigurationOptions {
    onvif_record_flags flags;   // 0x1 Token
    char Token[100];
} onvif_GetDigitalInputConfigurationOptions;

// List nodes of the device model.
typedef struct onvif_VideoOutputNode {
    struct onvif_VideoOutputNode *next;
    onvif_VideoOutput VideoOutput;
} onvif_VideoOutputNode;

typedef struct onvif_VideoOutputConfigurationNode {
    struct onvif_VideoOutputConfigurationNode *next;
    onvif_VideoOutputConfiguration Configuration;
} onvif_VideoOutputConfigurationNode;

typedef struct onvif_RelayOutputNode {
    struct onvif_RelayOutputNode *next;
    onvif_RelayOutputOptions Options;
    onvif_RelayOutput RelayOutput;
    int RelayLogicalState;      // current state: 0 active, 1 inactive
} onvif_RelayOutputNode;

typedef struct onvif_DigitalInputNode {
    struct onvif_DigitalInputNode *next;
    onvif_DigitalInputConfigurationOptions Options;
    onvif_DigitalInput DigitalInput;
} onvif_DigitalInputNode;

typedef struct onvif_SerialPortNode {
    struct onvif_SerialPortNode *next;
    onvif_SerialPortConfiguration Configuration;
    onvif_SerialPortConfigurationOptions Options;
    char token[100];
} onvif_SerialPortNode;

// Frees every pane node of a layout list and sets the head to none.
void onvif_free_PaneLayouts(onvif_PaneLayout **pp_head);

const char *onvif_ParityBitToString(int parity);
const char *onvif_SerialPortTypeToString(int type);

int build_tt_VideoOutput(char *p_buf, int mlen, const onvif_VideoOutput *p);
int build_tmd_RelayOutputOptions(char *p_buf, int mlen, const onvif_RelayOutputOptions *p);
int build_tmd_SerialPortConfiguration(char *p_buf, int mlen, const onvif_SerialPortConfiguration *p);
int build_tmd_SerialPortConfigurationOptions(char *p_buf, int mlen, const onvif_SerialPortConfigurationOptions *p);

int build_tmd_GetVideoOutputConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);          // token text
int build_tmd_GetVideoOutputConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);   // token text
int build_tmd_GetAudioOutputConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);          // token text
int build_tmd_GetAudioOutputConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);   // token text
int build_tmd_GetRelayOutputOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // onvif_GetRelayOutputOptions
int build_tmd_GetDigitalInputConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_GetDigitalInputConfigurationOptions
int build_tmd_GetSerialPortConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);           // token text
int build_tmd_GetSerialPortConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // token text
int build_tmd_SendReceiveSerialCommand_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_SerialData
int build_tmd_SetVideoOutputConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetRelayOutputSettings_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetRelayOutputState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetDigitalInputConfigurations_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetSerialPortConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

int parse_tt_PaneLayout(XML_NODE *p_node, onvif_PaneLayout *p_req);
int parse_tt_VideoOutput(XML_NODE *p_node, onvif_VideoOutput *p_req);
int parse_tt_VideoOutputConfiguration(XML_NODE *p_node, onvif_VideoOutputConfiguration *p_req);
int parse_tt_RelayOutputSettings(XML_NODE *p_node, onvif_RelayOutputSettings *p_req);
int parse_tt_RelayOutput(XML_NODE *p_node, onvif_RelayOutput *p_req);
int parse_tmd_RelayOutputOptions(XML_NODE *p_node, onvif_RelayOutputOptions *p_req);
int parse_tt_DigitalInput(XML_NODE *p_node, onvif_DigitalInput *p_req);
int parse_tmd_DigitalInputConfigurationOptions(XML_NODE *p_node, onvif_DigitalInputConfigurationOptions *p_req);
int parse_tmd_SerialPortConfiguration(XML_NODE *p_node, onvif_SerialPortConfiguration *p_req);
int parse_tmd_SerialPortConfigurationOptions(XML_NODE *p_node, onvif_SerialPortConfigurationOptions *p_req);
int parse_tmd_SendReceiveSerialCommand(XML_NODE *p_node, onvif_SendReceiveSerialCommand *p_req);

/*************************************************************************
 * Advanced security (key store, certificates, paths, CRLs, policies)
 *************************************************************************/

typedef struct onvif_KeyAttribute {
    onvif_record_flags flags;   // 0x1 Alias, 0x2 hasPrivateKey, 0x4 externallyGenerated, 0x8 securelyStored
    char KeyID[64];
    char Alias[32];
    char KeyStatus[16];
} onvif_KeyAttribute;

typedef struct onvif_X509Certificate {
    onvif_record_flags flags;   // 0x1 Alias
    char CertificateID[64];
    char KeyID[64];
    char Alias[64];
    onvif_heap_text CertificateContent;   // base64 of the DER certificate
} onvif_X509Certificate;

typedef struct onvif_CertificationPath {
    onvif_record_flags flags;   // 0x1 Alias
    int sizeCertificateID;
    char CertificateID[10][64];
    char Alias[64];
} onvif_CertificationPath;

typedef struct onvif_CRL {
    onvif_record_flags flags;   // 0x1 Alias
    char CRLID[64];
    char Alias[64];
    const char *CRLContent;     // base64 of the DER revocation list
} onvif_CRL;

typedef struct onvif_CertPathValidationParameters {
    int RequireTLSWWWClientAuthExtendedKeyUsage;
    int UseDeltaCRLs;
} onvif_CertPathValidationParameters;

typedef struct onvif_CertPathValidationPolicy {
    onvif_record_flags flags;   // 0x1 Alias
    char CertPathValidationPolicyID[64];
    char Alias[64];
    onvif_CertPathValidationParameters Parameters;
    int sizeTrustAnchor;
    char TrustAnchor[4][64];    // CertificateID of each anchor
} onvif_CertPathValidationPolicy;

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
    int sizeMultiValuedRDN;
    struct {
        int sizeAttribute;
        onvif_DNAttributeTypeAndValue Attribute[8];
    } MultiValuedRDN[4];
    int sizeDomainComponent;
    char DomainComponent[4][32];
} onvif_DistinguishedName;

typedef struct onvif_AlgorithmIdentifier {
    char algorithm[32];
    onvif_heap_text parameters;
} onvif_AlgorithmIdentifier;

typedef struct onvif_X509v3Extension {
    char extnOID[64];
    int critical;
    onvif_heap_text extnValue;
} onvif_X509v3Extension;

typedef struct onvif_CreateSelfSignedCertificate {
    onvif_record_flags flags;   // 0x1 X509Version, 0x2 Alias, 0x4 notValidBefore, 0x8 notValidAfter
    int X509Version;
    onvif_DistinguishedName Subject;
    char KeyID[64];
    char Alias[64];
    int64_t notValidBefore;
    int64_t notValidAfter;
    onvif_AlgorithmIdentifier SignatureAlgorithm;
    int sizeExtension;
    onvif_X509v3Extension Extension[4];
} onvif_CreateSelfSignedCertificate;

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
    int PrivateKeyRequired;
} onvif_UploadCertificate;

typedef struct onvif_UploadCertificateWithPrivateKeyInPKCS12 {
    onvif_record_flags flags;   // 0x1 CertificationPathAlias, 0x2 KeyAlias, 0x4 IgnoreAdditionalCertificates,
                                // 0x8 IntegrityPassphraseID, 0x10 EncryptionPassphraseID, 0x20 Passphrase
    onvif_heap_text CertWithPrivateKey;   // base64 of the PKCS#12 bundle
    char CertificationPathAlias[64];
    char KeyAlias[64];
    int IgnoreAdditionalCertificates;
    char IntegrityPassphraseID[64];
    char EncryptionPassphraseID[64];
    char Passphrase[64];
} onvif_UploadCertificateWithPrivateKeyInPKCS12;

// Reply arguments prepared by the key store.
typedef struct onvif_KeyCreationResult {
    char KeyID[64];
    uint32_t EstimatedCreationTime;   // seconds
} onvif_KeyCreationResult;

typedef struct onvif_UploadResult {
    char ID[64];                // CertificateID or CertificationPathID
    char KeyID[64];
} onvif_UploadResult;

typedef struct onvif_IdentifierList {
    int count;
    const char (*ids)[64];
} onvif_IdentifierList;

// Frees the heap texts of the request records.
void onvif_free_AlgorithmIdentifier(onvif_AlgorithmIdentifier *p);
void onvif_free_CreateSelfSignedCertificate(onvif_CreateSelfSignedCertificate *p);

int build_tas_KeyAttribute(char *p_buf, int mlen, const onvif_KeyAttribute *p);
int build_tas_X509Certificate(char *p_buf, int mlen, const onvif_X509Certificate *p);
int build_tas_CertificationPath(char *p_buf, int mlen, const onvif_CertificationPath *p);

int build_tas_CreateRSAKeyPair_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // onvif_KeyCreationResult
int build_tas_CreateECCKeyPair_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // onvif_KeyCreationResult
int build_tas_UploadKeyPairInPKCS8_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // KeyID text
int build_tas_GetKeyStatus_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);        // KeyStatus text
int build_tas_GetPrivateKeyStatus_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // const int *
int build_tas_CreatePKCS10CSR_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // request text
int build_tas_CreateSelfSignedCertificate_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // CertificateID
int build_tas_UploadCertificate_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);   // onvif_UploadResult
int build_tas_UploadCertificateWithPrivateKeyInPKCS12_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_UploadResult
int build_tas_GetCertificate_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);      // onvif_X509Certificate
int build_tas_CreateCertificationPath_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // path ID text
int build_tas_GetCertificationPath_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_CertificationPath
int build_tas_UploadCRL_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);           // CrlID text
int build_tas_GetCRL_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);              // onvif_CRL
int build_tas_CreateCertPathValidationPolicy_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // policy ID
int build_tas_GetCertPathValidationPolicy_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_CertPathValidationPolicy
int build_tas_GetAssignedServerCertificates_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_IdentifierList
int build_tas_GetClientAuthenticationRequired_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // const int *
int build_tas_GetCnMapsToUser_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // const int *
int build_tas_GetAssignedCertPathValidationPolicies_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_IdentifierList
int build_tas_GetEnabledTLSVersions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // versions text
int build_tas_UploadPassphrase_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // PassphraseID text
int build_tas_DeleteKey_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCertificate_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_SetCertificationPath_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCertificationPath_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCRL_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_SetCertPathValidationPolicy_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_DeleteCertPathValidationPolicy_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_AddServerCertificateAssignment_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_RemoveServerCertificateAssignment_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_ReplaceServerCertificateAssignment_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_SetClientAuthenticationRequired_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_SetCnMapsToUser_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_AddCertPathValidationPolicyAssignment_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_RemoveCertPathValidationPolicyAssignment_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_ReplaceCertPathValidationPolicyAssignment_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_SetEnabledTLSVersions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tas_DeletePassphrase_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

int parse_tas_DNAttributeTypeAndValue(XML_NODE *p_node, onvif_DNAttributeTypeAndValue *p_req);
int parse_tas_DistinguishedName(XML_NODE *p_node, onvif_DistinguishedName *p_req);
int parse_tas_AlgorithmIdentifier(XML_NODE *p_node, onvif_AlgorithmIdentifier *p_req);
int parse_tas_CertificationPath(XML_NODE *p_node, onvif_CertificationPath *p_req);
int parse_tas_CreateCertificationPath(XML_NODE *p_node, onvif_CertificationPath *p_req);
int parse_tas_CertPathValidationParameters(XML_NODE *p_node, onvif_CertPathValidationParameters *p_req);
int parse_tas_CertPathValidationPolicy(XML_NODE *p_node, onvif_CertPathValidationPolicy *p_req);
int parse_tas_CreateCertPathValidationPolicy(XML_NODE *p_node, onvif_CreateCertPathValidationPolicy *p_req);
int parse_tas_KeyAttribute(XML_NODE *p_node, onvif_KeyAttribute *p_req);
int parse_tas_X509Certificate(XML_NODE *p_node, onvif_X509Certificate *p_req);
// Refuses (ONVIF_ERR_InvalidArgVal) a passphrase longer than its field
// rather than keeping a cut, different secret.
int parse_tas_UploadKeyPairInPKCS8(XML_NODE *p_node, onvif_UploadKeyPairInPKCS8 *p_req);
int parse_tas_CreateSelfSignedCertificate(XML_NODE *p_node, onvif_CreateSelfSignedCertificate *p_req);
int parse_tas_UploadCertificate(XML_NODE *p_node, onvif_UploadCertificate *p_req);
int parse_tas_UploadCertificateWithPrivateKeyInPKCS12(XML_NODE *p_node, onvif_UploadCertificateWithPrivateKeyInPKCS12 *p_req);
