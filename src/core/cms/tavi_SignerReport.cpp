// The signer report: one "Signature" element per signer with its identifiers, algorithms,
// signature value, statuses, attributes and, nested, its countersigners. The report is written
// from what loading read, so a countersigner appears once for every value of every
// countersignature attribute, in the order loading numbered them.
#include "core/cms/tavi_Signer.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Asn1.h"
#include "core/crypto/tavi_CRL.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_ExtKeyUsage.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "core/profile/tavi_RegDictionaryStore.h"
#include "core/utils/tavi_utils.h"
#include "core/xml/tavi_XMLNode.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/win/lasterror.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <memory>

TAVI_SOURCE_FILE("src/crypto/tavi_Signer")

namespace Tavi::Crypto {

namespace {

constexpr char kOidMessageDigest[] = "1.2.840.113549.1.9.4";
constexpr char kOidSigningTime[] = "1.2.840.113549.1.9.5";
constexpr char kOidContentType[] = "1.2.840.113549.1.9.3";
constexpr char kOidTexts[] = "1.3.6.1.4.1.311.2.1.120";
constexpr char kOidContentTimeStamp[] = "1.2.840.113549.1.9.16.2.20";
constexpr char kOidSignatureTimeStamp[] = "1.2.840.113549.1.9.16.2.14";
constexpr char kOidEscTimeStamp[] = "1.2.840.113549.1.9.16.2.25";
constexpr char kOidRevocationValues[] = "1.2.840.113549.1.9.16.2.24";
constexpr char kOidCertificateValues[] = "1.2.840.113549.1.9.16.2.23";
constexpr char kOidCounterSignature[] = "1.2.840.113549.1.9.6";

constexpr DWORD kIssuerStringType = 0x2000003; // CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG
constexpr int kVerifyBoth = 3;
constexpr int kVerifySignature = 1;
constexpr int kVerifyCertificate = 2;

// Lowercase hexadecimal pairs, 16 to a line, as every binary value of the report.
std::wstring Hex(const CBlob& bytes) { return ToWide(bytes.ToHex(16, "%02x ", " ")); }

CXMLNode* Append(CXMLNode& parent, const char* name, const std::wstring& value = {})
{
    return parent.AddChild(CXMLNode(name, value));
}

// An "Attribute" with its "OID" appended to attributes; returns its (empty) "Value".
CXMLNode* AppendAttribute(CXMLNode& attributes, const std::string& oid)
{
    CXMLNode* node = Append(attributes, "Attribute");
    Append(*node, "OID", ToWide(oid));
    return Append(*node, "Value");
}

// The name the first sign-usage dictionary gives the OID; empty when it has none.
std::wstring SignUsageName(const std::wstring& usage)
{
    TaviProfile::CRegDictionaryStore store;
    store.Load();
    auto findUsage = [&](TaviProfile::CTaviDictionary& out) {
        for (std::uint32_t i = 0; i < store.GetCount(); ++i) {
            store.GetDictionary(i, out);
            if (out.GetType() == TaviProfile::SIGN_USAGE)
                return true;
        }
        return false;
    };
    TaviProfile::CTaviDictionary dictionary;
    if (!findUsage(dictionary)) {
        CUtils::FillDefaultDictionary(store);
        if (!findUsage(dictionary))
            return {};
    }
    auto found = dictionary.find(ToAnsi(usage));
    return found == dictionary.end() ? std::wstring() : found->second;
}

// The combined comment, resource and sign-usage attribute.
void WriteTexts(CXMLNode& value, const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_SEQUENCE_OF_ANY, der.data(), static_cast<DWORD>(der.size()), decoded);
    const auto* sequence = reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(decoded.data());
    std::wstring texts[3];
    for (DWORD k = 0; k < 3 && k < sequence->cValue; ++k)
        texts[k] = CSigner::DecodeBmpString(sequence->rgValue[k].pbData, sequence->rgValue[k].cbData);
    CXMLNode comments("Comments", L"");
    if (!texts[0].empty())
        Append(comments, "Comment", texts[0]);
    if (!texts[1].empty())
        Append(comments, "Resource", texts[1]);
    if (!texts[2].empty()) {
        CXMLNode usage("SignUsage", L"");
        Append(usage, "UsageOID", texts[2]);
        const std::wstring name = SignUsageName(texts[2]);
        if (!name.empty())
            Append(usage, "Usage", name);
        comments.AddChild(usage);
    }
    if (comments.GetChildCount() > 0)
        value.AddChild(comments);
}

std::wstring DecodeObjectId(const CBlob& der)
{
    const unsigned char* p = der.data();
    velmora::ossl::Asn1ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size())));
    if (!object)
        TAVI_THROW(CSigner, CErrorIdSpec(528, 0));
    return ToWide(COpenSSLUtils::ObjectToText(object.get()));
}

} // namespace

