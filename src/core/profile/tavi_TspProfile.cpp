#include "core/profile/tavi_TspProfile.h"

#include "core/utils/tavi_utils.h"

namespace Tavi::TaviProfile {

namespace {

constexpr int kConnectionAuthNumbers[5] = {0, 1, 2, 3, 4};
constexpr const wchar_t* kHashWords[] = {L"SHA1", L"MD2", L"MD4", L"MD5", L"GOST3411"};

} // namespace

std::wstring NewRecordId()
{
    try {
        return CUtils::NewGuidString(true, true);
    } catch (const std::exception&) {
        return {};
    }
}

std::wstring CConnectionAuthParams::AuthTypeToText(int authType)
{
    return WordOf(kConnectionAuthNumbers, authType);
}

int CConnectionAuthParams::TextToAuthType(const std::wstring& text)
{
    return NumberOf(kConnectionAuthNumbers, text);
}

CTspProfile::CTspProfile() : ID(NewRecordId()) {}

CTspProfile::~CTspProfile() = default;

void CTspProfile::Clear()
{
    TSA.Clear();
    Proxy.Clear();
    UseProxy = 0;
    UseClientCertificate = 0;
    ClientCertificate.Clear();
    HashAlg = HASH_GOST3411;
    PolicyID.clear();
    IncludeTSACertificate = 1;
    UseNonce = 1;
    ID.clear();
}

std::wstring CTspProfile::HashAlgToText(int hashAlg)
{
    return hashAlg >= 0 && hashAlg < 5 ? kHashWords[hashAlg] : std::wstring();
}

int CTspProfile::TextToHashAlg(const std::wstring& text)
{
    const std::wstring upper = CUtils::ToUpper(text);
    for (int i = 0; i < 5; ++i)
        if (upper == kHashWords[i])
            return i;
    return 0;
}

COCSPProfile::COCSPProfile() : ID(NewRecordId()) {}

COCSPProfile::~COCSPProfile() = default;

void COCSPProfile::Clear()
{
    OCSP.Clear();
    Proxy.Clear();
    UseProxy = 0;
    UseClientCertificate = 0;
    ClientCertificate.Clear();
    ID.clear();
}

} // namespace Tavi::TaviProfile
