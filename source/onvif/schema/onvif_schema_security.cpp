// Advanced security service: key store keys, certificates, certification
// paths, revocation lists, validation policies and the requests that create
// or import them. Contents (DER as base64) travel as text; the key store
// decodes and checks them.

#include <stdlib.h>
#include <string.h>

#include "onvif/schema/onvif_schema_security.h"
#include "onvif/schema/onvif_schema_engine.h"

// Releases only the heap text inside the record, not the record itself, which may be embedded in a
// larger one. A null record is accepted.
void onvif_free_AlgorithmIdentifier(onvif_AlgorithmIdentifier *p)
{
    if (p)
        onvif_free_heap_text(&p->parameters);
}

// Undoes the heap reads of parse_tas_CreateSelfSignedCertificate and leaves the record itself to
// its owner.
void onvif_free_CreateSelfSignedCertificate(onvif_CreateSelfSignedCertificate *p)
{
    if (!p)
        return;
    onvif_free_AlgorithmIdentifier(&p->SignatureAlgorithm);
    // All four slots are visited whatever sizeExtension says, so unused slots must also be in a
    // state that onvif_free_heap_text accepts. Zero the record before parsing, and keep this 4
    // equal to the array size and to the limit in the parser.
    for (int i = 0; i < 4; i++)
        onvif_free_heap_text(&p->Extension[i].extnValue);
}

/*************************************************************************
 * Fragments (shared with the configuration file; no line breaks)
 *************************************************************************/

int build_tas_KeyAttribute(char *p_buf, int mlen, const onvif_KeyAttribute *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tas:KeyID", p->KeyID);
    if (p->flags & 0x1)
        so_elem(&o, "tas:Alias", p->Alias);
    // For these three booleans the bit in flags is the value itself, so the element is written
    // either way, whereas bit 0x1 decides whether Alias appears at all. The masked value is passed
    // as it is, for example 0x8, so the callee has to take any nonzero number as true. With flags
    // 0x5 the output has an Alias, hasPrivateKey false, externallyGenerated true and
    // securelyStored false.
    so_elem_bool(&o, "tas:hasPrivateKey", p->flags & 0x2);
    so_elem(&o, "tas:KeyStatus", p->KeyStatus);
    so_elem_bool(&o, "tas:externallyGenerated", p->flags & 0x4);
    so_elem_bool(&o, "tas:securelyStored", p->flags & 0x8);
    return so_end(&o);
}

int build_tas_X509Certificate(char *p_buf, int mlen, const onvif_X509Certificate *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tas:CertificateID", p->CertificateID);
    so_elem(&o, "tas:KeyID", p->KeyID);
    if (p->flags & 0x1)
        so_elem(&o, "tas:Alias", p->Alias);
    // A certificate without content still gets its element, only empty, and so_elem is not handed
    // a null string.
    so_elem(&o, "tas:CertificateContent", p->CertificateContent.text ? p->CertificateContent.text : "");
    return so_end(&o);
}

int build_tas_CertificationPath(char *p_buf, int mlen, const onvif_CertificationPath *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // The second test keeps the loop inside the ten slots even if the stored count is larger.
    for (int i = 0; i < p->sizeCertificateID && i < 10; i++)
        so_elem(&o, "tas:CertificateID", p->CertificateID[i]);
    if (p->flags & 0x1)
        so_elem(&o, "tas:Alias", p->Alias);
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

// "<tas:OpResponse>" + pieces + "</tas:OpResponse>"
static void open_rsp(soap_out *o, const char *op)
{
    so_fmt(o, "<tas:%sResponse>", op);
}

// Must get the same op as the matching open_rsp call, or the two tags will differ and the XML will
// not be well formed.
static void close_rsp(soap_out *o, const char *op)
{
    so_fmt(o, "</tas:%sResponse>", op);
}

// Both key pair replies have the same body, so only the operation name differs. argv must point to
// an onvif_KeyCreationResult and may not be null.
static int key_creation_rly(char *p_buf, int mlen, const char *op, const void *argv)
{
    const onvif_KeyCreationResult *r = (const onvif_KeyCreationResult *)argv;
    soap_out o = so_begin(p_buf, mlen);
    open_rsp(&o, op);
    so_elem(&o, "tas:KeyID", r->KeyID);
    // The time is written as an xs:duration in seconds only, without conversion to minutes or
    // hours: 90 becomes PT90S, which is valid. The %u needs an unsigned value.
    so_fmt(&o, "<tas:EstimatedCreationTime>PT%uS</tas:EstimatedCreationTime>", r->EstimatedCreationTime);
    close_rsp(&o, op);
    return so_end(&o);
}

int build_tas_CreateRSAKeyPair_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return key_creation_rly(p_buf, mlen, "CreateRSAKeyPair", argv);
}

