// Verifying CAdES signatures: the signature and its signing-certificate attribute (BES), the
// signature time stamp (T), and for X Long Type 1 the references against the values, the CAdES-C
// time stamp, the chain from the certificate values and the revocation values at the time of the
// signature time stamp. The first failing check gives the status.
#include "platform/cades/cades_internal.h"

#include "platform/capi/asn1_der.h"
#include "platform/cplib/service_exchange.h"
#include "platform/win/filetime.h"

#include <openssl/err.h>
#include <openssl/ess.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace velmora::cades {

namespace der = ::capi::der;

namespace {

struct Status {
    DWORD value;
};
[[noreturn]] void Stop(DWORD status)
{
    throw Status{status};
}

Bytes Whole(const der::Element& e)
{
    return Bytes(e.begin, e.begin + e.size);
}

// The hash an OtherHash names: SHA-1 for the bare OCTET STRING, else its algorithm.
struct NamedHash {
    const EVP_MD* md;
    Bytes value;
};

NamedHash ReadOtherHash(const der::Element& e)
{
    if (e.IsForm(der::kOctetString))
        return {EVP_sha1(), der::StringOctets(e)};
    der::Reader r = der::EnterSequence(e);
    der::Reader algorithm = der::EnterSequence(r.Next());
    const std::string oid = der::OidText(algorithm.Expect(der::kOid));
    return {DigestOf(oid), der::StringOctets(r.Next())};
}

bool MatchesOne(const NamedHash& hash, const std::vector<Bytes>& values)
{
    for (const Bytes& v : values)
        if (Digest(hash.md, v) == hash.value)
            return true;
    return false;
}

} // namespace

// SEQUENCE OF anything: the DER of each element.
std::vector<Bytes> Elements(const Bytes& sequence)
{
    std::vector<Bytes> out;
    der::Reader r = der::EnterSequence(der::ParseTop(sequence.data(), sequence.size(), der::kSequence));
    while (!r.AtEnd())
        out.push_back(Whole(r.Next()));
    return out;
}

RevocationValues ReadRevocationValues(const Bytes& value)
{
    RevocationValues out;
    der::Reader r = der::EnterSequence(der::ParseTop(value.data(), value.size(), der::kSequence));
    while (!r.AtEnd()) {
        const der::Element tagged = r.Next();
        der::Reader inner(tagged);
        const Bytes list = Whole(inner.Next());
        if (tagged.Is(der::ContextTag(0, true)))
            out.crls = Elements(list);
        else if (tagged.Is(der::ContextTag(1, true)))
            out.ocsps = Elements(list);
    }
    return out;
}

