// CCrl: the core's certificate revocation list, owning one CRL context of the CryptoAPI-compatible
// layer and sharing an engine. Ownership as CCertificate: SetCrlContext, Assign and the duplicating
// constructor take a reference of their own, Attach and the adopting constructor take over the
// caller's, Detach hands it out. Failures are CExceptionImplEx<CCrl>: 453 for an empty CRL, the
// Windows code (kind 2) of a failed call, wrapped as documented per operation.
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_CrlEntry.h"
#include "core/crypto/tavi_Engine.h"
#include "core/xml/tavi_XMLNode.h"
#include "platform/capi/crl_context.h"

#include <list>
#include <string>

namespace Tavi::Crypto {

class CCrl {
public:
    // A null context: empty. duplicate set: a new reference; clear: the caller's is adopted.
    explicit CCrl(PCCRL_CONTEXT context = nullptr, bool duplicate = true);
    CCrl(const CCrl& other);
    CCrl& operator=(const CCrl& other);
    virtual ~CCrl();

    // SetCrlContext with the other's context; the engine shared.
    virtual CCrl& Assign(const CCrl& other);
    // Releases the held context, then holds a new reference to the given one (or nothing).
    virtual void SetCrlContext(PCCRL_CONTEXT context);
    virtual PCCRL_CONTEXT GetCrlContextRaw() const { return m_context; }
    // With check, an empty CRL raises 453.
    virtual PCCRL_CONTEXT GetCrlContext(bool check = true) const;
    virtual void GetEncoded(CBlob& out) const;
    virtual void GetEncoded(CBlob& out);
    virtual CBlob GetEncoded() const;
    virtual bool IsEmpty() const { return m_context == nullptr; }
    virtual PCCRL_CONTEXT Attach(PCCRL_CONTEXT context, const RCIPtr<CEngine>& engine);
    virtual PCCRL_CONTEXT Detach();
    virtual RCIPtr<CEngine>& GetEngine() { return m_engine; }
    virtual void CreateEngine(const RCIPtr<CEngine>& engine, const CProvInfos* providers, const wchar_t* pkcs11Folder);
    // Releases, then CertCreateCRLContext ("CertCreateCRLContext() failed", kind 2, wrapped in 454).
    virtual void CreateContext(const BYTE* data, DWORD size, DWORD encodingType);
    virtual void CreateContext(const CBlob& der, DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    // Removes the CRL from its store; the object keeps its context. Wrapped in 456.
    virtual void DeleteFromStore();
    // Whether the certificate is listed; the entry copied into the output when given. Wrapped in 474.
    virtual bool FindCertificate(PCCERT_CONTEXT certificate, CCrlEntry* entry) const;
    virtual bool FreeContext(bool rethrow);
    virtual void Release();
    // The issuer name: CERT_SIMPLE_NAME_STR, or reversed X.500 with reversed set.
    virtual void GetIssuerName(std::wstring& out, bool reversed) const;
    // ThisUpdate / NextUpdate formatted with the caller's conversion (-1 shows the UTC time as local
    // time, once) and picture.
    virtual void GetThisUpdate(std::wstring& out, int conversion, const wchar_t* picture) const;
    virtual void GetNextUpdate(std::wstring& out, int conversion, const wchar_t* picture) const;
    // The next-publish time extension (1.3.6.1.4.1.311.21.4); false (out 0) without it. Null
    // output or a conversion other than -1, 0, 1 raises 32000.
    virtual bool GetNextPublishTime(FILETIME* out, int conversion) const;
    // The entries in CRL order (list replaced); their count. Wrapped in 570.
    virtual std::size_t GetEntries(std::list<CCrlEntry>& entries) const;
    virtual std::string GetSignatureAlgorithmOid() const;

    // A new reference (453 for null).
    static PCCRL_CONTEXT DuplicateContext(PCCRL_CONTEXT context);
    // "CRL" with "CRLInfo": Version, SignatureAlgorithm, Issuer, NextUpdate, ThisUpdate,
    // Extensions. Wrapped in 505.
    void WriteToXMLTree(CXMLNode& parent) const;

private:
    PCCRL_CONTEXT m_context = nullptr;
    RCIPtr<CEngine> m_engine;
};

} // namespace Tavi::Crypto