int build_tas_CreateECCKeyPair_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return key_creation_rly(p_buf, mlen, "CreateECCKeyPair", argv);
}

// Shared by the two upload replies. The caller chooses the element name for the new object's ID,
// since one operation yields a certificate and the other a certification path; the KeyID that
// follows is common to both.
static int upload_rly(char *p_buf, int mlen, const char *op, const char *id_tag, const void *argv)
{
    const onvif_UploadResult *r = (const onvif_UploadResult *)argv;
    soap_out o = so_begin(p_buf, mlen);
    open_rsp(&o, op);
    so_elem(&o, id_tag, r->ID);
    so_elem(&o, "tas:KeyID", r->KeyID);
    close_rsp(&o, op);
    return so_end(&o);
}

int build_tas_UploadCertificate_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return upload_rly(p_buf, mlen, "UploadCertificate", "tas:CertificateID", argv);
}

int build_tas_UploadCertificateWithPrivateKeyInPKCS12_rly(const onvif_codec_ctx *, char *p_buf, int mlen,
                                                          const void *argv)
{
    return upload_rly(p_buf, mlen, "UploadCertificateWithPrivateKeyInPKCS12", "tas:CertificationPathID", argv);
}

// Writes one element per identifier, all with the same tag. A null list and a count of 0 both give
// a response element with nothing inside, which is how "nothing assigned" is reported.
static int ids_rly(char *p_buf, int mlen, const char *op, const char *tag, const void *argv)
{
    const onvif_IdentifierList *l = (const onvif_IdentifierList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    open_rsp(&o, op);
    for (int i = 0; l && i < l->count; i++)
        so_elem(&o, tag, l->ids[i]);
    close_rsp(&o, op);
    return so_end(&o);
}

// The identifiers listed are those of certification paths, although the operation name speaks of
// certificates.
int build_tas_GetAssignedServerCertificates_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return ids_rly(p_buf, mlen, "GetAssignedServerCertificates", "tas:CertificationPathID", argv);
}

int build_tas_GetAssignedCertPathValidationPolicies_rly(const onvif_codec_ctx *, char *p_buf, int mlen,
                                                        const void *argv)
{
    return ids_rly(p_buf, mlen, "GetAssignedCertPathValidationPolicies", "tas:CertPathValidationPolicyID", argv);
}

// The fragment writer emits only the inner elements, so the enclosing Certificate element has to
// be added here. That split lets the same fragment be used where another wrapper is needed.
int build_tas_GetCertificate_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetCertificateResponse><tas:Certificate>");
    SO_FRAG(&o, build_tas_X509Certificate, (const onvif_X509Certificate *)argv);
    so_raw(&o, "</tas:Certificate></tas:GetCertificateResponse>");
    return so_end(&o);
}

// Same split as in build_tas_GetCertificate_rly: this adds the two outer elements, and the
// fragment supplies the identifiers and the alias.
int build_tas_GetCertificationPath_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetCertificationPathResponse><tas:CertificationPath>");
    SO_FRAG(&o, build_tas_CertificationPath, (const onvif_CertificationPath *)argv);
    so_raw(&o, "</tas:CertificationPath></tas:GetCertificationPathResponse>");
    return so_end(&o);
}

