/*
 * Declares the plain data records that stand between request XML and reply XML, with the functions
 * that convert them. A parse function fills a record from an XML node, and a build function writes
 * one into p_buf, given its size in mlen. The writers ending in _rly share one signature and get
 * their data through the untyped argv, so the compiler cannot catch a wrong record and the type
 * noted beside a declaration is the contract. Optional members are marked by bits in flags, which
 * the field reader adds but does not clear, so a record has to start zeroed. Records linked into
 * lists begin with their next pointer.
 */
#pragma once
// Records, readers and writers of the device IO, advanced security, thermal,
// receiver and provisioning, access control, door control, credential,
// access rules and schedule services of the schema codec. The conventions
// (text rules, writer and reader contracts) are those of onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

// A copy of an element's whole text in a zeroed heap buffer (length + 1),
// owned by the record that holds it; freed with onvif_free_heap_text.
typedef struct onvif_heap_text {
    // Must be null or a heap block before a read, because rd_heap_text frees the old value when it
    // stores a new one. Copying the struct by assignment shares the block, so only one of the
    // copies may free it.
    char *text;
    // Length of the decoded text without its terminator. It can be smaller than the allocated
    // size, since decoding shortens character references.
    int len;
} onvif_heap_text;

// Releases the text and leaves text null and len 0, so the holder can be freed again or read into
// anew. A null p is accepted.
void onvif_free_heap_text(onvif_heap_text *p);

/*************************************************************************
 * Device IO
 *************************************************************************/

enum {
    // Negative values, so they stand apart from the 0 and 1 that the readers and helpers return.
    ONVIF_ERR_InvalidSerialPort = -4013,
    ONVIF_ERR_NoAudioOutput = -4016,
    ONVIF_ERR_NoVideoOutput = -4017,
};

typedef struct onvif_PaneLayout {
    // Has to stay the first member: onvif_list_append reaches the link through the start of the
    // node.
    struct onvif_PaneLayout *next;
    char Pane[100];
    // The order is bottom, top, right, left, so a positional initialiser written as left, top,
    // right, bottom would fill the wrong edges.
    struct { float bottom, top, right, left; } Area;
} onvif_PaneLayout;

// Owns the Layout list, which onvif_free_PaneLayouts releases. Assigning the struct copies only
// the head pointer, so both copies then refer to the same panes and only one may free them.
typedef struct onvif_VideoOutput {
    onvif_record_flags flags;   // 0x1 Resolution, 0x2 RefreshRate, 0x4 AspectRatio
    char token[100];
    // Has no bit in flags: a null head is what stands for no layout.
    onvif_PaneLayout *Layout;
    onvif_VideoResolution Resolution;
    float RefreshRate;
    float AspectRatio;
} onvif_VideoOutput;

// Here token names the configuration and OutputToken the video output it belongs to. They have the
// same size and type, so swapping them goes unnoticed by the compiler.
typedef struct onvif_VideoOutputConfiguration {
    char Name[100];
    int UseCount;
    char token[100];
    char OutputToken[100];
} onvif_VideoOutputConfiguration;

// Monostable is 0, so a zeroed settings record reads as monostable. The option bits of
// onvif_RelayOutputOptions run the other way round.
enum { RelayMode_Monostable = 0, RelayMode_Bistable = 1 };
enum { RelayIdleState_closed = 0, RelayIdleState_open = 1 };

// Has no flags, so a value that was not given looks the same as a zero. A caller that must tell
// them apart has to set its defaults before reading.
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
    // The bit for a mode cannot be made by shifting 1 by the mode: RelayMode_Monostable is 0 but
    // has bit 0x2, and RelayMode_Bistable is 1 but has bit 0x1. Checking a requested mode needs an
    // explicit choice between the two.
    onvif_record_flags flags;   // 0x1 Bistable offered, 0x2 Monostable offered, 0x4 DelayTimes, 0x8 Discrete
    // One text for the whole list of times, not an array, with room for 99 bytes and the
    // terminator.
    char DelayTimes[100];
    // The value and its presence are separate: bit 0x8 says whether Discrete was given, so a given
    // false differs from none.
    int Discrete;
    char token[100];
} onvif_RelayOutputOptions;

typedef struct onvif_DigitalInput {
    onvif_record_flags flags;   // 0x1 IdleState
    char token[100];
    // Unlike the relay modes, this state lines up with the option bits below: 1 shifted by
    // IdleState gives 0x1 for closed and 0x2 for open. Test bit 0x1 of flags first, since a zeroed
    // record would otherwise read as closed.
    int IdleState;              // 0 closed, 1 open
} onvif_DigitalInput;

// 0x1 closed offered, 0x2 open offered
typedef uint32_t onvif_DigitalInputConfigurationOptions;

// The records keep the parity as int, not as this type, because the field reader stores
// enumerations through an int pointer. A zeroed record means None.
enum onvif_ParityBit {
    ParityBit_None = 0, ParityBit_Even = 1, ParityBit_Odd = 2, ParityBit_Mark = 3, ParityBit_Space = 4,
    ParityBit_Extended = 5
};
// The numbers are stored in onvif_SerialPortConfiguration::type, so a new type belongs at the end;
// renumbering would change the meaning of values already held.
enum onvif_SerialPortType {
    SerialPortType_RS232 = 0, SerialPortType_RS422HalfDuplex = 1, SerialPortType_RS422FullDuplex = 2,
    SerialPortType_RS485HalfDuplex = 3, SerialPortType_RS485FullDuplex = 4, SerialPortType_Generic = 5
};

typedef struct onvif_SerialPortConfiguration {
    int BaudRate;
    int CharacterLength;
    // A float because one and a half stop bits is a usual setting; the matching option list holds
    // floats as well.
    float StopBit;
    char token[100];
    int ParityBit;
    int type;
} onvif_SerialPortConfiguration;

// Each list has its own count, and only the entries below it are valid. BaudRateList with count 3
// uses Items 0 to 2 and leaves the other seven without meaning.
typedef struct onvif_SerialPortConfigurationOptions {
    onvif_IntList BaudRateList;
    // Has the members of an integer list but is a type of its own, so it cannot be passed to
    // parse_tt_IntList.
    struct { int count; int Items[10]; } ParityBitList;
    onvif_IntList CharacterLengthList;
    struct { int count; float Items[10]; } StopBitList;
    char token[100];
} onvif_SerialPortConfigurationOptions;

// The choice between the two forms of serial data. It lives beside the text because the text alone
// does not show which element it came from.
enum { SerialData_Binary = 0, SerialData_String = 1 };

// Belongs to one request and owns heap data, so it needs onvif_free_SendReceiveSerialCommand once
// the request is done. Zero it before reading, both for the presence bits and for the SerialData
// pointer.
typedef struct onvif_SendReceiveSerialCommand {
    char Token[100];
    onvif_record_flags flags;   // 0x1 SerialData, 0x2 TimeOut, 0x4 DataLength, 0x8 Delimiter
    // Means something only while bit 0x1 is set: 0 is also SerialData_Binary, so a zeroed record
    // would seem to carry binary data.
    int SerialDataKind;
    char *SerialData;           // heap copy owned by the record
    // Bit 0x2 says whether a time was given, so 0 alone does not mean that it was left out.
    int TimeOut;
    int DataLength;
    char Delimiter[100];
} onvif_SendReceiveSerialCommand;

