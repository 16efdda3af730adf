// The CryptoAPI-compatible layer: structure declarations, constants and the encode/decode and
// name-text calls, with CryptoAPI's names, values and layouts, declared by us for what the suite
// uses.
//
// Conventions of this layer on Linux:
// - LPWSTR/LPCWSTR fields and arguments are wchar_t text (UTF-32 in memory).
// - Byte blobs that carry 16-bit text (the values of BMPString and UTF8String in CERT_RDN_VALUE_BLOB,
//   every string value of the X509_UNICODE_* struct types) hold UTF-16LE bytes, as on Windows;
//   UniversalString values of X509_NAME hold 32-bit little-endian code points.
// - INTEGER blobs are little-endian, as CryptoAPI keeps them.
// - Struct types: small numbers (X509_NAME is 7, ...) or dotted OID strings, as LPCSTR.
//   Three of CryptoAPI's struct-type names are also OpenSSL type names (X509_NAME, X509_EXTENSIONS,
//   PKCS7_SIGNER_INFO); those three live only in namespace `capi` (capi::X509_NAME). All others are
//   also visible in the global namespace under their CryptoAPI names.
#pragma once

#include "platform/win/filetime.h"
#include "platform/win/wintypes.h"

#include <cstddef>
#include <cstdint>

// ---- Basic types -------------------------------------------------------------------------------

using HLOCAL = void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PDWORD = DWORD*;

// Memory that the layer allocates for CRYPT_ENCODE_ALLOC_FLAG / CRYPT_DECODE_ALLOC_FLAG.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
HLOCAL LocalFree(HLOCAL memory);
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_UINT_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CERT_RDN_VALUE_BLOB = CRYPTOAPI_BLOB;
using CERT_BLOB = CRYPTOAPI_BLOB;
using CRL_BLOB = CRYPTOAPI_BLOB;
using DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DIGEST_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_ATTR_BLOB = CRYPTOAPI_BLOB;
using PCRYPTOAPI_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_UINT_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_OBJID_BLOB = CRYPTOAPI_BLOB*;
using PCERT_NAME_BLOB = CRYPTOAPI_BLOB*;
using PCERT_RDN_VALUE_BLOB = CRYPTOAPI_BLOB*;
using PCERT_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_DATA_BLOB = CRYPTOAPI_BLOB*;
using PDATA_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_HASH_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_DER_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_ATTR_BLOB = CRYPTOAPI_BLOB*;

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};
using PCRYPT_BIT_BLOB = CRYPT_BIT_BLOB*;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters; // one complete DER element; cbData 0: no parameters
};
using PCRYPT_ALGORITHM_IDENTIFIER = CRYPT_ALGORITHM_IDENTIFIER*;

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value; // the content of the extnValue OCTET STRING (the value's DER)
};
using PCERT_EXTENSION = CERT_EXTENSION*;
using PCCERT_EXTENSION = const CERT_EXTENSION*;

struct CERT_EXTENSIONS {
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_EXTENSIONS = CERT_EXTENSIONS*;

struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue; // each the DER of one value
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
};
using PCRYPT_ATTRIBUTES = CRYPT_ATTRIBUTES*;

struct CRYPT_SEQUENCE_OF_ANY {
    DWORD cValue;
    PCRYPT_DER_BLOB rgValue; // each the DER of one element
};
using PCRYPT_SEQUENCE_OF_ANY = CRYPT_SEQUENCE_OF_ANY*;

// ---- Names --------------------------------------------------------------------------------------

struct CERT_RDN_ATTR {
    LPSTR pszObjId;
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
};
using PCERT_RDN_ATTR = CERT_RDN_ATTR*;

struct CERT_RDN {
    DWORD cRDNAttr;
    PCERT_RDN_ATTR rgRDNAttr;
};
using PCERT_RDN = CERT_RDN*;

struct CERT_NAME_INFO {
    DWORD cRDN;
    PCERT_RDN rgRDN;
};
using PCERT_NAME_INFO = CERT_NAME_INFO*;