int build_tas_GetCRL_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_CRL *c = (const onvif_CRL *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetCRLResponse><tas:Crl>");
    so_elem(&o, "tas:CRLID", c->CRLID);
    if (c->flags & 0x1)
        so_elem(&o, "tas:Alias", c->Alias);
    // CRLContent is itself the string pointer here, unlike CertificateContent of a certificate,
    // which keeps its string in a text member. Null again becomes an empty element.
    so_elem(&o, "tas:CRLContent", c->CRLContent ? c->CRLContent : "");
    so_raw(&o, "</tas:Crl></tas:GetCRLResponse>");
    return so_end(&o);
}

// Writes the policy in the layout that read_policy_body reads: Alias, a Parameters group, then one
// TrustAnchor element per anchor. Change the two together if a policy is to survive being written
// and read back.
int build_tas_GetCertPathValidationPolicy_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_CertPathValidationPolicy *p = (const onvif_CertPathValidationPolicy *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tas:GetCertPathValidationPolicyResponse><tas:CertPathValidationPolicy>");
    so_elem(&o, "tas:CertPathValidationPolicyID", p->CertPathValidationPolicyID);
    if (p->flags & 0x1)
        so_elem(&o, "tas:Alias", p->Alias);
    so_raw(&o, "<tas:Parameters>");
    so_elem_bool(&o, "tas:RequireTLSWWWClientAuthExtendedKeyUsage", p->Parameters.RequireTLSWWWClientAuthExtendedKeyUsage);
    so_elem_bool(&o, "tas:UseDeltaCRLs", p->Parameters.UseDeltaCRLs);
    so_raw(&o, "</tas:Parameters>");
    // Each anchor gets its own TrustAnchor wrapper around a single CertificateID, rather than one
    // wrapper around them all. The limit of 4 guards the array against a larger stored count.
    for (int i = 0; i < p->sizeTrustAnchor && i < 4; i++) {
        so_raw(&o, "<tas:TrustAnchor>");
        so_elem(&o, "tas:CertificateID", p->TrustAnchor[i]);
        so_raw(&o, "</tas:TrustAnchor>");
    }
    so_raw(&o, "</tas:CertPathValidationPolicy></tas:GetCertPathValidationPolicyResponse>");
    return so_end(&o);
}

// Replies that need no code of their own are generated from here on. The text and bool macros take
// the function name, the response element and the element for the one value, with bare element
// names. ONVIF_EMPTY_RLY takes its element with the leading "<" and no closing ">", so keep to
// each macro's form when adding a line.
ONVIF_TEXT_RLY(build_tas_UploadKeyPairInPKCS8_rly, "tas:UploadKeyPairInPKCS8Response", "tas:KeyID")
ONVIF_TEXT_RLY(build_tas_GetKeyStatus_rly, "tas:GetKeyStatusResponse", "tas:KeyStatus")
ONVIF_BOOL_RLY(build_tas_GetPrivateKeyStatus_rly, "tas:GetPrivateKeyStatusResponse", "tas:hasPrivateKey")
ONVIF_TEXT_RLY(build_tas_CreatePKCS10CSR_rly, "tas:CreatePKCS10CSRResponse", "tas:PKCS10CSR")
ONVIF_TEXT_RLY(build_tas_CreateSelfSignedCertificate_rly, "tas:CreateSelfSignedCertificateResponse", "tas:CertificateID")
ONVIF_TEXT_RLY(build_tas_CreateCertificationPath_rly, "tas:CreateCertificationPathResponse", "tas:CertificationPathID")
ONVIF_TEXT_RLY(build_tas_UploadCRL_rly, "tas:UploadCRLResponse", "tas:CrlID")
ONVIF_TEXT_RLY(build_tas_CreateCertPathValidationPolicy_rly, "tas:CreateCertPathValidationPolicyResponse",
               "tas:CertPathValidationPolicyID")
ONVIF_BOOL_RLY(build_tas_GetClientAuthenticationRequired_rly, "tas:GetClientAuthenticationRequiredResponse",
               "tas:clientAuthenticationRequired")
ONVIF_BOOL_RLY(build_tas_GetCnMapsToUser_rly, "tas:GetCnMapsToUserResponse", "tas:cnMapsToUser")
ONVIF_TEXT_RLY(build_tas_GetEnabledTLSVersions_rly, "tas:GetEnabledTLSVersionsResponse", "tas:Versions")
ONVIF_TEXT_RLY(build_tas_UploadPassphrase_rly, "tas:UploadPassphraseResponse", "tas:PassphraseID")

