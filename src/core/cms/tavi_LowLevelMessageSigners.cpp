// The message session's operations on certificates as objects, signer information versions and
// countersignatures: counting, making (with an optional signature time stamp) and verifying them.
#include "core/cms/tavi_LowLevelMessage.h"
#include "core/cms/tavi_LowLevelMessageState.h"
#include "core/cms/tavi_ProviderSignerInfo.h"
#include "core/cms/tavi_TempCryptFile.h"

#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_Certificate.h"
#include "platform/capi/asn1_der.h"
#include "platform/cmsext/cmsext.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_LowLevelMessage")

namespace Tavi {

using namespace msgsession;
using Crypto::CCertificate;
namespace der = capi::der;

namespace {

constexpr const char* kCounterSignatureOid = "1.2.840.113549.1.9.6";
constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";
constexpr const char* kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";

// The fields of a SignerInfo as its DER holds them.
struct SignerInfoFields {
    std::uint32_t version = 0;
    std::string digestOid;
    der::Bytes signedAttributes; // the DER SET OF (tag 0x31), empty when absent
    der::Bytes messageDigest;
    der::Bytes signature;
};

SignerInfoFields ParseSignerInfoDer(const BYTE* data, std::size_t size)
{
    SignerInfoFields out;
    const der::Element top = der::ParseTop(data, size, der::kSequence);
    der::Reader fields(top);
    out.version = der::UInt32Value(fields.Expect(der::kInteger));
    fields.Next(); // sid
    der::Reader digestAlgorithm(fields.Expect(der::kSequence));
    out.digestOid = der::OidText(digestAlgorithm.Expect(der::kOid));
    der::Element e = fields.Next();
    if (e.id == der::ContextTag(0, true)) {
        out.signedAttributes.assign(e.begin, e.begin + e.size);
        out.signedAttributes[0] = der::kSet; // [0] IMPLICIT stands for the SET OF that is signed
        der::Reader attributes(e);
        while (!attributes.AtEnd()) {
            der::Reader attribute(attributes.Expect(der::kSequence));
            if (der::OidText(attribute.Expect(der::kOid)) != kMessageDigestOid)
                continue;
            der::Reader values(attribute.Expect(der::kSet));
            out.messageDigest = der::StringOctets(values.Expect(der::kOctetString));
        }
        e = fields.Next();
    }
    // e: signatureAlgorithm
    out.signature = der::StringOctets(fields.Expect(der::kOctetString));
    return out;
}

// A malformed SignerInfo raises the codec's CRYPT_E_ASN1_* code (kind 2).
SignerInfoFields ParseSignerInfo(const BYTE* data, std::size_t size)
{
    if (!data || !size)
        RaiseWin32(ERROR_INVALID_PARAMETER);
    try {
        return ParseSignerInfoDer(data, size);
    } catch (const der::Failure& failure) {
        RaiseWin32(static_cast<DWORD>(failure.hr));
    }
}

CBlob DigestOfBytes(const std::string& oid, const der::Bytes& bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), value, &size, DigestOf(oid), nullptr) != 1)
        RaiseOpenSSL();
    return CBlob(size, value);
}

// Asks the callback for a time-stamp token over the countersignature's signature value and adds
// it to the countersigner's unsigned attributes (last).
void AddSignatureTimeStamp(CMS_SignerInfo* si, const Crypto::CAuxilaryParams& params)
{
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    if (!signature)
        RaiseWin32(NTE_BAD_SIGNATURE);
    CTempFileHelper files;
    files.SetWipeMode(params.GetWipeLevel());
    const std::wstring folder = params.GetTempFolder();
    const std::wstring file = files.GetTempFileNameIn(folder.c_str(), nullptr, 0);
    CBlob(static_cast<std::size_t>(signature->length), signature->data).SaveToFile(file, true);
    CBlob token;
    params.CallTimeStampCallback(file, token);
    CRYPT_ATTR_BLOB value{static_cast<DWORD>(token.size()), token.data()};
    CRYPT_ATTRIBUTE attribute{const_cast<LPSTR>(kSignatureTimeStampOid), 1, &value};
    X509_ATTRIBUTE* x = AttributeFrom(attribute);
    const int ok = CMS_unsigned_add1_attr(si, x);
    X509_ATTRIBUTE_free(x);
    if (ok <= 0)
        RaiseOpenSSL();
} // the helper deletes (or wipes) the file, also when a step failed

} // namespace

