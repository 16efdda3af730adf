// Properties of certificate, CRL and CTL contexts: CryptoAPI's property ids, the key-provider
// structures, and the calls that get, set and enumerate properties.
//
// Properties live in the element record a context views (context_element.h), by id, as opaque
// bytes in their serialized form:
// - CERT_KEY_PROV_INFO_PROP_ID (2): CRYPT_KEY_PROV_INFO in its self-relative form (32-bit offsets
//   from the start, UTF-16LE strings with terminator), handed out laid flat;
// - CERT_KEY_SPEC_PROP_ID (6) and CERT_ACCESS_STATE_PROP_ID (14): a DWORD (exactly 4 bytes);
//   CERT_DATE_STAMP_PROP_ID (27): a FILETIME (8 bytes);
// - CERT_KEY_PROV_HANDLE_PROP_ID (1) and CERT_KEY_CONTEXT_PROP_ID (5): process-local handles,
//   never passed to the owning store for persisting;
// - every other id: the bytes of the CRYPT_DATA_BLOB given (the friendly name as UTF-16LE with
//   its terminator, the enhanced key usage as its DER, ...).
// SHA-1 (3) and MD5 (4) hashes of the encoding, and for certificates the key identifier (20), the
// MD5 of the public key (25) and of the subject name (29), are computed on first request and kept.
// The key spec (6) falls back to the key-provider info's; the access state (14) to the owning
// store's. Any other missing property gives CRYPT_E_NOT_FOUND.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/capi/crl_context.h"
#include "platform/capi/ctl_context.h"

#include <cstdint>
#include <vector>

using HCRYPTPROV = std::uintptr_t;

constexpr DWORD CERT_KEY_PROV_HANDLE_PROP_ID = 1;
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_MD5_HASH_PROP_ID = 4;
constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;
constexpr DWORD CERT_KEY_CONTEXT_PROP_ID = 5;
constexpr DWORD CERT_KEY_SPEC_PROP_ID = 6;
constexpr DWORD CERT_ENHKEY_USAGE_PROP_ID = 9;
constexpr DWORD CERT_CTL_USAGE_PROP_ID = CERT_ENHKEY_USAGE_PROP_ID;
constexpr DWORD CERT_NEXT_UPDATE_LOCATION_PROP_ID = 10;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;
constexpr DWORD CERT_PVK_FILE_PROP_ID = 12;
constexpr DWORD CERT_DESCRIPTION_PROP_ID = 13;
constexpr DWORD CERT_ACCESS_STATE_PROP_ID = 14;
constexpr DWORD CERT_SIGNATURE_HASH_PROP_ID = 15;
constexpr DWORD CERT_SMART_CARD_DATA_PROP_ID = 16;
constexpr DWORD CERT_EFS_PROP_ID = 17;
constexpr DWORD CERT_FORTEZZA_DATA_PROP_ID = 18;
constexpr DWORD CERT_ARCHIVED_PROP_ID = 19;
constexpr DWORD CERT_KEY_IDENTIFIER_PROP_ID = 20;
constexpr DWORD CERT_AUTO_ENROLL_PROP_ID = 21;
constexpr DWORD CERT_PUBKEY_ALG_PARA_PROP_ID = 22;
constexpr DWORD CERT_CROSS_CERT_DIST_POINTS_PROP_ID = 23;
constexpr DWORD CERT_ISSUER_PUBLIC_KEY_MD5_HASH_PROP_ID = 24;
constexpr DWORD CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID = 25;
constexpr DWORD CERT_ENROLLMENT_PROP_ID = 26;
constexpr DWORD CERT_DATE_STAMP_PROP_ID = 27;
constexpr DWORD CERT_ISSUER_SERIAL_NUMBER_MD5_HASH_PROP_ID = 28;
constexpr DWORD CERT_SUBJECT_NAME_MD5_HASH_PROP_ID = 29;
constexpr DWORD CERT_EXTENDED_ERROR_INFO_PROP_ID = 30;
constexpr DWORD CERT_RENEWAL_PROP_ID = 64;
constexpr DWORD CERT_ARCHIVED_KEY_HASH_PROP_ID = 65;
constexpr DWORD CERT_FIRST_USER_PROP_ID = 0x8000;
constexpr DWORD CERT_LAST_USER_PROP_ID = 0xFFFF;

// CERT_ACCESS_STATE_PROP_ID bits.
constexpr DWORD CERT_ACCESS_STATE_WRITE_PERSIST_FLAG = 0x1;
constexpr DWORD CERT_ACCESS_STATE_SYSTEM_STORE_FLAG = 0x2;
constexpr DWORD CERT_ACCESS_STATE_LM_SYSTEM_STORE_FLAG = 0x4;

// Flags of the Set*ContextProperty calls.
constexpr DWORD CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG = 0x80000000;
constexpr DWORD CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG = 0x40000000;

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};
using PCRYPT_KEY_PROV_PARAM = CRYPT_KEY_PROV_PARAM*;

struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

// CryptoAPI's key context (its union of a provider and a key handle is one handle-sized member).
struct CERT_KEY_CONTEXT {
    DWORD cbSize; // sizeof(CERT_KEY_CONTEXT)
    HCRYPTPROV hCryptProv;
    DWORD dwKeySpec;
};
using PCERT_KEY_CONTEXT = CERT_KEY_CONTEXT*;

// The value: pvData null asks for the size in *pcbData; a short buffer fails with ERROR_MORE_DATA
// and the size needed. A missing property fails with CRYPT_E_NOT_FOUND; E_INVALIDARG for a null
// context or size pointer.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData);
// pvData as CryptoAPI takes it for the id (see the top of this file); null removes the property.
// A malformed value (a key context of the wrong size, a blob without bytes, id 0) fails with
// ERROR_INVALID_PARAMETER and changes nothing. When the element belongs to a store the store is
// told, unless CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG is given.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData);
// The next property id after dwPropId (0 starts), 0 after the last.
DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId);

BOOL CertGetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, void* pvData, DWORD* pcbData);
BOOL CertSetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, DWORD dwFlags, const void* pvData);
DWORD CertEnumCRLContextProperties(PCCRL_CONTEXT pCrlContext, DWORD dwPropId);

BOOL CertGetCTLContextProperty(PCCTL_CONTEXT pCtlContext, DWORD dwPropId, void* pvData, DWORD* pcbData);
BOOL CertSetCTLContextProperty(PCCTL_CONTEXT pCtlContext, DWORD dwPropId, DWORD dwFlags, const void* pvData);
DWORD CertEnumCTLContextProperties(PCCTL_CONTEXT pCtlContext, DWORD dwPropId);

namespace capi {

// The serialized bytes of a value given as CryptoAPI takes it; false (ERROR_INVALID_PARAMETER)
// for a malformed value.
bool PropertyValueToBytes(DWORD id, const void* value, std::vector<BYTE>& bytes);
// Whether serialized bytes are a well-formed value of the id (sizes of the fixed-size values, the
// self-relative key-provider info); a store checks what it reads with it.
bool CheckPropertyBytes(DWORD id, const std::vector<BYTE>& bytes);
// The self-relative form of a key-provider info; false (87) for a malformed structure.
bool SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info, std::vector<BYTE>& bytes);
// Ids that are process-local (handles) and are never persisted.
bool IsTransientProperty(DWORD id);

} // namespace capi