ONVIF_EMPTY_RLY(build_tas_DeleteKey_rly, "<tas:DeleteKeyResponse")
ONVIF_EMPTY_RLY(build_tas_DeleteCertificate_rly, "<tas:DeleteCertificateResponse")
ONVIF_EMPTY_RLY(build_tas_SetCertificationPath_rly, "<tas:SetCertificationPathResponse")
ONVIF_EMPTY_RLY(build_tas_DeleteCertificationPath_rly, "<tas:DeleteCertificationPathResponse")
ONVIF_EMPTY_RLY(build_tas_DeleteCRL_rly, "<tas:DeleteCRLResponse")
ONVIF_EMPTY_RLY(build_tas_SetCertPathValidationPolicy_rly, "<tas:SetCertPathValidationPolicyResponse")
ONVIF_EMPTY_RLY(build_tas_DeleteCertPathValidationPolicy_rly, "<tas:DeleteCertPathValidationPolicyResponse")
ONVIF_EMPTY_RLY(build_tas_AddServerCertificateAssignment_rly, "<tas:AddServerCertificateAssignmentResponse")
ONVIF_EMPTY_RLY(build_tas_RemoveServerCertificateAssignment_rly, "<tas:RemoveServerCertificateAssignmentResponse")
ONVIF_EMPTY_RLY(build_tas_ReplaceServerCertificateAssignment_rly, "<tas:ReplaceServerCertificateAssignmentResponse")
ONVIF_EMPTY_RLY(build_tas_SetClientAuthenticationRequired_rly, "<tas:SetClientAuthenticationRequiredResponse")
ONVIF_EMPTY_RLY(build_tas_SetCnMapsToUser_rly, "<tas:SetCnMapsToUserResponse")
ONVIF_EMPTY_RLY(build_tas_AddCertPathValidationPolicyAssignment_rly, "<tas:AddCertPathValidationPolicyAssignmentResponse")
ONVIF_EMPTY_RLY(build_tas_RemoveCertPathValidationPolicyAssignment_rly,
                "<tas:RemoveCertPathValidationPolicyAssignmentResponse")
ONVIF_EMPTY_RLY(build_tas_ReplaceCertPathValidationPolicyAssignment_rly,
                "<tas:ReplaceCertPathValidationPolicyAssignmentResponse")
ONVIF_EMPTY_RLY(build_tas_SetEnabledTLSVersions_rly, "<tas:SetEnabledTLSVersionsResponse")
ONVIF_EMPTY_RLY(build_tas_DeletePassphrase_rly, "<tas:DeletePassphraseResponse")

/*************************************************************************
 * Readers. Lists are cut at their capacity; a passphrase that does not fit
 * its field is refused.
 *************************************************************************/

typedef onvif_DNAttributeTypeAndValue DNA;
// Table for onvif_read_fields: each row ties an element name to a member, and F_END must stay last
// because it closes the table. F_TEXT rows name no flag bit, so this table does not record whether
// Type or Value was present.
static const onvif_field g_dna_fields[] = {
    F_TEXT(DNA, "Type", Type),
    F_TEXT(DNA, "Value", Value),
    F_END};

int parse_tas_DNAttributeTypeAndValue(XML_NODE *p_node, onvif_DNAttributeTypeAndValue *p_req)
{
    return onvif_read_fields(p_node, p_req, g_dna_fields);
}

// The name lists of a distinguished name, in reading order.
#define DN_LIST(m) {#m, offsetof(onvif_DistinguishedName, size##m), offsetof(onvif_DistinguishedName, m), \
                    (int)sizeof(((onvif_DistinguishedName *)0)->m[0])}
