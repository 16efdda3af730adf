// CCertificate: the core's certificate object over a certificate context of the
// CryptoAPI-compatible layer, with the engine bound to it and the name of the directory entry it
// came from.
//
// Ownership: a non-empty certificate holds exactly one context reference. SetCertContext, copying,
// Assign and the duplicating constructor take a reference of their own; Attach and the adopting
// constructor take over the caller's; Detach hands the reference out; the destructor, clear,
// FreeCertificateContext, SetCertContext, Assign and CreateCertificateContext release it. A context
// taken from a store is a view of the store's element: property changes made here reach the store.
//
// Failures are CExceptionImplEx<CCertificate>: 131 for an empty certificate, the Windows code
// (kind 2) of a failed call, wrapped in each operation's own id (documented per operation).
// The operations live in tavi_Certificate.cpp (object, checks, comparisons), tavi_Certificate_Ext.cpp
// (extensions, key usage, names, properties), tavi_Certificate_Names.cpp (texts, dates, subject
// attributes, the qualified-certificate test) and tavi_Certificate_Xml.cpp (the XML form).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/xml/tavi_XMLSerialization.h"
#include "platform/capi/cert_context.h"

#include <string>
#include <vector>

namespace Tavi::Crypto {

class CCertificatePolicies;
class CCertAltNameInfo;
class CBasicConstraints2;
class CNameConstraints;

class CCertificate : public CXMLSerialization {
public:
    static constexpr DWORD kDefaultEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

    CCertificate();
    // duplicate set: as SetCertContext (null: empty). Clear: takes over the caller's reference; a
    // null context raises 131.
    CCertificate(PCCERT_CONTEXT context, BOOL duplicate);
    CCertificate(const CCertificate& other);
    CCertificate& operator=(const CCertificate& other);
    ~CCertificate() override;

    // ---- The object (tavi_Certificate.cpp) ----------------------------------------------------
    // The XML form (tavi_Certificate_Xml.cpp): the certificate element (tag name, else
    // "Certificate") with TBSCertificate, an empty line, SignatureAlgorithm, SignatureValue.
    // Wrapping id 505.
    void WriteToXMLTree(CXMLNode& parent) const override;

    // A new reference to the context (null: empty); the old one released, the engine dropped.
    virtual CCertificate& SetCertContext(PCCERT_CONTEXT context);
    // SetCertContext with the other's context, then its engine and LDAP entry name.
    virtual CCertificate& Assign(const CCertificate& other);
    virtual PCCERT_CONTEXT GetCertContextRaw() const { return m_pCertContext; }
    // The context; with check set an empty certificate raises 131.
    virtual PCCERT_CONTEXT GetCertContext(bool check = false) const;
    // The encoded certificate; an empty certificate raises 131.
    virtual void GetEncoded(CBlob& out) const;
    virtual void GetEncoded(CBlob& out);
    virtual CBlob GetEncoded() const;
    virtual bool IsEmpty() const { return m_pCertContext == nullptr; }
    // Installs the context without duplicating it, shares the engine, returns the previous
    // context unreleased.
    virtual PCCERT_CONTEXT Attach(PCCERT_CONTEXT context, const RCIPtr<CEngine>& engine);
    // Hands the context out; the certificate is empty afterwards (engine and LDAP name kept).
    virtual PCCERT_CONTEXT Detach();
    virtual RCIPtr<CEngine>& GetEngine() { return m_engine; }
    // Shares engine when it holds one, else the preferred engine for the signature algorithm.
    virtual void CreateEngine(const RCIPtr<CEngine>& engine, const CProvInfos* providers, const wchar_t* pkcs11Folder);
    // Frees the held context, then creates one over a copy of the DER certificate. Failure raises
    // the Windows error (kind 2, "CertCreateCertificateContext() failed") wrapped into 418; the
    // certificate is then empty.
    virtual void CreateCertificateContext(const CBlob& der, DWORD encodingType = kDefaultEncoding);
    virtual void CreateCertificateContext(const BYTE* der, DWORD size, DWORD encodingType = kDefaultEncoding);
    // Removes the certificate from its store (a separate reference goes to the store layer);
    // the object keeps its context. Wrapping id 288.
    virtual void DeleteCertificateFromStore(bool throwOnError = true);
    // FALSE on an empty certificate; the context released, TRUE.
    virtual BOOL FreeCertificateContext(bool throwOnError = false);
    // Releases the context; never raises.
    virtual void clear();
    // Alias of clear.
    void Clear() { clear(); }
    // Checks this certificate against the issuer's context (flags as the store layer defines).
    // Wrapping id 28; a refused call raises 133.
    virtual void VerifySubjectCertificateContext(PCCERT_CONTEXT issuer, DWORD* flags);
    // A CA (basic constraints) whose issuer name equals its subject name.
    virtual bool IsRootCertificate() const;
    // Same issuer and serial number.
    virtual BOOL CompareCertificate(PCERT_INFO other, DWORD encodingType) const;
    virtual BOOL CompareCertificate(PCCERT_CONTEXT other, DWORD encodingType) const;
    virtual BOOL CompareCertificate(const CCertificate& other, DWORD encodingType) const;
    virtual BOOL CompareCertificate(DWORD encodingType, PCERT_INFO other) const;
    // A new reference the caller releases; an empty certificate raises 131.
    PCCERT_CONTEXT DuplicateOwnContext() const;

