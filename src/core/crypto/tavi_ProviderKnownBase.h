// CProviderKnownBase: the built-in knowledge of the providers the system supports (CryptoAPI,
// PKCS#11 and OpenSSL kinds), with what enumeration cannot tell: key carriers, exportable keys,
// removable carriers, the container-on-carrier test, and for the PKCS#11 and OpenSSL entries
// their algorithms and module. Our own software providers follow the table. One process-wide
// instance, built on first use and read-only afterwards.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"

#include <list>
#include <string>

namespace Tavi::Crypto {

// Our own software providers, as registered in HKLM.
inline constexpr const wchar_t* kOwnRsaAesProviderName = L"Velmora Software RSA and AES Provider";
inline constexpr const wchar_t* kOwnGost2001ProviderName = L"Velmora Software GOST R 34.10-2001 Provider";
inline constexpr const wchar_t* kOwnGost2012_256ProviderName = L"Velmora Software GOST R 34.10-2012 (256) Provider";
inline constexpr const wchar_t* kOwnGost2012_512ProviderName = L"Velmora Software GOST R 34.10-2012 (512) Provider";

class CProviderKnownBase : public CProvInfoBase, public CProvInfos {
public:
    // The number of entries of the supported-provider table (our own follow them).
    static constexpr size_t kTableEntries = 43;

    CProviderKnownBase();
    ~CProviderKnownBase() override;

    // Whether the name is one of the GOST providers (exact); null gives false.
    static bool IsKnownProvider(const wchar_t* providerName);
    // The carrier test: the container's unique name begins with the carrier's reader prefix.
    static bool IsContainerOnCarrier(const CKeyContainer& container, const CKeyCarrierInfo& carrier, DWORD reserved);

    // The process-wide instance.
    static const CProviderKnownBase& Instance();

    std::list<std::wstring> m_GostProviderNames;

private:
    void AddEntry(const CProvInfo& info, bool gost);
};

// The provider list of the process-wide known-provider object.
const CProvInfos& GetKnownProvInfos();

// The provider types' type names as registered for our own providers.
inline constexpr const wchar_t* kTypeNameRsaAes = L"RSA Full and AES";
inline constexpr const wchar_t* kTypeNameGost2001 = L"GOST R 34.10-2001 Signature with Diffie-Hellman Key Exchange";
inline constexpr const wchar_t* kTypeNameGost2012_256 =
    L"GOST R 34.10-2012 (256) Signature with Diffie-Hellman Key Exchange";
inline constexpr const wchar_t* kTypeNameGost2012_512 =
    L"GOST R 34.10-2012 (512) Signature with Diffie-Hellman Key Exchange";

} // namespace Tavi::Crypto