namespace {

// Every reference must name a value: certificates by their hash, CRLs and OCSP responses likewise.
bool ReferencesMatch(const Bytes& certificateRefs, const Bytes& revocationRefs, const std::vector<Bytes>& certificates,
                     const RevocationValues& revocation)
{
    for (const Bytes& ref : Elements(certificateRefs)) {
        der::Reader r = der::EnterSequence(der::ParseTop(ref.data(), ref.size(), der::kSequence));
        if (!MatchesOne(ReadOtherHash(r.Next()), certificates))
            return false;
    }
    for (const Bytes& ref : Elements(revocationRefs)) {
        der::Reader r = der::EnterSequence(der::ParseTop(ref.data(), ref.size(), der::kSequence));
        while (!r.AtEnd()) {
            const der::Element tagged = r.Next();
            der::Reader listId = der::EnterSequence(der::Reader(tagged).Next());
            der::Reader ids = der::EnterSequence(listId.Next());
            while (!ids.AtEnd()) {
                der::Reader id = der::EnterSequence(ids.Next());
                if (tagged.Is(der::ContextTag(0, true))) {
                    if (!MatchesOne(ReadOtherHash(id.Next()), revocation.crls))
                        return false;
                } else if (tagged.Is(der::ContextTag(1, true))) {
                    id.Next(); // OcspIdentifier
                    if (!id.AtEnd() && !MatchesOne(ReadOtherHash(id.Next()), revocation.ocsps))
                        return false;
                }
            }
        }
    }
    return true;
}

std::vector<ossl::X509Ptr> Parsed(const std::vector<Bytes>& certificates)
{
    std::vector<ossl::X509Ptr> out;
    for (const Bytes& der : certificates)
        if (X509* c = ParseCertificate(der))
            out.emplace_back(c);
    return out;
}

// The chain of the signer from the given certificates to the user's "Root" store, at a time.
std::vector<ossl::X509Ptr> ChainAt(X509* signer, const std::vector<ossl::X509Ptr>& certificates, std::time_t when)
{
    ossl::X509StackPtr stack = velmora::pkiclient::ToStack(certificates);
    ossl::X509StorePtr roots = velmora::pkiclient::RootTrustStore();
    ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    std::vector<ossl::X509Ptr> chain;
    if (!ctx || X509_STORE_CTX_init(ctx.get(), roots.get(), signer, stack.get()) != 1)
        return chain;
    X509_STORE_CTX_set_time(ctx.get(), 0, when);
    if (X509_verify_cert(ctx.get()) == 1) {
        STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(ctx.get());
        for (int i = 0; built && i < sk_X509_num(built); ++i)
            chain.emplace_back(sk_X509_value(built, i));
        sk_X509_free(built);
    }
    ERR_clear_error();
    return chain;
}

enum class Revocation { Unknown, Good, Revoked };

std::time_t TimeOf(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return 0;
    return timegm(&tm);
}

// The status of one certificate by the revocation values: revoked when a CRL of its issuer or an
// OCSP response says so before the given time.
Revocation StatusByValues(X509* certificate, X509* issuer, const RevocationValues& values,
                          const std::vector<ossl::X509Ptr>& certificates, std::time_t when)
{
    Revocation result = Revocation::Unknown;
    for (const Bytes& der : values.crls) {
        const unsigned char* p = der.data();
        ossl::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
        if (!crl || X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(certificate)) != 0 ||
            X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) != 1)
            continue;
        X509_REVOKED* revoked = nullptr;
        if (X509_CRL_get0_by_cert(crl.get(), &revoked, certificate) == 1 &&
            TimeOf(X509_REVOKED_get0_revocationDate(revoked)) <= when)
            return Revocation::Revoked;
        result = Revocation::Good;
    }
    ossl::X509StackPtr stack = velmora::pkiclient::ToStack(certificates);
    ossl::X509StorePtr roots = velmora::pkiclient::RootTrustStore();
    for (const Bytes& der : values.ocsps) {
        const unsigned char* p = der.data();
        ossl::Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(der.size())));
        if (!basic || OCSP_basic_verify(basic.get(), stack.get(), roots.get(), 0) != 1)
            continue;
        for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
            ossl::Owned<OCSP_CERTID, OCSP_CERTID_free> id(OCSP_cert_to_id(md, certificate, issuer));
            int status = -1;
            int reason = 0;
            ASN1_GENERALIZEDTIME* revokedAt = nullptr;
            ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
            ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
            if (!id || OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate) != 1)
                continue;
            if (status == V_OCSP_CERTSTATUS_REVOKED && TimeOf(revokedAt) <= when)
                return Revocation::Revoked;
            if (status == V_OCSP_CERTSTATUS_GOOD || status == V_OCSP_CERTSTATUS_REVOKED)
                result = Revocation::Good;
        }
    }
    ERR_clear_error();
    return result;
}

FILETIME* NewFileTime(std::time_t when)
{
    auto* time = static_cast<FILETIME*>(std::malloc(sizeof(FILETIME)));
    if (!time)
        throw std::bad_alloc();
    *time = velmora::win::UnixToFileTime(when);
    return time;
}

bool MatchesSigningCertificate(CMS_SignerInfo* si, X509* certificate)
{
    ossl::X509StackPtr chain(sk_X509_new_null());
    if (!chain || X509_up_ref(certificate) != 1)
        return false;
    sk_X509_push(chain.get(), certificate);
    ossl::Owned<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free> v1;
    ossl::Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> v2;
    auto read = [&](const char* oid) -> const ASN1_STRING* {
        ossl::Asn1ObjectPtr object(OBJ_txt2obj(oid, 1));
        const int loc = CMS_signed_get_attr_by_OBJ(si, object.get(), -1);
        const ASN1_TYPE* t = loc >= 0 ? X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, loc), 0) : nullptr;
        return t && t->type == V_ASN1_SEQUENCE ? t->value.sequence : nullptr;
    };
    if (const ASN1_STRING* s = read(szOID_SIGNING_CERTIFICATE_V2)) {
        const unsigned char* p = ASN1_STRING_get0_data(s);
        v2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(s)));
    }
    if (const ASN1_STRING* s = read(szOID_SIGNING_CERTIFICATE)) {
        const unsigned char* p = ASN1_STRING_get0_data(s);
        v1.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, ASN1_STRING_length(s)));
    }
    const bool ok = (v1 || v2) && OSSL_ESS_check_signing_certs(v1.get(), v2.get(), chain.get(), 1) > 0;
    ERR_clear_error();
    return ok;
}

