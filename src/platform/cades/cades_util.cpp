#include "platform/cades/cades_internal.h"

#include "platform/capi/cert_context.h"
#include "platform/capi/oid_info.h"
#include "platform/cplib/service_exchange.h"
#include "platform/win/platform_log.h"

#include <openssl/err.h>
#include <openssl/ess.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmora::cades {

void Fail(DWORD code)
{
    throw Failure{code};
}

void FailOpenssl(DWORD code, const char* what)
{
    std::string text = what;
    unsigned long e;
    char line[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, line, sizeof line);
        text += "; ";
        text += line;
    }
    velmora::win::LogWarning("Cades", text);
    Fail(code);
}

CMS_ContentInfo* MessageOf(HCRYPTMSG handle)
{
    auto* cms = static_cast<CMS_ContentInfo*>(handle);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
        Fail(kInvalidArg);
    return cms;
}

CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, DWORD index)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
        Fail(kInvalidIndex);
    return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

namespace {

ossl::Asn1ObjectPtr Object(const char* oid)
{
    ossl::Asn1ObjectPtr object(OBJ_txt2obj(oid, 1));
    if (!object)
        FailOpenssl(kInvalidArg, "not an object identifier");
    return object;
}

} // namespace

std::vector<Bytes> UnsignedValues(CMS_SignerInfo* si, const char* oid)
{
    std::vector<Bytes> out;
    ossl::Asn1ObjectPtr object = Object(oid);
    for (int loc = -1; (loc = CMS_unsigned_get_attr_by_OBJ(si, object.get(), loc)) >= 0;) {
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(si, loc);
        for (int i = 0; i < X509_ATTRIBUTE_count(attribute); ++i)
            out.push_back(Encode(X509_ATTRIBUTE_get0_type(attribute, i),
                                 [](const ASN1_TYPE* t, unsigned char** d) { return i2d_ASN1_TYPE(t, d); }));
    }
    return out;
}

Bytes UnsignedAttributes(CMS_SignerInfo* si, const char* oid)
{
    Bytes out;
    ossl::Asn1ObjectPtr object = Object(oid);
    for (int loc = -1; (loc = CMS_unsigned_get_attr_by_OBJ(si, object.get(), loc)) >= 0;) {
        const Bytes one = Encode(CMS_unsigned_get_attr(si, loc),
                                 [](const X509_ATTRIBUTE* a, unsigned char** d) { return i2d_X509_ATTRIBUTE(a, d); });
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

int UnsignedCount(CMS_SignerInfo* si)
{
    return std::max(0, CMS_unsigned_get_attr_count(si)); // -1 when the signer has none at all
}

void TruncateUnsigned(CMS_SignerInfo* si, int count)
{
    while (UnsignedCount(si) > std::max(0, count))
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, UnsignedCount(si) - 1));
}

X509_ATTRIBUTE* AttributeOf(const CRYPT_ATTRIBUTE& attribute)
{
    if (!attribute.pszObjId || (attribute.cValue && !attribute.rgValue))
        Fail(kInvalidArg);
    ::capi::der::Bytes content;
    ::capi::der::AppendOid(content, attribute.pszObjId);
    std::vector<::capi::der::Bytes> values;
    for (DWORD i = 0; i < attribute.cValue; ++i) {
        values.emplace_back();
        ::capi::der::AppendRawElement(values.back(), attribute.rgValue[i].pbData, attribute.rgValue[i].cbData);
    }
    const ::capi::der::Bytes set = ::capi::der::SetOf(std::move(values));
    content.insert(content.end(), set.begin(), set.end());
    const ::capi::der::Bytes der = ::capi::der::Tlv(::capi::der::kSequence, content);
    const unsigned char* p = der.data();
    X509_ATTRIBUTE* out = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.size()));
    if (!out)
        FailOpenssl(kBadData, "the attribute does not decode");
    return out;
}

Bytes AttributeDer(const char* oid, const Bytes& value)
{
    ossl::Asn1ObjectPtr object = Object(oid);
    ossl::Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free> attribute(X509_ATTRIBUTE_create_by_OBJ(
        nullptr, object.get(), V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size())));
    if (!attribute)
        FailOpenssl(kOutOfMemory, "the attribute cannot be made");
    return Encode(attribute.get(), [](const X509_ATTRIBUTE* a, unsigned char** d) { return i2d_X509_ATTRIBUTE(a, d); });
}

void AddUnsigned(CMS_SignerInfo* si, const char* oid, const Bytes& value)
{
    ossl::Asn1ObjectPtr object = Object(oid);
    if (CMS_unsigned_add1_attr_by_OBJ(si, object.get(), V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size())) != 1)
        FailOpenssl(kOutOfMemory, "the unsigned attribute cannot be added");
}

void AddSigned(CMS_SignerInfo* si, const char* oid, const Bytes& value)
{
    ossl::Asn1ObjectPtr object = Object(oid);
    if (CMS_signed_add1_attr_by_OBJ(si, object.get(), V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size())) != 1)
        FailOpenssl(kOutOfMemory, "the signed attribute cannot be added");
}

