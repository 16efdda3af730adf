#include "pkcs11/Errors.h"

#include "core/base/tavi_log.h"
#include "core/base/tavi_resources.h"
#include "pkcs11/Utils.h"

#include <mutex>

namespace QuorPKCS11 {

namespace {

std::mutex g_resourceMutex;
std::wstring g_resourceDirectory;
bool g_resourceDirectorySet = false;

// The PKCS#11 2.20 return values from CKR_OK to CKR_MUTEX_NOT_LOCKED; the text of row n is
// catalogue id 140 + n.
constexpr CK_RV kCkRvTable[] = {
    0x0,   0x1,   0x2,   0x3,   0x5,   0x6,   0x7,   0x8,   0x9,   0xA,   0x10,  0x11,  0x12,  0x13,
    0x20,  0x21,  0x30,  0x31,  0x32,  0x40,  0x41,  0x50,  0x51,  0x54,  0x60,  0x62,  0x63,  0x64,
    0x65,  0x66,  0x67,  0x68,  0x69,  0x6A,  0x70,  0x71,  0x82,  0x90,  0x91,  0xA0,  0xA1,  0xA2,
    0xA3,  0xA4,  0xB0,  0xB1,  0xB3,  0xB4,  0xB5,  0xB6,  0xB7,  0xB8,  0xC0,  0xC1,  0xD0,  0xD1,
    0xE0,  0xE1,  0xE2,  0xF0,  0xF1,  0xF2,  0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x110, 0x112,
    0x113, 0x114, 0x115, 0x120, 0x121, 0x130, 0x150, 0x160, 0x170, 0x180, 0x190, 0x191, 0x1A0, 0x1A1,
};
static_assert(sizeof(kCkRvTable) / sizeof(kCkRvTable[0]) == 84);

} // namespace

std::wstring CPkcs11ErrorIdSpec::GetText() const
{
    switch (m_nKind) {
    case 0: return LoadResourceString(static_cast<unsigned>(m_nId), false);
    case kKindCkRv: return CUtils::GetErrorText(static_cast<CK_RV>(static_cast<unsigned>(m_nId)), true);
    default: return CErrorIdSpec::GetText();
    }
}

void SetResourceDirectory(const std::wstring& directory)
{
    std::lock_guard lock(g_resourceMutex);
    g_resourceDirectory = directory;
    g_resourceDirectorySet = true;
}

std::wstring GetResourceModule()
{
    std::wstring path;
    {
        std::lock_guard lock(g_resourceMutex);
        path = g_resourceDirectorySet ? g_resourceDirectory : Tavi::GetErrorResourceFolder();
    }
    if (!path.empty() && path.back() != L'/')
        path += L'/';
    path += kResourceCatalogueName;
    return path;
}

std::wstring LoadResourceString(unsigned id, bool quiet)
{
    std::wstring text = Tavi::LookupCatalogueText(GetResourceModule(), static_cast<int>(id));
    if (text.empty() && !quiet)
        text = kResourceFallbackText;
    return text;
}

std::wstring CUtils::GetErrorText(CK_RV code, bool withCode)
{
    std::wstring text;
    for (size_t i = 0; i < sizeof(kCkRvTable) / sizeof(kCkRvTable[0]); ++i) {
        if (kCkRvTable[i] == code) {
            text = LoadResourceString(static_cast<unsigned>(140 + i), false);
            break;
        }
    }
    if (text.empty()) {
        text = LoadResourceString(224, false);
        withCode = true;
    }
    if (withCode) {
        text += L" (";
        text += LoadResourceString(225, true);
        text += Tavi::FormatString(L"0x%08lx)", static_cast<unsigned long>(code));
    }
    return text;
}

namespace detail {
void LogOnly(const char* file, int line, const std::exception* e)
{
    if (e)
        Tavi::LogException(file, line, Tavi::GetLogger(), Tavi::LOG_WARN, *e);
    else
        Tavi::LogText(file, line, Tavi::GetLogger(), Tavi::LOG_WARN, L"Unknown exception catched");
}
} // namespace detail

} // namespace QuorPKCS11