struct CERT_NAME_VALUE {
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
};
using PCERT_NAME_VALUE = CERT_NAME_VALUE*;

// Value types (CERT_RDN_ATTR.dwValueType, CERT_NAME_VALUE.dwValueType).
constexpr DWORD CERT_RDN_ANY_TYPE = 0;
constexpr DWORD CERT_RDN_ENCODED_BLOB = 1;
constexpr DWORD CERT_RDN_OCTET_STRING = 2;
constexpr DWORD CERT_RDN_NUMERIC_STRING = 3;
constexpr DWORD CERT_RDN_PRINTABLE_STRING = 4;
constexpr DWORD CERT_RDN_TELETEX_STRING = 5;
constexpr DWORD CERT_RDN_T61_STRING = 5;
constexpr DWORD CERT_RDN_VIDEOTEX_STRING = 6;
constexpr DWORD CERT_RDN_IA5_STRING = 7;
constexpr DWORD CERT_RDN_GRAPHIC_STRING = 8;
constexpr DWORD CERT_RDN_VISIBLE_STRING = 9;
constexpr DWORD CERT_RDN_ISO646_STRING = 9;
constexpr DWORD CERT_RDN_GENERAL_STRING = 10;
constexpr DWORD CERT_RDN_UNIVERSAL_STRING = 11;
constexpr DWORD CERT_RDN_INT4_STRING = 11;
constexpr DWORD CERT_RDN_BMP_STRING = 12;
constexpr DWORD CERT_RDN_UNICODE_STRING = 12;
constexpr DWORD CERT_RDN_UTF8_STRING = 13;
constexpr DWORD CERT_RDN_TYPE_MASK = 0x000000FF;
constexpr DWORD CERT_RDN_FLAGS_MASK = 0xFF000000;
constexpr DWORD CERT_RDN_ENABLE_T61_UNICODE_FLAG = 0x80000000;
constexpr DWORD CERT_RDN_ENABLE_UTF8_UNICODE_FLAG = 0x20000000;
constexpr DWORD CERT_RDN_FORCE_UTF8_UNICODE_FLAG = 0x10000000;
constexpr DWORD CERT_RDN_DISABLE_CHECK_TYPE_FLAG = 0x40000000;
constexpr DWORD CERT_RDN_DISABLE_IE4_UTF8_FLAG = 0x01000000;

// The error location that X509_UNICODE_NAME encoding leaves in *pcbEncoded on a bad character.
constexpr DWORD CERT_UNICODE_RDN_ERR_INDEX_MASK = 0x3FF;
constexpr DWORD CERT_UNICODE_RDN_ERR_INDEX_SHIFT = 22;
constexpr DWORD CERT_UNICODE_ATTR_ERR_INDEX_MASK = 0x003F;
constexpr DWORD CERT_UNICODE_ATTR_ERR_INDEX_SHIFT = 16;
constexpr DWORD CERT_UNICODE_VALUE_ERR_INDEX_MASK = 0x0000FFFF;
constexpr DWORD CERT_UNICODE_VALUE_ERR_INDEX_SHIFT = 0;
constexpr DWORD GET_CERT_UNICODE_RDN_ERR_INDEX(DWORD x)
{
    return (x >> CERT_UNICODE_RDN_ERR_INDEX_SHIFT) & CERT_UNICODE_RDN_ERR_INDEX_MASK;
}
constexpr DWORD GET_CERT_UNICODE_ATTR_ERR_INDEX(DWORD x)
{
    return (x >> CERT_UNICODE_ATTR_ERR_INDEX_SHIFT) & CERT_UNICODE_ATTR_ERR_INDEX_MASK;
}
constexpr DWORD GET_CERT_UNICODE_VALUE_ERR_INDEX(DWORD x) { return x & CERT_UNICODE_VALUE_ERR_INDEX_MASK; }

// ---- Alternative names ------------------------------------------------------------------------

struct CERT_OTHER_NAME {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Value; // the DER of the value inside [0] EXPLICIT
};
using PCERT_OTHER_NAME = CERT_OTHER_NAME*;

