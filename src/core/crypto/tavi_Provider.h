// CProvider: the owner of one provider context of the CryptoAPI-compatible layer. Several objects
// share one context through a process-wide reference table of the class (locked); the last holder
// releases it. It acquires contexts, reads and sets provider parameters, makes keys into CKey
// objects, exports and imports public key information and gives random bytes. Two statics list the
// registered providers and provider types (the types kept in a process-wide cache for 600 s).
//
// Failures are CExceptionImplEx<CProvider>: kind 2 is the layer's code, kind 0 a text id; GenKey
// (552), GetUserKey (443), ExportPublicKeyInfo (550), ImportPublicKeyInfo (551), GenRandom (553)
// and SignAndEncodeCertificate (554) wrap what they raise.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Key.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "platform/capi/cryptprov.h"

#include <cstdint>
#include <functional>

namespace Tavi::Crypto {

class CProvider {
public:
    static constexpr std::int64_t kTypesLifetimeSeconds = 600;

    CProvider() = default;
    CProvider(const CProvider& other);
    explicit CProvider(HCRYPTPROV handle);
    virtual ~CProvider();

    virtual HCRYPTPROV GetHandle() const { return m_hProv; }
    // Both assignments add a reference to the new handle and give one back for the old.
    virtual CProvider& operator=(HCRYPTPROV handle);
    virtual CProvider& operator=(const CProvider& other);
    // Takes over the caller's reference; returns the previous handle without releasing it.
    virtual HCRYPTPROV Attach(HCRYPTPROV handle);
    virtual HCRYPTPROV Detach() { return Attach(0); }
    // CryptAcquireContextW; with CRYPT_DELETEKEYSET no context is kept.
    virtual void AcquireContext(const wchar_t* container, const std::wstring& provider, DWORD provType, DWORD flags);
    // The context of the certificate's private key (CryptAcquireCertificatePrivateKey).
    virtual void AcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, DWORD* keySpec,
                                              BOOL* callerFree, void* parameters);
    virtual void AcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD* keySpec, BOOL* callerFree,
                                              DWORD flags, void* parameters);
    // Gives one reference to the handle back (the last one releases the context).
    virtual BOOL ReleaseContext(HCRYPTPROV handle, bool throwOnError);
    virtual BOOL ReleaseContext(bool throwOnError);
    virtual void GetProvParam(DWORD param, CBlob& value, DWORD flags);
    virtual void SetProvParam(DWORD param, const BYTE* data, DWORD flags);
    // Name and type of the provider into info (cleared first).
    virtual void GetProvType(CProvInfo& info);
    virtual void GenKey(CKey& key, ALG_ID algId, DWORD flags);
    virtual void GetUserKey(DWORD keySpec, CKey& key);
    // The blob holds a CERT_PUBLIC_KEY_INFO with the data it points to.
    virtual void ExportPublicKeyInfo(CBlob& info, DWORD keySpec, DWORD encodingType);
    virtual void ImportPublicKeyInfo(CKey& key, PCERT_PUBLIC_KEY_INFO info, ALG_ID keyAlg, DWORD flags,
                                     DWORD encodingType, void* auxInfo);
    virtual void GenRandom(CBlob& out, DWORD length);
    // CryptSignAndEncodeCertificate into out, sized with 1024 bytes of slack and cut to the result.
    virtual void SignAndEncodeCertificate(CBlob& out, DWORD keySpec, LPCSTR structType, const void* structInfo,
                                          PCRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm, const void* hashAuxInfo,
                                          DWORD encodingType);
    // Adds a reference to the handle in the table (0 raises 248).
    virtual void ContextAddRef(HCRYPTPROV handle, DWORD* reserved, DWORD flags);

    // Fills list (cleared first) with one description per registered provider; with filter set
    // the providers of types 3, 5, 13 and 18 are left out.
    static void EnumProviders(CProvInfos& list, bool filter);

    // Fills list (cleared first) with one description per registered provider type: type, name
    // and type name. Failures raise CExceptionImplEx<CProvider> 571 over the cause.
    static void EnumProviderTypes(CProvInfos& list);

    // Test hooks: the clock (seconds; null: the system's) and forgetting the cached list.
    static void SetTypesClock(std::function<std::int64_t()> clock);
    static void ResetTypesCache();

private:
    HCRYPTPROV m_hProv = 0;
};

} // namespace Tavi::Crypto
