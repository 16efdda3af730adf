#include "core/openssl/tavi_X509Cert.h"

#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "core/openssl/tavi_OpenSSLThrow.h"

#include <openssl/bn.h>

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {

constexpr int kInvalidHandleState = 1609;
constexpr int kInvalidParameter = 87;

// Lends the signing key to an empty public-key holder for the length of a Sign call.
class LentKey {
public:
    LentKey(RCIPtr<CEvpPKey>& holder, CEvpPKey& key) : m_holder(holder), m_lent(holder.IsNull())
    {
        if (m_lent)
            m_holder.Replace(new CEvpPKey(key.Get(), false));
    }
    ~LentKey()
    {
        if (m_lent)
            delete m_holder.Replace(nullptr);  // the borrowing wrapper; the key itself is not freed
    }
    LentKey(const LentKey&) = delete;
    LentKey& operator=(const LentKey&) = delete;

private:
    RCIPtr<CEvpPKey>& m_holder;
    bool m_lent;
};

ASN1_TIME* TimeOf(const CDateTime& when)
{
    return COpenSSLUtils::MakeUTCTime(when.GetTimeT());
}

} // namespace

// ---- CX509Req ---------------------------------------------------------------------------------

void CX509Req::Reset(bool create)
{
    X509_REQ_free(m_pReq);
    m_pReq = nullptr;
    if (create) {
        m_pReq = X509_REQ_new();
        if (m_pReq == nullptr)
            TAVI_THROW_OPENSSL(CX509Req);
    }
}

CX509Req& CX509Req::Build()
{
    Reset(true);
    if (X509_REQ_set_version(m_pReq, m_nVersion) == 0)
        TAVI_THROW_OPENSSL(CX509Req);
    if (X509_REQ_set_subject_name(m_pReq, m_subject.Build().Get()) == 0)
        TAVI_THROW_OPENSSL(CX509Req);
    if (X509_REQ_set_pubkey(m_pReq, m_pubKey->Get()) == 0)
        TAVI_THROW_OPENSSL(CX509Req);
    if (X509_REQ_add_extensions(m_pReq, m_extensions.BuildStack().GetStack()) == 0)
        TAVI_THROW_OPENSSL(CX509Req);
    return *this;
}

void CX509Req::Sign(CEvpPKey& key)
{
    RCIPtr<CEvpMD> digest = key.GetDefaultDigest();
    LentKey lent(m_pubKey, key);
    Build();
    if (X509_REQ_sign(m_pReq, key.Get(), digest->GetMD()) == 0)
        TAVI_THROW_OPENSSL(CX509Req);
}

CBlob CX509Req::Encode() const
{
    CBlob der;
    if (!detail::EncodeDer(i2d_X509_REQ, static_cast<const X509_REQ*>(m_pReq), der))
        TAVI_THROW_OPENSSL(CX509Req);
    return der;
}

// ---- CX509Cert --------------------------------------------------------------------------------

CX509Cert::CX509Cert(const CX509Cert& other)
{
    *this = other;
}

CX509Cert& CX509Cert::operator=(const CX509Cert& other)
{
    if (this == &other)
        return *this;
    Clear();
    if (other.m_pCert != nullptr)
        Decode(other.Encode());
    m_nVersion = other.m_nVersion;
    m_issuer.SetEntries(other.m_issuer.GetEntries());
    m_subject.SetEntries(other.m_subject.GetEntries());
    m_notBefore = other.m_notBefore;
    m_notAfter = other.m_notAfter;
    m_pubKey = other.m_pubKey;
    m_extensions = other.m_extensions;
    return *this;
}

CX509Cert::~CX509Cert()
{
    Reset(false);
}

CBlob CX509Cert::Encode() const
{
    CBlob der;
    if (!detail::EncodeDer(i2d_X509, static_cast<const X509*>(m_pCert), der))
        TAVI_THROW_OPENSSL(CX509Cert);
    return der;
}

void CX509Cert::Decode(const CBlob& der)
{
    Clear();
    const unsigned char* p = der.GetData();
    m_pCert = d2i_X509(nullptr, &p, static_cast<long>(der.GetSize()));
    if (m_pCert == nullptr)
        TAVI_THROW_OPENSSL(CX509Cert);
}

void CX509Cert::Clear()
{
    Reset(false);
    m_nVersion = 0;
    m_issuer.SetEntries({});
    m_subject.SetEntries({});
    m_notBefore = CDateTime();
    m_notAfter = CDateTime();
    m_pubKey = RCIPtr<CEvpPKey>();
    m_extensions.clear();
}

X509* CX509Cert::Attach(X509* cert, bool duplicate)
{
    X509* old = m_pCert;
    if (cert != nullptr && duplicate) {
        X509* copy = X509_dup(cert);
        if (copy == nullptr)
            TAVI_THROW_OPENSSL(CX509Cert);
        m_pCert = copy;
    } else {
        m_pCert = cert;
    }
    return old;
}

void CX509Cert::Assign(const CCertificate& cert)
{
    Decode(cert.GetEncoded());
}

