#include "core/cms/tavi_Signer.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"

#include <openssl/asn1.h>

#include <memory>

TAVI_SOURCE_FILE("src/crypto/tavi_Signer")

namespace Tavi::Crypto {

namespace {

constexpr char kOidTexts[] = "1.3.6.1.4.1.311.2.1.120";
constexpr char kOidComment[] = "1.2.643.2.45.1.1.1";
constexpr char kOidResource[] = "1.2.643.2.45.1.1.2";
constexpr char kOidSignUsage[] = "1.2.643.2.45.1.1.3";
constexpr char kOidSignUsageDescription[] = "1.2.643.2.45.1.1.4";
constexpr char kOidSigningTime[] = "1.2.840.113549.1.9.5";
constexpr char kOidContentTimeStamp[] = "1.2.840.113549.1.9.16.2.20";
constexpr char kOidCounterSignature[] = "1.2.840.113549.1.9.6";
constexpr char kOidSignatureTimeStamp[] = "1.2.840.113549.1.9.16.2.14";
constexpr char kOidEscTimeStamp[] = "1.2.840.113549.1.9.16.2.25";
constexpr char kOidRevocationValues[] = "1.2.840.113549.1.9.16.2.24";

constexpr int kErrorIndex = 444;
constexpr int kErrorBuild = 452;
constexpr int kErrorUnknown = -2;
constexpr int kErrorUnknownInner = 236;

// FILETIME counts 100 ns from 1601-01-01; Unix time seconds from 1970-01-01.
constexpr std::int64_t kFileTimeUnixOffset = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

void AddAttribute(CCryptAttributes& list, const char* oid, const CBlob& value)
{
    CCryptAttribute attribute;
    attribute.SetObjId(oid);
    attribute.emplace_back(value);
    list.push_back(attribute);
}

const CRYPT_ATTR_BLOB* FirstValue(const CRYPT_ATTRIBUTE& attribute)
{
    if (attribute.pszObjId == nullptr || attribute.cValue == 0 || attribute.rgValue == nullptr)
        return nullptr;
    return &attribute.rgValue[0];
}

} // namespace

CSigner::CSigner() { Reset(); }

CSigner::CSigner(const CLowLevelMessage* message)
{
    Reset();
    if (message != nullptr)
        m_message = *message;
}

CSigner::~CSigner() = default;

void CSigner::Reset()
{
    m_bIncludeSigningTime = false;
    m_ftSigningTime = FILETIME{};
    m_strResource.clear();
    m_strSignUsage.clear();
    m_strSignUsageDescription.clear();
    m_strComment.clear();
    m_strContentType.clear();
    m_strHashAlgorithm.clear();
    m_strHashEncryptionAlgorithm.clear();
    m_blobEncryptedHash.Clear();
    m_dwVersion = 1;
    m_bDetached = false;
    m_nIncludeCertificates = -1;
    m_certificate.clear();
    m_dwTimeStampTypes = 0;
    m_mapTimeStamps.clear();
    m_nSignatureType = 0;
    m_listCertificateValues.clear();
    m_listCrlValues.clear();
    m_listOcspValues.clear();
    m_dwSignerIndex = 0;
    m_nCounterSignatureIndex = -1;
    m_vectCounterSigners.clear();
    m_blobContentDigest.Clear();
    m_blobIssuer.Clear();
    m_blobSerialNumber.Clear();
    m_blobSubjectKeyId.Clear();
    m_blobCounterSigned.Clear();
    m_counterSignaturePath.clear();
    m_nFtaStatus = 3;
}

bool CSigner::GetCertificate(CCertificate& out) const
{
    if (m_certificate.GetCertContextRaw() == nullptr) {
        return false;
    }
    out.Assign(m_certificate);
    return true;
}

void CSigner::SetTimeStampWriter(const TimeStampWriter& writer)
{
    if (writer)
        m_pfnTimeStampWriter = writer;
}

void CSigner::SetOcspResponseWriter(const OcspResponseWriter& writer)
{
    if (writer)
        m_pfnOcspResponseWriter = writer;
}

void CSigner::SetStatusProvider(const StatusProvider& provider)
{
    if (provider)
        m_pfnStatusProvider = provider;
}

void CSigner::SetTimeStamp(int type, const CBlob* token)
{
    if (token == nullptr)
        m_mapTimeStamps.erase(type);
    else
        m_mapTimeStamps[type] = *token;
}

const CBlob* CSigner::GetTimeStamp(int type) const
{
    auto found = m_mapTimeStamps.find(type);
    return found == m_mapTimeStamps.end() ? nullptr : &found->second;
}

CSigner& CSigner::GetCounterSigner(unsigned index)
{
    if (index >= m_vectCounterSigners.size())
        TAVI_THROW(CSigner, CErrorIdSpec(kErrorIndex, 0));
    return m_vectCounterSigners[index];
}

CBlob CSigner::EncodeBmpString(const std::wstring& text)
{
    CERT_NAME_VALUE value{};
    value.dwValueType = CERT_RDN_BMP_STRING;
    // The capi codec takes and gives the text as UTF-16LE bytes.
    const std::vector<std::uint8_t> utf16 = velmora::win::WideToUtf16LeBytes(text);
    value.Value.cbData = static_cast<DWORD>(utf16.size());
    value.Value.pbData = utf16.empty() ? nullptr : const_cast<BYTE*>(utf16.data());
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_UNICODE_NAME_VALUE, &value, encoded);
    return encoded;
}