// Frees the serial data copy of the request record.
void onvif_free_SendReceiveSerialCommand(onvif_SendReceiveSerialCommand *p);

typedef struct onvif_SerialData {
    // The only optional part is the data itself; with the bit clear, kind and text carry no
    // meaning.
    onvif_record_flags flags;   // 0x1 SerialData
    int kind;                   // 0 Binary, any other String
    // Borrowed, in contrast to the owned copy in onvif_SendReceiveSerialCommand: the text must
    // stay valid until the reply is written and is not freed through this record.
    const char *text;
} onvif_SerialData;

typedef struct onvif_GetRelayOutputOptions {
    // The bit keeps a request without a token apart from one that names an output, so test it
    // before using the text.
    onvif_record_flags flags;   // 0x1 RelayOutputToken
    char RelayOutputToken[100];
} onvif_GetRelayOutputOptions;

typedef struct onvif_GetDigitalInputConfigurationOptions {
    onvif_record_flags flags;   // 0x1 Token
    char Token[100];
} onvif_GetDigitalInputConfigurationOptions;

// List nodes of the device model.
typedef struct onvif_VideoOutputNode {
    // First member by rule: the list helpers step through nodes by reading a pointer at their very
    // start. A member placed before it would be taken for a link.
    struct onvif_VideoOutputNode *next;
    onvif_VideoOutput VideoOutput;
} onvif_VideoOutputNode;

// The configuration begins after the link, so a token search needs the offset of
// Configuration.token within the node, not within the configuration.
typedef struct onvif_VideoOutputConfigurationNode {
    struct onvif_VideoOutputConfigurationNode *next;
    onvif_VideoOutputConfiguration Configuration;
} onvif_VideoOutputConfigurationNode;

// Keeps what a relay is set to, what it may be set to and its present state in one node.
// RelayOutput and Options each have a token of their own, and changing one does not change the
// other.
typedef struct onvif_RelayOutputNode {
    struct onvif_RelayOutputNode *next;
    onvif_RelayOutputOptions Options;
    onvif_RelayOutput RelayOutput;
    // The numbering is inverted against a usual flag: 0 is active. A newly zeroed node therefore
    // reads as active until the state is set.
    int RelayLogicalState;      // current state: 0 active, 1 inactive
} onvif_RelayOutputNode;

// Options is a bare bit set, not a struct, so it has no token and no flags of its own.
typedef struct onvif_DigitalInputNode {
    struct onvif_DigitalInputNode *next;
    onvif_DigitalInputConfigurationOptions Options;
    onvif_DigitalInput DigitalInput;
} onvif_DigitalInputNode;

typedef struct onvif_SerialPortNode {
    struct onvif_SerialPortNode *next;
    onvif_SerialPortConfiguration Configuration;
    onvif_SerialPortConfigurationOptions Options;
    // Separate storage from Configuration.token and Options.token. Code that gives the port
    // another token has to write each of the three.
    char token[100];
} onvif_SerialPortNode;

// Frees every pane node of a layout list and sets the head to none.
void onvif_free_PaneLayouts(onvif_PaneLayout **pp_head);

const char *onvif_ParityBitToString(int parity);
const char *onvif_SerialPortTypeToString(int type);

// These writers produce one element from a typed record and return a length or a negative failure,
// so a larger writer can pass the result to so_add.
int build_tt_VideoOutput(char *p_buf, int mlen, const onvif_VideoOutput *p);
int build_tmd_RelayOutputOptions(char *p_buf, int mlen, const onvif_RelayOutputOptions *p);
int build_tmd_SerialPortConfiguration(char *p_buf, int mlen, const onvif_SerialPortConfiguration *p);
int build_tmd_SerialPortConfigurationOptions(char *p_buf, int mlen, const onvif_SerialPortConfigurationOptions *p);

// In this group argv is either the token as plain text or a request record, as noted on each line.
// Passing the record where text is expected compiles but would read its leading flags as
// characters.
int build_tmd_GetVideoOutputConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);          // token text
int build_tmd_GetVideoOutputConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);   // token text
int build_tmd_GetAudioOutputConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);          // token text
int build_tmd_GetAudioOutputConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);   // token text
int build_tmd_GetRelayOutputOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // onvif_GetRelayOutputOptions
int build_tmd_GetDigitalInputConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_GetDigitalInputConfigurationOptions
int build_tmd_GetSerialPortConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);           // token text
int build_tmd_GetSerialPortConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // token text
// Takes onvif_SerialData, the reply record, and not the onvif_SendReceiveSerialCommand that was
// parsed; the two have different layouts.
int build_tmd_SendReceiveSerialCommand_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_SerialData
int build_tmd_SetVideoOutputConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetRelayOutputSettings_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetRelayOutputState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetDigitalInputConfigurations_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tmd_SetSerialPortConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

// The readers fill a record supplied by the caller. Members whose elements are missing may keep
// their old content, so reusing a record without zeroing it can mix two requests.
int parse_tt_PaneLayout(XML_NODE *p_node, onvif_PaneLayout *p_req);
int parse_tt_VideoOutput(XML_NODE *p_node, onvif_VideoOutput *p_req);
int parse_tt_VideoOutputConfiguration(XML_NODE *p_node, onvif_VideoOutputConfiguration *p_req);
int parse_tt_RelayOutputSettings(XML_NODE *p_node, onvif_RelayOutputSettings *p_req);
int parse_tt_RelayOutput(XML_NODE *p_node, onvif_RelayOutput *p_req);
int parse_tmd_RelayOutputOptions(XML_NODE *p_node, onvif_RelayOutputOptions *p_req);
int parse_tt_DigitalInput(XML_NODE *p_node, onvif_DigitalInput *p_req);
// Fills a bare bit set, so the caller hands over the address of a single integer that must be zero
// beforehand.
int parse_tmd_DigitalInputConfigurationOptions(XML_NODE *p_node, onvif_DigitalInputConfigurationOptions *p_req);
int parse_tmd_SerialPortConfiguration(XML_NODE *p_node, onvif_SerialPortConfiguration *p_req);
int parse_tmd_SerialPortConfigurationOptions(XML_NODE *p_node, onvif_SerialPortConfigurationOptions *p_req);
// Leaves a heap copy in the record, so the caller frees it with
// onvif_free_SendReceiveSerialCommand when done.
int parse_tmd_SendReceiveSerialCommand(XML_NODE *p_node, onvif_SendReceiveSerialCommand *p_req);

/*************************************************************************
 * Advanced security (key store, certificates, paths, CRLs, policies)
 *************************************************************************/

typedef struct onvif_KeyAttribute {
    // Three of the bits mark yes-or-no attributes that have no member here: hasPrivateKey,
    // externallyGenerated and securelyStored exist only as bits, so a clear bit cannot tell false
    // from not given.
    onvif_record_flags flags;   // 0x1 Alias, 0x2 hasPrivateKey, 0x4 externallyGenerated, 0x8 securelyStored
    char KeyID[64];
    char Alias[32];
    // Status as text with room for 15 bytes and the terminator, not as a number.
    char KeyStatus[16];
} onvif_KeyAttribute;

