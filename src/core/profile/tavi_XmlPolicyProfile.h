// CXmlPolicyProfile: the policy part of a profile (CPolicyProfile) in its XML form, the element
// "PolicyProfile" inside every "Profile" element (CXmlProfile):
//
//   <PolicyProfile>
//       <CertificatePolicies>
//           <Policy><PolicyID>SignaturePolicyID</PolicyID><EKU>(OID list)</EKU></Policy>
//           <Policy><PolicyID>EncryptionPolicyID</PolicyID><EKU>(OID list)</EKU></Policy>
//       </CertificatePolicies>
//       <NewSignature><UsePolicy>...</UsePolicy></NewSignature>
//       <VerifySignature>, <DechipherParameters>, <EnchipherParameters> the same
//   </PolicyProfile>
//
// The form keeps which certificate policy each group uses, the new-signature group's
// SignatureRequiredOIDs and the encipher group's EncryptRequiredOIDs; everything else reads back
// at its default (custom policies, the groups' own lists, the signing-time switches, the comment).
// A "PolicyID" must come before the "EKU" it belongs to; IDs compare exactly.
//
// ReadFromXML replaces the policy only when the whole element was read; an element not named
// "PolicyProfile" raises 459 (CExceptionImplEx<CXmlPolicyProfile>), an "EKU" that COids refuses
// raises its error.
#pragma once

#include "core/profile/tavi_PolicyProfile.h"
#include "core/xml/tavi_XMLSerialization.h"

namespace Tavi::TaviProfile {

class CXmlPolicyProfile : public CPolicyProfile, public CXMLSerialization {
public:
    CXmlPolicyProfile() = default;
    explicit CXmlPolicyProfile(const CPolicyProfile& policy) : CPolicyProfile(policy) {}
    CXmlPolicyProfile(const CXmlPolicyProfile&) = default;
    CXmlPolicyProfile& operator=(const CXmlPolicyProfile&) = default;
    ~CXmlPolicyProfile() override;

    void ReadFromXML(const CXMLNode& element) override;
    void WriteToXMLTree(CXMLNode& parent) const override;
};

// The certificate policy parameters under the XML layer's class name; the XML form does not use it.
class CXmlCertificatePolicy : public CPolicyProfile::CCertificatePolicyParams {
public:
    CXmlCertificatePolicy() = default;
    explicit CXmlCertificatePolicy(const CCertificatePolicyParams& params) : CCertificatePolicyParams(params) {}
    ~CXmlCertificatePolicy() override;
};

} // namespace Tavi::TaviProfile
