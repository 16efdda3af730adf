// Walks every pointer of a decoded CryptoAPI structure and checks that it, and all it points to,
// lies inside the buffer the structure was decoded into. Shared by the codec tests and the fuzz
// target.
#pragma once

#include "platform/capi/signed_content.h"
#include "platform/capi/wincrypt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

namespace capi_walk {

class Walker {
public:
    Walker(const void* base, std::size_t size)
        : m_lo(static_cast<const std::uint8_t*>(base)), m_hi(m_lo + size)
    {
    }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    void Range(const void* p, std::size_t n, const char* what)
    {
        if (p == nullptr) {
            if (n != 0) {
                Bad(what);
            }
            return;
        }
        const auto* q = static_cast<const std::uint8_t*>(p);
        if (q < m_lo || q > m_hi || n > static_cast<std::size_t>(m_hi - q)) {
            Bad(what);
        }
    }
    void Blob(const CRYPTOAPI_BLOB& b, const char* what) { Range(b.pbData, b.cbData, what); }
    void Str(const char* s, const char* what)
    {
        if (s == nullptr) {
            return;
        }
        Range(s, 1, what);
        if (!m_ok) {
            return;
        }
        const std::size_t max = static_cast<std::size_t>(m_hi - reinterpret_cast<const std::uint8_t*>(s));
        if (::strnlen(s, max) == max) {
            Bad(what);
        }
    }
    void WStr(const wchar_t* s, const char* what)
    {
        if (s == nullptr) {
            return;
        }
        Range(s, sizeof(wchar_t), what);
        if (!m_ok) {
            return;
        }
        const std::size_t max = static_cast<std::size_t>(m_hi - reinterpret_cast<const std::uint8_t*>(s)) / sizeof(wchar_t);
        std::size_t n = 0;
        while (n < max && s[n] != 0) {
            ++n;
        }
        if (n == max) {
            Bad(what);
        }
    }