// Owns CertificateContent on the heap, so a copy by assignment shares it. KeyID has the size used
// in onvif_KeyAttribute, so identifiers can be copied between the two whole.
typedef struct onvif_X509Certificate {
    onvif_record_flags flags;   // 0x1 Alias
    char CertificateID[64];
    char KeyID[64];
    char Alias[64];
    onvif_heap_text CertificateContent;   // base64 of the DER certificate
} onvif_X509Certificate;

typedef struct onvif_CertificationPath {
    onvif_record_flags flags;   // 0x1 Alias
    // Number of rows of CertificateID in use, from 0 to 10. Code that adds a certificate has to
    // test it against 10 before writing the next row.
    int sizeCertificateID;
    char CertificateID[10][64];
    char Alias[64];
} onvif_CertificationPath;

typedef struct onvif_CRL {
    onvif_record_flags flags;   // 0x1 Alias
    char CRLID[64];
    char Alias[64];
    // Borrowed text, unlike the onvif_heap_text of a certificate: this record has no free
    // function, and the owner must keep the text alive while the record is used.
    const char *CRLContent;     // base64 of the DER revocation list
} onvif_CRL;

// Two switches without presence bits, so a parameter that was not given and a false one look
// alike.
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
    // Holds up to 4 identifiers of 63 bytes each; sizeTrustAnchor says how many rows count. These
    // are references to certificates, so the certificate itself has to be looked up.
    char TrustAnchor[4][64];    // CertificateID of each anchor
} onvif_CertPathValidationPolicy;

// The same content as onvif_CertPathValidationPolicy but without an identifier, because the ID is
// only handed out with the reply. The layouts differ, so the two cannot be cast into each other.
typedef struct onvif_CreateCertPathValidationPolicy {
    onvif_record_flags flags;   // 0x1 Alias
    char Alias[64];
    onvif_CertPathValidationParameters Parameters;
    int sizeTrustAnchor;
    char TrustAnchor[4][64];
} onvif_CreateCertPathValidationPolicy;

// Two inline texts of 31 and 127 bytes at most. Nothing is on the heap, so arrays of these can be
// copied by assignment.
typedef struct onvif_DNAttributeTypeAndValue {
    char Type[32];
    char Value[128];
} onvif_DNAttributeTypeAndValue;

// Each name part can occur several times, so it has a count and four rows. The row length differs:
// Country or Organization keep 15 bytes, CommonName or Title 31. A count and the row length are
// just what rd_text_list takes, for example size 16 and max 4.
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
    // Counts the outer entries; each has its own sizeAttribute for the pairs inside. Two loops are
    // therefore needed, the outer up to 4 and the inner up to 8, which allows 32 pairs in total.
    int sizeMultiValuedRDN;
    struct {
        int sizeAttribute;
        onvif_DNAttributeTypeAndValue Attribute[8];
    } MultiValuedRDN[4];
    int sizeDomainComponent;
    char DomainComponent[4][32];
} onvif_DistinguishedName;

// parameters is on the heap while algorithm is inline, so even this small record has to go through
// onvif_free_AlgorithmIdentifier.
typedef struct onvif_AlgorithmIdentifier {
    char algorithm[32];
    onvif_heap_text parameters;
} onvif_AlgorithmIdentifier;

typedef struct onvif_X509v3Extension {
    char extnOID[64];
    int critical;
    // On the heap since its length is not bounded here. Each extension in use may own one such
    // block, and freeing the enclosing request has to cover them.
    onvif_heap_text extnValue;
} onvif_X509v3Extension;

// The largest request of this service and one with several owners inside: the algorithm parameters
// and up to four extension values are heap texts. Zero the record before reading and release it
// with onvif_free_CreateSelfSignedCertificate, also when reading stopped halfway.
typedef struct onvif_CreateSelfSignedCertificate {
    onvif_record_flags flags;   // 0x1 X509Version, 0x2 Alias, 0x4 notValidBefore, 0x8 notValidAfter
    int X509Version;
    onvif_DistinguishedName Subject;
    char KeyID[64];
    char Alias[64];
    // Bits 0x4 and 0x8 say whether the two limits were given. The values cannot, because 0 is a
    // time like others.
    int64_t notValidBefore;
    int64_t notValidAfter;
    onvif_AlgorithmIdentifier SignatureAlgorithm;
    // Entries from 0 to 4. Only those below the count were read, but in a zeroed record the unused
    // ones hold null pointers and can be freed without harm.
    int sizeExtension;
    onvif_X509v3Extension Extension[4];
} onvif_CreateSelfSignedCertificate;

// KeyPair is a heap text the caller must free, while the passphrase lies inline. Freeing the text
// does not remove the passphrase from the record, so code that wants it gone has to wipe it.
typedef struct onvif_UploadKeyPairInPKCS8 {
    onvif_record_flags flags;   // 0x1 Alias, 0x2 EncryptionPassphraseID, 0x4 EncryptionPassphrase
    onvif_heap_text KeyPair;    // base64 of the PKCS#8 data
    char Alias[32];
    char EncryptionPassphraseID[64];
    // Takes a secret of up to 63 bytes. Shortening the array lowers the longest passphrase that is
    // accepted.
    char EncryptionPassphrase[64];
} onvif_UploadKeyPairInPKCS8;

// KeyAlias has 64 bytes but onvif_KeyAttribute::Alias only 32, so copying the alias to a key has
// to be bounded by the smaller size.
typedef struct onvif_UploadCertificate {
    onvif_record_flags flags;   // 0x1 Alias, 0x2 KeyAlias, 0x4 PrivateKeyRequired
    onvif_heap_text Certificate;
    char Alias[64];
    char KeyAlias[64];
    // Bit 0x4 tells a false that was sent from one that was left out, so the service can apply its
    // own default to the latter.
    int PrivateKeyRequired;
} onvif_UploadCertificate;

typedef struct onvif_UploadCertificateWithPrivateKeyInPKCS12 {
    onvif_record_flags flags;   // 0x1 CertificationPathAlias, 0x2 KeyAlias, 0x4 IgnoreAdditionalCertificates,
                                // 0x8 IntegrityPassphraseID, 0x10 EncryptionPassphraseID, 0x20 Passphrase
    onvif_heap_text CertWithPrivateKey;   // base64 of the PKCS#12 bundle
    // Names the path built from the bundle, while KeyAlias names the key. Both are optional, with
    // bits 0x1 and 0x2.
    char CertificationPathAlias[64];
    char KeyAlias[64];
    int IgnoreAdditionalCertificates;
    char IntegrityPassphraseID[64];
    char EncryptionPassphraseID[64];
    // A single inline passphrase beside two passphrase identifiers. The three have separate bits,
    // 0x8, 0x10 and 0x20, so test the bit to learn which was sent.
    char Passphrase[64];
} onvif_UploadCertificateWithPrivateKeyInPKCS12;

// Reply arguments prepared by the key store.
typedef struct onvif_KeyCreationResult {
    char KeyID[64];
    // Unsigned and in whole seconds, so a shorter estimate has to be rounded by the code that
    // fills it.
    uint32_t EstimatedCreationTime;   // seconds
} onvif_KeyCreationResult;

// One record for two replies. ID is a CertificateID or a CertificationPathID depending on the
// writer that receives it, and nothing in the record says which.
typedef struct onvif_UploadResult {
    char ID[64];                // CertificateID or CertificationPathID
    char KeyID[64];
} onvif_UploadResult;