constexpr DWORD CERT_ALT_NAME_OTHER_NAME = 1;
constexpr DWORD CERT_ALT_NAME_RFC822_NAME = 2;
constexpr DWORD CERT_ALT_NAME_DNS_NAME = 3;
constexpr DWORD CERT_ALT_NAME_X400_ADDRESS = 4;
constexpr DWORD CERT_ALT_NAME_DIRECTORY_NAME = 5;
constexpr DWORD CERT_ALT_NAME_EDI_PARTY_NAME = 6;
constexpr DWORD CERT_ALT_NAME_URL = 7;
constexpr DWORD CERT_ALT_NAME_IP_ADDRESS = 8;
constexpr DWORD CERT_ALT_NAME_REGISTERED_ID = 9;

struct CERT_ALT_NAME_ENTRY {
    DWORD dwAltNameChoice;
    union {
        PCERT_OTHER_NAME pOtherName; // 1
        LPWSTR pwszRfc822Name;       // 2 (IA5String)
        LPWSTR pwszDNSName;          // 3 (IA5String)
        CERT_NAME_BLOB DirectoryName; // 5: the DER of the Name
        LPWSTR pwszURL;               // 7 (IA5String)
        CRYPT_DATA_BLOB IPAddress;    // 8: 4 or 16 octets (8 or 32 with a mask)
        LPSTR pszRegisteredID;        // 9
        // Our additions for the choices CryptoAPI leaves unimplemented: the content octets of
        // the [3] x400Address and [5] ediPartyName elements, kept as they are.
        CRYPT_DATA_BLOB X400Address;  // 4
        CRYPT_DATA_BLOB EdiPartyName; // 6
    };
};
using PCERT_ALT_NAME_ENTRY = CERT_ALT_NAME_ENTRY*;

struct CERT_ALT_NAME_INFO {
    DWORD cAltEntry;
    PCERT_ALT_NAME_ENTRY rgAltEntry;
};
using PCERT_ALT_NAME_INFO = CERT_ALT_NAME_INFO*;

// ---- Key identifiers -----------------------------------------------------------------------------

struct CERT_AUTHORITY_KEY_ID_INFO {
    CRYPT_DATA_BLOB KeyId;
    CERT_NAME_BLOB CertIssuer;
    CRYPT_INTEGER_BLOB CertSerialNumber;
};
using PCERT_AUTHORITY_KEY_ID_INFO = CERT_AUTHORITY_KEY_ID_INFO*;

struct CERT_AUTHORITY_KEY_ID2_INFO {
    CRYPT_DATA_BLOB KeyId;
    CERT_ALT_NAME_INFO AuthorityCertIssuer;
    CRYPT_INTEGER_BLOB AuthorityCertSerialNumber;
};
using PCERT_AUTHORITY_KEY_ID2_INFO = CERT_AUTHORITY_KEY_ID2_INFO*;

// ---- CRL distribution points and information access ----------------------------------------------

constexpr DWORD CRL_DIST_POINT_NO_NAME = 0;
constexpr DWORD CRL_DIST_POINT_FULL_NAME = 1;
constexpr DWORD CRL_DIST_POINT_ISSUER_RDN_NAME = 2;

struct CRL_DIST_POINT_NAME {
    DWORD dwDistPointNameChoice;
    union {
        CERT_ALT_NAME_INFO FullName; // 1
        // 2 (our addition): the DER of the RelativeDistinguishedName, a SET (tag 0x31).
        CERT_NAME_BLOB IssuerRDN;
    };
};
using PCRL_DIST_POINT_NAME = CRL_DIST_POINT_NAME*;

struct CRL_DIST_POINT {
    CRL_DIST_POINT_NAME DistPointName;
    CRYPT_BIT_BLOB ReasonFlags;
    CERT_ALT_NAME_INFO CRLIssuer;
};
using PCRL_DIST_POINT = CRL_DIST_POINT*;

struct CRL_DIST_POINTS_INFO {
    DWORD cDistPoint;
    PCRL_DIST_POINT rgDistPoint;
};
using PCRL_DIST_POINTS_INFO = CRL_DIST_POINTS_INFO*;