void CSigner::WriteToXML(CXMLNode& parent, const std::wstring& dataSource)
{
    CXMLNode signature("Signature", L"");
    signature.AddChild(CXMLNode("Version", static_cast<unsigned int>(m_dwVersion)));
    if (!m_blobIssuer.empty()) {
        CERT_NAME_BLOB issuer{static_cast<DWORD>(m_blobIssuer.size()), m_blobIssuer.data()};
        const std::wstring text = CCertUtil::NameToString(&issuer, kIssuerStringType);
        if (!text.empty())
            Append(signature, "Issuer", text);
    }
    if (!m_blobSerialNumber.empty()) {
        CRYPT_INTEGER_BLOB serial{static_cast<DWORD>(m_blobSerialNumber.size()), m_blobSerialNumber.data()};
        const std::wstring text = IntegerBlobToHexString(&serial, L"%02X");
        if (!text.empty())
            Append(signature, "SerialNumber", text);
    }
    if (!m_certificate.IsEmpty()) {
        CXMLNode* holder = Append(signature, "SignerCertificate");
        m_certificate.WriteToXMLTree(*holder);
    }
    if (!m_strHashAlgorithm.empty())
        Append(signature, "HashAlg", ToWide(m_strHashAlgorithm));
    if (!m_strHashEncryptionAlgorithm.empty())
        Append(signature, "HashEncAlg", ToWide(m_strHashEncryptionAlgorithm));
    const std::wstring signatureHex = Hex(m_blobEncryptedHash);
    if (!signatureHex.empty())
        Append(*Append(signature, "EncryptedHash"), "Binary", signatureHex);

    if (m_pfnStatusProvider) {
        CXMLNode status("Status", L"");
        const std::pair<int, const char*> flags[] = {
            {kVerifyBoth, "CommonStatus"}, {kVerifySignature, "SignStatus"}, {kVerifyCertificate, "CertStatus"}};
        for (const auto& [flag, name] : flags) {
            int value = -1;
            m_pfnStatusProvider(*this, dataSource, flag, value);
            if (value != -1)
                status.AddChild(CXMLNode(name, value));
        }
        signature.AddChild(status);
    }

    auto writeTimeStamp = [this](const CBlob& token, CXMLNode& value) {
        if (m_pfnTimeStampWriter)
            m_pfnTimeStampWriter(token, value);
        else
            Append(value, "TimeStamp", Hex(token));
    };
    CXMLNode attributes("Attributes", L"");
    for (const CCryptAttribute& attribute : m_signedAttributes) {
        const std::string& oid = attribute.GetObjId();
        CXMLNode* value = AppendAttribute(attributes, oid);
        if (attribute.empty())
            continue;
        const CBlob& der = attribute.front().GetBlob();
        if (oid == kOidMessageDigest) {
            Append(*Append(*value, "EncryptedHash"), "Binary", Hex(CAsnUtils::UnwrapTag(der)));
        } else if (oid == kOidSigningTime) {
            FILETIME time{};
            DWORD size = sizeof time;
            if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, kOidSigningTime, der.data(),
                                   static_cast<DWORD>(der.size()), 0, &time, &size))
                TAVI_THROW(CSigner, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
            m_ftSigningTime = time;
            Append(*value, "UTCTime", CUtils::FormatFileTime(time, 0, L"yyMMddHHmmss'Z'"));
        } else if (oid == kOidTexts) {
            try {
                WriteTexts(*value, der);
            } catch (const std::exception& e) {
                LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
                Append(*value, "DerValue", Hex(der));
            } catch (...) {
                LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
                Append(*value, "DerValue", Hex(der));
            }
        } else if (oid == kOidContentTimeStamp) {
            writeTimeStamp(der, *value);
        } else if (oid == kOidContentType) {
            Append(*value, "OID", DecodeObjectId(der));
        } else {
            Append(*value, "DerValue", Hex(der));
        }
    }

    for (const CCryptAttribute& attribute : m_unsignedAttributes) {
        const std::string& oid = attribute.GetObjId();
        CXMLNode* value = AppendAttribute(attributes, oid);
        if (attribute.empty())
            continue;
        const CBlob& der = attribute.front().GetBlob();
        if (oid == kOidSignatureTimeStamp || oid == kOidEscTimeStamp) {
            writeTimeStamp(der, *value);
        } else if (oid == kOidRevocationValues) {
            CRevocationValues revocation;
            revocation.Decode(der);
            CXMLNode* values = Append(*value, "RevocationValues");
            if (const std::list<CBlob>* crls = revocation.GetCrls()) {
                CXMLNode* holder = Append(*values, "CRLs");
                for (const CBlob& crlDer : *crls) {
                    CCrl crl;
                    crl.CreateContext(crlDer, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
                    crl.WriteToXMLTree(*holder);
                }
            }
            if (const std::list<CBlob>* responses = revocation.GetOcspValues()) {
                CXMLNode* holder = Append(*values, "OCSPResponses");
                for (const CBlob& response : *responses) {
                    if (m_pfnOcspResponseWriter)
                        m_pfnOcspResponseWriter(response, *holder);
                    else
                        Append(*holder, "OCSPResponse", Hex(response));
                }
            }
        } else if (oid == kOidCertificateValues) {
            CBlob decoded;
            CObjCoDec::DecodeObject(X509_SEQUENCE_OF_ANY, der.data(), static_cast<DWORD>(der.size()), decoded);
            const auto* sequence = reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(decoded.data());
            CXMLNode* holder = Append(*value, "CertValues");
            for (DWORD k = 0; k < sequence->cValue; ++k) {
                CCertificate certificate;
                certificate.CreateCertificateContext(sequence->rgValue[k].pbData, sequence->rgValue[k].cbData);
                certificate.WriteToXMLTree(*holder);
            }
        } else if (oid == kOidCounterSignature) {
            // Every value is a countersigner of its own: its SignerInfo here, its report below.
            for (const CCryptBlob& each : attribute)
                Append(*value, "DerValue", Hex(each.GetBlob()));
        } else {
            Append(*value, "DerValue", Hex(der));
        }
    }
    signature.AddChild(attributes);

    if (!m_vectCounterSigners.empty()) {
        CXMLNode counterSignatures("CounterSignatures", L"");
        for (CSigner& counterSigner : m_vectCounterSigners) {
            counterSigner.SetTimeStampWriter(m_pfnTimeStampWriter);
            counterSigner.SetOcspResponseWriter(m_pfnOcspResponseWriter);
            counterSigner.SetStatusProvider(m_pfnStatusProvider);
            counterSigner.WriteToXML(counterSignatures, std::wstring());
        }
        signature.AddChild(counterSignatures);
    }
    parent.AddChild(signature);
}

} // namespace Tavi::Crypto