typedef struct onvif_IdentifierList {
    int count;
    // A pointer to rows of 64 chars, not a list of char pointers: ids[1] starts 64 bytes after
    // ids[0]. An array such as CertificateID[10][64] fits directly, while an array of const char
    // pointers would be read as text.
    const char (*ids)[64];
} onvif_IdentifierList;

// Frees the heap texts of the request records.
void onvif_free_AlgorithmIdentifier(onvif_AlgorithmIdentifier *p);
// Covers the algorithm parameters and the extension values nested in the request, which a plain
// free of the record would leave behind.
void onvif_free_CreateSelfSignedCertificate(onvif_CreateSelfSignedCertificate *p);

int build_tas_KeyAttribute(char *p_buf, int mlen, const onvif_KeyAttribute *p);
int build_tas_X509Certificate(char *p_buf, int mlen, const onvif_X509Certificate *p);
int build_tas_CertificationPath(char *p_buf, int mlen, const onvif_CertificationPath *p);

// The key is identified in the reply by KeyID, and the estimate tells the client how long to wait.
// The RSA and ECC writers take the same record.
int build_tas_CreateRSAKeyPair_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // onvif_KeyCreationResult
int build_tas_CreateECCKeyPair_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // onvif_KeyCreationResult
int build_tas_UploadKeyPairInPKCS8_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // KeyID text
int build_tas_GetKeyStatus_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);        // KeyStatus text
// argv points at an int; the number itself must not be cast into the pointer. The same holds for
// the other writers here marked const int.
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
// Takes a count and rows of identifiers, so an empty selection is a list with count 0.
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
// This reader and the next fill the same record type although their elements differ. The record
// has no member for the path's own identifier; it travels as separate text.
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
// Stores heap texts in the record, so the caller releases it afterwards even if the request is
// then refused.
int parse_tas_CreateSelfSignedCertificate(XML_NODE *p_node, onvif_CreateSelfSignedCertificate *p_req);
int parse_tas_UploadCertificate(XML_NODE *p_node, onvif_UploadCertificate *p_req);
int parse_tas_UploadCertificateWithPrivateKeyInPKCS12(XML_NODE *p_node, onvif_UploadCertificateWithPrivateKeyInPKCS12 *p_req);

/*************************************************************************
 * Receiver and provisioning
 *************************************************************************/

enum { ReceiverMode_AutoConnect = 0, ReceiverMode_AlwaysConnect = 1, ReceiverMode_NeverConnect = 2,
       // The last number, kept for a mode that is not recognised. 0 is AutoConnect, so a zeroed
       // configuration asks for a connection and does not read as unknown.
       ReceiverMode_Unknown = 3 };
// 0 is NotConnected, which makes a zeroed state record describe an idle receiver.
enum { ReceiverState_NotConnected = 0, ReceiverState_Connecting = 1, ReceiverState_Connected = 2,
       ReceiverState_Unknown = 3 };

// Has no flags, so an absent MediaUri can only be seen as an unset text. The address is limited to
// 255 bytes.
typedef struct onvif_ReceiverConfiguration {
    int Mode;
    char MediaUri[256];
    onvif_StreamSetup StreamSetup;
} onvif_ReceiverConfiguration;

typedef struct onvif_Receiver {
    char Token[100];
    onvif_ReceiverConfiguration Configuration;
} onvif_Receiver;

// A node wraps the receiver, so a search by token needs the offset of Receiver.Token inside the
// node, which lies behind the next pointer.
typedef struct onvif_ReceiverNode {
    struct onvif_ReceiverNode *next;
    onvif_Receiver Receiver;
} onvif_ReceiverNode;

// AutoCreated has no presence bit, so it is a plain yes or no.
typedef struct onvif_ReceiverState {
    int State;
    int AutoCreated;
} onvif_ReceiverState;

typedef struct onvif_Usage {
    onvif_record_flags flags;   // 0x1 Pan, 0x2 Tilt, 0x4 Zoom, 0x8 Roll, 0x10 Focus
    // Five counters in the order of the bits from 0x1 to 0x10. A counter of 0 with its bit set
    // means not used yet; a clear bit means that the movement is not reported.
    int Pan, Tilt, Zoom, Roll, Focus;
} onvif_Usage;

int build_tt_Receiver(char *p_buf, int mlen, const onvif_Receiver *p);

// argv is the head pointer itself, not the address of a head and not a page record. An empty list
// is therefore a null argv.
int build_trv_GetReceivers_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // const onvif_ReceiverNode * head
int build_trv_GetReceiver_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);      // onvif_Receiver
// Takes the whole new receiver, not just its token, so the reply can show the configuration as
// stored.
int build_trv_CreateReceiver_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);   // onvif_Receiver
int build_trv_GetReceiverState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_ReceiverState
int build_tpv_GetUsage_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);         // onvif_Usage
int build_trv_DeleteReceiver_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trv_ConfigureReceiver_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trv_SetReceiverMode_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tpv_PanMove_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tpv_TiltMove_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tpv_ZoomMove_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tpv_RollMove_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tpv_FocusMove_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tpv_Stop_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

// 0, or ONVIF_ERR_InvalidStreamSetup from the stream setup (Mode and
// MediaUri are then already stored).
int parse_tt_ReceiverConfiguration(XML_NODE *p_node, onvif_ReceiverConfiguration *p_req);

/*************************************************************************
 * Thermal
 *************************************************************************/

enum { ONVIF_ERR_NoRadiometryForSource = -4002, ONVIF_ERR_NoThermalForSource = -4003 };
// WhiteHot is 0 and so the polarity of a zeroed configuration.
enum { Polarity_WhiteHot = 0, Polarity_BlackHot = 1 };

// The two temperatures are optional, and 0 degrees is a real value, so the bits must be tested
// instead of comparing with 0.
typedef struct onvif_NUCTable {
    onvif_record_flags flags;   // 0x1 LowTemperature, 0x2 HighTemperature
    char Name[100];
    char token[100];
    float LowTemperature;
    float HighTemperature;
} onvif_NUCTable;

typedef struct onvif_ColorPalette {
    char Name[100];
    char token[100];
    // Type is kept as text of up to 31 bytes, not as an enumeration, so names unknown to this code
    // can be carried through.
    char Type[32];
} onvif_ColorPalette;

typedef struct onvif_ThermalConfiguration {
    onvif_record_flags flags;   // 0x1 NUCTable, 0x2 Cooler
    onvif_ColorPalette ColorPalette;
    int Polarity;
    onvif_NUCTable NUCTable;
    // A second set of bits beside flags: 0x2 in flags says whether there is a cooler, 0x1 here
    // whether its run time is written. Setting only the one here does not announce a cooler.
    onvif_record_flags CoolerFlags;   // 0x1 RunTime is written
    int CoolerEnabled;
    float CoolerRunTime;
} onvif_ThermalConfiguration;

