// Codecs of general names and the structures made of them: alternative names, authority key
// identifiers, CRL distribution points and information access.
#include "platform/capi/codec.h"

#include <string>

namespace capi::codec {

using namespace capi::der;

namespace {
template <class T>
const T& Info(const void* p)
{
    if (p == nullptr) {
        Fail(E_INVALIDARG);
    }
    return *static_cast<const T*>(p);
}

// The element read as if it carried a universal tag (for IMPLICIT context tags).
Element Retag(const Element& e, std::uint8_t universalTag)
{
    Element copy = e;
    copy.id = static_cast<std::uint8_t>(universalTag | (e.id & kConstructed));
    copy.number = universalTag & 0x1F;
    return copy;
}

bool IsContext(const Element& e, unsigned number)
{
    return (e.id & 0xC0) == kContext && e.number == number;
}

// IA5 text of a general name. Characters up to U+00FF are kept as one octet each, so that any name
// that was decoded encodes to the same octets again.
void AppendIa5(Bytes& out, std::uint8_t tag, LPCWSTR text)
{
    std::string octets;
    for (const wchar_t* p = text; p != nullptr && *p != L'\0'; ++p) {
        if (static_cast<std::uint32_t>(*p) > 0xFF) {
            Fail(CRYPT_E_INVALID_IA5_STRING);
        }
        octets += static_cast<char>(*p);
    }
    AppendTlv(out, tag, octets.data(), octets.size());
}

LPWSTR DecodeIa5(const Element& e, FlatAlloc& flat)
{
    if (e.Constructed()) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    std::wstring text;
    text.reserve(e.length);
    for (std::size_t i = 0; i < e.length; ++i) {
        text += static_cast<wchar_t>(e.content[i]);
    }
    return flat.CopyWide(text);
}

// The single element inside an EXPLICIT tag.
Element Inner(const Element& e)
{
    Reader r(e);
    Element inner = r.Next();
    r.ExpectEnd();
    return inner;
}

void CheckBlob(const CRYPTOAPI_BLOB& b)
{
    if (b.cbData != 0 && b.pbData == nullptr) {
        Fail(E_INVALIDARG);
    }
}

// The content octets of a raw element given by the caller, checked to be of the given form.
Element RawElement(const CRYPTOAPI_BLOB& blob, std::uint8_t tag)
{
    CheckBlob(blob);
    const Element e = ParseElement(blob.pbData, blob.cbData, 0);
    if (e.size != blob.cbData || !e.Is(tag)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    return e;
}
} // namespace

// ---- General names -----------------------------------------------------------------------------------------

void EncodeAltNameEntry(const CERT_ALT_NAME_ENTRY& entry, Bytes& out)
{
    switch (entry.dwAltNameChoice) {
    case CERT_ALT_NAME_OTHER_NAME: {
        if (entry.pOtherName == nullptr) {
            Fail(E_INVALIDARG);
        }
        Bytes content;
        AppendOid(content, entry.pOtherName->pszObjId);
        Bytes value;
        AppendRawElement(value, entry.pOtherName->Value.pbData, entry.pOtherName->Value.cbData);
        AppendTlv(content, ContextTag(0, true), value);
        AppendTlv(out, ContextTag(0, true), content);
        break;
    }
    case CERT_ALT_NAME_RFC822_NAME:
        AppendIa5(out, ContextTag(1, false), entry.pwszRfc822Name);
        break;
    case CERT_ALT_NAME_DNS_NAME:
        AppendIa5(out, ContextTag(2, false), entry.pwszDNSName);
        break;
    case CERT_ALT_NAME_X400_ADDRESS:
        CheckBlob(entry.X400Address);
        AppendTlv(out, ContextTag(3, true), entry.X400Address.pbData, entry.X400Address.cbData);
        break;
    case CERT_ALT_NAME_DIRECTORY_NAME: {
        Bytes name;
        AppendRawElement(name, entry.DirectoryName.pbData, entry.DirectoryName.cbData);
        AppendTlv(out, ContextTag(4, true), name);
        break;
    }
    case CERT_ALT_NAME_EDI_PARTY_NAME:
        CheckBlob(entry.EdiPartyName);
        AppendTlv(out, ContextTag(5, true), entry.EdiPartyName.pbData, entry.EdiPartyName.cbData);
        break;
    case CERT_ALT_NAME_URL:
        AppendIa5(out, ContextTag(6, false), entry.pwszURL);
        break;
    case CERT_ALT_NAME_IP_ADDRESS:
        CheckBlob(entry.IPAddress);
        AppendTlv(out, ContextTag(7, false), entry.IPAddress.pbData, entry.IPAddress.cbData);
        break;
    case CERT_ALT_NAME_REGISTERED_ID:
        AppendTlv(out, ContextTag(8, false), OidContent(entry.pszRegisteredID));
        break;
    default:
        Fail(E_INVALIDARG);
    }
}

void EncodeAltNamesContent(const CERT_ALT_NAME_INFO& info, Bytes& out)
{
    if (info.cAltEntry != 0 && info.rgAltEntry == nullptr) {
        Fail(E_INVALIDARG);
    }
    for (DWORD i = 0; i < info.cAltEntry; ++i) {
        EncodeAltNameEntry(info.rgAltEntry[i], out);
    }
}

void DecodeAltNameEntry(const Element& e, CERT_ALT_NAME_ENTRY& entry, FlatAlloc& flat)
{
    if ((e.id & 0xC0) != kContext || e.number > 8) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    const bool constructed = e.Constructed();
    // otherName, x400Address, directoryName and ediPartyName are constructed; the others primitive.
    const bool wantConstructed = e.number == 0 || e.number == 3 || e.number == 4 || e.number == 5;
    if (constructed != wantConstructed) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    switch (e.number) {
    case 0: {
        entry.dwAltNameChoice = CERT_ALT_NAME_OTHER_NAME;
        entry.pOtherName = flat.New<CERT_OTHER_NAME>();
        Reader r(e);
        entry.pOtherName->pszObjId = CopyOid(r.Expect(kOid), flat);
        const Element value = Inner(r.Expect(ContextTag(0, true)));
        r.ExpectEnd();
        flat.SetBlob(entry.pOtherName->Value, value.begin, value.size);
        break;
    }
    case 1:
        entry.dwAltNameChoice = CERT_ALT_NAME_RFC822_NAME;
        entry.pwszRfc822Name = DecodeIa5(e, flat);
        break;
    case 2:
        entry.dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
        entry.pwszDNSName = DecodeIa5(e, flat);
        break;
    case 3:
        entry.dwAltNameChoice = CERT_ALT_NAME_X400_ADDRESS;
        flat.SetBlob(entry.X400Address, e.content, e.length);
        break;
    case 4: {
        entry.dwAltNameChoice = CERT_ALT_NAME_DIRECTORY_NAME;
        const Element name = Inner(e);
        if (!name.Is(kSequence)) {
            Fail(CRYPT_E_ASN1_BADTAG);
        }
        flat.SetBlob(entry.DirectoryName, name.begin, name.size);
        break;
    }
    case 5:
        entry.dwAltNameChoice = CERT_ALT_NAME_EDI_PARTY_NAME;
        flat.SetBlob(entry.EdiPartyName, e.content, e.length);
        break;
    case 6:
        entry.dwAltNameChoice = CERT_ALT_NAME_URL;
        entry.pwszURL = DecodeIa5(e, flat);
        break;
    case 7:
        entry.dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
        flat.SetBlob(entry.IPAddress, e.content, e.length);
        break;
    case 8:
        entry.dwAltNameChoice = CERT_ALT_NAME_REGISTERED_ID;
        entry.pszRegisteredID = flat.CopyString(OidText(Retag(e, kOid)));
        break;
    }
}

void DecodeAltNamesContent(const Element& constructed, CERT_ALT_NAME_INFO& info, FlatAlloc& flat)
{
    const auto items = Children(constructed);
    info.cAltEntry = CheckedCount(items.size());
    info.rgAltEntry = flat.New<CERT_ALT_NAME_ENTRY>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        DecodeAltNameEntry(items[i], info.rgAltEntry[i], flat);
    }
}

void EncodeAltName(const void* info, DWORD, Bytes& out)
{
    Bytes content;
    EncodeAltNamesContent(Info<CERT_ALT_NAME_INFO>(info), content);
    AppendTlv(out, kSequence, content);
}

void DecodeAltName(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* info = flat.New<CERT_ALT_NAME_INFO>();
    DecodeAltNamesContent(ParseTop(data, size, kSequence), *info, flat);
}

// ---- Authority key identifiers ---------------------------------------------------------------------------------

namespace {
void AppendKeyIdAndSerialParts(const CRYPT_DATA_BLOB& keyId, Bytes& content)
{
    CheckBlob(keyId);
    if (keyId.cbData != 0) {
        AppendTlv(content, ContextTag(0, false), keyId.pbData, keyId.cbData);
    }
}
void AppendSerial(const CRYPT_INTEGER_BLOB& serial, Bytes& content)
{
    CheckBlob(serial);
    if (serial.cbData != 0) {
        Bytes integer;
        AppendIntegerLE(integer, ContextTag(2, false), serial.pbData, serial.cbData, false);
        content.insert(content.end(), integer.begin(), integer.end());
    }
}
void DecodeSerial(const Element& e, CRYPT_INTEGER_BLOB& serial, FlatAlloc& flat)
{
    const Bytes le = IntegerLittleEndian(e);
    flat.SetBlob(serial, le.data(), le.size());
}
} // namespace

void EncodeAuthorityKeyId(const void* info, DWORD, Bytes& out)
{
    const auto& aki = Info<CERT_AUTHORITY_KEY_ID_INFO>(info);
    Bytes content;
    AppendKeyIdAndSerialParts(aki.KeyId, content);
    if (aki.CertIssuer.cbData != 0) {
        // certIssuer [1] Name: a CHOICE, so the tag is explicit.
        const Element name = RawElement(aki.CertIssuer, kSequence);
        AppendTlv(content, ContextTag(1, true), name.begin, name.size);
    }
    AppendSerial(aki.CertSerialNumber, content);
    AppendTlv(out, kSequence, content);
}

void DecodeAuthorityKeyId(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* aki = flat.New<CERT_AUTHORITY_KEY_ID_INFO>();
    Reader r(ParseTop(data, size, kSequence));
    Element e;
    if (r.NextIf(ContextTag(0, false), e)) {
        flat.SetBlob(aki->KeyId, e.content, e.length);
    }
    if (r.NextIf(ContextTag(1, true), e)) {
        // Explicit form ([1] around the Name) as written here; an implicitly tagged issuer (the
        // RDNs directly inside [1]) is read too and handed out as a Name.
        Reader inner(e);
        if (!inner.AtEnd() && inner.PeekIs(kSequence)) {
            const Element name = Inner(e);
            flat.SetBlob(aki->CertIssuer, name.begin, name.size);
        } else {
            const Bytes name = Tlv(kSequence, Bytes(e.content, e.content + e.length));
            flat.SetBlob(aki->CertIssuer, name.data(), name.size());
        }
    }
    if (r.NextIf(ContextTag(2, false), e)) {
        DecodeSerial(e, aki->CertSerialNumber, flat);
    }
    r.ExpectEnd();
}

void EncodeAuthorityKeyId2(const void* info, DWORD, Bytes& out)
{
    const auto& aki = Info<CERT_AUTHORITY_KEY_ID2_INFO>(info);
    Bytes content;
    AppendKeyIdAndSerialParts(aki.KeyId, content);
    if (aki.AuthorityCertIssuer.cAltEntry != 0) {
        Bytes names;
        EncodeAltNamesContent(aki.AuthorityCertIssuer, names);
        AppendTlv(content, ContextTag(1, true), names);
    }
    AppendSerial(aki.AuthorityCertSerialNumber, content);
    AppendTlv(out, kSequence, content);
}

void DecodeAuthorityKeyId2(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* aki = flat.New<CERT_AUTHORITY_KEY_ID2_INFO>();
    Reader r(ParseTop(data, size, kSequence));
    Element e;
    if (r.NextIf(ContextTag(0, false), e)) {
        flat.SetBlob(aki->KeyId, e.content, e.length);
    }
    if (r.NextIf(ContextTag(1, true), e)) {
        DecodeAltNamesContent(e, aki->AuthorityCertIssuer, flat);
    }
    if (r.NextIf(ContextTag(2, false), e)) {
        DecodeSerial(e, aki->AuthorityCertSerialNumber, flat);
    }
    r.ExpectEnd();
}

// ---- CRL distribution points -------------------------------------------------------------------------------------

void EncodeCrlDistPoints(const void* info, DWORD, Bytes& out)
{
    const auto& points = Info<CRL_DIST_POINTS_INFO>(info);
    if (points.cDistPoint != 0 && points.rgDistPoint == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    for (DWORD i = 0; i < points.cDistPoint; ++i) {
        const CRL_DIST_POINT& point = points.rgDistPoint[i];
        Bytes one;
        switch (point.DistPointName.dwDistPointNameChoice) {
        case CRL_DIST_POINT_NO_NAME:
            break;
        case CRL_DIST_POINT_FULL_NAME: {
            Bytes names;
            EncodeAltNamesContent(point.DistPointName.FullName, names);
            AppendTlv(one, ContextTag(0, true), Tlv(ContextTag(0, true), names));
            break;
        }
        case CRL_DIST_POINT_ISSUER_RDN_NAME: {
            const Element rdn = RawElement(point.DistPointName.IssuerRDN, kSet);
            Bytes relative;
            AppendTlv(relative, ContextTag(1, true), rdn.content, rdn.length);
            AppendTlv(one, ContextTag(0, true), relative);
            break;
        }
        default:
            Fail(E_INVALIDARG);
        }
        if (point.ReasonFlags.cbData != 0) {
            Bytes bits;
            AppendBitString(bits, point.ReasonFlags.pbData, point.ReasonFlags.cbData, point.ReasonFlags.cUnusedBits);
            bits[0] = ContextTag(1, false);
            one.insert(one.end(), bits.begin(), bits.end());
        }
        if (point.CRLIssuer.cAltEntry != 0) {
            Bytes names;
            EncodeAltNamesContent(point.CRLIssuer, names);
            AppendTlv(one, ContextTag(2, true), names);
        }
        AppendTlv(content, kSequence, one);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeCrlDistPoints(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* points = flat.New<CRL_DIST_POINTS_INFO>();
    const auto items = Children(ParseTop(data, size, kSequence));
    points->cDistPoint = CheckedCount(items.size());
    points->rgDistPoint = flat.New<CRL_DIST_POINT>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        CRL_DIST_POINT& point = points->rgDistPoint[i];
        Reader r = EnterSequence(items[i]);
        Element e;
        if (r.NextIf(ContextTag(0, true), e)) {
            const Element name = Inner(e);
            if (name.Is(ContextTag(0, true))) {
                point.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_FULL_NAME;
                DecodeAltNamesContent(name, point.DistPointName.FullName, flat);
            } else if (name.Is(ContextTag(1, true))) {
                point.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_ISSUER_RDN_NAME;
                const Bytes rdn = Tlv(kSet, Bytes(name.content, name.content + name.length));
                flat.SetBlob(point.DistPointName.IssuerRDN, rdn.data(), rdn.size());
            } else {
                Fail(CRYPT_E_ASN1_BADTAG);
            }
        }
        if (!r.AtEnd()) {
            e = r.Next();
            if (IsContext(e, 1)) {
                Bytes bits;
                DWORD unused = 0;
                BitStringValue(Retag(e, kBitString), bits, unused);
                point.ReasonFlags.cbData = CheckedCount(bits.size());
                point.ReasonFlags.pbData = flat.CopyBytes(bits.data(), bits.size());
                point.ReasonFlags.cUnusedBits = unused;
                e = r.AtEnd() ? Element{} : r.Next();
            }
            if (e.begin != nullptr) {
                if (!e.Is(ContextTag(2, true))) {
                    Fail(CRYPT_E_ASN1_BADTAG);
                }
                DecodeAltNamesContent(e, point.CRLIssuer, flat);
            }
        }
        r.ExpectEnd();
    }
}

// ---- Authority / subject information access -----------------------------------------------------------------------

void EncodeInfoAccess(const void* info, DWORD, Bytes& out)
{
    const auto& access = Info<CERT_AUTHORITY_INFO_ACCESS>(info);
    if (access.cAccDescr != 0 && access.rgAccDescr == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    for (DWORD i = 0; i < access.cAccDescr; ++i) {
        Bytes one;
        AppendOid(one, access.rgAccDescr[i].pszAccessMethod);
        EncodeAltNameEntry(access.rgAccDescr[i].AccessLocation, one);
        AppendTlv(content, kSequence, one);
    }
    AppendTlv(out, kSequence, content);
}

void DecodeInfoAccess(const BYTE* data, std::size_t size, DWORD, FlatAlloc& flat)
{
    auto* access = flat.New<CERT_AUTHORITY_INFO_ACCESS>();
    const auto items = Children(ParseTop(data, size, kSequence));
    access->cAccDescr = CheckedCount(items.size());
    access->rgAccDescr = flat.New<CERT_ACCESS_DESCRIPTION>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        Reader r = EnterSequence(items[i]);
        access->rgAccDescr[i].pszAccessMethod = CopyOid(r.Expect(kOid), flat);
        DecodeAltNameEntry(r.Next(), access->rgAccDescr[i].AccessLocation, flat);
        r.ExpectEnd();
    }
}

} // namespace capi::codec
