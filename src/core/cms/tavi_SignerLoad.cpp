// Reading a signer from a decoded message. Every signer, message signer or countersigner, is read
// the same way: from its OpenSSL SignerInfo, the countersigners through the CMS extension calls,
// which hand each value of each countersignature attribute out in turn.
#include "core/cms/tavi_Signer.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Asn1.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "core/openssl/tavi_CMSSignerInfo.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "core/openssl/tavi_X509Cert.h"
#include "platform/capi/store_api.h"
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <exception>

TAVI_SOURCE_FILE("src/crypto/tavi_Signer")

namespace Tavi::Crypto {

namespace {

constexpr int kErrorIndex = 444;
constexpr int kErrorCounterSigner = 669;
constexpr int kErrorUnknownInner = 236;
constexpr int kInvalidIndex = static_cast<int>(0x80091008); // CRYPT_E_INVALID_INDEX

[[noreturn]] void ThrowOpenSSL()
{
    TAVI_THROW(CSigner, CErrorIdSpec(GetOpenSSLErrorText(), 4));
}

// The version INTEGER, the first field of the DER SignerInfo.
DWORD ReadVersion(CMS_SignerInfo* si)
{
    const CBlob encoded = CSigner::EncodeSignerInfo(si);
    const unsigned char* der = encoded.data();
    const unsigned char* content = nullptr;
    std::uint64_t contentLength = 0, total = 0;
    CAsnUtils::ParseHeader(der, encoded.size(), &content, &contentLength, &total);
    const unsigned char* p = content;
    velmora::ossl::Asn1IntegerPtr version(
        d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der + encoded.size() - content)));
    long value = version ? ASN1_INTEGER_get(version.get()) : -1;
    if (value < 0)
        TAVI_THROW(CSigner, CErrorIdSpec(528, 0));
    return static_cast<DWORD>(value);
}

// The attributes as the signer's attribute readers take them; list keeps the view alive.
const CRYPT_ATTRIBUTES& ToCrypt(const CX509Attributes& attributes, CCryptAttributes& list)
{
    return *attributes.ToCryptAttributes(list);
}

struct LoadContext {
    CSigner* parent = nullptr;
    const CLowLevelMessage* message = nullptr;
    DWORD signerIndex = 0;
    std::vector<int> path;
    bool detached = false;
    const std::wstring* dataFile = nullptr;
    std::vector<CSigner> loaded;
    std::exception_ptr kept;
};

} // namespace

// The enumeration callback, a friend of the signer: it loads each countersigner in turn.
struct CSignerLoader {
    static int OnCounterSigner(const char*, CMS_SignerInfo*, CMS_SignerInfo* counter, CMS_CounterSignerCbRecord* record)
    {
        auto& ctx = *static_cast<LoadContext*>(record->context);
        try {
            CSigner signer(ctx.message);
            std::vector<int> path = ctx.path;
            path.push_back(record->index);
            signer.LoadSignerInfo(counter, ctx.signerIndex, path, ctx.detached, *ctx.dataFile);
            signer.m_blobCounterSigned = ctx.parent->m_blobEncryptedHash;
            ctx.loaded.push_back(std::move(signer));
            return 0;
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
            ctx.kept = std::make_exception_ptr(
                CExceptionImplEx<CSigner>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(kErrorCounterSigner, 0)));
        } catch (...) {
            LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                      CException::CErrorIdSpec(kErrorUnknownInner, 0).GetText());
            ctx.kept = std::make_exception_ptr(
                CExceptionImplEx<CSigner>(s_szTaviSourceFile, __LINE__, CErrorIdSpec(kErrorUnknownInner, 0)));
        }
        return -1;
    }
};

CBlob CSigner::EncodeSignerInfo(CMS_SignerInfo* si)
{
    unsigned char* der = nullptr;
    const int length = i2d_CMS_SignerInfoEx(si, &der);
    if (length <= 0)
        ThrowOpenSSL();
    velmora::ossl::OpensslBytesPtr owned(der);
    return CBlob(der, static_cast<size_t>(length));
}