// Three members have no bit and count as given: ReflectedAmbientTemperature, Emissivity and
// DistanceToObject. The other five follow the order of the bits, so 0x4 belongs to
// AtmosphericTransmittance.
typedef struct onvif_RadiometryGlobalParameters {
    onvif_record_flags flags;   // 0x1 RelativeHumidity, 0x2 AtmosphericTemperature, 0x4 AtmosphericTransmittance,
                                // 0x8 ExtOpticsTemperature, 0x10 ExtOpticsTransmittance
    float ReflectedAmbientTemperature;
    float Emissivity;
    float DistanceToObject;
    float RelativeHumidity;
    float AtmosphericTemperature;
    float AtmosphericTransmittance;
    float ExtOpticsTemperature;
    float ExtOpticsTransmittance;
} onvif_RadiometryGlobalParameters;

typedef struct onvif_RadiometryConfiguration {
    // With bit 0x1 clear the parameters inside are without meaning, whatever the inner flags say.
    // Test the outer bit first.
    onvif_record_flags flags;   // 0x1 RadiometryGlobalParameters
    onvif_RadiometryGlobalParameters RadiometryGlobalParameters;
} onvif_RadiometryConfiguration;

// Mirrors the parameter record member by member, a range in place of each value, and shares its
// bits. A new optional parameter needs the same bit in both, or values would be checked against
// the wrong range.
typedef struct onvif_RadiometryGlobalParameterOptions {
    onvif_record_flags flags;   // the optional bits of onvif_RadiometryGlobalParameters
    onvif_FloatRange ReflectedAmbientTemperature;
    onvif_FloatRange Emissivity;
    onvif_FloatRange DistanceToObject;
    onvif_FloatRange RelativeHumidity;
    onvif_FloatRange AtmosphericTemperature;
    onvif_FloatRange AtmosphericTransmittance;
    onvif_FloatRange ExtOpticsTemperature;
    onvif_FloatRange ExtOpticsTransmittance;
} onvif_RadiometryGlobalParameterOptions;

// The two counts run from 0 to 10 and bound the arrays beside them. The entries are full records
// held inline, so the options can be copied by assignment.
typedef struct onvif_ThermalConfigurationOptions {
    int sizeColorPalette;
    onvif_ColorPalette ColorPalette[10];
    int sizeNUCTable;
    onvif_NUCTable NUCTable[10];
    onvif_record_flags CoolerOptionsFlags;   // 0x1 CoolerOptions given
    int CoolerEnabled;
} onvif_ThermalConfigurationOptions;

// The thermal records kept with a video source (onvif_VideoSource::thermal,
// a heap block freed with free()).
typedef struct onvif_VideoSourceThermal {
    // This block and its members hold no heap pointers, which is why a single free releases it. A
    // member added with heap data would leak unless the owner's clean-up changed as well.
    onvif_ThermalConfiguration Configuration;
    onvif_ThermalConfigurationOptions ConfigurationOptions;
    onvif_RadiometryConfiguration RadiometryConfiguration;
    // The range record carries its own flags for single parameters; this one says whether there is
    // a range record at all.
    onvif_record_flags RadiometryOptionsFlags;   // 0x1 given
    onvif_RadiometryGlobalParameterOptions RadiometryOptions;
} onvif_VideoSourceThermal;

int parse_tth_Configuration(XML_NODE *p_node, onvif_ThermalConfiguration *p_req);
int parse_tth_RadiometryGlobalParameters(XML_NODE *p_node, onvif_RadiometryGlobalParameters *p_req);
int parse_tth_RadiometryConfiguration(XML_NODE *p_node, onvif_RadiometryConfiguration *p_req);

int build_tth_NUCTable(char *p_buf, int mlen, const onvif_NUCTable *p);
int build_tth_Configuration(char *p_buf, int mlen, const onvif_ThermalConfiguration *p);
int build_tth_RadiometryGlobalParameters(char *p_buf, int mlen, const onvif_RadiometryGlobalParameters *p);
int build_tth_RadiometryConfiguration(char *p_buf, int mlen, const onvif_RadiometryConfiguration *p);
int build_tth_RadiometryGlobalParameterOptions(char *p_buf, int mlen, const onvif_RadiometryGlobalParameterOptions *p);

// argv: the video source token
int build_tth_GetConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// Like the writers beside it, receives only the token; the thermal records are not passed and have
// to be found from it.
int build_tth_GetConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tth_GetRadiometryConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tth_GetRadiometryConfigurationOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tth_SetConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tth_SetRadiometryConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

/*************************************************************************
 * Access control and door control
 *************************************************************************/

enum { ONVIF_ERR_NotFound = -4020 };

typedef struct onvif_AccessPointCapabilities {
    // The first six bits are the abilities themselves, with no members behind them. Only 0x40 and
    // 0x80 mark a member, namely the two type lists below.
    onvif_record_flags flags;   // 0x1 DisableAccessPoint, 0x2 Duress, 0x4 AnonymousAccess, 0x8 AccessTaken,
                                // 0x10 ExternalAuthorization, 0x20 IdentifierAccess,
                                // 0x40 SupportedRecognitionTypes, 0x80 SupportedFeedbackTypes
    char SupportedRecognitionTypes[200];
    char SupportedFeedbackTypes[200];
} onvif_AccessPointCapabilities;

// Descriptive data alone; whether the point is enabled lies in the node. Bits 0x8 and 0x10 are
// separate, so an entity type can be there without its attribute.
typedef struct onvif_AccessPoint {
    onvif_record_flags flags;   // 0x1 Description, 0x2 AreaFrom, 0x4 AreaTo, 0x8 EntityType, 0x10 EntityType attribute
    char token[100];
    char Name[100];
    char Description[1024];
    char AreaFrom[100];
    char AreaTo[100];
    char EntityType[100];
    // Holds the attribute's name and value together, so it can be written back with a name this
    // code does not know. so_attr_decl expects this form and escapes the value again.
    char EntityTypeAttr[256];   // name="value" as read (decoded)
    char Entity[100];
    onvif_AccessPointCapabilities Capabilities;
    char AuthenticationProfileToken[100];
} onvif_AccessPoint;

// Begins with the same four members as onvif_ItemInfo: flags, token, Name and Description.
typedef struct onvif_Area {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
} onvif_Area;

typedef struct onvif_AccessPointNode {
    struct onvif_AccessPointNode *next;
    // Not the same bits as AccessPoint.flags, where 0x1 means Description. A zeroed node is a
    // disabled access point.
    onvif_record_flags state;   // 0x1 Enabled
    onvif_AccessPoint AccessPoint;
} onvif_AccessPointNode;

typedef struct onvif_AreaNode {
    struct onvif_AreaNode *next;
    onvif_Area Area;
} onvif_AreaNode;

// A page of a list reply: the head of a list of access point, area or door
// nodes in page order (the model's nodes or a copy the core owns).
typedef struct onvif_AccessControlPage {
    // onvif_write_next_ref looks at this bit alone, so filling the reference without setting it
    // gives a reply that looks like the last page.
    onvif_record_flags flags;   // 0x1 NextStartReference
    char NextStartReference[100];
    // Untyped because access points, areas and doors share this record. The node type must match
    // the writer that gets the page, and the list must stay alive until the reply is written.
    const void *head;
} onvif_AccessControlPage;

// Tokens of a request, in a row; an empty token ends the list.
typedef struct onvif_TokenList {
    // Ten tokens of up to 99 bytes. A full list has no empty entry at the end, so a loop must also
    // stop at 10, as onvif_write_by_tokens does. A token after an empty one is not reached.
    char Token[10][100];
} onvif_TokenList;

