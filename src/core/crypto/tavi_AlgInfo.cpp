#include "core/crypto/tavi_AlgInfo.h"

#include <cstring>

namespace Tavi::Crypto {

namespace {
// Copies at most size - 1 characters and terminates; returns the stored length.
DWORD CopyTruncated(char* target, size_t size, const char* source)
{
    const size_t length = strnlen(source, size - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
    return static_cast<DWORD>(length);
}
} // namespace

CAlgInfo::CAlgInfo() : PROV_ENUMALGS_EX()
{
    Clear();
}

CAlgInfo::CAlgInfo(ALG_ID algId, const char* name, const char* longName) : CAlgInfo()
{
    Set(algId, 0, 0, 0, name, longName);
}

CAlgInfo::CAlgInfo(ALG_ID algId, DWORD defaultLen, DWORD minLen, DWORD maxLen, const char* name, const char* longName)
    : CAlgInfo()
{
    Set(algId, defaultLen, minLen, maxLen, name, longName);
}

CAlgInfo::CAlgInfo(const PROV_ENUMALGS_EX& info) : CAlgInfo()
{
    static_cast<PROV_ENUMALGS_EX&>(*this) = info;
}

void CAlgInfo::Clear()
{
    static_cast<PROV_ENUMALGS_EX&>(*this) = PROV_ENUMALGS_EX();
    m_dwExtra = 0;
    m_ExtraValues.clear();
}

void CAlgInfo::Set(ALG_ID algId, DWORD defaultLen, DWORD minLen, DWORD maxLen, const char* name, const char* longName)
{
    aiAlgid = algId;
    dwDefaultLen = defaultLen;
    dwMinLen = minLen;
    dwMaxLen = maxLen;
    if (name != nullptr) {
        dwNameLen = CopyTruncated(szName, sizeof(szName), name) + 1;
        if (longName == nullptr) {
            longName = name;
        }
    }
    if (longName != nullptr) {
        dwLongNameLen = CopyTruncated(szLongName, sizeof(szLongName), longName) + 1;
    }
}

bool CAlgInfo::operator==(const CAlgInfo& other) const
{
    return m_dwExtra == other.m_dwExtra && m_ExtraValues == other.m_ExtraValues && aiAlgid == other.aiAlgid &&
           dwDefaultLen == other.dwDefaultLen && dwMinLen == other.dwMinLen && dwMaxLen == other.dwMaxLen &&
           dwProtocols == other.dwProtocols && dwNameLen == other.dwNameLen &&
           strncmp(szName, other.szName, sizeof(szName)) == 0 && dwLongNameLen == other.dwLongNameLen &&
           strncmp(szLongName, other.szLongName, sizeof(szLongName)) == 0;
}

} // namespace Tavi::Crypto
