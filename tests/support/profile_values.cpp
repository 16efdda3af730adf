#include "support/profile_values.h"

#include "core/profile/tavi_RegProfileStore.h"
#include "platform/win/unicode.h"
#include "support/test_ctl.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace velmora::test {

using namespace Tavi::TaviProfile;

namespace {

// Two trust lists, one signed and one without signers; the same ones for the same seed (a
// signature is made once).
std::vector<Tavi::Crypto::CCtl> TrustLists(int seed)
{
    static std::mutex lock;
    static std::map<int, std::vector<Tavi::Crypto::CCtl>> made;
    std::lock_guard<std::mutex> hold(lock);
    auto& lists = made[seed];
    if (lists.empty()) {
        const TestCert signer =
            MakeTestCert({"CN=Trust List Signer " + std::to_string(seed), "", "0A", 1700000000, 4102444800, {}});
        lists = {MakeTestCtl("SIGNED-" + std::to_string(seed), 1700000000 + seed, &signer),
                 MakeTestCtl("BARE-" + std::to_string(seed), 1700000000 + seed, nullptr)};
    }
    return lists;
}

} // namespace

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
        case ProfileValueKind::Ctls:
            p.Ctls = TrustLists(seed);
            break;
        case ProfileValueKind::Binary:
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
            EXPECT_EQ(a.*spec.blob, b.*spec.blob);
            break;
        case ProfileValueKind::Ctls:
            ASSERT_EQ(a.Ctls.size(), b.Ctls.size());
            for (size_t k = 0; k < a.Ctls.size(); ++k)
                EXPECT_EQ(CtlBytes(a.Ctls[k]), CtlBytes(b.Ctls[k])) << "trust list " << k;
            break;
        }
    }
}

} // namespace velmora::test
