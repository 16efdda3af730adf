#include "core/crypto/tavi_CertPolicies.h"

#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"

#include <algorithm>

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
constexpr char kPolicyInformation[] = "PolicyInformation";
constexpr char kPolicyIdentifier[] = "policyIdentifier";
constexpr char kPolicyQualifiers[] = "policyQualifiers";
constexpr char kPolicyQualifierInfo[] = "PolicyQualifierInfo";
constexpr char kPolicyQualifierId[] = "policyQualifierId";
constexpr char kQualifier[] = "qualifier";
constexpr char kCertificatePolicies[] = "CertificatePolicies";
constexpr char kPoliciesStructType[] = "2.5.29.32";
constexpr char kSubjectToolOid[] = "1.2.643.100.111";

CRYPTOAPI_BLOB BlobView(const CBlob& blob)
{
    CRYPTOAPI_BLOB view{};
    view.cbData = static_cast<DWORD>(blob.GetSize());
    view.pbData = blob.empty() ? nullptr : const_cast<BYTE*>(blob.GetData());
    return view;
}
} // namespace

// ---- CCertificatePolicy -------------------------------------------------------------------------------

CCertificatePolicy::CCertificatePolicy(const std::string& policyId) : CXMLSerialization(std::string())
{
    SetPolicyId(policyId);
}

CCertificatePolicy::CCertificatePolicy(const CERT_POLICY_INFO* info) : CXMLSerialization(std::string())
{
    Set(info);
}

CCertificatePolicy::CCertificatePolicy(const CCertificatePolicy& other) : CXMLSerialization(std::string())
{
    Assign(other);
}

CCertificatePolicy& CCertificatePolicy::operator=(const CCertificatePolicy& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCertificatePolicy::~CCertificatePolicy() = default;

void CCertificatePolicy::Assign(const CCertificatePolicy& other)
{
    if (this == &other) {
        return;
    }
    SetPolicyId(other.m_policyId);
    SetQualifiers(other.m_qualifiers);
}

void CCertificatePolicy::Clear()
{
    m_policyId.clear();
    m_qualifiers.clear();
    m_qualifierView.clear();
    m_info = CERT_POLICY_INFO{};
}

void CCertificatePolicy::Set(const CERT_POLICY_INFO* info)
{
    if (info == nullptr) {
        Clear();
        return;
    }
    std::list<CPolicyQualifier> qualifiers;
    for (DWORD i = 0; info->rgPolicyQualifier != nullptr && i < info->cPolicyQualifier; ++i) {
        const CERT_POLICY_QUALIFIER_INFO& q = info->rgPolicyQualifier[i];
        CPolicyQualifier copy;
        copy.m_qualifierId = q.pszPolicyQualifierId != nullptr ? q.pszPolicyQualifierId : "";
        if (q.Qualifier.cbData != 0 && q.Qualifier.pbData != nullptr) {
            copy.m_qualifier.Assign(q.Qualifier.pbData, q.Qualifier.cbData);
        }
        qualifiers.push_back(std::move(copy));
    }
    SetPolicyId(info->pszPolicyIdentifier != nullptr ? info->pszPolicyIdentifier : "");
    SetQualifiers(qualifiers);
}

const std::string& CCertificatePolicy::GetPolicyId() const { return m_policyId; }

void CCertificatePolicy::SetPolicyId(const std::string& policyId)
{
    m_policyId = policyId;
    m_info.pszPolicyIdentifier = m_policyId.data();
}

const std::list<CPolicyQualifier>& CCertificatePolicy::GetQualifiers() const { return m_qualifiers; }

void CCertificatePolicy::SetQualifiers(const std::list<CPolicyQualifier>& qualifiers)
{
    if (&qualifiers != &m_qualifiers) {
        m_qualifiers = qualifiers;
    }
    RefreshQualifierView();
}

void CCertificatePolicy::RefreshQualifierView()
{
    m_qualifierView.clear();
    for (CPolicyQualifier& q : m_qualifiers) {
        CERT_POLICY_QUALIFIER_INFO view{};
        view.pszPolicyQualifierId = q.m_qualifierId.data();
        view.Qualifier = BlobView(q.m_qualifier);
        m_qualifierView.push_back(view);
    }
    m_info.pszPolicyIdentifier = m_policyId.data();
    m_info.cPolicyQualifier = static_cast<DWORD>(m_qualifierView.size());
    m_info.rgPolicyQualifier = m_qualifierView.empty() ? nullptr : m_qualifierView.data();
}

void CCertificatePolicy::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        Clear();
        std::list<CPolicyQualifier> qualifiers;
        for (const CXMLNode* child : element.GetChildren()) {
            if (child->GetName() == kPolicyIdentifier) {
                if (!child->GetValue().empty()) {
                    SetPolicyId(ToAnsi(child->GetValue()));
                }
            } else if (child->GetName() == kPolicyQualifiers) {
                for (const CXMLNode* info : child->GetChildren()) {
                    if (info->GetName() != kPolicyQualifierInfo) {
                        continue;
                    }
                    CPolicyQualifier q;
                    if (const CXMLNode* id = info->FindByPath(kPolicyQualifierId)) {
                        q.m_qualifierId = ToAnsi(id->GetValue());
                    }
                    if (const CXMLNode* value = info->FindByPath(kQualifier)) {
                        value->GetValue(q.m_qualifier, true);
                    }
                    qualifiers.push_back(std::move(q));
                }
            }
        }
        SetQualifiers(qualifiers);
    }
    TAVI_CATCH(CCertificatePolicy)
}