void AddSigningCertificateV2(CMS_SignerInfo* si, X509* certificate)
{
    ossl::Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> attribute(
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), certificate, nullptr, 1));
    if (!attribute)
        FailOpenssl(kOutOfMemory, "no signing-certificate-v2 attribute");
    AddSigned(si, szOID_SIGNING_CERTIFICATE_V2,
              Encode(attribute.get(), [](const ESS_SIGNING_CERT_V2* a, unsigned char** d) {
                  return i2d_ESS_SIGNING_CERT_V2(a, d);
              }));
}

Bytes SignatureValue(CMS_SignerInfo* si)
{
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    if (!value)
        Fail(kBadData);
    return Bytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
}

std::string DigestOid(CMS_SignerInfo* si)
{
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* object = nullptr;
    if (digest)
        X509_ALGOR_get0(&object, nullptr, nullptr, digest);
    char text[128] = {};
    if (!object || OBJ_obj2txt(text, sizeof text, object, 1) <= 0)
        Fail(kBadAlgorithm);
    return text;
}

const EVP_MD* DigestOf(const std::string& oid)
{
    const EVP_MD* md = velmora::pkiclient::DigestOfOid(oid);
    ERR_clear_error();
    if (!md)
        Fail(kBadAlgorithm);
    return md;
}

Bytes Digest(const EVP_MD* md, const unsigned char* data, std::size_t size)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data, size, out.data(), &length, md, nullptr) != 1)
        FailOpenssl(kBadAlgorithm, "the digest cannot be computed");
    out.resize(length);
    return out;
}

Bytes Digest(const EVP_MD* md, const Bytes& data)
{
    return Digest(md, data.data(), data.size());
}

Bytes DerOfCertificate(X509* certificate)
{
    return Encode(certificate, [](const X509* c, unsigned char** d) { return i2d_X509(c, d); });
}

X509* ParseCertificate(const Bytes& der)
{
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ERR_clear_error();
    return certificate;
}

ossl::X509Ptr ToX509(PCCERT_CONTEXT context)
{
    return context ? velmora::pkiclient::ToX509(context) : ossl::X509Ptr();
}

std::vector<ossl::X509Ptr> MessageCertificates(CMS_ContentInfo* cms)
{
    std::vector<ossl::X509Ptr> out;
    STACK_OF(X509)* certificates = CMS_get1_certs(cms);
    for (int i = 0; certificates && i < sk_X509_num(certificates); ++i)
        out.emplace_back(sk_X509_value(certificates, i));
    sk_X509_free(certificates);
    return out;
}

ossl::X509Ptr SignerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* si, PCCERT_CONTEXT given)
{
    if (given) {
        ossl::X509Ptr certificate = ToX509(given);
        if (certificate && CMS_SignerInfo_cert_cmp(si, certificate.get()) == 0)
            return certificate;
        Fail(kNotFound);
    }
    for (ossl::X509Ptr& certificate : MessageCertificates(cms))
        if (CMS_SignerInfo_cert_cmp(si, certificate.get()) == 0)
            return std::move(certificate);
    return {};
}

PCRYPT_DATA_BLOB NewBlob(const Bytes& value)
{
    auto* blob = static_cast<PCRYPT_DATA_BLOB>(std::calloc(1, sizeof(CRYPT_DATA_BLOB) + value.size()));
    if (!blob)
        throw std::bad_alloc();
    blob->cbData = static_cast<DWORD>(value.size());
    blob->pbData = reinterpret_cast<BYTE*>(blob + 1);
    if (!value.empty())
        std::memcpy(blob->pbData, value.data(), value.size());
    return blob;
}

PCADES_BLOB_ARRAY NewBlobArray(const std::vector<Bytes>& values)
{
    // One block: the array record, the blob records, then the bytes.
    std::size_t total = sizeof(CADES_BLOB_ARRAY) + values.size() * sizeof(CRYPT_DATA_BLOB);
    for (const Bytes& v : values)
        total += v.size();
    auto* block = static_cast<unsigned char*>(std::calloc(1, total));
    if (!block)
        throw std::bad_alloc();
    auto* array = reinterpret_cast<PCADES_BLOB_ARRAY>(block);
    array->cBlob = static_cast<DWORD>(values.size());
    array->rgBlob = reinterpret_cast<PCRYPT_DATA_BLOB>(block + sizeof(CADES_BLOB_ARRAY));
    unsigned char* bytes = block + sizeof(CADES_BLOB_ARRAY) + values.size() * sizeof(CRYPT_DATA_BLOB);
    for (std::size_t i = 0; i < values.size(); ++i) {
        array->rgBlob[i].cbData = static_cast<DWORD>(values[i].size());
        array->rgBlob[i].pbData = bytes;
        if (!values[i].empty())
            std::memcpy(bytes, values[i].data(), values[i].size());
        bytes += values[i].size();
    }
    return array;
}

PCADES_VERIFICATION_INFO NewVerificationInfo()
{
    auto* info = static_cast<PCADES_VERIFICATION_INFO>(std::calloc(1, sizeof(CADES_VERIFICATION_INFO)));
    if (!info)
        throw std::bad_alloc();
    info->dwSize = sizeof(CADES_VERIFICATION_INFO);
    return info;
}

void FreeVerificationInfo(PCADES_VERIFICATION_INFO info)
{
    if (!info)
        return;
    if (info->pSignerCert)
        CertFreeCertificateContext(info->pSignerCert);
    std::free(info->pSignatureTimeStampTime);
    std::free(info->pCadesCTimeStampTime);
    std::free(info);
}

} // namespace velmora::cades