constexpr BYTE CRL_REASON_UNUSED_FLAG = 0x80;
constexpr BYTE CRL_REASON_KEY_COMPROMISE_FLAG = 0x40;
constexpr BYTE CRL_REASON_CA_COMPROMISE_FLAG = 0x20;
constexpr BYTE CRL_REASON_AFFILIATION_CHANGED_FLAG = 0x10;
constexpr BYTE CRL_REASON_SUPERSEDED_FLAG = 0x08;
constexpr BYTE CRL_REASON_CESSATION_OF_OPERATION_FLAG = 0x04;
constexpr BYTE CRL_REASON_CERTIFICATE_HOLD_FLAG = 0x02;

struct CERT_ACCESS_DESCRIPTION {
    LPSTR pszAccessMethod;
    CERT_ALT_NAME_ENTRY AccessLocation;
};
using PCERT_ACCESS_DESCRIPTION = CERT_ACCESS_DESCRIPTION*;

struct CERT_AUTHORITY_INFO_ACCESS {
    DWORD cAccDescr;
    PCERT_ACCESS_DESCRIPTION rgAccDescr;
};
using PCERT_AUTHORITY_INFO_ACCESS = CERT_AUTHORITY_INFO_ACCESS*;
using CERT_SUBJECT_INFO_ACCESS = CERT_AUTHORITY_INFO_ACCESS;

// ---- Policies, usages, constraints, templates ------------------------------------------------------

struct CERT_POLICY_QUALIFIER_INFO {
    LPSTR pszPolicyQualifierId;
    CRYPT_OBJID_BLOB Qualifier; // the qualifier's DER; cbData 0: absent
};
using PCERT_POLICY_QUALIFIER_INFO = CERT_POLICY_QUALIFIER_INFO*;

struct CERT_POLICY_INFO {
    LPSTR pszPolicyIdentifier;
    DWORD cPolicyQualifier;
    PCERT_POLICY_QUALIFIER_INFO rgPolicyQualifier;
};
using PCERT_POLICY_INFO = CERT_POLICY_INFO*;

struct CERT_POLICIES_INFO {
    DWORD cPolicyInfo;
    PCERT_POLICY_INFO rgPolicyInfo;
};
using PCERT_POLICIES_INFO = CERT_POLICIES_INFO*;

struct CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};
using PCTL_USAGE = CTL_USAGE*;
using CERT_ENHKEY_USAGE = CTL_USAGE;
using PCERT_ENHKEY_USAGE = CTL_USAGE*;

struct CERT_BASIC_CONSTRAINTS2_INFO {
    BOOL fCA;
    BOOL fPathLenConstraint;
    DWORD dwPathLenConstraint;
};
using PCERT_BASIC_CONSTRAINTS2_INFO = CERT_BASIC_CONSTRAINTS2_INFO*;

struct CERT_TEMPLATE_EXT {
    LPSTR pszObjId;
    DWORD dwMajorVersion;
    BOOL fMinorVersion;
    DWORD dwMinorVersion;
};
using PCERT_TEMPLATE_EXT = CERT_TEMPLATE_EXT*;

struct CRYPT_SMIME_CAPABILITY {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters; // the parameters' DER; cbData 0: absent
};
using PCRYPT_SMIME_CAPABILITY = CRYPT_SMIME_CAPABILITY*;

struct CRYPT_SMIME_CAPABILITIES {
    DWORD cCapability;
    PCRYPT_SMIME_CAPABILITY rgCapability;
};
using PCRYPT_SMIME_CAPABILITIES = CRYPT_SMIME_CAPABILITIES*;