void CCertificatePolicy::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node(kPolicyInformation, L"");
    node.AddChild(CXMLNode(kPolicyIdentifier, ToWide(m_policyId)));
    if (!m_qualifiers.empty()) {
        CXMLNode list(kPolicyQualifiers, L"");
        for (const CPolicyQualifier& q : m_qualifiers) {
            CXMLNode info(kPolicyQualifierInfo, L"");
            info.AddChild(CXMLNode(kPolicyQualifierId, ToWide(q.m_qualifierId)));
            info.AddChild(CXMLNode(kQualifier, q.m_qualifier));
            list.AddChild(info);
        }
        node.AddChild(list);
    }
    parent.AddChild(node);
}

// ---- CCertificatePolicies -----------------------------------------------------------------------------

CCertificatePolicies::CCertificatePolicies(DWORD count, const CERT_POLICY_INFO* infos)
    : CXMLSerialization(std::string())
{
    if (count != 0 && infos != nullptr) {
        Set(count, infos);
    }
}

CCertificatePolicies::~CCertificatePolicies() = default;

void CCertificatePolicies::Set(DWORD count, const CERT_POLICY_INFO* infos)
{
    clear();
    for (DWORD i = 0; infos != nullptr && i < count; ++i) {
        emplace_back(&infos[i]);
    }
}

void CCertificatePolicies::Set(const CERT_POLICIES_INFO* info)
{
    if (info == nullptr) {
        clear();
        return;
    }
    Set(info->cPolicyInfo, info->rgPolicyInfo);
}

size_t CCertificatePolicies::GetPolicyIds(std::vector<std::string>& ids, bool append) const
{
    if (!append) {
        ids.clear();
    }
    for (const CCertificatePolicy& policy : *this) {
        ids.push_back(policy.GetPolicyId());
    }
    return size();
}

CBlob CCertificatePolicies::Encode() const
{
    TAVI_TRACE(L"CCertificatePolicies::Encode()");
    TAVI_TRY
    {
        // Each policy's view points into that policy; the array only gathers them.
        std::vector<CERT_POLICY_INFO> infos;
        infos.reserve(size());
        for (const CCertificatePolicy& policy : *this) {
            infos.push_back(*policy.GetPolicyInfo());
        }
        CERT_POLICIES_INFO info{};
        info.cPolicyInfo = static_cast<DWORD>(infos.size());
        info.rgPolicyInfo = infos.empty() ? nullptr : infos.data();
        CBlob encoded;
        CObjCoDec::EncodeObject(kPoliciesStructType, &info, encoded);
        return encoded;
    }
    TAVI_CATCH(CCertificatePolicies)
}

