// Codecs of the single values and small structures: octet and bit strings, integers, times,
// object identifiers, SEQUENCE OF ANY, public key info, basic constraints, enhanced key usage,
// certificate template and S/MIME capabilities.
#include "platform/capi/codec.h"

#include <cstring>

namespace capi::codec {

using namespace capi::der;

DWORD CheckedCount(std::size_t n)
{
    if (n > 0xFFFFFFFFu) {
        Fail(CRYPT_E_ASN1_LARGE);
    }
    return static_cast<DWORD>(n);
}

std::vector<Element> Children(const Element& constructed)
{
    std::vector<Element> out;
    Reader r(constructed);
    while (!r.AtEnd()) {
        out.push_back(r.Next());
    }
    return out;
}

namespace {
template <class T>
const T& Info(const void* p)
{
    if (p == nullptr) {
        Fail(E_INVALIDARG);
    }
    return *static_cast<const T*>(p);
}
void CheckBlob(const CRYPTOAPI_BLOB& b)
{
    if (b.cbData != 0 && b.pbData == nullptr) {
        Fail(E_INVALIDARG);
    }
}
} // namespace

// ---- Algorithm identifiers -----------------------------------------------------------------------------

void EncodeAlgId(const CRYPT_ALGORITHM_IDENTIFIER& alg, Bytes& out)
{
    Bytes content;
    AppendOid(content, alg.pszObjId);
    // Absent parameters stay absent: a decoded identifier encodes to the same bytes again.
    if (alg.Parameters.cbData != 0) {
        AppendRawElement(content, alg.Parameters.pbData, alg.Parameters.cbData);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeAlgId(const Element& e, CRYPT_ALGORITHM_IDENTIFIER& alg, FlatAlloc& flat)
{
    if (!e.Is(kSequence)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    Reader r(e);
    alg.pszObjId = CopyOid(r.Expect(kOid), flat);
    if (!r.AtEnd()) {
        const Element p = r.Next();
        flat.SetBlob(alg.Parameters, p.begin, p.size);
    }
    r.ExpectEnd();
}

// ---- Octet strings and bit strings ------------------------------------------------------------------------

void EncodeOctetString(const void* info, DWORD, Bytes& out)
{
    const auto& blob = Info<CRYPT_DATA_BLOB>(info);
    CheckBlob(blob);
    AppendTlv(out, kOctetString, blob.pbData, blob.cbData);
}

void DecodeOctetString(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* blob = flat.New<CRYPT_DATA_BLOB>();
    const Element e = ParseElement(data, size, 0);
    if (!e.IsForm(kOctetString)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    const Bytes octets = StringOctets(e);
    flat.SetBlob(*blob, octets.data(), octets.size());
}

void EncodeBits(const void* info, DWORD, Bytes& out)
{
    const auto& bits = Info<CRYPT_BIT_BLOB>(info);
    AppendBitString(out, bits.pbData, bits.cbData, bits.cUnusedBits);
}

void EncodeBitsTrimmed(const void* info, DWORD, Bytes& out)
{
    const auto& bits = Info<CRYPT_BIT_BLOB>(info);
    if (bits.cUnusedBits > 7 || (bits.cbData != 0 && bits.pbData == nullptr)) {
        Fail(E_INVALIDARG);
    }
    Bytes v(bits.pbData, bits.pbData + bits.cbData);
    if (!v.empty()) {
        v.back() &= static_cast<std::uint8_t>(0xFF << bits.cUnusedBits);
    }
    while (!v.empty() && v.back() == 0) {
        v.pop_back();
    }
    DWORD unused = 0;
    if (!v.empty()) {
        while ((v.back() & (1u << unused)) == 0) {
            ++unused;
        }
    }
    AppendBitString(out, v.data(), v.size(), unused);
}

void DecodeBits(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* blob = flat.New<CRYPT_BIT_BLOB>();
    const Element e = ParseElement(data, size, 0);
    Bytes bits;
    DWORD unused = 0;
    BitStringValue(e, bits, unused);
    blob->cbData = CheckedCount(bits.size());
    blob->pbData = flat.CopyBytes(bits.data(), bits.size());
    blob->cUnusedBits = unused;
}

// ---- Integers -------------------------------------------------------------------------------------------------

void EncodeInteger(const void* info, DWORD, Bytes& out)
{
    AppendInt64(out, kInteger, Info<int>(info));
}

void DecodeInteger(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* value = flat.New<int>();
    *value = Int32Value(ParseTop(data, size, kInteger));
}

void EncodeEnumerated(const void* info, DWORD, Bytes& out)
{
    AppendInt64(out, kEnumerated, Info<int>(info));
}

void DecodeEnumerated(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* value = flat.New<int>();
    *value = Int32Value(ParseTop(data, size, kEnumerated));
}

void EncodeMultiByteInteger(const void* info, DWORD, Bytes& out)
{
    const auto& blob = Info<CRYPT_INTEGER_BLOB>(info);
    CheckBlob(blob);
    AppendIntegerLE(out, kInteger, blob.pbData, blob.cbData, false);
}

void EncodeMultiByteUInt(const void* info, DWORD, Bytes& out)
{
    const auto& blob = Info<CRYPT_UINT_BLOB>(info);
    CheckBlob(blob);
    AppendIntegerLE(out, kInteger, blob.pbData, blob.cbData, true);
}

void DecodeMultiByteInteger(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* blob = flat.New<CRYPT_INTEGER_BLOB>();
    const Bytes le = IntegerLittleEndian(ParseTop(data, size, kInteger));
    flat.SetBlob(*blob, le.data(), le.size());
}

void DecodeMultiByteUInt(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* blob = flat.New<CRYPT_UINT_BLOB>();
    Bytes le = IntegerLittleEndian(ParseTop(data, size, kInteger));
    if (le.back() & 0x80) {
        Fail(CRYPT_E_ASN1_CORRUPT); // negative
    }
    if (le.size() > 1 && le.back() == 0) {
        le.pop_back(); // the sign octet
    }
    flat.SetBlob(*blob, le.data(), le.size());
}

// ---- Times ------------------------------------------------------------------------------------------------------

void EncodeChoiceOfTime(const void* info, DWORD, Bytes& out)
{
    AppendTime(out, Info<FILETIME>(info), false);
}

void EncodeUtcTime(const void* info, DWORD, Bytes& out)
{
    AppendTime(out, Info<FILETIME>(info), true);
}

void DecodeChoiceOfTime(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* time = flat.New<FILETIME>();
    *time = TimeValue(ParseElement(data, size, 0));
}

// ---- Object identifier, SEQUENCE OF ANY ------------------------------------------------------------------------

void EncodeObjectIdentifier(const void* info, DWORD, Bytes& out)
{
    AppendOid(out, Info<LPSTR>(info));
}

void DecodeObjectIdentifier(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* oid = flat.New<LPSTR>();
    *oid = CopyOid(ParseTop(data, size, kOid), flat);
}

void EncodeSequenceOfAny(const void* info, DWORD, Bytes& out)
{
    const auto& seq = Info<CRYPT_SEQUENCE_OF_ANY>(info);
    if (seq.cValue != 0 && seq.rgValue == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    for (DWORD i = 0; i < seq.cValue; ++i) {
        AppendRawElement(content, seq.rgValue[i].pbData, seq.rgValue[i].cbData);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeSequenceOfAny(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* seq = flat.New<CRYPT_SEQUENCE_OF_ANY>();
    const auto items = Children(ParseTop(data, size, kSequence));
    seq->cValue = CheckedCount(items.size());
    seq->rgValue = flat.New<CRYPT_DER_BLOB>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        flat.SetBlob(seq->rgValue[i], items[i].begin, items[i].size);
    }
}

// ---- Public key info ----------------------------------------------------------------------------------------------

void EncodePublicKeyInfo(const void* info, DWORD, Bytes& out)
{
    const auto& pki = Info<CERT_PUBLIC_KEY_INFO>(info);
    Bytes content;
    EncodeAlgId(pki.Algorithm, content);
    AppendBitString(content, pki.PublicKey.pbData, pki.PublicKey.cbData, pki.PublicKey.cUnusedBits);
    AppendTlv(out, kSequence, content);
}

void DecodePublicKeyInfo(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* pki = flat.New<CERT_PUBLIC_KEY_INFO>();
    Reader r(ParseTop(data, size, kSequence));
    DecodeAlgId(r.Next(), pki->Algorithm, flat);
    Bytes bits;
    DWORD unused = 0;
    BitStringValue(r.Next(), bits, unused);
    pki->PublicKey.cbData = CheckedCount(bits.size());
    pki->PublicKey.pbData = flat.CopyBytes(bits.data(), bits.size());
    pki->PublicKey.cUnusedBits = unused;
    r.ExpectEnd();
}

// ---- Basic constraints 2 --------------------------------------------------------------------------------------------

void EncodeBasicConstraints2(const void* info, DWORD, Bytes& out)
{
    const auto& bc = Info<CERT_BASIC_CONSTRAINTS2_INFO>(info);
    Bytes content;
    if (bc.fCA) {
        AppendBoolean(content, true); // FALSE is the default and is not written
    }
    if (bc.fPathLenConstraint) {
        AppendInt64(content, kInteger, bc.dwPathLenConstraint);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeBasicConstraints2(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* bc = flat.New<CERT_BASIC_CONSTRAINTS2_INFO>();
    Reader r(ParseTop(data, size, kSequence));
    Element e;
    if (r.NextIf(kBoolean, e)) {
        bc->fCA = BooleanValue(e) ? TRUE : FALSE;
    }
    if (r.NextIf(kInteger, e)) {
        bc->fPathLenConstraint = TRUE;
        bc->dwPathLenConstraint = UInt32Value(e);
    }
    r.ExpectEnd();
}

// ---- Enhanced key usage ------------------------------------------------------------------------------------------------

void EncodeEnhancedKeyUsage(const void* info, DWORD, Bytes& out)
{
    const auto& usage = Info<CERT_ENHKEY_USAGE>(info);
    if (usage.cUsageIdentifier != 0 && usage.rgpszUsageIdentifier == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    for (DWORD i = 0; i < usage.cUsageIdentifier; ++i) {
        AppendOid(content, usage.rgpszUsageIdentifier[i]);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeEnhancedKeyUsage(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* usage = flat.New<CERT_ENHKEY_USAGE>();
    const auto items = Children(ParseTop(data, size, kSequence));
    usage->cUsageIdentifier = CheckedCount(items.size());
    usage->rgpszUsageIdentifier = flat.New<LPSTR>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        usage->rgpszUsageIdentifier[i] = CopyOid(items[i], flat);
    }
}

// ---- Certificate template (version 2) -------------------------------------------------------------------------------------

void EncodeCertTemplate(const void* info, DWORD, Bytes& out)
{
    const auto& t = Info<CERT_TEMPLATE_EXT>(info);
    Bytes content;
    AppendOid(content, t.pszObjId);
    AppendInt64(content, kInteger, t.dwMajorVersion);
    if (t.fMinorVersion) {
        AppendInt64(content, kInteger, t.dwMinorVersion);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeCertTemplate(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* t = flat.New<CERT_TEMPLATE_EXT>();
    Reader r(ParseTop(data, size, kSequence));
    t->pszObjId = CopyOid(r.Expect(kOid), flat);
    t->dwMajorVersion = UInt32Value(r.Expect(kInteger));
    Element e;
    if (r.NextIf(kInteger, e)) {
        t->fMinorVersion = TRUE;
        t->dwMinorVersion = UInt32Value(e);
    }
    r.ExpectEnd();
}

// ---- S/MIME capabilities -------------------------------------------------------------------------------------------------

void EncodeSmimeCapabilities(const void* info, DWORD, Bytes& out)
{
    const auto& caps = Info<CRYPT_SMIME_CAPABILITIES>(info);
    if (caps.cCapability != 0 && caps.rgCapability == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    for (DWORD i = 0; i < caps.cCapability; ++i) {
        Bytes cap;
        AppendOid(cap, caps.rgCapability[i].pszObjId);
        if (caps.rgCapability[i].Parameters.cbData != 0) {
            AppendRawElement(cap, caps.rgCapability[i].Parameters.pbData, caps.rgCapability[i].Parameters.cbData);
        }
        AppendTlv(content, kSequence, cap);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeSmimeCapabilities(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* caps = flat.New<CRYPT_SMIME_CAPABILITIES>();
    const auto items = Children(ParseTop(data, size, kSequence));
    caps->cCapability = CheckedCount(items.size());
    caps->rgCapability = flat.New<CRYPT_SMIME_CAPABILITY>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        Reader r = EnterSequence(items[i]);
        caps->rgCapability[i].pszObjId = CopyOid(r.Expect(kOid), flat);
        if (!r.AtEnd()) {
            const Element p = r.Next();
            flat.SetBlob(caps->rgCapability[i].Parameters, p.begin, p.size);
        }
        r.ExpectEnd();
    }
}

} // namespace capi::codec
