// Values of the certificate extensions that requests and certificates build and show: basic
// constraints (2.5.29.19), key usage (2.5.29.15), the certificate template name of an enrolment
// request (1.3.6.1.4.1.311.20.2) and the version-2 certificate template (1.3.6.1.4.1.311.21.7).
// Each turns itself into a CCertExtension with ToExtension (the template v2 is decode-only).
#pragma once

#include "core/crypto/tavi_PKITypes.h"

#include <string>

namespace Tavi::Crypto {

// ---- CBasicConstraints2 (CERT_BASIC_CONSTRAINTS2_INFO; the structure is the data) ---------------

class CBasicConstraints2 : public CXMLSerialization {
public:
    // A null pointer gives the empty value.
    explicit CBasicConstraints2(const CERT_BASIC_CONSTRAINTS2_INFO* info = nullptr);
    CBasicConstraints2(BOOL fCA, BOOL fPathLenConstraint, DWORD dwPathLenConstraint);
    CBasicConstraints2(const CBasicConstraints2& other);
    CBasicConstraints2& operator=(const CBasicConstraints2& other);
    ~CBasicConstraints2() override;

    // Element "BasicConstraints": "CA", and "PathLenConstraint" when a constraint is present.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CBasicConstraints2& other);
    virtual const CERT_BASIC_CONSTRAINTS2_INFO* GetBasicConstraintsInfo() const;
    virtual void Clear();
    virtual void Set(BOOL fCA, BOOL fPathLenConstraint, DWORD dwPathLenConstraint);
    virtual void Set(const CERT_BASIC_CONSTRAINTS2_INFO* info);
    // DER (X509_BASIC_CONSTRAINTS2).
    virtual CBlob Encode() const;
    // Clears, then decodes; a failure leaves the value cleared.
    virtual void Decode(const CBlob& der);
    virtual CCertExtension ToExtension(bool critical) const;
    virtual bool IsCA() const;
    virtual void SetCA(bool ca);
    // The constraint when one is present, else null.
    virtual const DWORD* GetPathLenConstraint() const;
    // Null: no constraint (0); otherwise the constraint is present with the given value.
    virtual void SetPathLenConstraint(const DWORD* pathLen);

private:
    CERT_BASIC_CONSTRAINTS2_INFO m_info{};
};

// ---- CCertKeyUsage: key-usage bits with CryptoAPI's values --------------------------------------

class CCertKeyUsage : public CXMLSerialization {
public:
    // CERT_DECIPHER_ONLY_KEY_USAGE as it stands in the 32-bit member (first bit of the second byte).
    static constexpr DWORD kDecipherOnly = 0x8000;
    // The bits that are encoded and written.
    static constexpr DWORD kKnownBits = 0x80FF;

    explicit CCertKeyUsage(DWORD keyUsage = 0);
    CCertKeyUsage(const CCertKeyUsage& other) = default;
    CCertKeyUsage& operator=(const CCertKeyUsage& other) = default;
    ~CCertKeyUsage() override;

    // Element "KeyUsage": "Bits" (one empty child per set bit) and "Value" (hexadecimal).
    void ReadFromXML(const CXMLNode& element) override;
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Clear();
    virtual void SetKeyUsage(DWORD keyUsage);
    virtual DWORD GetKeyUsage() const;
    virtual CCertKeyUsage& AddKeyUsage(DWORD keyUsage);
    virtual DWORD TestKeyUsage(DWORD keyUsage) const;
    // DER (X509_KEY_USAGE) of the known bits.
    virtual CBlob Encode() const;
    // Clears, then decodes; a failure leaves the value cleared.
    virtual void Decode(const CBlob& der);
    // Always critical.
    virtual CCertExtension ToExtension() const;

private:
    DWORD m_dwKeyUsage = 0;
};

// ---- CCertTemplate: the certificate template name (a BMPString) ---------------------------------

class CCertTemplate : public CXMLSerialization {
public:
    CCertTemplate();
    explicit CCertTemplate(const std::wstring& name);
    CCertTemplate(const CCertTemplate& other) = default;
    CCertTemplate& operator=(const CCertTemplate& other) = default;
    ~CCertTemplate() override;

    // Given the parent node (not the element): takes its first child's text as the name.
    void ReadFromXML(const CXMLNode& node) override;
    // Element "CertTemplate" whose text is the name.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual CCertExtension ToExtension(bool critical) const;
    virtual void SetTemplateName(const std::wstring& name);
    virtual std::wstring GetTemplateName() const;
    // DER (X509_UNICODE_ANY_STRING with CERT_RDN_UNICODE_STRING): a BMPString.
    virtual CBlob Encode() const;
    // A failure leaves the name as it was.
    virtual void Decode(const CBlob& der);

private:
    std::wstring m_strName;
};

// ---- CCertTemplate_v2 (CERT_TEMPLATE_EXT), decode only ------------------------------------------

class CCertTemplate_v2 {
public:
    explicit CCertTemplate_v2(const CERT_TEMPLATE_EXT* ext = nullptr);
    CCertTemplate_v2(const CCertTemplate_v2& other);
    CCertTemplate_v2& operator=(const CCertTemplate_v2& other);
    virtual ~CCertTemplate_v2();

    virtual void Assign(const CCertTemplate_v2& other);
    virtual void Clear();
    virtual void Set(const CERT_TEMPLATE_EXT* ext);
    virtual const std::string& GetObjId() const;
    virtual void SetObjId(const std::string& oid);
    virtual DWORD GetMajorVersion() const;
    virtual void SetMajorVersion(DWORD version);
    // The minor version when one is present, else null.
    virtual const DWORD* GetMinorVersion() const;
    virtual void SetMinorVersion(const DWORD* version);
    virtual void Decode(const CBlob& der);

    const CERT_TEMPLATE_EXT* GetCertTemplateExt() const { return &m_view; }

private:
    std::string m_strObjId;
    CERT_TEMPLATE_EXT m_view{};
};

} // namespace Tavi::Crypto
