#include "pkcs11/tavi_AetpHelper.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/Slot.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>

TAVI_SOURCE_FILE("src/crypto/tavi_AetpHelper")

namespace Tavi::Crypto {

namespace {
constexpr int kBadTag = static_cast<int>(0x8009310B); // CRYPT_E_ASN1_BADTAG
constexpr int kEmptyCertificate = 87;                 // ERROR_INVALID_PARAMETER
constexpr int kPersonal = 1;
constexpr int kAuthorised = 2;
constexpr int kMiddle = 3;
constexpr int kLast = 4;

using QuorPKCS11::CAttribute;
using QuorPKCS11::CAttributes;
using QuorPKCS11::CObject;
using QuorPKCS11::CSession;
using QuorPKCS11::CSlot;

[[noreturn]] void BadEntry(int line)
{
    throw CExceptionImplEx<CAetpTokenData>(s_szTaviSourceFile, line, CErrorIdSpec(kBadTag, 2));
}

void PutLength(CBlob& out, size_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<BYTE>(n));
        return;
    }
    BYTE bytes[sizeof(size_t)];
    int count = 0;
    for (size_t v = n; v != 0; v >>= 8)
        bytes[count++] = static_cast<BYTE>(v & 0xFF);
    out.push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0)
        out.push_back(bytes[--count]);
}

void PutElement(CBlob& out, BYTE tag, const BYTE* content, size_t size)
{
    out.push_back(tag);
    PutLength(out, size);
    out.insert(out.end(), content, content + size);
}

// One element at p (inside [p, end)): its content and the position after it.
struct Element {
    int tag = 0;
    int cls = 0;
    bool constructed = false;
    const unsigned char* content = nullptr;
    long length = 0;
    const unsigned char* next = nullptr;
};

Element ReadElement(const unsigned char* p, const unsigned char* end, int line)
{
    Element e;
    const unsigned char* q = p;
    const int flags = ASN1_get_object(&q, &e.length, &e.tag, &e.cls, static_cast<long>(end - p));
    if ((flags & 0x80) != 0 || flags == 0x21) // an error, or an indefinite length
        BadEntry(line);
    e.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    e.content = q;
    e.next = q + e.length;
    return e;
}

// The certificate's DER name of the subject or issuer; empty when it does not decode.
std::string NameOf(const CCertificate& certificate, bool issuer)
{
    PCCERT_CONTEXT context = certificate.GetCertContext(false);
    if (context == nullptr)
        return std::string();
    const unsigned char* p = context->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded));
    if (x509 == nullptr)
        return std::string();
    unsigned char* der = nullptr;
    const int len = i2d_X509_NAME(issuer ? X509_get_issuer_name(x509) : X509_get_subject_name(x509), &der);
    std::string name = len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)) : std::string();
    OPENSSL_free(der);
    X509_free(x509);
    return name;
}

struct StoredEntry {
    CObject object;
    int role = 0;
    CCertificate certificate;
    std::string subject;
    std::string issuer;
};

// The session of the token with the serial number, logged in through the callback; none when no
// such token is present.
std::optional<CSession> OpenToken(const std::wstring& serialNumber, const QuorPKCS11::PinCallback& callback,
                                  void* parameter)
{
    // The first module of the table that loads; the session keeps it loaded.
    QuorPKCS11::CEngine engine(0, nullptr);
    std::vector<CSlot> slots;
    engine.GetSlotList(slots, true, false);
    for (const CSlot& slot : slots) {
        // An empty serial number names no token (uninitialised tokens may report none).
        if (serialNumber.empty() || slot.GetTokenSerialNumber() != serialNumber)
            continue;
        CSession session = slot.OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr);
        session.Login(CKU_USER, callback, parameter);
        return session;
    }
    return std::nullopt;
}