// Key usage bits (first octet of the bit string; CERT_DECIPHER_ONLY_KEY_USAGE in the second).
constexpr BYTE CERT_DIGITAL_SIGNATURE_KEY_USAGE = 0x80;
constexpr BYTE CERT_NON_REPUDIATION_KEY_USAGE = 0x40;
constexpr BYTE CERT_KEY_ENCIPHERMENT_KEY_USAGE = 0x20;
constexpr BYTE CERT_DATA_ENCIPHERMENT_KEY_USAGE = 0x10;
constexpr BYTE CERT_KEY_AGREEMENT_KEY_USAGE = 0x08;
constexpr BYTE CERT_KEY_CERT_SIGN_KEY_USAGE = 0x04;
constexpr BYTE CERT_OFFLINE_CRL_SIGN_KEY_USAGE = 0x02;
constexpr BYTE CERT_CRL_SIGN_KEY_USAGE = 0x02;
constexpr BYTE CERT_ENCIPHER_ONLY_KEY_USAGE = 0x01;
constexpr BYTE CERT_DECIPHER_ONLY_KEY_USAGE = 0x80;

// CRL reason codes (X509_CRL_REASON_CODE, an ENUMERATED).
constexpr int CRL_REASON_UNSPECIFIED = 0;
constexpr int CRL_REASON_KEY_COMPROMISE = 1;
constexpr int CRL_REASON_CA_COMPROMISE = 2;
constexpr int CRL_REASON_AFFILIATION_CHANGED = 3;
constexpr int CRL_REASON_SUPERSEDED = 4;
constexpr int CRL_REASON_CESSATION_OF_OPERATION = 5;
constexpr int CRL_REASON_CERTIFICATE_HOLD = 6;
constexpr int CRL_REASON_REMOVE_FROM_CRL = 8;

// ---- Encoding types, struct types and flags -------------------------------------------------------

constexpr DWORD CRYPT_ASN_ENCODING = 0x00000001;
constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;
constexpr DWORD CERT_ENCODING_TYPE_MASK = 0x0000FFFF;
constexpr DWORD CMSG_ENCODING_TYPE_MASK = 0xFFFF0000;

