// CEngine: a crypto engine of the system, described by the provider it works with.
//
// This is the engine factory's least form: CreatePreferredEngine always gives the OpenSSL engine
// (a provider description of kind 0x8000, PROVINFO_KIND_OPENSSL_FALLBACK); the choice among the
// providers of the list comes with the engines themselves.
//
// Failures are CExceptionImplEx<CEngine>.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"
#include "core/base/tavi_RCIPtr.h"
#include "platform/capi/wincrypt.h"

namespace Tavi::Crypto {

class CEngine {
public:
    explicit CEngine(const CProvInfo& provInfo);
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;
    virtual ~CEngine();

    // The engine for the algorithm (ALG_ID) and the second algorithm value among the providers
    // of the list; pkcs11Folder is the PKCS#11 library folder (may be null). A null list raises
    // 444. Gives an engine in every case.
    static RCIPtr<CEngine> CreatePreferredEngine(ALG_ID algId, DWORD secondAlg, const CProvInfos* providers,
                                                 const wchar_t* pkcs11Folder, DWORD flags);

    const CProvInfo& GetProvInfo() const { return m_ProvInfo; }
    CProvInfo& GetProvInfo() { return m_ProvInfo; }

private:
    CProvInfo m_ProvInfo;
};

} // namespace Tavi::Crypto
