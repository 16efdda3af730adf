#include "core/cms/tavi_EncryptedHeader.h"

#include "core/base/tavi_charset.h"
#include "core/base/tavi_exception.h"
#include "core/cms/tavi_LittleEndian.h"
#include "platform/capi/asn1_der.h"
#include "platform/capi/cert_context.h"
#include "platform/capi/context_property.h"
#include "platform/win/lasterror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_EncryptedHeader")

namespace Tavi::Crypto {

namespace der = ::capi::der;

namespace {

constexpr const char* kEnvelopedDataOid = "1.2.840.113549.1.7.3";
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";

[[noreturn]] void Raise(int id, const std::wstring& extra = {})
{
    TAVI_THROW(CEncryptedHeader, CErrorIdSpec(id, 0), extra);
}

template <class F>
void Walk(F&& f)
{
    try {
        f();
    } catch (const der::Failure& failure) {
        Raise(failure.hr == static_cast<HRESULT>(CRYPT_E_ASN1_BADTAG) ? 528 : 527);
    }
}

void AppendField(CBlob& out, const CBlob& field)
{
    if (!AppendLengthAndField(out, field)) {
        Raise(444);
    }
}

CBlob Thumbprint(const CCertificate& certificate)
{
    PCCERT_CONTEXT context = certificate.GetCertContext(true);
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, nullptr, &size)) {
        TAVI_THROW(CEncryptedHeader, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
    }
    CBlob hash(size);
    if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash.data(), &size)) {
        TAVI_THROW(CEncryptedHeader, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
    }
    hash.resize(size);
    return hash;
}

// The subject name in CP1251; characters that code page cannot carry become '?' (the names are
// only shown, never read back).
CBlob SubjectName1251(const CCertificate& certificate)
{
    const std::wstring name = certificate.getSubjectName(true);
    CBlob out;
    for (wchar_t c : name) {
        std::string one;
        try {
            one = CIconv::ConvertFromWString(CIconv::m_strWCHAR, CIconv::m_strCP1251, std::wstring(1, c));
        } catch (const std::exception&) {
            one.clear();
        }
        const unsigned char byte = one.size() == 1 ? static_cast<unsigned char>(one[0]) : '?';
        out.push_back(byte);
    }
    return out;
}

// A cursor over the FTA form: every length is checked against the bytes left.
class FtaCursor {
public:
    explicit FtaCursor(const CBlob& in) : m_in(in) {}

    std::uint32_t U32()
    {
        if (Left() < 4) {
            Raise(528);
        }
        const unsigned char* p = m_in.data() + m_at;
        m_at += 4;
        return U32LeAt(p);
    }
    CBlob Field()
    {
        const std::uint32_t length = U32();
        if (length > Left()) {
            Raise(528);
        }
        CBlob field(m_in.data() + m_at, length);
        m_at += length;
        return field;
    }
    std::size_t Left() const { return m_in.size() - m_at; }
    std::size_t Position() const { return m_at; }

private:
    const CBlob& m_in;
    std::size_t m_at = 0;
};

} // namespace

CEncryptedHeader::CEncryptedHeader() = default;
CEncryptedHeader::CEncryptedHeader(const CEncryptedHeader& other) = default;
CEncryptedHeader& CEncryptedHeader::operator=(const CEncryptedHeader& other) = default;
CEncryptedHeader::~CEncryptedHeader() = default;

void CEncryptedHeader::Encode(CBlob& out) const
{
    TAVI_TRY
    {
        der::Bytes recipients;
        for (const CRecipientInfo& recipient : m_recipients) {
            CBlob entry;
            recipient.Encode(entry);
            der::AppendRaw(recipients, entry.data(), entry.size());
        }
        der::Bytes contentInfo;
        der::AppendOid(contentInfo, kDataOid);
        const CBlob algorithm = m_algorithm.EncodeDer(true);
        der::AppendRaw(contentInfo, algorithm.data(), algorithm.size());
        der::Bytes enveloped;
        der::AppendInt64(enveloped, der::kInteger, 0);
        der::AppendTlv(enveloped, der::kSet, recipients);
        der::AppendTlv(enveloped, der::kSequence, contentInfo);
        der::Bytes top;
        der::AppendOid(top, kEnvelopedDataOid);
        der::AppendTlv(top, der::ContextTag(0, true), der::Tlv(der::kSequence, enveloped));
        const der::Bytes whole = der::Tlv(der::kSequence, top);
        out.Assign(whole.data(), whole.size());
    }
    TAVI_CATCH_WRAP(CEncryptedHeader, 559, std::wstring())
}

