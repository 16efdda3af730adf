#include "core/crypto/tavi_ProviderKnownBase.h"

#include <algorithm>

namespace Tavi::Crypto {

namespace {
// The type name of the PKCS#11 entries; exists before the table is built.
const wchar_t* const kPkcs11TypeName = L"PKCS#11 Cryptographic Provider";

constexpr DWORD C = PROVINFO_KIND_CAPI;
constexpr DWORD P = PROVINFO_KIND_PKCS11;
constexpr DWORD O = PROVINFO_KIND_OPENSSL;

// Carrier sets: R registry, H hard-disk image, F FAT12, S smart card.
enum Carriers : unsigned { None = 0, R = 1, H = 2, F = 4, S = 8 };

struct Row {
    const wchar_t* name;
    DWORD kind;
    DWORD keySpec;
    bool exportable;
    bool removable;
    unsigned carriers;
    bool test;
    bool gost;
};

// The supported providers, in their fixed order.
const Row kRows[] = {
    {L"Microsoft Base Cryptographic Provider v1.0", C, 3, true, false, None, false, false},
    {L"Microsoft Base DSS Cryptographic Provider", C, 2, true, false, None, false, false},
    {L"Microsoft Enhanced Cryptographic Provider v1.0", C, 3, true, false, None, false, false},
    {L"Microsoft Enhanced RSA and AES Cryptographic Provider", C, 3, true, false, None, false, false},
    {L"Microsoft Strong Cryptographic Provider", C, 3, true, false, None, false, false},
    {L"Signal-COM CPGOST Cryptographic Provider", C, 3, false, false, None, false, true},
    {L"Signal-COM Cryptographic Provider", C, 3, false, false, None, false, false},
    {L"Signal-COM ECGOST Cryptographic Provider", C, 3, false, false, None, false, false},
    {L"Signal-COM Enhanced Cryptographic Provider", C, 3, false, false, None, false, false},
    {L"Signal-COM GOST Cryptographic Provider", C, 3, false, false, None, false, false},
    {L"Signal-COM Special Cryptographic Provider", C, 3, false, false, None, false, true},
    {L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", C, 3, true, true, R | F | S, true, true},
    {L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", C, 3, true, true, R | F | S, true, true},
    {L"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", C, 3, true, true, R | F | S, true, true},
    {L"Crypto-Pro GOST R 34.10-2001 KC1 CSP", C, 3, true, true, R | F | S, true, true},
    {L"Crypto-Pro GOST R 34.10-2001 KC2 CSP", C, 3, true, true, R | F | S, true, true},
    {L"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", C, 3, true, true, R | F | S, true, true},
    {L"Crypto-Pro GOST R 34.10-94 KC1 CSP", C, 3, true, false, R | F | S, false, true},
    {L"Crypto-Pro GOST R 34.10-94 KC2 CSP", C, 3, true, false, R | F | S, false, true},
    {L"Crypto-Pro Cryptographic Service Provider", C, 3, true, true, R | F | S, true, true},
    {L"Crypto-Pro SmartCard CSP", C, 3, true, true, R | F | S, true, false},
    {L"CryptoPro GOST R 34.10-2001 UEC CSP", C, 3, true, true, S, true, true},
    {L"Crypto-Pro HSM CSP", C, 3, true, false, H, true, true},
    {L"Crypto-Pro HSM RSA CSP", C, 3, true, false, H, true, false},
    {L"GOST R 34.10-2001 Rutoken CSP", C, 3, true, true, S, true, true},
    {L"GOST R 34.10-2001 eToken CSP", C, 3, true, true, S, true, true},
    {L"GOST R 34.10-2001 eToken GOST CSP", C, 3, true, true, S, true, true},
    {L"Crypto-Pro GOST R 34.10-2001 Gemalto CSP", C, 3, true, true, S, true, true},
    {L"GOST R 34.10-2001 Magistra CSP", C, 3, true, true, S, true, true},
    {L"LISSI-CSP", C, 3, true, false, None, false, false},
    {L"Aktiv ruToken CSP v1.0", C, 3, true, true, S, false, false},
    {L"Rutoken ECP", P, 3, false, true, S, false, true},
    {L"eToken Base Cryptographic Provider", C, 3, true, true, S, false, false},
    {L"eToken GOST", P, 3, false, true, S, false, true},
    {L"SafeSign CSP Version 1.0", C, 3, false, false, None, false, false},
    {L"Infotecs Cryptographic Service Provider", C, 3, true, false, None, false, true},
    {L"Infotecs RSA/GOST Cryptographic Service Provider", C, 3, true, false, None, false, false},
    {L"Avest CSP Base Demo", C, 3, true, false, None, false, false},
    {L"Avest CSP Base", C, 3, true, false, None, false, false},
    {L"Avest CSP Base Demo for MS CA", C, 3, true, false, None, false, false},
    {L"OpenSSL RSA", O, 3, false, false, None, false, false},
    {L"Validata GOST R 34.10-2001 CSP", C, 3, true, true, F | S, true, true},
    {L"Validata GOST R 34.10-2012 CSP", C, 3, true, true, F | S, true, true},
};
static_assert(std::size(kRows) == CProviderKnownBase::kTableEntries);

CProvInfo MakeEntry(const Row& row)
{
    CProvInfo info(0, std::wstring(), std::wstring());
    info.m_strName = row.name;
    info.m_dwKind = row.kind;
    info.m_dwKeySpec = row.keySpec;
    info.m_bExportableKeys = row.exportable;
    info.m_bConnectRemovableKeyCarrier = row.removable;
    if ((row.carriers & R) != 0) {
        info.m_KeyCarriers.emplace_back(CKeyCarrierInfo::kRegistry, CKeyCarrierInfo::kFixed);
    }
    if ((row.carriers & H) != 0) {
        info.m_KeyCarriers.emplace_back(CKeyCarrierInfo::kHardDiskImage, CKeyCarrierInfo::kFixed);
    }
    if ((row.carriers & F) != 0) {
        info.m_KeyCarriers.emplace_back(CKeyCarrierInfo::kFat12, CKeyCarrierInfo::kRemovable);
    }
    if ((row.carriers & S) != 0) {
        info.m_KeyCarriers.emplace_back(CKeyCarrierInfo::kSmartCard, CKeyCarrierInfo::kRemovable);
    }
    if (row.test) {
        info.m_pfnContainerOnCarrier = &CProviderKnownBase::IsContainerOnCarrier;
    }
    return info;
}

void FillGostPkcs11(CProvInfo& info, const wchar_t* module)
{
    info.m_strTypeName = kPkcs11TypeName;
    info.m_HashAlgs.emplace_back(CALG_GR3411, 256, 256, 256, "GOST R 34.11-94", nullptr);
    info.m_EncryptAlgs.emplace_back(CALG_G28147, 256, 256, 256, "GOST 28147-89", nullptr);
    info.m_SignAlgs.emplace_back(CALG_GR3410EL, 512, 512, 512, "GOST R 34.10-2001", nullptr);
    info.m_KeyxAlgs.emplace_back(CALG_DH_EL_SF, 512, 512, 512, "Diffie-Hellman EL", nullptr);
    info.m_strPkcs11Module = module;
}

// Our own software providers (registered in HKLM like any provider; kind CryptoAPI).
CProvInfo MakeOwnEntry(const wchar_t* name, DWORD type, const wchar_t* typeName)
{
    CProvInfo info(type, name, typeName);
    info.m_dwKind = PROVINFO_KIND_CAPI;
    info.m_dwKeySpec = AT_KEYEXCHANGE | AT_SIGNATURE;
    info.m_bExportableKeys = true;
    return info;
}

void AddGostAlgorithms(CProvInfo& info, ALG_ID hash, const char* hashName, const char* hashLongName, ALG_ID sign,
                       const char* signLongName, ALG_ID keyx, const char* keyxName, const char* keyxLongName,
                       DWORD keyLength)
{
    info.m_HashAlgs.emplace_back(CALG_GR3411, 256, 256, 256, "GOST R 34.11-94", "GOST R 34.11-94");
    if (hash != CALG_GR3411) {
        info.m_HashAlgs.emplace_back(hash, 256, 256, 256, hashName, hashLongName);
    }
    info.m_EncryptAlgs.emplace_back(CALG_G28147, 256, 256, 256, "GOST 28147-89", "GOST 28147-89");
    info.m_SignAlgs.emplace_back(sign, keyLength, keyLength, keyLength,
                                 sign == CALG_GR3410EL ? "GOST R 34.10-2001" : "GOST R 34.10-2012", signLongName);
    info.m_KeyxAlgs.emplace_back(keyx, keyLength, keyLength, keyLength, keyxName, keyxLongName);
    info.m_dwSignKeyLen = keyLength;
    info.m_dwKeyxKeyLen = keyLength;
    info.m_SignKeySizes = {keyLength};
    info.m_KeyxKeySizes = {keyLength};
}

std::list<DWORD> RsaKeySizes()
{
    std::list<DWORD> sizes;
    for (DWORD length = 1024; length <= 16384; length += 1024) {
        sizes.push_back(length);
    }
    return sizes;
}
} // namespace

CProviderKnownBase::CProviderKnownBase()
{
    for (const Row& row : kRows) {
        CProvInfo info = MakeEntry(row);
        const std::wstring name = row.name;
        if (name == L"Rutoken ECP") {
            FillGostPkcs11(info, L"rtPKCS11ECP.dll");
        } else if (name == L"eToken GOST") {
            FillGostPkcs11(info, L"jcPKCS11.dll");
            info.m_dwProviderAlgId = 0x80DF;
        } else if (name == L"SafeSign CSP Version 1.0") {
            CAlgInfo rc4;
            rc4.aiAlgid = CALG_RC4;
            rc4.dwDefaultLen = 128;
            rc4.dwMinLen = 40;
            rc4.dwMaxLen = 128;
            rc4.dwProtocols = 0;
            rc4.Set(CALG_RC4, 128, 40, 128, "RC4", "RSA Data Security's RC4");
            rc4.dwNameLen = 3; // this entry counts its names without the terminating zero
            rc4.dwLongNameLen = 23;
            info.m_EncryptAlgs.push_back(rc4);
        } else if (name == L"Infotecs Cryptographic Service Provider") {
            info.m_ExtraAlgs1.emplace_back(CALG_GR3410EL, nullptr, nullptr);
            info.m_ExtraAlgs1.emplace_back(CALG_GR3410, nullptr, nullptr);
            info.m_ExtraAlgs1.emplace_back(CALG_RSA_SIGN, nullptr, nullptr);
        } else if (name == L"OpenSSL RSA") {
            info.m_strTypeName = L"RSA";
            info.m_HashAlgs.emplace_back(CALG_SHA1, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA1)");
            info.m_EncryptAlgs.emplace_back(CALG_RC4, 128, 40, 128, "RC4", "RSA Data Security 4 (RC4)");
            info.m_SignAlgs.emplace_back(CALG_RSA_SIGN, 1024, 384, 16384, "RSA_SIGN", "RSA Signature");
            info.m_KeyxAlgs.emplace_back(CALG_RSA_KEYX, 1024, 384, 16384, "RSA_KEYX", "RSA Key Exchange");
        }
        AddEntry(info, row.gost);
    }

    // Our own software providers.
    CProvInfo rsa = MakeOwnEntry(kOwnRsaAesProviderName, PROV_RSA_AES, kTypeNameRsaAes);
    rsa.m_HashAlgs.emplace_back(CALG_SHA1, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA-1)");
    rsa.m_HashAlgs.emplace_back(CALG_SHA_256, 256, 256, 256, "SHA-256", "Secure Hash Algorithm (SHA-256)");
    rsa.m_HashAlgs.emplace_back(CALG_SHA_384, 384, 384, 384, "SHA-384", "Secure Hash Algorithm (SHA-384)");
    rsa.m_HashAlgs.emplace_back(CALG_SHA_512, 512, 512, 512, "SHA-512", "Secure Hash Algorithm (SHA-512)");
    rsa.m_EncryptAlgs.emplace_back(CALG_3DES, 192, 192, 192, "3DES", "Three Key Triple DES");
    rsa.m_EncryptAlgs.emplace_back(CALG_AES_128, 128, 128, 128, "AES 128", "Advanced Encryption Standard (AES-128)");
    rsa.m_EncryptAlgs.emplace_back(CALG_AES_192, 192, 192, 192, "AES 192", "Advanced Encryption Standard (AES-192)");
    rsa.m_EncryptAlgs.emplace_back(CALG_AES_256, 256, 256, 256, "AES 256", "Advanced Encryption Standard (AES-256)");
    rsa.m_SignAlgs.emplace_back(CALG_RSA_SIGN, 2048, 1024, 16384, "RSA_SIGN", "RSA Signature");
    rsa.m_KeyxAlgs.emplace_back(CALG_RSA_KEYX, 2048, 1024, 16384, "RSA_KEYX", "RSA Key Exchange");
    rsa.m_dwSignKeyLen = 2048;
    rsa.m_dwKeyxKeyLen = 2048;
    rsa.m_SignKeySizes = RsaKeySizes();
    rsa.m_KeyxKeySizes = RsaKeySizes();
    AddEntry(rsa, false);

    CProvInfo gost2001 = MakeOwnEntry(kOwnGost2001ProviderName, PROV_GOST_2001_DH, kTypeNameGost2001);
    AddGostAlgorithms(gost2001, CALG_GR3411, nullptr, nullptr, CALG_GR3410EL, "GOST R 34.10-2001", CALG_DH_EL_SF,
                      "GOST 34.10-2001 DH", "GOST R 34.10-2001 Diffie-Hellman", 512);
    AddEntry(gost2001, true);

    CProvInfo gost256 = MakeOwnEntry(kOwnGost2012_256ProviderName, PROV_GOST_2012_256, kTypeNameGost2012_256);
    AddGostAlgorithms(gost256, CALG_GR3411_2012_256, "GOST 34.11-2012 256", "GOST R 34.11-2012 (256)",
                      CALG_GR3410_12_256, "GOST R 34.10-2012 (256)", CALG_DH_GR3410_12_256_SF, "GOST 2012 256 DH",
                      "GOST R 34.10-2012 (256) Diffie-Hellman", 512);
    AddEntry(gost256, true);

    CProvInfo gost512 = MakeOwnEntry(kOwnGost2012_512ProviderName, PROV_GOST_2012_512, kTypeNameGost2012_512);
    AddGostAlgorithms(gost512, CALG_GR3411_2012_512, "GOST 34.11-2012 512", "GOST R 34.11-2012 (512)",
                      CALG_GR3410_12_512, "GOST R 34.10-2012 (512)", CALG_DH_GR3410_12_512_SF, "GOST 2012 512 DH",
                      "GOST R 34.10-2012 (512) Diffie-Hellman", 1024);
    AddEntry(gost512, true);
}

CProviderKnownBase::~CProviderKnownBase() = default;

void CProviderKnownBase::AddEntry(const CProvInfo& info, bool gost)
{
    push_back(info);
    if (gost) {
        m_GostProviderNames.push_back(info.m_strName);
    }
}

const CProviderKnownBase& CProviderKnownBase::Instance()
{
    // Built once, on first use (thread-safe), read-only afterwards.
    static const CProviderKnownBase instance;
    return instance;
}

bool CProviderKnownBase::IsKnownProvider(const wchar_t* providerName)
{
    if (providerName == nullptr) {
        return false;
    }
    const std::list<std::wstring>& names = Instance().m_GostProviderNames;
    return std::find(names.begin(), names.end(), providerName) != names.end();
}

bool CProviderKnownBase::IsContainerOnCarrier(const CKeyContainer& container, const CKeyCarrierInfo& carrier,
                                              DWORD /*reserved*/)
{
    const wchar_t* prefix = nullptr;
    switch (carrier.m_nCarrierType) {
    case CKeyCarrierInfo::kRegistry:
        prefix = L"REGISTRY";
        break;
    case CKeyCarrierInfo::kHardDiskImage:
        prefix = L"HDIMAGE";
        break;
    case CKeyCarrierInfo::kFat12:
        prefix = L"FAT12";
        break;
    case CKeyCarrierInfo::kSmartCard:
        prefix = L"SCARD";
        break;
    default:
        return false;
    }
    if (container.m_strUniqueName.empty()) {
        return false;
    }
    return container.m_strUniqueName.compare(0, std::wcslen(prefix), prefix) == 0;
}

const CProvInfos& GetKnownProvInfos()
{
    return CProviderKnownBase::Instance();
}

} // namespace Tavi::Crypto