    void Walk(const CRYPT_BIT_BLOB& b) { Range(b.pbData, b.cbData, "bits"); }
    void Walk(const CRYPT_ALGORITHM_IDENTIFIER& a)
    {
        Str(a.pszObjId, "alg oid");
        Blob(a.Parameters, "alg params");
    }
    void Walk(const CERT_PUBLIC_KEY_INFO& p)
    {
        Walk(p.Algorithm);
        Walk(p.PublicKey);
    }
    void Walk(const CERT_EXTENSIONS& e)
    {
        Range(e.rgExtension, sizeof(CERT_EXTENSION) * e.cExtension, "extensions");
        for (DWORD i = 0; m_ok && i < e.cExtension; ++i) {
            Str(e.rgExtension[i].pszObjId, "ext oid");
            Blob(e.rgExtension[i].Value, "ext value");
        }
    }
    void Walk(const CRYPT_ATTRIBUTE& a)
    {
        Str(a.pszObjId, "attr oid");
        Range(a.rgValue, sizeof(CRYPT_ATTR_BLOB) * a.cValue, "attr values");
        for (DWORD i = 0; m_ok && i < a.cValue; ++i) {
            Blob(a.rgValue[i], "attr value");
        }
    }
    void Walk(const CRYPT_ATTRIBUTES& a)
    {
        Range(a.rgAttr, sizeof(CRYPT_ATTRIBUTE) * a.cAttr, "attrs");
        for (DWORD i = 0; m_ok && i < a.cAttr; ++i) {
            Walk(a.rgAttr[i]);
        }
    }
    void Walk(const CRYPT_SEQUENCE_OF_ANY& s)
    {
        Range(s.rgValue, sizeof(CRYPT_DER_BLOB) * s.cValue, "seq");
        for (DWORD i = 0; m_ok && i < s.cValue; ++i) {
            Blob(s.rgValue[i], "seq value");
        }
    }
    void Walk(const CERT_NAME_INFO& n)
    {
        Range(n.rgRDN, sizeof(CERT_RDN) * n.cRDN, "rdns");
        for (DWORD i = 0; m_ok && i < n.cRDN; ++i) {
            const CERT_RDN& r = n.rgRDN[i];
            Range(r.rgRDNAttr, sizeof(CERT_RDN_ATTR) * r.cRDNAttr, "rdn attrs");
            for (DWORD a = 0; m_ok && a < r.cRDNAttr; ++a) {
                Str(r.rgRDNAttr[a].pszObjId, "rdn oid");
                Blob(r.rgRDNAttr[a].Value, "rdn value");
            }
        }
    }
    void Walk(const CERT_NAME_VALUE& v) { Blob(v.Value, "name value"); }
    void Walk(const CERT_ALT_NAME_ENTRY& e)
    {
        switch (e.dwAltNameChoice) {
        case CERT_ALT_NAME_OTHER_NAME:
            Range(e.pOtherName, sizeof(CERT_OTHER_NAME), "other name");
            if (m_ok) {
                Str(e.pOtherName->pszObjId, "other oid");
                Blob(e.pOtherName->Value, "other value");
            }
            break;
        case CERT_ALT_NAME_RFC822_NAME:
        case CERT_ALT_NAME_DNS_NAME:
        case CERT_ALT_NAME_URL:
            WStr(e.pwszURL, "alt text");
            break;
        case CERT_ALT_NAME_REGISTERED_ID:
            Str(e.pszRegisteredID, "registered id");
            break;
        default:
            Blob(e.IPAddress, "alt blob");
            break;
        }
    }
    void Walk(const CERT_ALT_NAME_INFO& a)
    {
        Range(a.rgAltEntry, sizeof(CERT_ALT_NAME_ENTRY) * a.cAltEntry, "alt entries");
        for (DWORD i = 0; m_ok && i < a.cAltEntry; ++i) {
            Walk(a.rgAltEntry[i]);
        }
    }
    void Walk(const CERT_AUTHORITY_KEY_ID_INFO& k)
    {
        Blob(k.KeyId, "keyid");
        Blob(k.CertIssuer, "issuer");
        Blob(k.CertSerialNumber, "serial");
    }
    void Walk(const CERT_AUTHORITY_KEY_ID2_INFO& k)
    {
        Blob(k.KeyId, "keyid");
        Walk(k.AuthorityCertIssuer);
        Blob(k.AuthorityCertSerialNumber, "serial");
    }
    void Walk(const CRL_DIST_POINTS_INFO& d)
    {
        Range(d.rgDistPoint, sizeof(CRL_DIST_POINT) * d.cDistPoint, "points");
        for (DWORD i = 0; m_ok && i < d.cDistPoint; ++i) {
            const CRL_DIST_POINT& p = d.rgDistPoint[i];
            if (p.DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_FULL_NAME) {
                Walk(p.DistPointName.FullName);
            } else if (p.DistPointName.dwDistPointNameChoice == CRL_DIST_POINT_ISSUER_RDN_NAME) {
                Blob(p.DistPointName.IssuerRDN, "issuer rdn");
            }
            Walk(p.ReasonFlags);
            Walk(p.CRLIssuer);
        }
    }
    void Walk(const CERT_AUTHORITY_INFO_ACCESS& a)
    {
        Range(a.rgAccDescr, sizeof(CERT_ACCESS_DESCRIPTION) * a.cAccDescr, "access");
        for (DWORD i = 0; m_ok && i < a.cAccDescr; ++i) {
            Str(a.rgAccDescr[i].pszAccessMethod, "method");
            Walk(a.rgAccDescr[i].AccessLocation);
        }
    }
    void Walk(const CERT_POLICIES_INFO& p)
    {
        Range(p.rgPolicyInfo, sizeof(CERT_POLICY_INFO) * p.cPolicyInfo, "policies");
        for (DWORD i = 0; m_ok && i < p.cPolicyInfo; ++i) {
            const CERT_POLICY_INFO& pi = p.rgPolicyInfo[i];
            Str(pi.pszPolicyIdentifier, "policy oid");
            Range(pi.rgPolicyQualifier, sizeof(CERT_POLICY_QUALIFIER_INFO) * pi.cPolicyQualifier, "qualifiers");
            for (DWORD q = 0; m_ok && q < pi.cPolicyQualifier; ++q) {
                Str(pi.rgPolicyQualifier[q].pszPolicyQualifierId, "qualifier oid");
                Blob(pi.rgPolicyQualifier[q].Qualifier, "qualifier");
            }
        }
    }
    void Walk(const CTL_USAGE& u)
    {
        Range(u.rgpszUsageIdentifier, sizeof(LPSTR) * u.cUsageIdentifier, "usages");
        for (DWORD i = 0; m_ok && i < u.cUsageIdentifier; ++i) {
            Str(u.rgpszUsageIdentifier[i], "usage");
        }
    }
    void Walk(const CRYPT_SMIME_CAPABILITIES& c)
    {
        Range(c.rgCapability, sizeof(CRYPT_SMIME_CAPABILITY) * c.cCapability, "caps");
        for (DWORD i = 0; m_ok && i < c.cCapability; ++i) {
            Str(c.rgCapability[i].pszObjId, "cap oid");
            Blob(c.rgCapability[i].Parameters, "cap params");
        }
    }
    void Walk(const CERT_TEMPLATE_EXT& t) { Str(t.pszObjId, "template oid"); }
    void Walk(const CERT_SIGNED_CONTENT_INFO& s)
    {
        Blob(s.ToBeSigned, "to be signed");
        Walk(s.SignatureAlgorithm);
        Walk(s.Signature);
    }
    void Walk(const CERT_REQUEST_INFO& r)
    {
        Blob(r.Subject, "subject");
        Walk(r.SubjectPublicKeyInfo);
        Range(r.rgAttribute, sizeof(CRYPT_ATTRIBUTE) * r.cAttribute, "attributes");
        for (DWORD i = 0; m_ok && i < r.cAttribute; ++i) {
            Walk(r.rgAttribute[i]);
        }
    }

private:
    void Bad(const char* what)
    {
        if (m_ok) {
            m_ok = false;
            m_error = what;
        }
    }
    const std::uint8_t* m_lo;
    const std::uint8_t* m_hi;
    bool m_ok = true;
    std::string m_error;
};

// Walks the structure of a struct type (the small-number form); false for types without pointers.
inline bool WalkByType(std::uintptr_t type, const void* p, Walker& w)
{
    switch (type) {
    case 1: w.Walk(*static_cast<const CERT_SIGNED_CONTENT_INFO*>(p)); return true;
    case 4: w.Walk(*static_cast<const CERT_REQUEST_INFO*>(p)); return true;
    case 5: w.Walk(*static_cast<const CERT_EXTENSIONS*>(p)); return true;
    case 6: case 24: w.Walk(*static_cast<const CERT_NAME_VALUE*>(p)); return true;
    case 7: case 20: w.Walk(*static_cast<const CERT_NAME_INFO*>(p)); return true;
    case 8: w.Walk(*static_cast<const CERT_PUBLIC_KEY_INFO*>(p)); return true;
    case 9: w.Walk(*static_cast<const CERT_AUTHORITY_KEY_ID_INFO*>(p)); return true;
    case 12: w.Walk(*static_cast<const CERT_ALT_NAME_INFO*>(p)); return true;
    case 14: case 26: case 51: w.Walk(*static_cast<const CRYPT_BIT_BLOB*>(p)); return true;
    case 16: w.Walk(*static_cast<const CERT_POLICIES_INFO*>(p)); return true;
    case 22: w.Walk(*static_cast<const CRYPT_ATTRIBUTE*>(p)); return true;
    case 25: case 28: case 38: w.Blob(*static_cast<const CRYPTOAPI_BLOB*>(p), "blob"); return true;
    case 31: w.Walk(*static_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(p)); return true;
    case 32: w.Walk(*static_cast<const CERT_AUTHORITY_INFO_ACCESS*>(p)); return true;
    case 34: w.Walk(*static_cast<const CRYPT_SEQUENCE_OF_ANY*>(p)); return true;
    case 35: w.Walk(*static_cast<const CRL_DIST_POINTS_INFO*>(p)); return true;
    case 36: w.Walk(*static_cast<const CTL_USAGE*>(p)); return true;
    case 42: w.Walk(*static_cast<const CRYPT_SMIME_CAPABILITIES*>(p)); return true;
    case 48: w.Walk(*static_cast<const CRYPT_ATTRIBUTES*>(p)); return true;
    case 64: w.Walk(*static_cast<const CERT_TEMPLATE_EXT*>(p)); return true;
    case 73: w.Str(*static_cast<const LPSTR*>(p), "oid"); return true;
    default: return false;
    }
}

// Every struct type (small-number form) that the codec decodes.
inline const std::uintptr_t kAllTypes[] = {5, 6, 7, 8, 9, 12, 14, 15, 16, 17, 20, 22, 24, 25, 26, 27, 28, 29,
                                           30, 31, 32, 34, 35, 36, 38, 42, 48, 51, 64, 73, 1, 4};

} // namespace capi_walk