void CCertificatePolicies::Decode(const CBlob& der)
{
    TAVI_TRACE(L"CCertificatePolicies::Decode()");
    CBlob decoded;
    CObjCoDec::DecodeObject(kPoliciesStructType, der, decoded);
    // Build the new list aside so that a failure leaves the old one.
    CCertificatePolicies policies;
    policies.Set(reinterpret_cast<const CERT_POLICIES_INFO*>(decoded.GetData()));
    std::list<CCertificatePolicy>::swap(policies);
}

CCertificatePolicies::iterator CCertificatePolicies::FindPolicy(const std::string& policyId)
{
    TAVI_TRY
    {
        return std::find_if(begin(), end(),
                            [&](const CCertificatePolicy& policy) { return policy.GetPolicyId() == policyId; });
    }
    TAVI_CATCH(CCertificatePolicies)
}

void CCertificatePolicies::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        clear();
        for (const CXMLNode* child : element.GetChildren()) {
            if (child->GetName() != kPolicyInformation) {
                continue;
            }
            CCertificatePolicy policy;
            policy.ReadFromXML(*child);
            push_back(policy);
        }
    }
    TAVI_CATCH(CCertificatePolicies)
}

void CCertificatePolicies::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node(kCertificatePolicies, L"");
    for (const CCertificatePolicy& policy : *this) {
        policy.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

// ---- CCertExtOfToolsQuorSign ------------------------------------------------------------------------------

CCertExtOfToolsQuorSign::CCertExtOfToolsQuorSign() : CXMLSerialization(std::string()) {}

CCertExtOfToolsQuorSign::~CCertExtOfToolsQuorSign() = default;

namespace {
// The DER UTF8String of text.
CBlob EncodeUtf8String(const std::wstring& text)
{
    const std::vector<std::uint8_t> utf16 = velmora::win::WideToUtf16LeBytes(text);
    CERT_NAME_VALUE value{};
    value.dwValueType = CERT_RDN_UTF8_STRING;
    value.Value.cbData = static_cast<DWORD>(utf16.size());
    value.Value.pbData = utf16.empty() ? nullptr : const_cast<BYTE*>(utf16.data());
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_UNICODE_NAME_VALUE, &value, encoded,
                            CRYPT_UNICODE_NAME_ENCODE_ENABLE_UTF8_UNICODE_FLAG);
    return encoded;
}
} // namespace

void CCertExtOfToolsQuorSign::EncodeFromXML(const CXMLNode& value, CBlob& encoded, const std::string& oid)
{
    TAVI_TRACE(L"CCertExtOfToolsQuorSign::EncodeFromXML()");
    TAVI_TRY
    {
        std::wstring pendingText;
        // The number of characters of the pending text to keep. An entry without a "Length" of its
        // own keeps the limit left from before, but never more than its text.
        size_t pendingLength = 0;
        const auto readLength = [&](const CXMLNode& node) {
            unsigned long limit = 0;
            node.GetValue(limit);
            pendingLength = std::min<size_t>(pendingText.size(), limit);
        };
        std::vector<CBlob> elements;
        for (const CXMLNode* child : value.GetChildren()) {
            if (child->GetName() == "UTF8String") {
                pendingText = child->GetValue();
                continue;
            }
            if (child->GetName() == "Length") {
                readLength(*child);
            }
            for (const CXMLNode* part : child->GetChildren()) {
                if (part->GetName() == "UTF8String") {
                    pendingText = part->GetValue();
                } else if (part->GetName() == "Length") {
                    readLength(*part);
                }
            }
            const CBlob element = EncodeUtf8String(pendingText.substr(0, std::min(pendingLength, pendingText.size())));
            if (oid == kSubjectToolOid) {
                encoded = element;
                return;
            }
            elements.push_back(element);
        }
        std::vector<CRYPT_DER_BLOB> blobs;
        for (const CBlob& element : elements) {
            blobs.push_back(BlobView(element));
        }
        CRYPT_SEQUENCE_OF_ANY sequence{};
        sequence.cValue = static_cast<DWORD>(blobs.size());
        sequence.rgValue = blobs.empty() ? nullptr : blobs.data();
        CBlob result;
        CObjCoDec::EncodeObject(X509_SEQUENCE_OF_ANY, &sequence, result);
        encoded = result;
    }
    TAVI_CATCH(CCertExtOfToolsQuorSign)
}

} // namespace Tavi::Crypto