std::uint32_t CLowLevelMessage::GetCertificates(std::vector<CCertificate>& out, bool append) const
{
    TAVI_TRACE(L"GetCertificates");
    TAVI_TRY
    {
        std::vector<CBlob> encoded;
        const std::uint32_t count = ReadList(kCertCountParam, kCertParam, encoded);
        std::vector<CCertificate> made;
        for (const CBlob& der : encoded) {
            made.emplace_back();
            made.back().CreateCertificateContext(der, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
        }
        if (!append)
            out.clear();
        out.insert(out.end(), made.begin(), made.end());
        return count;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 519, std::wstring())
}

void CLowLevelMessage::AddCertificate(CCertificate& certificate)
{
    TAVI_TRACE(L"AddCertificate");
    TAVI_TRY
    {
        PCCERT_CONTEXT context = certificate.GetCertContext(true);
        CRYPT_DATA_BLOB blob{context->cbCertEncoded, context->pbCertEncoded};
        MsgControl(0, CMSG_CTRL_ADD_CERT, &blob);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 658, std::wstring())
}

std::uint32_t CLowLevelMessage::AddCertificates(const std::vector<CCertificate>& certificates, bool removeExisting)
{
    TAVI_TRACE(L"AddCertificates");
    TAVI_TRY
    {
        Message();
        std::vector<CCertificate> copy = certificates;
        if (removeExisting)
            RemoveExisingCertificates(copy);
        std::uint32_t added = 0;
        for (CCertificate& certificate : copy) {
            AddCertificate(certificate);
            ++added;
        }
        return added;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 659, std::wstring())
}

std::uint32_t CLowLevelMessage::RemoveExisingCertificates(std::vector<CCertificate>& certificates) const
{
    TAVI_TRACE(L"RemoveExisingCertificates");
    TAVI_TRY
    {
        std::vector<CCertificate> held;
        GetCertificates(held, false);
        for (auto it = certificates.begin(); it != certificates.end();) {
            PCCERT_CONTEXT context = it->GetCertContext(true);
            if (Crypto::CCertUtil::FindCertificateByCertInfo(held, context->pCertInfo) != held.end())
                it = certificates.erase(it);
            else
                ++it;
        }
        return static_cast<std::uint32_t>(certificates.size());
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 660, std::wstring())
}

void CLowLevelMessage::GetSignerInfoVersion(std::uint32_t index, std::uint32_t* version) const
{
    TAVI_TRY
    {
        CBlob signerInfo;
        MsgGetParam(kSignerInfoParam, index, signerInfo);
        const std::uint32_t value = ParseSignerInfo(signerInfo.data(), signerInfo.size()).version;
        if (version)
            *version = value;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 185, std::wstring())
}

void CLowLevelMessage::GetCountersignaturesCount(std::uint32_t signerIndex, int* count) const
{
    TAVI_TRY
    {
        if (count)
            *count = 0;
        std::uint32_t signers = 0;
        GetSignerCount(&signers);
        if (signerIndex >= signers)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(188, 0));
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(Message()), static_cast<int>(signerIndex));
        // Every value of a countersignature attribute is one countersignature, however the values
        // are grouped into attributes.
        int values = 0;
        const ASN1_OBJECT* counterSignature = OBJ_nid2obj(NID_pkcs9_countersignature);
        for (int i = 0; i < CMS_unsigned_get_attr_count(si); ++i) {
            X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(si, i);
            if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), counterSignature) == 0)
                values += X509_ATTRIBUTE_count(attribute);
        }
        if (count)
            *count = values;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 190, std::wstring())
}