bool HasAny(CMS_SignerInfo* si, std::initializer_list<const char*> oids)
{
    for (const char* oid : oids)
        if (!UnsignedValues(si, oid).empty())
            return true;
    return false;
}

Bytes First(CMS_SignerInfo* si, const char* oid)
{
    std::vector<Bytes> values = UnsignedValues(si, oid);
    if (values.empty())
        Stop(CADES_VERIFY_INVALID_REFS_AND_VALUES);
    return values.front();
}

} // namespace

void VerifySignerWith(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_VERIFICATION_PARA* para,
                      const std::function<bool(X509*)>& signatureValid, CADES_VERIFICATION_INFO& info)
{
    try {
        // The signer's certificate: among the certificate values, the message's certificates and
        // the caller's store.
        std::vector<ossl::X509Ptr> candidates;
        for (const Bytes& value : UnsignedValues(si, szOID_CERT_VALUES))
            for (ossl::X509Ptr& c : Parsed(Elements(value)))
                candidates.push_back(std::move(c));
        if (cms)
            for (ossl::X509Ptr& c : MessageCertificates(cms))
                candidates.push_back(std::move(c));
        if (para && para->hStore)
            for (ossl::X509Ptr& c : velmora::pkiclient::StoreCertificates(para->hStore))
                candidates.push_back(std::move(c));
        auto find = [&]() -> X509* {
            for (const ossl::X509Ptr& c : candidates)
                if (CMS_SignerInfo_cert_cmp(si, c.get()) == 0)
                    return c.get();
            return nullptr;
        };
        X509* signer = find();
        if (!signer) {
            // A countersignature read alone names a certificate the user's stores may hold.
            for (const wchar_t* store : {L"My", L"AddressBook", L"CA"})
                for (ossl::X509Ptr& c : velmora::pkiclient::SystemStoreCertificates(store))
                    candidates.push_back(std::move(c));
            signer = find();
        }
        if (!signer)
            Stop(CADES_VERIFY_SIGNER_NOT_FOUND);
        info.pSignerCert = velmora::pkiclient::ToContext(signer);

        if (CMS_signed_get_attr_count(si) <= 0 || !signatureValid(signer))
            Stop(CADES_VERIFY_BAD_SIGNATURE);
        if (!MatchesSigningCertificate(si, signer))
            Stop(CADES_VERIFY_SIGNER_NOT_FOUND);
        info.dwCadesType = CADES_BES;

        const DWORD asked = para ? para->dwCadesType : CADES_DEFAULT;
        const bool longForm = asked == CADES_X_LONG_TYPE_1 ||
                              (asked == CADES_DEFAULT &&
                               HasAny(si, {szOID_COMPLETE_CERT_REFS, szOID_COMPLETE_REVOCATION_REFS, szOID_CERT_VALUES,
                                           szOID_REVOCATION_VALUES, szOID_CADES_C_TIME_STAMP}));
        const std::vector<Bytes> stamps = UnsignedValues(si, szOID_SIGNATURE_TIME_STAMP);
        if (asked == CADES_BES || (asked == CADES_DEFAULT && !longForm && stamps.empty()))
            return;

        // The signature time stamp, over the signature value.
        const Bytes signatureValue = SignatureValue(si);
        std::time_t stampTime = 0;
        bool stamped = false;
        for (const Bytes& token : stamps)
            if (CheckTimeStamp(token, signatureValue, &stampTime)) {
                stamped = true;
                break;
            }
        if (!stamped)
            Stop(CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP);
        info.pSignatureTimeStampTime = NewFileTime(stampTime);
        info.dwCadesType = CADES_T;
        if (!longForm)
            return;

        // X Long Type 1: the four attributes, the references against the values.
        const Bytes certificateRefs = First(si, szOID_COMPLETE_CERT_REFS);
        const Bytes revocationRefs = First(si, szOID_COMPLETE_REVOCATION_REFS);
        std::vector<Bytes> certificateValues;
        RevocationValues revocationValues;
        try {
            certificateValues = Elements(First(si, szOID_CERT_VALUES));
            revocationValues = ReadRevocationValues(First(si, szOID_REVOCATION_VALUES));
        } catch (const der::Failure&) {
            Stop(CADES_VERIFY_INVALID_REFS_AND_VALUES);
        }
        try {
            if (!ReferencesMatch(certificateRefs, revocationRefs, certificateValues, revocationValues))
                Stop(CADES_VERIFY_REFS_AND_VALUES_NO_MATCH);
        } catch (const der::Failure&) {
            Stop(CADES_VERIFY_INVALID_REFS_AND_VALUES);
        } catch (const Failure&) {
            Stop(CADES_VERIFY_INVALID_REFS_AND_VALUES); // an unknown hash algorithm
        }

        // The CAdES-C time stamp over the signature value, the time stamps and the references.
        Bytes input = signatureValue;
        for (const char* oid : {szOID_SIGNATURE_TIME_STAMP, szOID_COMPLETE_CERT_REFS, szOID_COMPLETE_REVOCATION_REFS}) {
            const Bytes attribute = UnsignedAttributes(si, oid);
            input.insert(input.end(), attribute.begin(), attribute.end());
        }
        std::time_t cadesCTime = 0;
        bool cadesC = false;
        for (const Bytes& token : UnsignedValues(si, szOID_CADES_C_TIME_STAMP))
            if (CheckTimeStamp(token, input, &cadesCTime)) {
                cadesC = true;
                break;
            }
        if (!cadesC)
            Stop(CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP);
        info.pCadesCTimeStampTime = NewFileTime(cadesCTime);

        // The chain from the values, and each certificate's status by the revocation values, as
        // they stood when the signature was stamped.
        std::vector<ossl::X509Ptr> certificates = Parsed(certificateValues);
        std::vector<ossl::X509Ptr> chain = ChainAt(signer, certificates, stampTime);
        if (chain.empty())
            Stop(CADES_VERIFY_NO_CHAIN);
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            const Revocation r = StatusByValues(chain[i].get(), chain[i + 1].get(), revocationValues, certificates, stampTime);
            if (r == Revocation::Revoked)
                Stop(i == 0 ? CADES_VERIFY_END_CERT_REVOCATION : CADES_VERIFY_CHAIN_CERT_REVOCATION);
            if (r == Revocation::Unknown)
                Stop(CADES_VERIFY_INVALID_REFS_AND_VALUES);
        }
        info.dwCadesType = CADES_X_LONG_TYPE_1;
        info.dwStatus = CADES_VERIFY_SUCCESS;
    } catch (const Status& s) {
        info.dwStatus = s.value;
    }
}

