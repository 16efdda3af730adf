// Certificate stores of the CryptoAPI-compatible layer: opening, closing, duplicating and saving
// stores; finding, enumerating, adding and deleting certificates, CRLs and CTLs; collections;
// store properties and control; system and physical store registration; PKCS #12 import and
// export. CryptoAPI's names, values and calling conventions: BOOL or handle results, the reason in
// GetLastError().
//
// Providers: memory (2), PKCS #7 (5, a CRYPT_DATA_BLOB of a SignedData), serialized (6, a
// CRYPT_DATA_BLOB in the serialized-store byte form), system (9/10, a store name) and system
// registry (12/13, the location's own physical store alone), collection (11).
//
// System stores live in one SQLite database per location (the user data folder, the machine data
// folder). A CERT_SYSTEM_STORE_CURRENT_USER system store is a collection of the user's physical
// store and, for the trust stores (Root, AuthRoot, CA, Trust, Disallowed, TrustedPeople,
// TrustedPublisher), the machine's physical store of the same name, read-only. The machine's Root
// store also shows the system CA bundle read-only (see store_system.cpp). Names are compared
// without regard to ASCII case. A store opened with CERT_STORE_READONLY_FLAG refuses adds,
// deletes and persisted property changes with E_ACCESSDENIED.
//
// Handles are numbers in a locked table: a handle that was closed for the last time, or never
// existed, gives E_INVALIDARG. A context taken from a store keeps its properties after the store
// is closed; deleting it from a closed store fails.
#pragma once

#include "platform/capi/algid.h"
#include "platform/capi/context_property.h"
#include "platform/capi/crl_context.h"
#include "platform/capi/ctl_context.h"
#include "platform/capi/signed_content.h" // CERT_STORE_*_FLAG of the issuer checks

using HCRYPTPROV_LEGACY = std::uintptr_t;

// ---- Codes -----------------------------------------------------------------------------------------
constexpr HRESULT CRYPT_E_FILE_ERROR = static_cast<HRESULT>(0x80092003u);
constexpr HRESULT CRYPT_E_EXISTS = static_cast<HRESULT>(0x80092005u);
constexpr HRESULT CRYPT_E_SELF_SIGNED = static_cast<HRESULT>(0x80092007u);
constexpr HRESULT CRYPT_E_NO_MATCH = static_cast<HRESULT>(0x80092009u);
constexpr HRESULT CRYPT_E_PENDING_CLOSE = static_cast<HRESULT>(0x8009200Fu);
constexpr DWORD ERROR_INVALID_PASSWORD = 86;

// ---- Providers ---------------------------------------------------------------------------------------
inline constexpr CryptStructType CERT_STORE_PROV_MSG{1};
inline constexpr CryptStructType CERT_STORE_PROV_MEMORY{2};
inline constexpr CryptStructType CERT_STORE_PROV_FILE{3};
inline constexpr CryptStructType CERT_STORE_PROV_REG{4};
inline constexpr CryptStructType CERT_STORE_PROV_PKCS7{5};
inline constexpr CryptStructType CERT_STORE_PROV_SERIALIZED{6};
inline constexpr CryptStructType CERT_STORE_PROV_FILENAME_A{7};
inline constexpr CryptStructType CERT_STORE_PROV_FILENAME_W{8};
inline constexpr CryptStructType CERT_STORE_PROV_SYSTEM_A{9};
inline constexpr CryptStructType CERT_STORE_PROV_SYSTEM_W{10};
inline constexpr CryptStructType CERT_STORE_PROV_SYSTEM = CERT_STORE_PROV_SYSTEM_W;
inline constexpr CryptStructType CERT_STORE_PROV_COLLECTION{11};
inline constexpr CryptStructType CERT_STORE_PROV_SYSTEM_REGISTRY_A{12};
inline constexpr CryptStructType CERT_STORE_PROV_SYSTEM_REGISTRY_W{13};
inline constexpr CryptStructType CERT_STORE_PROV_PHYSICAL_W{14};
inline constexpr CryptStructType CERT_STORE_PROV_PKCS12{17};