// Describes each list by byte offsets so that one loop can read all of them. DN_LIST(Country)
// yields the name "Country", the offsets of sizeCountry and Country, and the size of one Country
// entry. A new list therefore needs a member with the element's exact name and an int count called
// size plus that name.
static const struct {
    const char *name;
    size_t count_off;
    size_t off;
    int size;
} k_dn_lists[] = {
    DN_LIST(Country), DN_LIST(Organization), DN_LIST(OrganizationalUnit), DN_LIST(DistinguishedNameQualifier),
    DN_LIST(StateOrProvinceName), DN_LIST(CommonName), DN_LIST(SerialNumber), DN_LIST(Locality), DN_LIST(Title),
    DN_LIST(Surname), DN_LIST(GivenName), DN_LIST(Initials), DN_LIST(Pseudonym), DN_LIST(GenerationQualifier),
};

// Fills the name from three sources: the simple lists, the generic and multi-valued attributes,
// and the domain components under anyAttribute. A null node leaves the record untouched and still
// returns 0, which lets callers pass the result of a failed lookup straight in.
int parse_tas_DistinguishedName(XML_NODE *p_node, onvif_DistinguishedName *p_req)
{
    if (!p_node)
        return 0;
    // The count is overwritten on each pass, so a name that is missing resets its list. The 4
    // applies to all lists, so every array in the table must have at least four entries.
    for (const auto &l : k_dn_lists)
        *(int *)((char *)p_req + l.count_off) = rd_text_list(p_node, l.name, (char *)p_req + l.off, l.size, 4);
    // Unlike the lists above, these counts go on from their present value, so the record must
    // arrive zeroed. The slot is taken before it is parsed, and elements after the fourth are
    // ignored.
    for (XML_NODE *n = xml_node_get(p_node, "GenericAttribute"); n && p_req->sizeGenericAttribute < 4;
         n = xml_node_next_same(n))
        parse_tas_DNAttributeTypeAndValue(n, &p_req->GenericAttribute[p_req->sizeGenericAttribute++]);
    // Two levels, each with its own limit: up to four RDNs, and up to eight attributes in each.
    // With ten Attribute elements in one RDN, the first eight are kept, sizeAttribute ends at 8,
    // and the outer loop goes on to the next RDN.
    for (XML_NODE *n = xml_node_get(p_node, "MultiValuedRDN"); n && p_req->sizeMultiValuedRDN < 4; n = xml_node_next_same(n)) {
        auto *rdn = &p_req->MultiValuedRDN[p_req->sizeMultiValuedRDN++];
        for (XML_NODE *a = xml_node_get(n, "Attribute"); a && rdn->sizeAttribute < 8; a = xml_node_next_same(a))
            parse_tas_DNAttributeTypeAndValue(a, &rdn->Attribute[rdn->sizeAttribute++]);
    }
    XML_NODE *any = xml_node_get(p_node, "anyAttribute");
    if (any) {
        // The bit records that the anyAttribute element was there, not that it held anything, so
        // it can be set while sizeDomainComponent is 0.
        p_req->flags |= 0x1;
        // The entry size 32 and the capacity 4 are written out here and must follow the
        // declaration of DomainComponent.
        p_req->sizeDomainComponent = rd_text_list(any, "DomainComponent", p_req->DomainComponent[0], 32, 4);
    }
    return 0;
}

// The algorithm name is copied into a fixed field, but parameters goes to heap text, so a filled
// record must be passed to onvif_free_AlgorithmIdentifier.
int parse_tas_AlgorithmIdentifier(XML_NODE *p_node, onvif_AlgorithmIdentifier *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "algorithm", p_req->algorithm, sizeof(p_req->algorithm));
    rd_heap_text(p_node, "parameters", &p_req->parameters);
    return 0;
}

// Reads the form that build_tas_CertificationPath writes, with the CertificateID elements directly
// under the node. The 64 and 10 must match the CertificateID array.
int parse_tas_CertificationPath(XML_NODE *p_node, onvif_CertificationPath *p_req)
{
    if (!p_node)
        return 0;
    p_req->sizeCertificateID = rd_text_list(p_node, "CertificateID", p_req->CertificateID[0], 64, 10);
    if (rd_text(p_node, "Alias", p_req->Alias, sizeof(p_req->Alias)))
        p_req->flags |= 0x1;
    return 0;
}