typedef struct onvif_Timings {
    onvif_record_flags flags;   // 0x1 ExtendedReleaseTime, 0x2 DelayTimeBeforeRelock, 0x4 ExtendedOpenTime,
                                // 0x8 PreAlarmTime
    int ReleaseTime;
    // ReleaseTime and OpenTime have no bits and count as given; the other four times are optional.
    int OpenTime;
    int ExtendedReleaseTime;
    int DelayTimeBeforeRelock;
    int ExtendedOpenTime;
    int PreAlarmTime;
} onvif_Timings;

// Fourteen switches without presence bits: 0 stands both for no and for not given. The members are
// plain ints, so the field reader can fill them as booleans.
typedef struct onvif_DoorCapabilities {
    int Access, AccessTimingOverride, Lock, Unlock, Block, DoubleLock, LockDown, LockOpen;
    int DoorMonitor, LockMonitor, DoubleLockMonitor, Alarm, Tamper, Fault;
} onvif_DoorCapabilities;

// Holds what is configured for a door, while the changing state is kept apart in onvif_DoorState.
// Its flags cover only Description; Timings has flags of its own.
typedef struct onvif_Door {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
    onvif_DoorCapabilities Capabilities;
    char DoorType[64];
    onvif_Timings Timings;
} onvif_Door;

// Used for both tampering and faults, so the meaning comes from the member that holds it. Its bit
// 0x1 concerns the reason only.
typedef struct onvif_DoorTamper {
    onvif_record_flags flags;   // 0x1 Reason
    char Reason[100];
    int State;
} onvif_DoorTamper;

typedef struct onvif_DoorState {
    onvif_record_flags flags;   // 0x1 DoorPhysicalState, 0x2 LockPhysicalState, 0x4 DoubleLockPhysicalState,
                                // 0x8 Alarm, 0x10 Tamper, 0x20 Fault
    int DoorPhysicalState;
    int LockPhysicalState;
    int DoubleLockPhysicalState;
    int Alarm;
    // Two levels of bits apply: 0x10 in the door state says that Tamper is reported, and 0x1 in
    // Tamper.flags that it has a reason.
    onvif_DoorTamper Tamper;
    onvif_DoorTamper Fault;
    // The one member without a bit, so it is taken as known for each door and must be set before a
    // reply.
    int DoorMode;
} onvif_DoorState;

typedef struct onvif_AccessDoor {
    // The bits have a gap: PreAlarmTime is 0x8, not 0x4. Counting the members to derive a bit
    // would give the wrong one.
    onvif_record_flags flags;   // 0x1 UseExtendedTime, 0x2 AccessTime, 0x8 PreAlarmTime
    char Token[100];
    int UseExtendedTime;
    int AccessTime;
    int PreAlarmTime;
} onvif_AccessDoor;

// Configuration and state share a node, so one search by Door.token finds both.
typedef struct onvif_DoorNode {
    struct onvif_DoorNode *next;
    onvif_Door Door;
    onvif_DoorState DoorState;
} onvif_DoorNode;

// Writes the descriptive part of an access point from the full record, so no separate info type is
// needed.
int build_tac_AccessPointInfo(char *p_buf, int mlen, const onvif_AccessPoint *p);

// The writers for lists take a page, those for named items a token list. Both are passed as argv,
// so mixing them compiles; onvif_write_page_or_tokens relies on its by_tokens argument to tell
// them apart.
int build_tac_GetAccessPointList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // onvif_AccessControlPage
int build_tac_GetAccessPoints_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);        // onvif_TokenList
int build_tac_GetAccessPointInfoList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_AccessControlPage
int build_tac_GetAccessPointInfo_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // onvif_TokenList
int build_tac_GetAreaList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);            // onvif_AccessControlPage
int build_tac_GetAreas_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);               // onvif_TokenList
int build_tac_GetAreaInfoList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);        // onvif_AccessControlPage
int build_tac_GetAreaInfo_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);            // onvif_TokenList
// Takes the token, not the node, so the present state has to be looked up from it.
int build_tac_GetAccessPointState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // token text
int build_tac_CreateAccessPoint_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);      // token text
int build_tac_CreateArea_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);             // token text
int build_tac_SetAccessPoint_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tac_ModifyAccessPoint_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tac_DeleteAccessPoint_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tac_SetArea_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tac_ModifyArea_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tac_DeleteArea_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tac_EnableAccessPoint_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tac_DisableAccessPoint_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

// The abilities are stored as bits in flags, so flags must be zero on entry or abilities of an
// earlier read remain.
int parse_tac_AccessPointCapabilities(XML_NODE *p_node, onvif_AccessPointCapabilities *p_req);
int parse_tac_AccessPoint(XML_NODE *p_node, onvif_AccessPoint *p_req);
int parse_tac_Area(XML_NODE *p_node, onvif_Area *p_req);

// Both the info and the full writer take the same onvif_Door, so the caller picks the amount of
// detail by the function and not by the record.
int build_tdc_DoorInfo(char *p_buf, int mlen, const onvif_Door *p);
int build_tdc_Door(char *p_buf, int mlen, const onvif_Door *p);
int build_tdc_DoorState(char *p_buf, int mlen, const onvif_DoorState *p);

int build_tdc_GetDoorList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);      // onvif_AccessControlPage
int build_tdc_GetDoors_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);         // onvif_TokenList
int build_tdc_GetDoorInfoList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);  // onvif_AccessControlPage
int build_tdc_GetDoorInfo_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);      // onvif_TokenList
// Takes a token, although build_tdc_DoorState above takes the state record itself.
int build_tdc_GetDoorState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // token text
int build_tdc_CreateDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);       // token text
int build_tdc_SetDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_ModifyDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_DeleteDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_AccessDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_LockDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_UnlockDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_DoubleLockDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_BlockDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_LockDownDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_LockDownReleaseDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_LockOpenDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tdc_LockOpenReleaseDoor_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

int parse_tdc_DoorInfo(XML_NODE *p_node, onvif_Door *p_req);
int parse_tdc_Timings(XML_NODE *p_node, onvif_Timings *p_req);
int parse_tdc_Door(XML_NODE *p_node, onvif_Door *p_req);
int parse_tdc_DoorState(XML_NODE *p_node, onvif_DoorState *p_req);
// Reads optional times into a record with presence bits, so the caller can keep the door's
// configured times where the request gives none.
int parse_tdc_AccessDoor(XML_NODE *p_node, onvif_AccessDoor *p_req);

/*************************************************************************
 * Credential
 *************************************************************************/

typedef struct onvif_CredentialIdentifierType {
    // Name and FormatType together identify a kind of identifier, so comparing only one of them
    // would mix formats of the same kind.
    char Name[100];
    char FormatType[100];
} onvif_CredentialIdentifierType;

// About 2.2 KB, nearly all of it Value. The ten in a credential make up more than 22 KB, so
// credentials are better passed by pointer than by value.
typedef struct onvif_CredentialIdentifier {
    uint32_t used;              // 1 when the entry was read
    onvif_CredentialIdentifierType Type;
    int ExemptedFromAuthentication;
    char Value[2048];
} onvif_CredentialIdentifier;