void VerifySigner(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_VERIFICATION_PARA* para,
                  CADES_VERIFICATION_INFO& info)
{
    if (para && para->dwSize < sizeof(CADES_VERIFICATION_PARA))
        Fail(kInvalidArg);
    // The content's digest: the caller's, else the digest of the content the message carries.
    Bytes expected;
    if (para && para->pDetachedHash) {
        expected.assign(para->pDetachedHash->pbData, para->pDetachedHash->pbData + para->pDetachedHash->cbData);
    } else {
        ASN1_OCTET_STRING** content = CMS_get0_content(cms);
        if (!content || !*content)
            Fail(kInvalidParameter); // a detached signature is checked against its content's digest
        expected = Digest(DigestOf(DigestOid(si)), ASN1_STRING_get0_data(*content),
                          static_cast<std::size_t>(ASN1_STRING_length(*content)));
    }
    VerifySignerWith(cms, si, para, [&](X509* signer) {
        CMS_SignerInfo_set1_signer_cert(si, signer);
        const int loc = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
        const ASN1_TYPE* digest = loc >= 0 ? X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, loc), 0) : nullptr;
        const bool ok = CMS_SignerInfo_verify(si) == 1 && digest && digest->type == V_ASN1_OCTET_STRING &&
                        Bytes(ASN1_STRING_get0_data(digest->value.octet_string),
                              ASN1_STRING_get0_data(digest->value.octet_string) +
                                  ASN1_STRING_length(digest->value.octet_string)) == expected;
        ERR_clear_error();
        return ok;
    }, info);
}

} // namespace velmora::cades
