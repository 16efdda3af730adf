// CCertUtil: the certificate module's conversions between encoded names and their texts, of RDN
// values to text, and of integer blobs to hexadecimal text and back. Failures are
// CExceptionImplEx<CCertUtil>, wrapped with 448 (name or value to text) or 450 (text to name).
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/cert_context.h"

#include <string>
#include <vector>

using HCERTSTORE = void*;

namespace Tavi::Crypto {

class CCertificate;
class CCrl;
class CProvInfos;

class CCertUtil {
public:
    CCertUtil() = delete;

    // Whether both name the same certificate (issuer and serial number, CertCompareCertificate).
    // A null first raises 131 "Invalid first cert info", a null second 131 "Invalid second cert
    // info", wrapped in 417.
    static BOOL CompareCertInfo(DWORD encodingType, PCERT_INFO first, PCERT_INFO second);
    static BOOL CompareCertInfo(PCERT_INFO first, PCERT_INFO second, DWORD encodingType);

    // The name's text as CertNameToStrW writes it. In the X.500 form (low two bits of strType
    // set) the text is rebuilt: RDNs split at "," and ";" and their members at "+" (outside
    // quotation marks; members reversed with CERT_NAME_STR_REVERSE_FLAG), written as key=value
    // joined with ", ", a leading "OID." dropped from the keys. A null name raises 160 (kind 2).
    static std::wstring NameToString(const CERT_NAME_BLOB* name, DWORD strType,
                                     DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    // The DER that CertStrToNameW makes of text. A rejected text raises the Windows error with
    // the rest of the input from the failing position as extra text.
    static void StringToName(const std::wstring& text, CBlob& out, DWORD strType,
                             DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    // One value as text: hexadecimal dump for the any type and EncodedBlob, otherwise
    // CertRDNValueToStrW's text. A null value raises 160 (kind 2).
    static std::wstring RdnValueToString(DWORD valueType, const CERT_RDN_VALUE_BLOB* value);

    // Search utilities over stores and certificate lists (core/store/tavi_CertUtil_Store.cpp).
    static void EnumCertificatesInStore(HCERTSTORE store, std::vector<CCertificate>& out);
    static void FindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                       const void* findParameter, std::vector<CCertificate>& out);
    static bool FindCertificateInSystemStores(CCertificate& found, DWORD findType, const void* findParameter,
                                              DWORD findFlags, DWORD encodingType);
    static void CreateEngines(std::vector<CCertificate>& list, const CProvInfos* providers,
                              const wchar_t* pkcs11Folder, bool ignoreErrors);
    static void CreateEngines(std::vector<CCrl>& list, const CProvInfos* providers, const wchar_t* pkcs11Folder,
                              bool ignoreErrors);
    static std::vector<CCertificate>::iterator FindCertificateByCertInfo(std::vector<CCertificate>& list,
                                                                         PCERT_INFO wanted);
    static std::vector<CBlob>::iterator FindCertificateByCertInfo(std::vector<CBlob>& encoded, PCERT_INFO wanted);
};

std::vector<CCertificate>& BlobsToCertificates(const std::vector<CBlob>& encoded, std::vector<CCertificate>& out);

// Each byte from the last to the first formatted with byteFormat (e.g. L"%02X"): the
// little-endian integer as text, most significant byte first. A null blob gives "".
std::wstring IntegerBlobToHexString(const CRYPT_INTEGER_BLOB* blob, const std::wstring& byteFormat);
// Pairs of characters (an odd length gets a leading "0") scanned with scanFormat (e.g. L"%02X"),
// in text order.
CBlob HexStringToBlob(const std::wstring& text, const std::wstring& scanFormat);

} // namespace Tavi::Crypto