void CSigner::LoadFromMessage(const CLowLevelMessage& message, DWORD signerIndex, bool detached,
                              const std::wstring& dataFile)
{
    CMS_ContentInfo* cms = message.GetHandle();
    if (cms == nullptr)
        TAVI_THROW(CSigner, CErrorIdSpec(171, 0));
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || signerIndex >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
        TAVI_THROW(CSigner, CErrorIdSpec(kInvalidIndex, 2));
    m_message = message;
    LoadSignerInfo(sk_CMS_SignerInfo_value(signers, static_cast<int>(signerIndex)), signerIndex, {}, detached,
                   dataFile);
    // The content type the signer signs: the message's inner content type.
    if (const ASN1_OBJECT* type = CMS_get0_eContentType(cms))
        m_strContentType = COpenSSLUtils::ObjectToText(type);
}

void CSigner::LoadSignerInfo(CMS_SignerInfo* si, DWORD signerIndex, const std::vector<int>& path, bool detached,
                             const std::wstring& dataFile)
{
    Reset();
    m_dwSignerIndex = signerIndex;
    m_counterSignaturePath = path;
    m_nCounterSignatureIndex = path.empty() ? -1 : path.back();
    m_bDetached = detached;
    m_strDataFileName = dataFile;
    m_nSignatureType = 1;

    ERR_clear_error();
    m_dwVersion = ReadVersion(si);
    const CCMSSignerInfo view(si, nullptr);
    m_strHashAlgorithm = view.GetDigestAlgorithm();
    m_strHashEncryptionAlgorithm = view.GetSignatureAlgorithm();

    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) <= 0)
        ThrowOpenSSL();
    if (keyId != nullptr) {
        m_blobSubjectKeyId = CBlob(ASN1_STRING_get0_data(keyId), static_cast<size_t>(ASN1_STRING_length(keyId)));
    } else {
        unsigned char* der = nullptr;
        const int n = i2d_X509_NAME(issuer, &der);
        if (n <= 0)
            ThrowOpenSSL();
        velmora::ossl::OpensslBytesPtr owned(der);
        m_blobIssuer = CBlob(der, static_cast<size_t>(n));
        const unsigned char* bytes = ASN1_STRING_get0_data(serial);
        m_blobSerialNumber = CBlob(bytes, static_cast<size_t>(ASN1_STRING_length(serial)));
        std::reverse(m_blobSerialNumber.begin(), m_blobSerialNumber.end());
    }

    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    if (signature != nullptr)
        m_blobEncryptedHash =
            CBlob(ASN1_STRING_get0_data(signature), static_cast<size_t>(ASN1_STRING_length(signature)));

    CX509Attributes attributes;
    CCryptAttributes converted;
    view.GetSignedAttributes(attributes);
    ReadSignedAttributes(ToCrypt(attributes, converted));
    view.GetUnsignedAttributes(attributes);
    std::list<CBlob> countersignatures;
    ReadUnsignedAttributes(ToCrypt(attributes, converted), countersignatures);

    if (!countersignatures.empty()) {
        LoadContext ctx;
        ctx.parent = this;
        ctx.message = &m_message;
        ctx.signerIndex = signerIndex;
        ctx.path = path;
        ctx.detached = detached;
        ctx.dataFile = &dataFile;
        if (CMS_enumCounterSignersEx(si, nullptr, 0, CSignerLoader::OnCounterSigner, &ctx) < 0) {
            if (ctx.kept) {
                ERR_clear_error();
                std::rethrow_exception(ctx.kept);
            }
            ThrowOpenSSL();
        }
        m_vectCounterSigners = std::move(ctx.loaded);
    }
    if (m_nSignatureType >= kSignatureTypeXLongType1 && IsCadesLibraryLoaded())
        ReadCadesValues();
    FindSignerCertificate(si);
}