// Fills the same record as parse_tas_CertificationPath, but in the creation request the
// identifiers sit one level deeper, inside CertificateIDs. The two are not interchangeable: the
// other parser would look for CertificateID at the wrong level.
int parse_tas_CreateCertificationPath(XML_NODE *p_node, onvif_CertificationPath *p_req)
{
    if (!p_node)
        return 0;
    p_req->sizeCertificateID =
        rd_text_list(xml_node_get(p_node, "CertificateIDs"), "CertificateID", p_req->CertificateID[0], 64, 10);
    // The bit is only ever set here, never cleared, so a record that is reused keeps an old 0x1
    // when the new request has no Alias.
    if (rd_text(p_node, "Alias", p_req->Alias, sizeof(p_req->Alias)))
        p_req->flags |= 0x1;
    return 0;
}

typedef onvif_CertPathValidationParameters CPVP;
static const onvif_field g_cpvp_fields[] = {
    F_BOOL(CPVP, "RequireTLSWWWClientAuthExtendedKeyUsage", RequireTLSWWWClientAuthExtendedKeyUsage),
    F_BOOL(CPVP, "UseDeltaCRLs", UseDeltaCRLs),
    F_END};

// The node may be null, because read_policy_body passes on its lookup of Parameters unchecked; the
// null goes straight to onvif_read_fields.
int parse_tas_CertPathValidationParameters(XML_NODE *p_node, onvif_CertPathValidationParameters *p_req)
{
    return onvif_read_fields(p_node, p_req, g_cpvp_fields);
}

// Alias, Parameters and the trust anchors shared by the policy and its
// creation request.
static void read_policy_body(XML_NODE *p_node, onvif_record_flags *flags, char *alias, int alias_size,
                             onvif_CertPathValidationParameters *params, int *count, char (*anchors)[64])
{
    // The size comes in as a parameter because alias is a plain pointer here, and sizeof would
    // give the size of the pointer instead of the field.
    if (rd_text(p_node, "Alias", alias, alias_size))
        *flags |= 0x1;
    parse_tas_CertPathValidationParameters(xml_node_get(p_node, "Parameters"), params);
    *count = 0;
    // The count was set to 0 just before, so anchors replace older ones instead of adding to them.
    // A TrustAnchor takes a slot whether or not it contains a CertificateID, and those after the
    // fourth are dropped.
    for (XML_NODE *n = xml_node_get(p_node, "TrustAnchor"); n && *count < 4; n = xml_node_next_same(n))
        rd_text(n, "CertificateID", anchors[(*count)++], 64);
}

// Reads the stored form of a policy, which already has its ID; everything else is left to
// read_policy_body.
int parse_tas_CertPathValidationPolicy(XML_NODE *p_node, onvif_CertPathValidationPolicy *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "CertPathValidationPolicyID", p_req->CertPathValidationPolicyID,
            sizeof(p_req->CertPathValidationPolicyID));
    read_policy_body(p_node, &p_req->flags, p_req->Alias, sizeof(p_req->Alias), &p_req->Parameters,
                     &p_req->sizeTrustAnchor, p_req->TrustAnchor);
    return 0;
}

// The creation request carries no ID; the policy's ID goes back to the client in the reply of
// build_tas_CreateCertPathValidationPolicy_rly.
int parse_tas_CreateCertPathValidationPolicy(XML_NODE *p_node, onvif_CreateCertPathValidationPolicy *p_req)
{
    if (!p_node)
        return 0;
    read_policy_body(p_node, &p_req->flags, p_req->Alias, sizeof(p_req->Alias), &p_req->Parameters,
                     &p_req->sizeTrustAnchor, p_req->TrustAnchor);
    return 0;
}