std::vector<StoredEntry> ReadEntries(CSession& session)
{
    CAttributes search;
    search.addString(CKA_LABEL, CAetpHelper::kLabel);
    std::vector<StoredEntry> entries;
    for (CObject& object : session.FindObjects(search)) {
        CAttribute value(CKA_VALUE);
        object.GetAttributeValue(value, true);
        CAetpTokenData data;
        CAetpTokenData::Decode(data, value.getValue());
        StoredEntry entry;
        entry.object = object;
        entry.role = data.GetRole();
        entry.certificate = data.GetCertificate();
        entry.subject = NameOf(entry.certificate, false);
        entry.issuer = NameOf(entry.certificate, true);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The chain of a role, as indices into entries: its first entry of the role, then the issuers
// (entries of roles 3 and 4) in turn. No entry is taken twice, so cyclic data ends; entries in
// avoid are never taken. complete tells whether the walk ended on a role-4 entry.
std::vector<size_t> WalkChain(const std::vector<StoredEntry>& entries, int role, const std::set<size_t>& avoid,
                              bool& complete)
{
    std::vector<size_t> chain;
    std::set<size_t> taken;
    complete = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].role == role) {
            chain.push_back(i);
            taken.insert(i);
            break;
        }
    }
    while (!chain.empty()) {
        const StoredEntry& current = entries[chain.back()];
        if (current.role == kLast) {
            complete = true;
            break;
        }
        if (chain.size() > 1 && current.role != kMiddle)
            break;
        std::optional<size_t> found;
        for (size_t i = 0; i < entries.size() && !found; ++i) {
            const StoredEntry& e = entries[i];
            if (taken.count(i) == 0 && avoid.count(i) == 0 && e.role != kPersonal && e.role != kAuthorised &&
                e.subject == current.issuer)
                found = i;
        }
        if (!found)
            break;
        chain.push_back(*found);
        taken.insert(*found);
    }
    return chain;
}

// Encodes the entry and creates its object when the token has room; false when it has none.
bool StoreEntry(CSession& session, int role, const CCertificate& certificate)
{
    CAetpTokenData entry;
    entry.SetRole(role);
    entry.SetCertificate(certificate);
    CBlob encoded;
    entry.Encode(encoded);
    const CK_ULONG free = session.GetSlot(true).GetTokenFreeMemory(false);
    if (free < encoded.size())
        return false;
    char application[32];
    std::snprintf(application, sizeof(application), "%s %x", "Harbinor", 0x503);
    CAttributes tmpl;
    tmpl.emplace_back(CKA_VALUE, encoded, false);
    tmpl.addULong(CKA_CLASS, CKO_DATA);
    tmpl.addBool(CKA_TOKEN, CK_TRUE);
    tmpl.addBool(CKA_PRIVATE, CK_TRUE);
    tmpl.addString(CKA_LABEL, CAetpHelper::kLabel);
    tmpl.addString(CKA_APPLICATION, application);
    session.CreateObject(tmpl);
    return true;
}

void StoreChainTail(CSession& session, const std::vector<CCertificate>& chain)
{
    for (size_t i = 1; i < chain.size(); ++i) {
        if (!StoreEntry(session, i < chain.size() - 1 ? kMiddle : kLast, chain[i]))
            break;
    }
}
} // namespace

// ---- CAetpTokenData --------------------------------------------------------------------------

CAetpTokenData::CAetpTokenData(const CAetpTokenData& other) : m_role(other.m_role)
{
    m_certificate.Assign(other.m_certificate);
}

CAetpTokenData& CAetpTokenData::operator=(const CAetpTokenData& other)
{
    m_role = other.m_role;
    m_certificate.Assign(other.m_certificate);
    return *this;
}

void CAetpTokenData::Encode(CBlob& out) const
{
    out.clear();
    PCCERT_CONTEXT context = m_certificate.GetCertContext(false);
    if (context == nullptr)
        TAVI_THROW(CAetpTokenData, CErrorIdSpec(kEmptyCertificate, 2));
    CBlob role;
    {
        ASN1_INTEGER* value = ASN1_INTEGER_new();
        ASN1_INTEGER_set_int64(value, m_role);
        unsigned char* der = nullptr;
        const int len = i2d_ASN1_INTEGER(value, &der);
        ASN1_INTEGER_free(value);
        if (len <= 0)
            BadEntry(__LINE__);
        role.assign(der, der + len);
        OPENSSL_free(der);
    }
    CBlob wrapped;
    PutElement(wrapped, 0xA1, context->pbCertEncoded, context->cbCertEncoded);
    CBlob content = role;
    content.insert(content.end(), wrapped.begin(), wrapped.end());
    PutElement(out, 0x30, content.data(), content.size());
}