// Bit 0x1 marks the entry as read and not a member, so the date bits begin at 0x2. The dates are
// kept as text and have to be parsed before comparing.
typedef struct onvif_CredentialAccessProfile {
    onvif_record_flags flags;   // 0x1 read, 0x2 ValidFrom, 0x4 ValidTo
    char AccessProfileToken[100];
    char ValidFrom[64];
    char ValidTo[64];
} onvif_CredentialAccessProfile;

typedef struct onvif_CredentialAttribute {
    // The only bit is 0x2, which leaves 0x1 without a meaning here. An attribute may have a name
    // and no value.
    onvif_record_flags flags;   // 0x2 Value
    char Name[100];
    char Value[100];
} onvif_CredentialAttribute;

// The leading members of a credential: what its Info element shows.
typedef struct onvif_CredentialInfo {
    // This member and the five after it repeat the start of onvif_Credential in the same order and
    // size, so a full credential can be read as an info record. A change to one of the two structs
    // has to be made in the other.
    onvif_record_flags flags;   // 0x1 Description, 0x2 ValidFrom, 0x4 ValidTo
    char token[100];
    char Description[1024];
    char CredentialHolderReference[100];
    char ValidFrom[64];
    char ValidTo[64];
} onvif_CredentialInfo;

// Copied whole in list replies, so its size counts: with its identifiers it exceeds 22 KB. The
// members up to ValidTo must keep matching onvif_CredentialInfo; new ones belong after them.
typedef struct onvif_Credential {
    onvif_record_flags flags;   // 0x1 Description, 0x2 ValidFrom, 0x4 ValidTo
    char token[100];
    char Description[1024];
    char CredentialHolderReference[100];
    char ValidFrom[64];
    char ValidTo[64];
    // Number of entries in use, 0 to 10. Each entry also has its own used mark, so code that fills
    // entries by hand sets both.
    int sizeCredentialIdentifier;
    onvif_CredentialIdentifier CredentialIdentifier[10];
    int sizeCredentialAccessProfile;
    onvif_CredentialAccessProfile CredentialAccessProfile[10];
    int ExtendedGrantTime;
    int sizeAttribute;
    onvif_CredentialAttribute Attribute[10];
} onvif_Credential;

// Bit 0x2 says whether AntipassbackViolated is reported at all; without it a 0 does not mean that
// there was no violation.
typedef struct onvif_CredentialState {
    onvif_record_flags flags;   // 0x1 Reason, 0x2 AntipassbackState
    int Enabled;
    char Reason[100];
    int AntipassbackViolated;
} onvif_CredentialState;

// The list form of an identifier, without the used mark and the exemption of
// onvif_CredentialIdentifier. The Value arrays have the same size, so a value can be copied
// between the two whole.
typedef struct onvif_CredentialIdentifierItem {
    struct onvif_CredentialIdentifierItem *next;
    onvif_CredentialIdentifierType Type;
    char Value[2048];
} onvif_CredentialIdentifierItem;

typedef struct onvif_GetWhitelist {
    // Each filter is optional and has its own bit. A Limit of 0 with bit 0x1 set was sent by the
    // client, while a clear bit means that it set no limit.
    onvif_record_flags flags;   // 0x1 Limit, 0x2 StartReference, 0x4 IdentifierType, 0x8 FormatType, 0x10 Value
    int Limit;
    char StartReference[100];
    // Has 128 bytes where onvif_CredentialIdentifierType::Name has 100, so compare the texts and
    // do not copy one over the other unbounded.
    char IdentifierType[128];
    char FormatType[128];
    char Value[2048];
} onvif_GetWhitelist;

typedef struct onvif_FormatTypeInfo {
    // Same size as FormatType in onvif_CredentialIdentifierType, so a supported format can be
    // taken over into an identifier whole.
    char FormatType[100];
    char Description[1024];
} onvif_FormatTypeInfo;

// Reply arguments prepared by the credential back-end: copies in a row.
// A credential's info is written from its leading members, so a selection
// of info entries may hold onvif_CredentialInfo or onvif_Credential records
// (item_size says which).
typedef struct onvif_CredentialInfoList {
    onvif_record_flags flags;   // 0x1 NextStartReference (pages only)
    char NextStartReference[100];
    int count;
    const void *items;
    // The step from one entry to the next. Full credentials passed with 0 here would be stepped
    // through in info-sized strides, and the second entry would be read from the middle of the
    // first record.
    int item_size;              // 0: sizeof(onvif_CredentialInfo)
} onvif_CredentialInfoList;

typedef struct onvif_CredentialList {
    onvif_record_flags flags;   // 0x1 NextStartReference (pages only)
    char NextStartReference[100];
    int count;
    // Typed, unlike the info list, so the step follows from the type and no item size is needed.
    // The records are borrowed for the length of the call.
    const onvif_Credential *items;
} onvif_CredentialList;

// A row of identifiers with a count and no paging. The entries of a credential can be passed
// directly: its size member as count, its array as items.
typedef struct onvif_CredentialIdentifierList {
    int count;
    const onvif_CredentialIdentifier *items;
} onvif_CredentialIdentifierList;

typedef struct onvif_CredentialAccessProfileList {
    int count;
    const onvif_CredentialAccessProfile *items;
} onvif_CredentialAccessProfileList;

typedef struct onvif_CredentialIdentifierPage {
    onvif_record_flags flags;   // 0x1 NextStartReference
    char NextStartReference[100];
    // A linked list, in contrast to the counted rows of the other credential replies; it ends at a
    // null next. The page only refers to the items and does not free them.
    const onvif_CredentialIdentifierItem *head;
} onvif_CredentialIdentifierPage;

typedef struct onvif_FormatTypeInfoList {
    int count;
    const onvif_FormatTypeInfo *items;
} onvif_FormatTypeInfoList;

// Frees every item of a white or black list and sets the head to none.
void onvif_free_CredentialIdentifierItems(onvif_CredentialIdentifierItem **pp_head);

// Takes a full onvif_Credential by type, but the info is written from its leading members, which
// is what lets an info record stand in for it.
int build_tcr_CredentialInfo(char *p_buf, int mlen, const onvif_Credential *p);
int build_tcr_CredentialIdentifier(char *p_buf, int mlen, const onvif_CredentialIdentifier *p);
int build_tcr_CredentialIdentifierItem(char *p_buf, int mlen, const onvif_CredentialIdentifierItem *p);
int build_tcr_CredentialAccessProfile(char *p_buf, int mlen, const onvif_CredentialAccessProfile *p);
int build_tcr_Credential(char *p_buf, int mlen, const onvif_Credential *p);
int build_tcr_CredentialState(char *p_buf, int mlen, const onvif_CredentialState *p);

