#include "core/cms/tavi_RecipientInfo.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_LittleEndian.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/asn1_der.h"
#include "platform/capi/cryptprov.h"

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_RecipientInfo")

namespace Tavi::Crypto {

namespace der = ::capi::der;

namespace {

constexpr const char* kRsaOid = "1.2.840.113549.1.1.1";
constexpr const char* kGostTransportOid = "1.2.643.2.2.98";
constexpr const char* kGost28147Oid = "1.2.643.2.2.21";
constexpr const char* kAgreementWrapOid = "1.3.6.1.4.1.5849.1.4.1";
constexpr DWORD kNameFlags = 0x2000003; // X.500 form, RDNs reversed
constexpr std::uint32_t kGostBlobMagic = 0x374A51FD;
constexpr BYTE kSymmetricWrapKeyBlob = 0x0B;

[[noreturn]] void Raise(int id)
{
    TAVI_THROW(CRecipientInfo, CErrorIdSpec(id, 0));
}

// Runs a walk of the bounded DER reader; its faults become 528 (another tag) or 527 (truncated
// or malformed).
template <class F>
void Walk(F&& f)
{
    try {
        f();
    } catch (const der::Failure& failure) {
        Raise(failure.hr == static_cast<HRESULT>(CRYPT_E_ASN1_BADTAG) ? 528 : 527);
    }
}

CBlob BytesOf(const der::Element& e)
{
    return CBlob(e.content, e.length);
}

CBlob WholeOf(const der::Element& e)
{
    return CBlob(e.begin, e.size);
}

std::string OidOfAlg(std::uint32_t alg)
{
    const char* oid = CUtils::AlgIdToOID(alg);
    return oid != nullptr ? oid : "";
}

std::uint32_t AlgOfOid(const std::string& oid)
{
    return oid.empty() ? 0 : CUtils::OIDToAlgId(oid.c_str());
}

der::Bytes ToBytes(const CBlob& b)
{
    return der::Bytes(b.begin(), b.end());
}

void DecodeAlgId(CAlgId& target, const der::Element& sequence)
{
    // CAlgId reads the identifier from within the SEQUENCE content it is given.
    target.DecodeDer(sequence.content, sequence.length, false);
}

} // namespace

CRecipientInfo::CRecipientInfo() = default;
CRecipientInfo::CRecipientInfo(const CRecipientInfo& other) = default;
CRecipientInfo& CRecipientInfo::operator=(const CRecipientInfo& other) = default;
CRecipientInfo::~CRecipientInfo() = default;

void CRecipientInfo::Clear()
{
    m_nKeyMethod = kNone;
    m_strIssuer.clear();
    m_strSerialNumber.clear();
    m_keyEncryptionAlgorithm.Clear();
    m_encryptedKey.Clear();
    m_mac.Clear();
    m_strEncryptionParamSet.clear();
    m_ephemeralKey.Clear();
    m_ukm.Clear();
    m_certificate = CCertificate();
    m_certificateHash.Clear();
}

void CRecipientInfo::SetIssuerAndSerialNumber(const std::wstring& issuer, const std::wstring& serial)
{
    m_strIssuer = issuer;
    m_strSerialNumber = serial;
}

void CRecipientInfo::Encode(CBlob& out) const
{
    TAVI_TRY
    {
        der::Bytes body;
        der::AppendInt64(body, der::kInteger, 0);
        CBlob name;
        CCertUtil::StringToName(m_strIssuer, name, kNameFlags);
        const CBlob serial = HexStringToBlob(m_strSerialNumber, L"%02X");
        der::Bytes rid;
        der::AppendRaw(rid, name.data(), name.size());
        der::AppendTlv(rid, der::kInteger, serial.data(), serial.size());
        der::AppendTlv(body, der::kSequence, rid);
        const CBlob keyEncryption = m_keyEncryptionAlgorithm.EncodeDer(true);
        der::AppendRaw(body, keyEncryption.data(), keyEncryption.size());
        der::Bytes key;
        switch (m_nKeyMethod) {
        case kRsa:
            key = ToBytes(m_encryptedKey);
            break;
        case kGost: {
            der::Bytes encrypted;
            der::AppendTlv(encrypted, der::kOctetString, m_encryptedKey.data(), m_encryptedKey.size());
            der::AppendTlv(encrypted, der::kOctetString, m_mac.data(), m_mac.size());
            der::Bytes parameters;
            der::AppendOid(parameters, m_strEncryptionParamSet.c_str());
            const CBlob spki = m_ephemeralKey.Encode();
            const der::Element e = der::ParseTop(spki.data(), spki.size(), der::kSequence);
            der::AppendTlv(parameters, der::ContextTag(0, true), e.content, e.length);
            der::AppendTlv(parameters, der::kOctetString, m_ukm.data(), m_ukm.size());
            der::Bytes transport;
            der::AppendTlv(transport, der::kSequence, encrypted);
            der::AppendTlv(transport, der::ContextTag(0, true), parameters);
            key = der::Tlv(der::kSequence, transport);
            break;
        }
        case kKeyAgreement: {
            der::Bytes originator;
            const CBlob agreement = m_agreementKeyAlgorithm.EncodeDer(true);
            der::AppendRaw(originator, agreement.data(), agreement.size());
            const CBlob& publicKey = m_ephemeralKey.GetPublicKey().GetCryptBlob().GetBlob();
            der::AppendBitString(originator, publicKey.data(), publicKey.size(), 0);
            der::Bytes agreementBody;
            der::AppendInt64(agreementBody, der::kInteger, 3);
            der::AppendTlv(agreementBody, der::ContextTag(0, true),
                           der::Tlv(der::ContextTag(1, true), originator));
            const CBlob session = m_sessionKeyAlgorithm.EncodeDer(true);
            der::AppendRaw(agreementBody, session.data(), session.size());
            der::AppendTlv(agreementBody, der::kOctetString, m_encryptedKey.data(), m_encryptedKey.size());
            key = der::Tlv(der::kSequence, agreementBody);
            break;
        }
        default:
            Raise(32000);
        }
        der::AppendTlv(body, der::kOctetString, key);
        const der::Bytes whole = der::Tlv(der::kSequence, body);
        out.Assign(whole.data(), whole.size());
    }
    TAVI_CATCH_WRAP(CRecipientInfo, -1, std::wstring())
}

void CRecipientInfo::Decode(const CBlob& in)
{
    TAVI_TRY
    {
        Clear();
        DecodeBody(in);
    }
    TAVI_CATCH_WRAP(CRecipientInfo, -1, std::wstring())
}

void CRecipientInfo::DecodeBody(const CBlob& in)
{
    Walk([&] {
        const der::Element top = der::ParseTop(in.data(), in.size(), der::kSequence);
        der::Reader body(top);
        body.Expect(der::kInteger); // version, not checked
        const der::Element rid = body.Expect(der::kSequence);
        {
            der::Reader ridReader(rid);
            const der::Element issuer = ridReader.Expect(der::kSequence);
            const CBlob name = WholeOf(issuer);
            CERT_NAME_BLOB nameBlob{static_cast<DWORD>(name.size()), const_cast<BYTE*>(name.data())};
            m_strIssuer = NormalizeNameString(CCertUtil::NameToString(&nameBlob, kNameFlags));
            const der::Element serial = ridReader.Expect(der::kInteger);
            CBlob reversed = BytesOf(serial);
            reversed.Reverse();
            CRYPT_INTEGER_BLOB integer{static_cast<DWORD>(reversed.size()), reversed.data()};
            m_strSerialNumber = IntegerBlobToHexString(&integer, L"%02X");
        }
        const der::Element keyEncryption = body.Expect(der::kSequence);
        DecodeAlgId(m_keyEncryptionAlgorithm, keyEncryption);
        const std::string& oid = m_keyEncryptionAlgorithm.GetObjId();
        m_nKeyMethod = kNone;
        if (oid == kRsaOid) {
            m_nKeyMethod = kRsa;
        } else if (oid == "1.3.6.1.4.1.5849.1.8.1" || oid == "1.3.6.1.4.1.5849.1.8.3" ||
                   oid == "1.3.6.1.4.1.5849.1.8.5") {
            m_nKeyMethod = kKeyAgreement;
        } else if (oid == kGostTransportOid) {
            m_nKeyMethod = kGost;
        }
        if (oid == kAgreementWrapOid) {
            m_nKeyMethod = kKeyAgreement;
        }
        const der::Element key = body.Expect(der::kOctetString);
        switch (m_nKeyMethod) {
        case kRsa:
            m_encryptedKey = BytesOf(key);
            break;
        case kGost: {
            der::Reader octets(key.content, key.length, key.depth + 1);
            const der::Element transport = octets.Expect(der::kSequence);
            der::Reader t(transport);
            const der::Element encrypted = t.Expect(der::kSequence);
            {
                der::Reader e(encrypted);
                m_encryptedKey = BytesOf(e.Expect(der::kOctetString));
                const der::Element next = e.Next();
                if (!next.Is(der::kOctetString)) {
                    Raise(528); // a maskKey is not supported
                }
                m_mac = BytesOf(next);
            }
            const der::Element parameters = t.Expect(der::ContextTag(0, true));
            der::Reader p(parameters);
            m_strEncryptionParamSet = der::OidText(p.Expect(der::kOid));
            const der::Element ephemeral = p.Expect(der::ContextTag(0, true));
            const der::Bytes spki = der::Tlv(der::kSequence, der::Bytes(ephemeral.content, ephemeral.content + ephemeral.length));
            m_ephemeralKey.Decode(CBlob(spki.data(), spki.size()));
            if (m_ephemeralKey.IsEmpty()) {
                Raise(528);
            }
            m_ukm = BytesOf(p.Expect(der::kOctetString));
            break;
        }
        case kKeyAgreement: {
            der::Reader octets(key.content, key.length, key.depth + 1);
            der::Reader s(octets.Expect(der::kSequence));
            s.Expect(der::kInteger);
            der::Reader originator(s.Expect(der::ContextTag(0, true)));
            der::Reader inner(originator.Expect(der::ContextTag(1, true)));
            DecodeAlgId(m_agreementKeyAlgorithm, inner.Expect(der::kSequence));
            const der::Element bits = inner.Expect(der::kBitString);
            if (bits.length == 0) {
                Raise(527);
            }
            const CBlob publicKey(bits.content + 1, bits.length - 1);
            m_ephemeralKey.Set(m_agreementKeyAlgorithm, CBitBlob(CCryptBlob(publicKey), 0));
            DecodeAlgId(m_sessionKeyAlgorithm, s.Expect(der::kSequence));
            m_encryptedKey = BytesOf(s.Expect(der::kOctetString));
            break;
        }
        default:
            Raise(32000);
        }
    });
}

const CBlob& CRecipientInfo::GetKeyBlob()
{
    Walk([&] { ToKeyBlob(); });
    return m_keyBlob;
}

void CRecipientInfo::SetKeyBlob(const CBlob& blob)
{
    m_keyBlob = blob;
    FromKeyBlob();
}

void CRecipientInfo::ToKeyBlob()
{
    m_keyBlob.Clear();
    const unsigned char header[4] = {m_nKeyMethod == kKeyAgreement ? kSymmetricWrapKeyBlob : SIMPLEBLOB,
                                     static_cast<unsigned char>(m_nKeyMethod == kGost ? 0x20 : 2), 0, 0};
    switch (m_nKeyMethod) {
    case kRsa:
        m_keyBlob.Append(header, 4);
        AppendU32Le(m_keyBlob, AlgOfOid(m_sessionKeyAlgorithm.GetObjId()));
        AppendU32Le(m_keyBlob, AlgOfOid(kRsaOid));
        m_keyBlob.Append(m_encryptedKey);
        break;
    case kGost: {
        const std::uint32_t gost = AlgOfOid(kGost28147Oid);
        m_keyBlob.Append(header, 4);
        AppendU32Le(m_keyBlob, gost);
        AppendU32Le(m_keyBlob, kGostBlobMagic);
        AppendU32Le(m_keyBlob, gost);
        m_keyBlob.Append(m_ukm);
        m_keyBlob.Append(m_encryptedKey);
        m_keyBlob.Append(m_mac);
        der::Bytes oid;
        der::AppendOid(oid, m_strEncryptionParamSet.c_str());
        const der::Bytes parameters = der::Tlv(der::kSequence, oid);
        m_keyBlob.Append(parameters.data(), parameters.size());
        break;
    }
    case kKeyAgreement:
        m_keyBlob.Append(header, 4);
        AppendU32Le(m_keyBlob, AlgOfOid(m_sessionKeyAlgorithm.GetObjId()));
        AppendU32Le(m_keyBlob, AlgOfOid(kAgreementWrapOid));
        m_keyBlob.Append(m_encryptedKey);
        break;
    default:
        Raise(32000);
    }
}

void CRecipientInfo::FromKeyBlob()
{
    const CBlob& b = m_keyBlob;
    switch (m_nKeyMethod) {
    case kRsa:
    case kKeyAgreement: {
        if (b.size() < 12) {
            Raise(527);
        }
        if (b[0] != (m_nKeyMethod == kRsa ? SIMPLEBLOB : kSymmetricWrapKeyBlob)) {
            Raise(32000);
        }
        m_sessionKeyAlgorithm.SetObjId(OidOfAlg(U32LeAt(b.data() + 4)));
        m_keyEncryptionAlgorithm.SetObjId(OidOfAlg(U32LeAt(b.data() + 8)));
        if (m_nKeyMethod == kKeyAgreement) {
            m_sessionKeyAlgorithm.SetParameters(CCryptBlob(m_keyEncryptionAlgorithm.EncodeDer(true)));
        }
        m_encryptedKey.Assign(b.data() + 12, b.size() - 12);
        break;
    }
    case kGost: {
        if (b.size() < 60) {
            Raise(527);
        }
        if (b[0] != SIMPLEBLOB) {
            Raise(32000);
        }
        m_sessionKeyAlgorithm.SetObjId(OidOfAlg(U32LeAt(b.data() + 4)));
        // The reader of the FTA form knows no parameter sets: the parameters are then left alone.
        if (!m_agreementKeyAlgorithm.GetObjId().empty() && !m_digestParamSet.GetObjId().empty()) {
            Walk([&] {
                der::Bytes parameters;
                der::AppendOid(parameters, m_agreementKeyAlgorithm.GetObjId().c_str());
                der::AppendOid(parameters, m_digestParamSet.GetObjId().c_str());
                const der::Bytes sequence = der::Tlv(der::kSequence, parameters);
                m_keyEncryptionAlgorithm.SetParameters(CCryptBlob(CBlob(sequence.data(), sequence.size())));
            });
        }
        m_ukm.Assign(b.data() + 16, 8);
        m_encryptedKey.Assign(b.data() + 24, 32);
        m_mac.Assign(b.data() + 56, 4);
        Walk([&] {
            const der::Element e = der::ParseTop(b.data() + 60, b.size() - 60, der::kSequence);
            der::Reader r(e);
            m_strEncryptionParamSet = der::OidText(r.Expect(der::kOid));
        });
        break;
    }
    default:
        Raise(32000);
    }
}

} // namespace Tavi::Crypto
