// The provider calls of the CryptoAPI-compatible layer: provider contexts, keys, hashes, random
// bytes and signatures, over our own software providers (RSA/AES type 24, GOST R 34.10-2001 type
// 75, GOST R 34.10-2012 256-bit type 80 and 512-bit type 81), with CryptoAPI's names, values and
// calling conventions: BOOL results, the reason in GetLastError(), buffers sized by a first call
// with a null buffer (a short buffer fails with ERROR_MORE_DATA and the size needed).
//
// Key containers live in the data folder, csp/<user|machine>/<type>/<escaped name>/ (folders 0700,
// files 0600). A container name is free text: it is escaped reversibly into one folder name and
// can never name a folder outside its type's folder. Private keys are PKCS#8, encrypted with the
// container's PIN when one is set, and always sealed through data protection (dpapi.h).
//
// Signatures come out and go in in CryptoAPI byte order: the reverse of the byte order of
// PKCS#1 (RSA) and of GOST R 34.10 as OpenSSL writes them.
#pragma once

#include "platform/capi/algid.h"
#include "platform/capi/signed_content.h"
#include "platform/capi/wincrypt.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct evp_pkey_st; // OpenSSL's EVP_PKEY
struct evp_cipher_st; // OpenSSL's EVP_CIPHER

using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;

// ---- Codes ------------------------------------------------------------------------------------------
constexpr DWORD NTE_BAD_UID = 0x80090001u;
constexpr DWORD NTE_BAD_HASH = 0x80090002u;
constexpr DWORD NTE_BAD_KEY = 0x80090003u;
constexpr DWORD NTE_BAD_LEN = 0x80090004u;
constexpr DWORD NTE_BAD_DATA = 0x80090005u;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006u;
constexpr DWORD NTE_BAD_VER = 0x80090007u;
constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
constexpr DWORD NTE_BAD_TYPE = 0x8009000Au;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000Cu;
constexpr DWORD NTE_NO_KEY = 0x8009000Du;
constexpr DWORD NTE_EXISTS = 0x8009000Fu;
constexpr DWORD NTE_PERM = 0x80090010u;
constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014u;
constexpr DWORD NTE_BAD_PUBLIC_KEY = 0x80090015u;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016u;
constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001Bu;
constexpr DWORD NTE_PROV_DLL_NOT_FOUND = 0x8009001Eu;
constexpr DWORD NTE_BAD_KEYSET_PARAM = 0x8009001Fu;
constexpr DWORD NTE_FAIL = 0x80090020u;
constexpr DWORD NTE_SILENT_CONTEXT = 0x80090022u;
// The one code of a wrong PIN.
constexpr DWORD SCARD_W_WRONG_CHV = 0x8010006Bu;

// ---- Flags and parameter ids ----------------------------------------------------------------------------
constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
constexpr DWORD CRYPT_USER_PROTECTED = 0x00000002;
constexpr DWORD CRYPT_NOHASHOID = 0x00000001;
constexpr DWORD CRYPT_OAEP = 0x00000040;
constexpr DWORD PP_KEYEXCHANGE_PIN = 32;
constexpr DWORD PP_SIGNATURE_PIN = 33;

constexpr DWORD KP_IV = 1;
constexpr DWORD KP_PADDING = 3;
constexpr DWORD KP_MODE = 4;
constexpr DWORD KP_PERMISSIONS = 6;
constexpr DWORD KP_ALGID = 7;
constexpr DWORD KP_BLOCKLEN = 8;
constexpr DWORD KP_KEYLEN = 9;
constexpr DWORD KP_CERTIFICATE = 26;
constexpr DWORD PKCS5_PADDING = 1;
constexpr DWORD CRYPT_MODE_CBC = 1;
constexpr DWORD CRYPT_MODE_ECB = 2;
constexpr DWORD CRYPT_EXPORT = 0x0004;

constexpr DWORD HP_ALGID = 1;
constexpr DWORD HP_HASHVAL = 2;
constexpr DWORD HP_HASHSIZE = 4;

// Key blobs.
constexpr BYTE SIMPLEBLOB = 0x1;
constexpr BYTE PUBLICKEYBLOB = 0x6;
constexpr BYTE PRIVATEKEYBLOB = 0x7;
constexpr BYTE PLAINTEXTKEYBLOB = 0x8;
constexpr BYTE CUR_BLOB_VERSION = 2;

// One algorithm of a provider (PP_ENUMALGS). The name length counts the terminating zero.
struct PROV_ENUMALGS {
    ALG_ID aiAlgid;
    DWORD dwBitLen;
    DWORD dwNameLen;
    CHAR szName[20];
};

constexpr DWORD SCARD_E_NO_SUCH_CERTIFICATE = 0x8010002Cu;
constexpr DWORD CRYPT_ENCRYPT = 0x0001;
constexpr DWORD CRYPT_DECRYPT = 0x0002;
constexpr DWORD CRYPT_READ = 0x0008;
constexpr DWORD CRYPT_WRITE = 0x0010;
constexpr DWORD CRYPT_MAC = 0x0020;

struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};
struct RSAPUBKEY {
    DWORD magic; // "RSA1" public, "RSA2" private
    DWORD bitlen;
    DWORD pubexp;
};
using PUBLICKEYSTRUC = BLOBHEADER;

// ---- Calls ----------------------------------------------------------------------------------------------

// pszContainer null: the default container (the login name) or, with CRYPT_VERIFYCONTEXT, none.
// pszProvider null or empty: the registered default provider of dwProvType.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR pszContainer, LPCWSTR pszProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags);
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// PP_SIGNATURE_PIN, PP_KEYEXCHANGE_PIN: the container's PIN as zero-terminated UTF-8; it unlocks
// the keys and protects keys generated afterwards. Other parameters: NTE_BAD_TYPE.
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);

