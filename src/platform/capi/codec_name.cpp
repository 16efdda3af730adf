// Codecs of names (X509_NAME, X509_UNICODE_NAME) and single name values (X509_NAME_VALUE,
// X509_UNICODE_NAME_VALUE).
#include "platform/capi/codec.h"
#include "platform/capi/name_value.h"

#include <algorithm>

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

void EncodeNameAny(const void* info, DWORD flags, bool unicode, Bytes& out)
{
    const auto& name = Info<CERT_NAME_INFO>(info);
    if (name.cRDN != 0 && name.rgRDN == nullptr) {
        Fail(E_INVALIDARG);
    }
    Bytes content;
    for (DWORD i = 0; i < name.cRDN; ++i) {
        const CERT_RDN& rdn = name.rgRDN[i];
        if (rdn.cRDNAttr != 0 && rdn.rgRDNAttr == nullptr) {
            Fail(E_INVALIDARG);
        }
        std::vector<Bytes> attrs;
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a];
            Bytes one;
            AppendOid(one, attr.pszObjId);
            try {
                names::EncodeValue(attr.dwValueType, attr.Value, unicode, flags, attr.pszObjId, one);
            } catch (const Failure& f) {
                if (f.index == kNoIndex || !unicode) {
                    throw;
                }
                // Where the bad character is: RDN, attribute and character indexes.
                Fail(f.hr, (std::min<DWORD>(i, CERT_UNICODE_RDN_ERR_INDEX_MASK) << CERT_UNICODE_RDN_ERR_INDEX_SHIFT) |
                               (std::min<DWORD>(a, CERT_UNICODE_ATTR_ERR_INDEX_MASK)
                                << CERT_UNICODE_ATTR_ERR_INDEX_SHIFT) |
                               std::min<DWORD>(f.index, CERT_UNICODE_VALUE_ERR_INDEX_MASK));
            }
            attrs.push_back(Tlv(kSequence, one));
        }
        const Bytes set = SetOf(std::move(attrs));
        content.insert(content.end(), set.begin(), set.end());
    }
    AppendTlv(out, kSequence, content);
}

void DecodeNameAny(const BYTE* data, std::size_t size, DWORD flags, bool unicode, FlatAlloc& flat)
{
    auto* name = flat.New<CERT_NAME_INFO>();
    const auto rdns = Children(ParseTop(data, size, kSequence));
    name->cRDN = CheckedCount(rdns.size());
    name->rgRDN = flat.New<CERT_RDN>(rdns.size());
    for (std::size_t i = 0; i < rdns.size(); ++i) {
        if (!rdns[i].Is(kSet)) {
            Fail(CRYPT_E_ASN1_BADTAG);
        }
        const auto attrs = Children(rdns[i]);
        CERT_RDN& rdn = name->rgRDN[i];
        rdn.cRDNAttr = CheckedCount(attrs.size());
        rdn.rgRDNAttr = flat.New<CERT_RDN_ATTR>(attrs.size());
        for (std::size_t a = 0; a < attrs.size(); ++a) {
            if (!attrs[a].Is(kSequence)) {
                Fail(CRYPT_E_ASN1_BADTAG);
            }
            CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a];
            Reader r(attrs[a]);
            attr.pszObjId = CopyOid(r.Expect(kOid), flat);
            const names::DecodedValue v = names::DecodeValue(r.Next(), unicode, flags);
            r.ExpectEnd();
            attr.dwValueType = v.type;
            flat.SetBlob(attr.Value, v.bytes.data(), v.bytes.size(), v.terminator);
        }
    }
}

void DecodeNameValueAny(const BYTE* data, std::size_t size, DWORD flags, bool unicode, FlatAlloc& flat)
{
    auto* value = flat.New<CERT_NAME_VALUE>();
    const names::DecodedValue v = names::DecodeValue(ParseElement(data, size, 0), unicode, flags);
    value->dwValueType = v.type;
    flat.SetBlob(value->Value, v.bytes.data(), v.bytes.size(), v.terminator);
}
} // namespace

void EncodeName(const void* info, DWORD flags, Bytes& out)
{
    EncodeNameAny(info, flags, false, out);
}

void DecodeName(const BYTE* data, std::size_t size, DWORD flags, FlatAlloc& flat)
{
    DecodeNameAny(data, size, flags, false, flat);
}

void EncodeUnicodeName(const void* info, DWORD flags, Bytes& out)
{
    EncodeNameAny(info, flags, true, out);
}

void DecodeUnicodeName(const BYTE* data, std::size_t size, DWORD flags, FlatAlloc& flat)
{
    DecodeNameAny(data, size, flags, true, flat);
}

void EncodeNameValue(const void* info, DWORD flags, Bytes& out)
{
    const auto& value = Info<CERT_NAME_VALUE>(info);
    names::EncodeValue(value.dwValueType, value.Value, false, flags, nullptr, out);
}

void DecodeNameValue(const BYTE* data, std::size_t size, DWORD flags, FlatAlloc& flat)
{
    DecodeNameValueAny(data, size, flags, false, flat);
}

void EncodeUnicodeNameValue(const void* info, DWORD flags, Bytes& out)
{
    const auto& value = Info<CERT_NAME_VALUE>(info);
    names::EncodeValue(value.dwValueType, value.Value, true, flags, nullptr, out);
}

void DecodeUnicodeNameValue(const BYTE* data, std::size_t size, DWORD flags, FlatAlloc& flat)
{
    DecodeNameValueAny(data, size, flags, true, flat);
}

} // namespace capi::codec
