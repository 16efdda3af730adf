// CRLs on the OpenSSL side: CX509Crl owns one X509_CRL and converts it to and from the core's
// CCrl through DER; CX509Crls is a list of them with a stack of their pointers for OpenSSL calls,
// built on request. Two CRLs are the same CRL for Contains when their issuers are equal
// (X509_CRL_cmp). Failures are CExceptionImplEx<class>: 1609 Verify without a CRL, 87 a null CRL
// for Contains, the OpenSSL error text (kind 4).
#pragma once

#include "core/base/tavi_blob.h"

#include <list>
#include <vector>

#include <openssl/x509.h>

namespace Tavi::Crypto {

class CCrl;
class CEvpPKey;

class CX509Crl {
public:
    CX509Crl() = default;
    CX509Crl(X509_CRL* crl, bool duplicate) { Attach(crl, duplicate); }
    explicit CX509Crl(const CCrl& crl) { Assign(crl); }
    CX509Crl(const CX509Crl& other);
    CX509Crl& operator=(const CX509Crl& other);
    virtual ~CX509Crl() { Clear(); }

    CX509Crl& Create();
    X509_CRL* Get() const { return m_crl; }
    X509_CRL* Attach(X509_CRL* crl, bool duplicate);
    X509_CRL* Detach() { return Attach(nullptr, false); }
    void Assign(const CCrl& crl);
    void ToCrl(CCrl& out) const;
    virtual CBlob Encode() const;
    virtual CX509Crl& Decode(const CBlob& der);
    virtual void Clear();
    int Verify(const CEvpPKey& key) const;

private:
    X509_CRL* m_crl = nullptr;
};

class CX509Crls {
public:
    CX509Crls() = default;
    CX509Crls(STACK_OF(X509_CRL)* stack, bool build);
    CX509Crls(const std::vector<CCrl>& crls, bool build);
    CX509Crls(const std::list<CX509Crl>& crls, bool build);
    CX509Crls(const CX509Crls& other) : m_crls(other.m_crls) {}
    CX509Crls& operator=(const CX509Crls& other);
    ~CX509Crls() { sk_X509_CRL_free(m_stack); }

    std::list<CX509Crl>& List() { return m_crls; }
    void Assign(STACK_OF(X509_CRL)* stack);
    void Add(const CX509Crl& crl) { m_crls.push_back(crl); }
    void Add(const std::vector<CCrl>& crls);
    CX509Crls& BuildStack();
    STACK_OF(X509_CRL)* GetStack() const { return m_stack; }
    bool Contains(X509_CRL* crl) const;
    bool Contains(const CCrl& crl) const;
    void GetCrls(std::vector<CCrl>& out) const;

private:
    std::list<CX509Crl> m_crls;
    STACK_OF(X509_CRL)* m_stack = nullptr;
};

} // namespace Tavi::Crypto
