// The OID information table of the CryptoAPI-compatible layer: CRYPT_OID_INFO records by group
// (hash, encryption, public key, signature, name attributes, extensions and attributes, enhanced
// key usages, policies), looked up by OID, by name, by ALG_ID and by the pair {hash, public key}
// of a signature algorithm, and the ALG_ID <-> OID maps over them.
//
// The records and the strings they point to are static and read-only; callers never free them.
// Besides the usual RSA, DSA, ECDSA, SHA-1/SHA-2, AES and 3DES records, the table knows the GOST
// algorithms: GOST R 34.11-94 and 34.11-2012 hashes, GOST 28147-89, GOST R 34.10-94/2001/2012
// public keys and their Diffie-Hellman forms, and the GOST signature algorithms.
#pragma once

#include "platform/capi/algid.h"
#include "platform/capi/wincrypt.h"

// ---- Groups and key types ----------------------------------------------------------------------------

constexpr DWORD CRYPT_HASH_ALG_OID_GROUP_ID = 1;
constexpr DWORD CRYPT_ENCRYPT_ALG_OID_GROUP_ID = 2;
constexpr DWORD CRYPT_PUBKEY_ALG_OID_GROUP_ID = 3;
constexpr DWORD CRYPT_SIGN_ALG_OID_GROUP_ID = 4;
constexpr DWORD CRYPT_RDN_ATTR_OID_GROUP_ID = 5;
constexpr DWORD CRYPT_EXT_OR_ATTR_OID_GROUP_ID = 6;
constexpr DWORD CRYPT_ENHKEY_USAGE_OID_GROUP_ID = 7;
constexpr DWORD CRYPT_POLICY_OID_GROUP_ID = 8;
constexpr DWORD CRYPT_TEMPLATE_OID_GROUP_ID = 9;
constexpr DWORD CRYPT_LAST_OID_GROUP_ID = 9;
constexpr DWORD CRYPT_FIRST_ALG_OID_GROUP_ID = CRYPT_HASH_ALG_OID_GROUP_ID;
constexpr DWORD CRYPT_LAST_ALG_OID_GROUP_ID = CRYPT_SIGN_ALG_OID_GROUP_ID;
// Bits of a group id that are not the group (key-length and preference bits); ignored here.
constexpr DWORD CRYPT_OID_INFO_OID_GROUP_BIT_LEN_MASK = 0x0FFF0000;
constexpr DWORD CRYPT_OID_PREFER_CNG_ALGID_FLAG = 0x40000000;

constexpr DWORD CRYPT_OID_INFO_OID_KEY = 1;       // pvKey: LPCSTR OID (exact)
constexpr DWORD CRYPT_OID_INFO_NAME_KEY = 2;      // pvKey: LPCWSTR name (case-insensitive)
constexpr DWORD CRYPT_OID_INFO_ALGID_KEY = 3;     // pvKey: const ALG_ID*
constexpr DWORD CRYPT_OID_INFO_SIGN_KEY = 4;      // pvKey: const ALG_ID[2] {hash, public key}
constexpr DWORD CRYPT_OID_INFO_CNG_ALGID_KEY = 5; // pvKey: LPCWSTR CNG algorithm name
constexpr DWORD CRYPT_OID_INFO_CNG_SIGN_KEY = 6;  // pvKey: LPCWSTR[2] {hash, public key} CNG names

// Flags of a signature record (second DWORD of its ExtraInfo).
constexpr DWORD CRYPT_OID_INHIBIT_SIGNATURE_FORMAT_FLAG = 0x1;
constexpr DWORD CRYPT_OID_USE_PUBKEY_PARA_FOR_PKCS7_FLAG = 0x2;
constexpr DWORD CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG = 0x4;

// ---- The record --------------------------------------------------------------------------------------

// One record. Hash, encryption and public-key records carry their ALG_ID in Algid. A signature
// record carries the ALG_ID of its hash in Algid and, in ExtraInfo, DWORDs: the ALG_ID of its
// public key, then flags. Records of the other groups have value 0.
struct CRYPT_OID_INFO {
    DWORD cbSize;
    LPCSTR pszOID;
    LPCWSTR pwszName;
    DWORD dwGroupId;
    union {
        DWORD dwValue;
        ALG_ID Algid;
        DWORD dwLength;
    };
    CRYPT_DATA_BLOB ExtraInfo;
    LPCWSTR pwszCNGAlgid;
    LPCWSTR pwszCNGExtraAlgid;
};
using PCRYPT_OID_INFO = CRYPT_OID_INFO*;
using PCCRYPT_OID_INFO = const CRYPT_OID_INFO*;

// Called once per record; FALSE stops the enumeration.
using PFN_CRYPT_ENUM_OID_INFO = BOOL (*)(PCCRYPT_OID_INFO pInfo, void* pvArg);

// ---- Calls ---------------------------------------------------------------------------------------------

// The first record of the group (0: any group) that matches the key, or null. Group order is the
// table's order: hash, encryption, public key, signature, then the others.
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, const void* pvKey, DWORD dwGroupId);

// Calls pfnEnumOIDInfo for every record of the group (0: all groups), in table order. FALSE when
// the callback stopped the enumeration. dwFlags must be 0.
BOOL CryptEnumOIDInfo(DWORD dwGroupId, DWORD dwFlags, void* pvArg, PFN_CRYPT_ENUM_OID_INFO pfnEnumOIDInfo);

// The OID of the first hash, encryption, public-key or signature record whose Algid is the
// ALG_ID; null when none.
LPCSTR CertAlgIdToOID(DWORD dwAlgId);

// The ALG_ID of the algorithm an OID names; 0 when the table does not know it. For a signature
// OID this is, as in CryptoAPI, the hash's ALG_ID (sha256RSA gives CALG_SHA_256), except for the
// GOST signature algorithms, whose providers name them by the signature's own ALG_ID: those give
// the public-key ALG_ID (GOST R 34.11/34.10-2001 "1.2.643.2.2.3" gives CALG_GR3410EL).
DWORD CertOIDToAlgId(LPCSTR pszObjId);
