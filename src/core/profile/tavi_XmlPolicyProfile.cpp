#include "core/profile/tavi_XmlPolicyProfile.h"

#include "core/base/tavi_exception.h"

#include <iterator>

TAVI_SOURCE_FILE("src/profile/tavi_XmlPolicyProfile")

namespace Tavi::TaviProfile {

namespace {

// The four groups' elements, in the order they are written.
const char* const kGroupElements[] = {"NewSignature", "VerifySignature", "DechipherParameters", "EnchipherParameters"};

template <class Policy>
auto& UsePolicyOf(Policy& policy, size_t group)
{
    switch (group) {
    case 0: return policy.NewSignatureParams.UsePolicy;
    case 1: return policy.VerifySignatureParams.UsePolicy;
    case 2: return policy.DecipherParams.UsePolicy;
    default: return policy.EncipherParams.UsePolicy;
    }
}

void ReadCertificatePolicies(const CXMLNode& element, CPolicyProfile& policy)
{
    for (const CXMLNode* entry : element.GetChildren()) {
        if (entry->GetName() != "Policy")
            continue;
        std::wstring policyId;
        for (const CXMLNode* child : entry->GetChildren()) {
            if (child->GetName() == "PolicyID") {
                policyId = child->GetValue();
            } else if (child->GetName() == "EKU") {
                Crypto::COids oids;
                oids.ReadFromXML(*child);
                if (policyId == CPolicyProfile::SignaturePolicyID)
                    policy.NewSignatureParams.CertificatePolicy.SetSignatureRequiredOIDs(oids);
                else if (policyId == CPolicyProfile::EncryptionPolicyID)
                    policy.EncipherParams.CertificatePolicy.SetEncryptRequiredOIDs(oids);
            }
        }
    }
}

void WritePolicy(CXMLNode& parent, const std::wstring& policyId, const Crypto::COids& oids)
{
    CXMLNode* policy = parent.AddChild(CXMLNode("Policy", L""));
    policy->AddChild(CXMLNode("PolicyID", policyId));
    oids.WriteToXMLTree(*policy);
    policy->GetLastChild()->SetName("EKU");
}

} // namespace

CXmlPolicyProfile::~CXmlPolicyProfile() = default;
CXmlCertificatePolicy::~CXmlCertificatePolicy() = default;

void CXmlPolicyProfile::ReadFromXML(const CXMLNode& element)
{
    if (element.GetName() != "PolicyProfile")
        TAVI_THROW(CXmlPolicyProfile, CErrorIdSpec(459, 0), L"The element is not PolicyProfile");
    CPolicyProfile policy; // the defaults, filled aside: a failure leaves this policy as it was
    for (const CXMLNode* child : element.GetChildren()) {
        const std::string& name = child->GetName();
        if (name == "CertificatePolicies") {
            ReadCertificatePolicies(*child, policy);
            continue;
        }
        for (size_t group = 0; group < std::size(kGroupElements); ++group) {
            if (name != kGroupElements[group])
                continue;
            for (const CXMLNode* use : child->GetChildren())
                if (use->GetName() == "UsePolicy")
                    UsePolicyOf(policy, group) = use->GetValue();
        }
    }
    static_cast<CPolicyProfile&>(*this) = policy;
}

void CXmlPolicyProfile::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode element("PolicyProfile", L"");
    CXMLNode* policies = element.AddChild(CXMLNode("CertificatePolicies", L""));
    WritePolicy(*policies, SignaturePolicyID, NewSignatureParams.CertificatePolicy.GetSignatureRequiredOIDs());
    WritePolicy(*policies, EncryptionPolicyID, EncipherParams.CertificatePolicy.GetEncryptRequiredOIDs());
    for (size_t group = 0; group < std::size(kGroupElements); ++group) {
        CXMLNode* node = element.AddChild(CXMLNode(kGroupElements[group], L""));
        node->AddChild(CXMLNode("UsePolicy", UsePolicyOf(*this, group)));
    }
    parent.AddChild(element); // whole, or not at all
}

} // namespace Tavi::TaviProfile