void CLowLevelMessage::MsgCountersignEncoded(const BYTE* pbSignerInfo, DWORD cbSignerInfo, DWORD cCountersigners,
                                             PCMSG_SIGNER_ENCODE_INFO rgCountersigners, CBlob& out,
                                             DWORD /*encodingType*/, const Crypto::CAuxilaryParams* params)
{
    TAVI_TRACE(L"MsgCountersignEncoded");
    TAVI_TRY
    {
        const SignerInfoFields parent = ParseSignerInfo(pbSignerInfo, cbSignerInfo);
        if (cCountersigners == 0 || !rgCountersigners)
            RaiseWin32(ERROR_INVALID_PARAMETER);
        const bool stamp = params && params->GetTimeStampCallback() && params->GetAddSignatureTimeStamp();
        // The countersigners are made in a SignedData of their own; their messageDigest is the
        // digest of the parent's signature octets, and they carry no contentType.
        CMS_ContentInfo* holder = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_NOCERTS);
        if (!holder)
            RaiseOpenSSL();
        std::vector<der::Bytes> values;
        try {
            for (DWORD i = 0; i < cCountersigners; ++i) {
                const CMSG_SIGNER_ENCODE_INFO& info = rgCountersigners[i];
                CMS_SignerInfo* si = AddSignerInfo(holder, info);
                CProviderSignerInfo::Sign(si, info.hCryptProv, info.dwKeySpec,
                                          DigestOfBytes(info.HashAlgorithm.pszObjId, parent.signature), nullptr);
                if (stamp)
                    AddSignatureTimeStamp(si, *params);
                const CBlob value = DerOf(si, i2d_CMS_SignerInfoEx);
                values.emplace_back(value.begin(), value.end());
            }
        } catch (...) {
            CMS_ContentInfo_free(holder);
            throw;
        }
        CMS_ContentInfo_free(holder);
        der::Bytes attribute;
        der::AppendOid(attribute, kCounterSignatureOid);
        const der::Bytes set = der::SetOf(std::move(values));
        der::AppendRaw(attribute, set.data(), set.size());
        const der::Bytes encoded = der::Tlv(der::kSequence, attribute);
        out.assign(encoded.begin(), encoded.end());
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 180, std::wstring())
}

void CLowLevelMessage::MsgCountersignEncoded(const CBlob& signerInfo,
                                             const std::vector<PCMSG_SIGNER_ENCODE_INFO>& countersigners, CBlob& out,
                                             DWORD encodingType)
{
    std::vector<CMSG_SIGNER_ENCODE_INFO> laidOut;
    for (PCMSG_SIGNER_ENCODE_INFO info : countersigners)
        laidOut.push_back(*info);
    MsgCountersignEncoded(signerInfo.data(), static_cast<DWORD>(signerInfo.size()),
                          static_cast<DWORD>(laidOut.size()), laidOut.empty() ? nullptr : laidOut.data(), out,
                          encodingType, nullptr);
}

DWORD CLowLevelMessage::MsgVerifyCountersignatureEncoded(HCRYPTPROV /*hCryptProv*/, DWORD /*encodingType*/,
                                                         const CBlob& signerInfo, const CBlob& countersignerInfo,
                                                         PCERT_INFO countersigner)
{
    TAVI_TRACE(L"MsgVerifyCountersignatureEncoded");
    TAVI_TRY
    {
        if (!countersigner)
            return ERROR_INVALID_PARAMETER;
        SignerInfoFields parent;
        SignerInfoFields counter;
        try {
            parent = ParseSignerInfo(signerInfo.data(), signerInfo.size());
            counter = ParseSignerInfo(countersignerInfo.data(), countersignerInfo.size());
        } catch (const CException& e) {
            return static_cast<DWORD>(GetOriginalErrorCode(e));
        }
        if (counter.signedAttributes.empty() || counter.messageDigest.empty())
            return CRYPT_E_HASH_VALUE;
        const CBlob expected = DigestOfBytes(counter.digestOid, parent.signature);
        if (expected.size() != counter.messageDigest.size() ||
            std::memcmp(expected.data(), counter.messageDigest.data(), expected.size()) != 0)
            return CRYPT_E_HASH_VALUE;
        EVP_PKEY* key = PublicKeyFromInfo(countersigner->SubjectPublicKeyInfo);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool good =
            ctx && EVP_DigestVerifyInit(ctx, nullptr, DigestOf(counter.digestOid), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, counter.signature.data(), counter.signature.size(), counter.signedAttributes.data(),
                             counter.signedAttributes.size()) == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        ERR_clear_error();
        return good ? 0 : NTE_BAD_SIGNATURE;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 181, std::wstring())
}

} // namespace Tavi