std::wstring CSigner::DecodeBmpString(const BYTE* der, DWORD size)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_UNICODE_NAME_VALUE, der, size, decoded);
    const auto* value = reinterpret_cast<const CERT_NAME_VALUE*>(decoded.data());
    if (value->Value.pbData == nullptr)
        return {};
    return velmora::win::Utf16LeBytesToWide(value->Value.pbData, value->Value.cbData);
}

CBlob CSigner::EncodeSigningTime(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const std::int64_t seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kFileTimeUnixOffset;
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> value(COpenSSLUtils::MakeUTCTime(seconds),
                                                                 &ASN1_TIME_free);
    const int length = i2d_ASN1_TIME(value.get(), nullptr);
    if (length <= 0)
        TAVI_THROW(CSigner, CErrorIdSpec(GetOpenSSLErrorText(), 4));
    CBlob encoded(static_cast<size_t>(length));
    unsigned char* out = encoded.data();
    i2d_ASN1_TIME(value.get(), &out);
    return encoded;
}

CCryptAttributes CSigner::BuildAuthenticatedAttributes() const
{
    try {
        std::wstring texts[3] = {m_strComment, m_strResource, m_strSignUsage};
        const bool anyText = !texts[0].empty() || !texts[1].empty() || !texts[2].empty();
        if (anyText) {
            for (auto& text : texts) {
                if (text.empty())
                    text = L" ";
            }
        }
        CCryptAttributes result;
        if (anyText) {
            CBlob values[3];
            CRYPT_DER_BLOB blobs[3];
            for (int i = 0; i < 3; ++i) {
                values[i] = EncodeBmpString(texts[i]);
                blobs[i].cbData = static_cast<DWORD>(values[i].size());
                blobs[i].pbData = values[i].data();
            }
            CRYPT_SEQUENCE_OF_ANY sequence{3, blobs};
            CBlob encoded;
            CObjCoDec::EncodeObject(X509_SEQUENCE_OF_ANY, &sequence, encoded);
            AddAttribute(result, kOidTexts, encoded);
        }
        if (!m_strComment.empty())
            AddAttribute(result, kOidComment, EncodeBmpString(texts[0]));
        if (!m_strResource.empty())
            AddAttribute(result, kOidResource, EncodeBmpString(texts[1]));
        if (!m_strSignUsage.empty())
            AddAttribute(result, kOidSignUsage, EncodeBmpString(texts[2]));
        if (!m_strSignUsageDescription.empty())
            AddAttribute(result, kOidSignUsageDescription, EncodeBmpString(m_strSignUsageDescription));
        if (m_bIncludeSigningTime)
            AddAttribute(result, kOidSigningTime, EncodeSigningTime(m_ftSigningTime));
        if (const CBlob* token = GetTimeStamp(kTimeStampContent))
            AddAttribute(result, kOidContentTimeStamp, *token);
        for (const auto& attribute : m_signedAttributes)
            result.push_back(attribute);
        return result;
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        TAVI_THROW(CSigner, e, CErrorIdSpec(kErrorBuild, 0));
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
        TAVI_THROW(CSigner,
                   CExceptionImplEx<CSigner>(s_szTaviSourceFile, __LINE__, CErrorIdSpec(kErrorUnknownInner, 0)),
                   CErrorIdSpec(kErrorUnknown, 0));
    }
}

