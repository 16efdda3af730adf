// The OID information table and its lookups.
#include "platform/capi/oid_info.h"

#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <locale.h>
#include <wctype.h>

namespace {

constexpr DWORD kInfoSize = sizeof(CRYPT_OID_INFO);

// ExtraInfo of the signature records: {public-key ALG_ID, flags}.
DWORD g_rsaSign[] = {CALG_RSA_SIGN, 0};
DWORD g_dssSign[] = {CALG_DSS_SIGN, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG};
DWORD g_ecdsaSign[] = {CALG_ECDSA, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG};
DWORD g_gost94Sign[] = {CALG_GR3410, 0};
DWORD g_gost2001Sign[] = {CALG_GR3410EL, 0};
DWORD g_gost256Sign[] = {CALG_GR3410_12_256, 0};
DWORD g_gost512Sign[] = {CALG_GR3410_12_512, 0};

CRYPT_OID_INFO Rec(LPCSTR oid, LPCWSTR name, DWORD group, DWORD value = 0, DWORD* extra = nullptr,
                   LPCWSTR cng = nullptr, LPCWSTR cngExtra = nullptr)
{
    CRYPT_OID_INFO info{};
    info.cbSize = kInfoSize;
    info.pszOID = oid;
    info.pwszName = name;
    info.dwGroupId = group;
    info.dwValue = value;
    if (extra != nullptr) {
        info.ExtraInfo.cbData = 2 * sizeof(DWORD);
        info.ExtraInfo.pbData = reinterpret_cast<BYTE*>(extra);
    }
    info.pwszCNGAlgid = cng;
    info.pwszCNGExtraAlgid = cngExtra;
    return info;
}

constexpr DWORD HASH = CRYPT_HASH_ALG_OID_GROUP_ID;
constexpr DWORD ENC = CRYPT_ENCRYPT_ALG_OID_GROUP_ID;
constexpr DWORD PUB = CRYPT_PUBKEY_ALG_OID_GROUP_ID;
constexpr DWORD SIGN = CRYPT_SIGN_ALG_OID_GROUP_ID;
constexpr DWORD RDN = CRYPT_RDN_ATTR_OID_GROUP_ID;
constexpr DWORD EXT = CRYPT_EXT_OR_ATTR_OID_GROUP_ID;
constexpr DWORD EKU = CRYPT_ENHKEY_USAGE_OID_GROUP_ID;
constexpr DWORD POL = CRYPT_POLICY_OID_GROUP_ID;

// The table, in group order. Within a group the first record of an OID or ALG_ID is the one the
// maps give.
const CRYPT_OID_INFO g_table[] = {
    // Hashes.
    Rec("1.3.14.3.2.26", L"sha1", HASH, CALG_SHA1, nullptr, L"SHA1"),
    Rec("1.2.840.113549.2.5", L"md5", HASH, CALG_MD5, nullptr, L"MD5"),
    Rec("2.16.840.1.101.3.4.2.1", L"sha256", HASH, CALG_SHA_256, nullptr, L"SHA256"),
    Rec("2.16.840.1.101.3.4.2.2", L"sha384", HASH, CALG_SHA_384, nullptr, L"SHA384"),
    Rec("2.16.840.1.101.3.4.2.3", L"sha512", HASH, CALG_SHA_512, nullptr, L"SHA512"),
    Rec("1.2.643.2.2.9", L"ГОСТ Р 34.11-94", HASH, CALG_GR3411),
    Rec("1.2.643.7.1.1.2.2", L"ГОСТ Р 34.11-2012 256 бит", HASH, CALG_GR3411_2012_256),
    Rec("1.2.643.7.1.1.2.3", L"ГОСТ Р 34.11-2012 512 бит", HASH, CALG_GR3411_2012_512),
    // Data encryption.
    Rec("1.3.14.3.2.7", L"des", ENC, CALG_DES, nullptr, L"DES"),
    Rec("1.2.840.113549.3.7", L"3des", ENC, CALG_3DES, nullptr, L"3DES"),
    Rec("1.2.840.113549.3.2", L"rc2", ENC, CALG_RC2, nullptr, L"RC2"),
    Rec("1.2.840.113549.3.4", L"rc4", ENC, CALG_RC4, nullptr, L"RC4"),
    Rec("2.16.840.1.101.3.4.1.2", L"aes128", ENC, CALG_AES_128, nullptr, L"AES"),
    Rec("2.16.840.1.101.3.4.1.22", L"aes192", ENC, CALG_AES_192, nullptr, L"AES"),
    Rec("2.16.840.1.101.3.4.1.42", L"aes256", ENC, CALG_AES_256, nullptr, L"AES"),
    Rec("1.2.643.2.2.21", L"ГОСТ 28147-89", ENC, CALG_G28147),
    // Public keys.
    Rec("1.2.840.113549.1.1.1", L"RSA", PUB, CALG_RSA_KEYX, nullptr, L"RSA"),
    Rec("1.2.840.113549.1.1.1", L"RSA", PUB, CALG_RSA_SIGN, nullptr, L"RSA"),
    Rec("1.2.840.10040.4.1", L"DSA", PUB, CALG_DSS_SIGN, nullptr, L"DSA"),
    Rec("1.2.840.10045.2.1", L"ECC", PUB, CALG_ECDSA, nullptr, L"ECC"),
    Rec("1.2.643.2.2.19", L"ГОСТ Р 34.10-2001", PUB, CALG_GR3410EL),
    Rec("1.2.643.2.2.20", L"ГОСТ Р 34.10-94", PUB, CALG_GR3410),
    Rec("1.2.643.7.1.1.1.1", L"ГОСТ Р 34.10-2012 256 бит", PUB, CALG_GR3410_12_256),
    Rec("1.2.643.7.1.1.1.2", L"ГОСТ Р 34.10-2012 512 бит", PUB, CALG_GR3410_12_512),
    Rec("1.2.643.2.2.98", L"ГОСТ Р 34.10-2001 DH", PUB, CALG_DH_EL_SF),
    Rec("1.2.643.7.1.1.6.1", L"ГОСТ Р 34.10-2012 256 бит DH", PUB, CALG_DH_GR3410_12_256_SF),
    Rec("1.2.643.7.1.1.6.2", L"ГОСТ Р 34.10-2012 512 бит DH", PUB, CALG_DH_GR3410_12_512_SF),
    // Signatures: Algid the hash, ExtraInfo {public key, flags}.
    Rec("1.2.840.113549.1.1.5", L"sha1RSA", SIGN, CALG_SHA1, g_rsaSign, L"SHA1", L"RSA"),
    Rec("1.2.840.113549.1.1.4", L"md5RSA", SIGN, CALG_MD5, g_rsaSign, L"MD5", L"RSA"),
    Rec("1.2.840.113549.1.1.11", L"sha256RSA", SIGN, CALG_SHA_256, g_rsaSign, L"SHA256", L"RSA"),
    Rec("1.2.840.113549.1.1.12", L"sha384RSA", SIGN, CALG_SHA_384, g_rsaSign, L"SHA384", L"RSA"),
    Rec("1.2.840.113549.1.1.13", L"sha512RSA", SIGN, CALG_SHA_512, g_rsaSign, L"SHA512", L"RSA"),
    Rec("1.2.840.113549.1.1.10", L"RSASSA-PSS", SIGN, CALG_OID_INFO_PARAMETERS, g_rsaSign, L"CryptOIDInfoParameters",
        L"RSA"),
    Rec("1.3.14.3.2.29", L"sha1RSA", SIGN, CALG_SHA1, g_rsaSign, L"SHA1", L"RSA"),
    Rec("1.2.840.10040.4.3", L"sha1DSA", SIGN, CALG_SHA1, g_dssSign, L"SHA1", L"DSA"),
    Rec("1.2.840.10045.4.1", L"sha1ECDSA", SIGN, CALG_SHA1, g_ecdsaSign, L"SHA1", L"ECDSA"),
    Rec("1.2.840.10045.4.3.2", L"sha256ECDSA", SIGN, CALG_SHA_256, g_ecdsaSign, L"SHA256", L"ECDSA"),
    Rec("1.2.840.10045.4.3.3", L"sha384ECDSA", SIGN, CALG_SHA_384, g_ecdsaSign, L"SHA384", L"ECDSA"),
    Rec("1.2.840.10045.4.3.4", L"sha512ECDSA", SIGN, CALG_SHA_512, g_ecdsaSign, L"SHA512", L"ECDSA"),
    Rec("1.2.643.2.2.3", L"ГОСТ Р 34.11/34.10-2001", SIGN, CALG_GR3411, g_gost2001Sign),
    Rec("1.2.643.2.2.4", L"ГОСТ Р 34.11/34.10-94", SIGN, CALG_GR3411, g_gost94Sign),
    Rec("1.2.643.7.1.1.3.2", L"ГОСТ Р 34.11-2012/34.10-2012 256 бит", SIGN, CALG_GR3411_2012_256, g_gost256Sign),
    Rec("1.2.643.7.1.1.3.3", L"ГОСТ Р 34.11-2012/34.10-2012 512 бит", SIGN, CALG_GR3411_2012_512, g_gost512Sign),
    // Name attributes: the keys of the name text.
    Rec("2.5.4.3", L"CN", RDN),
    Rec("2.5.4.7", L"L", RDN),
    Rec("2.5.4.10", L"O", RDN),
    Rec("2.5.4.11", L"OU", RDN),
    Rec("1.2.840.113549.1.9.1", L"E", RDN),
    Rec("2.5.4.6", L"C", RDN),
    Rec("2.5.4.8", L"S", RDN),
    Rec("2.5.4.9", L"STREET", RDN),
    Rec("2.5.4.12", L"T", RDN),
    Rec("2.5.4.42", L"G", RDN),
    Rec("2.5.4.43", L"I", RDN),
    Rec("2.5.4.4", L"SN", RDN),
    Rec("0.9.2342.19200300.100.1.25", L"DC", RDN),
    Rec("2.5.4.5", L"SERIALNUMBER", RDN),
    Rec("2.5.4.13", L"Description", RDN),
    Rec("2.5.4.17", L"PostalCode", RDN),
    Rec("2.5.4.18", L"POBox", RDN),
    Rec("2.5.4.20", L"Phone", RDN),
    Rec("2.5.4.24", L"X21Address", RDN),
    Rec("2.5.4.46", L"dnQualifier", RDN),
    Rec("2.5.4.65", L"Pseudonym", RDN),
    Rec("1.2.840.113549.1.9.2", L"UnstructuredName", RDN),
    Rec("1.2.840.113549.1.9.8", L"UnstructuredAddress", RDN),
    Rec("1.2.643.3.131.1.1", L"ИНН", RDN),
    Rec("1.2.643.100.1", L"ОГРН", RDN),
    Rec("1.2.643.100.3", L"СНИЛС", RDN),
    Rec("1.2.643.100.4", L"ИНН ЮЛ", RDN),
    Rec("1.2.643.100.5", L"ОГРНИП", RDN),
    // Extensions and attributes.
    Rec("2.5.29.35", L"Authority Key Identifier", EXT),
    Rec("2.5.29.1", L"Authority Key Identifier", EXT),
    Rec("2.5.29.15", L"Key Usage", EXT),
    Rec("2.5.29.16", L"Private Key Usage Period", EXT),
    Rec("2.5.29.17", L"Subject Alternative Name", EXT),
    Rec("2.5.29.7", L"Subject Alternative Name", EXT),
    Rec("2.5.29.18", L"Issuer Alternative Name", EXT),
    Rec("2.5.29.8", L"Issuer Alternative Name", EXT),
    Rec("2.5.29.19", L"Basic Constraints", EXT),
    Rec("2.5.29.14", L"Subject Key Identifier", EXT),
    Rec("2.5.29.20", L"CRL Number", EXT),
    Rec("2.5.29.21", L"CRL Reason Code", EXT),
    Rec("2.5.29.30", L"Name Constraints", EXT),
    Rec("2.5.29.31", L"CRL Distribution Points", EXT),
    Rec("2.5.29.32", L"Certificate Policies", EXT),
    Rec("2.5.29.33", L"Policy Mappings", EXT),
    Rec("2.5.29.36", L"Policy Constraints", EXT),
    Rec("2.5.29.37", L"Enhanced Key Usage", EXT),
    Rec("2.5.29.46", L"Freshest CRL", EXT),
    Rec("1.3.6.1.5.5.7.1.1", L"Authority Information Access", EXT),
    Rec("1.3.6.1.5.5.7.1.11", L"Subject Information Access", EXT),
    Rec("1.3.6.1.5.5.7.48.1.5", L"OCSP No Revocation Checking", EXT),
    Rec("1.3.6.1.4.1.311.20.2", L"Certificate Template Name", EXT),
    Rec("1.3.6.1.4.1.311.21.7", L"Certificate Template Information", EXT),
    Rec("1.3.6.1.4.1.311.21.10", L"Application Policies", EXT),
    Rec("1.2.840.113549.1.9.3", L"Content Type", EXT),
    Rec("1.2.840.113549.1.9.4", L"Message Digest", EXT),
    Rec("1.2.840.113549.1.9.5", L"Signing Time", EXT),
    Rec("1.2.840.113549.1.9.14", L"Certificate Extensions", EXT),
    Rec("1.2.840.113549.1.9.15", L"SMIME Capabilities", EXT),
    Rec("1.2.643.100.111", L"Subject Sign Tool", EXT),
    Rec("1.2.643.100.112", L"Issuer Sign Tool", EXT),
    // Enhanced key usages.
    Rec("1.3.6.1.5.5.7.3.1", L"Server Authentication", EKU),
    Rec("1.3.6.1.5.5.7.3.2", L"Client Authentication", EKU),
    Rec("1.3.6.1.5.5.7.3.3", L"Code Signing", EKU),
    Rec("1.3.6.1.5.5.7.3.4", L"Secure Email", EKU),
    Rec("1.3.6.1.5.5.7.3.5", L"IP security end system", EKU),
    Rec("1.3.6.1.5.5.7.3.6", L"IP security tunnel termination", EKU),
    Rec("1.3.6.1.5.5.7.3.7", L"IP security user", EKU),
    Rec("1.3.6.1.5.5.7.3.8", L"Time Stamping", EKU),
    Rec("1.3.6.1.5.5.7.3.9", L"OCSP Signing", EKU),
    Rec("1.3.6.1.4.1.311.10.3.4", L"Encrypting File System", EKU),
    Rec("1.3.6.1.4.1.311.10.3.12", L"Document Signing", EKU),
    Rec("1.3.6.1.4.1.311.20.2.2", L"Smart Card Logon", EKU),
    Rec("2.5.29.37.0", L"Any Purpose", EKU),
    // Policies.
    Rec("2.5.29.32.0", L"All Issuance Policies", POL),
    Rec("1.2.643.100.113.1", L"Класс средства ЭП КС1", POL),
    Rec("1.2.643.100.113.2", L"Класс средства ЭП КС2", POL),
    Rec("1.2.643.100.113.3", L"Класс средства ЭП КС3", POL),
    Rec("1.2.643.100.113.4", L"Класс средства ЭП КВ1", POL),
    Rec("1.2.643.100.113.5", L"Класс средства ЭП КВ2", POL),
    Rec("1.2.643.100.113.6", L"Класс средства ЭП КА1", POL),
};

DWORD GroupOf(DWORD groupId)
{
    return groupId & 0xFFFF;
}

bool IsAlgorithmGroup(DWORD group)
{
    return group >= CRYPT_FIRST_ALG_OID_GROUP_ID && group <= CRYPT_LAST_ALG_OID_GROUP_ID;
}

// Case-insensitive comparison of names with a fixed locale, never the process one.
bool NamesEqual(LPCWSTR a, LPCWSTR b)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        const wint_t ua = utf8 ? towupper_l(static_cast<wint_t>(*a), utf8) : static_cast<wint_t>(*a);
        const wint_t ub = utf8 ? towupper_l(static_cast<wint_t>(*b), utf8) : static_cast<wint_t>(*b);
        if (ua != ub) {
            return false;
        }
    }
    return *a == *b;
}

