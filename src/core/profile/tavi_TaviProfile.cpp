#include "core/profile/tavi_TaviProfile.h"

#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/registry/hive.h"

#include <openssl/crypto.h>

TAVI_SOURCE_FILE("src/profile/tavi_Profile")

namespace Tavi::TaviProfile {

CTaviProfile::CTaviProfile()
{
    try {
        ID = CUtils::NewGuidString(true, true);
        Name = GetResourceErrorText(103);
    } catch (const std::exception&) {
        ID.clear();
        Name.clear();
    }
}

CTaviProfile::~CTaviProfile()
{
    // The PINs do not outlive the record in freed memory.
    for (std::string* pin : {&SignPIN, &DecryptPIN, &EncryptPIN})
        if (!pin->empty())
            OPENSSL_cleanse(pin->data(), pin->size());
}

void CTaviProfile::Clear()
{
    CTaviProfile fresh{NoIdentity{}};
    fresh.Policy = std::move(Policy);
    fresh.AuthAttrs = std::move(AuthAttrs);
    fresh.UnauthAttrs = std::move(UnauthAttrs);
    *this = std::move(fresh);
}

bool SameId(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && velmora::registry::FoldName(a) == velmora::registry::FoldName(b);
}

bool IsUsableId(const std::wstring& id)
{
    return !id.empty() && id.size() <= 255 && id.find(L'\\') == std::wstring::npos &&
           id.find(L'\0') == std::wstring::npos;
}

} // namespace Tavi::TaviProfile
