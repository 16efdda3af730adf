#include "core/cms/tavi_ProviderSignerInfo.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "platform/capi/oid_info.h"
#include "platform/cmsext/cmsext.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_ProviderSignerInfo")

namespace Tavi {

namespace {

[[noreturn]] void RaiseOpenSSL() { TAVI_THROW(CProviderSignerInfo, CErrorIdSpec(GetOpenSSLErrorText(), 4)); }

[[noreturn]] void RaiseWin32(DWORD code)
{
    TAVI_THROW(CProviderSignerInfo, CErrorIdSpec(static_cast<int>(code ? code : NTE_FAIL), 2));
}

struct HashHolder {
    HCRYPTHASH h = 0;
    ~HashHolder()
    {
        if (h)
            CryptDestroyHash(h);
    }
};

} // namespace

void CProviderSignerInfo::Sign(CMS_SignerInfo_st* si, HCRYPTPROV prov, DWORD keySpec, const CBlob& contentDigest,
                               const char* contentTypeOid)
{
    if (!si || !prov)
        RaiseWin32(ERROR_INVALID_PARAMETER);
    ERR_clear_error();
    if (contentTypeOid && CMS_signed_get_attr_by_NID(si, NID_pkcs9_contentType, -1) < 0) {
        ASN1_OBJECT* type = OBJ_txt2obj(contentTypeOid, 1);
        const int added = type ? CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, type, -1) : 0;
        ASN1_OBJECT_free(type);
        if (added <= 0)
            RaiseOpenSSL();
    }
    if (CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1) < 0 &&
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, contentDigest.data(),
                                    static_cast<int>(contentDigest.size())) <= 0)
        RaiseOpenSSL();

    unsigned char* der = nullptr;
    const int derSize = i2d_CMS_SignerInfoSignedAttrsEx(si, &der);
    if (derSize <= 0)
        RaiseOpenSSL();
    const CBlob signedAttributes(static_cast<std::size_t>(derSize), der);
    OPENSSL_free(der);

    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
    char oid[128] = {};
    if (!digestAlgorithm || OBJ_obj2txt(oid, sizeof oid, digestAlgorithm->algorithm, 1) <= 0)
        RaiseOpenSSL();
    const DWORD hashAlg = CertOIDToAlgId(oid);
    if (!hashAlg)
        RaiseWin32(NTE_BAD_ALGID);

    HashHolder hash;
    if (!CryptCreateHash(prov, hashAlg, 0, 0, &hash.h) ||
        !CryptHashData(hash.h, signedAttributes.data(), static_cast<DWORD>(signedAttributes.size()), 0))
        RaiseWin32(GetLastError());
    DWORD size = 0;
    if (!CryptSignHashW(hash.h, keySpec, nullptr, 0, nullptr, &size))
        RaiseWin32(GetLastError());
    std::vector<BYTE> signature(size);
    if (!CryptSignHashW(hash.h, keySpec, nullptr, 0, signature.data(), &size))
        RaiseWin32(GetLastError());
    signature.resize(size);
    // The provider's byte order is CryptoAPI's (reversed); the message holds the signature in order.
    std::reverse(signature.begin(), signature.end());
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    if (!value || !ASN1_STRING_set(value, signature.data(), static_cast<int>(signature.size())))
        RaiseOpenSSL();
}

} // namespace Tavi
