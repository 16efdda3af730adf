// List-valued structures of certificates and signed messages:
// - CCertExtentedKeyUsage: the enhanced key usage extension (2.5.29.37), a list of key-purpose OIDs;
// - CSmimeCapability / CSmimeCapabilities: the S/MIME capabilities attribute (1.2.840.113549.1.9.15);
// - CRevocationValues: the CRLs and OCSP responses of a RevocationValues signature attribute.
#pragma once

#include "core/crypto/tavi_PKITypes.h"
#include "core/xml/tavi_XMLSerialization.h"
#include "core/base/tavi_blob.h"
#include "platform/capi/wincrypt.h"

#include <cstddef>
#include <list>
#include <string>

namespace Tavi::Crypto {

// Common key purposes offered by the dialogs.
inline constexpr char szKP_SERVER_AUTH[] = "1.3.6.1.5.5.7.3.1";
inline constexpr char szKP_CLIENT_AUTH[] = "1.3.6.1.5.5.7.3.2";
inline constexpr char szKP_CODE_SIGNING[] = "1.3.6.1.5.5.7.3.3";
inline constexpr char szKP_EMAIL_PROTECTION[] = "1.3.6.1.5.5.7.3.4";
inline constexpr char szKP_TIMESTAMP_SIGNING[] = "1.3.6.1.5.5.7.3.8";
inline constexpr char szKP_OCSP_SIGNING[] = "1.3.6.1.5.5.7.3.9";
inline constexpr char szKP_IPSEC_IKE_INTERMEDIATE[] = "1.3.6.1.5.5.8.2.2";

// The key-purpose OIDs, dotted, in the order of the extension. The CERT_ENHKEY_USAGE view is built
// on demand (BuildView) in a buffer of its own: n pointers followed by the OID texts.
class CCertExtentedKeyUsage : public std::list<std::string>, public CXMLSerialization {
public:
    explicit CCertExtentedKeyUsage(const CERT_ENHKEY_USAGE* usage = nullptr);
    // The copy holds the same OIDs; its view is empty until its own BuildView.
    CCertExtentedKeyUsage(const CCertExtentedKeyUsage& other);
    CCertExtentedKeyUsage& operator=(const CCertExtentedKeyUsage& other);
    ~CCertExtentedKeyUsage() override;

    // Appends the OIDs of every "KeyPurposeId" child with a value; the list is not emptied first.
    void ReadFromXML(const CXMLNode& element) override;
    // "ExtendedKeyUsage" with one "KeyPurposeId" per OID.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void BuildView();
    // The view as last built.
    virtual const CERT_ENHKEY_USAGE* GetEnhKeyUsage() const;
    virtual CERT_ENHKEY_USAGE* GetEnhKeyUsage();
    virtual const CERT_ENHKEY_USAGE& GetEnhKeyUsageRef() const;
    virtual CERT_ENHKEY_USAGE& GetEnhKeyUsageRef();
    // Zeroes the view and empties its buffer; the OIDs stay.
    virtual void FreeView();
    // Appends the structure's OIDs to the list as it stands (null appends nothing).
    virtual void Set(const CERT_ENHKEY_USAGE* usage);
    // Copies the OIDs into usages (emptied first unless append); returns the number copied.
    virtual size_t GetUsages(std::list<std::string>& usages, bool append) const;
    // Splits text at any of the separators (not inside double quotes) and appends each item.
    virtual size_t AddUsage(const std::wstring& text, const std::wstring& separators);
    virtual size_t AddUsage(const std::string& text, const std::string& separators);
    virtual size_t AddUsages(const std::list<std::string>& usages);
    virtual CBlob Encode() const;
    // Appends the decoded OIDs to the list as it stands.
    virtual void Decode(const CBlob& der);
    virtual CCertExtension ToExtension(bool critical) const;

    // One self-contained CERT_ENHKEY_USAGE in a caller's buffer.
    size_t GetFlatSize() const;
    size_t FlattenTo(CERT_ENHKEY_USAGE* target, size_t size) const;

private:
    CERT_ENHKEY_USAGE m_view{};
    CBlob m_viewBuffer;
};

// One S/MIME capability: an algorithm OID with optional parameters; the view is kept in step.
class CSmimeCapability : public CXMLSerialization {
public:
    explicit CSmimeCapability(const CRYPT_SMIME_CAPABILITY* capability = nullptr);
    CSmimeCapability(const CSmimeCapability& other);
    CSmimeCapability& operator=(const CSmimeCapability& other);
    ~CSmimeCapability() override;

    // "SMIMECapability" with "OID" and, when there are parameters, "Parameters" in hexadecimal.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CSmimeCapability& other);
    virtual void Clear();
    virtual void Set(const CRYPT_SMIME_CAPABILITY* capability);
    virtual const std::string& GetObjId() const;
    virtual void SetObjId(const std::string& oid);
    virtual const CCryptBlob& GetParameters() const;
    virtual void SetParameters(const CCryptBlob& parameters);

    const CRYPT_SMIME_CAPABILITY* GetSmimeCapability() const { return &m_capability; }

private:
    std::string m_objId;
    CCryptBlob m_parameters;
    CRYPT_SMIME_CAPABILITY m_capability{};
};

// The S/MIME capabilities attribute value, decoded for display.
class CSmimeCapabilities : public std::list<CSmimeCapability>, public CXMLSerialization {
public:
    CSmimeCapabilities(DWORD count = 0, const CRYPT_SMIME_CAPABILITY* capabilities = nullptr);
    CSmimeCapabilities(const CSmimeCapabilities& other) = default;
    CSmimeCapabilities& operator=(const CSmimeCapabilities& other) = default;
    ~CSmimeCapabilities() override;

    // "SMIMECapabilities" holding each capability's element.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Set(DWORD count, const CRYPT_SMIME_CAPABILITY* capabilities);
    virtual void Set(const CRYPT_SMIME_CAPABILITIES* capabilities);
    virtual void Decode(const CBlob& der);
};

// The CRLs and OCSP responses of a RevocationValues structure, each as its DER.
class CRevocationValues {
public:
    CRevocationValues() = default;
    virtual ~CRevocationValues();

    virtual void Clear();
    // Null when the list is empty.
    virtual const std::list<CBlob>* GetCrls() const;
    virtual void SetCrls(const std::list<CBlob>& crls);
    virtual const std::list<CBlob>* GetOcspValues() const;
    virtual void SetOcspValues(const std::list<CBlob>& values);
    // The class is not encoded: an empty blob.
    virtual CBlob Encode() const;
    virtual void Decode(const CBlob& der);

    // Reads RevocationValues (with its outer SEQUENCE when outer is set); returns the bytes used.
    size_t DecodeDer(const unsigned char* data, size_t size, bool outer);

private:
    std::list<CBlob> m_crls;
    std::list<CBlob> m_ocspValues;
};

} // namespace Tavi::Crypto