void CX509Cert::ToCertificate(CCertificate& out) const
{
    out.CreateCertificateContext(Encode(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
}

bool CX509Cert::operator<(const CX509Cert& other) const
{
    if (m_pCert == nullptr || other.m_pCert == nullptr)
        return m_pCert == nullptr && other.m_pCert != nullptr;
    const CBlob mine = Encode();
    const CBlob theirs = other.Encode();
    if (mine.GetSize() != theirs.GetSize())
        return mine.GetSize() < theirs.GetSize();
    return std::memcmp(mine.GetData(), theirs.GetData(), mine.GetSize()) < 0;
}

RCIPtr<CEvpPKey>& CX509Cert::GetPublicKey()
{
    if (m_pubKey.IsNull()) {
        if (m_pCert == nullptr)
            TAVI_THROW(CX509Cert, CErrorIdSpec(kInvalidHandleState, 2));
        EVP_PKEY* key = X509_get_pubkey(m_pCert);
        if (key == nullptr)
            TAVI_THROW_OPENSSL(CX509Cert);
        m_pubKey = RCIPtr<CEvpPKey>(new CEvpPKey(key, true));
    }
    return m_pubKey;
}

CX509Cert& CX509Cert::Build()
{
    Reset(true);
    if (X509_set_version(m_pCert, m_nVersion) == 0)
        TAVI_THROW_OPENSSL(CX509Cert);
    if (X509_set_issuer_name(m_pCert, m_issuer.Build().Get()) == 0)
        TAVI_THROW_OPENSSL(CX509Cert);
    for (auto [when, setter] : {std::pair{&m_notBefore, &X509_set1_notBefore}, std::pair{&m_notAfter, &X509_set1_notAfter}}) {
        ASN1_TIME* time = TimeOf(*when);
        const int ok = setter(m_pCert, time);
        ASN1_TIME_free(time);
        if (ok == 0)
            TAVI_THROW_OPENSSL(CX509Cert);
    }
    if (X509_set_subject_name(m_pCert, m_subject.Build().Get()) == 0)
        TAVI_THROW_OPENSSL(CX509Cert);
    if (X509_set_pubkey(m_pCert, m_pubKey->Get()) == 0)
        TAVI_THROW_OPENSSL(CX509Cert);
    for (const CX509Extension& ext : m_extensions)
        if (X509_add_ext(m_pCert, ext.Self().Get(), -1) == 0)
            TAVI_THROW_OPENSSL(CX509Cert);
    return *this;
}

void CX509Cert::Sign(CEvpPKey& key)
{
    RCIPtr<CEvpMD> digest = key.GetDefaultDigest();
    LentKey lent(m_pubKey, key);
    Build();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_pCert);
    if (serial == nullptr || ASN1_STRING_length(serial) == 0) {
        // 64 random bits with the highest set: always eight significant bytes.
        BIGNUM* bn = BN_new();
        if (bn == nullptr || BN_rand(bn, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 0) {
            BN_free(bn);
            TAVI_THROW_OPENSSL(CX509Cert);
        }
        ASN1_INTEGER* number = BN_to_ASN1_INTEGER(bn, nullptr);
        BN_free(bn);
        const int ok = number != nullptr && X509_set_serialNumber(m_pCert, number);
        ASN1_INTEGER_free(number);
        if (!ok)
            TAVI_THROW_OPENSSL(CX509Cert);
    }
    if (X509_sign(m_pCert, key.Get(), digest->GetMD()) == 0)
        TAVI_THROW_OPENSSL(CX509Cert);
}

void CX509Cert::Reset(bool create)
{
    X509_free(m_pCert);
    m_pCert = nullptr;
    if (create) {
        m_pCert = X509_new();
        if (m_pCert == nullptr)
            TAVI_THROW_OPENSSL(CX509Cert);
    }
}

// ---- CX509Certs -------------------------------------------------------------------------------

CX509Certs::CX509Certs(STACK_OF(X509)* stack, bool build)
{
    if (stack != nullptr)
        Assign(stack);
    if (build)
        BuildStack();
}

CX509Certs::CX509Certs(const std::vector<CCertificate>& certs, bool build)
{
    Add(certs);
    if (build)
        BuildStack();
}

CX509Certs::CX509Certs(const std::list<CX509Cert>& certs, bool build) : m_certs(certs)
{
    if (build)
        BuildStack();
}

CX509Certs& CX509Certs::operator=(const CX509Certs& other)
{
    if (this != &other)
        m_certs = other.m_certs;
    return *this;
}

void CX509Certs::Assign(STACK_OF(X509)* stack)
{
    m_certs.clear();
    const int count = sk_X509_num(stack);
    for (int i = 0; i < count; ++i)
        m_certs.emplace_back(sk_X509_value(stack, i), true);
}

CX509Certs& CX509Certs::BuildStack()
{
    Reset(true);
    for (const CX509Cert& cert : m_certs)
        if (sk_X509_push(m_stack, cert.Get()) == 0)
            TAVI_THROW_OPENSSL(CX509Certs);
    return *this;
}

void CX509Certs::Add(const std::vector<CCertificate>& certs)
{
    for (const CCertificate& cert : certs)
        m_certs.emplace_back(cert);
}

bool CX509Certs::Contains(X509* cert) const
{
    if (cert == nullptr)
        TAVI_THROW(CX509Certs, CErrorIdSpec(kInvalidParameter, 2));
    for (const CX509Cert& mine : m_certs)
        if (mine.Get() != nullptr && X509_cmp(mine.Get(), cert) == 0)
            return true;
    return false;
}

bool CX509Certs::Contains(const CCertificate& cert) const
{
    CX509Cert converted(cert);
    return Contains(converted.Get());
}

void CX509Certs::GetCertificates(std::vector<CCertificate>& out) const
{
    out.clear();
    CCertificate converted;
    for (const CX509Cert& cert : m_certs) {
        cert.ToCertificate(converted);
        out.push_back(converted);
    }
}

void CX509Certs::Reset(bool create)
{
    sk_X509_free(m_stack);
    m_stack = nullptr;
    if (create) {
        m_stack = sk_X509_new_null();
        if (m_stack == nullptr)
            TAVI_THROW_OPENSSL(CX509Certs);
    }
}

} // namespace Tavi::Crypto
