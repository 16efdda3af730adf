#include "comlib/HashDigest.h"

#include "comlib/ProvInfosFiltered.h"
#include "core/base/tavi_exception.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <limits>

TAVI_SOURCE_FILE("comlib/HashDigest")

namespace {

constexpr int kErrorNoHash = 535;
constexpr int kErrorCreateHash = 536;

bool Offers(const Tavi::Crypto::CProvInfo& provider, ALG_ID algId)
{
    for (const Tavi::Crypto::CAlgInfo& alg : provider.m_HashAlgs)
        if (alg.aiAlgid == algId)
            return true;
    return false;
}

[[noreturn]] void ThrowLastError()
{
    TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}

} // namespace

CHashDigest::CHashDigest() = default;

CHashDigest::~CHashDigest()
{
    if (m_hash)
        CryptDestroyHash(m_hash);
}

void CHashDigest::Create(ALG_ID algId, HCRYPTPROV provider)
{
    try {
        if (provider == 0) {
            Tavi::Crypto::CProvInfos list;
            ReadProvInfosFiltered(list, Tavi::Crypto::PROVINFO_ALGORITHMS, false, std::wstring(), true);
            for (const Tavi::Crypto::CProvInfo& info : list) {
                if (info.m_dwKind == Tavi::Crypto::PROVINFO_KIND_CAPI && Offers(info, algId)) {
                    m_chosen.AcquireContext(nullptr, info.m_strName, info.m_dwProvType, CRYPT_VERIFYCONTEXT);
                    provider = m_chosen.GetHandle();
                    break;
                }
            }
        }
        HCRYPTHASH hash = 0;
        if (!CryptCreateHash(provider, algId, 0, 0, &hash))
            ThrowLastError();
        if (m_hash)
            CryptDestroyHash(m_hash);
        m_hash = hash;
    } catch (const std::exception& e) {
        TAVI_THROW(CHashDigest, e, Tavi::CErrorIdSpec(kErrorCreateHash, 0));
    }
}

void CHashDigest::HashData(const BYTE* data, size_t size)
{
    if (!m_hash)
        TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(kErrorNoHash, 0));
    if (size > std::numeric_limits<DWORD>::max())
        TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    if (!CryptHashData(m_hash, data, static_cast<DWORD>(size), 0))
        ThrowLastError();
}

Tavi::CBlob CHashDigest::GetHashValue() const
{
    if (!m_hash)
        TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(kErrorNoHash, 0));
    HCRYPTHASH copy = 0;
    if (!CryptDuplicateHash(m_hash, nullptr, 0, &copy))
        ThrowLastError();
    DWORD length = 0;
    BOOL ok = CryptGetHashParam(copy, HP_HASHVAL, nullptr, &length, 0);
    Tavi::CBlob value(length);
    ok = ok && CryptGetHashParam(copy, HP_HASHVAL, value.GetData(), &length, 0);
    const DWORD error = GetLastError();
    CryptDestroyHash(copy);
    if (!ok) {
        SetLastError(error);
        ThrowLastError();
    }
    value.Resize(length);
    return value;
}