void CAetpTokenData::Decode(CAetpTokenData& entry, const CBlob& value)
{
    const unsigned char* begin = value.data();
    const unsigned char* end = begin + value.size();
    const Element outer = ReadElement(begin, end, __LINE__);
    if (outer.tag != V_ASN1_SEQUENCE || !outer.constructed || outer.cls != V_ASN1_UNIVERSAL)
        BadEntry(__LINE__);
    const unsigned char* contentEnd = outer.content + outer.length;
    const Element role = ReadElement(outer.content, contentEnd, __LINE__);
    if (role.tag != V_ASN1_INTEGER || role.constructed)
        BadEntry(__LINE__);
    const unsigned char* p = outer.content;
    ASN1_INTEGER* number = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(role.next - outer.content));
    int64_t roleValue = 0;
    const bool ok = number != nullptr && ASN1_INTEGER_get_int64(&roleValue, number) == 1 && roleValue >= INT32_MIN &&
                    roleValue <= INT32_MAX;
    ASN1_INTEGER_free(number);
    if (!ok)
        BadEntry(__LINE__);
    // The tag of the certificate's wrapper is not checked; it must be constructed.
    const Element wrapper = ReadElement(role.next, contentEnd, __LINE__);
    if (!wrapper.constructed)
        BadEntry(__LINE__);
    const Element certificate = ReadElement(wrapper.content, wrapper.content + wrapper.length, __LINE__);
    CBlob der;
    der.assign(wrapper.content, certificate.next);
    entry.m_certificate.CreateCertificateContext(der);
    entry.m_role = static_cast<int>(roleValue);
}

// ---- CAetpHelper -----------------------------------------------------------------------------

int CAetpHelper::WriteTokenData(const std::vector<CCertificate>& personal, const std::vector<CCertificate>& authorised,
                                const std::wstring& serialNumber, const QuorPKCS11::PinCallback& callback,
                                void* parameter)
{
    std::optional<CSession> session = OpenToken(serialNumber, callback, parameter);
    if (!session)
        return 0;
    if (!personal.empty())
        StoreEntry(*session, kPersonal, personal.front());
    if (!authorised.empty())
        StoreEntry(*session, kAuthorised, authorised.front());
    StoreChainTail(*session, personal);
    StoreChainTail(*session, authorised);
    return 1;
}

int CAetpHelper::ReadTokenData(std::vector<CCertificate>& out, int role, const std::wstring& serialNumber,
                               const QuorPKCS11::PinCallback& callback, void* parameter)
{
    if (role != kPersonal && role != kAuthorised)
        return 0;
    std::optional<CSession> session = OpenToken(serialNumber, callback, parameter);
    if (!session)
        return 0;
    const std::vector<StoredEntry> entries = ReadEntries(*session);
    bool complete = false;
    for (size_t i : WalkChain(entries, role, {}, complete))
        out.push_back(entries[i].certificate);
    return complete ? 1 : 0;
}

int CAetpHelper::DeleteTokenData(int role, const std::wstring& serialNumber, const QuorPKCS11::PinCallback& callback,
                                 void* parameter)
{
    if (role != kPersonal && role != kAuthorised)
        return 0;
    std::optional<CSession> session = OpenToken(serialNumber, callback, parameter);
    if (!session)
        return 0;
    std::vector<StoredEntry> entries = ReadEntries(*session);
    if (entries.empty())
        return 0;
    // The entries the other chain reaches stay: a CA certificate both chains lead to is kept for
    // the other one (this chain uses a copy of its own where it has one).
    bool complete = false;
    const std::vector<size_t> other = WalkChain(entries, role == kPersonal ? kAuthorised : kPersonal, {}, complete);
    const std::set<size_t> keep(other.begin(), other.end());
    for (size_t i : WalkChain(entries, role, keep, complete))
        entries[i].object.Destroy();
    return 1;
}

} // namespace Tavi::Crypto
