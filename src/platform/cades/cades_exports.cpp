// The 25 entry points of the CAdES library. Each runs in one guard: FALSE (or null) with the
// reason as the thread's last error; nothing is thrown across the boundary.
#include "platform/cades/cades_internal.h"

#include "platform/capi/asn1_der.h"
#include "platform/cmsext/cmsext.h"

#include <openssl/err.h>

#include <cstdlib>
#include <cstring>

#define CADES_EXPORT extern "C" __attribute__((visibility("default")))

namespace velmora::cades {

namespace der = ::capi::der;

ossl::CmsPtr WrapSignerInfo(const BYTE* data, DWORD size)
{
    if (!data || size == 0)
        Fail(kInvalidArg);
    // ContentInfo { signedData, [0] SignedData { 1, {}, { data }, { the SignerInfo } } }
    Bytes signedData;
    der::AppendInt64(signedData, der::kInteger, 1);
    der::AppendTlv(signedData, der::kSet, Bytes());
    Bytes data_;
    der::AppendOid(data_, "1.2.840.113549.1.7.1");
    der::AppendTlv(signedData, der::kSequence, data_);
    Bytes signer;
    der::AppendRawElement(signer, data, size);
    der::AppendTlv(signedData, der::kSet, signer);
    Bytes content;
    der::AppendOid(content, "1.2.840.113549.1.7.2");
    der::AppendTlv(content, der::ContextTag(0, true), der::Tlv(der::kSequence, signedData));
    const Bytes whole = der::Tlv(der::kSequence, content);
    const unsigned char* p = whole.data();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(whole.size())));
    if (!cms)
        FailOpenssl(kBadData, "the signer information does not decode");
    return cms;
}

namespace {

std::vector<Bytes> ValuesOf(PCMSG_SIGNER_INFO info, const char* oid)
{
    if (!info)
        Fail(kInvalidArg);
    std::vector<Bytes> out;
    for (DWORD i = 0; i < info->UnauthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = info->UnauthAttrs.rgAttr[i];
        if (!a.pszObjId || std::strcmp(a.pszObjId, oid) != 0)
            continue;
        for (DWORD j = 0; j < a.cValue; ++j)
            out.emplace_back(a.rgValue[j].pbData, a.rgValue[j].pbData + a.rgValue[j].cbData);
    }
    return out;
}

template <class T>
void Out(T** target, T* value)
{
    if (!target)
        Fail(kInvalidArg);
    *target = value;
}

struct CountersignatureCheck {
    const Bytes* wanted;
    const CADES_VERIFICATION_PARA* para;
    PCADES_VERIFICATION_INFO info;
    bool found;
};

int OnCountersignature(const char*, CMS_SignerInfo* parent, CMS_SignerInfo* counterSigner,
                       CMS_CounterSignerCbRecord* record)
{
    auto* check = static_cast<CountersignatureCheck*>(record->context);
    unsigned char* der = nullptr;
    const int n = i2d_CMS_SignerInfoEx(counterSigner, &der);
    const bool same = n > 0 && Bytes(der, der + n) == *check->wanted;
    OPENSSL_free(der);
    if (!same || check->found)
        return 0;
    check->found = true;
    try {
        VerifySignerWith(record->cms, counterSigner, check->para, [&](X509* signer) {
            CMS_SignerInfo_set1_signer_cert(counterSigner, signer);
            const bool ok = CMS_verifyCounterSignerEx(record->cms, parent, counterSigner, nullptr, nullptr, nullptr, 0) == 1;
            ERR_clear_error();
            return ok;
        }, *check->info);
    } catch (...) {
        return -1;
    }
    return 0;
}

} // namespace

} // namespace velmora::cades

using namespace velmora::cades;

CADES_EXPORT HCRYPTMSG CadesMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, const void* pvMsgEncodeInfo,
                                            LPCSTR pszInnerContentObjID, PCMSG_STREAM_INFO pStreamInfo)
{
    HCRYPTMSG message = nullptr;
    Guarded([&] { message = OpenToEncode(dwMsgEncodingType, dwFlags, pvMsgEncodeInfo, pszInnerContentObjID, pStreamInfo); });
    return message;
}

CADES_EXPORT BOOL CadesMsgEnhanceSignature(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCCADES_SIGN_PARA pSignPara)
{
    return Guarded([&] {
        if (!pSignPara || pSignPara->dwSize < sizeof(CADES_SIGN_PARA))
            Fail(kInvalidArg);
        CMS_ContentInfo* cms = MessageOf(hMsg);
        EnhanceSigner(cms, SignerAt(cms, dwSignerIndex), *pSignPara);
    });
}