// Counterpart of build_tas_KeyAttribute, with the same bits: 0x1 says that Alias is present, while
// 0x2, 0x4 and 0x8 are themselves the boolean values.
int parse_tas_KeyAttribute(XML_NODE *p_node, onvif_KeyAttribute *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "KeyID", p_req->KeyID, sizeof(p_req->KeyID));
    if (rd_text(p_node, "Alias", p_req->Alias, sizeof(p_req->Alias)))
        p_req->flags |= 0x1;
    rd_text(p_node, "KeyStatus", p_req->KeyStatus, sizeof(p_req->KeyStatus));
    static const struct { const char *name; uint32_t bit; } k_flags[] = {
        {"hasPrivateKey", 0x2}, {"externallyGenerated", 0x4}, {"securelyStored", 0x8}};
    // Three outcomes per element: if rd_bool reads nothing the bit keeps its value, true sets it,
    // and false clears it. For example, flags 0x6 with hasPrivateKey false becomes 0x4, and
    // externallyGenerated is not disturbed.
    for (const auto &f : k_flags) {
        int v = 0;
        if (!rd_bool(p_node, f.name, &v))
            continue;
        if (v)
            p_req->flags |= f.bit;
        else
            p_req->flags &= ~f.bit;
    }
    return 0;
}

int parse_tas_X509Certificate(XML_NODE *p_node, onvif_X509Certificate *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "CertificateID", p_req->CertificateID, sizeof(p_req->CertificateID));
    rd_text(p_node, "KeyID", p_req->KeyID, sizeof(p_req->KeyID));
    if (rd_text(p_node, "Alias", p_req->Alias, sizeof(p_req->Alias)))
        p_req->flags |= 0x1;
    // The content goes through rd_heap_text instead of into a fixed field, so whoever owns the
    // record has to release it later.
    rd_heap_text(p_node, "CertificateContent", &p_req->CertificateContent);
    return 0;
}

int parse_tas_UploadKeyPairInPKCS8(XML_NODE *p_node, onvif_UploadKeyPairInPKCS8 *p_req)
{
    if (!p_node)
        return 0;
    // The passphrase is checked before anything is taken, so a refusal
    // leaves nothing to free.
    int r = rd_secret(p_node, "EncryptionPassphrase", p_req->EncryptionPassphrase,
                      sizeof(p_req->EncryptionPassphrase));
    // rd_secret has three results: negative refuses the request, zero means that no passphrase was
    // sent, and positive means it was stored, which bit 0x4 records.
    if (r < 0)
        return ONVIF_ERR_InvalidArgVal;
    if (r > 0)
        p_req->flags |= 0x4;
    rd_heap_text(p_node, "KeyPair", &p_req->KeyPair);
    if (rd_text(p_node, "Alias", p_req->Alias, sizeof(p_req->Alias)))
        p_req->flags |= 0x1;
    // The ID of a stored passphrase has its own bit, apart from the literal passphrase, so flags
    // can hold both 0x2 and 0x4. This parser does not choose between them.
    if (rd_text(p_node, "EncryptionPassphraseID", p_req->EncryptionPassphraseID,
                sizeof(p_req->EncryptionPassphraseID)))
        p_req->flags |= 0x2;
    return 0;
}

// Collects the subject, validity dates, signature algorithm and extensions. The algorithm
// parameters and the extension values are heap text, so a filled record must be given to
// onvif_free_CreateSelfSignedCertificate.
int parse_tas_CreateSelfSignedCertificate(XML_NODE *p_node, onvif_CreateSelfSignedCertificate *p_req)
{
    if (!p_node)
        return 0;
    if (rd_int(p_node, "X509Version", &p_req->X509Version))
        p_req->flags |= 0x1;
    // Subject may be missing: the lookup then gives null, and the callee returns without touching
    // the record.
    parse_tas_DistinguishedName(xml_node_get(p_node, "Subject"), &p_req->Subject);
    rd_text(p_node, "KeyID", p_req->KeyID, sizeof(p_req->KeyID));
    if (rd_text(p_node, "Alias", p_req->Alias, sizeof(p_req->Alias)))
        p_req->flags |= 0x2;
    // Each row pairs a date element with the offset of its member and its presence bit. Both
    // members must be int64_t, because the loop writes through a pointer of that type.
    static const struct { const char *name; size_t off; uint32_t bit; } k_dates[] = {
        {"notValidBefore", offsetof(onvif_CreateSelfSignedCertificate, notValidBefore), 0x4},
        {"notValidAfter", offsetof(onvif_CreateSelfSignedCertificate, notValidAfter), 0x8}};
    // A missing date leaves its bit alone, a readable one sets it, and an unreadable one clears it
    // without failing the request. Code that uses the record must therefore test 0x4 and 0x8
    // before it uses the dates.
    for (const auto &d : k_dates) {
        const char *t = xml_path_text(p_node, d.name);
        if (!t)
            continue;
        if (parse_xs_dateTime(t, (int64_t *)((char *)p_req + d.off)))
            p_req->flags |= d.bit;
        else
            p_req->flags &= ~d.bit;
    }
    parse_tas_AlgorithmIdentifier(xml_node_get(p_node, "SignatureAlgorithm"), &p_req->SignatureAlgorithm);
    // The limit of 4 is also the number of slots that onvif_free_CreateSelfSignedCertificate
    // releases; raising only this one would leak extension values. Counting starts from the
    // present sizeExtension, so the record must be zeroed first.
    for (XML_NODE *n = xml_node_get(p_node, "Extension"); n && p_req->sizeExtension < 4; n = xml_node_next_same(n)) {
        onvif_X509v3Extension *e = &p_req->Extension[p_req->sizeExtension++];
        rd_text(n, "extnOID", e->extnOID, sizeof(e->extnOID));
        rd_bool(n, "critical", &e->critical);
        rd_heap_text(n, "extnValue", &e->extnValue);
    }
    return 0;
}