// ---- Open and close flags -----------------------------------------------------------------------------
constexpr DWORD CERT_STORE_NO_CRYPT_RELEASE_FLAG = 0x00000001;
constexpr DWORD CERT_STORE_SET_LOCALIZED_NAME_FLAG = 0x00000002;
constexpr DWORD CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG = 0x00000004;
constexpr DWORD CERT_STORE_DELETE_FLAG = 0x00000010;
constexpr DWORD CERT_STORE_SHARE_STORE_FLAG = 0x00000040;
constexpr DWORD CERT_STORE_SHARE_CONTEXT_FLAG = 0x00000080;
constexpr DWORD CERT_STORE_MANIFOLD_FLAG = 0x00000100;
constexpr DWORD CERT_STORE_ENUM_ARCHIVED_FLAG = 0x00000200;
constexpr DWORD CERT_STORE_UPDATE_KEYID_FLAG = 0x00000400;
constexpr DWORD CERT_STORE_BACKUP_RESTORE_FLAG = 0x00000800;
constexpr DWORD CERT_STORE_MAXIMUM_ALLOWED_FLAG = 0x00001000;
constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x00002000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;

constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_SHIFT = 16;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER_ID = 1;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE_ID = 2;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = CERT_SYSTEM_STORE_CURRENT_USER_ID << CERT_SYSTEM_STORE_LOCATION_SHIFT;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = CERT_SYSTEM_STORE_LOCAL_MACHINE_ID
                                                  << CERT_SYSTEM_STORE_LOCATION_SHIFT;
constexpr DWORD CERT_SYSTEM_STORE_RELOCATE_FLAG = 0x80000000;

constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x00000001;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x00000002;

// ---- Add dispositions ------------------------------------------------------------------------------------
constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES = 5;
constexpr DWORD CERT_STORE_ADD_NEWER = 6;
constexpr DWORD CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES = 7;

