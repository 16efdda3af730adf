#include "pkcs11/Utils.h"

#include "core/base/tavi_charset.h"
#include "pkcs11/Errors.h"
#include "pkcs11/Object.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/SecureText.h"
#include "platform/registry/policy.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <cstring>
#include <cwctype>
#include <set>

TAVI_SOURCE_FILE("Utils")

namespace QuorPKCS11 {

namespace {

constexpr const wchar_t* kSettingsSubKey = L"PKCS11";
constexpr const wchar_t* kLegacyCharsetValue = L"LegacyCharset";

std::wstring Trim(const std::wstring& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

std::wstring CUtils::GetLegacyCharset()
{
    std::wstring charset;
    if (velmora::registry::ReadStringWithPolicy(kSettingsSubKey, kLegacyCharsetValue, charset) != ERROR_SUCCESS ||
        charset.empty())
        charset = Tavi::CIconv::m_strCP1251;
    return charset;
}

std::wstring CUtils::ToWide(const unsigned char* bytes, size_t length, bool utf8)
{
    if (!bytes)
        return std::wstring();
    // Fields are blank-padded; one that holds a NUL ends there.
    const void* nul = std::memchr(bytes, 0, length);
    if (nul)
        length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes);
    std::string raw(reinterpret_cast<const char*>(bytes), length);
    std::wstring text = Tavi::CIconv::ConvertToWString(utf8 ? Tavi::CIconv::m_strUTF8 : GetLegacyCharset(),
                                                       Tavi::CIconv::GetWideCharset(), raw);
    return Trim(text);
}

std::string CUtils::ToUtf8(const std::wstring& text)
{
    return Tavi::CIconv::ConvertFromWString(Tavi::CIconv::GetWideCharset(), Tavi::CIconv::m_strUTF8, text);
}

void CUtils::PinToUtf8(const std::wstring& pin, std::string& out)
{
    WipeText(out);
    out.reserve(pin.size() * 4 + 1); // room for the longest form: no reallocation leaves copies behind
    if (!velmora::win::TryWideToUtf8(pin, out)) {
        WipeText(out);
        P11_THROW(CUtils, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_NO_UNICODE_TRANSLATION), 2));
    }
}

unsigned short CUtils::VersionToWord(const CK_VERSION* version)
{
    if (!version)
        P11_THROW(CUtils, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_BAD_ARGUMENTS), 2));
    return static_cast<unsigned short>(version->major | (version->minor << 8));
}

bool CUtils::UsesAnsiText(const unsigned char* bytes, size_t length)
{
    if (!bytes || length != 32)
        return false;
    return std::memcmp(bytes, "ARDS", 4) == 0 || std::memcmp(bytes, "Aladdin R.D.", 12) == 0;
}

// ---------------------------------------------------------------------------------------------
// PIN requests and logins

std::wstring CUtils::GetPin(std::vector<CSlot>& slots, CPinRequest* request, CK_USER_TYPE userType,
                            const PinCallback& callback, void* context, int memoryCheck)
{
    PinCallback prompt = callback;
    if (!prompt) {
        prompt = GetDefaultPinCallback();
        context = &memoryCheck;
    }
    CPinRequest fallback(-1, -1);
    return prompt(slots, request ? request : &fallback, userType, context);
}

CSession CUtils::OpenSessionWithPin(std::vector<CSlot>* slots, CK_USER_TYPE userType, const PinCallback& callback,
                                    void* context, CK_FLAGS flags, CK_VOID_PTR application)
{
    if (!slots)
        P11_THROW(CUtils, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_BAD_ARGUMENTS), 2));
    CPinRequest request(-1, -1);
    CWipedPin pin(GetPin(*slots, &request, userType, callback, context, 0));
    const int index = request.GetSlotIndex();
    if (index < 0 || static_cast<size_t>(index) >= slots->size())
        P11_THROW(CUtils, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_BAD_ARGUMENTS), 2));
    CSession session = (*slots)[static_cast<size_t>(index)].OpenSession(flags, application);
    session.Login(userType, pin.get());
    return session;
}

CSession CUtils::OpenSessionOnAnyToken(const std::vector<CEngine>& engines, CK_USER_TYPE userType,
                                       const PinCallback& callback, void* context, CK_FLAGS flags,
                                       CK_VOID_PTR application)
{
    std::vector<CSlot> slots;
    for (const CEngine& engine : engines)
        engine.GetSlotList(slots, false, true);
    return OpenSessionWithPin(&slots, userType, callback, context, flags, application);
}

bool CUtils::FindTokenAndLogin(std::vector<CSlot>& slots, CPinRequest& request, const std::wstring& pin,
                               CK_USER_TYPE userType)
{
    if (request.GetKeyId().empty() && request.GetKeyLabel().empty())
        P11_THROW(CUtils, CPkcs11ErrorIdSpec(static_cast<int>(ERROR_BAD_ARGUMENTS), 2));
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].IsTokenPresent())
            continue;
        CSession session = slots[i].OpenSession(CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr);
        const std::wstring* id = request.GetKeyId().empty() ? nullptr : &request.GetKeyId();
        const std::wstring* label = request.GetKeyLabel().empty() ? nullptr : &request.GetKeyLabel();
        std::vector<CObject> keys = session.FindObjects(static_cast<long>(CKO_PUBLIC_KEY), id, label, nullptr);
        request.SetSlotIndex(static_cast<int>(i));
        if (!keys.empty()) {
            if (!pin.empty())
                session.Login(userType, pin);
            return true;
        }
    }
    return false;
}

std::vector<CEngine> CUtils::CreateEngines(const wchar_t* directory)
{
    std::set<int> types = {1, 2, 3, 4};
    for (const auto& [type, file] : CEngineImpl::GetModuleTable())
        if (type > 0)
            types.insert(type);
    std::vector<CEngine> engines;
    for (int type : types) {
        try {
            engines.emplace_back(type, directory);
        } catch (const std::exception& e) {
            detail::LogOnly(s_szTaviSourceFile, __LINE__, &e);
        } catch (...) {
            detail::LogOnly(s_szTaviSourceFile, __LINE__, nullptr);
        }
    }
    return engines;
}

} // namespace QuorPKCS11
