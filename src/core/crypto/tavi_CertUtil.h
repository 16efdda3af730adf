// CCertUtil: the certificate module's conversions between encoded names and their texts, of RDN
// values to text, and of integer blobs to hexadecimal text and back. Failures are
// CExceptionImplEx<CCertUtil>, wrapped with 448 (name or value to text) or 450 (text to name).
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/cert_context.h"

#include <string>
#include <vector>

using HCERTSTORE = void*;

namespace Tavi {
class CDateTime;
}

namespace Tavi::Crypto {

class CCertificate;
class CCertificateChain;
class CCertificateStore;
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

    // Chain check and certificate lists (core/chain/tavi_CertUtil_Chain.cpp).
    // Certificate-list choices of a profile.
    static constexpr int CERTIFICATE_LIST_NO_ITEMS = 1;
    static constexpr int CERTIFICATE_LIST_END_ENTITY = 2;
    static constexpr int CERTIFICATE_LIST_CHAIN_EXCEPT_ROOT = 4;
    static constexpr int CERTIFICATE_LIST_WHOLE_CHAIN = 8;
    // The trust error status of the certificate's chain (0: good), built by the chain engine with
    // the time-out (0: cache only), revocation of the whole chain or of the end certificate (of the
    // end certificate only for a certificate of an OpenSSL-kind engine), the additional store, the
    // time (null or with a zero high half: now), and the usages and policies the end certificate
    // must carry. chain and certificates (when given) receive the chain. Wrapping 134.
    static DWORD VerifyCertificateChain(CCertificateChain* chain, std::vector<CCertificate>* certificates,
                                        CCertificate& certificate, const CProvInfos* providers,
                                        const wchar_t* pkcs11Folder, DWORD urlTimeoutMs, bool checkRevocation,
                                        HCERTSTORE additionalStore, const CDateTime* time,
                                        const std::vector<std::string>* usages,
                                        const std::vector<std::string>* policies, bool revocationOfWholeChain);
    // VerifyCertificateChain with the defaults of the views: no time, usages or policies, revocation
    // of the whole chain.
    static DWORD GetChainCertificates(std::vector<CCertificate>& out, CCertificate& certificate,
                                      const CProvInfos* providers, const wchar_t* pkcs11Folder, DWORD urlTimeoutMs,
                                      bool checkRevocation, HCERTSTORE additionalStore);
    // The certificates a signed message carries with the signer's (CERTIFICATE_LIST_*; another
    // value raises 32000); returns their number. "Chain except root" leaves out the top only when
    // it is self-signed.
    static size_t GetCertificateList(std::vector<CCertificate>& out, CCertificate& certificate, int listType,
                                     const CProvInfos* providers, const wchar_t* pkcs11Folder);
    // The best issuer path of the certificate in the two stores, by names, key identifiers and
    // signatures; path holds the certificates below it on entry and the best path on return.
    static DWORD FindIssuerPath(CCertificate& certificate, std::vector<CCertificate>& path, CCertificateStore& rootStore,
                                CCertificateStore& intermediateStore);
};

std::vector<CCertificate>& BlobsToCertificates(const std::vector<CBlob>& encoded, std::vector<CCertificate>& out);

// Each byte from the last to the first formatted with byteFormat (e.g. L"%02X"): the
// little-endian integer as text, most significant byte first. A null blob gives "".
std::wstring IntegerBlobToHexString(const CRYPT_INTEGER_BLOB* blob, const std::wstring& byteFormat);
// Pairs of characters (an odd length gets a leading "0") scanned with scanFormat (e.g. L"%02X"),
// in text order.
CBlob HexStringToBlob(const std::wstring& text, const std::wstring& scanFormat);

} // namespace Tavi::Crypto