CADES_EXPORT BOOL CadesMsgEnhanceSignatureAll(HCRYPTMSG, PCCADES_SIGN_PARA)
{
    return Guarded([] { Fail(kNotImplemented); });
}

CADES_EXPORT BOOL CadesMsgAddEnhancedSignature(HCRYPTMSG hMsg, PCCADES_COSIGN_PARA pCosignPara)
{
    return Guarded([&] { AddEnhancedSignature(MessageOf(hMsg), pCosignPara); });
}

CADES_EXPORT BOOL CadesMsgVerifySignature(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCADES_VERIFICATION_PARA pPara,
                                          PCADES_VERIFICATION_INFO* ppInfo)
{
    return Guarded([&] {
        Out<CADES_VERIFICATION_INFO>(ppInfo, nullptr);
        CMS_ContentInfo* cms = MessageOf(hMsg);
        CMS_SignerInfo* si = SignerAt(cms, dwSignerIndex);
        PCADES_VERIFICATION_INFO info = NewVerificationInfo();
        try {
            VerifySigner(cms, si, pPara, *info);
        } catch (...) {
            FreeVerificationInfo(info);
            throw;
        }
        *ppInfo = info;
    });
}

CADES_EXPORT BOOL CadesMsgCountersignEncoded(DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo,
                                             DWORD cCountersigners, PCCADES_COSIGN_PARA rgCountersigners,
                                             PCRYPT_DATA_BLOB* ppCountersignature)
{
    return Guarded([&] {
        Out<CRYPT_DATA_BLOB>(ppCountersignature, nullptr);
        if (!(dwEncodingType & PKCS_7_ASN_ENCODING))
            Fail(kInvalidArg);
        velmora::ossl::CmsPtr cms = WrapSignerInfo(pbSignerInfo, cbSignerInfo);
        CMS_SignerInfo* parent = SignerAt(cms.get(), 0);
        const int before = UnsignedCount(parent);
        Countersign(cms.get(), 0, cCountersigners, rgCountersigners);
        // One countersignature attribute holding every new countersignature.
        der::Bytes content;
        der::AppendOid(content, "1.2.840.113549.1.9.6");
        der::Bytes values;
        for (int i = before; i < UnsignedCount(parent); ++i) {
            X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(parent, i);
            for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
                unsigned char* der = nullptr;
                const int n = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(attribute, j), &der);
                if (n <= 0)
                    FailOpenssl(kBadData, "the countersignature does not encode");
                values.insert(values.end(), der, der + n);
                OPENSSL_free(der);
            }
        }
        der::AppendTlv(content, der::kSet, values);
        *ppCountersignature = NewBlob(der::Tlv(der::kSequence, content));
    });
}

CADES_EXPORT BOOL CadesMsgCountersign(HCRYPTMSG hMsg, DWORD dwSignerIndex, DWORD cCountersigners,
                                      PCCADES_COSIGN_PARA rgCountersigners)
{
    return Guarded([&] { Countersign(MessageOf(hMsg), dwSignerIndex, cCountersigners, rgCountersigners); });
}

CADES_EXPORT BOOL CadesMsgVerifyCountersignatureEncoded(HCRYPTPROV, DWORD dwEncodingType, const BYTE* pbSignerInfo,
                                                        DWORD cbSignerInfo, const BYTE* pbSignerInfoCountersignature,
                                                        DWORD cbSignerInfoCountersignature, PCERT_INFO,
                                                        PCADES_VERIFICATION_PARA pPara, PCADES_VERIFICATION_INFO* ppInfo)
{
    return Guarded([&] {
        Out<CADES_VERIFICATION_INFO>(ppInfo, nullptr);
        if (!(dwEncodingType & PKCS_7_ASN_ENCODING) || !pbSignerInfoCountersignature || !cbSignerInfoCountersignature)
            Fail(kInvalidArg);
        velmora::ossl::CmsPtr cms = WrapSignerInfo(pbSignerInfo, cbSignerInfo);
        const Bytes wanted(pbSignerInfoCountersignature, pbSignerInfoCountersignature + cbSignerInfoCountersignature);
        PCADES_VERIFICATION_INFO info = NewVerificationInfo();
        CountersignatureCheck check{&wanted, pPara, info, false};
        const int n = CMS_enumCounterSignersEx(SignerAt(cms.get(), 0), nullptr, 0, OnCountersignature, &check);
        ERR_clear_error();
        if (n < 0 || !check.found) {
            FreeVerificationInfo(info);
            Fail(n < 0 ? kBadData : kNotFound);
        }
        *ppInfo = info;
    });
}

#define CADES_NOT_IMPLEMENTED(name, ...)                                                                          \
    CADES_EXPORT BOOL name(__VA_ARGS__)                                                                          \
    {                                                                                                            \
        return Guarded([] { Fail(kNotImplemented); });                                                           \
    }