// ---- Finds ------------------------------------------------------------------------------------------------
constexpr DWORD CERT_COMPARE_SHIFT = 16;
constexpr DWORD CERT_INFO_ISSUER_FLAG = 4;
constexpr DWORD CERT_INFO_SUBJECT_FLAG = 7;
constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 1u << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
constexpr DWORD CERT_FIND_MD5_HASH = 4u << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_SUBJECT_NAME = (2u << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG;
constexpr DWORD CERT_FIND_ISSUER_NAME = (2u << CERT_COMPARE_SHIFT) | CERT_INFO_ISSUER_FLAG;
constexpr DWORD CERT_FIND_SUBJECT_ATTR = (3u << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG;
constexpr DWORD CERT_FIND_ISSUER_ATTR = (3u << CERT_COMPARE_SHIFT) | CERT_INFO_ISSUER_FLAG;
constexpr DWORD CERT_FIND_PROPERTY = 5u << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_PUBLIC_KEY = 6u << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_SUBJECT_STR_W = (8u << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG;
constexpr DWORD CERT_FIND_SUBJECT_STR = CERT_FIND_SUBJECT_STR_W;
constexpr DWORD CERT_FIND_ISSUER_STR_W = (8u << CERT_COMPARE_SHIFT) | CERT_INFO_ISSUER_FLAG;
constexpr DWORD CERT_FIND_ISSUER_STR = CERT_FIND_ISSUER_STR_W;
constexpr DWORD CERT_FIND_EXISTING = 13u << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_KEY_IDENTIFIER = 15u << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_CERT_ID = 16u << CERT_COMPARE_SHIFT;

constexpr DWORD CERT_UNICODE_IS_RDN_ATTRS_FLAG = 0x1;
constexpr DWORD CERT_CASE_INSENSITIVE_IS_RDN_ATTRS_FLAG = 0x2;

constexpr DWORD CERT_ID_ISSUER_SERIAL_NUMBER = 1;
constexpr DWORD CERT_ID_KEY_IDENTIFIER = 2;
constexpr DWORD CERT_ID_SHA1_HASH = 3;

struct CERT_ISSUER_SERIAL_NUMBER {
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber; // little-endian, compared byte for byte
};
using PCERT_ISSUER_SERIAL_NUMBER = CERT_ISSUER_SERIAL_NUMBER*;

struct CERT_ID {
    DWORD dwIdChoice;
    union {
        CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
        CRYPT_HASH_BLOB KeyId;
        CRYPT_HASH_BLOB HashId;
    };
};
using PCERT_ID = CERT_ID*;
using PCCERT_ID = const CERT_ID*;

constexpr DWORD CRL_FIND_ANY = 0;
constexpr DWORD CRL_FIND_ISSUED_BY = 1;
constexpr DWORD CRL_FIND_EXISTING = 2;
constexpr DWORD CRL_FIND_ISSUED_FOR = 3;
constexpr DWORD CRL_FIND_ISSUED_BY_AKI_FLAG = 0x1;
constexpr DWORD CRL_FIND_ISSUED_BY_SIGNATURE_FLAG = 0x2;
constexpr DWORD CRL_FIND_ISSUED_BY_DELTA_FLAG = 0x4;
constexpr DWORD CRL_FIND_ISSUED_BY_BASE_FLAG = 0x8;

constexpr DWORD CTL_FIND_ANY = 0;
constexpr DWORD CTL_FIND_SHA1_HASH = 1;
constexpr DWORD CTL_FIND_MD5_HASH = 2;
constexpr DWORD CTL_FIND_EXISTING = 5;


// ---- Save --------------------------------------------------------------------------------------------------
constexpr DWORD CERT_STORE_SAVE_AS_STORE = 1;
constexpr DWORD CERT_STORE_SAVE_AS_PKCS7 = 2;
constexpr DWORD CERT_STORE_SAVE_TO_FILE = 1;      // pvSaveToPara: a file descriptor carried in a HANDLE
constexpr DWORD CERT_STORE_SAVE_TO_MEMORY = 2;    // pvSaveToPara: CRYPT_DATA_BLOB*
constexpr DWORD CERT_STORE_SAVE_TO_FILENAME_A = 3; // pvSaveToPara: UTF-8 path
constexpr DWORD CERT_STORE_SAVE_TO_FILENAME_W = 4; // pvSaveToPara: wide path
constexpr DWORD CERT_STORE_SAVE_TO_FILENAME = CERT_STORE_SAVE_TO_FILENAME_W;

// ---- Control and properties --------------------------------------------------------------------------------
constexpr DWORD CERT_STORE_CTRL_RESYNC = 1;
constexpr DWORD CERT_STORE_CTRL_NOTIFY_CHANGE = 2;
constexpr DWORD CERT_STORE_CTRL_COMMIT = 3;
constexpr DWORD CERT_STORE_CTRL_AUTO_RESYNC = 4;
constexpr DWORD CERT_STORE_CTRL_CANCEL_NOTIFY = 5;
constexpr DWORD CERT_STORE_LOCALIZED_NAME_PROP_ID = 0x1000;

// ---- Collections --------------------------------------------------------------------------------------------
constexpr DWORD CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG = 0x1;

// ---- Registration ----------------------------------------------------------------------------------------------
struct CERT_SYSTEM_STORE_INFO {
    DWORD cbSize;
};
using PCERT_SYSTEM_STORE_INFO = CERT_SYSTEM_STORE_INFO*;

struct CERT_PHYSICAL_STORE_INFO {
    DWORD cbSize;
    LPSTR pszOpenStoreProvider;
    DWORD dwOpenEncodingType;
    DWORD dwOpenFlags;
    CRYPT_DATA_BLOB OpenParameters;
    DWORD dwFlags;
    DWORD dwPriority;
};
using PCERT_PHYSICAL_STORE_INFO = CERT_PHYSICAL_STORE_INFO*;

constexpr wchar_t CERT_PHYSICAL_STORE_DEFAULT_NAME[] = L".Default";
constexpr wchar_t CERT_PHYSICAL_STORE_LOCAL_MACHINE_NAME[] = L".LocalMachine";
constexpr wchar_t CERT_PHYSICAL_STORE_SYSTEM_BUNDLE_NAME[] = L".SystemBundle";

using PFN_CERT_ENUM_SYSTEM_STORE_LOCATION = BOOL (*)(LPCWSTR pwszStoreLocation, DWORD dwFlags, void* pvReserved,
                                                     void* pvArg);
using PFN_CERT_ENUM_SYSTEM_STORE = BOOL (*)(const void* pvSystemStore, DWORD dwFlags,
                                            PCERT_SYSTEM_STORE_INFO pStoreInfo, void* pvReserved, void* pvArg);
using PFN_CERT_ENUM_PHYSICAL_STORE = BOOL (*)(const void* pvSystemStore, DWORD dwFlags, LPCWSTR pwszStoreName,
                                              PCERT_PHYSICAL_STORE_INFO pStoreInfo, void* pvReserved,
                                              void* pvArg);

// ---- PKCS #12 ----------------------------------------------------------------------------------------------------
constexpr DWORD CRYPT_USER_KEYSET = 0x00001000;
constexpr DWORD PKCS12_NO_PERSIST_KEY = 0x00008000;
constexpr DWORD REPORT_NO_PRIVATE_KEY = 0x0001;
constexpr DWORD REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY = 0x0002;
constexpr DWORD EXPORT_PRIVATE_KEYS = 0x0004;

// ---- Calls -------------------------------------------------------------------------------------------------------
// hCryptProv is not used. Failure: null with the reason (E_INVALIDARG, ERROR_FILE_NOT_FOUND for a
// system store opened with CERT_STORE_OPEN_EXISTING_FLAG that holds nothing, E_ACCESSDENIED for a
// location that cannot be written without CERT_STORE_READONLY_FLAG, CRYPT_E_FILE_ERROR or
// CRYPT_E_ASN1_* for bytes that are not a store of the provider's form).
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                         const void* pvPara);
// The current user's system store of that name.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore);
// Drops one reference; the last one closes the store. FALSE (E_INVALIDARG) for a handle that is
// not open; a null handle is accepted.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

BOOL CertSaveStore(HCERTSTORE hCertStore, DWORD dwEncodingType, DWORD dwSaveAs, DWORD dwSaveTo, void* pvSaveToPara,
                   DWORD dwFlags);

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext);
PCCTL_CONTEXT CertEnumCTLsInStore(HCERTSTORE hCertStore, PCCTL_CONTEXT pPrevCtlContext);

// The previous context is freed. Nothing (more): null with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);
PCCRL_CONTEXT CertFindCRLInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags, DWORD dwFindType,
                                 const void* pvFindPara, PCCRL_CONTEXT pPrevCrlContext);
