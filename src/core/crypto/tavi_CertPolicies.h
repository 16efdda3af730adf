// Certificate policies (extension 2.5.29.32) and the builder of the two signing-tool extension
// values (1.2.643.100.111 and 1.2.643.100.112) from their readable XML form.
//
// A policy keeps its qualifiers (CPS pointers, user notices) as their DER, so that a decoded
// policies value encodes to the same bytes again.
#pragma once

#include "core/xml/tavi_XMLSerialization.h"
#include "core/base/tavi_blob.h"
#include "platform/capi/wincrypt.h"

#include <list>
#include <string>
#include <vector>

namespace Tavi::Crypto {

// One policy qualifier: its OID and the DER of the qualifier (empty when absent).
struct CPolicyQualifier {
    std::string m_qualifierId;
    CBlob m_qualifier;

    bool operator==(const CPolicyQualifier& other) const
    {
        return m_qualifierId == other.m_qualifierId && m_qualifier == other.m_qualifier;
    }
};

// One PolicyInformation. The CERT_POLICY_INFO view is kept in step with the members.
class CCertificatePolicy : public CXMLSerialization {
public:
    explicit CCertificatePolicy(const std::string& policyId);
    explicit CCertificatePolicy(const CERT_POLICY_INFO* info = nullptr);
    CCertificatePolicy(const CCertificatePolicy& other);
    CCertificatePolicy& operator=(const CCertificatePolicy& other);
    ~CCertificatePolicy() override;

    // Reads "policyIdentifier" (the last non-empty one counts) and the qualifiers, if any.
    void ReadFromXML(const CXMLNode& element) override;
    // "PolicyInformation" with "policyIdentifier" and, when there are any, "policyQualifiers".
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCertificatePolicy& other);
    virtual void Clear();
    virtual void Set(const CERT_POLICY_INFO* info);
    virtual const std::string& GetPolicyId() const;
    virtual void SetPolicyId(const std::string& policyId);
    virtual const std::list<CPolicyQualifier>& GetQualifiers() const;
    virtual void SetQualifiers(const std::list<CPolicyQualifier>& qualifiers);

    const CERT_POLICY_INFO* GetPolicyInfo() const { return &m_info; }

private:
    void RefreshQualifierView();

    std::string m_policyId;
    std::list<CPolicyQualifier> m_qualifiers;
    std::vector<CERT_POLICY_QUALIFIER_INFO> m_qualifierView;
    CERT_POLICY_INFO m_info{};
};

// The policies of the extension, in its order.
class CCertificatePolicies : public std::list<CCertificatePolicy>, public CXMLSerialization {
public:
    CCertificatePolicies(DWORD count = 0, const CERT_POLICY_INFO* infos = nullptr);
    CCertificatePolicies(const CCertificatePolicies& other) = default;
    CCertificatePolicies& operator=(const CCertificatePolicies& other) = default;
    ~CCertificatePolicies() override;

    // Empties the list, then reads each "PolicyInformation" child.
    void ReadFromXML(const CXMLNode& element) override;
    // "CertificatePolicies" with one "PolicyInformation" per policy.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Set(DWORD count, const CERT_POLICY_INFO* infos);
    virtual void Set(const CERT_POLICIES_INFO* info);
    virtual size_t GetPolicyIds(std::vector<std::string>& ids, bool append) const;
    virtual CBlob Encode() const;
    // Replaces the list; a failure leaves it as it was.
    virtual void Decode(const CBlob& der);
    virtual iterator FindPolicy(const std::string& policyId);
};

// Builds the DER value of a signing-tool extension from its "Value" element.
class CCertExtOfToolsQuorSign : public CXMLSerialization {
public:
    CCertExtOfToolsQuorSign();
    ~CCertExtOfToolsQuorSign() override;

    virtual void EncodeFromXML(const CXMLNode& value, CBlob& encoded, const std::string& oid);
};

} // namespace Tavi::Crypto