void CSigner::ReadSignedAttributes(const CRYPT_ATTRIBUTES& attributes)
{
    m_signedAttributes.Set(attributes.cAttr, attributes.rgAttr, nullptr);
    bool individualSeen = false;
    for (DWORD i = 0; i < attributes.cAttr && attributes.rgAttr != nullptr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
        const CRYPT_ATTR_BLOB* value = FirstValue(attribute);
        if (value == nullptr)
            continue;
        const std::string oid = attribute.pszObjId;
        if (oid == kOidSigningTime) {
            FILETIME time{};
            DWORD size = sizeof time;
            if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, kOidSigningTime, value->pbData,
                                   value->cbData, 0, &time, &size))
                TAVI_THROW(CSigner, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
            m_ftSigningTime = time;
        } else if (oid == kOidTexts) {
            if (individualSeen)
                continue;
            try {
                CBlob decoded;
                CObjCoDec::DecodeObject(X509_SEQUENCE_OF_ANY, value->pbData, value->cbData, decoded);
                const auto* sequence = reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(decoded.data());
                std::wstring* targets[3] = {&m_strComment, &m_strResource, &m_strSignUsage};
                for (DWORD k = 0; k < 3; ++k) {
                    targets[k]->clear();
                    if (k < sequence->cValue)
                        *targets[k] = DecodeBmpString(sequence->rgValue[k].pbData, sequence->rgValue[k].cbData);
                }
            } catch (const std::exception& e) {
                LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
            } catch (...) {
                LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
            }
        } else if (oid == kOidComment || oid == kOidResource || oid == kOidSignUsage ||
                   oid == kOidSignUsageDescription) {
            std::wstring text = DecodeBmpString(value->pbData, value->cbData);
            if (oid == kOidComment)
                m_strComment = std::move(text);
            else if (oid == kOidResource)
                m_strResource = std::move(text);
            else if (oid == kOidSignUsage)
                m_strSignUsage = std::move(text);
            else
                m_strSignUsageDescription = std::move(text);
            individualSeen = true;
        } else if (oid == kOidContentTimeStamp) {
            CBlob token(value->pbData, value->cbData);
            SetTimeStamp(kTimeStampContent, &token);
        }
    }
}

void CSigner::ReadUnsignedAttributes(const CRYPT_ATTRIBUTES& attributes, std::list<CBlob>& countersignatures)
{
    m_unsignedAttributes.Set(attributes.cAttr, attributes.rgAttr, nullptr);
    for (DWORD i = 0; i < attributes.cAttr && attributes.rgAttr != nullptr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
        const CRYPT_ATTR_BLOB* value = FirstValue(attribute);
        if (value == nullptr)
            continue;
        const std::string oid = attribute.pszObjId;
        if (oid == kOidCounterSignature) {
            for (DWORD k = 0; k < attribute.cValue; ++k)
                countersignatures.emplace_back(attribute.rgValue[k].pbData, attribute.rgValue[k].cbData);
        } else if (oid == kOidSignatureTimeStamp) {
            CBlob token(value->pbData, value->cbData);
            SetTimeStamp(kTimeStampSignature, &token);
        } else if (oid == kOidEscTimeStamp) {
            CBlob token(value->pbData, value->cbData);
            SetTimeStamp(kTimeStampEsc, &token);
        } else if (oid == kOidRevocationValues) {
            m_nSignatureType = kSignatureTypeXLongType1;
        }
    }
}

} // namespace Tavi::Crypto