typedef onvif_UploadCertificate UC;
// FB_ rows also name a flags member and a bit. PrivateKeyRequired has both a member of its own and
// bit 0x4, so its value and its bit are separate, unlike the booleans of a key attribute.
static const onvif_field g_uc_fields[] = {
    FB_TEXT(UC, "Alias", Alias, flags, 0x1),
    FB_TEXT(UC, "KeyAlias", KeyAlias, flags, 0x2),
    FB_BOOL(UC, "PrivateKeyRequired", PrivateKeyRequired, flags, 0x4),
    F_END};

// The certificate is heap text and has no row in the table, so it is read by hand before the table
// handles the rest. The result is whatever onvif_read_fields returns.
int parse_tas_UploadCertificate(XML_NODE *p_node, onvif_UploadCertificate *p_req)
{
    if (!p_node)
        return 0;
    rd_heap_text(p_node, "Certificate", &p_req->Certificate);
    return onvif_read_fields(p_node, p_req, g_uc_fields);
}

typedef onvif_UploadCertificateWithPrivateKeyInPKCS12 UP12;
// The rows use bits 0x1 to 0x10. The parser below sets 0x20 itself for the passphrase, so a new
// row needs a bit beyond that.
static const onvif_field g_up12_fields[] = {
    FB_TEXT(UP12, "CertificationPathAlias", CertificationPathAlias, flags, 0x1),
    FB_TEXT(UP12, "KeyAlias", KeyAlias, flags, 0x2),
    FB_BOOL(UP12, "IgnoreAdditionalCertificates", IgnoreAdditionalCertificates, flags, 0x4),
    FB_TEXT(UP12, "IntegrityPassphraseID", IntegrityPassphraseID, flags, 0x8),
    FB_TEXT(UP12, "EncryptionPassphraseID", EncryptionPassphraseID, flags, 0x10),
    F_END};

int parse_tas_UploadCertificateWithPrivateKeyInPKCS12(XML_NODE *p_node, onvif_UploadCertificateWithPrivateKeyInPKCS12 *p_req)
{
    if (!p_node)
        return 0;
    // The passphrase comes first, as in parse_tas_UploadKeyPairInPKCS8, so that a refusal returns
    // before CertWithPrivateKey has been put on the heap. Moving the heap read above this check
    // would leave the caller with text to free after an error.
    int r = rd_secret(p_node, "Passphrase", p_req->Passphrase, sizeof(p_req->Passphrase));
    if (r < 0)
        return ONVIF_ERR_InvalidArgVal;
    // Set by hand because the passphrase is not in the field table. A request with a passphrase
    // and a KeyAlias should end with 0x20 and 0x2 set, that is 0x22, if the record started at
    // zero.
    if (r > 0)
        p_req->flags |= 0x20;
    rd_heap_text(p_node, "CertWithPrivateKey", &p_req->CertWithPrivateKey);
    return onvif_read_fields(p_node, p_req, g_up12_fields);
}