// AT_KEYEXCHANGE / AT_SIGNATURE (or the provider's public-key ALG_IDs) make the container's pair;
// symmetric ALG_IDs a session key. The upper 16 bits of dwFlags: the key length (0: the default,
// RSA 2048). CRYPT_USER_PROTECTED asks for a PIN for the new pair (prompt unless one is set).
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
BOOL CryptDuplicateKey(HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// Blobs: PUBLICKEYBLOB and PRIVATEKEYBLOB (RSA), PLAINTEXTKEYBLOB (session keys), SIMPLEBLOB
// (a session key under an RSA exchange key, PKCS#1 v1.5, bytes reversed).
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen);
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey);
// Session keys: CBC with PKCS#5 padding, streamed until Final. An RSA exchange key encrypts a few
// bytes at once (PKCS#1 v1.5, CRYPT_OAEP for OAEP), the result in CryptoAPI byte order.
BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen);
BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen);

BOOL CryptExportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo);
BOOL CryptExportPublicKeyInfoEx(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType, LPSTR pszPublicKeyObjId,
                                DWORD dwFlags, void* pvAuxInfo, PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey);
BOOL CryptImportPublicKeyInfoEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                                ALG_ID aiKeyAlg, DWORD dwFlags, void* pvAuxInfo, HCRYPTKEY* phKey);

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// HP_HASHVAL sets the value (the hash then takes no more data).
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
// The signature of the hash value with the container's key of dwKeySpec, least significant byte
// first. pbSignature null asks for the length (and unlocks the private key, asking for the PIN).
BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen);
// A wrong signature: FALSE with NTE_BAD_SIGNATURE.
BOOL CryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                           LPCWSTR szDescription, DWORD dwFlags);

// Certificates and requests signed with a container's key: the structure (X509_CERT_TO_BE_SIGNED
// with a CERT_INFO, X509_CERT_REQUEST_TO_BE_SIGNED with a CERT_REQUEST_INFO) is encoded, hashed
// with the signature algorithm's hash, signed with the key of dwKeySpec and encoded as the signed
// content (X509_CERT). RSA signature algorithms without parameters get NULL ones. pvHashAuxInfo
// must be null.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                                   LPCSTR lpszStructType, const void* pvStructInfo,
                                   PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, const void* pvHashAuxInfo,
                                   BYTE* pbEncoded, DWORD* pcbEncoded);

constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x00000001;
constexpr DWORD CRYPT_ACQUIRE_USE_PROV_INFO_FLAG = 0x00000002;
constexpr DWORD CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x00000004;
constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;

// The provider context of the certificate's private key, from its key-provider-info property
// (CRYPT_E_NO_KEY_PROPERTY without one). The container's pair must carry the certificate's public
// key (NTE_BAD_PUBLIC_KEY otherwise). The caller releases the context (*pfCallerFreeProv TRUE).
// CRYPT_ACQUIRE_SILENT_FLAG acquires silently.
constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200Bu;
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV* phCryptProv, DWORD* pdwKeySpec, BOOL* pfCallerFreeProv);

namespace velmora::capi {

// Why a PIN is asked for.
enum class PinReason {
    Unlock, // the container's keys are protected
    NewPin, // a new protected pair is being made
    Retry,  // the previous PIN was wrong
};

// The prompt the user interface registers. It fills pin (UTF-8) and returns true, or returns false
// when the user cancels (the call then fails with ERROR_CANCELLED). Calls made with CRYPT_SILENT
// never reach it: they fail with NTE_SILENT_CONTEXT. Without a prompt a PIN that is needed gives
// NTE_SILENT_CONTEXT as well.
using PinPrompt = std::function<bool(const std::wstring& provider, const std::wstring& container, PinReason reason,
                                     std::string& pin)>;
void SetPinPrompt(PinPrompt prompt);

// The private key of the container pair dwKeySpec (AT_KEYEXCHANGE or AT_SIGNATURE) as an OpenSSL
// key, for work this process hands to OpenSSL itself (a TLS handshake): a new reference the caller
// frees with EVP_PKEY_free. The key is unlocked as for signing: with the PIN set on the context, or
// the prompt unless the context is silent. The key never leaves the process and the container's
// export permission is not consulted. A verify context or a missing pair gives NTE_NO_KEY.
BOOL AcquireProviderPrivateKey(HCRYPTPROV hProv, DWORD dwKeySpec, evp_pkey_st** ppKey);

// The algorithm and key bytes of a session key, for work this process does with them itself (the
// content stream of an encrypted file), as AcquireProviderPrivateKey does for private keys: the
// export permission is not consulted and the bytes never leave the process. A key that is not a
// session key gives NTE_BAD_KEY. The caller wipes the bytes.
BOOL GetSessionKeySecret(HCRYPTKEY hKey, ALG_ID* pAlgId, std::vector<BYTE>& secret);

// The OpenSSL cipher our providers run for a session-key algorithm (CBC for the block ciphers, GOST
// 28147-89 as RFC 4357 has it, RC2/RC4 from the legacy provider); null for any other algorithm.
const evp_cipher_st* SessionKeyCipher(ALG_ID algorithm);

// One of our providers, as it registers itself.
struct OwnProviderInfo {
    const wchar_t* name;
    DWORD type;
    const wchar_t* typeName;
};
// Our providers, in registration order.
const OwnProviderInfo* OwnProviders(size_t* count);
// The name of our provider of that type; empty when there is none.
std::wstring OwnProviderName(DWORD type);

// The folder of a container (user or machine location), for tools and tests; empty when the name
// is not acceptable.
std::wstring EscapeContainerName(const std::wstring& name);
std::wstring UnescapeContainerName(const std::wstring& folderName);

} // namespace velmora::capi