DWORD SignPublicKey(const CRYPT_OID_INFO& info)
{
    if (info.ExtraInfo.cbData < sizeof(DWORD) || info.ExtraInfo.pbData == nullptr) {
        return 0;
    }
    DWORD value = 0;
    std::memcpy(&value, info.ExtraInfo.pbData, sizeof(value));
    return value;
}

bool IsGostSignatureKey(DWORD algId)
{
    return algId == CALG_GR3410 || algId == CALG_GR3410EL || algId == CALG_GR3410_12_256 || algId == CALG_GR3410_12_512;
}

bool Matches(const CRYPT_OID_INFO& info, DWORD keyType, const void* key)
{
    switch (keyType) {
    case CRYPT_OID_INFO_OID_KEY:
        return std::strcmp(info.pszOID, static_cast<LPCSTR>(key)) == 0;
    case CRYPT_OID_INFO_NAME_KEY:
        return info.pwszName != nullptr && NamesEqual(info.pwszName, static_cast<LPCWSTR>(key));
    case CRYPT_OID_INFO_ALGID_KEY:
        return IsAlgorithmGroup(info.dwGroupId) && info.Algid == *static_cast<const ALG_ID*>(key);
    case CRYPT_OID_INFO_SIGN_KEY: {
        const auto* pair = static_cast<const ALG_ID*>(key);
        return info.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && info.Algid == pair[0] && SignPublicKey(info) == pair[1];
    }
    case CRYPT_OID_INFO_CNG_ALGID_KEY:
        return info.pwszCNGAlgid != nullptr && info.dwGroupId != CRYPT_SIGN_ALG_OID_GROUP_ID &&
               std::wcscmp(info.pwszCNGAlgid, static_cast<LPCWSTR>(key)) == 0;
    case CRYPT_OID_INFO_CNG_SIGN_KEY: {
        const auto* pair = static_cast<const LPCWSTR*>(key);
        return info.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && info.pwszCNGAlgid != nullptr &&
               info.pwszCNGExtraAlgid != nullptr && pair[0] != nullptr && pair[1] != nullptr &&
               std::wcscmp(info.pwszCNGAlgid, pair[0]) == 0 && std::wcscmp(info.pwszCNGExtraAlgid, pair[1]) == 0;
    }
    default:
        return false;
    }
}

} // namespace

PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, const void* pvKey, DWORD dwGroupId)
{
    if (pvKey == nullptr) {
        return nullptr;
    }
    const DWORD group = GroupOf(dwGroupId);
    for (const CRYPT_OID_INFO& info : g_table) {
        if (group != 0 && info.dwGroupId != group) {
            continue;
        }
        if (Matches(info, dwKeyType, pvKey)) {
            return &info;
        }
    }
    return nullptr;
}

BOOL CryptEnumOIDInfo(DWORD dwGroupId, DWORD dwFlags, void* pvArg, PFN_CRYPT_ENUM_OID_INFO pfnEnumOIDInfo)
{
    if (dwFlags != 0 || pfnEnumOIDInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD group = GroupOf(dwGroupId);
    for (const CRYPT_OID_INFO& info : g_table) {
        if (group != 0 && info.dwGroupId != group) {
            continue;
        }
        if (!pfnEnumOIDInfo(&info, pvArg)) {
            return FALSE;
        }
    }
    return TRUE;
}

LPCSTR CertAlgIdToOID(DWORD dwAlgId)
{
    const ALG_ID algId = dwAlgId;
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &algId, 0);
    return info != nullptr ? info->pszOID : nullptr;
}

DWORD CertOIDToAlgId(LPCSTR pszObjId)
{
    if (pszObjId == nullptr) {
        return 0;
    }
    for (const CRYPT_OID_INFO& info : g_table) {
        if (!IsAlgorithmGroup(info.dwGroupId) || std::strcmp(info.pszOID, pszObjId) != 0) {
            continue;
        }
        if (info.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && IsGostSignatureKey(SignPublicKey(info))) {
            return SignPublicKey(info);
        }
        return info.Algid;
    }
    return 0;
}