// Both info writers take onvif_CredentialInfoList. Selections leave the flags at 0; a page sets
// bit 0x1 when more entries follow.
int build_tcr_GetCredentialInfo_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // onvif_CredentialInfoList
int build_tcr_GetCredentialInfoList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_CredentialInfoList
int build_tcr_GetCredentials_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);        // onvif_CredentialList
int build_tcr_GetCredentialList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);     // onvif_CredentialList
int build_tcr_CreateCredential_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);      // token text
int build_tcr_GetCredentialState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);    // onvif_CredentialState
int build_tcr_GetSupportedFormatTypes_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_FormatTypeInfoList
int build_tcr_GetCredentialIdentifiers_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_CredentialIdentifierList
int build_tcr_GetCredentialAccessProfiles_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv); // onvif_CredentialAccessProfileList
// The two list replies share one page type, so nothing in the record tells which list it came
// from; the writer chosen decides.
int build_tcr_GetWhitelist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);          // onvif_CredentialIdentifierPage
int build_tcr_GetBlacklist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);          // onvif_CredentialIdentifierPage
int build_tcr_ModifyCredential_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteCredential_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_EnableCredential_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_DisableCredential_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_SetCredential_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_ResetAntipassbackViolation_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_SetCredentialIdentifier_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteCredentialIdentifier_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_SetCredentialAccessProfiles_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteCredentialAccessProfiles_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_AddToWhitelist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_RemoveFromWhitelist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteWhitelist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_AddToBlacklist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_RemoveFromBlacklist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteBlacklist_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

int parse_tcr_CredentialIdentifierType(XML_NODE *p_node, onvif_CredentialIdentifierType *p_req);
int parse_tcr_CredentialIdentifier(XML_NODE *p_node, onvif_CredentialIdentifier *p_req);
int parse_tcr_CredentialAccessProfile(XML_NODE *p_node, onvif_CredentialAccessProfile *p_req);
int parse_tcr_Credential(XML_NODE *p_node, onvif_Credential *p_req);
int parse_tcr_CredentialState(XML_NODE *p_node, onvif_CredentialState *p_req);
// Appends one item per Identifier child of the holder at the tail of *pp_head.
int parse_tcr_CredentialIdentifierItem(XML_NODE *p_node, onvif_CredentialIdentifierItem **pp_head);
// Reads the filters of a list request, with a bit in flags for each one found. Zero the record
// first, or a filter of an earlier request would still apply.
int parse_tcr_GetWhitelist(XML_NODE *p_node, onvif_GetWhitelist *p_req);

/*************************************************************************
 * Access rules and schedule
 *************************************************************************/

typedef struct onvif_AccessPolicy {
    // EntityType is the only optional part. ScheduleToken and Entity refer to other records by
    // token, so deleting one of those leaves the reference standing.
    onvif_record_flags flags;   // 0x1 EntityType
    char ScheduleToken[100];
    char Entity[100];
    char EntityType[64];
} onvif_AccessPolicy;

typedef struct onvif_AccessProfile {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
    // Counts the policies in use, 0 to 10; entries beyond it have no meaning.
    int sizeAccessPolicy;
    onvif_AccessPolicy AccessPolicy[10];
} onvif_AccessProfile;

typedef struct onvif_TimeRange {
    // A range without bit 0x1 has a start but no stated end. Test the bit before reading Until.
    onvif_record_flags flags;   // 0x1 Until
    char From[32];
    char Until[32];
} onvif_TimeRange;

typedef struct onvif_SpecialDaysSchedule {
    char GroupToken[100];
    // Number of ranges for this group, 0 to 10. A schedule holds up to ten such groups and so up
    // to 100 ranges, all inline.
    int sizeTimeRange;
    onvif_TimeRange TimeRange[10];
} onvif_SpecialDaysSchedule;

typedef struct onvif_Schedule {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
    // The largest member here. iCalendar separates its lines with CRLF, and so_text writes the CR
    // as a character reference, so the text comes back unchanged after a round trip.
    char Standard[8192];        // iCalendar text
    int sizeSpecialDays;
    onvif_SpecialDaysSchedule SpecialDays[10];
} onvif_Schedule;

typedef struct onvif_SpecialDayGroup {
    onvif_record_flags flags;   // 0x1 Description, 0x2 Days
    char token[100];
    char Name[100];
    char Description[1024];
    // Optional by bit 0x2. It has half the room of onvif_Schedule::Standard, so a text that fits
    // there may not fit here.
    char Days[4096];            // iCalendar text
} onvif_SpecialDayGroup;

typedef struct onvif_ScheduleState {
    onvif_record_flags flags;   // 0x1 SpecialDay
    // Has no bit and is taken as known, while SpecialDay counts only with bit 0x1 set.
    int Active;
    int SpecialDay;
} onvif_ScheduleState;

// An access profile, schedule or special day group as its Info element shows it.
typedef struct onvif_ItemInfo {
    // The four members open onvif_AccessProfile, onvif_Schedule and onvif_SpecialDayGroup in the
    // same order and sizes. Of the flags only 0x1 applies here; 0x2 of a special day group has no
    // meaning in this record.
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
} onvif_ItemInfo;

// Reply arguments prepared by the back-ends: copies in a row. Selections
// leave flags 0; items are onvif_ItemInfo for the info replies, else the
// whole records of the reply.
typedef struct onvif_ItemInfoList {
    onvif_record_flags flags;   // 0x1 NextStartReference (pages only)
    char NextStartReference[100];
    int count;
    // There is no item size as in onvif_CredentialInfoList, so the step is fixed by the writer.
    // Info replies need real onvif_ItemInfo records; whole schedules passed to them would be
    // stepped through wrongly.
    const void *items;
} onvif_ItemInfoList;

// These three take whole records, each with its own type, and write a single element.
int build_tar_AccessProfile(char *p_buf, int mlen, const onvif_AccessProfile *p);
int build_tsc_Schedule(char *p_buf, int mlen, const onvif_Schedule *p);
int build_tsc_SpecialDayGroup(char *p_buf, int mlen, const onvif_SpecialDayGroup *p);

// argv: onvif_ItemInfoList
int build_tar_GetAccessProfileInfo_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tar_GetAccessProfileInfoList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// From here the items differ from the two writers above: whole onvif_AccessProfile records are
// expected, not info records, though argv is the same list type.
int build_tar_GetAccessProfiles_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tar_GetAccessProfileList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_GetScheduleInfo_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_GetScheduleInfoList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// Expects whole onvif_Schedule records. One takes more than 16 KB with its calendar text and time
// ranges, so the row of copies can become large.
int build_tsc_GetSchedules_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_GetScheduleList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroupInfo_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroupInfoList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroups_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroupList_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// argv: token text
int build_tar_CreateAccessProfile_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_CreateSchedule_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_CreateSpecialDayGroup_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// Takes the state record, not a token, although it stands among writers that take token text.
int build_tsc_GetScheduleState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);   // onvif_ScheduleState
int build_tar_ModifyAccessProfile_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tar_DeleteAccessProfile_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tar_SetAccessProfile_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_ModifySchedule_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_DeleteSchedule_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_ModifySpecialDayGroup_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_DeleteSpecialDayGroup_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_SetSchedule_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tsc_SetSpecialDayGroup_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

// Reads the nested policies into the record's fixed array, so nothing has to be freed afterwards.
int parse_tar_AccessProfile(XML_NODE *p_node, onvif_AccessProfile *p_req);
int parse_tsc_SpecialDaysSchedule(XML_NODE *p_node, onvif_SpecialDaysSchedule *p_req);
// Fills a record of more than 16 KB, which the caller should weigh before placing it on a small
// thread stack.
int parse_tsc_Schedule(XML_NODE *p_node, onvif_Schedule *p_req);
int parse_tsc_SpecialDayGroup(XML_NODE *p_node, onvif_SpecialDayGroup *p_req);
