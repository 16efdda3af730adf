#include "core/profile/tavi_StoredPassword.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/capi/dpapi.h"
#include "platform/win/unicode.h"

#include <openssl/crypto.h>

#include <vector>

TAVI_SOURCE_FILE("src/profile/tavi_StoredPassword")

namespace Tavi::TaviProfile {

namespace {

// Binds the blobs to their use: a blob sealed for something else does not open as a password.
constexpr char kEntropy[] = "Velmora stored password";

void Wipe(std::wstring& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

} // namespace

CBlob ProtectStoredPassword(const std::string& password)
{
    CBlob result;
    if (password.empty())
        return result;
    std::wstring wide = velmora::win::Utf8ToWide(password);
    std::vector<std::uint8_t> units = velmora::win::WideToUtf16LeBytes(wide);
    Wipe(wide);
    std::vector<BYTE> sealed;
    const DWORD rc = velmora::capi::ProtectData(units.data(), units.size(), {}, kEntropy, sizeof(kEntropy) - 1, sealed);
    velmora::capi::WipeBytes(units);
    if (rc != 0)
        TAVI_THROW(CStoredPassword, CErrorIdSpec(static_cast<int>(rc), 2));
    result.Assign(sealed.data(), sealed.size());
    return result;
}

std::string UnprotectStoredPassword(const CBlob& blob)
{
    if (blob.size() / 2 < 2)
        return {};
    std::vector<BYTE> units;
    const DWORD rc = velmora::capi::UnprotectData(blob.data(), blob.size(), kEntropy, sizeof(kEntropy) - 1, units);
    if (rc != 0) {
        LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                  FormatString(L"A stored password could not be opened (%u bytes, error 0x%08X); it is read as empty",
                               static_cast<unsigned>(blob.size()), static_cast<unsigned>(rc)));
        return {};
    }
    std::wstring wide = velmora::win::Utf16LeBytesToWide(units.data(), units.size());
    velmora::capi::WipeBytes(units);
    std::string result = velmora::win::WideToUtf8(wide);
    Wipe(wide);
    return result;
}

} // namespace Tavi::TaviProfile