PCCTL_CONTEXT CertFindCTLInStore(HCERTSTORE hCertStore, DWORD dwMsgAndCertEncodingType, DWORD dwFindFlags,
                                 DWORD dwFindType, const void* pvFindPara, PCCTL_CONTEXT pPrevCtlContext);

// The context's encoding and its properties are added as the disposition says (1 to 7);
// CRYPT_E_EXISTS under CERT_STORE_ADD_NEW (and NEWER when the stored one is not older).
// Certificates match by their encoding's SHA-1, CRLs by issuer name, CTLs by usage and list
// identifier.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
BOOL CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                              PCCRL_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                              DWORD cbCrlEncoded, DWORD dwAddDisposition, PCCRL_CONTEXT* ppCrlContext);
BOOL CertAddCTLContextToStore(HCERTSTORE hCertStore, PCCTL_CONTEXT pCtlContext, DWORD dwAddDisposition,
                              PCCTL_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCTLToStore(HCERTSTORE hCertStore, DWORD dwMsgAndCertEncodingType, const BYTE* pbCtlEncoded,
                              DWORD cbCtlEncoded, DWORD dwAddDisposition, PCCTL_CONTEXT* ppCtlContext);

// CertDelete*FromStore (context_element.h) reach the store through the element's owner:
// E_ACCESSDENIED from a read-only store or for a certificate of the system CA bundle.

// Looks for the issuer of the subject (its subject name equal to the subject's issuer name; when
// the subject names an authority key identifier, the issuer's key identifier must match) after
// pPrevIssuerContext (freed). *pdwFlags: the checks asked for (SIGNATURE, TIME_VALIDITY,
// REVOCATION); each that passes is cleared, REVOCATION with NO_CRL set when the store holds no
// CRL of the issuer. CRYPT_E_SELF_SIGNED for a self-issued subject, CRYPT_E_NOT_FOUND when no
// (further) issuer is found.
PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pSubjectContext,
                                                 PCCERT_CONTEXT pPrevIssuerContext, DWORD* pdwFlags);

