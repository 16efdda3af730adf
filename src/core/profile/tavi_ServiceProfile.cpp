#include "core/profile/tavi_ServiceProfile.h"

#include "core/utils/tavi_utils.h"

namespace Tavi::TaviProfile {

namespace {

constexpr const wchar_t* kAuthWords[5] = {L"ANONYMOUS", L"BASIC", L"DIGEST", L"NTLM", L"NEGOTIATE"};
constexpr int kServiceAuthNumbers[5] = {0, 1, 2, 4, 8};

} // namespace

CAuthParams::~CAuthParams() = default;

void CAuthParams::Clear()
{
    m_address.clear();
    m_authType = 0;
    m_userName.clear();
    m_password.clear();
}

std::wstring CAuthParams::WordOf(const int (&numbers)[5], int authType)
{
    for (size_t i = 0; i < 5; ++i)
        if (numbers[i] == authType)
            return kAuthWords[i];
    return {};
}

int CAuthParams::NumberOf(const int (&numbers)[5], const std::wstring& text)
{
    const std::wstring upper = CUtils::ToUpper(text);
    for (size_t i = 0; i < 5; ++i)
        if (upper == kAuthWords[i])
            return numbers[i];
    return 0;
}

std::wstring CAuthParams::AuthTypeToText(int authType)
{
    return WordOf(kServiceAuthNumbers, authType);
}

int CAuthParams::TextToAuthType(const std::wstring& text)
{
    return NumberOf(kServiceAuthNumbers, text);
}

CServiceProfile::~CServiceProfile() = default;

void CServiceProfile::Clear()
{
    m_id.clear();
    m_service.Clear();
    m_proxy.Clear();
    m_useProxy = 0;
    m_useClientCertificate = 0;
    m_clientCertificate.Clear();
    m_clientCertificatePin.clear();
}

CWebServiceProfile::~CWebServiceProfile() = default;

void CWebServiceProfile::Clear()
{
    CServiceProfile::Clear();
    m_synchronizeWithService = 0;
}

} // namespace Tavi::TaviProfile
