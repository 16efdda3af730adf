// Algorithm identifiers and OID lookups of CUtils: the CryptoAPI layer's maps with built-in
// fallbacks (SHA-2, AES, GOST), and the signature-algorithm lookup across the providers.
#include "core/utils/tavi_utils.h"

#include "core/crypto/tavi_ProvInfo.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/capi/oid_info.h"

#include <cstring>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {
struct AlgOid {
    ALG_ID algId;
    const char* oid;
};

// ALG_ID -> OID, after the CryptoAPI layer.
const AlgOid kAlgIdToOid[] = {
    {CALG_SHA_256, "2.16.840.1.101.3.4.2.1"},  {CALG_SHA_384, "2.16.840.1.101.3.4.2.2"},
    {CALG_SHA_512, "2.16.840.1.101.3.4.2.3"},  {CALG_GR3411, "1.2.643.2.2.9"},
    {CALG_DH_EL_SF, "1.2.643.2.2.98"},         {CALG_G28147, "1.2.643.2.2.21"},
    {CALG_AES_128, "2.16.840.1.101.3.4.1.2"},  {CALG_AES_192, "2.16.840.1.101.3.4.1.22"},
    {CALG_AES_256, "2.16.840.1.101.3.4.1.42"}, {CALG_GR3410EL, "1.2.643.2.2.19"},
    {CALG_GR3410_12_256, "1.2.643.7.1.1.1.1"}, {CALG_GR3410_12_512, "1.2.643.7.1.1.1.2"},
};

// OID -> ALG_ID, after the CryptoAPI layer, tried in this order (not the mirror of the above).
const AlgOid kOidToAlgId[] = {
    {CALG_GR3411, "1.2.643.2.2.9"},
    {CALG_G28147, "1.2.643.2.2.21"},
    {CALG_GR3410EL, "1.2.643.2.2.19"},
    {CALG_GR3410EL, "1.2.643.2.2.3"},
    {CALG_GR3410, "1.2.643.2.2.4"},
    {CALG_DH_EL_SF, "1.2.643.2.2.98"},
    {CALG_GR3410_12_256, "1.2.643.7.1.1.1.1"},
    {CALG_GR3410_12_512, "1.2.643.7.1.1.1.2"},
    {CALG_AES_128, "2.16.840.1.101.3.4.1.2"},
    {CALG_AES_192, "2.16.840.1.101.3.4.1.22"},
    {CALG_AES_256, "2.16.840.1.101.3.4.1.42"},
    {CALG_SHA_256, "2.16.840.1.101.3.4.2.1"},
    {CALG_SHA_384, "2.16.840.1.101.3.4.2.2"},
    {CALG_SHA_512, "2.16.840.1.101.3.4.2.3"},
};

// Records the CryptoAPI layer of some systems lacks; group 0, value 0.
const CRYPT_OID_INFO kBuiltInInfo[] = {
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.9", L"ГОСТ Р 34.11-94", 0, {0}, {0, nullptr}, nullptr, nullptr},
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.19", L"ГОСТ Р 34.10-2001", 0, {0}, {0, nullptr}, nullptr, nullptr},
    {sizeof(CRYPT_OID_INFO), "1.2.643.2.2.3", L"ГОСТ Р 34.11/34.10-2001", 0, {0}, {0, nullptr}, nullptr, nullptr},
    {0, nullptr, nullptr, 0, {0}, {0, nullptr}, nullptr, nullptr},
};

void Warn(int line, const std::wstring& text)
{
    LogString(s_szTaviSourceFile, line, GetLogger(), LOG_WARN, text);
}

struct ByClassSearch {
    const char* oid;
    unsigned int algClass;
    unsigned int result;
};

BOOL FindByClass(PCCRYPT_OID_INFO info, void* arg)
{
    auto* search = static_cast<ByClassSearch*>(arg);
    if (info->pszOID == nullptr || std::strcmp(info->pszOID, search->oid) != 0) {
        return TRUE;
    }
    if (search->algClass != 0 && (info->dwValue & ALG_CLASS_ALL) != search->algClass) {
        return TRUE;
    }
    search->result = info->dwValue;
    return FALSE;
}
} // namespace

const char* CUtils::AlgIdToOID(unsigned int algId)
{
    if (const char* oid = CertAlgIdToOID(algId)) {
        return oid;
    }
    for (const AlgOid& entry : kAlgIdToOid) {
        if (entry.algId == algId) {
            return entry.oid;
        }
    }
    Warn(__LINE__, FormatString(L"Unknown AlgId: 0x%08x", algId));
    return nullptr;
}

unsigned int CUtils::OIDToAlgId(const char* oid)
{
    DWORD algId = CertOIDToAlgId(oid);
    if (algId == CALG_OID_INFO_CNG_ONLY) {
        algId = 0;
    }
    if (algId != 0) {
        return algId;
    }
    if (oid == nullptr || *oid == '\0') {
        return 0;
    }
    for (const AlgOid& entry : kOidToAlgId) {
        if (std::strcmp(entry.oid, oid) == 0) {
            return entry.algId;
        }
    }
    Warn(__LINE__, FormatString(L"Unknown AlgId: %ls", ToWide(std::string(oid)).c_str()));
    return 0;
}

const CRYPT_OID_INFO* CUtils::FindOIDInfo(DWORD keyType, const void* key, DWORD groupId)
{
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(keyType, key, groupId);
    if (info != nullptr || key == nullptr) {
        return info;
    }
    for (const CRYPT_OID_INFO* record = kBuiltInInfo; record->cbSize != 0; ++record) {
        if (keyType == CRYPT_OID_INFO_OID_KEY && std::strcmp(record->pszOID, static_cast<const char*>(key)) == 0) {
            return record;
        }
        if (keyType == CRYPT_OID_INFO_NAME_KEY &&
            std::wcscmp(record->pwszName, static_cast<const wchar_t*>(key)) == 0) {
            return record;
        }
    }
    return nullptr;
}

unsigned int CUtils::OIDToAlgIdByClass(const char* oid, unsigned int algClass)
{
    if (oid == nullptr || *oid == '\0') {
        return 0;
    }
    ByClassSearch search{oid, algClass, 0};
    CryptEnumOIDInfo(0, 0, &search, &FindByClass);
    return search.result;
}

const CRYPT_OID_INFO* CUtils::FindSignatureAlgorithmInfo(unsigned int publicKeyAlgId, const wchar_t* providerName,
                                                         unsigned int* hashAlgId)
{
    Crypto::CProvInfos providers;
    providers.EnumProvInfos(Crypto::PROVINFO_ALGORITHMS, nullptr, providerName, true, 0);
    for (const Crypto::CProvInfo& provider : providers) {
        for (const Crypto::CAlgInfo& hash : provider.m_HashAlgs) {
            const ALG_ID pair[2] = {hash.aiAlgid, publicKeyAlgId};
            if (const CRYPT_OID_INFO* info = FindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, pair, CRYPT_SIGN_ALG_OID_GROUP_ID)) {
                if (hashAlgId != nullptr) {
                    *hashAlgId = hash.aiAlgid;
                }
                return info;
            }
        }
    }
    return nullptr;
}

} // namespace Tavi