BOOL CertAddStoreToCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore, DWORD dwUpdateFlags,
                              DWORD dwPriority);
void CertRemoveStoreFromCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore);

BOOL CertControlStore(HCERTSTORE hCertStore, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara);
// pvData: a CRYPT_DATA_BLOB* (null removes the property).
BOOL CertSetStoreProperty(HCERTSTORE hCertStore, DWORD dwPropId, DWORD dwFlags, const void* pvData);
BOOL CertGetStoreProperty(HCERTSTORE hCertStore, DWORD dwPropId, void* pvData, DWORD* pcbData);

// pvSystemStore: the store name (LPCWSTR); dwFlags: the location.
BOOL CertRegisterSystemStore(const void* pvSystemStore, DWORD dwFlags, PCERT_SYSTEM_STORE_INFO pStoreInfo,
                             void* pvReserved);
BOOL CertRegisterPhysicalStore(const void* pvSystemStore, DWORD dwFlags, LPCWSTR pwszStoreName,
                               PCERT_PHYSICAL_STORE_INFO pStoreInfo, void* pvReserved);
// Unregistering a system store deletes what it holds at that location.
BOOL CertUnregisterSystemStore(const void* pvSystemStore, DWORD dwFlags);
BOOL CertUnregisterPhysicalStore(const void* pvSystemStore, DWORD dwFlags, LPCWSTR pwszStoreName);
BOOL CertEnumSystemStoreLocation(DWORD dwFlags, void* pvArg, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION pfnEnum);
BOOL CertEnumSystemStore(DWORD dwFlags, void* pvSystemStoreLocationPara, void* pvArg,
                         PFN_CERT_ENUM_SYSTEM_STORE pfnEnum);
BOOL CertEnumPhysicalStore(const void* pvSystemStore, DWORD dwFlags, void* pvArg,
                           PFN_CERT_ENUM_PHYSICAL_STORE pfnEnum);

// PKCS #12 through OpenSSL. Import: a new memory store with every certificate of the package;
// the private key is written to a new key container of our providers (the machine's with
// CRYPT_MACHINE_KEYSET; exportable with CRYPT_EXPORTABLE; not at all with
// PKCS12_NO_PERSIST_KEY) and bound to its certificate by CERT_KEY_PROV_INFO_PROP_ID; the friendly
// name becomes CERT_FRIENDLY_NAME_PROP_ID. A wrong password gives ERROR_INVALID_PASSWORD,
// bytes that are not a package CRYPT_E_BAD_ENCODE-like ASN.1 codes. Export: the store's
// certificates, with EXPORT_PRIVATE_KEYS the keys of those bound to an exportable key.
HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
BOOL PFXExportCertStore(HCERTSTORE hStore, CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
BOOL PFXIsPFXBlob(const CRYPT_DATA_BLOB* pPFX);
