#include "support/profile_values.h"

#include "core/profile/tavi_RegProfileStore.h"
#include "platform/win/unicode.h"

#include <gtest/gtest.h>

namespace velmora::test {

using namespace Tavi::TaviProfile;

void FillProfileValues(CTaviProfile& p, int seed)
{
    int i = 0;
    for (const auto& spec : ProfileRegistryValues()) {
        ++i;
        const std::wstring text = L"v" + std::to_wstring(seed * 100 + i) + L" \u00e9\u0416 <&> \U0001F600";
        switch (spec.kind) {
        case ProfileValueKind::String:
            p.*spec.wide = text;
            break;
        case ProfileValueKind::AnsiString:
            p.*spec.narrow = "1.2.643.7.1.1." + std::to_string(seed * 100 + i);
            break;
        case ProfileValueKind::ProviderName:
            p.EncryptCryptoProviderName = {text, 75};
            break;
        case ProfileValueKind::Dword:
            p.*spec.number = (i % 3 == 0) ? -1 : seed * 1000 + i;
            break;
        case ProfileValueKind::SendEmail:
            p.EmailInfo.SetIsNeedSendEmail(1);
            break;
        case ProfileValueKind::OpenEmailClient:
            p.EmailInfo.SetIsNeedOpenEmailClient(0);
            break;
        case ProfileValueKind::Binary:
        case ProfileValueKind::Ctls:
            p.*spec.blob = Tavi::CBlob(static_cast<size_t>(15 + i), nullptr);
            for (size_t k = 0; k < (p.*spec.blob).size(); ++k)
                (p.*spec.blob)[k] = static_cast<unsigned char>(seed + i + k);
            break;
        case ProfileValueKind::Pin:
            p.*spec.narrow = "\xD0\x9F\xD0\xB8\xD0\xBD " + std::to_string(i);
            break;
        }
    }
}

void ExpectSameProfileValues(const CTaviProfile& a, const CTaviProfile& b, bool keptInXml)
{
    for (const auto& spec : ProfileRegistryValues()) {
        if (keptInXml && spec.xmlOrder == 0)
            continue;
        SCOPED_TRACE(velmora::win::WideToUtf8(spec.name));
        switch (spec.kind) {
        case ProfileValueKind::String:
            EXPECT_EQ(a.*spec.wide, b.*spec.wide);
            break;
        case ProfileValueKind::AnsiString:
        case ProfileValueKind::Pin:
            EXPECT_EQ(a.*spec.narrow, b.*spec.narrow);
            break;
        case ProfileValueKind::ProviderName:
            EXPECT_EQ(a.EncryptCryptoProviderName.first, b.EncryptCryptoProviderName.first);
            break;
        case ProfileValueKind::Dword:
            EXPECT_EQ(a.*spec.number, b.*spec.number);
            break;
        case ProfileValueKind::SendEmail:
        case ProfileValueKind::OpenEmailClient:
            EXPECT_EQ(a.EmailInfo.GetIsNeedSendEmail(), b.EmailInfo.GetIsNeedSendEmail());
            EXPECT_EQ(a.EmailInfo.GetIsNeedOpenEmailClient(), b.EmailInfo.GetIsNeedOpenEmailClient());
            break;
        case ProfileValueKind::Binary:
        case ProfileValueKind::Ctls:
            EXPECT_EQ(a.*spec.blob, b.*spec.blob);
            break;
        }
    }
}

} // namespace velmora::test