void CSigner::ReadCadesValues()
{
    // The library reads the values from the unsigned attributes of a decoded signer record.
    CCryptAttributes unsignedAttributes(m_unsignedAttributes);
    unsignedAttributes.BuildView();
    CMSG_SIGNER_INFO info{};
    info.dwVersion = m_dwVersion;
    info.Issuer = CERT_NAME_BLOB{static_cast<DWORD>(m_blobIssuer.size()), m_blobIssuer.data()};
    info.SerialNumber = CRYPT_INTEGER_BLOB{static_cast<DWORD>(m_blobSerialNumber.size()), m_blobSerialNumber.data()};
    info.HashAlgorithm.pszObjId = m_strHashAlgorithm.data();
    info.HashEncryptionAlgorithm.pszObjId = m_strHashEncryptionAlgorithm.data();
    info.EncryptedHash = CRYPT_DATA_BLOB{static_cast<DWORD>(m_blobEncryptedHash.size()), m_blobEncryptedHash.data()};
    info.UnauthAttrs = *unsignedAttributes.GetCryptAttributes();

    std::vector<CBlob> certificates;
    if (CLowLevelMessage::CadesGetCertificateValues(&info, certificates))
        m_listCertificateValues.assign(certificates.begin(), certificates.end());
    std::vector<CBlob> crls;
    std::vector<CBlob> ocsps;
    if (CLowLevelMessage::CadesGetRevocationValues(&info, &crls, &ocsps)) {
        m_listCrlValues.assign(crls.begin(), crls.end());
        m_listOcspValues.assign(ocsps.begin(), ocsps.end());
    }
}

// The signer's certificate: the one set on the SignerInfo, else one of its CAdES certificate
// values, else one of the message's, else one of the user's stores (by issuer and serial number,
// or by key identifier).
void CSigner::FindSignerCertificate(CMS_SignerInfo* si)
{
    m_certificate.clear();
    X509* set = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &set, nullptr, nullptr);
    velmora::ossl::X509Ptr found;
    if (set != nullptr && X509_up_ref(set))
        found.reset(set);
    for (const CBlob& der : m_listCertificateValues) {
        if (found)
            break;
        const unsigned char* p = der.data();
        velmora::ossl::X509Ptr value(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (value && CMS_SignerInfo_cert_cmp(si, value.get()) == 0)
            found = std::move(value);
    }
    if (!found && m_message.GetHandle() != nullptr) {
        velmora::ossl::X509StackPtr certs(CMS_get1_certs(m_message.GetHandle()));
        for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
            X509* cert = sk_X509_value(certs.get(), i);
            if (CMS_SignerInfo_cert_cmp(si, cert) == 0 && X509_up_ref(cert)) {
                found.reset(cert);
                break;
            }
        }
    }
    ERR_clear_error();
    if (found) {
        m_certificate.CreateCertificateContext(CX509Cert(found.get(), true).Encode());
        return;
    }
    CERT_ID id{};
    if (!m_blobSubjectKeyId.empty()) {
        id.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
        id.KeyId.cbData = static_cast<DWORD>(m_blobSubjectKeyId.size());
        id.KeyId.pbData = m_blobSubjectKeyId.data();
    } else {
        id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
        id.IssuerSerialNumber.Issuer.cbData = static_cast<DWORD>(m_blobIssuer.size());
        id.IssuerSerialNumber.Issuer.pbData = m_blobIssuer.data();
        id.IssuerSerialNumber.SerialNumber.cbData = static_cast<DWORD>(m_blobSerialNumber.size());
        id.IssuerSerialNumber.SerialNumber.pbData = m_blobSerialNumber.data();
    }
    CCertificate fromStore;
    if (CCertUtil::FindCertificateInSystemStores(fromStore, CERT_FIND_CERT_ID, &id, 0,
                                                 X509_ASN_ENCODING | PKCS_7_ASN_ENCODING))
        m_certificate.Assign(fromStore);
}

void CSigner::GetCounterSignedHash(CBlob& out) const
{
    if (m_nCounterSignatureIndex == -1)
        TAVI_THROW(CSigner, CErrorIdSpec(kErrorIndex, 0));
    out = m_blobCounterSigned;
}

} // namespace Tavi::Crypto