    // ---- Extensions, key usage, names, properties (tavi_Certificate_Ext.cpp) ----------------
    // Wrapping 419. The usage as CERT_ENHKEY_USAGE in the blob; "any usage" and "no usage" both
    // give zero identifiers.
    virtual void GetEnhancedKeyUsage(DWORD flags, CBlob& usage) const;
    virtual void GetEnhancedKeyUsage(std::vector<std::string>& oids, bool append, DWORD flags = 0) const;
    // Wrapping 420. The key-usage bytes (first byte lowest); 0 without the extension.
    virtual DWORD GetIntendedKeyUsage(DWORD encodingType = kDefaultEncoding) const;
    // Wrapping 0. False (output untouched) without the extension.
    virtual bool GetCertificatePolicies(CCertificatePolicies& policies) const;
    virtual bool GetSubjectAltName(CCertAltNameInfo& names) const;
    virtual bool GetBasicConstraints(CBasicConstraints2& constraints) const;
    virtual bool GetNameConstraints(CNameConstraints& constraints) const;
    // Wrapping 421. CertGetNameStringW's text; true when not empty.
    virtual bool GetNameString(DWORD type, DWORD flags, void* typePara, std::wstring& name) const;
    // Wrapping 422.
    virtual bool HasCertificateContextProperty(DWORD id) const;
    virtual void GetCertificateContextProperty(DWORD id, CBlob& value) const;
    // Wrapping 426. Fills the records given (cleared first) from the key-provider info.
    virtual void GetProvInfoCertificateContextProperty(CProvInfo* provInfo, CKeyContainer* container,
                                                       int detailLevel) const;
    // Wrapping 425.
    virtual void AddEnhancedKeyUsageIdentifier(const std::string& oid);
    // Wrapping 451. Null without the extension; the pointer leads into the held context.
    virtual PCERT_EXTENSION FindExtension(const std::string& oid) const;
    // Wrapping 426. Blob form: the ids of the table of CryptoAPI data properties and 14 (exactly
    // 4 bytes); anything else 87.
    virtual void SetCertificateContextProperty(DWORD id, const CBlob& value, DWORD flags = 0);
    virtual void SetCertificateContextProperty(DWORD id, DWORD flags, const void* value);
    virtual void SetProvInfoCertificateContextProperty(const CProvInfo& provInfo, const CKeyContainer& container);

    // ---- Texts, dates, subject attributes (tavi_Certificate_Names.cpp) ------------------------
    virtual std::wstring getSerialNumber() const;
    virtual std::wstring getSubjectName(bool ordered) const;
    virtual std::wstring GetSubjectNameNormalized() const;
    virtual std::wstring GetSubjectShortName() const;
    virtual std::wstring getIssuerName(bool ordered) const;
    virtual std::wstring GetIssuerNameNormalized() const;
    virtual std::wstring GetIssuerShortName() const;
    virtual std::wstring GetNotBefore(int conversion, const wchar_t* picture) const;
    virtual std::wstring GetNotAfter(int conversion, const wchar_t* picture) const;
    virtual std::string GetSignatureAlgorithmOid() const;
    virtual std::wstring getINN() const;
    virtual std::wstring getOGRN() const;
    virtual std::wstring getSNILS() const;
    virtual std::wstring getSURNAME() const;
    virtual std::wstring getGIVENNAME() const;
    virtual std::wstring GetLdapEntryName() const { return m_ldapEntryName; }
    virtual void SetLdapEntryName(std::wstring name) { m_ldapEntryName = std::move(name); }
    // The form of a qualified certificate: version 3, a GOST R 34.10-2001 or 34.10-2012 (256 or
    // 512) signature, subject and issuer, SNILS or INN and OGRN, both dates, a public key and the
    // six extensions of such certificates.
    virtual bool IsQualifiedCertificate() const;

private:
    std::wstring SubjectAttribute(const wchar_t* oid, const wchar_t* tracer) const;

    PCCERT_CONTEXT m_pCertContext = nullptr;
    RCIPtr<CEngine> m_engine;
    std::wstring m_ldapEntryName;
};

// A new reference to the context (tracer "DuplicateCertificateContext", wrapping id 283); a null
// context raises 131.
PCCERT_CONTEXT DuplicateCertificateContext(PCCERT_CONTEXT context);
// The parts of a distinguished-name text (split at "," and ";" outside quotes) in the order
// CN, O, OU, L, S, C, E, DC, then the others, joined with ",".
std::wstring NormalizeNameString(const std::wstring& name);
// The value of the first part that begins with key (with "=" appended when missing); unquoted
// when asked. A missing key gives the default, or 1168 (kind 2) without one; an empty key 32000.
std::wstring GetNamePartValue(const std::wstring& name, const std::wstring& key, bool unquote,
                              const wchar_t* defaultValue);

} // namespace Tavi::Crypto