// A struct type: a small number or a dotted OID string. Converts to the LPCSTR that the calls take.
struct CryptStructType {
    std::uintptr_t value;
    operator LPCSTR() const { return reinterpret_cast<LPCSTR>(value); } // NOLINT: the Windows form
};
// True for the small-number form (IS_INTRESOURCE).
inline bool IS_INTRESOURCE(LPCSTR p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

namespace capi {
inline constexpr CryptStructType X509_CERT{1};
inline constexpr CryptStructType X509_CERT_TO_BE_SIGNED{2};
inline constexpr CryptStructType X509_CERT_CRL_TO_BE_SIGNED{3};
inline constexpr CryptStructType X509_CERT_REQUEST_TO_BE_SIGNED{4};
inline constexpr CryptStructType X509_EXTENSIONS{5};
inline constexpr CryptStructType X509_NAME_VALUE{6};
inline constexpr CryptStructType X509_ANY_STRING{6};
inline constexpr CryptStructType X509_NAME{7};
inline constexpr CryptStructType X509_PUBLIC_KEY_INFO{8};
inline constexpr CryptStructType X509_AUTHORITY_KEY_ID{9};
inline constexpr CryptStructType X509_ALTERNATE_NAME{12};
inline constexpr CryptStructType X509_BASIC_CONSTRAINTS{13};
inline constexpr CryptStructType X509_KEY_USAGE{14};
inline constexpr CryptStructType X509_BASIC_CONSTRAINTS2{15};
inline constexpr CryptStructType X509_CERT_POLICIES{16};
inline constexpr CryptStructType PKCS_UTC_TIME{17};
inline constexpr CryptStructType X509_UNICODE_NAME{20};
inline constexpr CryptStructType PKCS_ATTRIBUTE{22};
inline constexpr CryptStructType X509_UNICODE_NAME_VALUE{24};
inline constexpr CryptStructType X509_UNICODE_ANY_STRING{24};
inline constexpr CryptStructType X509_OCTET_STRING{25};
inline constexpr CryptStructType X509_BITS{26};
inline constexpr CryptStructType X509_INTEGER{27};
inline constexpr CryptStructType X509_MULTI_BYTE_INTEGER{28};
inline constexpr CryptStructType X509_ENUMERATED{29};
inline constexpr CryptStructType X509_CRL_REASON_CODE{29};
inline constexpr CryptStructType X509_CHOICE_OF_TIME{30};
inline constexpr CryptStructType X509_AUTHORITY_KEY_ID2{31};
inline constexpr CryptStructType X509_AUTHORITY_INFO_ACCESS{32};
inline constexpr CryptStructType X509_SUBJECT_INFO_ACCESS{32};
inline constexpr CryptStructType X509_SEQUENCE_OF_ANY{34};
inline constexpr CryptStructType X509_CRL_DIST_POINTS{35};
inline constexpr CryptStructType X509_ENHANCED_KEY_USAGE{36};
inline constexpr CryptStructType X509_MULTI_BYTE_UINT{38};
inline constexpr CryptStructType PKCS_SMIME_CAPABILITIES{42};
inline constexpr CryptStructType PKCS_ATTRIBUTES{48};
inline constexpr CryptStructType X509_BITS_WITHOUT_TRAILING_ZEROES{51};
inline constexpr CryptStructType X509_CERTIFICATE_TEMPLATE{64};
inline constexpr CryptStructType X509_OBJECT_IDENTIFIER{73};
inline constexpr CryptStructType PKCS7_SIGNER_INFO{500};
inline constexpr CryptStructType CMS_SIGNER_INFO{501};
} // namespace capi

using capi::CMS_SIGNER_INFO;
using capi::PKCS_ATTRIBUTE;
using capi::PKCS_ATTRIBUTES;
using capi::PKCS_SMIME_CAPABILITIES;
using capi::PKCS_UTC_TIME;
using capi::X509_ALTERNATE_NAME;
using capi::X509_ANY_STRING;
using capi::X509_AUTHORITY_INFO_ACCESS;
using capi::X509_AUTHORITY_KEY_ID;
using capi::X509_AUTHORITY_KEY_ID2;
using capi::X509_BASIC_CONSTRAINTS;
using capi::X509_BASIC_CONSTRAINTS2;
using capi::X509_BITS;
using capi::X509_BITS_WITHOUT_TRAILING_ZEROES;
using capi::X509_CERT;
using capi::X509_CERT_CRL_TO_BE_SIGNED;
using capi::X509_CERT_POLICIES;
using capi::X509_CERT_REQUEST_TO_BE_SIGNED;
using capi::X509_CERT_TO_BE_SIGNED;
using capi::X509_CERTIFICATE_TEMPLATE;
using capi::X509_CHOICE_OF_TIME;
using capi::X509_CRL_DIST_POINTS;
using capi::X509_CRL_REASON_CODE;
using capi::X509_ENHANCED_KEY_USAGE;
using capi::X509_ENUMERATED;
using capi::X509_INTEGER;
using capi::X509_KEY_USAGE;
using capi::X509_MULTI_BYTE_INTEGER;
using capi::X509_MULTI_BYTE_UINT;
using capi::X509_NAME_VALUE;
using capi::X509_OBJECT_IDENTIFIER;
using capi::X509_OCTET_STRING;
using capi::X509_PUBLIC_KEY_INFO;
using capi::X509_SEQUENCE_OF_ANY;
using capi::X509_SUBJECT_INFO_ACCESS;
using capi::X509_UNICODE_ANY_STRING;
using capi::X509_UNICODE_NAME;
using capi::X509_UNICODE_NAME_VALUE;

constexpr DWORD CRYPT_ENCODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG = 0x8;
constexpr DWORD CRYPT_ENCODE_ALLOC_FLAG = 0x8000;
constexpr DWORD CRYPT_UNICODE_NAME_ENCODE_ENABLE_T61_UNICODE_FLAG = CERT_RDN_ENABLE_T61_UNICODE_FLAG;
constexpr DWORD CRYPT_UNICODE_NAME_ENCODE_ENABLE_UTF8_UNICODE_FLAG = CERT_RDN_ENABLE_UTF8_UNICODE_FLAG;
constexpr DWORD CRYPT_UNICODE_NAME_ENCODE_FORCE_UTF8_UNICODE_FLAG = CERT_RDN_FORCE_UTF8_UNICODE_FLAG;
constexpr DWORD CRYPT_UNICODE_NAME_ENCODE_DISABLE_CHECK_TYPE_FLAG = CERT_RDN_DISABLE_CHECK_TYPE_FLAG;

constexpr DWORD CRYPT_DECODE_NOCOPY_FLAG = 0x1;
constexpr DWORD CRYPT_DECODE_TO_BE_SIGNED_FLAG = 0x2;
constexpr DWORD CRYPT_DECODE_SHARE_OID_STRING_FLAG = 0x4;
constexpr DWORD CRYPT_DECODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG = 0x8;
constexpr DWORD CRYPT_DECODE_ALLOC_FLAG = 0x8000;
constexpr DWORD CRYPT_UNICODE_NAME_DECODE_DISABLE_IE4_UTF8_FLAG = CERT_RDN_DISABLE_IE4_UTF8_FLAG;

using PFN_CRYPT_ALLOC = LPVOID (*)(std::size_t cbSize);
using PFN_CRYPT_FREE = void (*)(LPVOID pv);

struct CRYPT_ENCODE_PARA {
    DWORD cbSize;
    PFN_CRYPT_ALLOC pfnAlloc;
    PFN_CRYPT_FREE pfnFree;
};
using PCRYPT_ENCODE_PARA = CRYPT_ENCODE_PARA*;

struct CRYPT_DECODE_PARA {
    DWORD cbSize;
    PFN_CRYPT_ALLOC pfnAlloc;
    PFN_CRYPT_FREE pfnFree;
};
using PCRYPT_DECODE_PARA = CRYPT_DECODE_PARA*;

// ---- Name strings ------------------------------------------------------------------------------------

constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
constexpr DWORD CERT_OID_NAME_STR = 2;
constexpr DWORD CERT_X500_NAME_STR = 3;
constexpr DWORD CERT_XML_NAME_STR = 4;
constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000;
constexpr DWORD CERT_NAME_STR_NO_PLUS_FLAG = 0x20000000;
constexpr DWORD CERT_NAME_STR_NO_QUOTING_FLAG = 0x10000000;
constexpr DWORD CERT_NAME_STR_CRLF_FLAG = 0x08000000;
constexpr DWORD CERT_NAME_STR_COMMA_FLAG = 0x04000000;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;
constexpr DWORD CERT_NAME_STR_FORWARD_FLAG = 0x01000000;
constexpr DWORD CERT_NAME_STR_DISABLE_IE4_UTF8_FLAG = 0x00010000;
constexpr DWORD CERT_NAME_STR_ENABLE_T61_UNICODE_FLAG = 0x00020000;
constexpr DWORD CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG = 0x00040000;
constexpr DWORD CERT_NAME_STR_FORCE_UTF8_DIR_STR_FLAG = 0x00080000;
constexpr DWORD CERT_NAME_STR_DISABLE_UTF8_DIR_STR_FLAG = 0x00100000;

// ---- CryptoAPI error codes used by this layer (HRESULTs kept as the thread's last error) -----------

constexpr HRESULT CRYPT_E_BAD_ENCODE = static_cast<HRESULT>(0x80092002u);
constexpr HRESULT CRYPT_E_NOT_FOUND = static_cast<HRESULT>(0x80092004u);
constexpr HRESULT CRYPT_E_INVALID_NUMERIC_STRING = static_cast<HRESULT>(0x80092020u);
constexpr HRESULT CRYPT_E_INVALID_PRINTABLE_STRING = static_cast<HRESULT>(0x80092021u);
constexpr HRESULT CRYPT_E_INVALID_IA5_STRING = static_cast<HRESULT>(0x80092022u);
constexpr HRESULT CRYPT_E_INVALID_X500_STRING = static_cast<HRESULT>(0x80092023u);
constexpr HRESULT CRYPT_E_NOT_CHAR_STRING = static_cast<HRESULT>(0x80092024u);
constexpr HRESULT CRYPT_E_ASN1_ERROR = static_cast<HRESULT>(0x80093100u);
constexpr HRESULT CRYPT_E_ASN1_INTERNAL = static_cast<HRESULT>(0x80093101u);
constexpr HRESULT CRYPT_E_ASN1_EOD = static_cast<HRESULT>(0x80093102u);
constexpr HRESULT CRYPT_E_ASN1_CORRUPT = static_cast<HRESULT>(0x80093103u);
constexpr HRESULT CRYPT_E_ASN1_LARGE = static_cast<HRESULT>(0x80093104u);
constexpr HRESULT CRYPT_E_ASN1_CONSTRAINT = static_cast<HRESULT>(0x80093105u);
constexpr HRESULT CRYPT_E_ASN1_MEMORY = static_cast<HRESULT>(0x80093106u);
constexpr HRESULT CRYPT_E_ASN1_OVERFLOW = static_cast<HRESULT>(0x80093107u);
constexpr HRESULT CRYPT_E_ASN1_BADPDU = static_cast<HRESULT>(0x80093108u);
constexpr HRESULT CRYPT_E_ASN1_BADARGS = static_cast<HRESULT>(0x80093109u);
constexpr HRESULT CRYPT_E_ASN1_BADREAL = static_cast<HRESULT>(0x8009310Au);
constexpr HRESULT CRYPT_E_ASN1_BADTAG = static_cast<HRESULT>(0x8009310Bu);
constexpr HRESULT CRYPT_E_ASN1_CHOICE = static_cast<HRESULT>(0x8009310Cu);
constexpr HRESULT CRYPT_E_ASN1_RULE = static_cast<HRESULT>(0x8009310Du);
constexpr HRESULT CRYPT_E_ASN1_UTF8 = static_cast<HRESULT>(0x8009310Eu);
constexpr HRESULT CRYPT_E_ASN1_PDU_TYPE = static_cast<HRESULT>(0x80093133u);
constexpr HRESULT CRYPT_E_ASN1_NYI = static_cast<HRESULT>(0x80093134u);
constexpr HRESULT CRYPT_E_ASN1_EXTENDED = static_cast<HRESULT>(0x80093201u);
constexpr HRESULT CRYPT_E_ASN1_NOEOD = static_cast<HRESULT>(0x80093202u);

// ---- Calls ----------------------------------------------------------------------------------------------
//
// Encoding: pbEncoded null (or CRYPT_ENCODE_ALLOC_FLAG) asks for the size; a buffer shorter than
// the encoding fails with ERROR_MORE_DATA and the needed size in *pcbEncoded.
// Decoding: the structure lies at the start of pvStructInfo with everything it points to behind
// it; pvStructInfo null asks for the size; a short buffer fails with ERROR_MORE_DATA. Malformed
// input fails with a CRYPT_E_ASN1_* code. With the ALLOC flags pvEncoded/pvStructInfo receive a
// pointer to memory freed with LocalFree (or pfnFree of the para structure when it gives pfnAlloc).
// Failures leave their code in GetLastError().

BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded);
BOOL CryptEncodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, DWORD dwFlags,
                         PCRYPT_ENCODE_PARA pEncodePara, void* pvEncoded, DWORD* pcbEncoded);
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);
BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                         DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo, DWORD* pcbStructInfo);

// Name to text: the number of characters written including the terminating zero (psz null or
// csz 0: the number needed); a short buffer receives as much as fits, zero-terminated. 0 on failure
// (a name that does not decode), with the error in GetLastError().
DWORD CertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType, LPWSTR psz, DWORD csz);
// Text to name (X500 keys, "OID." prefixed or bare dotted OIDs, quoting, "#hex" octet strings).
// On a syntax error fails with CRYPT_E_INVALID_X500_STRING and *ppszError at the offending place.
BOOL CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* pvReserved, BYTE* pbEncoded,
                    DWORD* pcbEncoded, LPCWSTR* ppszError);
// One value to text, as CertNameToStrW shows it (unquoted).
DWORD CertRDNValueToStrW(DWORD dwValueType, const CERT_RDN_VALUE_BLOB* pValue, LPWSTR psz, DWORD csz);
