#include "core/crypto/tavi_ExtensionValueXml.h"

#include "core/crypto/tavi_CertPolicies.h"
#include "core/crypto/tavi_CrlDistPoints.h"
#include "core/crypto/tavi_ExtKeyUsage.h"
#include "core/crypto/tavi_KeyId.h"
#include "core/crypto/tavi_PKIKeyUsage.h"
#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
constexpr char kSubjectToolOid[] = "1.2.643.100.111";
constexpr char kIssuerToolsOid[] = "1.2.643.100.112";
constexpr char kKeyUsageOid[] = "2.5.29.15";
constexpr char kEnhancedKeyUsageOid[] = "2.5.29.37";
constexpr char kPoliciesOid[] = "2.5.29.32";
constexpr char kTemplateOid[] = "1.3.6.1.4.1.311.20.2";

template <class T>
void Show(const CBlob& value, CXMLNode& valueNode)
{
    T object;
    object.Decode(value);
    object.WriteToXMLTree(valueNode);
}
} // namespace

void WriteExtensionValueXml(const std::string& oid, const CBlob& value, CXMLNode& valueNode)
{
    if (oid == "1.2.840.113549.1.9.15") {
        Show<CSmimeCapabilities>(value, valueNode);
    } else if (oid == kTemplateOid) {
        Show<CCertTemplate>(value, valueNode);
    } else if (oid == "1.3.6.1.5.5.7.1.1") {
        Show<CCertAuthorityInfoAccess>(value, valueNode);
    } else if (oid == "2.5.29.1") {
        Show<CCertAuthorityKeyId1>(value, valueNode);
    } else if (oid == "2.5.29.14") {
        Show<CCertSubjectKeyId>(value, valueNode);
    } else if (oid == kKeyUsageOid) {
        Show<CCertKeyUsage>(value, valueNode);
    } else if (oid == "2.5.29.19") {
        Show<CBasicConstraints2>(value, valueNode);
    } else if (oid == "2.5.29.31") {
        Show<CCrlDistPoints>(value, valueNode);
    } else if (oid == kPoliciesOid) {
        Show<CCertificatePolicies>(value, valueNode);
    } else if (oid == "2.5.29.35") {
        Show<CCertAuthorityKeyId2>(value, valueNode);
    } else if (oid == kEnhancedKeyUsageOid) {
        Show<CCertExtentedKeyUsage>(value, valueNode);
    }
}

void ReadExtensionValueXml(const std::string& oid, const CXMLNode& valueNode, bool criticalGiven, bool critical,
                           CCertExtensions& target)
{
    if (oid == kSubjectToolOid || oid == kIssuerToolsOid) {
        CBlob value;
        CCertExtOfToolsQuorSign().EncodeFromXML(valueNode, value, oid);
        target.push_back(CCertExtension(oid, value, false));
    }
    if (valueNode.GetChildCount() != 1) {
        return;
    }
    const CXMLNode& child = *valueNode.GetChild(0);
    if (oid == kKeyUsageOid) {
        CCertKeyUsage keyUsage;
        keyUsage.ReadFromXML(child);
        target.push_back(keyUsage.ToExtension());
    } else if (oid == kEnhancedKeyUsageOid) {
        CCertExtentedKeyUsage usage;
        usage.ReadFromXML(child);
        target.push_back(usage.ToExtension(true));
    } else if (oid == kPoliciesOid) {
        CCertificatePolicies policies;
        policies.ReadFromXML(child);
        target.push_back(CCertExtension(oid, policies.Encode(), criticalGiven ? critical : true));
    } else if (oid == kTemplateOid) {
        CCertTemplate certTemplate;
        certTemplate.ReadFromXML(valueNode);
        target.push_back(certTemplate.ToExtension(false));
    }
}

void InstallExtensionValueXml()
{
    CExtensionValueXmlHandlers handlers;
    handlers.write = &WriteExtensionValueXml;
    handlers.read = &ReadExtensionValueXml;
    SetExtensionValueXmlHandlers(handlers);
}

} // namespace Tavi::Crypto
