// CCertChainElement: one element of a certificate chain.
#include "core/chain/tavi_CertChainElement.h"

#include "core/base/tavi_exception.h"
#include "core/crypto/tavi_CertPolicies.h"
#include "platform/win/winerror.h"

#include <cstring>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_CertificateChain")

namespace Tavi::Crypto {

namespace {
constexpr int kBadArgument = 32000;
} // namespace

CCertChainElement::CCertChainElement(PCERT_CHAIN_ELEMENT element)
{
    Set(element);
}

CCertChainElement::CCertChainElement(const CCertChainElement& other)
    : m_certificate(other.m_certificate), m_applicationUsage(other.m_applicationUsage),
      m_issuanceUsage(other.m_issuanceUsage), m_extendedErrorInfo(other.m_extendedErrorInfo), m_element(other.m_element)
{
    UpdateRaw();
}

CCertChainElement& CCertChainElement::operator=(const CCertChainElement& other)
{
    if (this != &other) {
        m_certificate = other.m_certificate;
        m_applicationUsage = other.m_applicationUsage;
        m_issuanceUsage = other.m_issuanceUsage;
        m_extendedErrorInfo = other.m_extendedErrorInfo;
        m_element = other.m_element;
        UpdateRaw();
    }
    return *this;
}

CCertChainElement::~CCertChainElement() = default;

void CCertChainElement::Set(PCERT_CHAIN_ELEMENT element)
{
    Clear();
    if (element == nullptr) {
        return;
    }
    m_element = *element;
    m_element.pRevocationInfo = nullptr;
    m_element.pApplicationUsage = nullptr;
    m_element.pIssuanceUsage = nullptr;
    m_element.pwszExtendedErrorInfo = nullptr;
    m_element.pCertContext = nullptr;
    if (element->pCertContext != nullptr) {
        SetCertificate(CCertificate(element->pCertContext, TRUE));
    }
    if (element->pwszExtendedErrorInfo != nullptr) {
        m_extendedErrorInfo = element->pwszExtendedErrorInfo;
    }
}

void CCertChainElement::Clear()
{
    m_element = CERT_CHAIN_ELEMENT{};
    m_certificate.clear();
    m_applicationUsage.clear();
    m_applicationUsage.FreeView();
    m_issuanceUsage.clear();
    m_issuanceUsage.FreeView();
    m_extendedErrorInfo.clear();
}

void CCertChainElement::SetCertificate(const CCertificate& certificate)
{
    m_certificate = certificate;
    m_element.pCertContext = m_certificate.GetCertContextRaw();
    m_applicationUsage.clear();
    m_issuanceUsage.clear();
    if (m_certificate.IsEmpty()) {
        return;
    }
    std::vector<std::string> oids;
    m_certificate.GetEnhancedKeyUsage(oids, false);
    m_applicationUsage.insert(m_applicationUsage.end(), oids.begin(), oids.end());
    CCertificatePolicies policies;
    if (m_certificate.GetCertificatePolicies(policies)) {
        oids.clear();
        policies.GetPolicyIds(oids, false);
        m_issuanceUsage.insert(m_issuanceUsage.end(), oids.begin(), oids.end());
    }
}

void CCertChainElement::SetExtendedErrorInfo(const std::wstring& text)
{
    m_extendedErrorInfo = text;
}

void CCertChainElement::SetTrustStatus(const CERT_TRUST_STATUS& status)
{
    m_element.TrustStatus = status;
}

void CCertChainElement::UpdateRaw()
{
    m_element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
    m_element.pCertContext = m_certificate.GetCertContextRaw();
    m_applicationUsage.BuildView();
    m_issuanceUsage.BuildView();
    m_element.pApplicationUsage = m_applicationUsage.empty() ? nullptr : m_applicationUsage.GetEnhKeyUsage();
    m_element.pIssuanceUsage = m_issuanceUsage.empty() ? nullptr : m_issuanceUsage.GetEnhKeyUsage();
    m_element.pwszExtendedErrorInfo = m_extendedErrorInfo.empty() ? nullptr : m_extendedErrorInfo.c_str();
}

size_t CCertChainElement::GetRawSize() const
{
    return ChainBlockRound(sizeof(CERT_CHAIN_ELEMENT)) + ChainBlockRound(m_applicationUsage.GetFlatSize()) +
           ChainBlockRound(m_issuanceUsage.GetFlatSize()) +
           ChainBlockRound((m_extendedErrorInfo.size() + 1) * sizeof(wchar_t));
}

size_t CCertChainElement::WriteRaw(void* destination, size_t size) const
{
    auto* element = static_cast<CERT_CHAIN_ELEMENT*>(destination);
    TAVI_TRY
    {
        if (destination == nullptr || element->cbSize != 0) {
            TAVI_THROW(CCertChainElement, CErrorIdSpec(kBadArgument, 0));
        }
        if (size < GetRawSize()) {
            TAVI_THROW(CCertChainElement, CErrorIdSpec(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), 2));
        }
        auto* base = static_cast<unsigned char*>(destination);
        size_t cursor = ChainBlockRound(sizeof(CERT_CHAIN_ELEMENT));
        element->TrustStatus = m_element.TrustStatus;
        if (!m_applicationUsage.empty()) {
            auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(base + cursor);
            cursor += ChainBlockRound(m_applicationUsage.FlattenTo(usage, size - cursor));
            element->pApplicationUsage = usage;
        }
        if (!m_issuanceUsage.empty()) {
            auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(base + cursor);
            cursor += ChainBlockRound(m_issuanceUsage.FlattenTo(usage, size - cursor));
            element->pIssuanceUsage = usage;
        }
        if (!m_extendedErrorInfo.empty()) {
            auto* text = reinterpret_cast<wchar_t*>(base + cursor);
            std::memcpy(text, m_extendedErrorInfo.c_str(), (m_extendedErrorInfo.size() + 1) * sizeof(wchar_t));
            element->pwszExtendedErrorInfo = text;
            cursor += ChainBlockRound((m_extendedErrorInfo.size() + 1) * sizeof(wchar_t));
        }
        // Last, so that a failure above leaves no reference behind: the block owns its own.
        CCertificate copy(m_certificate);
        element->pCertContext = copy.Detach();
        element->pRevocationInfo = nullptr;
        element->cbSize = sizeof(CERT_CHAIN_ELEMENT);
        return cursor;
    }
    TAVI_CATCH(CCertChainElement)
}

void CCertChainElement::FreeRaw(PCERT_CHAIN_ELEMENT element)
{
    if (element == nullptr) {
        TAVI_THROW(CCertChainElement, CErrorIdSpec(kBadArgument, 0));
    }
    CertFreeCertificateContext(element->pCertContext);
    element->pCertContext = nullptr;
}

} // namespace Tavi::Crypto
