#include "core/profile/tavi_ServiceProfile.h"

#include "core/utils/tavi_utils.h"

namespace Tavi::TaviProfile {

namespace {

struct AuthWord {
    const wchar_t* word;
    int number;
};

constexpr AuthWord kAuthWords[] = {
    {L"ANONYMOUS", 0}, {L"BASIC", 1}, {L"DIGEST", 2}, {L"NTLM", 4}, {L"NEGOTIATE", 8},
};

} // namespace

CAuthParams::~CAuthParams() = default;

void CAuthParams::Clear()
{
    m_address.clear();
    m_authType = 0;
    m_userName.clear();
    m_password.clear();
}

std::wstring CAuthParams::AuthTypeToText(int authType)
{
    for (const auto& w : kAuthWords)
        if (w.number == authType)
            return w.word;
    return {};
}

int CAuthParams::TextToAuthType(const std::wstring& text)
{
    const std::wstring upper = CUtils::ToUpper(text);
    for (const auto& w : kAuthWords)
        if (upper == w.word)
            return w.number;
    return 0;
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
