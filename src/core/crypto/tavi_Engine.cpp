#include "core/crypto/tavi_Engine.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

TAVI_SOURCE_FILE("src/crypto/tavi_Engine")

namespace Tavi::Crypto {

namespace {
constexpr int kInvalidArgument = 444;
} // namespace

CEngine::CEngine(const CProvInfo& provInfo) : m_ProvInfo(provInfo) {}

CEngine::~CEngine() = default;

RCIPtr<CEngine> CEngine::CreatePreferredEngine(ALG_ID, DWORD, const CProvInfos* providers, const wchar_t*, DWORD)
{
    TAVI_TRACE(L"CEngine::CreatePreferredEngine()");
    if (!providers)
        TAVI_THROW(CEngine, CErrorIdSpec(kInvalidArgument, 0));
    // The OpenSSL engine serves every algorithm here (GOST through the gost engine).
    CProvInfo fallback(0, L"OpenSSL", std::wstring());
    fallback.m_dwKind = PROVINFO_KIND_OPENSSL_FALLBACK;
    return RCIPtr<CEngine>(new CEngine(fallback));
}

} // namespace Tavi::Crypto
