// Requests and certificates on the OpenSSL side. CX509Req builds a PKCS#10 request (version,
// subject, public key, requested extensions) and signs it; CX509Cert builds a certificate from its
// parts, numbers it with a random 64-bit serial (top bit set) and signs it, or holds a decoded,
// duplicated or attached X509 and converts it to and from CCertificate through DER; CX509Certs is
// a list of them with a stack for OpenSSL calls. Without a public key of its own, Sign puts the
// signing key's public part in (lent for the call only).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/base/tavi_date.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_X509Extension.h"
#include "core/openssl/tavi_X509Name.h"

#include <list>
#include <vector>

#include <openssl/x509.h>

namespace Tavi::Crypto {

class CCertificate;

class CX509Req {
public:
    CX509Req() = default;
    CX509Req(const CX509Req&) = delete;
    CX509Req& operator=(const CX509Req&) = delete;
    virtual ~CX509Req() { Reset(false); }

    void SetVersion(int version) { m_nVersion = version; }
    void SetSubject(const std::list<CX509NameEntry>& entries) { m_subject.SetEntries(entries); }
    void SetPublicKey(const RCIPtr<CEvpPKey>& key) { m_pubKey = key; }
    void AddExtension(const CX509Extension& ext) { m_extensions.push_back(ext); }
    void AddExtensions(const CX509Extensions& exts) { m_extensions.insert(m_extensions.end(), exts.begin(), exts.end()); }
    void SetExtensions(const CX509Extensions& exts) { m_extensions = exts; }

    // Every request carries the extension-request attribute, empty or not.
    CX509Req& Build();
    void Sign(CEvpPKey& key);
    X509_REQ* Get() const { return m_pReq; }
    virtual CBlob Encode() const;
    void Reset(bool create);

private:
    int m_nVersion = 0;
    CX509Name m_subject;
    RCIPtr<CEvpPKey> m_pubKey;
    CX509Extensions m_extensions;
    X509_REQ* m_pReq = nullptr;
};

class CX509Cert {
public:
    CX509Cert() = default;
    CX509Cert(X509* cert, bool duplicate) { Attach(cert, duplicate); }
    explicit CX509Cert(const CCertificate& cert) { Assign(cert); }
    CX509Cert(const CX509Cert& other);
    CX509Cert& operator=(const CX509Cert& other);
    virtual ~CX509Cert();

    virtual CBlob Encode() const;
    virtual void Decode(const CBlob& der);
    virtual void Clear();

    X509* Get() const { return m_pCert; }
    X509* Attach(X509* cert, bool duplicate);
    X509* Detach() { return Attach(nullptr, false); }
    void Assign(const CCertificate& cert);
    void ToCertificate(CCertificate& out) const;
    // Empty first; then by DER, the shorter first, equal lengths by bytes.
    bool operator<(const CX509Cert& other) const;

    void SetVersion(int version) { m_nVersion = version; }
    void SetIssuer(const std::list<CX509NameEntry>& entries) { m_issuer.SetEntries(entries); }
    void SetSubject(const std::list<CX509NameEntry>& entries) { m_subject.SetEntries(entries); }
    void SetNotBefore(const CDateTime& when) { m_notBefore = when; }
    void SetNotAfter(const CDateTime& when) { m_notAfter = when; }
    void SetPublicKey(const RCIPtr<CEvpPKey>& key) { m_pubKey = key; }
    void AddExtension(const CX509Extension& ext) { m_extensions.push_back(ext); }
    void AddExtensions(const CX509Extensions& exts) { m_extensions.insert(m_extensions.end(), exts.begin(), exts.end()); }
    void SetExtensions(const CX509Extensions& exts) { m_extensions = exts; }
    // The build key, or the held certificate's key when none was set.
    RCIPtr<CEvpPKey>& GetPublicKey();

    CX509Cert& Build();
    void Sign(CEvpPKey& key);
    void Reset(bool create);

private:
    int m_nVersion = 0;
    CX509Name m_issuer;
    CDateTime m_notBefore;
    CDateTime m_notAfter;
    CX509Name m_subject;
    RCIPtr<CEvpPKey> m_pubKey;
    CX509Extensions m_extensions;
    X509* m_pCert = nullptr;
};

class CX509Certs {
public:
    CX509Certs() = default;
    CX509Certs(STACK_OF(X509)* stack, bool build);
    CX509Certs(const std::vector<CCertificate>& certs, bool build);
    CX509Certs(const std::list<CX509Cert>& certs, bool build);
    CX509Certs(const CX509Certs& other) : m_certs(other.m_certs) {}
    CX509Certs& operator=(const CX509Certs& other);
    ~CX509Certs() { Reset(false); }

    std::list<CX509Cert>& List() { return m_certs; }
    const std::list<CX509Cert>& List() const { return m_certs; }
    // Duplicates of the stack's certificates replace the list.
    void Assign(STACK_OF(X509)* stack);
    CX509Certs& BuildStack();
    STACK_OF(X509)* GetStack() const { return m_stack; }
    void Add(const CX509Cert& cert) { m_certs.push_back(cert); }
    void Add(const std::vector<CCertificate>& certs);
    // Equal content (X509_cmp); elements without a certificate never match.
    bool Contains(X509* cert) const;
    bool Contains(const CCertificate& cert) const;
    void GetCertificates(std::vector<CCertificate>& out) const;
    void Reset(bool create);

private:
    std::list<CX509Cert> m_certs;
    STACK_OF(X509)* m_stack = nullptr;
};

} // namespace Tavi::Crypto