std::uint64_t CEncryptedHeader::Decode(const CBlob& in)
{
    TAVI_TRY
    {
        std::uint64_t total = 0;
        Walk([&] {
            const der::Element top = der::ParseTop(in.data(), in.size(), der::kSequence);
            total = top.size;
            der::Reader contentInfo(top);
            contentInfo.Expect(der::kOid);
            const der::Element explicitContent = contentInfo.Expect(der::ContextTag(0, true));
            der::Reader inner(explicitContent);
            der::Reader enveloped(inner.Expect(der::kSequence));
            enveloped.Expect(der::kInteger);
            der::Reader recipients(enveloped.Expect(der::kSet));
            while (!recipients.AtEnd()) {
                const der::Element entry = recipients.Expect(der::kSequence);
                const der::Bytes wrapped =
                    der::Tlv(der::kSequence, der::Bytes(entry.content, entry.content + entry.length));
                CRecipientInfo recipient;
                recipient.Decode(CBlob(wrapped.data(), wrapped.size()));
                m_recipients.push_back(recipient);
            }
            der::Reader encryptedContentInfo(enveloped.Expect(der::kSequence));
            encryptedContentInfo.Expect(der::kOid);
            const der::Element algorithm = encryptedContentInfo.Expect(der::kSequence);
            m_algorithm.DecodeDer(algorithm.content, algorithm.length, false);
            for (CRecipientInfo& recipient : m_recipients) {
                recipient.SetSessionKeyAlgorithm(m_algorithm);
            }
            // With no entry at all there is no key method to look at: the IV stays as it was.
            if (!m_recipients.empty() && (m_recipients.front().GetKeyMethod() == CRecipientInfo::kGost ||
                                          m_recipients.front().GetKeyMethod() == CRecipientInfo::kKeyAgreement)) {
                const CBlob& parameters = m_algorithm.GetParameters().GetBlob();
                const der::Element sequence = der::ParseTop(parameters.data(), parameters.size(), der::kSequence);
                der::Reader params(sequence);
                const der::Element iv = params.Expect(der::kOctetString);
                m_iv.Assign(iv.content, iv.length);
            }
            if (!encryptedContentInfo.AtEnd()) {
                const der::Element content = encryptedContentInfo.Next();
                const bool fits = content.indefinite ? content.Is(der::ContextTag(0, true))
                                                     : content.Is(der::ContextTag(0, false));
                if (!fits) {
                    Raise(528);
                }
            }
        });
        return total;
    }
    TAVI_CATCH_WRAP(CEncryptedHeader, 561, std::wstring())
}

void CEncryptedHeader::EncodeFTA(CBlob& out) const
{
    TAVI_TRY
    {
        if (m_recipients.size() != 1) {
            Raise(444, L"Recipient must be single");
        }
        CRecipientInfo recipient = m_recipients.front();
        CBlob header;
        AppendU32Le(header, 1);
        AppendField(header, Thumbprint(m_certificate));
        AppendField(header, SubjectName1251(m_certificate));
        AppendField(header, Thumbprint(recipient.GetCertificate()));
        AppendField(header, SubjectName1251(recipient.GetCertificate()));
        AppendField(header, recipient.GetKeyBlob());
        AppendField(header, m_algorithm.GetParameters().GetBlob());
        out = header;
    }
    TAVI_CATCH_WRAP(CEncryptedHeader, 560, std::wstring())
}

std::uint64_t CEncryptedHeader::DecodeFTA(const CBlob& in)
{
    TAVI_TRY
    {
        FtaCursor cursor(in);
        if (cursor.U32() != 1) {
            Raise(32000);
        }
        const CBlob senderThumbprint = cursor.Field();
        cursor.Field(); // sender's name, never read back
        const CBlob recipientThumbprint = cursor.Field();
        cursor.Field(); // recipient's name
        const CBlob keyBlob = cursor.Field();
        const CBlob iv = cursor.Field();
        CRecipientInfo recipient;
        recipient.SetKeyMethod(CRecipientInfo::kGost);
        recipient.SetCertificateHash(recipientThumbprint);
        recipient.SetKeyBlob(keyBlob);
        m_senderThumbprint = senderThumbprint;
        m_iv = iv;
        m_recipients.push_back(recipient);
        return cursor.Position();
    }
    TAVI_CATCH_WRAP(CEncryptedHeader, 562, std::wstring())
}

void CEncryptedHeader::AddRecipient(const CRecipientInfo& recipient)
{
    m_recipients.push_back(recipient);
}

void CEncryptedHeader::RemoveRecipient(std::uint64_t index)
{
    TAVI_TRY
    {
        if (index >= m_recipients.size()) {
            Raise(32000);
        }
        m_recipients.erase(m_recipients.begin() + static_cast<std::ptrdiff_t>(index));
    }
    TAVI_CATCH_WRAP(CEncryptedHeader, -1, std::wstring())
}

void CEncryptedHeader::GetRecipient(std::uint64_t index, CRecipientInfo& out) const
{
    TAVI_TRY
    {
        if (index >= m_recipients.size()) {
            Raise(32000);
        }
        out = m_recipients[static_cast<std::size_t>(index)];
    }
    TAVI_CATCH_WRAP(CEncryptedHeader, -1, std::wstring())
}

} // namespace Tavi::Crypto