CADES_NOT_IMPLEMENTED(CadesMsgVerifyCountersignatureEncodedEx, HCRYPTPROV, DWORD, const BYTE*, DWORD, const BYTE*,
                      DWORD, DWORD, void*, DWORD, void*, PCADES_VERIFICATION_PARA, PCADES_VERIFICATION_INFO*)
CADES_NOT_IMPLEMENTED(CadesMsgGetSigningCertIdHashAlg, HCRYPTMSG, DWORD, LPSTR*)
CADES_NOT_IMPLEMENTED(CadesMsgGetSignatureTimestamps, HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY*)
CADES_NOT_IMPLEMENTED(CadesMsgGetCadesCTimestamps, HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY*)
CADES_NOT_IMPLEMENTED(CadesMsgGetCertificateValues, HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY*)
CADES_NOT_IMPLEMENTED(CadesMsgGetRevocationValues, HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY*, PCADES_BLOB_ARRAY*)
CADES_NOT_IMPLEMENTED(CadesMsgGetSigningCertIdHashAlgEx, PCMSG_SIGNER_INFO, LPSTR*)
CADES_NOT_IMPLEMENTED(CadesMsgGetSignatureTimestampsEx, PCMSG_SIGNER_INFO, PCADES_BLOB_ARRAY*)
CADES_NOT_IMPLEMENTED(CadesMsgGetCadesCTimestampsEx, PCMSG_SIGNER_INFO, PCADES_BLOB_ARRAY*)
CADES_NOT_IMPLEMENTED(CadesSignMessage, const void*, BOOL, DWORD, const BYTE**, DWORD*, PCRYPT_DATA_BLOB*)
CADES_NOT_IMPLEMENTED(CadesVerifyMessage, const void*, DWORD, const BYTE*, DWORD, PCRYPT_DATA_BLOB*,
                      PCADES_VERIFICATION_INFO*)
CADES_NOT_IMPLEMENTED(CadesVerifyDetachedMessage, const void*, DWORD, const BYTE*, DWORD, DWORD, const BYTE**, DWORD*,
                      PCADES_VERIFICATION_INFO*)

CADES_EXPORT BOOL CadesMsgGetCertificateValuesEx(PCMSG_SIGNER_INFO pSignerInfo, PCADES_BLOB_ARRAY* ppValues)
{
    return Guarded([&] {
        Out<CADES_BLOB_ARRAY>(ppValues, nullptr);
        const std::vector<Bytes> attribute = ValuesOf(pSignerInfo, szOID_CERT_VALUES);
        if (attribute.empty())
            Fail(kAttributesMissing);
        std::vector<Bytes> certificates;
        for (const Bytes& value : attribute)
            for (Bytes& c : Elements(value))
                certificates.push_back(std::move(c));
        *ppValues = NewBlobArray(certificates);
    });
}

CADES_EXPORT BOOL CadesMsgGetRevocationValuesEx(PCMSG_SIGNER_INFO pSignerInfo, PCADES_BLOB_ARRAY* ppCrls,
                                                PCADES_BLOB_ARRAY* ppOcsps)
{
    return Guarded([&] {
        Out<CADES_BLOB_ARRAY>(ppCrls, nullptr);
        Out<CADES_BLOB_ARRAY>(ppOcsps, nullptr);
        const std::vector<Bytes> attribute = ValuesOf(pSignerInfo, szOID_REVOCATION_VALUES);
        if (attribute.empty())
            Fail(kAttributesMissing);
        RevocationValues all;
        for (const Bytes& value : attribute) {
            RevocationValues one = ReadRevocationValues(value);
            all.crls.insert(all.crls.end(), one.crls.begin(), one.crls.end());
            all.ocsps.insert(all.ocsps.end(), one.ocsps.begin(), one.ocsps.end());
        }
        PCADES_BLOB_ARRAY crls = NewBlobArray(all.crls);
        try {
            *ppOcsps = NewBlobArray(all.ocsps);
        } catch (...) {
            std::free(crls);
            throw;
        }
        *ppCrls = crls;
    });
}

CADES_EXPORT BOOL CadesFreeVerificationInfo(PCADES_VERIFICATION_INFO pInfo)
{
    FreeVerificationInfo(pInfo);
    return TRUE;
}

CADES_EXPORT BOOL CadesFreeBlob(PCRYPT_DATA_BLOB pBlob)
{
    std::free(pBlob);
    return TRUE;
}

CADES_EXPORT BOOL CadesFreeBlobArray(PCADES_BLOB_ARRAY pBlobArray)
{
    std::free(pBlobArray);
    return TRUE;
}
