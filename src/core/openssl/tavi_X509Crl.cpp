#include "core/openssl/tavi_X509Crl.h"

#include "core/crypto/tavi_CRL.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_OpenSSLThrow.h"

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
constexpr int kInvalidHandleState = 1609;
constexpr int kInvalidParameter = 87;
} // namespace

CX509Crl::CX509Crl(const CX509Crl& other)
{
    *this = other;
}

CX509Crl& CX509Crl::operator=(const CX509Crl& other)
{
    if (this == &other)
        return *this;
    if (other.m_crl != nullptr)
        Decode(other.Encode());
    else
        Clear();
    return *this;
}

CX509Crl& CX509Crl::Create()
{
    Clear();
    m_crl = X509_CRL_new();
    if (m_crl == nullptr)
        TAVI_THROW_OPENSSL(CX509Crl);
    return *this;
}

X509_CRL* CX509Crl::Attach(X509_CRL* crl, bool duplicate)
{
    X509_CRL* old = m_crl;
    if (crl != nullptr && duplicate) {
        X509_CRL* copy = X509_CRL_dup(crl);
        if (copy == nullptr)
            TAVI_THROW_OPENSSL(CX509Crl);
        m_crl = copy;
    } else {
        m_crl = crl;
    }
    return old;
}

void CX509Crl::Assign(const CCrl& crl)
{
    Decode(crl.GetEncoded());
}

void CX509Crl::ToCrl(CCrl& out) const
{
    out.CreateContext(Encode(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
}

CBlob CX509Crl::Encode() const
{
    CBlob der;
    if (!detail::EncodeDer(i2d_X509_CRL, static_cast<const X509_CRL*>(m_crl), der))
        TAVI_THROW_OPENSSL(CX509Crl);
    return der;
}

CX509Crl& CX509Crl::Decode(const CBlob& der)
{
    Clear();
    const unsigned char* p = der.GetData();
    m_crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.GetSize()));
    if (m_crl == nullptr)
        TAVI_THROW_OPENSSL(CX509Crl);
    return *this;
}

void CX509Crl::Clear()
{
    X509_CRL_free(m_crl);
    m_crl = nullptr;
}

int CX509Crl::Verify(const CEvpPKey& key) const
{
    if (m_crl == nullptr)
        TAVI_THROW(CX509Crl, CErrorIdSpec(kInvalidHandleState, 2));
    const int r = X509_CRL_verify(m_crl, key.Get());
    if (r <= 0)
        TAVI_THROW_OPENSSL(CX509Crl);
    return r;
}

CX509Crls::CX509Crls(STACK_OF(X509_CRL)* stack, bool build)
{
    if (stack != nullptr)
        Assign(stack);
    if (build)
        BuildStack();
}

CX509Crls::CX509Crls(const std::vector<CCrl>& crls, bool build)
{
    Add(crls);
    if (build)
        BuildStack();
}

CX509Crls::CX509Crls(const std::list<CX509Crl>& crls, bool build) : m_crls(crls)
{
    if (build)
        BuildStack();
}

CX509Crls& CX509Crls::operator=(const CX509Crls& other)
{
    if (this != &other)
        m_crls = other.m_crls;
    return *this;
}

void CX509Crls::Assign(STACK_OF(X509_CRL)* stack)
{
    m_crls.clear();
    for (int i = 0; i < sk_X509_CRL_num(stack); ++i)
        m_crls.emplace_back(sk_X509_CRL_value(stack, i), true);
}

void CX509Crls::Add(const std::vector<CCrl>& crls)
{
    for (const CCrl& crl : crls)
        m_crls.emplace_back(crl);
}

CX509Crls& CX509Crls::BuildStack()
{
    sk_X509_CRL_free(m_stack);
    m_stack = sk_X509_CRL_new_null();
    if (m_stack == nullptr)
        TAVI_THROW_OPENSSL(CX509Crls);
    for (const CX509Crl& crl : m_crls)
        if (sk_X509_CRL_push(m_stack, crl.Get()) == 0)
            TAVI_THROW_OPENSSL(CX509Crls);
    return *this;
}

bool CX509Crls::Contains(X509_CRL* crl) const
{
    if (crl == nullptr)
        TAVI_THROW(CX509Crls, CErrorIdSpec(kInvalidParameter, 2));
    for (const CX509Crl& mine : m_crls)
        if (mine.Get() != nullptr && X509_CRL_cmp(mine.Get(), crl) == 0)
            return true;
    return false;
}

bool CX509Crls::Contains(const CCrl& crl) const
{
    CX509Crl converted(crl);
    return Contains(converted.Get());
}

void CX509Crls::GetCrls(std::vector<CCrl>& out) const
{
    out.clear();
    for (const CX509Crl& crl : m_crls) {
        CCrl converted;
        crl.ToCrl(converted);
        out.push_back(converted);
    }
}

} // namespace Tavi::Crypto
